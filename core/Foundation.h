#pragma once

#include "core/Parameters.h"
#include "core/Peaks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace talvery
{
inline constexpr std::size_t foundationRecordSize = 40;

// The 40-byte checksummed record of the foundation parameters: "QEF0", version 1,
// "TVT1", size 40, input dB, output dB, bypass word, 8 reserved bytes, FNV-1a of
// bytes 0..35; little-endian. Gains are stored clamped to -24..24 (non-finite as 0).
std::array<std::uint8_t, foundationRecordSize> encodeState (Parameters parameters) noexcept;

// Accepts only an exact, intact record with in-range values; nothing is clamped
// on reading. On refusal `out` is left untouched.
bool decodeState (std::span<const std::uint8_t> record, Parameters& out) noexcept;

// A self-contained input gain, output gain and bypass stage over blocks of
// channels, with 10 ms linear ramps so no change clicks.
class Foundation
{
public:
    struct Ramp
    {
        float value = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        std::uint64_t remaining = 0;

        void reset (float v) noexcept;
        void set (float newTarget, std::uint64_t samples) noexcept;
        float next() noexcept;
    };

    static bool supports (int inputs, int outputs) noexcept;

    void prepare (double sampleRate, Parameters parameters) noexcept;
    void reset (Parameters parameters) noexcept;
    void setParameters (Parameters parameters) noexcept;

    // In place: reads `inputs` channels, writes `outputs` channels.
    Peaks process (float* const* channels, int inputs, int outputs, std::size_t samples) noexcept;

    Ramp input;
    Ramp output;
    Ramp wet;
    std::uint64_t rampSamples = 480;
};
} // namespace talvery
