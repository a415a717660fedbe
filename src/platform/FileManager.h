#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** How showInFileManager reached the user's file manager. */
enum class FileManagerRoute
{
    fileManagerService, // the freedesktop FileManager1 ShowItems call over D-Bus
    xdgOpen, // xdg-open was started with the folder holding the item
    none // no file manager on this machine
};

/** Shows an item selected in the user's file manager: the freedesktop FileManager1 ShowItems call
    over the session bus, falling back to xdg-open on the item's folder. The path travels as a
    file URI or as a single program argument, never through a shell, so a name such as "$(...)"
    is shown and not run. Blocks up to a few seconds while a file manager starts: call it off the
    message thread. */
FileManagerRoute showInFileManager (const juce::File& item);
} // namespace quarvel
