#pragma once

#include <array>
#include <vector>

namespace talvery::dsp
{
struct AftervoiceParameters
{
    bool enabled = false;
    float mixPercent = 0.0f;
    float windowMs = 0.0f;
    float pitchSemitones = 0.0f;
    float decaySeconds = 0.0f;
    float thresholdDbfs = 0.0f;
    float orbitPercent = 0.0f;
};

// Phrase-triggered memory echo. The engine sets the rate and sizes the four
// memory lines (ceil(0.75 x rate) + 4 samples) when it prepares.
// Pass-through until the module lands.
class Aftervoice
{
public:
    Aftervoice() noexcept = default;

    void tick (float& left, float& right, float trigger, const AftervoiceParameters& parameters) noexcept;

    double sampleRate = 48000.0;
    std::array<std::vector<float>, 4> memory;
};
} // namespace talvery::dsp
