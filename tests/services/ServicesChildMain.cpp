// A helper process for the services tests: what they need to run in a process of its own
// (a writer that is killed at random moments).
//
//   quarvel_services_child write-loop KEY    writes KEY over and over until it is killed

#include "services/JsonStorage.h"

#include <cstring>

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
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[1], "write-loop") == 0)
        return writeLoop (juce::String::fromUTF8 (argv[2]));

    return 64;
}
