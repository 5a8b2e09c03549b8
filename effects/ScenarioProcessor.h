#pragma once

#include "effects/ScenarioSettings.h"

namespace talvery::game
{
// The stereo environment processor of one scenario.
// Pass-through until the environment models land.
class ScenarioProcessor
{
public:
    ScenarioProcessor() noexcept = default;

    // False (nothing changed) for invalid settings or a rate that is not
    // finite or outside 8000..192000 Hz.
    bool prepare (double sampleRate, ScenarioSettings settings);
    // Applies valid settings without touching the running state.
    void setSettings (ScenarioSettings settings) noexcept;
    void reset() noexcept;
    void tick (float& left, float& right) noexcept;

    ScenarioSettings settings;
    double sampleRate = 48000.0;
    bool bypass = true;
};
} // namespace talvery::game
