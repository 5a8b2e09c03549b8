#pragma once

#include "effects/ParallelBiquad.h"

#include <array>
#include <cstdint>

namespace talvery::dsp
{
// The vocoder's speech bank: 8 to 100 narrow channels between an analysis low
// and high frequency, fourth-order band-passes on modulator and carrier, power
// envelope followers and a per-channel gain that keeps loudness constant
// across band widths and applies a spectral tilt.
//
// Channels run in pairs, one per lane of each `ParallelBiquad`, so both lanes
// of a section step together. The design is recomputed only when the band
// count or the rounded low, high, bandwidth or tilt change, so control jitter
// never redesigns 100 channels. Everything lives inside the object: nothing is
// allocated, ever.
class SpeechVocoder
{
public:
    static constexpr int maxBands = 100;
    static constexpr int minBands = 8;

    SpeechVocoder() noexcept = default;

    // Stores the rate, forgets the design (band count 0, times 0) and clears
    // every filter state and envelope. Until the next configure tick returns 0.
    void prepare (double sampleRate) noexcept;

    // Band layout, shaping and envelope times; see the .cpp for the rounding
    // that keeps small changes from redesigning the bank.
    void configure (int bands, float attackMs, float releaseMs, float bandwidthPercent, float lowHz, float highHz,
                    float tiltDbPerOctave) noexcept;

    // One output sample from a modulator and a carrier sample.
    float tick (float modulator, float carrier) noexcept;

    // Running state only (filter states and envelopes); the design stays.
    void clear() noexcept;

    // Read-outs of the current design.
    int bandCount() const noexcept { return count; }
    double lowHz() const noexcept { return low; }
    double highHz() const noexcept { return high; }
    double bandwidthFraction() const noexcept { return bandwidth; }
    double tiltDbPerOctave() const noexcept { return tilt; }
    double bandQ() const noexcept { return q; }
    float channelGain (int channel) const noexcept { return pairs[static_cast<std::size_t> (channel / 2)].gain[static_cast<std::size_t> (channel % 2)]; }
    float channelEnvelope (int channel) const noexcept { return pairs[static_cast<std::size_t> (channel / 2)].envelope[static_cast<std::size_t> (channel % 2)]; }
    float attackCoefficient() const noexcept { return attackCoeff; }
    float releaseCoefficient() const noexcept { return releaseCoeff; }
    // How many times the bank has been redesigned since construction.
    std::uint64_t designCount() const noexcept { return designs; }

private:
    struct ChannelPair
    {
        ParallelBiquad modulator1, modulator2, carrier1, carrier2;
        float envelope[2] { 0.0f, 0.0f };
        float gain[2] { 0.0f, 0.0f };
    };

    void design() noexcept;
    float follow (float& envelope, float band) const noexcept;

    std::array<ChannelPair, maxBands / 2> pairs {};
    double rate = 48000.0;
    double low = 0.0;
    double high = 0.0;
    double bandwidth = 0.0;
    double tilt = 0.0;
    double q = 0.0;
    std::int32_t count = 0;
    float attackCoeff = 1.0f;
    float releaseCoeff = 1.0f;
    float attackMs = 0.0f;
    float releaseMs = 0.0f;
    std::uint64_t designs = 0;
};
} // namespace talvery::dsp
