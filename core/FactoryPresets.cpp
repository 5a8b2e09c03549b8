/*
 * Builds the parameter State of each factory preset from its index, and gives each preset's
 * catalogue entry, browsing neighbour and output trim. factoryState clamps the index and builds
 * signature rows (291 on) itself. factoryStateRaw dispatches the rest by range: recipes 0-5,
 * generated families 6-101, laboratories 102-125, natural voices 126-145, the radio scene 146,
 * then professional, extended, creative and modern collections of 36 each. Builders start from a
 * frame or prologue and layer shared helpers whose later calls overwrite earlier ones, so call
 * order decides values such as fxWetDuck. factoryState then adds the studio-window flag,
 * refinements and the finishing pass.
 */
#include "core/FactoryPresets.h"

#include <initializer_list>
#include <string_view>

namespace talvery::ui
{
namespace
{
// One column of the natural-voice refinement table. refineNaturalVoice writes the row's value for
// this column to key and then to alsoKey, so a column naming one key twice simply writes it twice.
struct RefinementColumn
{
    Key key;
    Key alsoKey; // the same key when the column feeds only one
};

// A finishing row for one natural voice, looked up by factory index (126 + voice) in the
// saturation, room, layer, modulation and gate tables. The room finish reads all seven values; the
// other finishes read the first three.
struct NaturalFinish
{
    int index;
    float values[7];
};

#include "core/FactoryCatalog.inc"

// The six tables must add up to exactly factoryPresetCount, so combineEntries fills every slot of
// its array and its running index never passes the end.
static_assert (std::size (baseEntryTable) + std::size (professionalEntryTable) + std::size (extendedEntryTable)
                   + std::size (creativeEntryTable) + std::size (modernEntryTable) + std::size (signatureTable)
               == factoryPresetCount);

// Concatenates the catalogue tables in a fixed order. A row's place in the result is its factory
// index, which factoryState uses to look up the category for the finishing decision. Signature
// rows hold more than a FactoryEntry, so only their name, category, description and MIDI flag are
// copied.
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

// Checks that the browsing order lists each factory index exactly once: an index out of range, or
// one seen before, fails. With three presets, {2, 0, 1} passes, while {0, 0, 1} fails at the
// second 0. adjacentFactoryPreset relies on this to find every index.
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

// A constexpr clamp used to pin collection positions: clampInt (40, 0, 35) gives 35 and clampInt
// (-1, 0, 35) gives 0.
constexpr int clampInt (int value, int low, int high) noexcept
{
    return value < low ? low : (value > high ? high : value);
}

// Only lifts a value below the floor and leaves one above it. The finishing pass therefore raises
// an fxEqPresence of 0.5 to 2 but leaves 3 untouched.
void raiseTo (State& state, Key key, float floor) noexcept
{
    if (state[key] < floor)
        state.set (key, floor);
}

// The mirror of raiseTo: it caps a value at the ceiling and leaves smaller ones. In the finishing
// pass, fxDeessAmount 55 becomes 42 while 30 stays.
void lowerTo (State& state, Key key, float ceiling) noexcept
{
    if (state[key] > ceiling)
        state.set (key, ceiling);
}

// Narrows a double expression to float, so slot formulas such as fl (32 + 3 * c) can mix integer
// and decimal literals.
constexpr float fl (double value) noexcept { return static_cast<float> (value); }

void turnOn (State& s, std::initializer_list<Key> keys) noexcept
{
    for (Key key : keys)
        s.set (key, 1.0f);
}

// Sets each listed key to 0. The frames also pass it level and amount keys such as voicePitch or
// mod1Amount, which are zeroed the same way as switches.
void turnOff (State& s, std::initializer_list<Key> keys) noexcept
{
    for (Key key : keys)
        s.set (key, 0.0f);
}

// The building blocks the generated families share.
void vocoderVoice (State& s) noexcept
{
    // A vocoder-only base: ensemble on tab 1 with vocoderBlend 100, which is exactly the test
    // factoryState uses to set engineStudioWindow. It overwrites every vocoder field it names, so
    // a caller sets its own values after this call, as dubAndSpace does with vocoderDroneRoot for
    // slot 5.
    s.set (pitchEnabled, 0.0f);
    s.set (ensembleEnabled, 1.0f);
    s.set (ensembleTab, 1.0f);
    s.set (vocoderCarrier, 2.0f);
    s.set (vocoderCarrierStyle, 2.0f);
    s.set (vocoderLevel, 0.0f);
    s.set (vocoderDesign, 1.0f);
    s.set (vocoderSource, 1.0f);
    s.set (vocoderSpeechBands, 4.0f);
    s.set (vocoderBlend, 100.0f);
    s.set (vocoderAttack, 1.0f);
    s.set (vocoderRelease, 10.0f);
    s.set (vocoderSpeechSnap, 75.0f);
    s.set (vocoderUnvoiced, 25.0f);
    s.set (vocoderDroneRoot, 36.0f);
    s.set (vocoderDroneInterval, 14.0f);
}

void radioFinish (State& s) noexcept
{
    // Turns on the comms band with mono output; callers then replace the cut, focus and presence
    // values they shape per slot. Nothing here sets radioTexture, so callers that want it cleared
    // do so themselves.
    s.set (commsEnabled, 1.0f);
    s.set (masterFinalMono, 1.0f);
    s.set (commsThreshold, -36.0f);
    s.set (commsRatio, 7.0f);
    s.set (commsHighcut, 3600.0f);
    s.set (commsFocus, 1200.0f);
    s.set (commsPresence, 8.0f);
    s.set (commsLevel, 6.0f);
    s.set (radioThreshold, -56.0f);
}

void room (State& s, float decay, float blend) noexcept
{
    // Sets a fixed pre-delay of 18 and fxWetDuck 45. Because syncedDelay sets fxWetDuck 60,
    // whichever of the two runs last decides the duck. In hardTune slot 1 the delay comes first,
    // and the room at the end leaves 45.
    s.set (fxReverbEnabled, 1.0f);
    s.set (fxReverbDecay, decay);
    s.set (fxReverbBlend, blend);
    s.set (fxReverbPredelay, 18.0f);
    s.set (fxWetDuck, 45.0f);
}

void syncedDelay (State& s, float division, float blend, float feedback) noexcept
{
    // The arguments run division, blend, feedback, whereas syncedThrow and the VocalRow delay
    // columns put feedback before blend. It also sets fxWetDuck 60, overriding an earlier room.
    s.set (fxDelayEnabled, 1.0f);
    s.set (fxDelaySync, 1.0f);
    s.set (fxDelayDivision, division);
    s.set (fxDelayFeedback, feedback);
    s.set (fxDelayBlend, blend);
    s.set (fxWetDuck, 60.0f);
}

void harmonyStack (State& s, float mode, float i1, float i2, float i3, float i4) noexcept
{
    // Ensemble on tab 0 with four voices: 1 and 3 panned left, 2 and 4 right, and the second pair
    // 12 dB under the first. Families override single levels or intervals after this call, as
    // doublesFamily does for slot 5.
    s.set (ensembleEnabled, 1.0f);
    s.set (ensembleTab, 0.0f);
    s.set (harmonyMode, mode);
    s.set (harmony1Interval, i1);
    s.set (harmony1Level, -12.0f);
    s.set (harmony1Pan, -65.0f);
    s.set (harmony2Interval, i2);
    s.set (harmony2Level, -12.0f);
    s.set (harmony2Pan, 65.0f);
    s.set (harmony3Interval, i3);
    s.set (harmony3Level, -24.0f);
    s.set (harmony3Pan, -65.0f);
    s.set (harmony4Interval, i4);
    s.set (harmony4Level, -24.0f);
    s.set (harmony4Pan, 65.0f);
    s.set (harmonyFineSpread, 9.0f);
}

// The value of slot c from a row of six.
float bySlot (int c, std::array<float, 6> values) noexcept { return values[static_cast<std::size_t> (c)]; }

// Family 0, indices 6-11: the vocoder and radio bases, then per-slot pitch, carrier, drone and
// band shape. Slot 1 (index 7), for example, gets voicePitch -5.5, carrier style 3, drone root 38
// with interval 7, noise 65, release 35, snap 49, ratio 6.5 and drive 7.7.
void tacticalComms (State& s, int c) noexcept
{
    vocoderVoice (s);
    radioFinish (s);
    // Only slots 0 and 3 get the input expander.
    if (c == 0 || c == 3)
    {
        s.set (inputExpanderEnabled, 1.0f);
        s.set (inputExpanderThreshold, -62.0f);
        s.set (inputExpanderRange, 12.0f);
    }
    s.set (voicePitch, bySlot (c, { -3.2f, -5.5f, -4.0f, -2.2f, -4.8f, -6.0f }));
    s.set (voicePreserve, 0.0f);
    // Slot 2 keeps style 2, slots 1 and 5 get 3, and the rest get 1.
    s.set (vocoderCarrierStyle, c == 2 ? 2.0f : (c == 1 || c == 5 ? 3.0f : 1.0f));
    s.set (vocoderDroneRoot, c == 1 ? 38.0f : 33.0f);
    s.set (vocoderDroneInterval, c == 1 ? 7.0f : 0.0f);
    s.set (vocoderDroneMotion, c == 2 ? 85.0f : 0.0f);
    s.set (vocoderDroneNoise, c == 1 ? 65.0f : (c == 5 ? 55.0f : 0.0f));
    // Slots 2 and 4 take the narrow band: bandwidth 45 and speech narrowing 80, against 85 and 15
    // elsewhere.
    const bool narrow = c == 2 || c == 4;
    s.set (vocoderBandwidth, narrow ? 45.0f : 85.0f);
    s.set (vocoderSpeechNarrow, narrow ? 80.0f : 15.0f);
    s.set (vocoderSpeechDensity, c == 1 ? 2.0f : (c == 4 ? 3.0f : 0.0f));
    s.set (vocoderUnvoiced, c == 3 ? 28.0f : 20.0f);
    s.set (vocoderBlend, 100.0f);
    s.set (vocoderAttack, 2.0f);
    s.set (vocoderRelease, fl (32 + 3 * c));
    s.set (vocoderSpeechSnap, fl (45 + 4 * c));
    s.set (vocoderLow, 90.0f);
    s.set (vocoderHigh, 9000.0f);
    s.set (vocoderTilt, c == 1 || c == 5 ? -2.0f : -0.5f);
    s.set (commsLowcut, bySlot (c, { 280, 190, 330, 320, 240, 180 }));
    s.set (commsHighcut, bySlot (c, { 3550, 3050, 3950, 4400, 3300, 3150 }));
    s.set (commsFocus, bySlot (c, { 1250, 980, 1430, 1600, 1120, 890 }));
    s.set (commsPresence, bySlot (c, { 11, 10, 9, 8, 12, 10 }));
    s.set (commsDrive, fl (7 + 0.7 * c));
    s.set (commsThreshold, -32.0f);
    s.set (commsRatio, fl (6 + 0.5 * c));
    s.set (commsRelease, 65.0f);
    s.set (radioTexture, 0.0f);
    s.set (radioSquelch, 0.0f);
}

// Family 1, indices 12-17. Because f = c % 3, the drone root cycles through 36, 41, 46 twice. Slot
// 4 (index 16), for example, gets root 41, interval 12 (even slot), drone motion 77, noise 20,
// bandwidth 113, five speech bands and carrier style 4.
void classicMachine (State& s, int c) noexcept
{
    const int f = c % 3;
    vocoderVoice (s);
    s.set (vocoderCarrierStyle, c == 1 || c == 5 ? 3.0f : (c == 4 ? 4.0f : 2.0f));
    s.set (vocoderDroneRoot, fl (36 + 5 * f));
    s.set (vocoderDroneInterval, c % 2 == 1 ? 7.0f : 12.0f);
    s.set (vocoderDroneMotion, fl (25 + 13 * c));
    s.set (vocoderDroneNoise, fl (5 * c));
    s.set (vocoderBandwidth, fl (65 + 12 * c));
    s.set (voicePitch, c % 2 == 1 ? -2.0f : 0.0f);
    s.set (vocoderSpeechBands, c == 4 ? 5.0f : 3.0f);
    s.set (vocoderRelease, fl (8 + 7 * c));
    s.set (vocoderUnvoiced, fl (12 + 3 * c));
    if (c == 2)
    {
        s.set (characterEnabled, 1.0f);
        s.set (characterType, 7.0f);
        s.set (characterBlend, 22.0f);
    }
    if (c == 5)
        radioFinish (s);
    // Slots 2 and 5 go without the room: slot 2 has the character stage and slot 5 the radio
    // finish. The room grows with the slot, so slot 4 gets decay 36 and blend 12.
    if (c != 2 && c != 5)
    {
        room (s, fl (20 + 4 * c), fl (8 + c));
        if (c == 3)
        {
            s.set (fxChorusEnabled, 1.0f);
            s.set (fxChorusBlend, 15.0f);
        }
    }
}

// Family 2, indices 18-23: radioFinish with band edges, focus, presence and drive rising linearly
// by slot, and the formant falling 0.45 per slot. Slot 5 (index 23) reaches low cut 525, high cut
// 3850, focus 1650, presence 11.5, drive 13 and formant -2.25.
void radioFamily (State& s, int c) noexcept
{
    radioFinish (s);
    s.set (commsLowcut, fl (250 + 55 * c));
    s.set (commsHighcut, fl (2500 + 270 * c));
    s.set (commsFocus, fl (900 + 150 * c));
    s.set (commsPresence, fl (5 + 1.3 * c));
    s.set (commsDrive, fl (3 + 2 * c));
    s.set (voiceFormant, fl (-0.45 * c));
    if (c == 2)
    {
        s.set (inputExpanderEnabled, 1.0f);
        s.set (inputExpanderThreshold, -60.0f);
    }
    // Slot 3 adds character, a synced delay and radio texture 18; it is the only slot whose
    // texture survives the reset at the end.
    if (c == 3)
    {
        s.set (characterEnabled, 1.0f);
        s.set (characterType, 2.0f);
        s.set (characterBlend, 45.0f);
        syncedDelay (s, 0, 15, 25);
        s.set (radioTexture, 18.0f);
    }
    if (c == 5)
    {
        syncedDelay (s, 1, 17, 25);
        s.set (characterEnabled, 1.0f);
        s.set (characterType, 0.0f);
        s.set (characterBlend, 35.0f);
    }
    // radioFinish leaves radioTexture alone, so every slot but 3 clears it explicitly here.
    if (c != 3)
        s.set (radioTexture, 0.0f);
}

// Family 3, indices 24-29: pitch and formant raised per slot, with EQ, compressor and de-esser on
// and a small room. Slots 0 and 1 add a harmony stack with voice 3 at interval 12 and a wider
// spread of 14; slot 5 turns on full-amount pitch correction with retune 0.
void highCharacters (State& s, int c) noexcept
{
    s.set (voicePitch, bySlot (c, { 12, 7, 5, 9, 12, 7 }));
    s.set (voiceFormant, bySlot (c, { 3, 4, 5, 3, 4, 5 }));
    s.set (voiceFormantLift, fl (c + 1));
    s.set (voiceWidth, c == 2 ? 30.0f : 65.0f);
    s.set (voiceBrightness, fl (60 + 5 * c));
    turnOn (s, { fxEqEnabled, fxCompEnabled, fxDeessEnabled });
    room (s, 18, fl (6 + 2 * c));
    if (c == 0 || c == 1)
    {
        harmonyStack (s, 1, 0, 0, 12, 0);
        s.set (harmonyFineSpread, 14.0f);
    }
    if (c == 5)
    {
        s.set (pitchEnabled, 1.0f);
        s.set (pitchMode, 2.0f);
        s.set (pitchAmount, 100.0f);
        s.set (pitchRetune, 0.0f);
    }
    if (c == 4)
    {
        s.set (characterEnabled, 1.0f);
        s.set (characterType, 4.0f);
        s.set (characterBlend, 22.0f);
    }
    if (c == 3)
    {
        s.set (fxChorusEnabled, 1.0f);
        syncedDelay (s, 3, 12, 22);
    }
}

// Family 4, indices 30-35: lowered pitch, formant -4, -5 or -6 by c % 3, and a character stage
// whose drive, blend, texture and depth all rise with the slot. Slot 5 reaches drive 65, blend 75,
// texture 80 and depth 75.
void giants (State& s, int c) noexcept
{
    const int f = c % 3;
    s.set (voicePitch, bySlot (c, { -12, -9, -7, -5, -8, -12 }));
    s.set (voiceFormant, fl (-4 - f));
    s.set (voiceDepth, fl (50 + 9 * c));
    s.set (characterEnabled, 1.0f);
    // Character type by slot: slot 1 gives 6, slot 3 gives 3, slot 4 gives 5, and the others give
    // 1.
    s.set (characterType, c == 1 ? 6.0f : (c == 3 ? 3.0f : (c == 4 ? 5.0f : 1.0f)));
    s.set (characterDrive, fl (20 + 9 * c));
    s.set (characterBlend, fl (35 + 8 * c));
    s.set (characterTexture, fl (20 + 12 * c));
    s.set (characterDepth, fl (30 + 9 * c));
    s.set (fxCompEnabled, 1.0f);
    s.set (fxEqEnabled, 1.0f);
    s.set (fxEqLowcut, 45.0f);
    if (c == 2 || c == 4)
    {
        room (s, fl (60 + 3 * c), c == 2 ? 27.0f : 29.0f);
        if (c == 4)
            s.set (voiceBreath, 30.0f);
    }
    if (c == 5)
    {
        harmonyStack (s, 1, 0, 12, -12, 7);
        room (s, 45, 18);
    }
}

// Family 5, indices 36-41. Each value ramps with the slot: slot 5 (index 41) gets pitch -6,
// formant -5.5, depth 75, breath 33 and character drive 63.
void masks (State& s, int c) noexcept
{
    s.set (voicePitch, fl (-3 - 0.6 * c));
    s.set (voiceFormant, fl (-2 - 0.7 * c));
    s.set (voiceDepth, fl (25 + 10 * c));
    s.set (voiceBreath, fl (8 + 5 * c));
    s.set (characterEnabled, 1.0f);
    s.set (characterType, 1.0f);
    s.set (characterDrive, fl (28 + 7 * c));
    s.set (characterTexture, fl (24 + 10 * c));
    s.set (characterBlend, fl (45 + 8 * c));
    s.set (characterDepth, fl (30 + 9 * c));
    s.set (fxCompEnabled, 1.0f);
    if (c == 1 || c == 5)
    {
        room (s, fl (25 + 4 * c), fl (12 + c));
        if (c == 5)
        {
            s.set (mod1Target, 3.0f);
            s.set (mod1Amount, 9.0f);
        }
    }
    if (c == 4)
    {
        radioFinish (s);
        s.set (radioTexture, 24.0f);
    }
    if (c == 3)
    {
        s.set (liquidEnabled, 1.0f);
        s.set (liquidBlend, 25.0f);
        s.set (liquidGrain, 60.0f);
        s.set (liquidShift, -4.0f);
    }
}

// Family 6, indices 42-47: gentle pitch correction with RMS matching and a full EQ, compressor and
// de-esser chain whose settings step with the slot. The slot 3 block at the end overrides values
// computed above: brightness 63 becomes 43 and compressor threshold -25 becomes -22.
void studioLead (State& s, int c) noexcept
{
    s.set (masterRmsMatch, 1.0f);
    s.set (pitchEnabled, 1.0f);
    s.set (pitchAmount, fl (45 + 7 * c));
    s.set (pitchRetune, fl (25 + 8 * c));
    s.set (pitchHumanize, fl (65 + 5 * c));
    s.set (pitchExpression, fl (65 + 5 * c));
    s.set (pitchTolerance, fl (8 + 2 * c));
    s.set (pitchHysteresis, 22.0f);
    s.set (voiceConsonantGuard, fl (65 + 5 * c));
    s.set (voiceBrightness, fl (48 + 5 * c));
    s.set (pitchFocusLow, c == 4 ? 65.0f : 75.0f);
    s.set (pitchFocusHigh, c == 5 ? 950.0f : 800.0f);
    s.set (pitchFocusConfidence, 55.0f);
    turnOn (s, { fxEqEnabled, fxCompEnabled, fxDeessEnabled });
    s.set (fxEqLowcut, c == 4 ? 60.0f : 80.0f);
    s.set (fxEqPresence, fl (1 + 0.4 * c));
    s.set (fxEqAir, c == 3 ? -1.0f : fl (0.6 * c));
    s.set (fxCompThreshold, fl (-22 - c));
    s.set (fxCompRatio, c == 1 ? 4.0f : 2.4f);
    s.set (fxDeessAmount, fl (30 + 6 * c));
    // Slot 3 gets a small fixed room; the others grow from decay 20 and blend 7, adding 3 and 1
    // per slot.
    if (c == 3)
        room (s, 12, 4);
    else
        room (s, fl (20 + 3 * c), fl (7 + c));
    if (c == 2 || c == 5)
        s.set (voiceBreath, fl (c + 5));
    if (c == 4)
    {
        s.set (voiceFormant, -0.5f);
        s.set (voiceDepth, 12.0f);
    }
    if (c == 3)
    {
        s.set (voiceBrightness, 43.0f);
        s.set (fxEqPresence, -0.8f);
        s.set (fxEqAir, -2.0f);
        s.set (fxCompThreshold, -22.0f);
        s.set (fxCompRatio, 2.0f);
    }
}

// Family 7, indices 48-53: doubled voices on harmonyStack, with first and fourth intervals chosen
// by slot, then per-slot levels. The blocks at the end override these again: slot 5 ends with
// voices 1 and 2 at interval 12 and levels -8 and -11, and slot 2 keeps only voice 1 up at -8,
// against -36 for the rest.
void doublesFamily (State& s, int c) noexcept
{
    harmonyStack (s, 1, c == 2 ? 12.0f : (c == 3 ? -12.0f : 0.0f), 0, 0, c == 5 ? 12.0f : 0.0f);
    s.set (harmonyFineSpread, fl (7 + 3 * c));
    s.set (voiceWidth, fl (55 + 7 * c));
    s.set (harmony1Level, c == 2 || c == 3 ? -15.0f : -9.0f);
    s.set (harmony2Level, -13.0f);
    s.set (harmony3Level, c == 4 ? -15.0f : -36.0f);
    s.set (harmony4Level, c == 4 ? -15.0f : -30.0f);
    turnOn (s, { fxCompEnabled, fxDeessEnabled });
    room (s, 20, fl (9 + c));
    if (c == 1 || c == 4)
    {
        s.set (fxChorusEnabled, 1.0f);
        s.set (fxChorusBlend, fl (12 + 2 * c));
        if (c == 1)
            syncedDelay (s, 3, 13, 27);
    }
    if (c == 5)
    {
        s.set (harmony1Interval, 12.0f);
        s.set (harmony1Level, -8.0f);
        s.set (harmony2Interval, 12.0f);
        s.set (harmony2Level, -11.0f);
        s.set (harmony3Level, -36.0f);
        s.set (harmony4Level, -36.0f);
        s.set (voiceBreath, 0.0f);
        s.set (voiceBrightness, 60.0f);
    }
    if (c == 2)
    {
        s.set (harmony1Level, -8.0f);
        s.set (harmony2Level, -36.0f);
        s.set (harmony3Level, -36.0f);
        s.set (harmony4Level, -36.0f);
    }
    if (c == 3)
    {
        s.set (voiceWidth, 35.0f);
        s.set (harmony1Pan, -12.0f);
        s.set (harmony2Pan, 12.0f);
    }
}

// Family 8, indices 54-59. Each stacks row is the mode followed by the four intervals, passed to
// harmonyStack in that order. Slots 1 and 3 then rewrite intervals below, so slot 1 ends as mode 1
// with intervals 7, 12, -12, 12, and slot 3 with 12, -12, -12, 0.
void harmonyFamily (State& s, int c) noexcept
{
    if (c == 5)
        s.set (pitchScale, 1.0f);
    constexpr float stacks[6][5] = { { 0, 3, 7, -12, 12 }, { 1, 3, 12, -12, 12 }, { 0, 3, 7, -12, 12 },
                                     { 1, 12, 7, -12, 0 }, { 2, 3, 7, -12, 12 },  { 0, 3, 7, -12, 12 } };
    const auto& st = stacks[c];
    harmonyStack (s, st[0], st[1], st[2], st[3], st[4]);
    // Voice 1's level falls one step per slot from -9; slot 2 brings voices 3 and 4 up to -15.
    s.set (harmony1Level, fl (-9 - c));
    s.set (harmony2Level, c == 0 || c == 5 ? -30.0f : -14.0f);
    s.set (harmony3Level, c == 2 || c == 3 ? -15.0f : -26.0f);
    s.set (harmony4Level, c == 2 ? -15.0f : -28.0f);
    s.set (harmonyFineSpread, fl (6 + 2 * c));
    s.set (voiceConsonantGuard, 65.0f);
    if (c == 2)
        room (s, 55, 24);
    else
        room (s, 25, fl (10 + c));
    if (c == 5)
        syncedDelay (s, 2, 10, 22);
    if (c == 1)
    {
        s.set (harmony1Interval, 7.0f);
        s.set (harmony2Interval, 12.0f);
    }
    if (c == 3)
    {
        s.set (harmony2Interval, -12.0f);
        s.set (harmony4Interval, 0.0f);
        s.set (harmony4Level, -14.0f);
    }
}

void hardTune (State& s, int c) noexcept
{
    s.set (pitchEnabled, 1.0f);
    s.set (pitchMode, c == 4 ? 3.0f : (c == 5 ? 4.0f : 2.0f));
    s.set (pitchAmount, 100.0f);
    s.set (pitchRetune, c == 5 ? 80.0f : 0.0f);
    s.set (pitchHumanize, 0.0f);
    s.set (pitchRoot, 9.0f);
    s.set (voiceFormant, c == 4 ? -2.0f : fl (0.5 + 0.6 * c));
    s.set (voiceWidth, fl (45 + 8 * c));
    turnOn (s, { fxCompEnabled, fxDeessEnabled });
    if (c == 1 || c == 3)
    {
        harmonyStack (s, 1, 12, 0, 7, -12);
        if (c == 1)
            syncedDelay (s, 3, 20, 30);
    }
    if (c == 2)
    {
        s.set (fxSatEnabled, 1.0f);
        s.set (fxSatDrive, 35.0f);
        s.set (fxSatBlend, 30.0f);
    }
    if (c == 4)
    {
        s.set (pitchFixed, 48.0f);
        s.set (characterEnabled, 1.0f);
        s.set (characterType, 3.0f);
        s.set (characterBlend, 35.0f);
    }
    if (c == 5)
        syncedDelay (s, 2, 20, 30);
    // The room comes after the delays, so every slot ends with the room's fxWetDuck 45, including
    // slots 1 and 5, whose synced delays set 60.
    room (s, fl (22 + 3 * c), fl (10 + c));
    if (c == 0)
    {
        s.set (fxChorusEnabled, 1.0f);
        s.set (fxChorusBlend, 16.0f);
    }
}

// Family 10, indices 66-71: pitch correction around root 7. Only slot 4 is hard (mode 2, amount
// 100, retune 0); elsewhere the amount is 55 + 6c and the retune 25 + 7c, giving 67 and 39 at slot
// 2.
void dancehall (State& s, int c) noexcept
{
    s.set (pitchEnabled, 1.0f);
    s.set (pitchRoot, 7.0f);
    s.set (pitchAmount, c == 4 ? 100.0f : fl (55 + 6 * c));
    s.set (pitchMode, c == 4 ? 2.0f : 0.0f);
    s.set (pitchRetune, c == 4 ? 0.0f : fl (25 + 7 * c));
    s.set (pitchHumanize, 60.0f);
    s.set (pitchExpression, 45.0f);
    s.set (voiceConsonantGuard, 60.0f);
    s.set (voiceFormant, c == 2 ? -3.0f : (c == 1 ? 3.0f : -0.5f));
    s.set (voicePitch, c == 2 ? -2.0f : 0.0f);
    s.set (fxCompEnabled, 1.0f);
    s.set (fxSatEnabled, 1.0f);
    s.set (fxSatDrive, fl (15 + 3 * c));
    s.set (fxSatBlend, 18.0f);
    s.set (voiceDepth, c == 2 || c == 5 ? 28.0f : 0.0f);
    s.set (voiceWidth, fl (45 + 5 * c));
    if (c == 0)
        harmonyStack (s, 1, 0, 0, -12, 12);
    if (c == 3)
        harmonyStack (s, 0, 3, 7, -12, 12);
    // Slots 1 and 4 get a synced delay; the others get a free delay whose time rises 15 per slot
    // from 85, reaching 160 at slot 5. The room that follows sets fxWetDuck 45 in every slot.
    if (c == 1 || c == 4)
        syncedDelay (s, c == 1 ? 2.0f : 3.0f, fl (17 + c), 32);
    else
    {
        // A free-running slap under the voice.
        s.set (fxDelayEnabled, 1.0f);
        s.set (fxDelayTime, fl (85 + 15 * c));
        s.set (fxDelayBlend, 10.0f);
    }
    room (s, fl (18 + 2 * c), fl (8 + c));
}

// Family 11, indices 72-77; extendedState starts its positions 12-14 from index 72, this family's
// slot 0. Slot 0 uses a free 110 delay and the others a synced one by slot. fxWetDuck 60 + 5c is
// set after the delay but before the slot blocks, whose rooms reset it: slot 3 computes 75 and
// ends with 45.
void dubAndSpace (State& s, int c) noexcept
{
    s.set (fxSatEnabled, 1.0f);
    s.set (fxSatDrive, fl (18 + 5 * c));
    s.set (fxSatBlend, 20.0f);
    s.set (fxCompEnabled, 1.0f);
    s.set (voiceFormant, fl (-0.35 * c));
    if (c == 0)
    {
        s.set (fxDelayEnabled, 1.0f);
        s.set (fxDelayTime, 110.0f);
        s.set (fxDelayFeedback, 20.0f);
        s.set (fxDelayBlend, 24.0f);
    }
    else
    {
        const float division = bySlot (c, { 0, 3, 6, 2, 2, 7 });
        syncedDelay (s, division, fl (22 + 3 * c), fl (35 + 6 * c));
    }
    s.set (fxWetDuck, fl (60 + 5 * c));
    s.set (fxTempo, fl (85 + 7 * c));
    if (c == 1)
    {
        radioFinish (s);
        s.set (masterFinalMono, 0.0f);
        s.set (radioTexture, 18.0f);
    }
    if (c == 3)
    {
        s.set (fxChorusEnabled, 1.0f);
        room (s, 45, 20);
        s.set (fxSatEnabled, 0.0f);
        s.set (voiceFormant, 0.0f);
        s.set (fxDelayFeedback, 38.0f);
    }
    if (c == 4)
    {
        room (s, 17, 30);
        s.set (commsEnabled, 1.0f);
        s.set (commsBlend, 35.0f);
        s.set (fxSatEnabled, 0.0f);
        s.set (voiceFormant, 0.0f);
        s.set (fxDelayFeedback, 42.0f);
    }
    if (c == 5)
    {
        vocoderVoice (s);
        s.set (vocoderDroneRoot, 43.0f);
        room (s, 60, 22);
    }
}

// Family 12, indices 78-83: the liquid stage, with grain growing 38 per slot from 160 (350 at slot
// 5) and a shift chosen per slot. fxWetDuck 35 is set after the room's 45, and slot 5's synced
// delay then raises it to 60.
void liquidFamily (State& s, int c) noexcept
{
    s.set (liquidEnabled, 1.0f);
    s.set (liquidBlend, fl (65 + 5 * c));
    s.set (liquidGrain, fl (160 + 38 * c));
    s.set (liquidShift, bySlot (c, { -12, -7, -19, -5, 7, -24 }));
    s.set (liquidMetal, fl (45 + 9 * c));
    s.set (liquidFeedback, fl (30 + 7 * c));
    // Motion falls 6 per slot from 85, except slot 1, which is fixed at 15.
    s.set (liquidMotion, c == 1 ? 15.0f : fl (85 - 6 * c));
    s.set (voicePitch, fl (-0.7 * c));
    s.set (voiceFormant, fl (-0.4 * c));
    s.set (voiceBrightness, fl (45 + 4 * c));
    room (s, fl (45 + 7 * c), fl (15 + 2 * c));
    s.set (fxWetDuck, 35.0f);
    if (c == 5)
        syncedDelay (s, 4, 16, 35);
}

// Families 13 (indices 84-89, motion false) and 14 (90-95, motion true). The four scenes follow
// the slot: at slot 2 they are A 2 (0 with motion), B 3, C 4 and D 5, while slot 4 wraps C to 2
// and pins D at 7. Without motion, only slots 3 and 5 add anything, and the function returns
// before the modulation routing.
void vectorOrMotion (State& s, int c, bool motion) noexcept
{
    const int f = c % 3;
    s.set (vectorEnabled, 1.0f);
    s.set (sceneA, motion ? 0.0f : fl (f));
    s.set (sceneB, c == 3 ? 6.0f : (c == 5 ? 1.0f : fl (c + 1)));
    s.set (sceneC, fl ((c % 4) + 2));
    s.set (sceneD, c == 4 ? 7.0f : (c == 5 ? 3.0f : fl (c + 3)));
    s.set (vectorX, fl (20 + 12 * c));
    s.set (vectorY, fl (75 - 9 * c));
    s.set (pitchFixed, fl (45 + 3 * c));
    s.set (voiceWidth, fl (45 + 7 * c));
    room (s, fl (30 + 5 * c), fl (12 + c));
    if (! motion)
    {
        if (c == 3)
        {
            s.set (pitchEnabled, 1.0f);
            s.set (pitchMode, 1.0f);
            s.set (pitchScale, 3.0f);
        }
        if (c == 5)
        {
            // vocoderVoice set blend 100 and this lowers it to 45, so factoryState's vocoder-only
            // test fails for this preset.
            vocoderVoice (s);
            s.set (vocoderBlend, 45.0f);
        }
        return;
    }
    // Modulation routing for the motion family only. Slot 5 adds a third route and rebuilds itself
    // as a vocoder with carrier and style 0.
    s.set (mod1Source, c == 1 ? 2.0f : (c == 4 ? 3.0f : (c == 5 ? 4.0f : 0.0f)));
    s.set (mod1Target, c == 2 ? 2.0f : (c == 3 ? 4.0f : 0.0f));
    s.set (mod1Amount, c == 2 ? 8.0f : 55.0f);
    s.set (mod2Source, c == 1 ? 2.0f : 1.0f);
    s.set (mod2Target, c == 1 || c == 3 ? 3.0f : 1.0f);
    s.set (mod2Amount, c == 1 ? 22.0f : 30.0f);
    if (c == 2)
    {
        s.set (characterEnabled, 1.0f);
        s.set (characterType, 3.0f);
        s.set (characterBlend, 55.0f);
    }
    if (c == 3)
    {
        syncedDelay (s, 3, 25, 40);
        s.set (liquidEnabled, 1.0f);
        s.set (liquidBlend, 25.0f);
    }
    if (c == 5)
    {
        vocoderVoice (s);
        s.set (vocoderCarrierStyle, 0.0f);
        s.set (vocoderCarrier, 0.0f);
        s.set (mod3Source, 4.0f);
        s.set (mod3Target, 5.0f);
        s.set (mod3Amount, 70.0f);
        s.set (characterEnabled, 1.0f);
        s.set (characterType, 3.0f);
    }
}

// Family 15, indices 96-101: a speech-band vocoder through radioFinish with a fixed low cut of
// 160, and drone root 45, 50 or 55 by c % 3. extendedState starts its positions 1-7 from these
// presets.
void speechTerminals (State& s, int c) noexcept
{
    const int f = c % 3;
    vocoderVoice (s);
    s.set (vocoderCarrierStyle, c == 1 ? 2.0f : 3.0f);
    s.set (vocoderDroneRoot, fl (45 + 5 * f));
    s.set (vocoderDroneInterval, c == 5 ? 12.0f : 0.0f);
    s.set (vocoderDroneMotion, 0.0f);
    s.set (vocoderDroneNoise, 0.0f);
    s.set (vocoderSpeechBands, 4.0f);
    s.set (vocoderSpeechDensity, c == 1 ? 2.0f : 0.0f);
    s.set (vocoderBandwidth, fl (90 + 5 * c));
    s.set (vocoderSpeechSnap, fl (65 + 5 * c));
    s.set (vocoderRelease, fl (15 + 4 * c));
    s.set (vocoderUnvoiced, fl (4 + c));
    s.set (vocoderBlend, 100.0f);
    s.set (voicePitch, c == 4 ? -5.0f : 0.0f);
    radioFinish (s);
    s.set (commsLowcut, 160.0f);
    s.set (commsHighcut, fl (4200 + 250 * c));
    s.set (commsFocus, fl (1100 + 130 * c));
    s.set (commsPresence, 5.0f);
    s.set (commsDrive, 2.0f);
    if (c == 5)
        room (s, 15, 5);
}

// "Robot Lab" (102-113) and "Vocoder Lab" (114-125): values by position b in the laboratory.
void laboratory (State& s, int index) noexcept
{
    // Indices 102-113 are robots and 114-125 vocoder voices; b is 0-11 within either, and d, e, f
    // and h cycle it by 4, 6, 3 and 5. Index 110, for example, has b 8, d 0, e 2, f 2 and h 3,
    // giving carrier style 1, drone root 43, interval 12, bandwidth 120, five bands, release 36,
    // snap 44, formant 0.8 and, because f is 2, mod1Amount 16.
    const bool robot = index <= 113;
    const int b = index - (robot ? 102 : 114);
    const int d = b % 4, e = b % 6, f = b % 3, h = b % 5;
    vocoderVoice (s);
    s.set (vocoderCarrierStyle, fl (d + 1));
    s.set (vocoderDroneRoot, fl (33 + 5 * e));
    s.set (vocoderDroneInterval, f == 0 ? 0.0f : (f == 1 ? 7.0f : 12.0f));
    s.set (vocoderBandwidth, fl (60 + 20 * h));
    s.set (vocoderSpeechDensity, d == 3 ? 2.0f : 0.0f);
    s.set (vocoderSpeechBands, fl (3 + f));
    s.set (vocoderAttack, fl (1 + 2 * d));
    s.set (vocoderRelease, fl (12 + 12 * e));
    s.set (vocoderSpeechSnap, fl (80 - 12 * h));
    s.set (vocoderDroneMotion, fl (20 * d));
    s.set (vocoderDroneNoise, fl (8 * f));
    s.set (vocoderUnvoiced, fl (16 + 4 * h));
    s.set (voicePitch, robot ? fl (-2 - d) : 0.0f);
    s.set (voiceFormant, fl (0.8 * (h - 2)));
    s.set (vocoderTilt, fl (1.3 * (h - 2)));
    s.set (voiceStrictCharacter, 1.0f);
    s.set (voiceConsonantGuard, 0.0f);
    // Robots go through radioFinish with comms blend 100 on even b and 65 on odd b; vocoder voices
    // get a room instead, with mono off.
    if (robot)
    {
        radioFinish (s);
        s.set (commsBlend, b % 2 == 1 ? 65.0f : 100.0f);
        s.set (commsHighcut, fl (3100 + 700 * d));
    }
    else
    {
        room (s, fl (18 + 7 * h), fl (8 + 4 * d));
        s.set (masterFinalMono, 0.0f);
    }
    if (f == 2)
    {
        s.set (mod1Source, 0.0f);
        s.set (mod1Target, 3.0f);
        s.set (mod1Amount, fl (b + 8));
    }
    // Only the last vocoder voice switches to carrier 0 with style 0; factoryOutputDb also gives
    // it -6 where the other laboratory presets get -8.
    if (index == 125)
    {
        s.set (vocoderCarrierStyle, 0.0f);
        s.set (vocoderCarrier, 0.0f);
    }
}

// The generated families (6-101) and laboratories (102-125), on top of the common prologue.
void applyGeneratedFamily (State& s, int index) noexcept
{
    // Laboratories return early, so the squelch reset and the strict-character rule below touch
    // only indices 6-101. For the rest, index 20 gives family (20 - 6) / 6 = 2 and slot 14 % 6 =
    // 2, which is radioFamily slot 2.
    if (index >= 102)
    {
        laboratory (s, index);
        return;
    }
    const int family = (index - 6) / 6;
    const int c = (index - 6) % 6;
    switch (family)
    {
        case 0: tacticalComms (s, c); break;
        case 1: classicMachine (s, c); break;
        case 2: radioFamily (s, c); break;
        case 3: highCharacters (s, c); break;
        case 4: giants (s, c); break;
        case 5: masks (s, c); break;
        case 6: studioLead (s, c); break;
        case 7: doublesFamily (s, c); break;
        case 8: harmonyFamily (s, c); break;
        case 9: hardTune (s, c); break;
        case 10: dancehall (s, c); break;
        case 11: dubAndSpace (s, c); break;
        case 12: liquidFamily (s, c); break;
        case 13: vectorOrMotion (s, c, false); break;
        case 14: vectorOrMotion (s, c, true); break;
        // Family 15 (indices 96-101) lands here.
        default: speechTerminals (s, c); break;
    }
    s.set (radioSquelch, 0.0f);
    // Families 0-5 (indices 6-41) and family 15 (96-101) get strict character with consonant guard
    // 0, overriding the prologue's 35.
    if (index <= 41 || index >= 96)
    {
        s.set (voiceStrictCharacter, 1.0f);
        s.set (voiceConsonantGuard, 0.0f);
    }
}

// The professional collection (147-182).
struct SpokenRow
{
    // Columns of spokenTable, one row per professional position 0-19 (factory 147-166).
    // applySpokenIdentity reads the tone and dynamics columns, and applySpokenChain reads the
    // reverb, width and mono ones.
    float lowcut, presence, air, brightness, formant, threshold, ratio, release, deessFrequency, deessAmount,
        deessRange, satDrive, satTone, satBlend, reverbDecay, reverbPredelay, reverbBlend, width;
    bool mono;
};

// Per-position voice values that refineSpokenVoice writes before it applies the spoken row again.
struct SpokenIdentity
{
    float pitch, body, nasal, consonantGuard;
};

// One key and value of spokenSpace, the flat list of extra settings that each spoken position
// receives in refineSpokenVoice.
struct KeySetting
{
    Key key;
    float value;
};

// One row per professional position 20-35 (factory 167-182), read by applyVocalRow as
// vocalTable[position - 20]. The flags decide whether the tuning, harmony, delay, reverb and
// chorus blocks are written at all; a block left out keeps what professionalFrame set.
struct VocalRow
{
    bool tuned;
    float tuning[6]; // mode, amount, retune, humanize, tolerance, expression
    bool harmonized;
    float harmonyMode;
    float intervals[4];
    float levels[4];
    float fineSpread;
    bool delayed;
    float delay[3]; // division, feedback, blend
    float tempo;
    bool reverb;
    float room[3]; // decay, pre-delay, blend
    float duck;
    bool chorus;
    float chorusSettings[3]; // rate, depth, blend
    float saturation[2]; // drive, blend
    float eq[3]; // low cut, presence, air
    float dynamics[4]; // threshold, ratio, release, de-esser frequency
    float width, stereoWidth;
    bool mono;
    float formant, brightness, deessAmount, satTone, focusConfidence;
};

#include "core/ProfessionalTables.inc"

// The common start of every professional preset. All seven effects go off and the listed modules,
// levels and modulation amounts are zeroed, so a preset depends only on its row and refinements;
// then the voice and peak guard are turned on with a ceiling of -1.
void professionalFrame (State& s) noexcept
{
    detail::effectsOff (s);
    turnOff (s, { pitchEnabled, vectorEnabled, ensembleEnabled, characterEnabled, commsEnabled, liquidEnabled,
                  radioSceneEnabled, inputNoiseEnabled, inputExpanderEnabled, voiceRegisterEnabled, voiceStrictCharacter,
                  radioTexture, radioSquelch, voiceDepth, voiceBreath, inputHighpass, masterRmsMatch, mod1Amount,
                  mod2Amount, mod3Amount, mod4Amount, voicePitch, voiceFormant, voiceFormantLift, voiceProfile,
                  masterFinalMono });
    turnOn (s, { voiceEnabled, voicePreserve, masterPeakGuard, engineDetailMode, enginePitchMethod });
    s.set (voiceConsonantGuard, 78.0f);
    s.set (pitchFocusLow, 55.0f);
    s.set (pitchFocusHigh, 1000.0f);
    s.set (pitchFocusConfidence, 50.0f);
    s.set (masterMix, 100.0f);
    s.set (voiceWidth, 35.0f);
    s.set (masterWidth, 50.0f);
    s.set (masterPeakCeiling, -1.0f);
}

// The equaliser, colour, dynamics and saturation of a spoken row.
void applySpokenIdentity (State& s, const SpokenRow& row) noexcept
{
    // For spoken positions this runs twice with the same row, first from applySpokenChain and then
    // from refineSpokenVoice after refinementCommon, and both runs write identical values.
    s.set (fxEqEnabled, 1.0f);
    s.set (fxEqLowcut, row.lowcut);
    s.set (fxEqPresence, row.presence);
    s.set (fxEqAir, row.air);
    s.set (voiceBrightness, row.brightness);
    s.set (voiceFormant, row.formant);
    s.set (fxCompEnabled, 1.0f);
    s.set (fxCompThreshold, row.threshold);
    s.set (fxCompRatio, row.ratio);
    s.set (fxCompRelease, row.release);
    s.set (fxDeessEnabled, 1.0f);
    s.set (fxDeessFrequency, row.deessFrequency);
    s.set (fxDeessAmount, row.deessAmount);
    s.set (fxDeessRange, row.deessRange);
    // Saturation is on only with a positive blend; a zero-blend row turns it off and leaves drive,
    // tone and blend as they were.
    s.set (fxSatEnabled, row.satBlend > 0.0f ? 1.0f : 0.0f);
    if (row.satBlend > 0.0f)
    {
        s.set (fxSatDrive, row.satDrive);
        s.set (fxSatTone, row.satTone);
        s.set (fxSatBlend, row.satBlend);
    }
}

void applySpokenChain (State& s, int position) noexcept
{
    const auto& row = spokenTable[position];
    applySpokenIdentity (s, row);
    s.set (fxReverbEnabled, row.reverbBlend > 0.0f ? 1.0f : 0.0f);
    // Decay is floored at 1, so a row holding 0.4 is written as 1.
    s.set (fxReverbDecay, row.reverbDecay < 1.0f ? 1.0f : row.reverbDecay);
    s.set (fxReverbPredelay, row.reverbPredelay);
    s.set (fxReverbBlend, row.reverbBlend);
    // Position 18 ducks harder (75) than the other spoken rows (62).
    s.set (fxWetDuck, position == 18 ? 75.0f : 62.0f);
    s.set (voiceWidth, row.width);
    s.set (masterFinalMono, row.mono ? 1.0f : 0.0f);
    s.set (masterRmsMatch, 1.0f);
    if (position == 1 || position == 11)
    {
        // A short free slap that the refinement later parks, keeping its timing.
        s.set (fxDelayEnabled, 1.0f);
        s.set (fxDelaySync, 0.0f);
        s.set (fxDelayTime, position == 1 ? 85.0f : 110.0f);
        s.set (fxDelayFeedback, position == 1 ? 4.0f : 8.0f);
        s.set (fxDelayBlend, position == 1 ? 5.0f : 8.0f);
    }
}

// The identity and space of spoken position 0-19, after the common refinement settings.
void refineSpokenVoice (State& s, int position) noexcept
{
    // Positions 0-11 come from refinePromoVoice and 12-19 from refineNarrationVoice. The identity
    // fields are written first and the row's tone after them, so a key both set, such as
    // voiceConsonantGuard only here or voiceFormant only in the row, ends with the later writer's
    // value.
    const auto& id = spokenIdentity[position];
    s.set (voicePitch, id.pitch);
    s.set (voiceTimbreBody, id.body);
    s.set (voiceTimbreNasal, id.nasal);
    s.set (voiceConsonantGuard, id.consonantGuard);
    applySpokenIdentity (s, spokenTable[position]);
    // This position's space settings run from spokenSpaceBegin[position] up to, but not including,
    // spokenSpaceBegin[position + 1], so the begin table needs 21 entries for the 20 positions.
    // They are written last and win over anything set before.
    for (int k = spokenSpaceBegin[position]; k < spokenSpaceBegin[position + 1]; ++k)
        s.set (spokenSpace[k].key, spokenSpace[k].value);
}

// Resets shared by promo and narration refinement: delay and reverb off with the chain's times and
// blends left in place, RMS match off, and the ceiling lowered from the frame's -1 to -1.5.
void refinementCommon (State& s) noexcept
{
    s.set (fxDelayEnabled, 0.0f);
    s.set (fxReverbEnabled, 0.0f);
    s.set (masterRmsMatch, 0.0f);
    s.set (masterPeakCeiling, -1.5f);
}

// Unlike the spoken rows, saturation is always switched on here and the de-esser range is fixed at
// 4.5; pitchFocusConfidence is written whether or not the row is tuned.
void applyVocalRow (State& s, const VocalRow& row) noexcept
{
    s.set (fxEqEnabled, 1.0f);
    s.set (fxEqLowcut, row.eq[0]);
    s.set (fxEqPresence, row.eq[1]);
    s.set (fxEqAir, row.eq[2]);
    s.set (voiceBrightness, row.brightness);
    s.set (voiceFormant, row.formant);
    s.set (fxCompEnabled, 1.0f);
    s.set (fxCompThreshold, row.dynamics[0]);
    s.set (fxCompRatio, row.dynamics[1]);
    s.set (fxCompRelease, row.dynamics[2]);
    s.set (fxDeessEnabled, 1.0f);
    s.set (fxDeessFrequency, row.dynamics[3]);
    s.set (fxDeessAmount, row.deessAmount);
    s.set (fxDeessRange, 4.5f);
    s.set (fxSatEnabled, 1.0f);
    s.set (fxSatDrive, row.saturation[0]);
    s.set (fxSatTone, row.satTone);
    s.set (fxSatBlend, row.saturation[1]);
    if (row.tuned)
        refinements::tuning (s, static_cast<int> (row.tuning[0]), row.tuning[1], row.tuning[2], row.tuning[3],
                             row.tuning[4], row.tuning[5]);
    s.set (pitchFocusConfidence, row.focusConfidence);
    if (row.harmonized)
    {
        // refinements::harmony takes whole intervals, so the float columns are truncated toward
        // zero: 7.0 stays 7, and a fractional value would lose its fraction.
        const int intervals[4] = { static_cast<int> (row.intervals[0]), static_cast<int> (row.intervals[1]),
                                   static_cast<int> (row.intervals[2]), static_cast<int> (row.intervals[3]) };
        refinements::harmony (s, static_cast<int> (row.harmonyMode), intervals, row.levels, row.fineSpread);
    }
    if (row.delayed)
    {
        s.set (fxDelayEnabled, 1.0f);
        s.set (fxDelaySync, 1.0f);
        s.set (fxDelayDivision, row.delay[0]);
        s.set (fxDelayFeedback, row.delay[1]);
        s.set (fxDelayBlend, row.delay[2]);
    }
    s.set (fxTempo, row.tempo);
    if (row.reverb)
    {
        s.set (fxReverbEnabled, 1.0f);
        s.set (fxReverbDecay, row.room[0]);
        s.set (fxReverbPredelay, row.room[1]);
        s.set (fxReverbBlend, row.room[2]);
    }
    s.set (fxWetDuck, row.duck);
    if (row.chorus)
    {
        s.set (fxChorusEnabled, 1.0f);
        s.set (fxChorusRate, row.chorusSettings[0]);
        s.set (fxChorusDepth, row.chorusSettings[1]);
        s.set (fxChorusBlend, row.chorusSettings[2]);
    }
    s.set (voiceWidth, row.width);
    s.set (masterWidth, row.stereoWidth);
    s.set (masterFinalMono, row.mono ? 1.0f : 0.0f);
}

// The extended collection (183-218).
void extendedRework (State& s, int i) noexcept
{
    // Turns a copied source preset into extended position i (0-14). Position 0 is a natural-voice
    // source, 1-11 are machine voices from the speech-terminal and tactical families, and 12-14
    // are dub reworks of factory index 72. Each branch returns before the next, so only one
    // applies.
    s.set (enginePitchMethod, 1.0f);
    s.set (masterMix, 100.0f);
    s.set (masterPeakGuard, 1.0f);
    turnOff (s, { radioTexture, radioSquelch, voiceBreath, voiceDepth });

    // Position 0 starts from irisCoreSourceState, natural voice 139 without its refinement, and
    // adds harmony voice 1 at interval -12, level -18, with the other three voices at -36.
    if (i == 0)
    {
        s.set (voiceRegisterHz, 225.0f);
        s.set (voiceFormant, -1.2f);
        s.set (pitchEnabled, 1.0f);
        s.set (pitchScale, 4.0f);
        s.set (pitchAmount, 55.0f);
        s.set (pitchRetune, 28.0f);
        s.set (pitchHumanize, 15.0f);
        s.set (ensembleEnabled, 1.0f);
        s.set (ensembleTab, 0.0f);
        s.set (harmonyMode, 1.0f);
        s.set (harmony1Interval, -12.0f);
        s.set (harmony1Level, -18.0f);
        s.set (harmony2Level, -36.0f);
        s.set (harmony3Level, -36.0f);
        s.set (harmony4Level, -36.0f);
        s.set (voiceStrictCharacter, 1.0f);
        s.set (voiceConsonantGuard, 0.0f);
        s.set (mod1Amount, 0.0f);
        return;
    }

    // Positions 12-14 differ only in delay, tempo, reverb and chorus: 12 uses division 6, feedback
    // 62, tempo 72 and reverb decay 60, while 13 is the chorus variant at tempo 90 with decay 20.
    if (i >= 12)
    {
        // Clean dub reworks of "Ducked Slap Dub".
        turnOff (s, { pitchEnabled, voiceRegisterEnabled, ensembleEnabled, characterEnabled, fxSatEnabled, commsEnabled,
                      radioSceneEnabled, voicePitch, voiceFormant, voiceProfile });
        s.set (fxEqEnabled, 1.0f);
        s.set (fxEqLowcut, 75.0f);
        s.set (fxEqPresence, 0.5f);
        s.set (fxEqAir, i == 14 ? -2.0f : 0.5f);
        s.set (fxCompEnabled, 1.0f);
        s.set (fxCompThreshold, -20.0f);
        s.set (fxCompRatio, 2.0f);
        s.set (fxDelayEnabled, 1.0f);
        s.set (fxDelaySync, 1.0f);
        s.set (fxDelayDivision, i == 12 ? 6.0f : (i == 13 ? 7.0f : 1.0f));
        s.set (fxDelayFeedback, i == 12 ? 62.0f : (i == 13 ? 44.0f : 56.0f));
        s.set (fxDelayBlend, i == 14 ? 36.0f : 30.0f);
        s.set (fxTempo, i == 13 ? 90.0f : 72.0f);
        s.set (fxWetDuck, 82.0f);
        s.set (fxReverbEnabled, 1.0f);
        s.set (fxReverbDecay, i == 13 ? 20.0f : 60.0f);
        s.set (fxReverbPredelay, 25.0f);
        s.set (fxReverbBlend, i == 14 ? 24.0f : 12.0f);
        s.set (fxChorusEnabled, i == 13 ? 1.0f : 0.0f);
        s.set (fxChorusBlend, 16.0f);
        s.set (masterRmsMatch, 0.0f);
        s.set (voiceWidth, 55.0f);
        return;
    }

    // Machine voices 1-11: "low" 1-7, "high" 8-11.
    const bool low = i <= 7;
    const bool odd = i % 2 == 1;
    // Indexed by i - 1 for i 1-11. High voice 9 takes root 39, interval 12 (odd i), four bands,
    // bandwidth 69, high cut 3500 and focus 1250; low voice 5 takes root 76 and bandwidth 80.
    constexpr float droneRoots[11] = { 64, 69, 43, 65, 76, 60, 38, 44, 39, 51, 35 };
    turnOff (s, { voiceRegisterEnabled, pitchEnabled, voicePitch, voiceFormant, voiceProfile });
    s.set (ensembleEnabled, 1.0f);
    s.set (ensembleTab, 1.0f);
    s.set (vocoderCarrierStyle, i % 3 == 0 ? 3.0f : 2.0f);
    s.set (vocoderCarrier, 2.0f);
    s.set (vocoderDroneRoot, droneRoots[i - 1]);
    s.set (vocoderDroneInterval, odd ? 12.0f : 0.0f);
    s.set (vocoderDroneMotion, i == 2 ? 5.0f : (i == 5 ? 16.0f : 0.0f));
    s.set (vocoderDroneNoise, 0.0f);
    s.set (vocoderBlend, 100.0f);
    s.set (vocoderSource, 0.0f);
    s.set (vocoderDesign, 1.0f);
    s.set (vocoderSpeechDensity, 0.0f);
    s.set (vocoderSpeechBands, odd ? 4.0f : 3.0f);
    s.set (vocoderBandwidth, low ? fl (65 + 3 * i) : fl (6 + 7 * i));
    s.set (vocoderTilt, low ? -0.5f : -1.5f);
    s.set (vocoderAttack, low ? 2.0f : 1.0f);
    s.set (vocoderRelease, low ? 18.0f : 10.0f);
    s.set (vocoderSpeechSnap, low ? 72.0f : 90.0f);
    s.set (vocoderUnvoiced, 3.0f);
    s.set (vocoderLevel, 0.0f);
    s.set (voiceStrictCharacter, 1.0f);
    s.set (voiceConsonantGuard, 0.0f);
    s.set (commsEnabled, 1.0f);
    s.set (commsBlend, low ? 45.0f : 100.0f);
    s.set (commsLowcut, low ? 150.0f : 240.0f);
    s.set (commsHighcut, low ? 6200.0f : fl (1700 + 200 * i));
    s.set (commsFocus, low ? 1550.0f : fl (150 * i - 100));
    s.set (commsPresence, low ? 5.0f : 10.0f);
    s.set (commsDrive, low ? 2.0f : 4.0f);
    s.set (commsThreshold, -30.0f);
    s.set (commsRatio, low ? 3.0f : 8.0f);
    s.set (commsRelease, 65.0f);
    s.set (commsLevel, 5.0f);
    s.set (masterFinalMono, low ? 0.0f : 1.0f);
    s.set (fxReverbEnabled, i == 2 || i == 3 ? 1.0f : 0.0f);
    s.set (fxReverbDecay, 22.0f);
    s.set (fxReverbBlend, i == 2 ? 8.0f : 12.0f);
    s.set (fxDelayEnabled, 0.0f);
    s.set (fxChorusEnabled, 0.0f);

    // Positions 1 and 3 replace the machine voice with a registered human voice: pitch correction,
    // a narrow mono comms band and no reverb, overriding the ensemble and comms values set above.
    if (i == 1 || i == 3)
    {
        // Human announcer registers.
        const bool first = i == 1;
        s.set (ensembleEnabled, 0.0f);
        s.set (voiceRegisterEnabled, 1.0f);
        s.set (voiceRegisterHz, first ? 225.0f : 200.0f);
        s.set (voiceRegisterAmount, 100.0f);
        s.set (voiceFormant, first ? 0.4f : -0.8f);
        s.set (pitchEnabled, 1.0f);
        s.set (pitchScale, 4.0f);
        s.set (pitchAmount, 35.0f);
        s.set (pitchHumanize, 30.0f);
        s.set (pitchRetune, 45.0f);
        s.set (voiceTimbreBody, first ? -1.0f : 2.0f);
        s.set (voiceTimbreNasal, first ? 2.0f : 0.5f);
        s.set (commsBlend, 100.0f);
        s.set (commsLowcut, 300.0f);
        s.set (commsHighcut, first ? 1600.0f : 1350.0f);
        s.set (commsFocus, first ? 1150.0f : 950.0f);
        s.set (commsPresence, 6.0f);
        s.set (commsRatio, 6.0f);
        s.set (commsRelease, first ? 80.0f : 120.0f);
        s.set (masterFinalMono, 1.0f);
        s.set (fxReverbEnabled, 0.0f);
    }
    // Position 11 alone adds the radio scene, with start cue 0, end cue 1 and background 0.
    if (i == 11)
    {
        s.set (radioSceneEnabled, 1.0f);
        s.set (radioSceneStart, 0.0f);
        s.set (radioSceneEnd, 1.0f);
        s.set (radioSceneBackground, 0.0f);
        s.set (radioSceneHold, 1.0f);
        s.set (radioSceneCueLevel, -12.0f);
    }
}

// The base of extended positions 15-35, built on a default State rather than a factory preset. It
// fills in comms values while leaving comms off, so a position that only turns comms on gets this
// band: low cut 280 and high cut 3500.
void extendedFrame (State& s) noexcept
{
    detail::effectsOff (s);
    turnOff (s, { pitchEnabled, vectorEnabled, ensembleEnabled, characterEnabled, voiceRegisterEnabled, radioSceneEnabled,
                  commsEnabled, masterRmsMatch, radioTexture, radioSquelch, mod1Amount, mod2Amount, mod3Amount, mod4Amount,
                  voicePitch, voiceFormant, voiceProfile, voiceDepth, voiceBreath, voiceConsonantGuard });
    turnOn (s, { enginePitchMethod, voiceEnabled, masterPeakGuard, masterFinalMono });
    s.set (voiceWidth, 35.0f);
    s.set (masterMix, 100.0f);
    s.set (inputHighpass, 65.0f);
    s.set (commsLowcut, 280.0f);
    s.set (commsHighcut, 3500.0f);
    s.set (commsFocus, 1250.0f);
    s.set (commsPresence, 4.0f);
    s.set (commsDrive, 2.0f);
    s.set (commsThreshold, -25.0f);
    s.set (commsRatio, 4.0f);
    s.set (commsRelease, 75.0f);
    s.set (commsBlend, 100.0f);
    s.set (commsLevel, 3.0f);
}

// A radio-scene cue: numbers up to 10 are cues, above them protocols 1-8.
void sceneCue (State& s, Key cue, Key protocol, int value) noexcept
{
    // Values 0-10 are cues, with the protocol set to 0. Above that, the protocol is the value
    // minus 10, capped at 18 - 10 = 8, and the cue is 0. So 3 gives cue 3, 14 gives protocol 4,
    // and 25 gives protocol 8.
    if (value < 11)
    {
        s.set (protocol, 0.0f);
        s.set (cue, fl (value));
    }
    else
    {
        s.set (protocol, fl ((value < 18 ? value : 18) - 10));
        s.set (cue, 0.0f);
    }
}

// Positions 15-18 build a human voice with a light vocoder and character shadow and return;
// positions 19-35 build radio-scene presets.
void extendedScene (State& s, int i) noexcept
{
    extendedFrame (s);
    if (i <= 18)
    {
        // Human core with a machine shadow.
        const int k = i - 15;
        // k is 0-3 here, so the zero fifth and sixth slots are never read.
        s.set (voicePitch, bySlot (k, { -3.2f, -4.8f, -2.4f, -5.5f, 0, 0 }));
        s.set (voiceFormant, bySlot (k, { -2.2f, -3.2f, -1.7f, -3.6f, 0, 0 }));
        s.set (voiceTimbreBody, fl (1.5 + 0.5 * k));
        s.set (voiceTimbreNasal, fl (1.5 + k));
        s.set (ensembleEnabled, 1.0f);
        s.set (ensembleTab, 1.0f);
        s.set (vocoderDesign, 1.0f);
        s.set (vocoderSource, 1.0f);
        s.set (vocoderCarrierStyle, k % 2 == 1 ? 3.0f : 2.0f);
        s.set (vocoderCarrier, 2.0f);
        s.set (vocoderDroneRoot, fl (36 + 2 * k));
        s.set (vocoderDroneInterval, 0.0f);
        s.set (vocoderDroneNoise, 0.0f);
        s.set (vocoderSpeechBands, 4.0f);
        s.set (vocoderBlend, bySlot (k, { 16, 25, 12, 32, 0, 0 }));
        s.set (vocoderBandwidth, 72.0f);
        s.set (vocoderAttack, 1.0f);
        s.set (vocoderRelease, 22.0f);
        s.set (vocoderSpeechSnap, 72.0f);
        s.set (vocoderUnvoiced, 15.0f);
        s.set (voiceStrictCharacter, 1.0f);
        s.set (commsEnabled, 1.0f);
        // Comms edges and character settings ramp with i: position 15 gets low cut 260, high cut
        // 3350, character blend 12 and depth 20, and position 18 gets 350, 3740, 27 and 38.
        s.set (commsLowcut, fl (30 * i - 190));
        s.set (commsHighcut, fl (130 * i + 1400));
        s.set (commsPresence, fl (k + 9));
        s.set (commsDrive, fl (k + 4));
        s.set (commsRatio, fl (k + 6));
        s.set (characterEnabled, 1.0f);
        s.set (characterType, 0.0f);
        s.set (characterBlend, fl (5 * i - 63));
        s.set (characterDrive, 15.0f);
        s.set (characterTexture, 12.0f);
        s.set (characterDepth, fl (6 * i - 70));
        return;
    }

    // m runs 2-18 over positions 19-35 and feeds sceneCue. Positions 22-27 are beds: comms off and
    // background m, which is 5-10. Position 28 starts at m = 11 (protocol 1) and ends at 14
    // (protocol 4); position 32 starts at cue 0 and position 35 at protocol 1.
    const int m = i - 17;
    const bool bed = i >= 22 && i <= 27;
    s.set (commsEnabled, bed ? 0.0f : 1.0f);
    if (i == 20)
    {
        s.set (commsLowcut, 400.0f);
        s.set (commsHighcut, 2800.0f);
    }
    if (i == 21)
    {
        s.set (commsLowcut, 450.0f);
        s.set (commsHighcut, 2500.0f);
    }
    s.set (fxCompEnabled, 1.0f);
    s.set (fxCompThreshold, -24.0f);
    s.set (fxCompRatio, 3.0f);
    s.set (fxCompRelease, 100.0f);
    s.set (radioSceneEnabled, 1.0f);
    sceneCue (s, radioSceneStart, radioSceneStartProtocol, i == 32 ? 0 : (i == 35 ? 11 : m));
    sceneCue (s, radioSceneEnd, radioSceneEndProtocol, i == 28 ? 14 : m);
    s.set (radioSceneBackground, bed ? fl (m) : 0.0f);
    s.set (radioSceneVariation, 0.0f);
    s.set (radioSceneHold, 1.0f);
    s.set (radioSceneThreshold, -58.0f);
    s.set (radioSceneCueLevel, -4.0f);
    s.set (radioSceneBedLevel, -30.0f);
    s.set (radioSceneDensity, 30.0f);
    s.set (radioSceneDuck, 85.0f);
}

// The creative collection (219-254) and its building blocks.
void creativeFrame (State& s) noexcept
{
    // The base of every creative position: effects off and the listed modules and modulation
    // amounts cleared. It then turns on the voice and a compressor at threshold -25, ratio 3.5,
    // which positions retune or, in the rank studies, switch off.
    detail::effectsOff (s);
    turnOff (s, { pitchEnabled, ensembleEnabled, vectorEnabled, characterEnabled, voiceRegisterEnabled, radioSceneEnabled,
                  commsEnabled, masterRmsMatch, radioTexture, radioSquelch, mod1Amount, mod2Amount, mod3Amount, mod4Amount,
                  voiceConsonantGuard, voicePitch, voiceFormant, voiceDepth, voiceBreath, voiceProfile });
    turnOn (s, { enginePitchMethod, voiceEnabled, masterPeakGuard });
    s.set (masterMix, 100.0f);
    s.set (voiceWidth, 35.0f);
    s.set (masterWidth, 50.0f);
    s.set (inputHighpass, 65.0f);
    s.set (fxCompEnabled, 1.0f);
    s.set (fxCompThreshold, -25.0f);
    s.set (fxCompRatio, 3.5f);
    s.set (fxCompRelease, 95.0f);
}

void tract (State& s, float amount, bool follow, float model) noexcept
{
    // A talk-box voice: ensemble tab 1 with vocoderBlend 100, so unless the caller lowers the
    // blend afterwards (rank studies 13 and 14, position 26), factoryState marks the preset
    // vocoder-only. amount goes to vocoderTract; follow and model go to carrierFollowVoice and
    // carrierModel.
    s.set (ensembleEnabled, 1.0f);
    s.set (ensembleTab, 1.0f);
    s.set (vocoderDesign, 1.0f);
    s.set (vocoderSpeechBands, 4.0f);
    s.set (vocoderBandwidth, 100.0f);
    s.set (vocoderAttack, 2.0f);
    s.set (vocoderRelease, 45.0f);
    s.set (vocoderCarrier, 0.0f);
    s.set (vocoderCarrierStyle, 0.0f);
    s.set (carrierFollowVoice, follow ? 1.0f : 0.0f);
    s.set (carrierModel, model);
    s.set (vocoderTract, amount);
    s.set (vocoderLevel, 0.0f);
    s.set (vocoderWave, 0.0f);
    s.set (vocoderNoise, 0.0f);
    s.set (vocoderBlend, 100.0f);
    s.set (voiceStrictCharacter, 1.0f);
    s.set (vocoderUnvoiced, 5.0f);
    s.set (vocoderSpeechSnap, 55.0f);
}

void creativeRoom (State& s, float decay, float blend) noexcept
{
    // The same as room, but with fxWetDuck 55.
    s.set (fxReverbEnabled, 1.0f);
    s.set (fxReverbDecay, decay);
    s.set (fxReverbPredelay, 18.0f);
    s.set (fxReverbBlend, blend);
    s.set (fxWetDuck, 55.0f);
}

void doubles (State& s, float i1, float i2, float level) noexcept
{
    // Two doubles on harmony voices 1 and 2 at the given level, panned -65 and 65; voices 3 and 4
    // are parked at -60.
    s.set (ensembleEnabled, 1.0f);
    s.set (ensembleTab, 0.0f);
    s.set (harmonyMode, 0.0f);
    s.set (harmonyFineSpread, 8.0f);
    s.set (harmony1Interval, i1);
    s.set (harmony2Interval, i2);
    s.set (harmony1Level, level);
    s.set (harmony2Level, level);
    s.set (harmony1Pan, -65.0f);
    s.set (harmony2Pan, 65.0f);
    s.set (harmony3Level, -60.0f);
    s.set (harmony4Level, -60.0f);
}

void digital (State& s, float bits, float rate, bool companding) noexcept
{
    s.set (digitalEnabled, 1.0f);
    s.set (digitalBits, bits);
    s.set (digitalRate, rate);
    s.set (digitalCompanding, companding ? 1.0f : 0.0f);
}

void aftervoice (State& s, float pitch, float decay, float mix) noexcept
{
    s.set (aftervoiceEnabled, 1.0f);
    s.set (aftervoicePitch, pitch);
    s.set (aftervoiceDecay, decay);
    s.set (aftervoiceMix, mix);
    s.set (aftervoiceThreshold, -55.0f);
}

void orbital (State& s, float shift, float delay, float feedback, float mix) noexcept
{
    s.set (orbitalEnabled, 1.0f);
    s.set (orbitalShift, shift);
    s.set (orbitalDelay, delay);
    s.set (orbitalFeedback, feedback);
    s.set (orbitalMix, mix);
}

void popTuning (State& s) noexcept
{
    // Moderate tuning shared by the pop leads and two bass hooks; callers adjust the retune
    // afterwards, as position 7 does, lowering it from 40 to 22.
    s.set (pitchEnabled, 1.0f);
    s.set (pitchMode, 1.0f);
    s.set (pitchRoot, 0.0f);
    s.set (pitchScale, 0.0f);
    s.set (pitchRetune, 40.0f);
    s.set (pitchHumanize, 55.0f);
    s.set (pitchAmount, 75.0f);
    s.set (pitchExpression, 80.0f);
}

void syncedThrow (State& s, float division, float feedback, float blend) noexcept
{
    // The arguments run division, feedback, blend. Unlike syncedDelay it leaves fxWetDuck alone,
    // so callers set it themselves.
    s.set (fxDelayEnabled, 1.0f);
    s.set (fxDelaySync, 1.0f);
    s.set (fxDelayDivision, division);
    s.set (fxDelayFeedback, feedback);
    s.set (fxDelayBlend, blend);
}

void creativePosition (State& s, int i) noexcept
{
    // Eight groups, each of four positions, except Robot Lab (16-21) and Creative Lab (30-35) with
    // six. Each group builds on creativeFrame's state.
    if (i <= 3)
    {
        // Talk boxes.
        tract (s, i == 2 ? 85.0f : 100.0f, i <= 2, 0);
        // Only position 2 uses tract amount 85; positions 0-2 follow the voice and 3 does not.
        // Position 1 is the darker one, with formant -1, wave 1 and brightness 43.
        s.set (voiceFormant, i == 1 ? -1.0f : 0.0f);
        s.set (vocoderWave, i == 1 ? 1.0f : 0.0f);
        s.set (voiceBrightness, i == 1 ? 43.0f : 61.0f);
        if (i == 1)
        {
            syncedThrow (s, 3, 22, 13);
            s.set (fxWetDuck, 65.0f);
        }
        if (i == 2)
        {
            s.set (fxChorusEnabled, 1.0f);
            s.set (fxChorusBlend, 15.0f);
            s.set (fxReverbEnabled, 1.0f);
            s.set (fxReverbDecay, 20.0f);
            s.set (fxReverbPredelay, 18.0f);
            s.set (fxReverbBlend, 8.0f);
            s.set (fxWetDuck, 55.0f);
        }
    }
    else if (i <= 7)
    {
        // Pop leads.
        const int h = i - 4;
        // h is 0-3. doubles puts position 6's first voice at -12 and position 5's second at 12, at
        // level -16 for 5 and -11 for the others. Brightness, presence and room rise with h:
        // position 7 reaches brightness 75, presence 4.1, room decay 37 and blend 14.
        popTuning (s);
        doubles (s, i == 6 ? -12.0f : 0.0f, i == 5 ? 12.0f : 0.0f, i == 5 ? -16.0f : -11.0f);
        s.set (fxCompThreshold, -30.0f);
        s.set (fxCompRatio, 4.5f);
        s.set (fxCompRelease, 65.0f);
        s.set (voiceBrightness, fl (60 + 5 * h));
        s.set (voiceFormant, i == 5 ? 0.5f : 0.0f);
        s.set (fxEqEnabled, 1.0f);
        s.set (fxEqPresence, fl (2 + 0.7 * h));
        s.set (fxEqAir, 1.5f);
        s.set (fxDeessEnabled, 1.0f);
        s.set (fxDeessAmount, 55.0f);
        creativeRoom (s, fl (22 + 5 * h), fl (8 + 2 * h));
        if (i == 5)
        {
            syncedThrow (s, 3, 24, 14);
            s.set (fxWetDuck, 65.0f);
        }
        if (i >= 6)
        {
            s.set (fxChorusEnabled, 1.0f);
            s.set (fxChorusBlend, 18.0f);
        }
        if (i == 7)
        {
            s.set (fxSatEnabled, 1.0f);
            s.set (fxSatDrive, 35.0f);
            s.set (fxSatBlend, 35.0f);
            s.set (pitchRetune, 22.0f);
        }
    }
    else if (i <= 11)
    {
        // Bass hooks.
        s.set (fxTempo, 174.0f);
        // Each of positions 8-11 is its own branch; all share tempo 174.
        if (i == 8)
        {
            s.set (voiceFormant, -3.0f);
            s.set (voicePitch, -2.0f);
            s.set (fxSatEnabled, 1.0f);
            s.set (fxSatDrive, 48.0f);
            s.set (fxSatBlend, 45.0f);
            s.set (characterEnabled, 1.0f);
            s.set (characterType, 6.0f);
            s.set (characterBlend, 18.0f);
            s.set (characterDepth, 55.0f);
            creativeRoom (s, 18, 6);
        }
        else if (i == 9)
        {
            // A tract at 65 with wave 1, a digital stage at bits 10 and rate 16000 mixed at 28,
            // and a synced throw with its own duck.
            tract (s, 65, true, 0);
            s.set (vocoderWave, 1.0f);
            digital (s, 10, 16000, false);
            s.set (digitalMix, 28.0f);
            syncedThrow (s, 2, 23, 15);
            s.set (fxWetDuck, 65.0f);
        }
        else if (i == 10)
        {
            popTuning (s);
            s.set (voiceFormant, 1.8f);
            doubles (s, 0, 12, -18);
            s.set (voiceBrightness, 67.0f);
            syncedThrow (s, 4, 33, 22);
            creativeRoom (s, 48, 15);
        }
        else
        {
            popTuning (s);
            s.set (voicePitch, 2.0f);
            s.set (voiceFormant, 2.7f);
            s.set (pitchRetune, 65.0f);
            s.set (voiceBrightness, 62.0f);
            doubles (s, 0, 0, -16);
            aftervoice (s, 7, 1.25f, 28);
            creativeRoom (s, 32, 10);
        }
    }
    else if (i <= 15)
    {
        // "Tactical Comms" rank studies.
        const int k = i - 12;
        // k is 0-3 for positions 12-15, and commsDrive i - 9 runs from 3 to 6. The compressor that
        // creativeFrame turned on is switched off, and positions 13 and 14 add a quiet tract
        // shadow at blend 12 and 20.
        s.set (voicePitch, bySlot (k, { -3.2f, -4.5f, -2.7f, -5.0f, 0, 0 }));
        s.set (voiceFormant, bySlot (k, { -2.6f, -3.2f, -2.1f, -3.5f, 0, 0 }));
        s.set (voiceBrightness, 46.0f);
        s.set (voiceTimbreBody, 2.5f);
        s.set (voiceTimbreNasal, 1.5f);
        s.set (commsEnabled, 1.0f);
        s.set (commsLowcut, i % 2 == 1 ? 550.0f : 500.0f);
        s.set (commsHighcut, bySlot (k, { 3200, 3400, 3300, 3400, 0, 0 }));
        s.set (commsFocus, bySlot (k, { 750, 800, 850, 750, 0, 0 }));
        s.set (commsPresence, 6.0f);
        s.set (fxEqEnabled, 1.0f);
        s.set (fxEqLowcut, 400.0f);
        s.set (fxEqPresence, 6.0f);
        s.set (fxEqAir, 0.0f);
        s.set (commsDrive, fl (i - 9));
        s.set (commsThreshold, -30.0f);
        s.set (commsRatio, 6.0f);
        s.set (commsRelease, 70.0f);
        s.set (commsLevel, 4.0f);
        s.set (commsBlend, 100.0f);
        s.set (masterFinalMono, 1.0f);
        s.set (fxCompEnabled, 0.0f);
        if (i == 13 || i == 14)
        {
            tract (s, 60, false, 0);
            s.set (vocoderCarrierStyle, 3.0f);
            s.set (vocoderDroneRoot, fl (34 + 3 * k));
            s.set (vocoderDroneInterval, 0.0f);
            s.set (vocoderBlend, i == 13 ? 12.0f : 20.0f);
            s.set (vocoderSource, 1.0f);
            s.set (vocoderUnvoiced, 0.0f);
        }
        if (i == 15)
        {
            orbital (s, 24, 25, 8, 8);
            s.set (orbitalStereo, 0.0f);
        }
    }
    else if (i <= 21)
    {
        // "Robot Lab": factoryState adds the tract robots' band and articulation.
        const int h = i - 16;
        // h 0-5 maps to factory 235-240, which factoryState later passes through applyTractRobot.
        // That replaces vocoderTract and carrierPulseFormant, so 700 + 480h (1660 at h 2) stands
        // only in creativeState's own result. The model is 1 for positions 16 and 19, 2 for 17 and
        // 21, and 0 otherwise.
        tract (s, h == 0 ? 30.0f : (h == 1 ? 80.0f : 100.0f), h == 0 || h == 4,
               i == 16 || i == 19 ? 1.0f : (i == 17 || i == 21 ? 2.0f : 0.0f));
        s.set (vocoderDroneRoot, fl (44 + 3 * h));
        s.set (carrierPulseFormant, fl (700 + 480 * h));
        s.set (vocoderCarrierStyle, h == 2 ? 3.0f : 0.0f);
        s.set (vocoderDroneInterval, 0.0f);
        s.set (voiceBrightness, fl (45 + 6 * h));
        if (h == 2)
            s.set (voiceFormant, -2.0f);
        if (h == 3)
            orbital (s, 110, 75, 20, 22);
        if (h == 4)
            digital (s, 8, 10000, false);
        if (h == 5)
        {
            orbital (s, -35, 110, 22, 18);
            aftervoice (s, -5, 0.8f, 15);
        }
    }
    else if (i <= 25)
    {
        // "Cinema Creatures".
        s.set (voicePitch, bySlot (i - 22, { -7, -5, 0, -12, 0, 0 }));
        // Positions 22-25 take voicePitch -7, -5, 0 and -12. Position 24 is the bright one, with
        // formant 1 and a model-2 tract; the others are darker, with formant -4.
        s.set (voiceFormant, i == 24 ? 1.0f : -4.0f);
        s.set (fxCompThreshold, -30.0f);
        s.set (fxCompRatio, 5.0f);
        s.set (voiceTimbreBody, i == 24 ? 0.0f : 3.0f);
        s.set (voiceBrightness, i == 24 ? 70.0f : 40.0f);
        if (i == 22)
        {
            creativeRoom (s, 24, 12);
            s.set (fxSatEnabled, 1.0f);
            s.set (fxSatDrive, 25.0f);
            s.set (fxSatBlend, 30.0f);
        }
        if (i == 23)
        {
            s.set (liquidEnabled, 1.0f);
            s.set (liquidBlend, 23.0f);
            s.set (liquidMetal, 60.0f);
            s.set (liquidShift, -7.0f);
            aftervoice (s, -7, 1.6f, 23);
        }
        if (i == 24)
        {
            tract (s, 70, false, 2);
            s.set (vocoderDroneRoot, 60.0f);
            orbital (s, 38, 200, 35, 30);
        }
        if (i == 25)
        {
            doubles (s, -12, 0, -18);
            s.set (characterEnabled, 1.0f);
            s.set (characterType, 6.0f);
            s.set (characterBlend, 15.0f);
            creativeRoom (s, 65, 18);
        }
    }
    else if (i <= 29)
    {
        // "Digital & Phone".
        const int k = i - 26;
        // k is 0-3: bits 8, 8, 4, 6 and rate 11000, 8000, 6000, 9000. Only 26 and 29 use
        // companding, and they also get a mono comms band and a tract shadow.
        digital (s, bySlot (k, { 8, 8, 4, 6, 0, 0 }), bySlot (k, { 11000, 8000, 6000, 9000, 0, 0 }), i == 26 || i == 29);
        if (i == 26 || i == 29)
        {
            s.set (commsEnabled, 1.0f);
            s.set (commsLowcut, 380.0f);
            s.set (commsHighcut, 2800.0f);
            s.set (commsFocus, 1300.0f);
            s.set (commsPresence, 2.0f);
            s.set (commsDrive, 1.0f);
            s.set (commsBlend, 100.0f);
            s.set (masterFinalMono, 1.0f);
        }
        if (i == 26)
        {
            tract (s, 75, false, 0);
            s.set (vocoderCarrierStyle, 3.0f);
            s.set (vocoderDroneRoot, 55.0f);
            s.set (vocoderBlend, 20.0f);
        }
        if (i == 29)
        {
            tract (s, 70, false, 2);
            s.set (vocoderDroneRoot, 48.0f);
            orbital (s, 90, 55, 18, 20);
            s.set (orbitalStereo, 0.0f);
        }
    }
    else
    {
        // "Creative Lab".
        switch (i)
        {
            // Positions 30-35 pair orbital, aftervoice and tract stages; default covers 35, the
            // highest position clampInt allows.
            case 30: orbital (s, 85, 90, 40, 35); break;
            case 31:
                orbital (s, -120, 240, 55, 45);
                creativeRoom (s, 45, 12);
                break;
            case 32: aftervoice (s, 7, 1.6f, 45); break;
            case 33:
                aftervoice (s, -12, 2.8f, 55);
                s.set (aftervoiceOrbit, 30.0f);
                s.set (aftervoiceWindow, 340.0f);
                break;
            case 34:
                tract (s, 75, true, 1);
                s.set (carrierPulseFormant, 1800.0f);
                orbital (s, 220, 48, 28, 25);
                break;
            default:
                tract (s, 85, true, 2);
                s.set (carrierPulseFormant, 2400.0f);
                aftervoice (s, 12, 2.2f, 55);
                s.set (aftervoiceWindow, 180.0f);
                break;
        }
    }
}

// The modern collection (255-290).
void modernChorus (State& s, int c, float blend) noexcept
{
    // Rate and depth step with c: c 2 gives rate 18 and depth 26.
    s.set (fxChorusEnabled, 1.0f);
    s.set (fxChorusRate, fl (12 + 3 * c));
    s.set (fxChorusDepth, fl (22 + 2 * c));
    s.set (fxChorusBlend, blend);
}

void shortReverb (State& s, int c, float blend) noexcept
{
    // fxWetDuck is 65 here and 70 in slapDelay; no modern slot calls both, so neither overrides
    // the other.
    s.set (fxReverbEnabled, 1.0f);
    s.set (fxReverbDecay, fl (20 + 3 * c));
    s.set (fxReverbPredelay, 12.0f);
    s.set (fxReverbBlend, blend);
    s.set (fxWetDuck, 65.0f);
}

void slapDelay (State& s, int c, float blend) noexcept
{
    s.set (fxDelayEnabled, 1.0f);
    // The time is 180 + 17c, so c 5 gives 265; feedback is fixed at 24.
    s.set (fxDelayTime, fl (180 + 17 * c));
    s.set (fxDelayFeedback, 24.0f);
    s.set (fxDelayBlend, blend);
    s.set (fxWetDuck, 70.0f);
}

void performance (State& s, float amount, float breakup) noexcept
{
    s.set (performanceEnabled, 1.0f);
    s.set (performanceMode, 2.0f);
    s.set (performanceAmount, amount);
    s.set (performanceBreakup, breakup);
}

void modernAftervoice (State& s, float pitch) noexcept
{
    s.set (aftervoiceEnabled, 1.0f);
    s.set (aftervoicePitch, pitch);
    s.set (aftervoiceWindow, 160.0f);
    s.set (aftervoiceDecay, 1.1f);
    s.set (aftervoiceMix, 28.0f);
}

void modernOrbital (State& s, float shift, float delay, float feedback, float mix) noexcept
{
    orbital (s, shift, delay, feedback, mix);
    // The orbital stage at stereo 100, where the rank voice and the creative uses set 0.
    s.set (orbitalStereo, 100.0f);
}

void modernDigital (State& s, float bits, float mix) noexcept
{
    // The digital stage fixed at rate 12000 with companding; only bits and mix vary.
    digital (s, bits, 12000, true);
    s.set (digitalMix, mix);
}

void modernTimbre (State& s, int i) noexcept
{
    // Positions 0-31 fall in four groups of eight, with c = i % 8 selecting the slot in each
    // group; all share the voice, EQ, compressor and de-esser set first. Body (c % 5) - 3 spans -3
    // to 1, and nasal 3 (c % 3) - 4 takes -4, -1 or 2. Slot 5 gets formant 3.5, body -3, nasal 2,
    // brightness 80 and width 55.
    const int c = i % 8;
    constexpr float formants[8] = { 1, 2, 3, 4, 2.5f, 3.5f, 4.5f, 1.5f };
    s.set (voiceEnabled, 1.0f);
    s.set (masterMix, 100.0f);
    turnOff (s, { voicePitch, voiceDepth, voiceBreath, voiceProfile });
    s.set (masterPeakGuard, 1.0f);
    s.set (enginePitchMethod, 1.0f);
    s.set (inputHighpass, 75.0f);
    s.set (voiceBrightness, fl (70 + 2 * c));
    s.set (voiceWidth, fl (35 + 4 * c));
    s.set (masterWidth, 55.0f);
    s.set (voiceConsonantGuard, 45.0f);
    s.set (fxCompEnabled, 1.0f);
    s.set (fxCompThreshold, -24.0f);
    s.set (fxCompRatio, 3.0f);
    s.set (fxCompRelease, 95.0f);
    s.set (fxEqEnabled, 1.0f);
    s.set (fxEqLowcut, 80.0f);
    s.set (fxEqPresence, 2.5f);
    s.set (fxEqAir, fl (2 + 0.2 * c));
    s.set (fxDeessEnabled, 1.0f);
    s.set (fxDeessAmount, 28.0f);
    s.set (fxDeessRange, 3.0f);
    s.set (voiceFormant, formants[c]);
    s.set (voiceTimbreBody, fl ((c % 5) - 3));
    s.set (voiceTimbreNasal, fl (3 * (c % 3) - 4));

    if (i <= 7)
    {
        // Tract colours.
        if (c == 2 || c == 5)
            modernChorus (s, c, fl (c + 16));
        // Tract colours (positions 0-7): chorus on slots 2 and 5, saturation on 4 and 7, a slap on
        // 7, and a short reverb on the odd slots other than 7.
        if (c == 4 || c == 7)
        {
            s.set (fxSatEnabled, 1.0f);
            s.set (fxSatDrive, fl (18 + 2 * c));
            s.set (fxSatTone, 75.0f);
            s.set (fxSatBlend, 25.0f);
        }
        if (c == 7)
            slapDelay (s, c, 14);
        if (c % 2 == 1 && c != 7)
            shortReverb (s, c, fl (8 + c));
    }
    else if (i <= 15)
    {
        // Textures.
        switch (c)
        {
            // Textures (positions 8-15): one stage or pair per slot; slot 7 is the aftervoice at
            // pitch 12.
            case 0: performance (s, 35, 0); break;
            case 1:
                modernDigital (s, 10, 70);
                modernChorus (s, c, 22);
                break;
            case 2: modernOrbital (s, 85, fl (42 + 7 * c), fl (18 + 2 * c), 28); break;
            case 3: performance (s, 52, 25); break;
            case 4:
                modernOrbital (s, 210, fl (42 + 7 * c), fl (18 + 2 * c), 35);
                shortReverb (s, c, 12);
                break;
            case 5:
                modernDigital (s, 6, 42);
                slapDelay (s, c, 18);
                break;
            case 6:
                performance (s, 24, 12);
                modernChorus (s, c, 30);
                break;
            default: modernAftervoice (s, 12); break;
        }
    }
    else if (i <= 23)
    {
        // Synthetic carriers.
        constexpr float roots[8] = { 62, 67, 69, 72, 64, 76, 67, 72 };
        // Positions 16-23: a full-blend vocoder carrier per slot, with its root from roots[c].
        // Since 16 is even, i % 2 equals c % 2, so odd slots take wave 1 and five bands.
        // modernOutputDb trims this group by -5 instead of -3.
        s.set (ensembleEnabled, 1.0f);
        s.set (ensembleTab, 1.0f);
        s.set (vocoderCarrier, 0.0f);
        s.set (vocoderDroneRoot, roots[c]);
        s.set (carrierFollowVoice, 0.0f);
        s.set (vocoderCarrierStyle, c == 0 || c == 6 ? 2.0f : (c == 3 ? 3.0f : 0.0f));
        s.set (vocoderDroneInterval, 0.0f);
        s.set (carrierModel, fl (c % 3));
        s.set (vocoderWave, fl (i % 2));
        s.set (vocoderNoise, 0.0f);
        s.set (vocoderLevel, -3.0f);
        s.set (vocoderDesign, 1.0f);
        s.set (vocoderSpeechBands, fl (4 + i % 2));
        s.set (vocoderBlend, 100.0f);
        s.set (voiceStrictCharacter, 1.0f);
        s.set (vocoderUnvoiced, 0.0f);
        s.set (vocoderLow, 100.0f);
        s.set (vocoderHigh, 10000.0f);
        s.set (vocoderBandwidth, 125.0f);
        s.set (vocoderTilt, fl (2 + 0.5 * c));
        s.set (vocoderAttack, 4.0f);
        s.set (vocoderRelease, 65.0f);
        s.set (vocoderSpeechSnap, 15.0f);
        s.set (vocoderTract, fl (45 + 5 * c));
        s.set (carrierPulseFormant, fl (1900 + 220 * c));
        s.set (carrierArticulation, 70.0f);
        s.set (voiceConsonantGuard, 0.0f);
        s.set (voiceFormant, fl (0.35 * c));
        if (c == 6)
            modernChorus (s, c, 18);
        else if (c == 4)
            modernOrbital (s, 120, 70, 26, 18);
        else if (c % 2 == 1)
            shortReverb (s, c, 10);
    }
    else
    {
        // Transposed leads.
        constexpr float pitches[8] = { 2, 3, 4, 5, 7, 9, 12, 7 };
        // Positions 24-31: pitch from pitches[c] with formant preserve on, and 0.6 times the
        // group's formant. Slot 4 gets pitch 7 and formant 0.6 times 2.5, which is 1.5, while slot
        // 6 (pitch 12) keeps formant 0.
        s.set (voicePitch, pitches[c]);
        s.set (voicePreserve, 1.0f);
        s.set (voiceFormant, c == 6 ? 0.0f : fl (0.6 * static_cast<double> (formants[c])));
        switch (c)
        {
            case 6: modernAftervoice (s, 7); break;
            case 3: modernDigital (s, 10, 25); break;
            case 1: slapDelay (s, c, 17); break;
            case 4:
                performance (s, 14, 0);
                shortReverb (s, c, 8);
                break;
            case 7:
                s.set (ensembleEnabled, 1.0f);
                s.set (ensembleTab, 0.0f);
                s.set (harmonyMode, 0.0f);
                s.set (harmony1Interval, 7.0f);
                s.set (harmony2Interval, 12.0f);
                s.set (harmony1Level, -18.0f);
                s.set (harmony2Level, -21.0f);
                s.set (harmony1Pan, -50.0f);
                s.set (harmony2Pan, 50.0f);
                s.set (harmony3Level, -60.0f);
                s.set (harmony4Level, -60.0f);
                break;
            case 2:
            case 5: modernChorus (s, c, 18); break;
            default: break;
        }
    }
}

// "Tactical Comms" rank voices (modern 32-35).
void modernRankVoice (State& s, int h) noexcept
{
    // Positions 32-35 with h 0-3: a mono comms voice with masterWidth 0, where h 1 turns the voice
    // stage off. modernOutputDb leaves this group at 0.
    s.set (masterMix, 100.0f);
    s.set (masterPeakGuard, 1.0f);
    s.set (voiceEnabled, h == 1 ? 0.0f : 1.0f);
    s.set (enginePitchMethod, 1.0f);
    s.set (voicePitch, bySlot (h, { -1.2f, 0, -1.5f, -0.5f, 0, 0 }));
    s.set (voiceFormant, bySlot (h, { -0.8f, 0, -1.0f, -0.4f, 0, 0 }));
    s.set (voicePreserve, 1.0f);
    s.set (voiceDepth, 0.0f);
    s.set (voiceBreath, 0.0f);
    s.set (voiceBrightness, 57.0f);
    s.set (voiceConsonantGuard, 70.0f);
    s.set (inputHighpass, 75.0f);
    s.set (masterFinalMono, 1.0f);
    s.set (masterWidth, 0.0f);
    s.set (commsEnabled, 1.0f);
    s.set (commsBlend, 100.0f);
    s.set (commsLowcut, h == 1 ? 380.0f : 420.0f);
    s.set (commsHighcut, h == 3 ? 3400.0f : 3000.0f);
    s.set (commsFocus, h == 1 ? 700.0f : (h == 3 ? 900.0f : 750.0f));
    s.set (commsPresence, h == 3 ? 4.0f : 6.0f);
    s.set (commsDrive, bySlot (h, { 10, 8, 12, 9, 0, 0 }));
    s.set (commsThreshold, h == 2 ? -29.0f : -32.0f);
    s.set (commsRatio, h == 1 ? 6.0f : 8.0f);
    s.set (commsRelease, bySlot (h, { 60, 75, 45, 90, 0, 0 }));
    s.set (commsLevel, 3.0f);
    if (h == 2)
    {
        orbital (s, 55, 24, 0, 5);
        s.set (orbitalStereo, 0.0f);
    }
    if (h == 3)
    {
        digital (s, 12, 24000, true);
        s.set (digitalMix, 18.0f);
    }
}

// Natural voices 126-145 before refinement: the prologue, then the register,
// formant and colour of the voice from the male or female table.
void applyNaturalVoiceBase (State& s, int index) noexcept
{
    // Voices 126-135 read row 0 of the natural tables and 136-145 read row 1, at column v 0-9.
    // Index 139 is row 1, v 3: brightness 45 + 12 = 57, presence 1.1 times (0 - 1) = -1.1, and air
    // 0.6 times (3 - 2) = 0.6.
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

// A linear search for the row of this factory index. The first match wins, and nullptr means the
// voice has no such finish, so the caller skips that block.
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
    // The room and modulation finishes share the space stage. Modulation runs after the room and
    // sets spaceReverbEnabled to 0, so a voice listed in both ends with the reverb off.
    if (const auto* f = findFinish (naturalRoom, index))
    {
        s.set (spaceEnabled, 1.0f);
        s.set (spaceDelayEnabled, 0.0f);
        s.set (spaceReverbEnabled, 1.0f);
        s.set (spaceReverbDuck, 32.0f);
        // The key order matches the row's value columns 0-6.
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
    // The gate finish also forces mono output.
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
    // Starts from the finished factoryState(6), the first tactical comms preset, so its finishing
    // steps are already included; factoryState(146) then runs its own post-steps on this result.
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
    // k is 0-5 for factory 235-240; this replaces the tract amount and pulse formant that
    // creativePosition set. k 2 gets tract 70 and pulse formant 1400 + 600 = 2000.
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
    // Used only for recipe index 4, after State::recipe has built it.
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
    // An exact, case-sensitive match on the catalogue category of the index.
    return category == "Radio" || category == "Masks" || category == "Legacy" || category == "Radio Scenes"
           || category == "Tactical Comms" || category == "Digital & Phone";
}

// The studio finish shared by most of the library: EQ on with a minimum of presence,
// air and brightness, warm saturation, gentler de-essing and a brighter vocoder band.
void applyFinishingPass (State& s) noexcept
{
    // Raises presence, air and brightness to floors, raises the saturation tone only where
    // saturation is on, and raises vocoder high and tilt only for tab-1 ensembles; de-essing is
    // only capped. A preset with presence -0.8 and de-ess 55 leaves with 2 and 42.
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

} // namespace

std::span<const FactoryEntry> factoryEntries() noexcept { return factoryEntryTable; }

// The browsing order, a permutation of all factory indices as checked above.
std::span<const int> factoryCatalog() noexcept { return factoryOrderTable; }

std::span<const FactoryEntry> professionalEntries() noexcept { return professionalEntryTable; }
std::span<const FactoryEntry> extendedEntries() noexcept { return extendedEntryTable; }
std::span<const FactoryEntry> creativeEntries() noexcept { return creativeEntryTable; }
std::span<const FactoryEntry> modernEntries() noexcept { return modernEntryTable; }

std::span<const SignaturePreset> signaturePresets() noexcept { return signatureTable; }

// A linear search for index in the browsing order, returning the next or previous entry and
// wrapping at the ends. With the order {5, 2, 9}, 9 forward gives 5 and 5 backward gives 9. An
// index absent from the order, which since the order is a permutation can only be out of range,
// yields the first or last entry.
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
    // std::to_array copies the tables; the declared sizes 12 and 8 must equal the tables' lengths,
    // or this does not compile.
    const std::array<float, 12> promoVoiceOutputDb = std::to_array (promoVoiceOutputDbTable);
    const std::array<float, 8> narrationVoiceOutputDb = std::to_array (narrationVoiceOutputDbTable);
} // namespace refinements

// Positions 0-11 read the promo trims and 12-19 the narration trims (position 15 reads entry 3).
// Positions 20-35 read professionalOutputDbTable at the position itself, so that table needs 36
// entries.
float professionalOutputDb (int position) noexcept
{
    position = clampInt (position, 0, 35);
    if (position <= 11)
        return refinements::promoVoiceOutputDb[static_cast<std::size_t> (position)];
    if (position <= 19)
        return refinements::narrationVoiceOutputDb[static_cast<std::size_t> (position - 12)];
    return professionalOutputDbTable[position];
}

// The steps match extendedRework's groups: -8 for 0-11, -4 for the dub reworks 12-14, -3 for the
// human cores 15-18, and -1 for the scenes.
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

// -5 for the synthetic carriers 16-23, 0 for the rank voices 32-35, and -3 otherwise.
float modernOutputDb (int position) noexcept
{
    position = clampInt (position, 0, 35);
    if (position > 31)
        return 0.0f;
    if (position >= 16 && position <= 23)
        return -5.0f;
    return -3.0f;
}

// Dispatches by the same ranges as factoryStateRaw. Index 200 is extended position 17, giving -3;
// index 300 reads signatureTable[9].trimDb; recipes 0-5 and indices past the end give 0.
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

// Spoken positions 0-19 build on the spoken chain and are then refined as promo (0-11) or
// narration (12-19). Vocal positions 20-35 come wholly from their row and return before any
// refinement. factoryStateRaw sets factoryIndex, not this function.
State professionalState (int position) noexcept
{
    position = clampInt (position, 0, 35);
    State s;
    professionalFrame (s);
    if (position >= 20)
    {
        applyVocalRow (s, vocalTable[position - 20]);
        return s;
    }
    applySpokenChain (s, position);
    if (position <= 11)
        refinements::refinePromoVoice (s, position);
    else
        refinements::refineNarrationVoice (s, position - 12);
    return s;
}
// Positions 0-14 copy a source preset and rework it; 15-35 are built from extendedFrame. Sources
// 1-14 come through factoryState, so they carry its post-steps, while position 0 uses the raw
// natural voice. Position 6, for example, starts from index 96 and position 8 from index 6.
State extendedState (int position) noexcept
{
    const int i = clampInt (position, 0, 35);
    State s;
    if (i >= 15)
        extendedScene (s, i);
    else
    {
        if (i == 0)
            s = detail::irisCoreSourceState();
        else if (i <= 7)
            s = factoryState (96 + (i % 6));
        else if (i <= 11)
            s = factoryState (i - 2);
        else
            s = factoryState (72);
        extendedRework (s, i);
    }
    // Overwrites the source's factoryIndex with this preset's own.
    s.set (factoryIndex, static_cast<float> (183 + i));
    return s;
}

State creativeState (int position) noexcept
{
    const int i = clampInt (position, 0, 35);
    State s;
    creativeFrame (s);
    creativePosition (s, i);
    s.set (factoryIndex, static_cast<float> (219 + i));
    return s;
}

State modernState (int position) noexcept
{
    const int i = clampInt (position, 0, 35);
    State s;
    // A shorter reset than creativeFrame's: voicePitch, voiceFormant and voiceConsonantGuard are
    // left to modernTimbre and modernRankVoice, which both set them.
    detail::effectsOff (s);
    turnOff (s, { pitchEnabled, ensembleEnabled, vectorEnabled, characterEnabled, voiceRegisterEnabled, radioSceneEnabled,
                  commsEnabled, masterRmsMatch, radioTexture, radioSquelch, mod1Amount, mod2Amount, mod3Amount, mod4Amount });
    if (i <= 31)
        modernTimbre (s, i);
    else
        modernRankVoice (s, i - 32);
    s.set (factoryIndex, static_cast<float> (255 + i));
    return s;
}


namespace detail
{
    void effectsOff (State& s) noexcept
    {
        // The seven effect switches; frames and the prologue call this so that a preset runs only
        // the effects it turns back on.
        for (Key key : { fxEqEnabled, fxCompEnabled, fxDeessEnabled, fxSatEnabled, fxChorusEnabled, fxDelayEnabled,
                         fxReverbEnabled })
            s.set (key, 0.0f);
    }

    State commonPrologue (int index) noexcept
    {
        // The starting state for indices 6-145. The compressor threshold and de-ess amount are set
        // while those effects stay off, so a family that only switches the compressor on runs it
        // at -26.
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

    // Natural voice 139 before refineNaturalVoice; extended position 0 starts from it.
    State irisCoreSourceState() noexcept { return factoryStateRaw (139); }
} // namespace detail

namespace refinements
{
    void refineNaturalVoice (State& s, int voice) noexcept
    {
        // RMS match off and the -1.5 ceiling apply even to a voice outside 0-19, which then gets
        // nothing else. Each refinement column is written to both of its keys, followed by the
        // finishes for factory index 126 + voice.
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

    void refinePromoVoice (State& s, int voice) noexcept
    {
        // Promo voices 0-11 only; any other number leaves the state unchanged.
        if (voice < 0 || voice > 11)
            return;
        refinementCommon (s);
        refineSpokenVoice (s, voice);
    }

    void refineNarrationVoice (State& s, int voice) noexcept
    {
        // Narration voice 0-7 maps to spoken position 12-19; pitch correction and breath are
        // turned off before the spoken values.
        if (voice < 0 || voice > 7)
            return;
        refinementCommon (s);
        s.set (pitchEnabled, 0.0f);
        s.set (voiceBreath, 0.0f);
        s.set (masterPeakGuard, 1.0f);
        refineSpokenVoice (s, 12 + voice);
    }

    void tuning (State& s, int mode, float amount, float retune, float humanize, float tolerance, float expression) noexcept
    {
        // Hysteresis is 10 in mode 2 and 24 otherwise; the consonant guard is set to 78 whatever
        // the arguments.
        s.set (pitchEnabled, 1.0f);
        s.set (pitchMode, static_cast<float> (mode));
        s.set (pitchRoot, 0.0f);
        s.set (pitchScale, 0.0f);
        s.set (pitchAmount, amount);
        s.set (pitchRetune, retune);
        s.set (pitchHumanize, humanize);
        s.set (pitchTolerance, tolerance);
        s.set (pitchExpression, expression);
        s.set (pitchHysteresis, mode == 2 ? 10.0f : 24.0f);
        s.set (voiceConsonantGuard, 78.0f);
    }

    void harmony (State& s, int mode, const int (&intervals)[4], const float (&levels)[4], float fineSpread) noexcept
    {
        constexpr Key intervalKeys[4] = { harmony1Interval, harmony2Interval, harmony3Interval, harmony4Interval };
        constexpr Key levelKeys[4] = { harmony1Level, harmony2Level, harmony3Level, harmony4Level };
        constexpr Key panKeys[4] = { harmony1Pan, harmony2Pan, harmony3Pan, harmony4Pan };
        // Pans are fixed at -65, 65, -30 and 30, so voices 3 and 4 sit narrower than in
        // harmonyStack, which pans them at -65 and 65.
        constexpr float pans[4] = { -65.0f, 65.0f, -30.0f, 30.0f };
        s.set (ensembleEnabled, 1.0f);
        s.set (ensembleTab, 0.0f);
        s.set (harmonyMode, static_cast<float> (mode));
        for (std::size_t v = 0; v < 4; ++v)
        {
            s.set (intervalKeys[v], static_cast<float> (intervals[v]));
            s.set (levelKeys[v], levels[v]);
            s.set (panKeys[v], pans[v]);
        }
        s.set (harmonyFineSpread, fineSpread);
    }
} // namespace refinements

State factoryStateRaw (int index) noexcept
{
    // Builds a preset without factoryState's post-steps. The clamp stops at 290, so signature
    // indices 291 and above become the last modern preset here; only factoryState builds
    // signatures. Ranges are tested from the top down, so each check needs only its lower bound.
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
        // professionalState does not set factoryIndex, so it is set here.
        s.set (factoryIndex, static_cast<float> (index));
        return s;
    }
    if (index <= 5)
    {
        // Recipes 0-5 come from State::recipe, with no prologue.
        State s;
        s.recipe (index);
        return s;
    }
    if (index == 146)
        return radioScenePreset();

    // Indices 6-145: the prologue, then the natural voice base for 126-145, or a generated family
    // or laboratory for 6-125.
    State s = detail::commonPrologue (index);
    if (index >= 126)
        applyNaturalVoiceBase (s, index);
    else
        applyGeneratedFamily (s, index);
    return s;
}

State factoryState (int index) noexcept
{
    // Clamps to the full catalogue, signatures included.
    index = clampInt (index, 0, factoryPresetCount - 1);

    if (index >= 291)
    {
        // Signature rows are built by their own function and variant, and return without the pitch
        // method, studio window, refinements or finishing pass.
        const auto& row = signatureTable[index - 291];
        State s = row.build (row.variant);
        s.set (factoryIndex, static_cast<float> (index));
        return s;
    }

    State state = factoryStateRaw (index);
    // Every preset past this point gets pitch method 1, whatever its builder set.
    state.set (enginePitchMethod, 1.0f);
    // Vocoder-only means ensemble on, tab 1, and blend at least 99.99. A preset built on
    // vocoderVoice or tract with its blend untouched qualifies; vectorOrMotion slot 5 without
    // motion (blend 45) does not.
    const bool vocoderOnly = state[ensembleEnabled] > 0.5f && static_cast<int> (state[ensembleTab]) == 1
                             && state[vocoderBlend] >= 99.99f;
    state.set (engineStudioWindow, vocoderOnly ? 1.0f : 0.0f);

    // Natural voices return after their refinement, skipping the tract, mask and finishing steps.
    if (index >= 126 && index <= 145)
    {
        refinements::refineNaturalVoice (state, index - 126);
        return state;
    }
    // Spoken professional presets 147-166 are returned unfinished; vocal ones 167-182 go on to the
    // category check.
    if (index >= 147 && index <= 166)
        return state;
    if (index >= 235 && index <= 240)
        applyTractRobot (state, index - 235);
    if (index == 4)
        applyDarkMask (state);
    // Recipes 0-5 never get the finishing pass, nor do the categories listed in skipsFinishing;
    // index 4 has just been darkened above.
    if (index <= 5 || skipsFinishing (factoryEntryTable[static_cast<std::size_t> (index)].category))
        return state;

    applyFinishingPass (state);
    return state;
}
} // namespace talvery::ui
