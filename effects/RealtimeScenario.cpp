/*
 * Changes settings without clicks by blending two scenario processors: tick fades linearly from
 * the active to the incoming one, and a target that moved mid-fade chains another fade.
 */
#include "effects/RealtimeScenario.h"

#include <algorithm>

namespace talvery::game
{
void RealtimeScenario::startCrossfade() noexcept
{
    // Uses the processor that is not active, reset so the new settings start from cleared filter
    // and echo state.
    incoming = 1 - active;
    processors[static_cast<std::size_t> (incoming)].reset();
    processors[static_cast<std::size_t> (incoming)].setSettings (target);
    applied = target;
    position = 0.0f;
}

void RealtimeScenario::configure (ScenarioSettings settings) noexcept
{
    if (! settings.valid())
        return;
    target = settings;
    // During a fade the target only waits; tick starts the next fade when position reaches 1.
    if (position < 1.0f || target == applied)
        return;
    startCrossfade();
}

void RealtimeScenario::tick (float& left, float& right) noexcept
{
    auto& from = processors[static_cast<std::size_t> (active)];
    if (position >= 1.0f)
    {
        from.tick (left, right);
        return;
    }
    float oldLeft = left, oldRight = right;
    from.tick (oldLeft, oldRight);
    processors[static_cast<std::size_t> (incoming)].tick (left, right);
    // At 48 kHz each step is 1/1200, so the fade lasts 1200 samples.
    position = std::min (position + static_cast<float> (1.0 / (0.025 * sampleRate)), 1.0f);
    left = oldLeft + (left - oldLeft) * position;
    right = oldRight + (right - oldRight) * position;
    if (position >= 1.0f)
    {
        active = incoming;
        if (! (target == applied))
            startCrossfade();
    }
}

void RealtimeScenario::settle() noexcept
{
    for (auto& processor : processors)
        processor.reset();
    // A fade cut short keeps the incoming processor, which already holds the latest applied
    // settings.
    if (position < 1.0f)
        active = incoming;
    processors[static_cast<std::size_t> (active)].setSettings (target);
    applied = target;
    position = 1.0f;
}
} // namespace talvery::game
