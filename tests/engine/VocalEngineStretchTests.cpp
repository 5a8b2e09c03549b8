// The engine's stretch entry against its per-sample tick: the same input,
// states, MIDI and talk/bleep switches through two engines, one ticked sample
// by sample, one given stretches, must give the same bits.
#include "core/FactoryPresets.h"
#include "engine/Noise.h"
#include "engine/VocalEngine.h"
#include "support/AllocationCounter.h"
#include "support/VoiceSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace talvery::dsp
{
namespace
{
using ui::Key;
using ui::State;

constexpr double rate = 48000.0;
// Not a multiple of the engine's control period, so new states land inside it.
constexpr std::size_t block = 300;

// Everything the finish runs, each heard: the effect stage's modules, comms,
// the late modules and the master stages, the FX blend driven by the mod wheel.
State everyFinishModuleOn()
{
    State s = ui::factoryState (0);
    s.set (ui::engineLatencyMode, 1.0f);
    for (const Key key : { ui::fxEqEnabled, ui::fxCompEnabled, ui::fxDeessEnabled, ui::fxSatEnabled, ui::fxChorusEnabled,
                           ui::fxDelayEnabled, ui::fxReverbEnabled, ui::commsEnabled, ui::liquidEnabled,
                           ui::radioSceneEnabled, ui::performanceEnabled, ui::digitalEnabled, ui::orbitalEnabled,
                           ui::aftervoiceEnabled, ui::spaceEnabled, ui::voiceLayerEnabled, ui::masterPeakGuard,
                           ui::masterRmsMatch, ui::engineDetailMode })
        s.set (key, 1.0f);
    s.set (ui::performanceAmount, 60.0f);
    s.set (ui::fxReverbPredelay, 0.02f); // a one-sample pre-delay
    s.set (ui::masterFinalMono, 0.5f);
    s.set (ui::mod1Source, 3.0f); // the live chord's modulation
    s.set (ui::mod1Target, 4.0f); // the FX blend
    s.set (ui::mod1Amount, -80.0f);
    return s;
}

// Every stage of the voice mix heard, so that stretches whose mix runs after
// their fronts meet each one: scenes of the blended, averaged and echoed
// kinds with level compensation, the vector position and the character depth
// moved by the LFOs, harmonies bound to the MIDI chord, the lead character,
// the consonant guard, breath, colour, the octave voice and the width taps.
State everyMixStageOn()
{
    State s = ui::factoryState (0);
    s.set (ui::engineLatencyMode, 1.0f);
    for (const Key key : { ui::vectorEnabled, ui::vectorLevelComp, ui::ensembleEnabled, ui::characterEnabled,
                           ui::voiceEnabled })
        s.set (key, 1.0f);
    s.set (ui::sceneA, 1.0f);
    s.set (ui::sceneB, 3.0f);
    s.set (ui::sceneC, 7.0f);
    s.set (ui::sceneD, 4.0f);
    s.set (ui::ensembleTab, 0.0f);
    s.set (ui::harmonyMode, 2.0f);
    s.set (ui::characterBlend, 70.0f);
    s.set (ui::voiceWidth, 80.0f);
    s.set (ui::voiceBreath, 40.0f);
    s.set (ui::voiceDepth, 50.0f);
    s.set (ui::voiceTimbreBody, 4.0f);
    s.set (ui::voiceTimbreNasal, -3.0f);
    s.set (ui::voiceConsonantGuard, 60.0f);
    s.set (ui::mod1Source, 0.0f); // the first LFO moves the vector position
    s.set (ui::mod1Target, 0.0f);
    s.set (ui::mod1Amount, 70.0f);
    s.set (ui::mod2Source, 1.0f); // the second the character depth
    s.set (ui::mod2Target, 5.0f);
    s.set (ui::mod2Amount, -50.0f);
    return s;
}

// The vocoder on an external carrier, whose fallback fades with the
// sidechain's run, in strict mode.
State vocoderOnExternalCarrier()
{
    State s = ui::factoryState (0);
    s.set (ui::engineLatencyMode, 1.0f);
    s.set (ui::ensembleEnabled, 1.0f);
    s.set (ui::ensembleTab, 1.0f);
    s.set (ui::vocoderCarrier, 1.0f);
    s.set (ui::vocoderCarrierStyle, 0.0f);
    s.set (ui::carrierModel, 0.0f);
    s.set (ui::carrierFollowVoice, 0.0f);
    s.set (ui::voiceStrictCharacter, 1.0f);
    return s;
}

struct Case
{
    const char* name;
    State first;
    State second;       // from the fourth block on
    bool glides = true; // whether the second state starts a glide
    Parameters secondParameters {}; // from the fourth block on
    bool spikes = false;            // some input samples zero, tiny, huge or not finite
    float swing = 0.0f;             // nonzero: the right side is the left inverted, its gain swinging by this much
};

std::vector<Case> cases()
{
    const State preset0 = ui::factoryState (0);
    State live = preset0;
    live.set (ui::engineLatencyMode, 1.0f);
    const State on = everyFinishModuleOn();

    State mixed = on; // values that glide, in stages of the finish
    mixed.set (ui::masterMix, 60.0f);
    mixed.set (ui::fxReverbBlend, 80.0f);
    mixed.set (ui::fxDelayTime, 90.0f);
    mixed.set (ui::commsBlend, 30.0f);
    mixed.set (ui::digitalMix, 40.0f);
    mixed.set (ui::masterFinalMono, 1.0f);

    State switched = on; // switches only: no glide, a redesign at the next control update
    switched.set (ui::commsEnabled, 0.0f);
    switched.set (ui::fxSatEnabled, 0.0f);
    switched.set (ui::fxReverbEnabled, 0.0f);
    State commsIn = live;
    commsIn.set (ui::commsEnabled, 1.0f);

    return {
        { "preset-0-studio", preset0, preset0, false },
        { "live-to-every-finish-module", live, on },
        { "every-finish-module-glide", on, mixed },
        { "every-finish-module-switches", on, switched, false },
        { "comms-switched-in", live, commsIn, false },
        { "factory-202", ui::factoryState (202), ui::factoryState (114) },
    };
}

struct Rendering
{
    std::vector<float> left, right, bleepFades;
    float inputPeak = 0.0f, outputPeak = 0.0f;
    std::uint64_t allocations = 0;
    std::uint64_t nonFiniteInputs = 0;
    std::uint32_t breathWord = 0; // the breath's noise word at the end
    bool glided = false;
};

// `stretch` 0: tick per sample; else process in stretches of at most that
// length, split where a MIDI event lands.
// `midiSample` 0: the note lands inside the fifth block.
Rendering render (const Case& c, std::size_t stretch, std::size_t midiSample = 0)
{
    const auto voice = test::spokenSyllables (test::SpeechRecipe {}).samples;
    const std::size_t length = std::min<std::size_t> (voice.size(), 24000);
    auto engine = std::make_unique<VocalEngine>();
    Rendering run;
    if (! engine->prepare (rate, c.first, {}))
    {
        ADD_FAILURE() << "prepare failed";
        return run;
    }
    run.left.assign (length, 0.0f);
    run.right.assign (length, 0.0f);
    run.bleepFades.assign (length, 0.0f);
    for (std::size_t i = 0; i < length; ++i)
    {
        run.left[i] = voice[i];
        run.right[i] = i >= 7 ? 0.7f * voice[i - 7] : 0.0f;
    }
    std::vector<float> sidechain (length);
    for (std::size_t i = 0; i < length; ++i)
        sidechain[i] = 0.3f * voice[(i * 3) % length];
    if (c.swing != 0.0f)
        for (std::size_t i = 0; i < length; ++i)
            run.right[i] = -(1.0f + c.swing * std::sin (static_cast<float> (i) * 0.0007f)) * run.left[i];
    if (c.spikes)
    {
        const float specials[] = { 0.0f, -0.0f, 1.0e-30f, 3.0e38f, -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN() };
        for (std::size_t i = 1000; i < length; i += 1009)
        {
            run.left[i] = specials[(i / 1009) % 6];
            run.right[i + 1] = specials[(i / 1009 + 2) % 6];
            sidechain[i + 2] = specials[(i / 1009 + 4) % 6];
        }
    }

    test::AllocationScope scope;
    for (std::size_t start = 0, index = 0; start < length; start += block, ++index)
    {
        engine->setState (index >= 3 ? c.second : c.first, index >= 3 ? c.secondParameters : Parameters {});
        run.glided = run.glided || engine->pendingCount != 0;
        // Talk from the second block, bleep over the sixth and seventh: both
        // fade in and out inside stretches.
        engine->talk = index >= 1 && index < 9;
        engine->bleep = index == 5 || index == 6;
        const std::size_t end = std::min (start + block, length);
        // A note and a mod-wheel move inside the fifth block.
        std::size_t midiAt = index == 4 ? start + 133 : end;
        if (midiSample != 0)
            midiAt = start <= midiSample && midiSample < end ? midiSample : end;
        for (std::size_t i = start; i < end;)
        {
            if (i == midiAt)
            {
                engine->deliverMidi (0x90, 62, 110);
                engine->deliverMidi (0xB0, 1, 127);
            }
            if (stretch == 0)
            {
                const auto peaks = engine->tick (run.left[i], run.right[i], sidechain[i], true, false);
                run.inputPeak = std::max (run.inputPeak, peaks.first);
                run.outputPeak = std::max (run.outputPeak, peaks.second);
                run.bleepFades[i] = engine->bleepFade;
                ++i;
                continue;
            }
            std::size_t n = std::min (stretch, end - i);
            if (i < midiAt && midiAt < i + n)
                n = midiAt - i;
            const auto peaks = engine->process (run.left.data() + i, run.right.data() + i, sidechain.data() + i, true,
                                                false, static_cast<std::int32_t> (n), run.bleepFades.data() + i);
            run.inputPeak = std::max (run.inputPeak, peaks.first);
            run.outputPeak = std::max (run.outputPeak, peaks.second);
            i += n;
        }
    }
    run.allocations = scope.allocations();
    run.nonFiniteInputs = engine->nonFiniteInputs;
    run.breathWord = engine->breathNoise;
    return run;
}

// The first sample whose bits differ, or -1.
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t> (a[i]) != std::bit_cast<std::uint32_t> (b[i]))
            return static_cast<long> (i);
    return -1;
}

TEST (VocalEngineStretch, StretchesMatchTicksBitForBit)
{
    for (const auto& c : cases())
    {
        const Rendering ticks = render (c, 0);
        EXPECT_EQ (ticks.glided, c.glides) << c.name;
        EXPECT_GT (ticks.outputPeak, 0.0f) << c.name;
        for (const std::size_t stretch : { 1, 17, 64, 256 })
        {
            SCOPED_TRACE (std::string (c.name) + ", stretches of " + std::to_string (stretch));
            const Rendering stretches = render (c, stretch);
            EXPECT_EQ (firstDifference (ticks.left, stretches.left), -1);
            EXPECT_EQ (firstDifference (ticks.right, stretches.right), -1);
            EXPECT_EQ (firstDifference (ticks.bleepFades, stretches.bleepFades), -1);
            EXPECT_EQ (ticks.inputPeak, stretches.inputPeak);
            EXPECT_EQ (ticks.outputPeak, stretches.outputPeak);
            EXPECT_EQ (stretches.allocations, 0u);
        }
    }
}

// The front's input stages run stage by stage over a stretch: the cases
// that take their other paths. The noise reducer on (measuring is the same
// path), input and output gains gliding to new targets inside stretches,
// the high-pass and the expander switched in, input that is zero, tiny,
// huge or not finite on each side and on the sidechain, and the LFOs (their
// phases step ahead within a stretch) heard through the modulations, and
// sides that cancel in the mid by turns (the detection follows one side).
TEST (VocalEngineStretch, FrontInputStagesMatchTicksBitForBit)
{
    State live = ui::factoryState (0);
    live.set (ui::engineLatencyMode, 1.0f);
    State noise = live;
    noise.set (ui::inputNoiseEnabled, 1.0f);
    State cleanup = live;
    cleanup.set (ui::inputHighpass, 180.0f);
    cleanup.set (ui::inputExpanderEnabled, 1.0f);
    cleanup.set (ui::inputExpanderThreshold, -30.0f);
    State vocoder = cleanup; // the sidechain as carrier: its delayed line is heard
    vocoder.set (ui::ensembleEnabled, 1.0f);
    vocoder.set (ui::ensembleTab, 1.0f);
    vocoder.set (ui::vocoderCarrier, 1.0f);
    State lfos = live; // both LFOs heard: on the pitch and on the FX blend
    lfos.set (ui::mod1Source, 0.0f);
    lfos.set (ui::mod1Target, 2.0f);
    lfos.set (ui::mod1Amount, 60.0f);
    lfos.set (static_cast<Key> (ui::mod1Source + 3), 1.0f);
    lfos.set (static_cast<Key> (ui::mod1Target + 3), 4.0f);
    lfos.set (static_cast<Key> (ui::mod1Amount + 3), -70.0f);
    const std::vector<Case> fronts {
        { "noise-reducer", noise, noise, false, {}, true },
        { "gains-glide", live, live, false, Parameters { 9.0f, -6.0f, false } },
        { "cleanup-switched-in", live, cleanup, true, Parameters { -3.0f, 0.0f, false }, true },
        { "sidechain-carrier", vocoder, vocoder, false, {}, true },
        { "lfo-modulation", lfos, lfos, false },
        { "sides-cancel", live, live, false, {}, false, 1.5f },
    };
    for (const auto& c : fronts)
    {
        const Rendering ticks = render (c, 0);
        EXPECT_GT (ticks.outputPeak, 0.0f) << c.name;
        for (const std::size_t stretch : { 5, 32, 256 })
        {
            SCOPED_TRACE (std::string (c.name) + ", stretches of " + std::to_string (stretch));
            const Rendering stretches = render (c, stretch);
            EXPECT_EQ (firstDifference (ticks.left, stretches.left), -1);
            EXPECT_EQ (firstDifference (ticks.right, stretches.right), -1);
            EXPECT_EQ (ticks.inputPeak, stretches.inputPeak);
            EXPECT_EQ (ticks.outputPeak, stretches.outputPeak);
            EXPECT_EQ (ticks.nonFiniteInputs, stretches.nonFiniteInputs);
            EXPECT_EQ (stretches.allocations, 0u);
        }
        if (c.spikes)
            EXPECT_GT (ticks.nonFiniteInputs, 0u) << c.name;
    }
}

// The voice mix of a stretch runs after all of the stretch's fronts, from
// what each front left for it: stages heard while on, values that move from
// sample to sample (modulations, the MIDI chord, the carrier's run), stages
// fading in and out, and the spectral slots.
TEST (VocalEngineStretch, MixAfterTheFrontsMatchesTicks)
{
    const State preset0 = ui::factoryState (0);
    State live = preset0;
    live.set (ui::engineLatencyMode, 1.0f);
    const State mixOn = everyMixStageOn();
    State studioScenes = preset0; // the spectral scene and octave slots switched in
    studioScenes.set (ui::vectorEnabled, 1.0f);
    studioScenes.set (ui::voiceDepth, 60.0f);
    const std::vector<Case> mixCases {
        { "every-mix-stage", mixOn, mixOn, false },
        { "live-to-every-mix-stage", live, mixOn },
        { "every-mix-stage-to-live", mixOn, live },
        { "vocoder-external-carrier", live, vocoderOnExternalCarrier(), false },
        { "studio-scenes-fade-in", preset0, studioScenes },
    };
    for (const auto& c : mixCases)
    {
        // The chord changes while the voice is voiced, inside a stretch.
        const std::size_t midiSample = 8001;
        const Rendering ticks = render (c, 0, midiSample);
        EXPECT_EQ (ticks.glided, c.glides) << c.name;
        for (const std::size_t stretch : { 17, 256 })
        {
            SCOPED_TRACE (std::string (c.name) + ", stretches of " + std::to_string (stretch));
            const Rendering stretches = render (c, stretch, midiSample);
            EXPECT_EQ (firstDifference (ticks.left, stretches.left), -1);
            EXPECT_EQ (firstDifference (ticks.right, stretches.right), -1);
            EXPECT_EQ (stretches.allocations, 0u);
        }
    }
}

TEST (VocalEngineStretch, BreathlessStretchesStillMoveTheBreathWord)
{
    // Without breath the mix only moves the breath's noise word, a whole
    // stretch's draws at once: switched on later, the breath must go on from
    // the word that drawing twice a sample would have left.
    State breathless = ui::factoryState (0);
    breathless.set (ui::engineLatencyMode, 1.0f);
    breathless.set (ui::voiceBreath, 0.0f);
    State breathing = breathless;
    breathing.set (ui::voiceBreath, 40.0f);
    State mixBreathless = everyMixStageOn();
    mixBreathless.set (ui::voiceBreath, 0.0f);
    State voiceOff = breathless;
    voiceOff.set (ui::voiceEnabled, 0.0f);
    const std::vector<Case> breathCases {
        { "breath-switched-on", breathless, breathing },
        { "every-mix-stage-breath-switched-on", mixBreathless, everyMixStageOn() },
        { "voice-off-breathless", voiceOff, voiceOff, false },
    };
    for (const auto& c : breathCases)
    {
        const Rendering ticks = render (c, 0);
        std::uint32_t drawn = Noise::defaultSeed;
        for (std::size_t i = 0; i < 2 * ticks.left.size(); ++i)
            Noise::step (drawn);
        EXPECT_EQ (ticks.breathWord, drawn) << c.name;
        for (const std::size_t stretch : { 17, 256 })
        {
            SCOPED_TRACE (std::string (c.name) + ", stretches of " + std::to_string (stretch));
            const Rendering stretches = render (c, stretch);
            EXPECT_EQ (firstDifference (ticks.left, stretches.left), -1);
            EXPECT_EQ (firstDifference (ticks.right, stretches.right), -1);
            EXPECT_EQ (stretches.breathWord, drawn);
            EXPECT_EQ (stretches.allocations, 0u);
        }
    }
}

TEST (VocalEngineStretch, UnpreparedEngineGivesSilence)
{
    auto engine = std::make_unique<VocalEngine>(); // large: kept off the stack
    std::vector<float> left (40, 0.5f), right (40, -0.5f);
    const auto peaks = engine->process (left.data(), right.data(), nullptr, false, false, 40);
    EXPECT_EQ (peaks.first, 0.0f);
    EXPECT_EQ (peaks.second, 0.0f);
    EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float x) { return x == 0.0f; }));
    EXPECT_TRUE (std::all_of (right.begin(), right.end(), [] (float x) { return x == 0.0f; }));
}
} // namespace
} // namespace talvery::dsp
