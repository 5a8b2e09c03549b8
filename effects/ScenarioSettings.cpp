/*
 * Describes each game-environment scenario as a type plus five percentages. It also supplies
 * display and slug tables in enum order, a preset per type, a range check and a bypass test.
 * scenarioOf and setScenarioKeys read and write the same six voice-control keys, with the type
 * stored as a float. recommendedTail turns a setting into seconds of render tail.
 */
#include "effects/ScenarioSettings.h"

#include "core/State.h"

#include <cmath>

namespace talvery::game
{
const std::array<const char*, scenarioCount> scenarioNames {
    "Clear / dry", "Underwater", "Inside helmet", "Behind a wall", "Cave",
    "Vehicle cabin", "Megaphone", "Telephone", "Space radio", "Distant outdoors",
};

const std::array<const char*, scenarioCount> scenarioSlugs {
    "clear", "underwater", "helmet", "wall", "cave",
    "vehicle", "megaphone", "telephone", "space_radio", "distant",
};

namespace
{
// NaN and infinities fail through isfinite; both ends of 0..100 are accepted.
bool percentage (float v) noexcept
{
    return std::isfinite (v) && v >= 0.0f && v <= 100.0f;
}
} // namespace

bool ScenarioSettings::valid() const noexcept
{
    // The type is compared as its unsigned value, so an enum value cast from anything 10 or above
    // fails.
    return static_cast<std::uint32_t> (type) < scenarioCount && percentage (amount) && percentage (distance)
           && percentage (occlusion) && percentage (room) && percentage (signal);
}

bool ScenarioSettings::bypassed() const noexcept
{
    // Signal takes no part: a clear scenario with zero distance, occlusion and room counts as
    // bypassed whatever its signal.
    return amount == 0.0f
           || (type == Scenario::clear && distance == 0.0f && occlusion == 0.0f && room == 0.0f);
}

ScenarioSettings scenarioPreset (Scenario type) noexcept
{
    ScenarioSettings s;
    // An out-of-range type returns the default settings, whose type is clear.
    if (static_cast<std::uint32_t> (type) >= scenarioCount)
        return s;
    s.type = type;
    switch (type)
    {
        // Each preset changes at most one field from the defaults; clear, megaphone and telephone
        // keep them all.
        case Scenario::underwater: s.room = 14.0f; break;
        case Scenario::helmet: s.room = 28.0f; break;
        case Scenario::wall: s.occlusion = 70.0f; break;
        case Scenario::cave: s.room = 70.0f; break;
        case Scenario::vehicle: s.room = 28.0f; break;
        case Scenario::spaceRadio: s.signal = 75.0f; break;
        case Scenario::distant: s.distance = 65.0f; break;
        default: break;
    }
    return s;
}

double recommendedTail (const ScenarioSettings& settings) noexcept
{
    if (settings.bypassed())
        return 0.0;
    // Any room above zero gives a reverberant tail, 3.5 s for a cave and 0.8 s otherwise; without
    // room the tail is 0.08 s.
    if (settings.room > 0.0f)
        return settings.type == Scenario::cave ? 3.5 : 0.8;
    return 0.08;
}
ScenarioSettings scenarioOf (const ui::State& state) noexcept
{
    ScenarioSettings settings;
    // The stored float is truncated toward zero before the enum cast, so 4.9 reads as cave (4).
    settings.type = static_cast<Scenario> (static_cast<std::uint32_t> (static_cast<int> (state[ui::scenarioType])));
    settings.amount = state[ui::scenarioAmount];
    settings.distance = state[ui::scenarioDistance];
    settings.occlusion = state[ui::scenarioOcclusion];
    settings.room = state[ui::scenarioRoom];
    settings.signal = state[ui::scenarioSignal];
    return settings;
}

void setScenarioKeys (ui::State& state, const ScenarioSettings& settings) noexcept
{
    state.set (ui::scenarioType, static_cast<float> (settings.type));
    state.set (ui::scenarioAmount, settings.amount);
    state.set (ui::scenarioDistance, settings.distance);
    state.set (ui::scenarioOcclusion, settings.occlusion);
    state.set (ui::scenarioRoom, settings.room);
    state.set (ui::scenarioSignal, settings.signal);
}
} // namespace talvery::game
