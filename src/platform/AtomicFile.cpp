/*
 * POSIX file helpers built on raw descriptors. writeFileAtomically writes a fresh hidden sibling,
 * syncs it and renames it over the target. writeWholeFile truncates and syncs in place.
 * readFileAsOpened reads one open descriptor to its end. readRegularFile checks the open file with
 * fstat, rejecting non-regular or oversized files before reading exactly the size it reported. All
 * of them retry reads and writes interrupted by EINTR.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarvel
{
namespace
{
bool writeAll (int fd, const char* bytes, size_t numBytes)
{
    // write may take fewer bytes than asked, so the loop goes on from where the last write
    // stopped.
    while (numBytes > 0)
    {
        const auto written = ::write (fd, bytes, numBytes);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        bytes += written;
        numBytes -= (size_t) written;
    }

    return true;
}

/** Creates a new hidden file beside target; O_EXCL makes sure it is ours and not a planted link. */
::mode_t modeFor (FileReaders readers) { return readers == FileReaders::ownerOnly ? 0600 : 0666; }

// Tries at most 16 random names. For a target "take.mid" the name looks like ".take.mid.tmp-"
// followed by 16 hex digits. Only a name clash (EEXIST) leads to another try; any other open error
// is returned at once as its negative result.
int createSibling (const juce::File& target, juce::String& pathOut, FileReaders readers)
{
    auto& random = juce::Random::getSystemRandom();

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto name = "." + target.getFileName() + ".tmp-"
                          + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
        pathOut = target.getParentDirectory().getChildFile (name).getFullPathName();

        // The file's mode is reduced by the umask as usual.
        const auto fd = ::open (pathOut.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modeFor (readers));

        if (fd >= 0 || errno != EEXIST)
            return fd;
    }

    return -1;
}
} // namespace

bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes, FileReaders readers)
{
    // A target with no file name, or one that is a directory, cannot be renamed over.
    if (target.getFileName().isEmpty() || target.isDirectory())
        return false;

    juce::String temporaryPath;
    const auto fd = createSibling (target, temporaryPath, readers);

    if (fd < 0)
        return false;

    // fsync makes sure the bytes reach the disk before the rename can make them visible under the
    // target's name.
    const auto written = writeAll (fd, static_cast<const char*> (data), numBytes) && ::fsync (fd) == 0;
    const auto closed = ::close (fd) == 0;

    // The temporary file sits in the target's own folder, so the rename stays on one filesystem.
    if (written && closed && std::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    ::unlink (temporaryPath.toRawUTF8());
    return false;
}

bool writeWholeFile (const juce::File& path, const void* data, size_t numBytes, FileReaders readers)
{
    const auto fd = ::open (path.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, modeFor (readers));

    if (fd < 0)
        return false;

    // An existing file keeps the mode it was created with unless told otherwise.
    if (readers == FileReaders::ownerOnly && ::fchmod (fd, 0600) != 0)
    {
        ::close (fd);
        return false;
    }

    const auto written = writeAll (fd, static_cast<const char*> (data), numBytes) && ::fsync (fd) == 0;
    // The descriptor is closed even when the write failed; either failure gives false.
    return ::close (fd) == 0 && written;
}

std::optional<juce::MemoryBlock> readFileAsOpened (const juce::File& file)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return std::nullopt;

    juce::MemoryOutputStream content;
    char buffer[16384];

    for (;;)
    {
        const auto count = ::read (fd, buffer, sizeof (buffer));

        // Reading stops only at end of file of this descriptor, so a rename that replaces the name
        // meanwhile does not cut the copy.
        if (count == 0)
            break;

        if (count < 0)
        {
            if (errno == EINTR)
                continue;

            ::close (fd);
            return std::nullopt;
        }

        content.write (buffer, (size_t) count);
    }

    ::close (fd);
    return content.getMemoryBlock();
}

RegularFileRead readRegularFile (const juce::File& file, juce::int64 mostBytes)
{
    RegularFileRead result;
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return result;

    struct stat info
    {};

    if (::fstat (fd, &info) != 0)
    {
        ::close (fd);
        return result;
    }

    if (! S_ISREG (info.st_mode))
    {
        result.outcome = RegularFileRead::Outcome::notRegular;
        ::close (fd);
        return result;
    }

    // The size limit is checked before any memory is allocated; for example, a 10-byte file with
    // mostBytes 8 is reported as tooLarge.
    if ((juce::int64) info.st_size > mostBytes)
    {
        result.outcome = RegularFileRead::Outcome::tooLarge;
        ::close (fd);
        return result;
    }

    const auto size = (size_t) info.st_size;
    result.data.setSize (size);
    size_t got = 0;

    while (got < size)
    {
        const auto count = ::read (fd, static_cast<char*> (result.data.getData()) + got, size - got);

        if (count < 0 && errno == EINTR)
            continue;

        // A read that returns zero means the file shrank since fstat; the loop stops here and the
        // check below treats it as a failure.
        if (count <= 0)
            break;

        got += (size_t) count;
    }

    ::close (fd);

    if (got != size)
    {
        // A short read leaves the outcome as failed and returns no partial data.
        result.data.reset();
        return result;
    }

    result.outcome = RegularFileRead::Outcome::read;
    return result;
}
} // namespace quarvel
