/*
 * Moves one file-system entry to the Trash through GIO's g_file_trash, turning any GError into a
 * failed juce::Result that carries the error's message.
 */
#include "platform/Trash.h"

#include <gio/gio.h>

namespace quarvel
{
juce::Result moveToTrash (const juce::File& entry)
{
    GFile* file = g_file_new_for_path (entry.getFullPathName().toRawUTF8());
    GError* error = nullptr;
    const auto moved = g_file_trash (file, nullptr, &error);
    // The GFile is released before the outcome is checked, so neither return path keeps a
    // reference.
    g_object_unref (file);

    if (moved)
        return juce::Result::ok();

    auto reason = juce::String::fromUTF8 (error != nullptr ? error->message : "unknown error");
    g_clear_error (&error);
    return juce::Result::fail (reason);
}
} // namespace quarvel
