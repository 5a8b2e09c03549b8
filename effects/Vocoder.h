#pragma once

#include "core/State.h"

namespace talvery::dsp
{
struct MidiChord;

// Channel and speech vocoders with their carriers and the talk box.
// Until the banks land it returns the modulator unchanged.
class Vocoder
{
public:
    Vocoder() noexcept = default;

    void prepare (double sampleRate);
    void reset() noexcept;

    // Channel bank: band count and envelope times.
    void configure (int bands, float attackMs, float releaseMs) noexcept;

    void configureSpeech (int bands, float attackMs, float releaseMs, float bandwidthPercent,
                          float lowHz, float highHz, float tiltDbPerOctave, bool speechBank) noexcept;

    // One mono output sample.
    float tick (float modulator, float carrierInput, int carrierKind, int wave, float noise, float level,
                const MidiChord& chord, double a4, const ui::State* state, float melodyHz) noexcept;

    double sampleRate = 48000.0;
    int bands = 24;
    float attackMs = 10.0f;
    float releaseMs = 80.0f;
};
} // namespace talvery::dsp
