#pragma once

#include "engine/Biquad.h"
#include "engine/Glide.h"

#include <array>
#include <cstdint>

namespace talvery::dsp
{
// One radio cue voice: the opening or closing signal of a radio transmission,
// synthesised from a short list of segments (tones, noise bursts, two-tone
// chirps, ring-modulated tones, clicks and silences). Each signal, variant and
// direction has its own noise seed, so a cue always sounds the same.
//
// Idle when default-constructed. start and tick never allocate; the segment
// list is a fixed array.
class RadioCue
{
public:
    static constexpr int maxSegments = 32;

    enum Kind : std::int32_t
    {
        silence = 0,
        tone = 1,       // 0.48 sin A, or 0.3 (sin A + sin B) when B is above 0
        noiseBurst = 2, // band-passed white noise at A, Q 0.7
        chirp = 3,      // a sine jumping at random between A and B, `rate` times a second
        ringTone = 4,   // 0.6 sin A sin B
        clicks = 5,     // random clicks, A a second on average, 1 ms decay
    };

    struct Segment
    {
        float duration = 0.0f; // seconds
        float frequencyA = 0.0f;
        float frequencyB = 0.0f;
        float rate = 0.0f;
        std::int32_t kind = silence;
    };

    RadioCue() noexcept = default;

    // Builds the cue of a signal (1-18), variant (0-9, clamped) and direction
    // and starts it, replacing whatever played. Any other signal leaves the
    // voice idle.
    void start (double sampleRate, int signal, int variant, bool closing, bool clean) noexcept;

    // The next sample; 0 while idle. Clean fades the hiss of noise bursts and
    // clicks out over 12 ms; off fades it back in.
    float tick (double sampleRate, bool clean) noexcept;

    // The segments start built, for inspection.
    const Segment* begin() const noexcept { return segments.data(); }
    const Segment* end() const noexcept { return segments.data() + segmentCount; }
    int size() const noexcept { return segmentCount; }

    bool active = false;
    bool closing = false;
    // Set by the owner: the voice fades out over 12 ms and goes idle.
    bool releaseRequested = false;

private:
    void append (Segment segment) noexcept;
    void designBandPass (double rate, float frequency) noexcept;
    void refreshSteps (double rate) noexcept;

    std::array<Segment, maxSegments> segments {};
    std::int32_t segmentCount = 0;
    std::int32_t current = 0;
    std::int32_t lastChirpSlot = -1;
    double sampleRate = 48000.0;
    double time = 0.0; // seconds into the current segment
    double phaseA = 0.0; // cycles
    double phaseB = 0.0;
    float gateGain = 1.0f;
    float clickEnvelope = 0.0f;
    float hissGain = 0.0f;
    bool chirpChoosesA = true;
    std::uint32_t noise = 0;
    Biquad bandPass;

    // Per-rate steps, recomputed when tick sees a new rate.
    double stepRate = 0.0;
    double inverseRate = 0.0;
    double frequencyCap = 0.0; // 0.3 x rate
    float hissStep = 0.0f;     // 1 / (0.012 rate)
    float releaseStep = 0.0f;  // 1 / (0.012 rate)
    float clickDecay = 0.0f;   // exp (-1 / (0.001 rate))
};
} // namespace talvery::dsp
