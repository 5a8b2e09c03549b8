#pragma once

namespace talvery::dsp
{
struct OrbitalShiftParameters
{
    bool enabled = false;
    float shiftHz = 0.0f;
    float delayMs = 0.0f;
    float feedbackPercent = 0.0f;
    float mixPercent = 0.0f;
    float spreadPercent = 0.0f; // sideband spread
};

// Frequency shifter. Pass-through until the module lands.
class OrbitalShift
{
public:
    OrbitalShift() noexcept = default;

    void prepare (double sampleRate);
    void tick (float& left, float& right, const OrbitalShiftParameters& parameters) noexcept;
    // Back to the stopped state.
    void reset() noexcept;

    double sampleRate = 48000.0;
};
} // namespace talvery::dsp
