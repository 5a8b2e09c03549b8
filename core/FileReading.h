#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

// The one way the plug-in opens a user's file for reading. A path may name a
// FIFO, a device, a socket or a folder as easily as a file: a plain open of a
// FIFO blocks until a writer appears, and a device such as /dev/zero reads
// without end while reporting a size of 0. So every reader opens through here:
// symbolic links are followed, the open never blocks, the descriptor is checked
// with fstat (no gap between check and open), and reading stops at a limit.
namespace talvery::files
{
enum class Opened
{
    ok,
    missing,    // nothing at the path (or a path component is not a folder)
    notRegular, // a folder, FIFO, device or socket
    unreadable  // no permission, too many links, or another open error
};

// A regular file, open for reading. Move-only; closes its descriptor.
class ReadOnlyFile
{
public:
    ReadOnlyFile() = default;
    explicit ReadOnlyFile (const juce::File& file);
    ~ReadOnlyFile();
    ReadOnlyFile (ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator= (ReadOnlyFile&& other) noexcept;
    ReadOnlyFile (const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator= (const ReadOnlyFile&) = delete;

    Opened status() const noexcept { return opened; }
    bool isOpen() const noexcept { return descriptor >= 0; }

    // The size fstat gave at open. Files such as those under /proc report 0
    // and still hold bytes, so readers rely on their read limit, not on this.
    std::int64_t sizeAtOpen() const noexcept { return size; }

    int fileDescriptor() const noexcept { return descriptor; }

    // Gives up the descriptor (the caller closes it); the object is then closed.
    int release() noexcept;

private:
    int descriptor = -1;
    Opened opened = Opened::missing;
    std::int64_t size = 0;
};

enum class Read
{
    ok,
    missing,
    notRegular,
    unreadable, // open or read error
    oversized   // more than maxBytes bytes
};

// Reads the whole file, at most maxBytes bytes, into `bytes` (replaced).
// Reads maxBytes + 1 bytes at most, whatever the file claims its size is.
Read readBytes (const juce::File& file, std::int64_t maxBytes, juce::MemoryBlock& bytes);

// A stream over a regular file, for readers that decode as they go (audio).
// Null when the file cannot be opened as a regular file; `why` says which.
// The stream's total length is the size at open. A read that fails (EIO)
// ends the stream short of its length: `readFailed` tells that from its end.
std::unique_ptr<juce::InputStream> openStream (const juce::File& file, Opened& why);

// True once a read of a stream from `openStream` has failed with an error:
// it gives no more bytes. False for every other stream.
bool readFailed (juce::InputStream& stream);

// True for a regular file (after following symbolic links). For folder walks,
// which list entries before opening any of them.
bool isRegularFile (const juce::File& file);
} // namespace talvery::files
