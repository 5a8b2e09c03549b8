#pragma once

#include "core/State.h"
#include "effects/RadioCue.h"
#include "effects/RadioCueFilter.h"
#include "effects/RadioVariantPool.h"
#include "engine/Biquad.h"
#include "engine/Noise.h"

#include <array>
#include <cstdint>
#include <limits>

namespace talvery::dsp
{
// The radio scene: a transmission around the voice. When the speaker starts
// talking an opening cue plays, after the hold time of silence a closing cue,
// and while the transmission is open a synthesised background bed can run
// under the voice, ducked while it speaks. What the scene adds is mono, added
// equally to both channels, at levels relative to the voice's decaying peak;
// the voice itself passes through.
//
// The voice engine prepares, resets and ticks it on its thread; the radio
// scene page's preview runs an instance of its own. prepare is the only call
// that designs filters; nothing here allocates.
class RadioScene
{
public:
    enum Gate : std::int32_t
    {
        idle = 0,
        speaking = 1,
        holding = 2, // quiet, the hold running
        closed = 3,  // closing cue issued, waiting for cues and bed to finish
    };

    static constexpr int signalCount = 18;
    static constexpr int bedCount = 10;
    static constexpr int cueVoices = 4;
    static constexpr std::uint32_t bedNoiseSeed = Noise::defaultSeed;
    static constexpr std::uint32_t poolNoiseSeed = 0x4d360601u;

    // Idle at 48 kHz; the bed filters are designed by prepare.
    RadioScene() noexcept { refreshSteps(); }

    // Stores the rate, designs the bed filters, sets up the cue filter for
    // it, then resets.
    void prepare (double sampleRate) noexcept;

    // Back to idle: counters, pools, noise, beds, cue voices and levels.
    void reset() noexcept;

    // trigger: the voice sample the gate listens to (a non-finite one counts
    // as silence); suspend: fade out and clear (bypassed or Talk); latency:
    // the engine's base latency in samples, added to the hold so the closing
    // cue follows the delayed voice.
    void tick (float& left, float& right, float trigger, const ui::State& state, bool suspend, int latency) noexcept;
    // Off or suspended, and faded out: a tick only stores the latency.
    bool resting (const ui::State& state, bool suspend) const noexcept
    {
        return (suspend || state[ui::radioSceneEnabled] < 0.5f) && sceneGain == 0.0f;
    }

    // Readouts.
    std::int32_t gateState() const noexcept { return gate; }
    std::uint64_t quietSamples() const noexcept { return quietCounter; }
    std::int32_t latencySamples() const noexcept { return latency; }
    std::int32_t lastOpeningVariant() const noexcept { return lastOpening; }
    std::int32_t lastClosingVariant() const noexcept { return lastClosing; }
    std::int32_t backgroundVariant() const noexcept { return background; }
    std::uint64_t openingsStarted() const noexcept { return openings; }
    std::uint64_t closingsStarted() const noexcept { return closings; }
    double rate() const noexcept { return sampleRate; }
    float gain() const noexcept { return sceneGain; }
    float bedLevel (int bed) const noexcept { return bedLevels[static_cast<std::size_t> (bed)]; }
    // Events fired by a bed since the last reset.
    std::uint64_t bedEvents (int bed) const noexcept { return bedEventCounts[static_cast<std::size_t> (bed)]; }
    const RadioCue& cueVoice (int index) const noexcept { return cues[static_cast<std::size_t> (index)]; }

private:
    // Draws a variant from the pool and starts it on the first idle voice;
    // returns the variant, -1 when none plays.
    int startCue (int signal, int poolIndex, std::uint32_t mask, int variation, bool closing, bool clean) noexcept;
    void refreshSteps() noexcept;

    double sampleRate = 48000.0;
    std::int32_t gate = idle;
    std::uint64_t quietCounter = 0;
    std::uint64_t sampleCounter = 0;
    std::uint64_t openings = 0;
    std::uint64_t closings = 0;
    std::int32_t lastOpening = -1;
    std::int32_t lastClosing = -1;
    std::int32_t background = 0;
    std::int32_t latency = 0;
    float sceneGain = 0.0f;
    float envelope = 0.0f;
    float voicePeak = 0.0f;
    float duckGain = 0.0f;
    Noise bedNoise { bedNoiseSeed };
    Noise poolNoise { bedNoiseSeed };
    std::array<RadioCue, cueVoices> cues {};
    std::array<Biquad, bedCount + 1> bedBandPass {};
    std::array<Biquad, bedCount + 1> bedLowPass {};
    std::array<float, bedCount + 1> bedLevels {};
    std::array<float, bedCount> bedEnvelopes {};
    std::array<double, bedCount> lfoPhases {};
    std::array<double, bedCount> tonePhases {};
    std::array<RadioVariantPool, 3 * (signalCount + 1)> pools {};
    RadioCueFilter cueFilter;

    std::array<std::uint64_t, bedCount + 1> bedEventCounts {};
    std::uint32_t soundingBeds = 0; // bit b: bed b's level is above 0

    // Per-rate steps, set by prepare.
    double inverseRate = 1.0 / 48000.0;
    float gainStep = 0.0f;    // 1 / (0.02 R)
    float attackStep = 0.0f;  // 1 / (0.002 R)
    float releaseStep = 0.0f; // 1 / (0.025 R)
    float peakDecay = 0.0f;   // exp (-1 / (0.15 R))
    float bedStep = 0.0f;     // 1 / (0.08 R)
    float duckStep = 0.0f;    // 1 / (0.06 R)
    std::array<float, bedCount + 1> eventDecay {}; // exp (-1 / (tau R)) per bed

    // Level laws, recomputed only when their control moves (NaN: not yet).
    static constexpr float unset = std::numeric_limits<float>::quiet_NaN();
    float cachedThresholdDb = unset;
    float threshold = 0.0f;
    float cachedCueDb = unset;
    float cueGain = 0.0f;
    float cachedBedDb = unset;
    float bedGain = 0.0f;
    float cachedDuck = unset;
    float duckTarget = 1.0f;
};
} // namespace talvery::dsp
