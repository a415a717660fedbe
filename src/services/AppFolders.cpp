#include "services/AppFolders.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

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
/** Projects, takes, stored values and the log are the musician's own: the folder is opened to
    its owner alone, also when an earlier version made it under a wider umask. */
juce::File ownedFolder (juce::File folder)
{
    (void) folder.createDirectory();
#if ! JUCE_WINDOWS
    (void) ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
#endif
    return folder;
}
} // namespace

juce::File appDataFolder()
{
    return ownedFolder (userDataBase().getChildFile ("Quarvel"));
}

juce::File takesFolder()
{
    return ownedFolder (appDataFolder().getChildFile ("takes"));
}
} // namespace quarvel
