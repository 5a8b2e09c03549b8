/*
 * Opens a path as a regular file without ever waiting on it, sorts open failures into `Opened`
 * values, then hands the descriptor on in one of two ways: `readBytes` reads the whole file into a
 * memory block under a byte limit, while `openStream` moves the descriptor into a
 * `DescriptorStream` that reads it as the caller decodes. `ReadOnlyFile` owns the descriptor and
 * the size fstat reported; `release` passes ownership to the stream, which then closes it.
 * `readSome` is the shared read that retries after a signal.
 */
#include "core/FileReading.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace talvery::files
{
namespace
{
// Negative descriptors are skipped, so objects that were moved from or released (holding -1) close
// nothing.
void closeDescriptor (int fd) noexcept
{
    if (fd >= 0)
        ::close (fd);
}

// One read, retried when a signal interrupts it. -1 on error.
ssize_t readSome (int fd, void* into, std::size_t bytes) noexcept
{
    // Only EINTR is retried; end of file (0) and every other error go back to the caller at once.
    for (;;)
    {
        const auto got = ::read (fd, into, bytes);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Owns its descriptor and closes it on destruction. It tracks the position itself instead of
// asking the kernel.
class DescriptorStream final : public juce::InputStream
{
public:
    DescriptorStream (int fd, std::int64_t length) : descriptor (fd), total (length) {}
    ~DescriptorStream() override { closeDescriptor (descriptor); }

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return failed || position >= total; }
    juce::int64 getPosition() override { return position; }

    // A read error (EIO from a failing disk, stick or share) is not the end
    // of the file: the stream keeps it, gives nothing more, and says so.
    int read (void* destBuffer, int maxBytesToRead) override
    {
        if (maxBytesToRead <= 0 || failed)
            return 0;
        auto* out = static_cast<char*> (destBuffer);
        int done = 0;
        // One `read` call may return fewer bytes than asked, so this loops until the request is
        // filled, the file ends (0) or an error occurs.
        while (done < maxBytesToRead)
        {
            const auto got = readSome (descriptor, out + done, static_cast<std::size_t> (maxBytesToRead - done));
            // Bytes read before the error still count. For example, if 100 are asked, 60 arrive
            // and then EIO follows, the call returns 60, the position advances by 60 and later
            // calls return 0.
            if (got < 0)
                failed = true;
            if (got <= 0)
                break;
            done += static_cast<int> (got);
        }
        position += done;
        return done;
    }

    // Seeking does not clear `failed`, so a failed stream stays failed.
    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0)
            return false;
        if (::lseek (descriptor, static_cast<off_t> (newPosition), SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    bool readFailed() const noexcept { return failed; }

private:
    int descriptor;
    std::int64_t total;
    std::int64_t position = 0;
    bool failed = false;
};
} // namespace

ReadOnlyFile::ReadOnlyFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return;

    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = -1;
    do
        fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        const int error = errno;
        // `errno` is captured before any other call can change it. ENOENT and ENOTDIR mean
        // missing, ENXIO, ENODEV and EISDIR mean not regular, and anything else means unreadable.
        opened = (error == ENOENT || error == ENOTDIR) ? Opened::missing
                 : (error == ENXIO || error == ENODEV || error == EISDIR) ? Opened::notRegular
                                                                           : Opened::unreadable;
        return;
    }

    struct stat info {};
    if (::fstat (fd, &info) != 0)
    {
        closeDescriptor (fd);
        opened = Opened::unreadable;
        return;
    }
    // A folder opened read-only reaches this check as well as FIFOs, devices and sockets.
    if (! S_ISREG (info.st_mode))
    {
        closeDescriptor (fd);
        opened = Opened::notRegular;
        return;
    }

    // A regular file never blocks; plain reads keep the stream simple.
    const int flags = ::fcntl (fd, F_GETFL);
    // If either fcntl call fails, the descriptor is closed and the file is reported as unreadable.
    if (flags < 0 || ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
    {
        closeDescriptor (fd);
        opened = Opened::unreadable;
        return;
    }

    // The descriptor is kept only on success, so `isOpen` is true only when the status is `ok`.
    descriptor = fd;
    size = static_cast<std::int64_t> (info.st_size);
    opened = Opened::ok;
}

ReadOnlyFile::~ReadOnlyFile() { closeDescriptor (descriptor); }

ReadOnlyFile::ReadOnlyFile (ReadOnlyFile&& other) noexcept
    : descriptor (std::exchange (other.descriptor, -1)),
      opened (std::exchange (other.opened, Opened::missing)),
      size (std::exchange (other.size, 0))
{
}

ReadOnlyFile& ReadOnlyFile::operator= (ReadOnlyFile&& other) noexcept
{
    if (this != &other)
    {
        // The self-move guard stops the object from closing the descriptor it is about to keep.
        closeDescriptor (descriptor);
        descriptor = std::exchange (other.descriptor, -1);
        opened = std::exchange (other.opened, Opened::missing);
        size = std::exchange (other.size, 0);
    }
    return *this;
}

// Only the descriptor is cleared; `status` and `sizeAtOpen` keep their values.
int ReadOnlyFile::release() noexcept { return std::exchange (descriptor, -1); }

Read readBytes (const juce::File& file, std::int64_t maxBytes, juce::MemoryBlock& bytes)
{
    // Emptied first, so every result other than `ok` leaves `bytes` empty.
    bytes.reset();
    ReadOnlyFile in (file);
    switch (in.status())
    {
        case Opened::ok:         break;
        case Opened::missing:    return Read::missing;
        case Opened::notRegular: return Read::notRegular;
        case Opened::unreadable: return Read::unreadable;
    }
    // A negative limit acts as 0, so only an empty file can succeed.
    if (maxBytes < 0)
        maxBytes = 0;
    if (in.sizeAtOpen() > maxBytes)
        return Read::oversized;

    // Never trust the size: read one byte past the limit to see a longer file.
    const auto wanted = static_cast<std::size_t> (maxBytes) + 1;
    // The buffer starts at the reported size plus one, capped at `wanted`. For example, with a
    // limit of 1000 and a file that reports 0 bytes, the buffer starts at 1 byte. Once that byte
    // fills, it grows to min(1001, max(2, 4096)) = 1001.
    juce::MemoryBlock data (std::min<std::size_t> (wanted, static_cast<std::size_t> (in.sizeAtOpen()) + 1), false);
    std::size_t filled = 0;
    for (;;)
    {
        // The buffer grows only when it is full, doubling with a floor of 4096 but never past
        // `wanted`. Reaching `wanted` means the extra byte arrived.
        if (filled == data.getSize())
        {
            if (data.getSize() >= wanted)
                break;
            data.setSize (std::min (wanted, std::max<std::size_t> (data.getSize() * 2, 4096)), false);
        }
        const auto got = readSome (in.fileDescriptor(), static_cast<char*> (data.getData()) + filled, data.getSize() - filled);
        // A read error drops whatever was already read.
        if (got < 0)
            return Read::unreadable;
        if (got == 0)
            break;
        filled += static_cast<std::size_t> (got);
    }
    if (filled > static_cast<std::size_t> (maxBytes))
        return Read::oversized;
    // The buffer is trimmed to the bytes actually read, and the swap hands it over without a copy.
    data.setSize (filled, false);
    bytes.swapWith (data);
    return Read::ok;
}

std::unique_ptr<juce::InputStream> openStream (const juce::File& file, Opened& why)
{
    ReadOnlyFile in (file);
    why = in.status();
    // On failure the local `ReadOnlyFile` closes nothing further. On success `release` empties it,
    // so its destructor leaves the stream's descriptor open.
    if (! in.isOpen())
        return nullptr;
    const auto length = in.sizeAtOpen();
    return std::make_unique<DescriptorStream> (in.release(), length);
}

bool readFailed (juce::InputStream& stream)
{
    // Any other kind of stream fails the cast and gives false.
    const auto* descriptorStream = dynamic_cast<DescriptorStream*> (&stream);
    return descriptorStream != nullptr && descriptorStream->readFailed();
}

bool isRegularFile (const juce::File& file)
{
    // Uses stat on the path without opening it; an empty path gives false.
    struct stat info {};
    const auto path = file.getFullPathName();
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}
} // namespace talvery::files
