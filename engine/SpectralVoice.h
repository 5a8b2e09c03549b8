#pragma once

#include <memory>

namespace talvery::dsp
{
// The spectral pitch and formant shifter of one voice slot. It works on mid
// and side of its stereo input; whatever it outputs, processed or not, lags
// its input by exactly N samples, the engine's base latency.
class SpectralVoice
{
public:
    SpectralVoice();
    ~SpectralVoice();
    SpectralVoice (const SpectralVoice&) = delete;
    SpectralVoice& operator= (const SpectralVoice&) = delete;

    // Configures for a rate, a base latency N and the slot number 0-9.
    // False (not ready) for a rate outside 8000..192000 Hz or not finite, or
    // a latency too short for the stretch.
    bool prepare (double sampleRate, int windowSamples, int voiceIndex);

    // Back to the just-prepared state; nothing before a successful prepare.
    void reset() noexcept;

    // The stretch's input latency (B / 2); 0 when not ready.
    int analysisLatency() const noexcept;

    bool isReady() const noexcept;

    // What prepare derived from the rate and N (all 0 before it succeeds).
    struct Sizes
    {
        int interval = 0;   // I = N / 5
        int block = 0;      // B = 4 I
        int fftSize = 0;
        int alignDelay = 0; // extra delay of the processed path
        int preRoll = 0;    // zero samples pushed through the stretch at each reset
    };
    Sizes sizes() const noexcept;

    // One stereo sample in place. The shift is in semitones; pitchHz is the
    // last detected input pitch, voiced whether the input is voiced now.
    void tick (float& left, float& right, double pitchSemitones, double formantSemitones, float pitchHz,
               bool voiced) noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace talvery::dsp
