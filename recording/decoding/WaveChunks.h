#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace talvery::recording
{
// Where a WAV, RF64 (or BW64) or Wave64 file keeps its audio, and how it
// says the audio is coded: the walk over the top-level chunks that finds the
// "fmt " and "data" chunks. Nothing else of the chunks is read. The data
// never runs past the end of the stream.
struct WaveData
{
    int formatTag = 0;        // of the "fmt " chunk: 0x0050 MPEG layer I/II, 0x0055 MPEG layer III
    std::int64_t offset = 0;  // of the first byte of audio
    std::int64_t size = 0;    // bytes of audio present
    int channels = 0;         // as the "fmt " chunk says
    int sampleRate = 0;

    // A data size of 0 with bytes after it that are not a chunk is one the
    // writer never filled in (a recorder stopped by a crash): the audio runs
    // to the file's end, and `size` says so; followed by a chunk, the data
    // chunk is empty. Where the file keeps that size, and its width in bytes.
    bool sizeUnwritten = false;
    std::int64_t sizeField = 0;
    int sizeFieldBytes = 0;
    bool wave64 = false; // a Wave64 chunk's size counts its 24-byte header

    bool isMpeg() const noexcept { return formatTag == 0x0050 || formatTag == 0x0055; }

    // The first byte past the audio.
    std::int64_t end() const noexcept { return offset + size; }
};

// Nothing when the stream is not such a file or has no "fmt " before its
// "data". Leaves the stream's position where it found it.
std::optional<WaveData> findWaveData (juce::InputStream& stream);

// Writes the size of audio the file holds over an unwritten data size, in
// `bytes` read from the file at `at` (as many as `count`): so that a
// library that believes the size reads the audio the file holds.
void fillUnwrittenSize (const WaveData& wave, std::int64_t at, void* bytes, std::int64_t count) noexcept;
} // namespace talvery::recording
