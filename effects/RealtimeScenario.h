#pragma once

#include "effects/ScenarioProcessor.h"

#include <array>

namespace talvery::game
{
// Two scenario processors with a 25 ms crossfade whenever the settings change.
class RealtimeScenario
{
public:
    RealtimeScenario() noexcept = default;

    // Ignores invalid settings; starts a crossfade from idle when they differ
    // from the applied ones, otherwise the target waits for the running one.
    void configure (ScenarioSettings settings) noexcept;
    void tick (float& left, float& right) noexcept;
    // Settled on a bypassed processor: every tick leaves the pair and the state as they are.
    bool resting() const noexcept { return position >= 1.0f && processors[static_cast<std::size_t> (active)].bypass; }

    // The owner's reset: both processors reset, a running crossfade cut
    // short, the target applied to the active processor, settled.
    void settle() noexcept;

    std::array<ScenarioProcessor, 2> processors;
    ScenarioSettings target;
    ScenarioSettings applied;
    double sampleRate = 48000.0;
    float position = 1.0f; // 1 when settled
    int active = 0;
    int incoming = 1;

private:
    void startCrossfade() noexcept;
};
} // namespace talvery::game
