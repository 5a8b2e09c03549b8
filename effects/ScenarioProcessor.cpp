#include "effects/ScenarioProcessor.h"

#include <cmath>

namespace talvery::game
{
bool ScenarioProcessor::prepare (double rate, ScenarioSettings s)
{
    if (! s.valid() || ! std::isfinite (rate) || rate < 8000.0 || rate > 192000.0)
        return false;
    sampleRate = rate;
    setSettings (s);
    reset();
    return true;
}

void ScenarioProcessor::setSettings (ScenarioSettings s) noexcept
{
    if (! s.valid())
        return;
    settings = s;
    bypass = s.type == Scenario::clear && s.amount > 0.0f
                 ? (s.distance == 0.0f && s.occlusion == 0.0f && s.room == 0.0f)
                 : s.amount == 0.0f;
}

void ScenarioProcessor::reset() noexcept {}

void ScenarioProcessor::tick (float&, float&) noexcept {}
} // namespace talvery::game
