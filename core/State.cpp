/*
 * Holds the voice-control values as one float per key and keeps them legal. set clamps and rounds
 * each write against its registry row, and valid checks a whole state the same way and also
 * demands a non-empty note mask. Section membership comes from a table of inclusive key ranges,
 * and the `all` section is derived from the preset controls instead. reset,
 * preservePreferencesFrom and recipe all rewrite keys through set. Scale notes and favorites are
 * packed into keys as flags or integer-valued bit words, which noteMask, toggleNote, favorite and
 * toggleFavorite read and rewrite.
 */
#include "core/State.h"

#include <cmath>
#include <cstring>

namespace talvery::ui
{
namespace
{
struct Range
{
    std::uint64_t first;
    std::uint64_t last;
};

// Section members as inclusive key ranges; `all` is computed from the preset controls.
struct SectionRanges
{
    Range ranges[8];
    // Number of leading entries of ranges in use; entries past it are ignored.
    int count;
};

// Indexed by the numeric Section value, so rows must stay in enum order. Sections may overlap:
// keys 228-230 sit in both tools and voice, so resetting either section resets them.
constexpr SectionRanges sectionTable[sectionCount] = {
    /* performance */ { { { 245, 247 }, { 250, 250 } }, 2 },
    /* radioScene  */ { { { 231, 241 }, { 253, 254 }, { 281, 286 }, { 289, 289 } }, 4 },
    /* tools       */ { { { 142, 158 }, { 169, 170 }, { 181, 183 }, { 189, 192 }, { 228, 230 }, { 248, 249 }, { 251, 251 } }, 7 },
    /* noise       */ { { { 190, 225 } }, 1 },
    /* all         */ { {}, 0 },
    /* pitch       */ { { { 0, 7 }, { 48, 48 }, { 98, 98 }, { 100, 111 }, { 142, 147 } }, 5 },
    /* voice       */ { { { 8, 15 }, { 49, 49 }, { 148, 148 }, { 169, 169 }, { 189, 189 }, { 228, 230 }, { 248, 249 }, { 251, 251 } }, 8 },
    /* vector      */ { { { 16, 21 }, { 112, 112 }, { 141, 141 }, { 279, 279 } }, 4 },
    /* ensemble    */ { { { 22, 42 }, { 50, 50 }, { 119, 126 }, { 138, 138 }, { 161, 168 }, { 170, 170 }, { 257, 260 }, { 280, 280 } }, 8 },
    /* character   */ { { { 43, 47 }, { 51, 51 }, { 321, 325 } }, 3 },
    /* effects     */ { { { 53, 80 }, { 155, 158 }, { 261, 278 }, { 297, 320 }, { 326, 336 } }, 5 },
    /* comms       */ { { { 127, 137 }, { 171, 173 }, { 183, 183 } }, 3 },
    /* liquid      */ { { { 174, 180 } }, 1 },
    /* input       */ { { { 149, 153 } }, 1 },
    /* modulation  */ { { { 81, 92 } }, 1 },
    /* midi        */ { { { 4, 4 }, { 159, 160 } }, 2 },
    /* settings    */ { { { 95, 96 }, { 98, 98 }, { 139, 141 } }, 3 },
    /* master      */ { { { 93, 94 }, { 154, 154 }, { 181, 183 } }, 3 },
    /* digital     */ { { { 261, 265 } }, 1 },
    /* orbital     */ { { { 266, 271 } }, 1 },
    /* aftervoice  */ { { { 272, 278 } }, 1 },
    /* spatial     */ { { { 297, 320 }, { 326, 336 } }, 2 },
    /* scenario    */ { { { 290, 296 } }, 1 },
    /* voiceLayers */ { { { 321, 325 } }, 1 },
};

struct RecipeSetting
{
    Key key;
    float value;
};

// The legacy recipes 1-5; "Studio Natural" (0) keeps the registry defaults.
constexpr RecipeSetting edmHardTune[] = {
    { pitchMode, 2.0f }, { pitchRoot, 9.0f }, { pitchRetune, 0.0f }, { pitchHumanize, 0.0f },
    { pitchAmount, 100.0f }, { voiceFormant, 2.0f }, { voiceProfile, 5.0f }, { ensembleEnabled, 1.0f },
};
constexpr RecipeSetting classicVocoder[] = {
    { pitchMode, 4.0f }, { voiceProfile, 5.0f }, { ensembleTab, 1.0f }, { ensembleEnabled, 1.0f },
};
constexpr RecipeSetting tacticalComms[] = {
    { voicePitch, -4.0f },       { pitchAmount, 0.0f },      { voicePreserve, 0.0f },    { ensembleTab, 1.0f },
    { ensembleEnabled, 1.0f },   { vocoderCarrier, 2.0f },   { vocoderAttack, 2.0f },    { vocoderRelease, 28.0f },
    { vocoderLevel, 0.0f },      { vocoderSource, 1.0f },    { vocoderDesign, 1.0f },    { vocoderBandwidth, 90.0f },
    { vocoderHigh, 8500.0f },    { vocoderTilt, -1.5f },     { vocoderUnvoiced, 35.0f }, { vocoderBlend, 85.0f },
    { commsEnabled, 1.0f },      { commsHighcut, 3600.0f },  { commsLevel, 5.0f },       { fxEqEnabled, 0.0f },
    { fxCompEnabled, 0.0f },     { fxDeessEnabled, 0.0f },   { fxReverbEnabled, 0.0f },
};
constexpr RecipeSetting darkMask[] = {
    { voicePitch, -4.0f }, { voiceFormant, -3.0f },     { pitchAmount, 0.0f },   { voiceDepth, 60.0f },
    { voiceProfile, 2.0f }, { characterEnabled, 1.0f }, { characterType, 1.0f },
};
constexpr RecipeSetting kingstonDub[] = {
    { pitchRoot, 7.0f },   { pitchRetune, 65.0f }, { pitchHumanize, 80.0f },
    { pitchAmount, 40.0f }, { voiceProfile, 1.0f }, { fxDelayEnabled, 1.0f },
};

// Scale patterns: bit n = n semitones above the root.
constexpr int scalePatterns[5] = { 0x5AD, 0xAB5, 0x9AD, 0x4A9, 0xFFF };

// The order matters: a non-finite value is replaced by the default before clamping, and rounding
// comes last, so it acts on an already clamped value.
float legal (const Spec& row, float value) noexcept
{
    if (! std::isfinite (value))
        value = row.defaultValue;
    if (value < row.minimum)
        value = row.minimum;
    else if (value > row.maximum)
        value = row.maximum;
    if (row.step >= 1.0f)
        value = roundHalfAway (value);
    return value;
}

// Reads a favorite word as an unsigned bit set. NaN, infinities and values not above zero give 0,
// and the cap at 16777215 keeps the result within the 24 bits a float holds exactly.
std::uint32_t wordValue (float v) noexcept
{
    return std::isfinite (v) && v > 0.0f ? static_cast<std::uint32_t> (v < 16777215.0f ? v : 16777215.0f) : 0u;
}

int truncToInt (float v) noexcept
{
    // Values of a valid state are finite and small; guard anyway.
    if (! std::isfinite (v))
        return 0;
    // The clamps keep the float-to-int conversion defined, since casting a float outside int's
    // range is undefined behaviour.
    if (v > 1.0e9f)
        return 1000000000;
    if (v < -1.0e9f)
        return -1000000000;
    return static_cast<int> (v);
}
} // namespace

// std::round already rounds halfway cases away from zero.
float roundHalfAway (float value) noexcept { return std::round (value); }

bool belongsTo (Key key, Section section) noexcept
{
    const auto s = static_cast<std::uint32_t> (section);
    // An out-of-range section or key reports no membership instead of indexing past sectionTable
    // or values.
    if (s >= sectionCount || key >= keyCount)
        return false;
    // The all section holds every preset control plus the two preset indices, so
    // reset(Section::all) leaves the other keys alone.
    if (section == Section::all)
        return isPresetControl (key) || key == recipeIndex || key == factoryIndex;
    const auto& entry = sectionTable[s];
    for (int i = 0; i < entry.count; ++i)
        if (key >= entry.ranges[i].first && key <= entry.ranges[i].last)
            return true;
    return false;
}

bool isPreferenceKey (Key key) noexcept
{
    return key < keyCount && ! isPresetControl (key) && key != fxSelected && key != recipeIndex
           && key != factoryIndex;
}

State::State() noexcept
{
    // Zeroing first means any key that specifications() does not list stays 0.0f instead of
    // indeterminate.
    std::memset (values, 0, sizeof (values));
    for (const auto& row : specifications())
        values[row.key] = row.defaultValue;
}

void State::set (Key key, float value) noexcept
{
    // A key past keyCount is ignored, so a bad key never writes outside values.
    if (key >= keyCount)
        return;
    values[key] = legal (spec (key), value);
}

bool State::valid() const noexcept
{
    for (const auto& row : specifications())
    {
        const float v = values[row.key];
        if (! std::isfinite (v) || v < row.minimum || v > row.maximum)
            return false;
        // A value with an integral step must already equal its rounded self, matching what set
        // stores.
        if (row.step >= 1.0f && v != roundHalfAway (v))
            return false;
    }
    // An empty note mask makes the state invalid even when every value is in range; toggleNote
    // relies on this by never clearing the last note.
    return noteMask() != 0;
}

int State::noteMask() const noexcept
{
    const int scale = truncToInt (values[pitchScale]);
    // Scale 5 is the custom scale: each of the twelve note keys above 0.5 sets its pitch-class
    // bit.
    if (scale == 5)
    {
        int mask = 0;
        for (int n = 0; n < 12; ++n)
            if (values[scaleNote0 + n] > 0.5f)
                mask |= 1 << n;
        return mask;
    }
    // Any other scale value is clamped into the five patterns.
    const int pattern = scalePatterns[scale < 0 ? 0 : (scale > 4 ? 4 : scale)];
    int root = truncToInt (values[pitchRoot]);
    root = root < 0 ? 0 : (root > 11 ? 11 : root);
    // Rotates the 12-bit pattern left by root. With root 2, pattern bit 11 wraps to bit 1 and bit
    // 0 moves to bit 2. With root 0, the right shift by 12 leaves nothing, so the pattern is
    // returned as is.
    return ((pattern << root) | (pattern >> (12 - root))) & 0xFFF;
}

std::array<float, 4> State::weights() const noexcept
{
    const float a = values[vectorX] / 100.0f;
    const float b = values[vectorY] / 100.0f;
    // Bilinear weights from the two axes given in percent, always summing to 1. For example, X 25
    // and Y 50 give a 0.25 and b 0.5, so the weights are 0.375, 0.125, 0.375 and 0.125.
    return { (1.0f - a) * (1.0f - b), a * (1.0f - b), (1.0f - a) * b, a * b };
}

void State::toggleNote (int pitchClass) noexcept
{
    if (pitchClass < 0 || pitchClass > 11)
        return;
    // The mask is read before pitchScale is forced to 5, so the current scale and root are copied
    // into the custom note keys.
    int mask = noteMask();
    const int bit = 1 << pitchClass;
    // When the note is the only one set, the mask is left unchanged, which keeps valid() true.
    if (mask != bit)
        mask ^= bit;
    set (pitchScale, 5.0f);
    for (int n = 0; n < 12; ++n)
        set (static_cast<Key> (scaleNote0 + n), (mask & (1 << n)) != 0 ? 1.0f : 0.0f);
}

bool State::favorite (int factoryIndex) const noexcept
{
    if (factoryIndex < 0 || factoryIndex > 290)
        return false;
    // Factory indices 0-5 have their own flag keys; indices 6-290 share 24-bit words.
    if (factoryIndex < 6)
        return values[favorite0 + factoryIndex] > 0.5f;
    // j selects word j / 24 and bit j % 24, so index 30 gives j 24, which is the first bit of the
    // second word.
    const int j = factoryIndex - 6;
    const auto word = wordValue (values[favoriteWords[j / 24]]);
    return (word >> (j % 24)) & 1u;
}

void State::toggleFavorite (int factoryIndex) noexcept
{
    if (factoryIndex < 0 || factoryIndex > 290)
        return;
    if (factoryIndex < 6)
    {
        const auto key = static_cast<Key> (favorite0 + factoryIndex);
        set (key, values[key] > 0.5f ? 0.0f : 1.0f);
        return;
    }
    const int j = factoryIndex - 6;
    const Key key = favoriteWords[j / 24];
    // The flipped word goes back through set as an integer-valued float no larger than 16777215,
    // which a float stores exactly.
    const auto word = wordValue (values[key]) ^ (1u << (j % 24));
    set (key, static_cast<float> (word));
}

void State::reset (Section section) noexcept
{
    // Each key goes through set, so a default is stored in its legal form.
    for (const auto& row : specifications())
        if (belongsTo (row.key, section))
            set (row.key, row.defaultValue);
}

void State::preservePreferencesFrom (const State& other) noexcept
{
    // Values are copied through set, so a value in other that is not legal is made legal here
    // rather than copied raw.
    for (const auto& row : specifications())
        if (isPreferenceKey (row.key))
            set (row.key, other.values[row.key]);
}

void State::recipe (int recipe) noexcept
{
    // The copy is taken before the reset, because the defaults would otherwise overwrite the
    // preferences to be kept.
    const State previous = *this;
    *this = State();
    preservePreferencesFrom (previous);

    // For example, recipe 9 stores index 5 in both recipeIndex and factoryIndex, and -3 stores 0.
    const int index = recipe < 0 ? 0 : (recipe > 5 ? 5 : recipe);
    set (recipeIndex, static_cast<float> (index));
    set (factoryIndex, static_cast<float> (index));
    // None of the recipe tables set enginePitchMethod, so every recipe leaves it at 0.
    set (enginePitchMethod, 0.0f);

    // The recipe settings are written after the indices and the preferences, so any key they list
    // ends with the recipe's value.
    const auto apply = [this] (const auto& settings)
    {
        for (const auto& s : settings)
            set (s.key, s.value);
    };
    // Only the exact recipe numbers carry settings; a clamped one keeps the defaults.
    switch (recipe)
    {
        case 1: apply (edmHardTune); break;
        case 2: apply (classicVocoder); break;
        case 3: apply (tacticalComms); break;
        case 4: apply (darkMask); break;
        case 5: apply (kingstonDub); break;
        default: break;
    }
}

bool operator== (const State& a, const State& b) noexcept
{
    // Compares bytes, not float values, so 0.0f and -0.0f differ, and a NaN equals itself when the
    // bits match, unlike float ==.
    return std::memcmp (a.values, b.values, sizeof (a.values)) == 0;
}
} // namespace talvery::ui
