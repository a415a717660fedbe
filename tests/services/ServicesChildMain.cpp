// A helper process for the services tests: what they need to run in a process of its own
// (a writer that is killed at random moments).
//
//   quarvel_services_child write-loop KEY    writes KEY over and over until it is killed
//   quarvel_services_child write-limited KEY BYTES
//                                            writes KEY with a value larger than the file size
//                                            limit BYTES; prints whether the write succeeded
//   quarvel_services_child secrets-unreachable NAME VALUE
//                                            stores and reads a secret; prints what happened

#include "services/JsonStorage.h"
#include "services/SecretsStore.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace
{
int writeLoop (const juce::String& key)
{
    auto n = static_cast<juce::int64> (quarvel::readStorage (key).getProperty ("n", 0));

    for (;;)
    {
        ++n;
        auto value = juce::DynamicObject::Ptr (new juce::DynamicObject());
        value->setProperty ("n", n);
        value->setProperty ("pad", juce::String::repeatedString ("x", (int) ((n % 97) * 211)));

        if (! quarvel::writeStorage (key, juce::var (value.get())))
            return 2;
    }
}
/** A write into a file system that refuses the bytes past limit, as a full disk does. */
int writeLimited (const juce::String& key, int limit)
{
    std::signal (SIGXFSZ, SIG_IGN);
    const rlimit fileSize { (rlim_t) limit, (rlim_t) limit };
    ::setrlimit (RLIMIT_FSIZE, &fileSize);

    auto value = juce::DynamicObject::Ptr (new juce::DynamicObject());
    value->setProperty ("pad", juce::String::repeatedString ("x", limit * 4));
    std::printf ("written=%s\n", quarvel::writeStorage (key, juce::var (value.get())) ? "true" : "false");
    return 0;
}

int storeAndRead (const juce::String& name, const juce::String& value)
{
    const bool stored = quarvel::storeSecret (name, value);
    const auto read = quarvel::readSecret (name);
    const bool present = quarvel::hasSecret (name);

    // The value itself is never printed: only whether it came back.
    std::printf ("stored=%s read=%s present=%s\n", stored ? "true" : "false",
                 read.isEmpty() ? "" : (read == value ? "<the value>" : "<other>"),
                 present ? "true" : "false");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Storage writes belong to the message thread: this process's main thread is one.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    if (argc == 3 && std::strcmp (argv[1], "write-loop") == 0)
        return writeLoop (juce::String::fromUTF8 (argv[2]));

    if (argc == 4 && std::strcmp (argv[1], "write-limited") == 0)
        return writeLimited (juce::String::fromUTF8 (argv[2]), std::atoi (argv[3]));

    if (argc == 4 && std::strcmp (argv[1], "secrets-unreachable") == 0)
        return storeAndRead (juce::String::fromUTF8 (argv[2]), juce::String::fromUTF8 (argv[3]));

    return 64;
}
