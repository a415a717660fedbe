#include "services/JsonStorage.h"
#include "platform/AtomicFile.h"
#include "services/AppFolders.h"
#include "services/JsonText.h"
#include "services/Log.h"
#include "services/ThreadChecks.h"

namespace quarvel
{
namespace
{
/** A file directly inside folder. File::getChildFile would read a name that begins with "~"
    as a home folder, or as a path relative to the working directory. */
juce::File fileInFolder (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

juce::File temporaryFileFor (const juce::File& file)
{
    return fileInFolder (file.getParentDirectory(), file.getFileName() + ".tmp");
}

juce::File unreadableCopyFor (const juce::File& file, juce::Time when)
{
    return fileInFolder (file.getParentDirectory(),
                         file.getFileNameWithoutExtension() + ".unreadable-"
                             + when.formatted ("%Y%m%d-%H%M%S") + ".json");
}

/** A value that is not an object or array is stored as its one-line JSON text; it reads back
    when the file holds exactly that text, so nothing the page stored is reported unreadable. */
bool parseStoredScalar (const juce::String& text, juce::var& value)
{
    const auto trimmed = text.trim();

    // Objects and arrays are the parser's; only a failed one gets here, and it stays failed.
    if (trimmed.startsWithChar ('{') || trimmed.startsWithChar ('['))
        return false;

    // Read as the one element of an array, through the checked parser.
    juce::var wrapped;
    if (! parseJson ("[" + trimmed + "]", wrapped) || wrapped.size() != 1)
        return false;

    const auto candidate = wrapped[0];

    if (candidate.isObject() || candidate.isArray() || juce::JSON::toString (candidate) != trimmed)
        return false;

    value = candidate;
    return true;
}
} // namespace

juce::File storageFileFor (const juce::String& key)
{
    return fileInFolder (appDataFolder(), juce::File::createLegalFileName (key) + ".json");
}

juce::var readStorage (const juce::String& key)
{
    const auto file = storageFileFor (key);

    if (! file.existsAsFile())
        return {};

    // Read as opened: a write of this key may rename a new file into place meanwhile.
    const auto bytes = readFileAsOpened (file);

    if (! bytes.has_value())
        return {};

    const auto text = juce::String::createStringFromData (bytes->getData(), (int) bytes->getSize());
    juce::var value;

    if (parseJson (text, value) || parseStoredScalar (text, value))
        return value;

    const auto copy = unreadableCopyFor (file, juce::Time::getCurrentTime());
    (void) file.copyFileTo (copy);
    log ("warn", "storage: " + oneLine (key) + ".json was unreadable; kept a copy as " + copy.getFileName());
    return {};
}

bool removeStorage (const juce::String& key)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    const auto file = storageFileFor (key);

    if (file.isDirectory())
        return false;

    return ! file.exists() || file.deleteFile();
}

bool writeStorage (const juce::String& key, const juce::var& value)
{
    return writeStorageValue (key, value) == StorageWrite::written;
}

StorageWrite writeStorageValue (const juce::String& key, const juce::var& value)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    const auto file = storageFileFor (key);
    const auto temporary = temporaryFileFor (file);

    // Checked to the last byte: JUCE's replaceWithText moves a file whose write failed (a full
    // disk) into place and reports success, which would replace the stored value with a cut one.
    juce::MemoryOutputStream text;
    text.writeText (juce::JSON::toString (value), false, false, "\r\n");

    // The values of every key together, this one counted at its new size.
    juce::int64 stored = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, "*.json"))
        if (entry.getFile() != file)
            stored += entry.getFileSize();
    if (stored + (juce::int64) text.getDataSize() > storageQuotaBytes)
        return StorageWrite::full;

    if (! writeWholeFile (temporary, text.getData(), text.getDataSize(), FileReaders::ownerOnly))
    {
        temporary.deleteFile();
        return StorageWrite::failed;
    }

    // A rename replaces the file in one step. (Removing the old file first, as a plain move
    // does, would leave the key without any file if the process died in between.)
    return temporary.replaceFileIn (file) ? StorageWrite::written : StorageWrite::failed;
}
} // namespace quarvel
