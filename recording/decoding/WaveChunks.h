#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace talvery::recording
{
// Where a WAV, RF64 (or BW64) or Wave64 file keeps its audio, and how it
// says the audio is coded: the walk over the top-level chunks that finds the
// "fmt " and "data" chunks, for MPEG audio in such a file, which libsndfile
// either guesses the length of or refuses. Nothing else of the chunks is
// read. The data never runs past the end of the stream.
struct WaveData
{
    int formatTag = 0;        // of the "fmt " chunk: 0x0050 MPEG layer I/II, 0x0055 MPEG layer III
    std::int64_t offset = 0;  // of the first byte of audio
    std::int64_t size = 0;    // bytes of audio present

    bool isMpeg() const noexcept { return formatTag == 0x0050 || formatTag == 0x0055; }
};

// Nothing when the stream is not such a file or has no "fmt " before its
// "data". Leaves the stream's position where it found it.
std::optional<WaveData> findWaveData (juce::InputStream& stream);
} // namespace talvery::recording
