#pragma once

#include "core/ControlRegistry.h"

#include <array>
#include <cstdint>

namespace talvery::ui
{
// The 24 control sections: areas of the state that are reset or copied together.
// GCC reports a scoped enumerator as shadowing a namespace-level name of the same
// spelling (ui::effects, the effects rack's labels); scoped, it cannot.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wshadow"
#endif
enum class Section : std::uint32_t
{
    performance = 0,
    radioScene,
    tools,
    noise,
    all,
    pitch,
    voice,
    vector,
    ensemble,
    character,
    effects,
    comms,
    liquid,
    input,
    modulation,
    midi,
    settings,
    master,
    digital,
    orbital,
    aftervoice,
    spatial,
    scenario,
    voiceLayers,
};
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic pop
#endif

inline constexpr std::uint32_t sectionCount = 24;

// Membership of a key in a section; a section outside 0..23 has no members.
bool belongsTo (Key key, Section section) noexcept;

// The 61 keys that are user preferences rather than sound.
bool isPreferenceKey (Key key) noexcept;

// The voice-control state: exactly 337 floats in key order and nothing else,
// copied and compared byte for byte. Every value a valid state holds is finite,
// inside its registry range and integral where the step is at least 1.
class State
{
public:
    // Every key at its registry default.
    State() noexcept;

    float operator[] (Key key) const noexcept { return values[key]; }
    float get (Key key) const noexcept { return values[key]; }

    // Stores the value made legal: non-finite -> default, clamped, then
    // rounded half away from zero where the step is at least 1.
    void set (Key key, float value) noexcept;

    bool valid() const noexcept;

    // Pitch classes allowed by the scale and root; bit n is pitch class n.
    int noteMask() const noexcept;

    // Blend weights of the vector scenes A, B, C, D.
    std::array<float, 4> weights() const noexcept;

    // Flips one note of the scale (never emptying it) and makes the scale custom.
    void toggleNote (int pitchClass) noexcept;

    bool favorite (int factoryIndex) const noexcept;
    void toggleFavorite (int factoryIndex) noexcept;

    // Every key of the section back to its registry default.
    void reset (Section section) noexcept;

    // Copies the 61 preference keys of the other state into this one.
    void preservePreferencesFrom (const State& other) noexcept;

    // Rewrites this state as legacy recipe 0-5 ("Studio Natural" to "Kingston Dub"),
    // keeping the user's preference keys.
    void recipe (int recipe) noexcept;

    const float* data() const noexcept { return values; }

    // Raw access for owners that keep intermediate values, such as a glide
    // between two legal values; they restore a legal state themselves.
    float* data() noexcept { return values; }

    friend bool operator== (const State& a, const State& b) noexcept;
    friend bool operator!= (const State& a, const State& b) noexcept { return ! (a == b); }

private:
    float values[keyCount];
};

static_assert (sizeof (State) == keyCount * sizeof (float));

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3).
float roundHalfAway (float value) noexcept;
} // namespace talvery::ui
