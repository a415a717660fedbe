#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** Moves a file or folder (a symbolic link itself, not what it points to) to the user's Trash the
    freedesktop way, through GIO: the entry lands in the Trash of its own file system with a
    .trashinfo naming its original path, so the file manager can put it back. Any thread except
    the audio thread. On failure the entry stays where it was and the reason is returned. */
juce::Result moveToTrash (const juce::File& entry);
} // namespace quarvel
