/*
 * Holds the table of control specifications, one row per Key, and answers lookups by key.
 * Compile-time checks require exactly keyCount rows, each sitting at the position of its own key.
 * Two flag arrays, also built at compile time, mark which keys are audio controls and which of
 * those a preset carries.
 */
#include "core/ControlRegistry.h"

namespace talvery::ui
{
namespace
{
constexpr Spec registry[] = {
#include "core/RegistryRows.inc"
};

static_assert (std::size (registry) == keyCount);

// Row i must hold key i, because spec and both flag tests index by key; a row out of place would
// answer for another control.
constexpr bool rowsInKeyOrder()
{
    for (std::size_t i = 0; i < keyCount; ++i)
        if (registry[i].key != static_cast<Key> (i))
            return false;
    return true;
}
static_assert (rowsInKeyOrder());

// Editor choices, legacy selections, favourites and the measured noise
// profile live only in the state blob and are never automated.
constexpr bool notAudioControl (Key key)
{
    switch (key)
    {
        case fxSelected:
        case appearanceMotion:
        case appearanceGlow:
        case qualityMode:
        case recipeIndex:
        case factoryIndex:
            return true;
        default:
            break;
    }
    if (key >= favorite0 && key <= favorite5)
        return true;
    if (key >= privateNoiseReady && key <= privateNoiseBand31)
        return true;
    for (auto word : favoriteWords)
        if (key == word)
            return true;
    return false;
}

struct KeyFlags
{
    bool audio[keyCount] {};
    bool preset[keyCount] {};
};

constexpr KeyFlags makeFlags()
{
    KeyFlags f;
    for (std::size_t i = 0; i < keyCount; ++i)
    {
        const auto key = static_cast<Key> (i);
        f.audio[i] = ! notAudioControl (key);
        // Presets leave out six audio controls. The asserts below differ by 279 - 273 = 6, which
        // holds only if all six listed keys are audio controls.
        f.preset[i] = f.audio[i] && key != engineLatencyMode && key != midiChannel && key != midiModCc
                      && key != inputNoiseEnabled && key != inputNoiseAmount && key != inputNoiseSensitivity;
    }
    return f;
}

constexpr KeyFlags flags = makeFlags();

constexpr int countOf (const bool (&a)[keyCount])
{
    int n = 0;
    for (bool b : a)
        n += b ? 1 : 0;
    return n;
}
static_assert (countOf (flags.audio) == 279);
static_assert (countOf (flags.preset) == 273);
} // namespace

std::span<const Spec> specifications() noexcept { return { registry, keyCount }; }

// Expects a key below keyCount; unlike the two tests below, it does not check the range.
const Spec& spec (Key key) noexcept { return registry[key]; }

bool isAudioControl (Key key) noexcept { return key < keyCount && flags.audio[key]; }

bool isPresetControl (Key key) noexcept { return key < keyCount && flags.preset[key]; }
} // namespace talvery::ui
