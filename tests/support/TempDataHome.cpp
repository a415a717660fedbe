#include "support/TempDataHome.h"
#include "services/AppFolders.h"

#include <cstdlib>
#include <string>

namespace quarvel::test
{
TempDataHome::TempDataHome()
{
    if (const char* old = std::getenv ("XDG_DATA_HOME"))
    {
        previous = old;
        hadPrevious = true;
    }

    // mkdtemp, not a "nonexistent" name: test processes run side by side would otherwise pick
    // the same folder, and the first to finish would remove it under the other.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("quarvel-test-data.XXXXXX")
                       .getFullPathName()
                       .toStdString();
    folder = juce::File (juce::String::fromUTF8 (::mkdtemp (pattern.data()) != nullptr ? pattern.c_str() : ""));
    jassert (folder.isDirectory());
    ::setenv ("XDG_DATA_HOME", folder.getFullPathName().toRawUTF8(), 1);
}

TempDataHome::~TempDataHome()
{
    if (hadPrevious)
        ::setenv ("XDG_DATA_HOME", previous.toRawUTF8(), 1);
    else
        ::unsetenv ("XDG_DATA_HOME");

    folder.deleteRecursively();
}

juce::String readLog()
{
    return appDataFolder().getChildFile ("quarvel.log").loadFileAsString();
}
} // namespace quarvel::test
