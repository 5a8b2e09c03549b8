// The ten builders of the signature presets (factory indices 291-352). Each variant is a
// short list of settings on top of its builder's common ones; twelve rework the finished
// states of other factory presets.
#include "core/FactoryPresets.h"

#include <initializer_list>

namespace talvery::ui::signature
{
namespace
{
// One parameter write in a preset list: the key and the value that apply passes to s.set.
struct Setting
{
    Key key;
    // The value as State takes it. Integer literals in the lists, such as mode numbers and
    // switches written 0 or 1, become floats here, just as scenario, layer and signatureHarmony
    // turn their int choices into floats with static_cast.
    float value;
};

using Settings = std::initializer_list<Setting>;

// Writes each setting into s through s.set, in the order the list gives. The builders rely on that
// order: the common list comes first and the variant's list after it. Where both name a key, the
// variant's value is the later write. In voiceState, for example, the shared list sets
// pitchEnabled 0 and "Roomless Lead" then sets it to 1.
void apply (State& s, Settings settings) noexcept
{
    for (const auto& setting : settings)
        s.set (setting.key, setting.value);
}

// Pins a requested variant into 0..last, so any int becomes a valid index: with last 7, -3 gives
// 0, 12 gives 7 and 5 stays 5. Each builder passes its own last index, and its switch lists cases
// up to last - 1 with the last variant under default. So a value above the range lands on the last
// preset and one below it on the first.
constexpr int clampVariant (int variant, int last) noexcept
{
    return variant < 0 ? 0 : (variant > last ? last : variant);
}

// The spatial rack with exactly the listed stages on.
void rack (State& s, bool delay, bool reverb, bool modulation, bool drive) noexcept
{
    // The rack itself is switched on by every call, even when all four stage flags are false.
    s.set (spaceEnabled, 1.0f);
    // Every stage gets an explicit 0 or 1, not just the listed ones turned on. Whatever the
    // starting state held for the stages, afterwards only the named ones are at 1. Example: rack
    // (s, true, false, false, true) leaves delay and drive at 1 and reverb and modulation at 0.
    s.set (spaceDelayEnabled, delay ? 1.0f : 0.0f);
    s.set (spaceReverbEnabled, reverb ? 1.0f : 0.0f);
    s.set (spaceModEnabled, modulation ? 1.0f : 0.0f);
    s.set (spaceDriveEnabled, drive ? 1.0f : 0.0f);
}

// A live scenario with the environment's own starting values.
void scenario (State& s, int type, float amount) noexcept
{
    // Enables the scenario and stores the type as a float. The caller's amount goes in unchanged;
    // the calls in this file pass 70, 80, 85 or 100.
    s.set (scenarioEnabled, 1.0f);
    s.set (scenarioType, static_cast<float> (type));
    s.set (scenarioAmount, amount);
    // At most one further key is set per type, and only for types 1 to 5, 8 and 9. Types 6 and 7,
    // 0 and any other value fall to default and add nothing. None of the preset lists in this file
    // sets scenarioRoom, scenarioOcclusion, scenarioSignal or scenarioDistance itself, so these
    // are their only writes here.
    switch (type)
    {
        case 1: s.set (scenarioRoom, 14.0f); break;
        case 2: s.set (scenarioRoom, 28.0f); break;
        case 3: s.set (scenarioOcclusion, 70.0f); break;
        case 4: s.set (scenarioRoom, 70.0f); break;
        // Types 2 and 5 start from the same room value, 28.
        case 5: s.set (scenarioRoom, 28.0f); break;
        case 8: s.set (scenarioSignal, 75.0f); break;
        case 9: s.set (scenarioDistance, 65.0f); break;
        default: break;
    }
}

// Turns the voice layer on with a mode and three amounts. The arguments map in order to
// voiceLayerMode, voiceLayerMix, voiceLayerFocus (tone) and voiceLayerReactivity (response). For
// "Pale Cathedral", layer (s, 1, 55, 60, 50) gives mode 1, mix 55, focus 60 and reactivity 50.
void layer (State& s, int mode, float mix, float tone, float response) noexcept
{
    s.set (voiceLayerEnabled, 1.0f);
    s.set (voiceLayerMode, static_cast<float> (mode));
    s.set (voiceLayerMix, mix);
    s.set (voiceLayerFocus, tone);
    s.set (voiceLayerReactivity, response);
}

// The vocoder page on, with a carrier chosen by the caller.
void vocoder (State& s) noexcept
{
    // Shares ensembleEnabled and ensembleTab with signatureHarmony. That function writes tab 0 and
    // this one tab 1, so on one state whichever runs last decides the tab. No variant in this file
    // calls both.
    s.set (ensembleEnabled, 1.0f);
    s.set (ensembleTab, 1.0f);
    // Level 0 and blend 100 are starting values. Several callers follow with their own
    // vocoderBlend: 80, 70, 60, 55, 50 or 45. vocoderCarrier is not set here, and every caller in
    // this file sets it in the list that comes next.
    s.set (vocoderLevel, 0.0f);
    s.set (vocoderBlend, 100.0f);
}

// Fills all four harmony voices from three parallel arrays, one entry per voice: voice n + 1 gets
// intervals[n], levels[n] and pans[n]. The reference-to-array parameters fix each braced list at
// four entries; a longer list does not compile. For "Chord Loom", voice 2 gets interval 7, level
// -10 and pan 70.
void signatureHarmony (State& s, int mode, const float (&intervals)[4], const float (&levels)[4],
                       const float (&pans)[4]) noexcept
{
    // Row v holds the interval, level and pan keys of voice v + 1. The loop below writes columns
    // 0, 1 and 2 of each row from the matching array.
    constexpr Key keys[4][3] = { { harmony1Interval, harmony1Level, harmony1Pan },
                                 { harmony2Interval, harmony2Level, harmony2Pan },
                                 { harmony3Interval, harmony3Level, harmony3Pan },
                                 { harmony4Interval, harmony4Level, harmony4Pan } };
    s.set (ensembleEnabled, 1.0f);
    // Tab 0 here, against the tab 1 that vocoder writes to the same key.
    s.set (ensembleTab, 0.0f);
    s.set (harmonyMode, static_cast<float> (mode));
    // v is a std::size_t, so it indexes the key table and the three arrays directly. The four
    // passes write twelve settings, all four voices every time, even where a preset gives some
    // voices interval 0.
    for (std::size_t v = 0; v < 4; ++v)
    {
        s.set (keys[v][0], intervals[v]);
        s.set (keys[v][1], levels[v]);
        s.set (keys[v][2], pans[v]);
    }
}

// Common settings shared by the scenario, character and communication builders.
State sceneCommon (float highpass) noexcept
{
    // Starts from a default State and adds the common list. The highpass is the one value that
    // differs between callers: 58 for scenarioState, 57 for characterState and 70 for
    // communicationState. The state is returned by value, and each variant writes its own settings
    // over it.
    State s;
    apply (s, { { enginePitchMethod, 1 }, { pitchEnabled, 0 }, { fxReverbEnabled, 0 }, { inputHighpass, highpass },
                { masterPeakGuard, 1 }, { masterPeakCeiling, -1.5f } });
    return s;
}
} // namespace

// Builds the eight vocal presets: a default State, one shared list, then the chosen variant's list
// on top.
State voiceState (int variant) noexcept
{
    State s;
    // The shared ceiling here is -1, where the other builders write -1.5. The shared
    // voiceConsonantGuard of 45 lasts only in "Hearth Choir"; every other variant sets its own
    // value: 78, 70, 60, 60, or 0 for the three vocoder variants.
    apply (s, { { enginePitchMethod, 1 }, { pitchEnabled, 0 }, { fxReverbEnabled, 0 }, { masterPeakGuard, 1 },
                { masterPeakCeiling, -1 }, { inputHighpass, 68 }, { voiceConsonantGuard, 45 } });
    switch (clampVariant (variant, 7))
    {
        case 0: // "Roomless Lead": gentle scale correction, close and dry.
            apply (s, { { pitchEnabled, 1 }, { pitchScale, 4 }, { pitchRetune, 62 }, { pitchHumanize, 80 },
                        { pitchAmount, 52 }, { pitchTolerance, 12 }, { pitchExpression, 85 }, { voiceConsonantGuard, 78 },
                        { fxEqPresence, 1.6f }, { fxCompThreshold, -22 }, { fxCompRatio, 2.8f }, { fxCompRelease, 85 },
                        { voiceTimbreBody, 1.5f } });
            break;
        case 1: // "Voltage Staircase": hard tune, driven, with an eighth-note echo.
            apply (s, { { pitchEnabled, 1 }, { pitchMode, 2 }, { pitchAmount, 100 }, { pitchRetune, 0 },
                        { pitchHumanize, 0 }, { pitchTolerance, 0 }, { pitchHysteresis, 10 }, { voiceFormant, 0.3f },
                        { voiceBrightness, 62 }, { voiceConsonantGuard, 70 }, { fxEqPresence, 2.5f }, { fxEqAir, 2 },
                        { fxCompThreshold, -26 }, { fxCompRatio, 4 }, { fxCompRelease, 60 }, { fxSatEnabled, 1 },
                        { fxSatDrive, 42 }, { fxSatTone, 68 }, { fxSatBlend, 32 }, { fxDelayEnabled, 1 },
                        { fxDelaySync, 1 }, { fxDelayDivision, 3 }, { fxDelayFeedback, 28 }, { fxDelayBlend, 16 },
                        { fxWetDuck, 65 } });
            break;
        case 2: // "Porcelain Octave": an octave up with lifted formants and a fine chorus.
            apply (s, { { voicePitch, 12 }, { voicePreserve, 1 }, { voiceFormant, 2.5f }, { voiceFormantLift, 3 },
                        { voiceBrightness, 64 }, { voiceWidth, 58 }, { voiceConsonantGuard, 60 }, { fxEqPresence, 2.2f },
                        { fxEqAir, 2.4f }, { fxCompThreshold, -24 }, { fxCompRatio, 3 }, { fxChorusEnabled, 1 },
                        { fxChorusRate, 18 }, { fxChorusDepth, 24 }, { fxChorusBlend, 18 } });
            break;
        case 3: // "Hearth Choir": four diatonic voices in a warm room.
            signatureHarmony (s, 0, { 4, -3, 7, -12 }, { -7, -10, -14, -12 }, { -80, 72, 32, -25 });
            // fxReverbEnabled 1 reverses the shared 0, which makes this the only voiceState
            // variant with the effect reverb on.
            apply (s, { { pitchScale, 1 }, { harmonyFineSpread, 14 }, { voiceWidth, 66 }, { voiceBrightness, 44 },
                        { fxCompThreshold, -25 }, { fxReverbEnabled, 1 }, { fxReverbDecay, 46 }, { fxReverbPredelay, 34 },
                        { fxReverbBlend, 18 }, { fxWetDuck, 32 } });
            break;
        case 4: // "Chord Loom": the harmony voices play the MIDI chord.
            // Mode 2 here, against mode 0 in "Hearth Choir". The intervals 4, 7, 12 and -12 are
            // still written, because signatureHarmony always writes every voice.
            signatureHarmony (s, 2, { 4, 7, 12, -12 }, { -8, -10, -12, -14 }, { -70, 70, -35, 35 });
            apply (s, { { harmonyFineSpread, 10 }, { voiceWidth, 62 }, { voiceBrightness, 52 }, { voiceConsonantGuard, 60 },
                        { fxCompThreshold, -24 }, { fxCompRatio, 3 } });
            break;
        case 5: // "Saw Motet": a saw vocoder played from MIDI, widened by chorus.
            // vocoder runs first so that the list after it can replace its starting values. The
            // three vocoder variants (5, 6 and the default) all call it the same way and differ
            // only in the list that follows.
            vocoder (s);
            apply (s, { { vocoderCarrier, 0 }, { vocoderCarrierStyle, 0 }, { vocoderWave, 0 }, { vocoderDesign, 0 },
                        { vocoderBands, 3 }, { vocoderAttack, 2 }, { vocoderRelease, 40 }, { vocoderUnvoiced, 30 },
                        { vocoderHigh, 10000 }, { voiceConsonantGuard, 0 }, { fxDeessEnabled, 0 }, { fxEqPresence, 2 },
                        { fxEqAir, 2.5f }, { fxCompThreshold, -24 }, { fxCompRatio, 3.5f }, { fxChorusEnabled, 1 },
                        { fxChorusRate, 25 }, { fxChorusDepth, 35 }, { fxChorusBlend, 22 } });
            break;
        case 6: // "Pulsar Mouth": pulsar bursts shaped by a talk-box tract that follows the voice.
            vocoder (s);
            apply (s, { { vocoderCarrier, 0 }, { vocoderCarrierStyle, 0 }, { carrierFollowVoice, 1 }, { carrierModel, 2 },
                        { carrierPulseFormant, 1600 }, { vocoderTract, 80 }, { carrierArticulation, 60 },
                        { vocoderDesign, 1 }, { vocoderSpeechBands, 4 }, { vocoderBandwidth, 100 }, { vocoderNoise, 0 },
                        { vocoderUnvoiced, 10 }, { vocoderSpeechSnap, 55 }, { vocoderAttack, 2 }, { vocoderRelease, 40 },
                        { voiceStrictCharacter, 1 }, { voiceConsonantGuard, 0 }, { voiceBrightness, 58 } });
            break;
        default: // "Quartz Drone": a glass drone on a fixed root, washed by a quarter-note echo.
            vocoder (s);
            apply (s, { { vocoderCarrier, 2 }, { vocoderCarrierStyle, 4 }, { vocoderDroneRoot, 50 },
                        { vocoderDroneInterval, 7 }, { vocoderDroneMotion, 35 }, { vocoderDroneNoise, 20 },
                        { vocoderDesign, 0 }, { vocoderBands, 3 }, { vocoderAttack, 8 }, { vocoderRelease, 180 },
                        { vocoderHigh, 11000 }, { vocoderTilt, 2.5f }, { voiceConsonantGuard, 0 }, { fxEqAir, 3 },
                        { fxDelayEnabled, 1 }, { fxDelaySync, 1 }, { fxDelayDivision, 2 }, { fxDelayFeedback, 45 },
                        { fxDelayBlend, 24 }, { fxWetDuck, 40 } });
            break;
    }
    return s;
}

// Builds the ten effect presets. The shared list turns pitch correction and the effect EQ,
// compressor, de-esser and reverb off, so a variant has only what its own list switches on added
// to that base.
State effectState (int variant) noexcept
{
    State s;
    apply (s, { { pitchEnabled, 0 }, { enginePitchMethod, 1 }, { inputHighpass, 60 }, { fxEqEnabled, 0 },
                { fxCompEnabled, 0 }, { fxDeessEnabled, 0 }, { fxReverbEnabled, 0 }, { masterPeakGuard, 1 },
                { masterPeakCeiling, -1.5f } });
    switch (clampVariant (variant, 9))
    {
        case 0: // "Prism Helix": four character scenes under two slow LFOs on the XY pad.
            // Scenes 0, 3, 4 and 6 go to sceneA through sceneD. Modulation slot 1 runs source 0 to
            // target 0 at 30, and slot 2 runs source 1 to target 1 at 25.
            apply (s, { { vectorEnabled, 1 }, { sceneA, 0 }, { sceneB, 3 }, { sceneC, 4 }, { sceneD, 6 }, { vectorX, 35 },
                        { vectorY, 60 }, { mod1Source, 0 }, { mod1Target, 0 }, { mod1Amount, 30 }, { mod2Source, 1 },
                        { mod2Target, 1 }, { mod2Amount, 25 }, { voiceWidth, 60 } });
            break;
        case 1: // "Rainlight Relay": a clean sci-fi channel with cues, in a small room.
            apply (s, { { commsEnabled, 1 }, { commsLowcut, 300 }, { commsHighcut, 3800 }, { commsFocus, 1500 },
                        { commsPresence, 6 }, { commsDrive, 3 }, { commsThreshold, -28 }, { commsRatio, 5 },
                        { commsRelease, 70 }, { commsLevel, 3 }, { commsBlend, 100 }, { radioSceneEnabled, 1 },
                        { radioSceneStart, 4 }, { radioSceneEnd, 4 }, { radioSceneHold, 1 }, { radioSceneThreshold, -56 },
                        { radioSceneCueLevel, -8 }, { radioSceneBackground, 0 } });
            rack (s, false, true, false, false);
            apply (s, { { spaceReverbType, 0 }, { spaceReverbDecay, 0.8f }, { spaceReverbSize, 35 },
                        { spaceReverbPredelay, 10 }, { spaceReverbMix, 22 }, { spaceReverbDuck, 40 } });
            break;
        case 2: // "Inkfall": the voice dissolves into falling liquid grains.
            apply (s, { { liquidEnabled, 1 }, { liquidBlend, 70 }, { liquidGrain, 240 }, { liquidShift, -7 },
                        { liquidMetal, 40 }, { liquidFeedback, 45 }, { liquidMotion, 75 }, { voiceFormant, -1 },
                        { voiceBrightness, 48 } });
            break;
        case 3: // "Split Sideband": frequency-shifted sidebands spread across the stereo field.
            apply (s, { { orbitalEnabled, 1 }, { orbitalShift, 140 }, { orbitalDelay, 60 }, { orbitalFeedback, 30 },
                        { orbitalMix, 40 }, { orbitalStereo, 100 } });
            break;
        case 4: // "Trailing Syllable": the end of each phrase answers back, lower and fading.
            apply (s, { { aftervoiceEnabled, 1 }, { aftervoicePitch, -5 }, { aftervoiceWindow, 260 },
                        { aftervoiceDecay, 2.4f }, { aftervoiceMix, 38 }, { aftervoiceThreshold, -52 },
                        { aftervoiceOrbit, 80 } });
            break;
        case 5: // "Copper Teeth": wavefolding and a fast phaser.
            apply (s, { { voicePitch, -2 }, { voiceFormant, -0.8f }, { voiceBrightness, 58 } });
            rack (s, false, false, true, true);
            apply (s, { { spaceModMode, 1 }, { spaceModRate, 0.8f }, { spaceModDepth, 60 }, { spaceModFeedback, 45 },
                        { spaceModMix, 45 }, { spaceDriveMode, 1 }, { spaceDriveAmount, 14 }, { spaceDriveTone, 62 },
                        { spaceDriveMix, 55 } });
            break;
        case 6: // "Pixel Throat": five bits at a low sample rate, in mono.
            apply (s, { { masterFinalMono, 1 }, { digitalEnabled, 1 }, { digitalBits, 5 }, { digitalRate, 5600 },
                        { digitalCompanding, 1 }, { digitalMix, 94 } });
            break;
        case 7: // "Magnetic Hocket": a tempo-synced tape echo into a plate.
            rack (s, true, true, false, false);
            apply (s, { { spaceRouting, 0 }, { spaceDelayMode, 2 }, { spaceDelaySync, 1 }, { spaceDelayDivision, 3 },
                        { spaceDelayFeedback, 42 }, { spaceDelayMix, 30 }, { spaceDelayDuck, 55 }, { spaceReverbType, 2 },
                        { spaceReverbDecay, 1.6f }, { spaceReverbSize, 50 }, { spaceReverbPredelay, 20 },
                        { spaceReverbMix, 20 }, { spaceReverbDuck, 40 } });
            break;
        case 8: // "Pale Cathedral": a vast dark hall with a breath layer.
            apply (s, { { voicePitch, -1 }, { voiceFormant, -0.8f }, { voiceBrightness, 40 } });
            rack (s, false, true, false, false);
            apply (s, { { spaceReverbType, 3 }, { spaceReverbDecay, 7.5f }, { spaceReverbSize, 92 },
                        { spaceReverbPredelay, 60 }, { spaceReverbDamping, 55 }, { spaceReverbWidth, 140 },
                        { spaceReverbMix, 45 }, { spaceReverbDuck, 20 } });
            // The layer is added after the rack reverb. layer and rack write different keys, so
            // their order does not change the result.
            layer (s, 1, 55, 60, 50);
            break;
        default: // "Tidal Flange": a slow flanger sweep over a metallic resonance.
            rack (s, false, false, true, false);
            apply (s, { { spaceModMode, 2 }, { spaceModRate, 0.25f }, { spaceModDepth, 70 }, { spaceModFeedback, 55 },
                        { spaceModMix, 50 }, { masterWidth, 70 } });
            layer (s, 0, 35, 55, 60);
            break;
    }
    return s;
}

State scenarioState (int variant) noexcept
{
    // Scenario presets start from sceneCommon with a 58 highpass, not from a bare default State.
    State s = sceneCommon (58);
    switch (clampVariant (variant, 4))
    {
        case 0: // "Under-Ice Diver"
            apply (s, { { voicePitch, -2 }, { voiceFormant, -1.2f } });
            // scenario comes after the voice list and before layer. Type 1 also sets scenarioRoom
            // to 14.
            scenario (s, 1, 100);
            layer (s, 2, 45, 35, 68);
            break;
        case 1: // "Cavern Witness"
            apply (s, { { voiceFormant, -0.6f }, { voiceBreath, 20 } });
            scenario (s, 4, 100);
            layer (s, 3, 50, 68, 67);
            break;
        case 2: // "Falling Core"
            apply (s, { { commsEnabled, 1 }, { commsLowcut, 200 }, { commsHighcut, 5000 }, { commsFocus, 1400 },
                        { commsPresence, 4 }, { commsDrive, 4 }, { commsThreshold, -28 }, { commsRatio, 4 },
                        { commsBlend, 60 }, { commsLevel, 2 }, { performanceEnabled, 1 }, { performanceMode, 1 },
                        { performanceAmount, 35 }, { performanceBreakup, 40 } });
            rack (s, false, false, false, true);
            apply (s, { { spaceDriveMode, 0 }, { spaceDriveAmount, 9 }, { spaceDriveTone, 55 }, { spaceDriveMix, 45 } });
            break;
        case 3: // "Sidechain Weave": the external carrier bus plays the vocoder.
            // Compared with "Saw Motet", this sets vocoderCarrier 1 rather than 0 and lowers
            // vocoderBlend from vocoder's 100 to 80.
            vocoder (s);
            apply (s, { { vocoderCarrier, 1 }, { vocoderCarrierStyle, 0 }, { vocoderDesign, 0 }, { vocoderBands, 3 },
                        { vocoderAttack, 3 }, { vocoderRelease, 60 }, { vocoderBlend, 80 }, { vocoderUnvoiced, 25 },
                        { voiceConsonantGuard, 0 } });
            break;
        default: // "Switchyard Echo": parallel ping-pong and chamber, ducked by the voice.
            // Three rack stages are on at once here (delay, reverb and modulation) with
            // spaceRouting 1. The list also sets a negative mod1Amount, -30.
            rack (s, true, true, true, false);
            apply (s, { { spaceRouting, 1 }, { spaceDelayMode, 1 }, { spaceDelayTime, 320 }, { spaceDelaySpread, 30 },
                        { spaceDelayFeedback, 38 }, { spaceDelayMix, 30 }, { spaceDelayDuck, 70 }, { spaceReverbType, 1 },
                        { spaceReverbDecay, 1.8f }, { spaceReverbSize, 55 }, { spaceReverbMix, 22 },
                        { spaceReverbDuck, 45 }, { spaceModMode, 0 }, { spaceModRate, 0.4f }, { spaceModDepth, 45 },
                        { spaceModMix, 30 }, { mod1Source, 2 }, { mod1Target, 4 }, { mod1Amount, -30 } });
            break;
    }
    return s;
}

State characterState (int variant) noexcept
{
    // 57 is passed as the highpass, one below scenarioState's 58.
    State s = sceneCommon (57);
    switch (clampVariant (variant, 4))
    {
        case 0: // "Stone Wake"
            apply (s, { { voicePitch, -12 }, { voiceFormant, -4 }, { voiceDepth, 60 }, { characterEnabled, 1 },
                        { characterType, 6 }, { characterDrive, 45 }, { characterTexture, 50 }, { characterDepth, 55 },
                        { characterBlend, 45 } });
            rack (s, false, true, false, false);
            apply (s, { { spaceReverbType, 4 }, { spaceReverbDecay, 4.5f }, { spaceReverbSize, 85 },
                        { spaceReverbPredelay, 40 }, { spaceReverbMix, 26 }, { spaceReverbDuck, 35 } });
            break;
        case 1: // "Blind Lantern"
            apply (s, { { voiceFormant, -1.5f }, { voiceBreath, 45 }, { characterEnabled, 1 }, { characterType, 5 },
                        { characterBlend, 55 } });
            scenario (s, 3, 100);
            layer (s, 4, 40, 46, 70);
            break;
        case 2: // "Thimble Scout"
            apply (s, { { voicePitch, 5 }, { voiceFormant, 3.5f }, { voiceFormantLift, 2.5f }, { voiceBrightness, 66 } });
            rack (s, true, false, false, false);
            apply (s, { { spaceDelayMode, 3 }, { spaceDelayTime, 95 }, { spaceDelayFeedback, 12 }, { spaceDelayMix, 18 },
                        { spaceDelayDuck, 40 } });
            break;
        case 3: // "Anchor Narrator"
            apply (s, { { voiceRegisterEnabled, 1 }, { voiceRegisterHz, 120 }, { voiceRegisterAmount, 80 },
                        { voiceIdentityTract, 60 }, { inputExpanderEnabled, 1 }, { inputExpanderThreshold, -58 },
                        { inputExpanderRange, 10 }, { masterFinalMono, 1 }, { fxCompThreshold, -24 }, { fxCompRatio, 3 },
                        { fxCompRelease, 120 }, { fxEqPresence, 1.5f }, { fxEqAir, 1 }, { voiceBrightness, 50 },
                        { voiceConsonantGuard, 70 } });
            break;
        default: // "Wayfinder Lead"
            apply (s, { { voicePitch, 1 }, { voiceFormant, 0.8f }, { voiceBrightness, 60 }, { mod1Source, 2 },
                        { mod1Target, 3 }, { mod1Amount, 20 }, { fxSatEnabled, 1 }, { fxSatDrive, 20 }, { fxSatTone, 60 },
                        { fxSatBlend, 20 } });
            rack (s, false, true, false, false);
            apply (s, { { spaceReverbType, 3 }, { spaceReverbDecay, 2.8f }, { spaceReverbSize, 70 },
                        { spaceReverbPredelay, 30 }, { spaceReverbMix, 18 }, { spaceReverbDuck, 55 } });
            break;
    }
    return s;
}

State communicationState (int variant) noexcept
{
    // The 70 highpass is the highest of the three sceneCommon callers.
    State s = sceneCommon (70);
    switch (clampVariant (variant, 4))
    {
        case 0: // "Clearband Patrol"
            // The first two variants turn voiceEnabled, fxEqEnabled and fxCompEnabled off and set
            // masterFinalMono 1. "Visor Dispatch" turns off only voiceEnabled.
            apply (s, { { voiceEnabled, 0 }, { fxEqEnabled, 0 }, { fxCompEnabled, 0 }, { commsEnabled, 1 },
                        { commsLowcut, 300 }, { commsHighcut, 3400 }, { commsFocus, 1300 }, { commsPresence, 6 },
                        { commsDrive, 3 }, { commsThreshold, -32 }, { commsRatio, 7 }, { commsRelease, 60 },
                        { commsLevel, 4 }, { commsBlend, 100 }, { masterFinalMono, 1 } });
            break;
        case 1: // "Carbon Mouthpiece"
            apply (s, { { voiceEnabled, 0 }, { fxEqEnabled, 0 }, { fxCompEnabled, 0 }, { commsEnabled, 1 },
                        { commsLowcut, 450 }, { commsHighcut, 2800 }, { commsFocus, 1000 }, { commsPresence, 5 },
                        { commsDrive, 12 }, { commsThreshold, -26 }, { commsRatio, 5 }, { commsRelease, 70 },
                        { commsLevel, 3 }, { commsBlend, 100 }, { radioTexture, 35 }, { masterFinalMono, 1 } });
            scenario (s, 7, 80);
            break;
        case 2: // "Visor Dispatch"
            apply (s, { { voiceEnabled, 0 }, { radioSceneEnabled, 1 }, { radioSceneStart, 1 }, { radioSceneEnd, 1 },
                        { radioSceneHold, 1 }, { radioSceneThreshold, -55 }, { radioSceneCueLevel, -10 },
                        { radioSceneBackground, 0 } });
            scenario (s, 2, 100);
            break;
        case 3: // "Commutator Voice"
            apply (s, { { voicePitch, -3 }, { voiceFormant, -1.5f }, { voiceBrightness, 55 }, { voiceStrictCharacter, 1 },
                        { performanceEnabled, 1 }, { performanceMode, 2 }, { performanceAmount, 45 },
                        { performanceBreakup, 10 }, { fxSatEnabled, 1 }, { fxSatDrive, 55 }, { fxSatTone, 60 },
                        { fxSatBlend, 35 } });
            break;
        default: // "Twin Track Driver"
            // All four voices are at interval 0 in mode 1. Voices 1 and 2 sit at level -7 with
            // pans -80 and 80, while voices 3 and 4 get level -60 and pan 0.
            signatureHarmony (s, 1, { 0, 0, 0, 0 }, { -7, -7, -60, -60 }, { -80, 80, 0, 0 });
            apply (s, { { harmonyFineSpread, 12 }, { voiceWidth, 70 }, { fxSatEnabled, 1 }, { fxSatDrive, 22 },
                        { fxSatTone, 62 }, { fxSatBlend, 18 }, { fxCompThreshold, -30 }, { fxCompRatio, 4 },
                        { fxCompRelease, 80 } });
            break;
    }
    return s;
}

// Builds three radio presets on a shared list that already turns on comms, mono output and the
// radio scene. Each variant gives radioSceneStart and radioSceneEnd the same number (6, 3 or 8)
// and sets radioSceneHold 1.
State fieldRadioState (int variant) noexcept
{
    State s;
    apply (s, { { enginePitchMethod, 1 }, { pitchEnabled, 0 }, { inputHighpass, 66 }, { fxReverbEnabled, 0 },
                { masterPeakGuard, 1 }, { masterPeakCeiling, -1.5f }, { commsEnabled, 1 }, { masterFinalMono, 1 },
                { radioSceneEnabled, 1 }, { radioSceneThreshold, -51 }, { radioSceneBeepFilter, 0 },
                { radioSceneCleanBeeps, 1 }, { radioSceneBackgroundEnabled, 0 }, { radioSceneBackground, 0 } });
    switch (clampVariant (variant, 2))
    {
        case 0: // "Bastion Authority": helmet, speech vocoder on a dual pulse.
            vocoder (s);
            apply (s, { { vocoderCarrier, 2 }, { vocoderCarrierStyle, 3 }, { vocoderDroneRoot, 38 },
                        { vocoderDroneInterval, 0 }, { vocoderDesign, 1 }, { vocoderSource, 1 }, { vocoderSpeechBands, 4 },
                        { vocoderBandwidth, 80 }, { vocoderAttack, 1 }, { vocoderRelease, 20 }, { vocoderSpeechSnap, 70 },
                        { vocoderUnvoiced, 15 }, { vocoderBlend, 60 }, { voicePitch, -3 }, { voiceFormant, -2 },
                        { voiceStrictCharacter, 1 }, { voiceConsonantGuard, 0 }, { characterEnabled, 1 },
                        { characterType, 0 }, { characterBlend, 35 }, { commsLowcut, 280 }, { commsHighcut, 3600 },
                        { commsFocus, 1200 }, { commsPresence, 8 }, { commsDrive, 6 }, { commsThreshold, -32 },
                        { commsRatio, 6 }, { radioSceneStart, 6 }, { radioSceneEnd, 6 }, { radioSceneHold, 1 } });
            // scenario type 2 at amount 70, which also sets scenarioRoom to 28.
            scenario (s, 2, 70);
            break;
        case 1: // "Belowline Relay": a narrow radio voice echoing in a tunnel.
            apply (s, { { characterEnabled, 1 }, { characterType, 2 }, { characterBlend, 25 }, { commsLowcut, 400 },
                        { commsHighcut, 3000 }, { commsFocus, 1400 }, { commsPresence, 7 }, { commsDrive, 3 },
                        { radioSceneStart, 3 }, { radioSceneEnd, 3 }, { radioSceneHold, 1 } });
            rack (s, false, true, false, false);
            apply (s, { { spaceReverbType, 4 }, { spaceReverbDecay, 2.2f }, { spaceReverbSize, 60 },
                        { spaceReverbMix, 18 }, { spaceReverbDuck, 60 } });
            break;
        default: // "Fracture Link": packet loss and a weak space-radio signal.
            apply (s, { { digitalEnabled, 1 }, { digitalBits, 8 }, { digitalRate, 8000 }, { digitalCompanding, 1 },
                        { digitalMix, 55 }, { commsLowcut, 350 }, { commsHighcut, 3300 }, { radioTexture, 25 },
                        { radioSceneStart, 8 }, { radioSceneEnd, 8 }, { radioSceneHold, 1 } });
            scenario (s, 8, 100);
            break;
    }
    return s;
}

// Builds the six return presets. Three start from a factory state and three from a default State.
// The closing list then writes the same five settings into all six.
State returnState (int variant) noexcept
{
    const int v = clampVariant (variant, 5);
    // A default State serves variants 3 to 5. Variants 0 to 2 replace it wholesale with a factory
    // state before any setting is written.
    State s;
    switch (v)
    {
        case 0: // "Blackglass Mask" from "Dark Mask"
            // The factory state of the given index is assigned to s. Only the keys written below
            // change from it.
            s = factoryState (4);
            apply (s, { { characterBlend, 60 } });
            rack (s, false, true, false, false);
            apply (s, { { spaceReverbType, 1 }, { spaceReverbDecay, 0.9f }, { spaceReverbSize, 30 },
                        { spaceReverbPredelay, 8 }, { spaceReverbMix, 20 }, { spaceReverbDuck, 40 } });
            layer (s, 0, 40, 45, 60);
            break;
        case 1: // "Prism Custodian" from "Glass Sentinel"
            s = factoryState (272);
            // Only the rack delay is added to factoryState (272). The rack call also sets the
            // other three stages to 0.
            rack (s, true, false, false, false);
            apply (s, { { spaceDelayMode, 3 }, { spaceDelayTime, 85 }, { spaceDelaySpread, 20 },
                        { spaceDelayFeedback, 15 }, { spaceDelayMix, 22 } });
            break;
        case 2: // "Chitin Reactor" from "Chitin Signal": the aftervoice gives way to a pulse talk box.
            s = factoryState (242);
            // Only aftervoiceEnabled is cleared; the other aftervoice values from the factory
            // state stay in s.
            s.set (aftervoiceEnabled, 0.0f);
            vocoder (s);
            apply (s, { { vocoderCarrier, 0 }, { vocoderCarrierStyle, 3 }, { vocoderDroneRoot, 40 },
                        { vocoderDroneInterval, 0 }, { vocoderTract, 70 }, { vocoderDesign, 1 }, { vocoderSpeechBands, 4 },
                        { vocoderBlend, 45 } });
            break;
        case 3: // "Parallax Guide"
            vocoder (s);
            apply (s, { { vocoderCarrier, 0 }, { vocoderCarrierStyle, 2 }, { carrierFollowVoice, 1 },
                        { vocoderDroneInterval, 12 }, { vocoderDesign, 1 }, { vocoderSpeechBands, 4 },
                        { vocoderSpeechSnap, 60 }, { vocoderBlend, 55 }, { voiceBrightness, 60 } });
            layer (s, 1, 25, 65, 55);
            break;
        case 4: // "Broken Frame"
            apply (s, { { performanceEnabled, 1 }, { performanceMode, 0 }, { performanceAmount, 30 },
                        { performanceBreakup, 65 } });
            rack (s, true, false, false, false);
            apply (s, { { spaceDelayMode, 1 }, { spaceDelayTime, 140 }, { spaceDelayFeedback, 30 }, { spaceDelayMix, 20 } });
            break;
        default: // "Memory Scanner"
            apply (s, { { orbitalEnabled, 1 }, { orbitalShift, 180 }, { orbitalDelay, 120 }, { orbitalFeedback, 35 },
                        { orbitalMix, 30 }, { aftervoiceEnabled, 1 }, { aftervoicePitch, 12 }, { aftervoiceWindow, 200 },
                        { aftervoiceDecay, 2 }, { aftervoiceMix, 40 } });
            rack (s, true, true, false, false);
            apply (s, { { spaceDelayMode, 0 }, { spaceDelayTime, 420 }, { spaceDelayFeedback, 35 }, { spaceDelayMix, 22 },
                        { spaceReverbType, 5 }, { spaceReverbDecay, 4 }, { spaceReverbMix, 25 } });
            break;
    }
    // Written after the switch, so whatever a factory state or variant held for them, all six end
    // with pitch off, method 1, the effect reverb off, the peak guard on and the ceiling at -1.5.
    apply (s, { { pitchEnabled, 0 }, { enginePitchMethod, 1 }, { fxReverbEnabled, 0 }, { masterPeakGuard, 1 },
                { masterPeakCeiling, -1.5f } });
    return s;
}

// Builds the eight revival presets, each of which starts from a factory state.
State revivalState (int variant) noexcept
{
    // Holds the factory index for each variant. It is read with the clamped v, so the lookup never
    // leaves its eight entries: variant 3 starts from factoryState (10), and variant 20 clamps to
    // 7 and starts from factoryState (85).
    constexpr int sources[8] = { 0, 5, 2, 10, 26, 32, 64, 85 };
    const int v = clampVariant (variant, 7);
    State s = factoryState (sources[v]);
    // Unlike in returnState, these three settings go in before the variant lists, so a variant
    // list could still change them; none of the eight does.
    apply (s, { { masterPeakGuard, 1 }, { masterPeakCeiling, -1.5f }, { fxReverbEnabled, 0 } });
    switch (v)
    {
        case 0: // "Hearth Close" from "Studio Natural"
            apply (s, { { pitchScale, 4 }, { pitchRetune, 94 }, { pitchHumanize, 85 }, { pitchAmount, 31 },
                        { voiceBrightness, 42 }, { fxEqPresence, -0.8f }, { fxEqAir, 1.5f }, { fxCompThreshold, -28 },
                        { fxCompRatio, 2.2f }, { fxCompRelease, 176 }, { fxDeessFrequency, 5510 }, { fxDeessAmount, 45 },
                        { pitchTolerance, 17 }, { pitchExpression, 85 }, { voiceConsonantGuard, 82 }, { inputHighpass, 91 },
                        { inputExpanderEnabled, 1 }, { inputExpanderThreshold, -68 }, { inputExpanderRange, 7 },
                        { voiceTimbreBody, 2.8f } });
            layer (s, 1, 38, 57, 38);
            break;
        case 1: // "Saffron Dub" from "Kingston Dub": octaves in place of the studio echo.
            // Only fxDelayEnabled is cleared. The rest of the factory delay values stay in s while
            // the rack delay and the harmony are added.
            s.set (fxDelayEnabled, 0.0f);
            signatureHarmony (s, 0, { -12, 12, 0, 0 }, { -14, -20, -60, -60 }, { -60, 60, 0, 0 });
            rack (s, true, true, false, false);
            apply (s, { { spaceRouting, 0 }, { spaceDelayMode, 1 }, { spaceDelaySync, 1 }, { spaceDelayDivision, 3 },
                        { spaceDelayFeedback, 45 }, { spaceDelayMix, 28 }, { spaceDelayDuck, 60 }, { spaceReverbType, 0 },
                        { spaceReverbDecay, 1.2f }, { spaceReverbSize, 40 }, { spaceReverbMix, 18 } });
            break;
        case 2: // "Silverline Keys" from "Classic Vocoder": a triangle carrier from MIDI, 100 bands.
            // Pitch correction is turned off on the factory state before the vocoder page goes on.
            s.set (pitchEnabled, 0.0f);
            vocoder (s);
            apply (s, { { vocoderCarrier, 0 }, { vocoderCarrierStyle, 0 }, { vocoderWave, 2 }, { vocoderDesign, 1 },
                        { vocoderSpeechDensity, 3 }, { vocoderTract, 60 } });
            rack (s, true, false, false, false);
            apply (s, { { spaceDelayMode, 0 }, { spaceDelayTime, 260 }, { spaceDelayFeedback, 28 }, { spaceDelayMix, 18 } });
            break;
        case 3: // "Switchroom Oracle" from "Cold Intercept": 96 bands through a megaphone.
            // comms is switched off on the factory state. scenario type 6 then adds nothing beyond
            // its enable, type and amount.
            s.set (commsEnabled, 0.0f);
            apply (s, { { vocoderSpeechDensity, 2 }, { vocoderCarrierStyle, 4 } });
            scenario (s, 6, 85);
            break;
        case 4: // "Cab Runner" from "Tiny Hero"
            apply (s, { { digitalEnabled, 1 }, { digitalBits, 12 }, { digitalRate, 16000 }, { digitalCompanding, 0 },
                        { digitalMix, 35 } });
            scenario (s, 5, 100);
            break;
        case 5: // "Far Ridge Caller" from "Abyss Herald"
            scenario (s, 9, 100);
            rack (s, true, false, false, false);
            apply (s, { { spaceDelayMode, 0 }, { spaceDelayTime, 520 }, { spaceDelayFeedback, 25 }, { spaceDelayMix, 16 } });
            break;
        case 6: // "Cadence Keyer" from "Fixed Chrome": MIDI notes and velocity take over.
            apply (s, { { pitchMode, 4 }, { pitchAmount, 100 }, { mod1Source, 4 }, { mod1Target, 5 }, { mod1Amount, 40 },
                        { fxSatEnabled, 1 }, { fxSatDrive, 30 }, { fxSatTone, 65 }, { fxSatBlend, 25 } });
            rack (s, false, true, false, false);
            apply (s, { { spaceReverbType, 2 }, { spaceReverbDecay, 1.4f }, { spaceReverbMix, 18 } });
            break;
        default: // "Hinge Portal" from "Glass Compass"
            apply (s, { { mod1Source, 3 }, { mod1Target, 0 }, { mod1Amount, 40 } });
            rack (s, true, false, false, true);
            apply (s, { { spaceDelayMode, 0 }, { spaceDelayTime, 300 }, { spaceDelaySpread, 25 },
                        { spaceDelayFeedback, 30 }, { spaceDelayMix, 24 }, { spaceDriveMode, 2 }, { spaceDriveAmount, 8 },
                        { spaceDriveMix, 30 } });
            break;
    }
    return s;
}

// Builds the nine expansion presets on a shared list written into a default State.
State expansionState (int variant) noexcept
{
    State s;
    apply (s, { { pitchEnabled, 0 }, { enginePitchMethod, 1 }, { inputHighpass, 66 }, { fxReverbEnabled, 0 },
                { masterPeakGuard, 1 }, { masterPeakCeiling, -1.5f } });
    switch (clampVariant (variant, 8))
    {
        case 0: // "Accent Return": note velocity sets how far each line echoes.
            apply (s, { { voiceEnabled, 0 }, { fxDelayEnabled, 1 }, { fxDelaySync, 1 }, { fxDelayDivision, 3 },
                        { fxDelayFeedback, 35 }, { fxDelayBlend, 30 }, { fxWetDuck, 50 }, { mod1Source, 4 },
                        { mod1Target, 4 }, { mod1Amount, 60 } });
            break;
        case 1: // "Furnace Pedal": every syllable on F3 over an undertone.
            apply (s, { { pitchEnabled, 1 }, { pitchMode, 3 }, { pitchFixed, 53 }, { pitchAmount, 100 }, { pitchRetune, 0 },
                        { pitchHumanize, 0 } });
            layer (s, 2, 40, 40, 65);
            break;
        case 2: // "Thread Shards" replaces the state with "Mirror Rift" and re-voices it.
            // Assigning the factory state here discards the shared list above, so this variant
            // writes fxReverbEnabled and masterPeakCeiling again itself. pitchEnabled,
            // enginePitchMethod, inputHighpass and masterPeakGuard stay as factoryState (82) has
            // them.
            s = factoryState (82);
            apply (s, { { liquidEnabled, 0 }, { fxReverbEnabled, 0 }, { fxCompEnabled, 1 }, { characterEnabled, 1 },
                        { characterType, 4 }, { characterTexture, 60 }, { characterBlend, 55 }, { masterPeakCeiling, -1.5f } });
            rack (s, false, false, true, false);
            apply (s, { { spaceModMode, 0 }, { spaceModRate, 1.2f }, { spaceModDepth, 50 }, { spaceModMix, 35 } });
            break;
        case 3: // "Silicon Rim"
            rack (s, false, false, false, true);
            apply (s, { { spaceDriveMode, 2 }, { spaceDriveAmount, 12 }, { spaceDriveTone, 80 }, { spaceDriveMix, 40 } });
            break;
        case 4: // "Clockroom Dub": a dotted-eighth echo that opens between words.
            apply (s, { { fxDelayEnabled, 1 }, { fxDelaySync, 1 }, { fxDelayDivision, 7 }, { fxDelayFeedback, 48 },
                        { fxDelayBlend, 30 }, { fxWetDuck, 70 }, { mod1Source, 2 }, { mod1Target, 4 }, { mod1Amount, -40 } });
            break;
        case 5: // "Static Interpreter": 100 bands over a noise carrier.
            vocoder (s);
            apply (s, { { voiceEnabled, 0 }, { fxCompEnabled, 0 }, { vocoderCarrier, 2 }, { vocoderCarrierStyle, 0 },
                        { vocoderDesign, 1 }, { vocoderSpeechDensity, 3 }, { vocoderSpeechSnap, 80 },
                        { vocoderUnvoiced, 40 }, { vocoderAttack, 1 }, { vocoderRelease, 15 } });
            break;
        case 6: // "Crossbeam Reflections"
            rack (s, true, true, false, false);
            apply (s, { { spaceRouting, 1 }, { spaceDelayMode, 0 }, { spaceDelayTime, 240 }, { spaceDelaySpread, 45 },
                        { spaceDelayFeedback, 30 }, { spaceDelayMix, 24 }, { spaceReverbType, 1 },
                        { spaceReverbDecay, 1.4f }, { spaceReverbSize, 45 }, { spaceReverbMix, 20 } });
            break;
        case 7: // "Drift Beacon"
            apply (s, { { voiceEnabled, 0 }, { fxEqEnabled, 0 }, { fxCompEnabled, 0 }, { radioSceneEnabled, 1 },
                        { radioSceneStart, 5 }, { radioSceneEnd, 5 }, { radioSceneVariation, 0 },
                        { radioSceneBackgroundEnabled, 1 }, { radioSceneBackground, 4 }, { radioSceneBedLevel, -28 },
                        { radioSceneDensity, 40 }, { masterFinalMono, 1 } });
            // scenario type 8 also sets scenarioSignal to 75.
            scenario (s, 8, 100);
            break;
        default: // "Iron Dispatch"
            vocoder (s);
            // fxEqEnabled, fxCompEnabled and fxDeessEnabled are cleared in this list, not in the
            // shared one. The expansion variants that do not clear them keep whatever a default
            // State holds for them.
            apply (s, { { fxEqEnabled, 0 }, { fxCompEnabled, 0 }, { fxDeessEnabled, 0 }, { vocoderCarrier, 0 },
                        { vocoderCarrierStyle, 0 }, { carrierFollowVoice, 1 }, { vocoderDesign, 1 },
                        { vocoderSpeechBands, 4 }, { vocoderBlend, 70 }, { voiceStrictCharacter, 1 },
                        { voiceConsonantGuard, 0 }, { characterEnabled, 1 }, { characterType, 3 }, { characterBlend, 40 },
                        { commsEnabled, 1 }, { commsLowcut, 300 }, { commsHighcut, 3500 }, { commsDrive, 5 },
                        { radioSceneEnabled, 1 }, { radioSceneStart, 7 }, { radioSceneEnd, 7 }, { radioSceneHold, 1 },
                        { radioSquelch, 30 }, { masterFinalMono, 1 } });
            layer (s, 0, 30, 50, 60);
            break;
    }
    return s;
}

// Builds three robot dialogue presets. They use the same five shared settings as returnState's
// closing list, but here those are written first, so a variant can change them: "Vela Control"
// turns pitchEnabled back on.
State dialogueRobotState (int variant) noexcept
{
    State s;
    apply (s, { { enginePitchMethod, 1 }, { pitchEnabled, 0 }, { fxReverbEnabled, 0 }, { masterPeakGuard, 1 },
                { masterPeakCeiling, -1.5f } });
    switch (clampVariant (variant, 2))
    {
        case 0: // "Vela Control"
            apply (s, { { pitchEnabled, 1 }, { pitchMode, 1 }, { pitchAmount, 60 }, { pitchRetune, 30 } });
            vocoder (s);
            // carrierPulseFormant is 2200 here against 1600 in "Pulsar Mouth"; both use
            // carrierModel 2 with carrierFollowVoice on.
            apply (s, { { vocoderCarrier, 0 }, { vocoderCarrierStyle, 0 }, { carrierFollowVoice, 1 }, { carrierModel, 2 },
                        { carrierPulseFormant, 2200 }, { vocoderDesign, 1 }, { vocoderSpeechBands, 4 },
                        { vocoderBlend, 50 }, { voiceBrightness, 64 } });
            rack (s, true, false, false, false);
            apply (s, { { spaceDelayMode, 3 }, { spaceDelayTime, 60 }, { spaceDelayFeedback, 10 }, { spaceDelayMix, 14 } });
            break;
        case 1: // "Pip Mechanic"
            apply (s, { { voicePitch, 4 }, { voiceFormant, 2 }, { voiceBrightness, 64 }, { characterEnabled, 1 },
                        { characterType, 3 }, { characterBlend, 40 }, { aftervoiceEnabled, 1 }, { aftervoicePitch, 12 },
                        { aftervoiceWindow, 120 }, { aftervoiceDecay, 0.6f }, { aftervoiceMix, 30 } });
            layer (s, 0, 45, 60, 70);
            break;
        default: // "Brass Concierge"
            apply (s, { { voicePitch, 1 }, { voiceBrightness, 58 }, { characterEnabled, 1 }, { characterType, 3 },
                        { characterBlend, 30 }, { commsEnabled, 1 }, { commsLowcut, 250 }, { commsHighcut, 6000 },
                        { commsFocus, 1800 }, { commsPresence, 4 }, { commsDrive, 3 }, { commsBlend, 55 },
                        { masterFinalMono, 1 } });
            layer (s, 0, 35, 40, 55);
            break;
    }
    return s;
}
} // namespace talvery::ui::signature
