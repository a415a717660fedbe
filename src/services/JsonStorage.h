#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** The page's JSON values, one file per key in the application-data folder. Writes go through
    a temporary file and an atomic rename, so a reader (or a crash) never meets half a file.
    A file that no longer parses is kept as a dated ".unreadable-" copy beside it. */

/** The key's file: its legal file name + ".json", always directly inside appDataFolder(). */
juce::File storageFileFor (const juce::String& key);

/** Any thread. The stored value, or void when there is none or the file is unreadable. */
juce::var readStorage (const juce::String& key);

/** The most the stored values may take together, in bytes of their files. */
inline constexpr juce::int64 storageQuotaBytes = juce::int64 (256) << 20;

enum class StorageWrite
{
    written,
    failed,
    full // the values would take more than storageQuotaBytes
};

/** Message thread. Whether the value is in its file afterwards; on failure the previous content
    stays as it was. */
StorageWrite writeStorageValue (const juce::String& key, const juce::var& value);

/** The same, true only when written. */
bool writeStorage (const juce::String& key, const juce::var& value);

/** Message thread. Removes the key's value; true when no value is stored under it afterwards
    (also when there was none). Only the key's own file goes, never a folder. */
bool removeStorage (const juce::String& key);
} // namespace quarvel
