#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quarvel
{
/** Who may read a file written here: anyone the umask allows, or its owner alone (files in the
    application-data folder are the musician's own). */
enum class FileReaders
{
    asUmaskAllows,
    ownerOnly
};

/** Replaces the contents of target with the given bytes so that no reader ever sees a half-written
    file: the bytes go to a fresh hidden file beside the target, are flushed to disk, and the file is
    then renamed over the target in one step. Any thread.

    Unlike juce::File::replaceWithData this writes a real empty file for zero bytes (JUCE deletes
    the target and reports success), reports a failed or short write instead of moving a truncated
    file into place, and never opens an existing file: a symbolic link at the target's name is
    replaced, not followed. On failure the target is left as it was and false is returned. */
bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes,
                          FileReaders readers = FileReaders::asUmaskAllows);

/** Writes the bytes as the whole content of path (created or truncated; a symbolic link at the
    name is not followed) and flushes them to disk. False when any part of the write failed, so a
    caller can keep a half-written file from replacing a good one. Any thread. */
bool writeWholeFile (const juce::File& path, const void* data, size_t numBytes,
                     FileReaders readers = FileReaders::asUmaskAllows);

/** The whole content of the file that had this name when it was opened, read to its end, or
    nullopt when it could not be opened or read. juce::File::loadFileAsString is not safe against
    writers of the kind above: it reads only as many bytes as the file now at the name holds, so
    a read that overlaps a rename to a shorter file returns a cut copy. Any thread. */
std::optional<juce::MemoryBlock> readFileAsOpened (const juce::File& file);

/** A file the user handed over (dropped or picked), read only when it is a regular file. */
struct RegularFileRead
{
    enum class Outcome
    {
        read,
        notRegular,
        tooLarge,
        failed
    };
    Outcome outcome = Outcome::failed;
    juce::MemoryBlock data; // the whole file when read
};

/** Reads the whole file when it is a regular file of at most mostBytes bytes. The name is opened
    without blocking and the open file is checked, so a named pipe, a device or a socket given a
    file's name never holds the thread in open() or read(), and the file checked is the file
    read. The size is the one the open file had; fewer bytes than that is a failure. Any thread. */
RegularFileRead readRegularFile (const juce::File& file, juce::int64 mostBytes);
} // namespace quarvel
