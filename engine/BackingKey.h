#pragma once

#include <cstdint>
#include <functional>

namespace talvery::dsp
{

// The key of an accompaniment recording; every field 0 or false when no key
// was found.
struct BackingKey
{
    std::int32_t tonic = 0; // pitch class of the tonic, 0 = C ... 11 = B
    bool minor = false;
    float confidence = 0.0f; // 0..1
    bool valid = false;
};

// Writes `count` frames from `start` into channels[0] and, for two channels,
// channels[1] (null for one channel); false abandons the estimate.
using BackingKeyReader = std::function<bool(std::int64_t start, std::int32_t count, float* const* channels)>;
// True abandons the estimate.
using BackingKeyCancel = std::function<bool()>;

// Estimates the major or minor key of a backing track offline, with a
// confidence, from at most 160 blocks of about 0.75 s read through `read`:
// each block is reduced to an analysis rate of at most 11025 Hz, windowed and
// transformed with 8192 points, and the strongly tonal blocks give a
// pitch-class profile from interpolated spectral peaks that is correlated with
// the 24 rotations of the Krumhansl-Kessler key profiles.
//
// Refuses (invalid result, no read) a rate outside 8000..192000 Hz, frames
// below 1, channels other than 1 or 2 and a reference A4 outside 415..466 Hz.
// Cancellation, a failed read and weak evidence also give the invalid result.
// `cancelled` is polled before the first block, once per block and after the
// last. Both callables must be set (std::invalid_argument otherwise). Runs on
// the calling thread, never the audio thread: it allocates its buffers.
BackingKey estimateBackingKey(std::int64_t frames, std::int32_t channels, double sampleRate, double reference,
                              const BackingKeyReader& read, const BackingKeyCancel& cancelled);

} // namespace talvery::dsp
