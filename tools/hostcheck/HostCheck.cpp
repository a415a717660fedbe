/*
 * Command-line entry that checks one built VST3 or LV2 bundle and exits with 2 for bad arguments,
 * 1 if any check failed, or 0.
 */
#include "HostChecks.h"

#include <iostream>

// quarvel_hostcheck --format VST3|LV2 --bundle PATH
int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto valueOf = [&] (const char* flag) { return args[args.indexOf (flag) + 1]; };
    const auto format = valueOf ("--format");
    const auto bundle = valueOf ("--bundle");

    if ((format != "VST3" && format != "LV2") || bundle.isEmpty())
    {
        std::cerr << "usage: quarvel_hostcheck --format VST3|LV2 --bundle PATH\n";
        return 2;
    }

    // The JUCE GUI runtime must exist before HostChecks builds its format manager and opens any
    // plug-in or editor.
    const juce::ScopedJuceInitialiser_GUI juce;
    quarvel::hostcheck::HostChecks checks (format, juce::File (bundle));
    return checks.run() == 0 ? 0 : 1;
}
