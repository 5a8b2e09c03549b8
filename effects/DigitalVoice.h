#pragma once

namespace talvery::dsp
{
struct DigitalVoiceParameters
{
    bool enabled = false;
    float bits = 0.0f;
    float rateHz = 0.0f;      // reduced rate
    float mixPercent = 0.0f;
    bool companding = false;
};

// Bit-depth and sample-rate reduction. The engine sets the rate and clears
// the running state when it prepares and resets. Pass-through until the
// module lands.
class DigitalVoice
{
public:
    DigitalVoice() noexcept = default;

    void tick (float& left, float& right, const DigitalVoiceParameters& parameters) noexcept;
    void reset() noexcept;

    double sampleRate = 48000.0;
    float currentRate = 12000.0f;
};
} // namespace talvery::dsp
