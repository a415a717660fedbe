/*
 * Carries out the take methods. Each one checks the page's names with safeTakeName and builds or
 * finds a folder under takesFolder(). It then confirms with liesInside that the target resolves
 * inside that folder, and only then writes, moves to the Trash or records a drag path. Writes go
 * through writeBytes, which measures the whole takes folder against the quota before writing
 * atomically with FileReaders::ownerOnly. saveClipMidi and setDragTarget update strings owned by
 * the caller, which dragCandidate and startDrag read back later; each method given a reply calls
 * it once.
 */
#include "bridge/TakeMethods.h"

#include "bridge/Base64Text.h"
#include "bridge/PayloadFields.h"
#include "platform/AtomicFile.h"
#include "platform/FileManager.h"
#include "platform/Trash.h"
#include "services/AppFolders.h"
#include "services/Log.h"
#include "services/ThreadChecks.h"

#include <juce_events/juce_events.h>

#include <filesystem>

namespace quarvel
{
namespace
{
// The extensions a companion file may end in, matched by isCompanionName without regard to case.
const juce::StringArray companionExtensions { "mid", "midi", "json", "md", "txt", "wav",
                                              "mp3", "aif", "aiff", "flac", "ogg" };

bool isMidiName (const juce::String& name)
{
    return name.endsWithIgnoreCase (".mid") || name.endsWithIgnoreCase (".midi");
}

bool isCompanionName (const juce::String& name)
{
    // The dot test comes first because fromLastOccurrenceOf gives back the whole name when no dot
    // is found, so a bare "mid" would otherwise pass.
    return name.containsChar ('.')
           && companionExtensions.contains (name.fromLastOccurrenceOf (".", false, false), true);
}

/** The entry with every symbolic link resolved and "." and ".." applied; the parts that do
    not exist yet are taken as written. Empty when the path cannot be resolved. */
std::filesystem::path resolved (const juce::File& entry)
{
    std::error_code error;
    // The error_code overload keeps a failure from throwing; the empty path it then yields makes
    // liesInside answer false.
    auto path = std::filesystem::weakly_canonical (std::filesystem::path (entry.getFullPathName().toStdString()), error);
    return error ? std::filesystem::path() : path;
}

/** Every line feed not already preceded by a carriage return gets one, so notes always have
    CR LF line ends whatever the page sent. */
juce::MemoryBlock withCrLf (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const auto length = text.getNumBytesAsUTF8();

    // The starting capacity allows one extra CR per sixteen bytes plus slack; the stream grows if
    // more are needed.
    juce::MemoryOutputStream out (length + length / 16 + 16);
    char previous = 0;

    // Scanning raw bytes is enough, because no byte of a multi-byte UTF-8 character equals CR or
    // LF.
    for (size_t i = 0; i < length; ++i)
    {
        // Example: "a\nb\r\nc" becomes "a\r\nb\r\nc"; the LF that already follows a CR is left as
        // it is.
        if (utf8[i] == '\n' && previous != '\r')
            out.writeByte ('\r');

        out.writeByte (utf8[i]);
        previous = utf8[i];
    }

    return out.getMemoryBlock();
}

/** The take folder for a name, created if needed; juce::File() when it is not inside the
    takes folder or cannot be created. */
juce::File makeTakeFolder (const juce::String& folderName)
{
    const auto takes = takesFolder();
    const auto folder = takes.getChildFile (folderName);

    // The first liesInside runs before anything is created, so a name reaching outside takes/
    // creates nothing. createDirectory is ok for a folder that already exists, and isDirectory
    // refuses a plain file of that name.
    if (! liesInside (folder, takes) || ! folder.createDirectory().wasOk() || ! folder.isDirectory())
        return {};

    // Now that it exists, check again where it really is.
    return liesInside (folder, takes) ? folder : juce::File();
}

// Sums every non-hidden file below the folder, subfolders included; hidden files do not count
// toward the quota.
juce::int64 bytesBelow (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        total += entry.getFileSize();
    return total;
}

// The outcomes of writeBytes, so callers can tell a full takes folder, answered with
// takesFullError, from any other failure.
enum class Written
{
    ok,
    failed,
    full
};

/** Writes a take file, unless the takes folder would then hold more than its quota. */
Written writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // A file being overwritten hands back its current size. Example: with 2 GiB used, replacing a
    // 1 MiB file by a 3 MiB one gives 2 GiB + 2 MiB, beyond the quota, so it is refused. The test
    // is strictly greater, so reaching the quota exactly is allowed.
    const auto replaced = file.existsAsFile() ? file.getSize() : 0;
    if (bytesBelow (takesFolder()) - replaced + (juce::int64) bytes.getSize() > TakeMethods::takesQuotaBytes)
        return Written::full;

    return writeFileAtomically (file, bytes.getData(), bytes.getSize(), FileReaders::ownerOnly) ? Written::ok : Written::failed;
}

juce::String takesFullError()
{
    // Shifting right by 30 turns the byte quota into whole gibibytes: 2 << 30 prints as 2.
    return Bridge::makeError ("storage", "The takes folder is full (" + juce::String (TakeMethods::takesQuotaBytes >> 30)
                                             + " GB); move old takes to the Trash to make room.");
}

bool existsAsEntry (const juce::File& entry)
{
    std::error_code error;
    // symlink_status looks at the entry itself, not at what it points to, so a dangling link still
    // counts as present; an error or a not-found status reads as absent.
    const auto status = std::filesystem::symlink_status (std::filesystem::path (entry.getFullPathName().toStdString()), error);
    return ! error && status.type() != std::filesystem::file_type::not_found;
}
} // namespace

juce::String safeTakeName (const juce::String& name)
{
    // Control characters have no place in a file name, and would reach logs and listings.
    const auto legal = juce::File::createLegalFileName (withoutControlCharacters (name)).trim();

    // Example: "../x" loses its slash to become "..x", which begins with "." and so comes back
    // empty; "take 1.mid" passes unchanged.
    if (legal.startsWithChar ('~') || legal.startsWithChar ('.') || legal.contains (".."))
        return {};

    return legal;
}

bool liesInside (const juce::File& entry, const juce::File& folder)
{
    const auto realEntry = resolved (entry);
    const auto realFolder = resolved (folder);

    if (realEntry.empty() || realFolder.empty())
        return false;

    // Compared step by step rather than as text, so "takes-other" is not inside "takes".
    auto step = realEntry.begin();

    // The folder's steps must match the entry's first steps in order; any mismatch, or an entry
    // that runs out first, means outside.
    for (const auto& folderStep : realFolder)
    {
        if (folderStep.empty())
            continue; // a trailing separator

        if (step == realEntry.end() || *step != folderStep)
            return false;

        ++step;
    }

    // After the folder's steps, a non-empty step must remain. Example: for folder /a/takes, entry
    // /a/takes/x is inside, while /a/takes itself is not inside itself.
    for (; step != realEntry.end(); ++step)
        if (! step->empty())
            return true;

    return false;
}

void TakeMethods::saveClipMidi (const juce::var& payload, juce::String& lastSavedTakeMidi, const Bridge::Reply& reply)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    const auto givenName = payloadText (payload, "name");
    const auto givenFolder = payloadText (payload, "folder");
    auto name = safeTakeName (givenName);
    auto folderName = safeTakeName (givenFolder);

    // A name that was given but emptied by safeTakeName is refused rather than replaced by the
    // default, so a bad name never saves under another.
    if ((givenName.isNotEmpty() && name.isEmpty()) || (givenFolder.isNotEmpty() && folderName.isEmpty()))
        return reply (Bridge::makeError ("bad_request", "That is not a valid take name."));

    const auto bytes = Base64Text::decode (payloadText (payload, "base64"));

    if (! bytes)
        return reply (Bridge::makeError ("bad_request", "The MIDI data was not valid base64."));

    if (name.isEmpty())
        name = "quarvel-take.mid";

    if (! isMidiName (name))
        return reply (Bridge::makeError ("bad_request", "A take is saved as a .mid file."));

    // With no folder named, the folder takes the file's name without its extension: "riff.mid" is
    // saved in a folder "riff".
    if (folderName.isEmpty())
        folderName = name.upToLastOccurrenceOf (".", false, false);

    if (folderName.isEmpty())
        folderName = "quarvel-take";

    const auto folder = makeTakeFolder (folderName);

    if (folder == juce::File())
        return reply (Bridge::makeError ("storage", "Could not create the take folder."));

    const auto midiFile = folder.getChildFile (name);

    // safeTakeName leaves no separators, yet the file is checked again because a link of that name
    // in the folder would resolve elsewhere.
    if (! liesInside (midiFile, folder))
        return reply (Bridge::makeError ("storage", "Could not write the MIDI file."));

    if (const auto written = writeBytes (midiFile, *bytes); written != Written::ok)
        return reply (written == Written::full ? takesFullError() : Bridge::makeError ("storage", "Could not write the MIDI file."));

    // A companion MIDI is written but leaves lastSavedTakeMidi alone, so dragCandidate's fallback
    // stays on the main take.
    if (! payloadBool (payload, "companion"))
        lastSavedTakeMidi = midiFile.getFullPathName();

    log ("info", "saved take " + oneLine (midiFile.getFullPathName()));

    auto result = std::make_unique<juce::DynamicObject>();
    result->setProperty ("path", midiFile.getFullPathName());
    result->setProperty ("folder", folder.getFullPathName());
    reply (Bridge::makeResult (juce::var (result.release())));
}

void TakeMethods::saveTakeAsset (const juce::var& payload, const Bridge::Reply& reply)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    const auto folderName = safeTakeName (payloadText (payload, "folder"));
    const auto name = safeTakeName (payloadText (payload, "name"));

    // Unlike saveClipMidi, both names are required here with no defaults, and the extension must
    // be one of companionExtensions.
    if (folderName.isEmpty() || name.isEmpty() || ! isCompanionName (name))
        return reply (Bridge::makeError ("bad_request", "A take folder and a MIDI, audio or notes file name are required."));

    const auto folder = makeTakeFolder (folderName);

    if (folder == juce::File())
        return reply (Bridge::makeError ("storage", "Could not create the take folder."));

    const auto file = folder.getChildFile (name);

    if (! liesInside (file, folder))
        return reply (Bridge::makeError ("bad_request", "That is not a file in the take folder."));

    const auto* object = payload.getDynamicObject();

    // Having a "text" field chooses text mode even when it is empty or base64 is also sent, so an
    // empty "text" writes an empty file.
    if (object != nullptr && object->hasProperty ("text"))
    {
        if (const auto written = writeBytes (file, withCrLf (payloadText (payload, "text"))); written != Written::ok)
            return reply (written == Written::full ? takesFullError() : Bridge::makeError ("storage", "Could not write the file."));
    }
    else
    {
        const auto bytes = Base64Text::decode (payloadText (payload, "base64"));

        if (! bytes)
            return reply (Bridge::makeError ("bad_request", "The data was not valid base64."));

        if (const auto written = writeBytes (file, *bytes); written != Written::ok)
            return reply (written == Written::full ? takesFullError() : Bridge::makeError ("storage", "Could not write the file."));
    }

    log ("info", "saved take asset " + oneLine (file.getFullPathName()));

    auto result = std::make_unique<juce::DynamicObject>();
    result->setProperty ("path", file.getFullPathName());
    reply (Bridge::makeResult (juce::var (result.release())));
}

void TakeMethods::deleteTakeFolder (const juce::var& payload, const Bridge::Reply& reply)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    // Only the legal-file-name step here: "." and ".." are caught by the inside check below.
    const auto folderName = juce::File::createLegalFileName (payloadText (payload, "folder"));

    if (folderName.isEmpty())
        return reply (Bridge::makeError ("bad_request", "No take folder was named."));

    const auto takes = takesFolder();
    const auto entry = takes.getChildFile (folderName);

    // Because the test is strict, the takes folder itself never qualifies, and a link named like a
    // take is judged by where it points.
    if (! liesInside (entry, takes))
        return reply (Bridge::makeError ("bad_request", "That is not a take folder."));

    // A folder that is already gone answers success, so deleting twice is not an error.
    if (! existsAsEntry (entry))
        return reply (Bridge::makeResult ({}));

    if (! moveToTrash (entry).wasOk())
        return reply (Bridge::makeError ("storage", "Could not move the take folder to the Trash."));

    reply (Bridge::makeResult ({}));
}

juce::String TakeMethods::revealTakesFolder()
{
    const auto folder = takesFolder();

    // A missing file manager is only logged; the page gets a null result either way.
    if (showInFileManager (folder) == FileManagerRoute::none)
        log ("debug", "takes: no file manager here to show " + folder.getFullPathName());

    return Bridge::makeResult ({});
}

void TakeMethods::setDragTarget (const juce::var& payload, juce::String& dragTarget, juce::String& dragLabel,
                                 const std::function<void()>& dragTargetChanged, const Bridge::Reply& reply)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    const auto path = payloadText (payload, "path");

    if (path.isEmpty())
    {
        dragTarget = {};
        dragLabel = {};
    }
    else
    {
        // A relative path names no file at all.
        const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

        // The path must be absolute, resolve inside takes/ and end in .mid or .midi. The name test
        // reads the path as given, not where a link leads.
        if (file == juce::File() || ! liesInside (file, takesFolder()) || ! isMidiName (file.getFileName()))
            return reply (Bridge::makeError ("bad_request", "Only a take's MIDI can be dragged."));

        if (! file.existsAsFile())
            return reply (Bridge::makeError ("storage", "That MIDI file is not there any more."));

        dragTarget = file.getFullPathName();
        dragLabel = payloadText (payload, "label");
    }

    // Posting the hook, rather than calling it, means it runs only after this method has stored
    // the new target and replied.
    if (dragTargetChanged)
        juce::MessageManager::callAsync (dragTargetChanged);

    reply (Bridge::makeResult ({}));
}

void TakeMethods::startDrag (const juce::String& dragTarget, const juce::String& lastSavedTakeMidi,
                             const std::function<void()>& startDragHook, const Bridge::Reply& reply)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    if (dragCandidate (dragTarget, lastSavedTakeMidi) == juce::File())
        return reply (Bridge::makeError ("storage", "There is no MIDI file to drag yet."));

    if (! startDragHook)
        return reply (Bridge::makeError ("unsupported", "Dragging is not available here."));

    // The reply goes out before the hook is posted, so the page hears success first; the hook runs
    // later on the message thread, and its outcome does not reach this reply.
    reply (Bridge::makeResult ({}));
    juce::MessageManager::callAsync (startDragHook);
}

juce::File TakeMethods::dragCandidate (const juce::String& dragTarget, const juce::String& lastSavedTakeMidi)
{
    const auto takes = takesFolder();

    // The drag target is preferred. Example: if the target's file was moved away, it is skipped
    // and the last saved take is offered, provided it still exists inside takes/.
    for (const auto& path : { dragTarget, lastSavedTakeMidi })
    {
        // Empty and relative paths are skipped before a juce::File is built, since juce::File is
        // meant only for absolute paths.
        if (! juce::File::isAbsolutePath (path))
            continue;

        const juce::File file (path);

        if (file.existsAsFile() && liesInside (file, takes))
            return file;
    }

    return {};
}
} // namespace quarvel
