#pragma once

// Small audio files whose headers claim far more than the files hold, or
// that wrap audio in a container, built byte by byte: for the reader's tests
// and benchmarks.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace talvery::recording::testing::hostile
{
// Left channel of every frame the fixtures carry, as the reader gives it:
// a non-zero 16-bit pattern (the right channel is silent).
inline std::int16_t leftWord (int frame) { return static_cast<std::int16_t> (1 + (frame * 37) % 2000); }
inline float leftSample (int frame) { return static_cast<float> (leftWord (frame)) / 32768.0f; }

// The file name extension that claims the fixture: readers go by it.
inline juce::String extensionOf (const juce::MemoryBlock& bytes)
{
    if (bytes.getSize() >= 4 && std::memcmp (bytes.getData(), "OggS", 4) == 0)
        return ".ogg";
    return bytes.getSize() >= 4 && std::memcmp (bytes.getData(), "FORM", 4) == 0 ? ".aiff" : ".wav";
}

inline void frames (juce::MemoryOutputStream& out, int count, bool bigEndian = false)
{
    for (int i = 0; i < count; ++i)
    {
        if (bigEndian)
            out.writeShortBigEndian (leftWord (i));
        else
            out.writeShort (leftWord (i));
        out.writeShort (0);
    }
}

// "fmt " of 16-bit stereo PCM at 48 kHz (24 bytes).
inline void wavFormat (juce::MemoryOutputStream& out)
{
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (2);
    out.writeInt (48000);
    out.writeInt (48000 * 4);
    out.writeShort (4);
    out.writeShort (16);
}

// A RIFF/WAVE file around `body`, its RIFF size honest unless given.
inline juce::MemoryBlock riff (const juce::MemoryOutputStream& body, std::uint32_t claimed = 0)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (claimed != 0 ? claimed : static_cast<std::uint32_t> (body.getDataSize() + 4)));
    out.write ("WAVE", 4);
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

// 56 bytes: a format, then a "smpl" chunk that claims 2 GB.
inline juce::MemoryBlock wavSmplClaims2GB()
{
    juce::MemoryOutputStream body;
    wavFormat (body);
    body.write ("smpl", 4);
    body.writeInt (0x7ffffff0);
    body.writeInt (0);
    body.writeInt (0);
    body.writeInt (0x7fffffff); // sample loops
    return riff (body);
}

// Metadata chunks of honest sizes whose counts claim billions of entries,
// then 100 frames of audio.
inline juce::MemoryBlock wavMetadataCounts()
{
    juce::MemoryOutputStream body;
    wavFormat (body);

    body.write ("cue ", 4);
    body.writeInt (4 + 24);
    body.writeInt (0x7fffffff); // cue points
    for (int i = 0; i < 6; ++i)
        body.writeInt (i);

    body.write ("smpl", 4);
    body.writeInt (36 + 24);
    for (int i = 0; i < 7; ++i)
        body.writeInt (0);
    body.writeInt (0x7fffffff); // sample loops
    body.writeInt (0x7fffffff); // sampler data bytes
    for (int i = 0; i < 6; ++i)
        body.writeInt (i);

    juce::MemoryOutputStream list;
    list.write ("adtl", 4);
    list.write ("labl", 4);
    list.writeInt (0x7fffff00);
    list.writeInt (1);
    list.write ("gate\0\0", 6);
    body.write ("LIST", 4);
    body.writeInt (static_cast<int> (list.getDataSize()));
    body << list.getMemoryBlock();

    body.write ("data", 4);
    body.writeInt (400);
    frames (body, 100);
    return riff (body);
}

// 16-bit stereo WAV of `bytes` bytes whose data chunk claims `seconds`.
inline juce::MemoryBlock hollowWav (int bytes, double seconds)
{
    juce::MemoryOutputStream body;
    wavFormat (body);
    body.write ("data", 4);
    body.writeInt (static_cast<int> (seconds * 48000.0) * 4);
    frames (body, (bytes - 44) / 4);
    return riff (body);
}

// A data chunk (and RIFF) of 4 GB around 1 s of audio.
inline juce::MemoryBlock wavDataClaims4GB()
{
    juce::MemoryOutputStream body;
    wavFormat (body);
    body.write ("data", 4);
    body.writeInt (-1);
    frames (body, 48000);
    return riff (body, 0xffffffffu);
}

inline void aiffChunk (juce::MemoryOutputStream& out, const char* id, const juce::MemoryOutputStream& payload,
                       std::uint32_t claimed = 0)
{
    out.write (id, 4);
    out.writeIntBigEndian (static_cast<int> (claimed != 0 ? claimed : static_cast<std::uint32_t> (payload.getDataSize())));
    out << payload.getMemoryBlock();
    if (payload.getDataSize() % 2 != 0)
        out.writeByte (0);
}

inline juce::MemoryBlock aiff (const juce::MemoryOutputStream& body)
{
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (static_cast<int> (body.getDataSize() + 4));
    out.write ("AIFF", 4);
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

// COMM of 16-bit stereo at 48 kHz, `count` frames.
inline void aiffCommon (juce::MemoryOutputStream& body, int count)
{
    juce::MemoryOutputStream comm;
    comm.writeShortBigEndian (2);
    comm.writeIntBigEndian (count);
    comm.writeShortBigEndian (16);
    const unsigned char rate48k[10] { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
    comm.write (rate48k, 10);
    aiffChunk (body, "COMM", comm);
}

// 65535 markers (and with `comments`, 65535 comments) announced, three of
// each present, then 100 frames of audio.
inline juce::MemoryBlock aiffMetadataCounts (bool withComments)
{
    juce::MemoryOutputStream body;
    aiffCommon (body, 100);

    juce::MemoryOutputStream marks;
    marks.writeShortBigEndian (-1); // 65535 markers
    for (int i = 1; i <= 3; ++i)
    {
        marks.writeShortBigEndian (static_cast<short> (i));
        marks.writeIntBigEndian (i * 10);
        marks.writeByte (3);
        marks.write ("cue", 3);
    }
    aiffChunk (body, "MARK", marks);

    if (withComments)
    {
        juce::MemoryOutputStream comments;
        comments.writeShortBigEndian (-1); // 65535 comments
        for (int i = 1; i <= 3; ++i)
        {
            comments.writeIntBigEndian (0);
            comments.writeShortBigEndian (static_cast<short> (i));
            comments.writeShortBigEndian (2);
            comments.write ("ok", 2);
        }
        aiffChunk (body, "COMT", comments);
    }

    juce::MemoryOutputStream sound;
    sound.writeIntBigEndian (0);
    sound.writeIntBigEndian (0);
    frames (sound, 100, true);
    aiffChunk (body, "SSND", sound);
    return aiff (body);
}

// A marker chunk that claims 2 GB and 65535 markers, and no audio.
inline juce::MemoryBlock aiffMarkerChunkClaims2GB()
{
    juce::MemoryOutputStream body;
    aiffCommon (body, 48000);
    juce::MemoryOutputStream marks;
    marks.writeShortBigEndian (-1);
    for (int i = 0; i < 60; ++i)
        marks.writeIntBigEndian (0x00010203);
    aiffChunk (body, "MARK", marks, 0x7ffffff0);
    return aiff (body);
}
// MPEGLAYER3WAVEFORMAT (30 bytes), as Windows and broadcast tools write it.
inline void mpegLayer3Format (juce::MemoryOutputStream& out, int channels, int rate)
{
    out.writeShort (0x0055);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (rate);
    out.writeInt (16000); // average bytes per second
    out.writeShort (1);   // block align
    out.writeShort (0);   // bits per sample
    out.writeShort (12);  // extra bytes
    out.writeShort (1);   // MPEGLAYER3_ID_MPEG
    out.writeInt (2);     // MPEGLAYER3_FLAG_PADDING_OFF
    out.writeShort (417); // block size
    out.writeShort (1);   // frames per block
    out.writeShort (0);   // codec delay
}

enum class Wrapper
{
    wav,
    rf64,
    wave64
};

// Wave64 names its chunks by GUID: four letters, then these twelve bytes;
// the file starts with "riff"'s own GUID and its size, then "wave"'s. Each
// chunk's size counts its 24-byte header.
inline void wave64Start (juce::MemoryOutputStream& out, std::int64_t fileBytes)
{
    const unsigned char riffId[16] { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
    out.write (riffId, 16);
    out.writeInt64 (fileBytes);
    out.write ("wave", 4);
    out.write ("\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 12);
}

inline void wave64Chunk (juce::MemoryOutputStream& out, const char* name, std::int64_t bytes)
{
    out.write (name, 4);
    out.write ("\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 12);
    out.writeInt64 (24 + bytes);
}

// An RF64's ds64 chunk: the RIFF and data sizes, no sample count or table.
inline void ds64Chunk (juce::MemoryOutputStream& body, std::int64_t riffBytes, std::int64_t dataBytes)
{
    body.write ("ds64", 4);
    body.writeInt (28);
    body.writeInt64 (riffBytes);
    body.writeInt64 (dataBytes);
    body.writeInt64 (0);
    body.writeInt (0);
}

// `mp3` as the data chunk of a WAV (with a fact chunk before it and a LIST
// chunk after it), an RF64 (sizes in its ds64 chunk) or a Wave64 file.
inline juce::MemoryBlock mpegIn (Wrapper wrapper, const juce::MemoryBlock& mp3, int channels, int rate)
{
    juce::MemoryOutputStream format;
    mpegLayer3Format (format, channels, rate);
    const auto size = static_cast<std::int64_t> (mp3.getSize());
    juce::MemoryOutputStream out;
    if (wrapper == Wrapper::wave64)
    {
        const std::int64_t formatBytes = 32; // 30, padded to 8
        wave64Start (out, 40 + 24 + formatBytes + 24 + size);
        wave64Chunk (out, "fmt ", 30);
        out << format.getMemoryBlock();
        out.writeShort (0);
        wave64Chunk (out, "data", size);
        out << mp3;
        return out.getMemoryBlock();
    }

    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    if (wrapper == Wrapper::rf64)
        ds64Chunk (body, 0, size); // the RIFF size filled in below
    body.write ("fmt ", 4);
    body.writeInt (30);
    body << format.getMemoryBlock();
    if (wrapper == Wrapper::wav)
    {
        body.write ("fact", 4);
        body.writeInt (4);
        body.writeInt (0);
    }
    body.write ("data", 4);
    body.writeInt (wrapper == Wrapper::rf64 ? -1 : static_cast<int> (size));
    body << mp3;
    if (size % 2 != 0)
        body.writeByte (0);
    if (wrapper == Wrapper::wav)
    {
        body.write ("LIST", 4);
        body.writeInt (26);
        body.write ("INFOISFT", 8);
        body.writeInt (14);
        body.write ("Lavf58.76.100\0", 14);
    }
    auto bytes = body.getMemoryBlock();
    if (wrapper == Wrapper::rf64)
    {
        const auto riffSize = static_cast<std::int64_t> (bytes.getSize());
        bytes.copyFrom (&riffSize, 12, 8); // the ds64 chunk's RIFF size, little-endian here
    }
    out.write (wrapper == Wrapper::rf64 ? "RF64" : "RIFF", 4);
    out.writeInt (wrapper == Wrapper::rf64 ? -1 : static_cast<int> (bytes.getSize()));
    out << bytes;
    return out.getMemoryBlock();
}

// A 16-bit stereo WAV, RF64 or Wave64 whose data chunk is empty, followed by
// a LIST chunk of text (3,012 bytes): no audio.
inline juce::MemoryBlock emptyDataThenList (Wrapper wrapper)
{
    juce::MemoryOutputStream list;
    list.write ("INFOICMT", 8);
    list.writeInt (2992);
    list.writeRepeatedByte ('~', 2991);
    list.writeByte (0);
    juce::MemoryOutputStream format;
    wavFormat (format);

    juce::MemoryOutputStream out;
    if (wrapper == Wrapper::wave64)
    {
        const auto listBytes = static_cast<std::int64_t> (list.getDataSize());
        wave64Start (out, 40 + 24 + 16 + 24 + 24 + listBytes);
        wave64Chunk (out, "fmt ", 16);
        out.write (static_cast<const char*> (format.getData()) + 8, 16);
        wave64Chunk (out, "data", 0);
        wave64Chunk (out, "list", listBytes);
        out << list.getMemoryBlock();
        return out.getMemoryBlock();
    }
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    if (wrapper == Wrapper::rf64)
        ds64Chunk (body, 4 + 36 + 24 + 8 + 8 + static_cast<std::int64_t> (list.getDataSize()), 0);
    body << format.getMemoryBlock();
    body.write ("data", 4);
    body.writeInt (0);
    body.write ("LIST", 4);
    body.writeInt (static_cast<int> (list.getDataSize()));
    body << list.getMemoryBlock();
    out.write (wrapper == Wrapper::rf64 ? "RF64" : "RIFF", 4);
    out.writeInt (wrapper == Wrapper::rf64 ? -1 : static_cast<int> (body.getDataSize()));
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

// 264 bytes: an RF64 whose ds64 chunk says its data holds 2^63 - 1 bytes,
// around 80 frames of 16-bit mono at 48 kHz (leftWord's pattern), in an
// extensible format chunk.
inline juce::MemoryBlock rf64DataClaimsInt64Max()
{
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVE", 4);
    out.write ("ds64", 4);
    out.writeInt (28);
    out.writeInt64 (256);
    out.writeInt64 (std::numeric_limits<std::int64_t>::max());
    out.writeInt64 (80);
    out.writeInt (0);
    out.write ("fmt ", 4);
    out.writeInt (40);
    out.writeShort (static_cast<short> (0xfffe));
    out.writeShort (1);
    out.writeInt (48000);
    out.writeInt (96000);
    out.writeShort (2);
    out.writeShort (16);
    out.writeShort (22);
    out.writeShort (16);
    out.writeInt (4); // front centre
    const unsigned char pcm[16] { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    out.write (pcm, 16);
    out.write ("data", 4);
    out.writeInt (-1);
    for (int i = 0; i < 80; ++i)
        out.writeShort (leftWord (i));
    return out.getMemoryBlock();
}

// `count` bytes of junk: xorshift32 noise from `seed`.
inline juce::MemoryBlock junk (int count, std::uint32_t seed = 0x9e3779b9u)
{
    juce::MemoryBlock bytes (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        bytes[i] = static_cast<char> (seed >> 24);
    }
    return bytes;
}

// Where the frames of an MPEG-1 or MPEG-2 layer III stream start (after an
// ID3v2 tag), each found where the one before ends: enough for the files lame
// writes.
inline std::vector<size_t> mp3FrameOffsets (const juce::MemoryBlock& bytes)
{
    static constexpr int kbps[2][16] { { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 },
                                       { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 } };
    static constexpr int rates[4] { 44100, 48000, 32000, 0 };
    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    const auto size = bytes.getSize();
    size_t at = 0;
    if (size >= 10 && std::memcmp (b, "ID3", 3) == 0)
        at = 10 + static_cast<size_t> ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]);
    std::vector<size_t> offsets;
    while (at + 4 <= size && b[at] == 0xff && ((b[at + 1] & 0xfe) == 0xfa || (b[at + 1] & 0xfe) == 0xf2))
    {
        const int mpeg2 = (b[at + 1] & 0x08) == 0 ? 1 : 0;
        const int bitRate = kbps[mpeg2][b[at + 2] >> 4], rate = rates[(b[at + 2] >> 2) & 3] >> mpeg2;
        if (bitRate == 0 || rate == 0)
            break;
        offsets.push_back (at);
        at += static_cast<size_t> ((mpeg2 ? 72000 : 144000) * bitRate / rate + ((b[at + 2] >> 1) & 1));
    }
    return offsets;
}

// The same WAV, RF64 or Wave64 file with the sizes a recorder writes when it
// stops, left at 0: the RIFF size and the data chunk's (RF64: those of its
// ds64 chunk).
inline juce::MemoryBlock sizesUnwritten (const juce::MemoryBlock& file)
{
    juce::MemoryBlock bytes (file);
    auto* b = static_cast<unsigned char*> (bytes.getData());
    const auto size = bytes.getSize();
    const bool wave64 = size >= 16 && std::memcmp (b, "riff", 4) == 0;
    const size_t header = wave64 ? 24 : 8, width = wave64 ? 8 : 4;
    const auto sizeAt = [&] (size_t at) {
        std::uint64_t value = 0;
        for (size_t i = width; i-- > 0;)
            value = (value << 8) | b[at + i];
        return value;
    };
    std::memset (b + (wave64 ? 16 : 4), 0, width); // RIFF size (an RF64's stays -1)
    if (std::memcmp (b, "RF64", 4) == 0)
        std::memset (b + 4, 0xff, 4);
    for (size_t at = wave64 ? 40 : 12; at + header <= size;)
    {
        const auto chunk = sizeAt (at + header - width) - (wave64 ? 24 : 0);
        if (std::memcmp (b + at, "ds64", 4) == 0)
            std::memset (b + at + 8, 0, 16); // RIFF and data sizes
        if (std::memcmp (b + at, "data", 4) == 0)
        {
            if (std::memcmp (b, "RF64", 4) != 0)
                std::memset (b + at + header - width, 0, width);
            break;
        }
        at += header + static_cast<size_t> (chunk) + (wave64 ? (8 - chunk % 8) % 8 : chunk & 1);
    }
    return bytes;
}
} // namespace talvery::recording::testing::hostile
