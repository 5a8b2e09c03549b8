#include "core/FactoryPresets.h"

#include <string_view>

namespace talvery::ui
{
namespace
{
struct RefinementColumn
{
    Key key;
    Key alsoKey; // the same key when the column feeds only one
};

struct NaturalFinish
{
    int index;
    float values[7];
};

#include "core/FactoryCatalog.inc"

static_assert (std::size (baseEntryTable) + std::size (professionalEntryTable) + std::size (extendedEntryTable)
                   + std::size (creativeEntryTable) + std::size (modernEntryTable) + std::size (signatureTable)
               == factoryPresetCount);

constexpr std::array<FactoryEntry, factoryPresetCount> combineEntries()
{
    std::array<FactoryEntry, factoryPresetCount> all {};
    std::size_t i = 0;
    for (const auto& e : baseEntryTable)
        all[i++] = e;
    for (const auto& e : professionalEntryTable)
        all[i++] = e;
    for (const auto& e : extendedEntryTable)
        all[i++] = e;
    for (const auto& e : creativeEntryTable)
        all[i++] = e;
    for (const auto& e : modernEntryTable)
        all[i++] = e;
    for (const auto& row : signatureTable)
        all[i++] = { row.name, row.category, row.description, row.midiRequired };
    return all;
}

// Built at compile time, so the first call from any thread finds it complete.
constexpr std::array<FactoryEntry, factoryPresetCount> factoryEntryTable = combineEntries();

constexpr bool isPermutation (const int (&order)[factoryPresetCount])
{
    bool seen[factoryPresetCount] {};
    for (int index : order)
    {
        if (index < 0 || index >= factoryPresetCount || seen[index])
            return false;
        seen[index] = true;
    }
    return true;
}
static_assert (isPermutation (factoryOrderTable));

constexpr int clampInt (int value, int low, int high) noexcept
{
    return value < low ? low : (value > high ? high : value);
}

void raiseTo (State& state, Key key, float floor) noexcept
{
    if (state[key] < floor)
        state.set (key, floor);
}

void lowerTo (State& state, Key key, float ceiling) noexcept
{
    if (state[key] > ceiling)
        state.set (key, ceiling);
}

// The generated families and laboratories (6-125) apply their recipe on top of the
// common prologue. Until their recipes land the prologue stands alone.
void applyGeneratedFamily (State&, int) noexcept {}

// Natural voices 126-145 before refinement: the prologue, then the register,
// formant and colour of the voice from the male or female table.
void applyNaturalVoiceBase (State& s, int index) noexcept
{
    const int group = index < 136 ? 0 : 1;
    const int v = index - (group == 0 ? 126 : 136);
    s.set (voiceRegisterEnabled, 1.0f);
    s.set (voiceRegisterHz, naturalRegisterHz[group][v]);
    s.set (voiceRegisterAmount, 100.0f);
    s.set (voiceIdentityTract, 70.0f);
    s.set (voicePitch, 0.0f);
    s.set (voiceFormant, naturalFormant[group][v]);
    s.set (voiceTimbreBody, naturalChest[group][v]);
    s.set (voiceTimbreNasal, naturalNasal[group][v]);
    s.set (voiceBrightness, static_cast<float> (45 + 4 * (v % 5)));
    s.set (voiceWidth, 35.0f);
    s.set (voicePreserve, 1.0f);
    s.set (voiceConsonantGuard, 0.0f);
    s.set (voiceStrictCharacter, 0.0f);
    s.set (fxEqEnabled, 1.0f);
    s.set (fxEqLowcut, 65.0f);
    s.set (fxEqPresence, 1.1f * static_cast<float> ((v % 3) - 1));
    s.set (fxEqAir, 0.6f * static_cast<float> ((v % 4) - 2));
    s.set (fxCompEnabled, 1.0f);
    s.set (fxCompThreshold, -20.0f);
    s.set (fxCompRatio, 2.0f);
    s.set (fxDeessEnabled, 1.0f);
    s.set (fxDeessAmount, 20.0f);
    s.set (fxReverbEnabled, 0.0f);
    s.set (masterRmsMatch, 1.0f);
    s.set (mod1Source, 2.0f);
    s.set (mod1Target, 3.0f);
    s.set (mod1Amount, 0.0f);
}

template <std::size_t N>
const NaturalFinish* findFinish (const NaturalFinish (&rows)[N], int index) noexcept
{
    for (const auto& row : rows)
        if (row.index == index)
            return &row;
    return nullptr;
}

void applyNaturalFinish (State& s, int index) noexcept
{
    if (const auto* f = findFinish (naturalSaturation, index))
    {
        s.set (fxSatEnabled, 1.0f);
        s.set (fxSatDrive, f->values[0]);
        s.set (fxSatTone, f->values[1]);
        s.set (fxSatBlend, f->values[2]);
    }
    if (const auto* f = findFinish (naturalRoom, index))
    {
        s.set (spaceEnabled, 1.0f);
        s.set (spaceDelayEnabled, 0.0f);
        s.set (spaceReverbEnabled, 1.0f);
        s.set (spaceReverbDuck, 32.0f);
        const Key keys[] = { spaceReverbType, spaceReverbDecay, spaceReverbSize, spaceReverbPredelay,
                             spaceReverbWidth, spaceReverbMix, spaceReverbHighcut };
        for (std::size_t k = 0; k < std::size (keys); ++k)
            s.set (keys[k], f->values[k]);
    }
    if (const auto* f = findFinish (naturalLayer, index))
    {
        s.set (voiceLayerEnabled, 1.0f);
        s.set (voiceLayerMode, 1.0f);
        s.set (voiceLayerMix, f->values[0]);
        s.set (voiceLayerFocus, f->values[1]);
        s.set (voiceLayerReactivity, f->values[2]);
    }
    if (const auto* f = findFinish (naturalModulation, index))
    {
        s.set (spaceEnabled, 1.0f);
        s.set (spaceDelayEnabled, 0.0f);
        s.set (spaceReverbEnabled, 0.0f);
        s.set (spaceModEnabled, 1.0f);
        s.set (spaceModMode, 0.0f);
        s.set (spaceModRate, f->values[0]);
        s.set (spaceModDepth, f->values[1]);
        s.set (spaceModMix, f->values[2]);
    }
    if (const auto* f = findFinish (naturalGate, index))
    {
        s.set (inputExpanderEnabled, 1.0f);
        s.set (masterFinalMono, 1.0f);
        s.set (inputExpanderThreshold, f->values[0]);
        s.set (inputExpanderRange, f->values[1]);
        s.set (inputExpanderRelease, f->values[2]);
    }
}

// "Aftertalk Dispatch (Experimental)": the finished "Patrol Dispatch" with the radio scene on.
State radioScenePreset() noexcept
{
    State s = factoryState (6);
    s.set (factoryIndex, 146.0f);
    s.set (radioSceneEnabled, 1.0f);
    s.set (radioSceneStart, 1.0f);
    s.set (radioSceneEnd, 1.0f);
    s.set (radioSceneBackground, 1.0f);
    s.set (radioSceneHold, 2.0f);
    s.set (radioSceneThreshold, -62.0f);
    s.set (radioSceneCueLevel, -4.0f);
    s.set (radioSceneBedLevel, -20.0f);
    s.set (radioSceneDensity, 40.0f);
    return s;
}

// The "Robot Lab" presets of the creative collection (235-240) get their vocal
// tract and carrier here, after the collection has built them.
void applyTractRobot (State& s, int k) noexcept
{
    constexpr float tract[6] = { 35.0f, 65.0f, 70.0f, 45.0f, 75.0f, 65.0f };
    s.set (vocoderTract, tract[k]);
    s.set (carrierArticulation, 80.0f);
    s.set (vocoderUnvoiced, 0.0f);
    s.set (vocoderLow, 100.0f);
    s.set (vocoderHigh, 9000.0f);
    s.set (vocoderBandwidth, 125.0f);
    s.set (vocoderAttack, 4.0f);
    s.set (vocoderRelease, 75.0f);
    s.set (vocoderSpeechSnap, 15.0f);
    s.set (carrierPulseFormant, 1400.0f + 300.0f * static_cast<float> (k));
}

void applyDarkMask (State& s) noexcept
{
    s.set (voiceFormant, -1.8f);
    s.set (voiceProfile, 0.0f);
    s.set (voiceDepth, 28.0f);
    s.set (voiceBrightness, 56.0f);
    s.set (characterBlend, 65.0f);
    s.set (voiceConsonantGuard, 55.0f);
    s.set (fxEqPresence, 2.5f);
}

// Categories whose sound is deliberately narrow or lo-fi keep it: no studio finish.
bool skipsFinishing (std::string_view category) noexcept
{
    return category == "Radio" || category == "Masks" || category == "Legacy" || category == "Radio Scenes"
           || category == "Tactical Comms" || category == "Digital & Phone";
}

// The studio finish shared by most of the library: EQ on with a minimum of presence,
// air and brightness, warm saturation, gentler de-essing and a brighter vocoder band.
void applyFinishingPass (State& s) noexcept
{
    s.set (fxEqEnabled, 1.0f);
    raiseTo (s, fxEqPresence, 2.0f);
    raiseTo (s, fxEqAir, 1.75f);
    raiseTo (s, voiceBrightness, 60.0f);
    if (s[fxSatEnabled] > 0.5f)
        raiseTo (s, fxSatTone, 65.0f);
    lowerTo (s, fxDeessAmount, 42.0f);
    lowerTo (s, fxDeessRange, 4.5f);
    if (s[ensembleEnabled] > 0.5f && static_cast<int> (s[ensembleTab]) == 1)
    {
        raiseTo (s, vocoderHigh, 10000.0f);
        raiseTo (s, vocoderTilt, 1.5f);
    }
}

// A collection preset until its collection's design lands.
State registryDefaultsAt (int index) noexcept
{
    State s;
    s.set (factoryIndex, static_cast<float> (index));
    return s;
}
} // namespace

std::span<const FactoryEntry> factoryEntries() noexcept { return factoryEntryTable; }

std::span<const int> factoryCatalog() noexcept { return factoryOrderTable; }

std::span<const FactoryEntry> professionalEntries() noexcept { return professionalEntryTable; }
std::span<const FactoryEntry> extendedEntries() noexcept { return extendedEntryTable; }
std::span<const FactoryEntry> creativeEntries() noexcept { return creativeEntryTable; }
std::span<const FactoryEntry> modernEntries() noexcept { return modernEntryTable; }

std::span<const SignaturePreset> signaturePresets() noexcept { return signatureTable; }

int adjacentFactoryPreset (int index, bool forward) noexcept
{
    constexpr int last = factoryPresetCount - 1;
    for (int p = 0; p < factoryPresetCount; ++p)
    {
        if (factoryOrderTable[p] != index)
            continue;
        if (forward)
            return factoryOrderTable[p == last ? 0 : p + 1];
        return factoryOrderTable[p == 0 ? last : p - 1];
    }
    return forward ? factoryOrderTable[0] : factoryOrderTable[last];
}

namespace refinements
{
    const std::array<float, 12> promoVoiceOutputDb = std::to_array (promoVoiceOutputDbTable);
    const std::array<float, 8> narrationVoiceOutputDb = std::to_array (narrationVoiceOutputDbTable);
} // namespace refinements

float professionalOutputDb (int position) noexcept
{
    position = clampInt (position, 0, 35);
    if (position <= 11)
        return refinements::promoVoiceOutputDb[static_cast<std::size_t> (position)];
    if (position <= 19)
        return refinements::narrationVoiceOutputDb[static_cast<std::size_t> (position - 12)];
    return professionalOutputDbTable[position];
}

float extendedOutputDb (int position) noexcept
{
    position = clampInt (position, 0, 35);
    if (position < 12)
        return -8.0f;
    if (position <= 14)
        return -4.0f;
    if (position <= 18)
        return -3.0f;
    return -1.0f;
}

float creativeOutputDb (int position) noexcept { return creativeOutputDbTable[clampInt (position, 0, 35)]; }

float modernOutputDb (int position) noexcept
{
    position = clampInt (position, 0, 35);
    if (position > 31)
        return 0.0f;
    if (position >= 16 && position <= 23)
        return -5.0f;
    return -3.0f;
}

float factoryOutputDb (int index) noexcept
{
    if (index < 6 || index >= factoryPresetCount)
        return 0.0f;
    if (index <= 101)
        return familyOutputDbTable[index - 6];
    if (index <= 124)
        return -8.0f;
    if (index == 125)
        return -6.0f;
    if (index <= 145)
        return naturalVoiceOutputDbTable[index - 126];
    if (index == 146)
        return -3.0f;
    if (index <= 182)
        return professionalOutputDb (index - 147);
    if (index <= 218)
        return extendedOutputDb (index - 183);
    if (index <= 254)
        return creativeOutputDb (index - 219);
    if (index <= 290)
        return modernOutputDb (index - 255);
    return signatureTable[index - 291].trimDb;
}

State professionalState (int) noexcept { return State {}; }
State extendedState (int position) noexcept { return registryDefaultsAt (183 + clampInt (position, 0, 35)); }
State creativeState (int position) noexcept { return registryDefaultsAt (219 + clampInt (position, 0, 35)); }
State modernState (int position) noexcept { return registryDefaultsAt (255 + clampInt (position, 0, 35)); }

namespace signature
{
    State voiceState (int) noexcept { return State {}; }
    State effectState (int) noexcept { return State {}; }
    State scenarioState (int) noexcept { return State {}; }
    State characterState (int) noexcept { return State {}; }
    State communicationState (int) noexcept { return State {}; }
    State fieldRadioState (int) noexcept { return State {}; }
    State returnState (int) noexcept { return State {}; }
    State revivalState (int) noexcept { return State {}; }
    State expansionState (int) noexcept { return State {}; }
    State dialogueRobotState (int) noexcept { return State {}; }
} // namespace signature

namespace detail
{
    void effectsOff (State& s) noexcept
    {
        for (Key key : { fxEqEnabled, fxCompEnabled, fxDeessEnabled, fxSatEnabled, fxChorusEnabled, fxDelayEnabled,
                         fxReverbEnabled })
            s.set (key, 0.0f);
    }

    State commonPrologue (int index) noexcept
    {
        State s;
        s.set (factoryIndex, static_cast<float> (index));
        s.set (enginePitchMethod, 1.0f);
        s.set (pitchEnabled, 0.0f);
        s.set (masterPeakGuard, 1.0f);
        s.set (inputHighpass, 65.0f);
        s.set (voiceConsonantGuard, 35.0f);
        s.set (fxCompThreshold, -26.0f);
        s.set (fxDeessAmount, 30.0f);
        effectsOff (s);
        return s;
    }

    State irisCoreSourceState() noexcept { return factoryStateRaw (139); }
} // namespace detail

namespace refinements
{
    void refineNaturalVoice (State& s, int voice) noexcept
    {
        s.set (masterRmsMatch, 0.0f);
        s.set (masterPeakCeiling, -1.5f);
        if (voice < 0 || voice > 19)
            return;
        const auto& row = naturalRefinementTable[voice];
        for (std::size_t c = 0; c < std::size (naturalRefinementColumns); ++c)
        {
            s.set (naturalRefinementColumns[c].key, row[c]);
            s.set (naturalRefinementColumns[c].alsoKey, row[c]);
        }
        applyNaturalFinish (s, 126 + voice);
    }
} // namespace refinements

State factoryStateRaw (int index) noexcept
{
    index = clampInt (index, 0, 290);
    if (index >= 255)
        return modernState (index - 255);
    if (index >= 219)
        return creativeState (index - 219);
    if (index >= 183)
        return extendedState (index - 183);
    if (index >= 147)
    {
        State s = professionalState (index - 147);
        s.set (factoryIndex, static_cast<float> (index));
        return s;
    }
    if (index <= 5)
    {
        State s;
        s.recipe (index);
        return s;
    }
    if (index == 146)
        return radioScenePreset();

    State s = detail::commonPrologue (index);
    if (index >= 126)
        applyNaturalVoiceBase (s, index);
    else
        applyGeneratedFamily (s, index);
    return s;
}

State factoryState (int index) noexcept
{
    index = clampInt (index, 0, factoryPresetCount - 1);

    if (index >= 291)
    {
        const auto& row = signatureTable[index - 291];
        State s = row.build (row.variant);
        s.set (factoryIndex, static_cast<float> (index));
        return s;
    }

    State state = factoryStateRaw (index);
    state.set (enginePitchMethod, 1.0f);
    const bool vocoderOnly = state[ensembleEnabled] > 0.5f && static_cast<int> (state[ensembleTab]) == 1
                             && state[vocoderBlend] >= 99.99f;
    state.set (engineStudioWindow, vocoderOnly ? 1.0f : 0.0f);

    if (index >= 126 && index <= 145)
    {
        refinements::refineNaturalVoice (state, index - 126);
        return state;
    }
    if (index >= 147 && index <= 166)
        return state;
    if (index >= 235 && index <= 240)
        applyTractRobot (state, index - 235);
    if (index == 4)
        applyDarkMask (state);
    if (index <= 5 || skipsFinishing (factoryEntryTable[static_cast<std::size_t> (index)].category))
        return state;

    applyFinishingPass (state);
    return state;
}
} // namespace talvery::ui
