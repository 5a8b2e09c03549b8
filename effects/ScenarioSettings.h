#pragma once

#include <array>
#include <cstdint>

namespace talvery::ui
{
class State;
}

namespace talvery::game
{
// The ten game environments.
enum class Scenario : std::uint32_t
{
    clear = 0,
    underwater,
    helmet,
    wall,
    cave,
    vehicle,
    megaphone,
    telephone,
    spaceRadio,
    distant,
};

inline constexpr std::uint32_t scenarioCount = 10;

// Display names in enumeration order.
extern const std::array<const char*, scenarioCount> scenarioNames;
// Slugs used in exported asset names, in enumeration order.
extern const std::array<const char*, scenarioCount> scenarioSlugs;

// A game-environment scenario; every percentage 0..100.
struct ScenarioSettings
{
    Scenario type = Scenario::clear;
    float amount = 100.0f;
    float distance = 0.0f;
    float occlusion = 0.0f;
    float room = 0.0f;
    float signal = 100.0f;

    // Type below 10 and every percentage finite and within 0..100.
    bool valid() const noexcept;
    // Amount 0, or clear with no distance, occlusion or room.
    bool bypassed() const noexcept;

    friend bool operator== (const ScenarioSettings&, const ScenarioSettings&) noexcept = default;
};

// The defaults of an environment; a value outside 0..9 gives the clear preset.
ScenarioSettings scenarioPreset (Scenario type) noexcept;

// Seconds of tail a render of these settings should add.
double recommendedTail (const ScenarioSettings& settings) noexcept;

// The scenario keys of a voice-control state, whether or not `scenario.enabled` is on.
ScenarioSettings scenarioOf (const ui::State& state) noexcept;

// Writes the six scenario keys of a state (`scenario.enabled` is left as it is).
void setScenarioKeys (ui::State& state, const ScenarioSettings& settings) noexcept;
} // namespace talvery::game
