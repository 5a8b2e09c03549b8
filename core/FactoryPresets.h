#pragma once

#include "core/State.h"

#include <array>
#include <span>

namespace talvery::ui
{
inline constexpr int factoryPresetCount = 353;

// One catalogue entry. All texts are static constants that live for the whole process.
struct FactoryEntry
{
    const char* name;
    const char* category;
    const char* description;
    bool midiRequired;
};

// A row of the signature table (factory indices 291-352): its catalogue fields,
// its output trim and the builder that makes its state from the variant.
struct SignaturePreset
{
    const char* name;
    const char* category;
    const char* description;
    bool midiRequired;
    float trimDb;
    State (*build) (int variant) noexcept;
    int variant;
};

// The catalogue, element i being factory index i (353 entries). Constant data:
// safe to call first from any thread, the same storage on every call.
std::span<const FactoryEntry> factoryEntries() noexcept;

// The display order: a permutation of 0-352, opening on the signature presets.
std::span<const int> factoryCatalog() noexcept;

// The 36 entries of each collection (147-182, 183-218, 219-254, 255-290).
std::span<const FactoryEntry> professionalEntries() noexcept;
std::span<const FactoryEntry> extendedEntries() noexcept;
std::span<const FactoryEntry> creativeEntries() noexcept;
std::span<const FactoryEntry> modernEntries() noexcept;

// The 62 rows of the signature table, row r being factory index 291 + r.
std::span<const SignaturePreset> signaturePresets() noexcept;

// The index after (forward) or before the given one in display order, wrapping at
// both ends; an index not in the catalogue gives the first (forward) or the last entry.
int adjacentFactoryPreset (int index, bool forward) noexcept;

// The output trim in dB that goes with a factory preset; 0 outside 6-352.
float factoryOutputDb (int index) noexcept;

// Collection trims by position, clamped to 0-35.
float professionalOutputDb (int position) noexcept;
float extendedOutputDb (int position) noexcept;
float creativeOutputDb (int position) noexcept;
float modernOutputDb (int position) noexcept;

// The finished voice-control state of a factory preset; the index is clamped to
// 0..352 and the result's `factory.index` equals it. Pure, allocation-free.
State factoryState (int index) noexcept;

// The unfinished state of indices 0-290 (no finishing pass, no natural-voice
// refinement). A negative index counts as 0 and one above 290 as 290.
State factoryStateRaw (int index) noexcept;

// Collection states by position (clamped to 0-35), unfinished. The professional one
// leaves `factory.index` to the caller; the other three set it.
State professionalState (int position) noexcept;
State extendedState (int position) noexcept;
State creativeState (int position) noexcept;
State modernState (int position) noexcept;

// The ten builders of the signature table, each clamping its variant to its own range.
// The reworking ones start from the finished states of other factory presets (never
// signature ones).
namespace signature
{
    State voiceState (int variant) noexcept;
    State effectState (int variant) noexcept;
    State scenarioState (int variant) noexcept;
    State characterState (int variant) noexcept;
    State communicationState (int variant) noexcept;
    State fieldRadioState (int variant) noexcept;
    State returnState (int variant) noexcept;
    State revivalState (int variant) noexcept;
    State expansionState (int variant) noexcept;
    State dialogueRobotState (int variant) noexcept;
} // namespace signature

namespace refinements
{
    // Output trims of the professional collection's spoken presets 147-158 and 159-166.
    extern const std::array<float, 12> promoVoiceOutputDb;
    extern const std::array<float, 8> narrationVoiceOutputDb;

    // The refinement of natural voice 0-19 (factory index 126 + voice): RMS match
    // off and a -1.5 dB peak ceiling for any voice, then the voice's identity,
    // studio chain and finish.
    void refineNaturalVoice (State& state, int voice) noexcept;

    // The refinements of the professional spoken presets: promotional voices 0-11
    // (positions 0-11) and narration voices 0-7 (positions 12-19). Each parks the studio
    // delay and reverb, sets a -1.5 dB ceiling, then the voice's identity and space; a
    // voice number outside its range leaves the state unchanged.
    void refinePromoVoice (State& state, int voice) noexcept;
    void refineNarrationVoice (State& state, int voice) noexcept;

    // Pitch correction as the vocal-effects presets use it: on, root C, chromatic,
    // a firmer hysteresis for hard tune (mode 2), consonant guard 78.
    void tuning (State& state, int mode, float amount, float retune, float humanize, float tolerance,
                 float expression) noexcept;

    // The four harmony voices of the vocal-effects presets, panned -65, 65, -30, 30.
    void harmony (State& state, int mode, const int (&intervals)[4], const float (&levels)[4],
                  float fineSpread) noexcept;
} // namespace refinements

namespace detail
{
    // Registry defaults with the settings every generated preset (6-145) starts from.
    State commonPrologue (int index) noexcept;

    // The seven studio effects off.
    void effectsOff (State& state) noexcept;

    // The unfinished "Female 04 - Velvet Alto" (139), the source of "Iris Core".
    State irisCoreSourceState() noexcept;
} // namespace detail
} // namespace talvery::ui
