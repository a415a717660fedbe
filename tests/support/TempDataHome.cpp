#include "support/TempDataHome.h"
#include "services/AppFolders.h"

#include <cstdlib>

namespace quarvel::test
{
TempDataHome::TempDataHome()
{
    if (const char* old = std::getenv ("XDG_DATA_HOME"))
    {
        previous = old;
        hadPrevious = true;
    }

    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("quarvel-test-data", "", false);
    folder.createDirectory();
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
