#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** The per-user folder that holds the log, the storage files and the takes.
    Any thread. On Linux: $XDG_DATA_HOME/Quarvel, else ~/.local/share/Quarvel.
    Asks for the folder to be created on every call; the outcome is not examined. */
juce::File appDataFolder();

/** appDataFolder()/takes, created on demand like appDataFolder(). Any thread. */
juce::File takesFolder();
} // namespace quarvel
