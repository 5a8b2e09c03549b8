#pragma once

#include "effects/ScenarioSettings.h"
#include "engine/Biquad.h"
#include "engine/DelayLine.h"
#include "engine/Noise.h"

#include <array>
#include <cstdint>

namespace talvery::game
{
// The stereo environment processor of one scenario: a high-pass, low-pass and
// peaking section per channel, optional drive, the underwater tremolo, the
// space radio's quantiser and packet dropouts, and three echo taps per channel
// feeding back into their line and sent to the output as room reflections.
//
// Constructed neutral and bypassed. prepare allocates the echo lines (the only
// allocation); setSettings, reset and tick never allocate, lock or throw.
class ScenarioProcessor
{
public:
    ScenarioProcessor() noexcept = default;

    // False (nothing changed) for invalid settings or a rate that is not
    // finite or outside 8000..192000 Hz. Otherwise sizes the echo lines,
    // applies the settings and resets.
    bool prepare (double sampleRate, ScenarioSettings settings);
    // Applies valid settings without touching the running state; the filter
    // sections recompute only when their design moved.
    void setSettings (ScenarioSettings settings) noexcept;
    // Clears the running state. The echo memory is left as it is: the fill
    // count makes unwritten ages read as silence.
    void reset() noexcept;
    // One interpolated echo tap (line 0 left, 1 right) at a delay in samples,
    // clamped to 1 .. line length - 2; read before the current sample is
    // written, so a delay of 1 is the previous sample.
    float readEcho (int line, double delay) const noexcept;
    // One stereo sample in place.
    void tick (float& left, float& right) noexcept
    {
        if (bypass)
            return;
        process (left, right);
    }

    // Section slots: high-pass left/right, low-pass left/right, peaking left/right.
    enum Section : std::size_t
    {
        highPassLeft,
        highPassRight,
        lowPassLeft,
        lowPassRight,
        peakLeft,
        peakRight,
    };

    ScenarioSettings settings;
    double sampleRate = 48000.0;
    double lfoPhase = 0.0;
    std::uint64_t sampleCounter = 0;
    std::array<dsp::Biquad, 6> sections;
    std::array<dsp::DelayLine, 2> echoLines;
    float outputGain = 1.0f;
    float roomSend = 0.0f;
    float feedback = 0.0f;
    float drive = 1.0f;
    float dropoutGain = 1.0f;
    float driveNormaliser = 1.0f;
    float wetMix = 1.0f;
    float quantiserLevels = 128.0f;
    float dropoutThreshold = -1.0f;
    double lfoIncrement = 1.7 / 48000.0;
    std::uint64_t packetLength = 960;
    bool bypass = true;
    std::array<std::array<double, 3>, 2> tapDelays {};
    dsp::Noise noise;
    std::uint64_t echoFill = 0;

private:
    void process (float& left, float& right) noexcept;
    float processChannel (int channel, float x, float tremolo) noexcept;
    // The tap read behind readEcho, for a delay already within 1 .. length - 2.
    float readTap (std::size_t line, double delay) const noexcept;
};
} // namespace talvery::game
