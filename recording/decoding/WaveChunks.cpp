/*
 * Finds the audio of a WAV, RF64/BW64 or Wave64 file by walking its top-level chunks from the
 * start, and patches a data size the writer left at zero. findWaveData runs the walk and puts the
 * stream back where it was. The walk decides the header kind, then steps chunk by chunk, noting
 * "ds64" and "fmt " chunks, until a "data" chunk ends it. fillUnwrittenSize works on bytes a
 * caller has already read, at the offsets the walk stored in WaveData.
 */
#include "recording/decoding/WaveChunks.h"

#include "recording/decoding/AudioDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace talvery::recording
{
namespace
{
// Wave64 names its chunks by GUID: the four letters, then these twelve
// bytes for "fmt " and "data" (and "wave"); the file starts with "riff"'s own.
constexpr unsigned char wave64Riff[16] { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
constexpr unsigned char wave64Tail[12] { 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };

// No real file has more chunks before its audio.
constexpr int maxChunks = 4096;

// Reads `count` bytes as an unsigned little-endian number, the last byte most significant: { 0x10,
// 0x02 } with count 2 gives 0x0210.
std::uint64_t littleEndian (const unsigned char* bytes, int count) noexcept
{
    std::uint64_t value = 0;
    for (int i = count; --i >= 0;)
        value = (value << 8) | bytes[i];
    return value;
}

bool named (const unsigned char* id, const char* name, bool wave64) noexcept
{
    return std::memcmp (id, name, 4) == 0 && (! wave64 || std::memcmp (id + 4, wave64Tail, 12) == 0);
}

std::optional<WaveData> walk (juce::InputStream& stream)
{
    const auto length = stream.getTotalLength();
    // Reads only when all `count` bytes lie before the stream's end, and succeeds only when every
    // one of them arrives; it moves the stream's position.
    const auto readAt = [&] (std::int64_t at, unsigned char* out, int count) {
        return length - at >= count && streams::readAt (stream, at, out, count) == count;
    };

    unsigned char head[40];
    if (! readAt (0, head, 12))
        return {};
    bool wave64 = false, rf64 = false;
    // The empty branch accepts plain RIFF. The Wave64 test needs 40 bytes: a 16-byte GUID, an
    // 8-byte size and the 16-byte "wave" GUID, after which the first chunk starts.
    if (std::memcmp (head, "RIFF", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0)
        ;
    else if ((std::memcmp (head, "RF64", 4) == 0 || std::memcmp (head, "BW64", 4) == 0) && std::memcmp (head + 8, "WAVE", 4) == 0)
        rf64 = true;
    else if (readAt (0, head, 40) && std::memcmp (head, wave64Riff, 16) == 0 && named (head + 24, "wave", true))
        wave64 = true;
    else
        return {};

    // Whether a chunk's header begins at `at`: an id of four printable
    // characters and a size that fits in the file.
    const auto chunkAt = [&] (std::int64_t at) {
        unsigned char id[24];
        if (! readAt (at, id, wave64 ? 24 : 8) || ! std::all_of (id, id + 4, [] (unsigned char c) { return c >= 0x20 && c < 0x7f; }))
            return false;
        const auto size = littleEndian (id + (wave64 ? 16 : 4), wave64 ? 8 : 4);
        const auto room = static_cast<std::uint64_t> (length - at);
        // readAt has already proved `room` is at least the header's size, so `room - 8` cannot
        // wrap; a Wave64 size counts its own 24-byte header, so a size under 24 is no chunk.
        return wave64 ? size >= 24 && size <= room : size <= room - 8;
    };

    const int headerBytes = wave64 ? 24 : 8;
    std::int64_t at = wave64 ? 40 : 12;
    int formatTag = -1, channels = 0, sampleRate = 0;
    std::uint64_t ds64DataSize = 0;
    std::int64_t ds64DataSizeField = -1;
    for (int chunk = 0; chunk < maxChunks; ++chunk)
    {
        unsigned char id[24];
        if (! readAt (at, id, headerBytes))
            return {};
        std::uint64_t size = 0;
        if (wave64)
        {
            size = littleEndian (id + 16, 8); // counts its own header
            // The one size under 24 allowed is 0 on "data", the unwritten case below; taking min
            // before subtracting keeps that 0 at 0 instead of wrapping.
            if (size < 24 && ! (size == 0 && named (id, "data", true)))
                return {};
            size -= std::min<std::uint64_t> (size, 24);
        }
        else
            size = littleEndian (id + 4, 4);
        const auto body = at + headerBytes;
        const auto present = static_cast<std::uint64_t> (length - body);

        // The ds64 body holds 8-byte sizes, the second being the data size; its file offset is
        // kept so an unwritten size can be patched there.
        if (rf64 && named (id, "ds64", false) && size >= 28)
        {
            unsigned char sizes[16];
            if (! readAt (body, sizes, 16))
                return {};
            ds64DataSize = littleEndian (sizes + 8, 8);
            ds64DataSizeField = body + 8;
        }
        else if (named (id, "fmt ", wave64))
        {
            unsigned char format[8] {};
            // Only the format tag is required; a short chunk leaves the zeroed bytes, so a 4-byte
            // chunk gives a sample rate of 0. A later "fmt " overwrites an earlier one.
            if (size < 2 || ! readAt (body, format, static_cast<int> (std::min<std::uint64_t> (size, 8))))
                return {};
            formatTag = static_cast<int> (littleEndian (format, 2));
            channels = static_cast<int> (littleEndian (format + 2, 2));
            sampleRate = static_cast<int> (std::min<std::uint64_t> (littleEndian (format + 4, 4), INT_MAX));
        }
        else if (named (id, "data", wave64))
        {
            if (formatTag < 0)
                return {};
            WaveData wave { formatTag, body, 0, channels, sampleRate };
            wave.wave64 = wave64;
            wave.sizeField = at + (wave64 ? 16 : 4);
            wave.sizeFieldBytes = wave64 ? 8 : 4;
            auto claimed = size;
            // In RF64 a 32-bit size of 0xffffffff defers to the ds64 data size, and the field to
            // patch becomes that 8-byte one.
            if (rf64 && ds64DataSizeField >= 0 && size == 0xffffffffu)
            {
                claimed = ds64DataSize;
                wave.sizeField = ds64DataSizeField;
                wave.sizeFieldBytes = 8;
            }
            // A size of 0 followed by a chunk is an empty data chunk.
            wave.sizeUnwritten = claimed == 0 && present > 0 && ! chunkAt (body);
            // A size past the file's end is cut to what is present: a claim of 1000 bytes with 600
            // after the header gives 600.
            wave.size = static_cast<std::int64_t> (wave.sizeUnwritten ? present : std::min (claimed, present));
            return wave;
        }

        if (size >= present)
            return {};
        // RIFF bodies are padded to an even size and Wave64 bodies to a multiple of 8: a 13-byte
        // body is followed by 1 byte in RIFF, 3 in Wave64.
        const auto padding = wave64 ? (8 - size % 8) % 8 : size & 1;
        at = body + static_cast<std::int64_t> (size + padding);
    }
    return {};
}
} // namespace

void fillUnwrittenSize (const WaveData& wave, std::int64_t at, void* bytes, std::int64_t count) noexcept
{
    if (! wave.sizeUnwritten || count <= 0)
        return;
    // A Wave64 size counts the 24-byte header, so it is added back; a 4-byte field stays below
    // 0xffffffff, the value the walk takes in RF64 as a pointer to ds64.
    auto value = static_cast<std::uint64_t> (wave.size) + (wave.wave64 ? 24 : 0);
    if (wave.sizeFieldBytes == 4)
        value = std::min<std::uint64_t> (value, 0xfffffffeu);
    auto* out = static_cast<unsigned char*> (bytes);
    // Writes each byte of the field that falls inside the buffer: a field at 40 in bytes read from
    // 38 with count 4 gets its first two bytes at indices 2 and 3, the rest left to the next read.
    for (int i = 0; i < wave.sizeFieldBytes; ++i)
        if (const auto where = wave.sizeField + i - at; where >= 0 && where < count)
            out[where] = static_cast<unsigned char> (value >> (8 * i));
}

std::optional<WaveData> findWaveData (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    auto found = walk (stream);
    stream.setPosition (start);
    return found;
}
} // namespace talvery::recording
