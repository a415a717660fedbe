#include "services/AppFolders.h"

namespace quarvel
{
namespace
{
juce::File userDataBase()
{
   #if JUCE_MAC
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Application Support");
   #else
    // The freedesktop base-directory rule: an absolute XDG_DATA_HOME wins, else ~/.local/share.
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    if (juce::File::isAbsolutePath (xdg))
        return juce::File (xdg);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
   #endif
}
} // namespace

juce::File appDataFolder()
{
    auto folder = userDataBase().getChildFile ("Quarvel");
    (void) folder.createDirectory();
    return folder;
}

juce::File takesFolder()
{
    auto folder = appDataFolder().getChildFile ("takes");
    (void) folder.createDirectory();
    return folder;
}
} // namespace quarvel
