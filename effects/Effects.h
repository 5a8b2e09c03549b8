#pragma once

#include "core/State.h"
#include "engine/Biquad.h"
#include "engine/DelayLine.h"
#include "effects/VoicePolish.h"

#include <array>
#include <cstdint>

namespace talvery::dsp
{
// The tempo tap of the echo: two read positions crossfaded over 20 ms, so a
// new division or tempo never jumps the delay. A new target waits until the
// running crossfade is done.
struct MusicalTap
{
    double from = 0.0;     // delay in samples being left
    double to = 0.0;       // delay being entered
    double target = 0.0;   // delay asked for
    double progress = 1.0; // 0..1 of the crossfade from `from` to `to`

    // The crossfaded value read from the ring before the current sample is
    // written. `available` is the number of samples written since the reset:
    // older ages read 0, so a reset need not zero the ring.
    float read (const DelayLine& ring, std::uint64_t available) const noexcept;

    // Starts the next crossfade when settled and the target moved by more than half a sample.
    void follow() noexcept
    {
        if (progress >= 1.0 && (to - target > 0.5 || target - to > 0.5))
        {
            from = to;
            to = target;
            progress = 0.0;
        }
    }
};

// The studio effects stage: the voice polish, then per channel saturation
// with a tone filter, a chorus, a tempo-aware echo and a small plate-like
// reverb, with the echo and reverb returns ducked under the dry voice.
class Effects
{
public:
    Effects() noexcept = default;
    ~Effects();

    // Sizes and clears every ring, then resets. The only place that allocates.
    void prepare (double sampleRate);

    // Clears all running state. The 12.1 s echo rings keep their old samples:
    // every echo read is limited to what was written since the reset.
    void reset() noexcept;

    // Tempo, echo target, polish design and tone filters. Called by `tick`
    // itself on every 64th sample, from the first one after a reset.
    void configure (const ui::State& state) noexcept;

    // offset: the engine's smoothed FX-blend modulation, -1..1.
    void tick (float& left, float& right, const ui::State& state, float offset) noexcept;

    // `count` samples in place, each what `tick` gives, bit for bit, for a
    // state that stays put over them; `offsets` holds one modulation per sample.
    void process (float* left, float* right, std::int32_t count, const ui::State& state, const float* offsets) noexcept;

    // The gain applied to the echo and reverb returns (1 when not ducking).
    float wetDuckGain() const noexcept { return duckGain; }

    // The echo division table, in beats, indexed by fx.delay.division.
    static constexpr std::array<double, 9> divisionBeats { 4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 1.5, 0.75, 1.0 / 3.0 };

    static constexpr std::array<double, 4> combSeconds { 0.0297, 0.0371, 0.0411, 0.0437 };

    // Members, in order.
    double sampleRate = 48000.0;
    double chorusPhase = 0.0;
    std::uint64_t counter = 0; // samples since the last reset
    VoicePolish polish;
    float saturationGlide = 0.0f;
    float chorusGlide = 0.0f;
    float echoGlide = 0.0f;
    float reverbGlide = 0.0f;
    std::array<float, 2> repeatTone {};
    std::array<std::array<float, 4>, 2> damping {};
    std::array<Biquad, 2> toneFilters;
    std::array<DelayLine, 2> chorusRings;
    std::array<DelayLine, 2> echoRings;
    std::array<DelayLine, 2> preDelayRings;
    std::array<std::array<DelayLine, 4>, 2> combRings;
    std::array<std::array<DelayLine, 2>, 2> allPassRings;
    std::array<double, 2> previousDriven {};
    std::array<double, 2> previousAntiderivative {};
    float detailGlide = 0.0f;
    double hostTempo = 0.0; // BPM, 0 for none; written by the engine's owner
    double tempoInUse = 0.0;
    MusicalTap tap;
    float duckEnvelope = 0.0f;
    float duckGain = 1.0f;
    float duckTarget = 1.0f;
    float syncGlide = 0.0f;
    bool syncUsed = false;

    // The longest run `process` hands its channels at once: the control period.
    static constexpr std::int32_t chunkLength = 64;

private:
    // Per-sample values of one chunk: the polished pair (then each channel's
    // running value) and what the channels read of the shared followers.
    struct Chunk
    {
        std::array<std::array<float, chunkLength>, 2> x {};
        std::array<double, chunkLength> chorusPhase {};
        std::array<float, chunkLength> saturation {}, detail {};
        std::array<float, chunkLength> saturationMix {}, chorusMix {}, echoMix {}, reverbMix {};
        std::array<float, chunkLength> feedback {}, duckGain {};
        std::array<float, chunkLength> syncGlide {}; // read only once the sync has been used
        std::array<MusicalTap, chunkLength> tap {};
        std::array<float, chunkLength> sum {}, y {}, fed {}, echo {};
        std::array<std::array<float, chunkLength>, 2> reverbInput {}, combSum {}; // per channel
        std::array<std::array<float, chunkLength>, 2> echoNewer {}, echoOlder {}, echoes {}; // a quiet chunk's echo reads
        // One run per comb, per channel: wrapped reads, and writes that wrap.
        std::array<std::array<std::array<float, chunkLength>, 4>, 2> combTails {}, combFed {};
    };
    Chunk chunk;

    // At most chunkLength samples, none after the first a control sample.
    void processChunk (float* left, float* right, std::int32_t count, const ui::State& state,
                       const float* offsets) noexcept;

    float glideStep = 0.0f;      // 1 / (0.01 fs)
    float duckAttack = 0.0f;     // 1 / (0.005 fs)
    float duckRelease = 0.0f;    // 1 / (0.25 fs)
    double tapStep = 0.0;        // 1 / (0.02 fs)
    // The antiderivative history is recomputed from the driven input when the
    // shaper resumes after the saturation glide rested at 0.
    std::array<bool, 2> antiderivativeStale {};
};
} // namespace talvery::dsp
