/*
 * Checks the multi-lane scene engine, in which each lane runs its own vocal engine on a chosen
 * input and a mixer trims, pans, mutes, normalises and soft-limits the summed output. Most cases
 * bypass the lane engines so that each lane's output is its input delayed by the lane latency,
 * which lets the mixer arithmetic be read sample by sample. Each case follows the same order:
 * prepare, then optionally setMixer, setHostTempo or midiEvent, then tick or process, with reset
 * and panic afterwards. Several cases wrap the audio path in an allocation scope and expect no
 * allocations in it. The last case requires block rendering through process to match per-sample
 * tick output bit for bit.
 */
#include "core/FactoryPresets.h"
#include "effects/SceneEngine.h"
#include "effects/SpatialFX.h"
#include "engine/NoiseReducer.h"
#include "support/AllocationCounter.h"
#include "support/VoiceSignals.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using namespace talvery;

// Per-lane UI states and engine parameters for every lane slot, passed to prepare as a pair.
struct Lanes
{
    std::array<ui::State, scene::laneCount> states;
    std::array<Parameters, scene::laneCount> parameters;

    // Every lane starts bypassed, so a case must clear bypass itself when it needs the lane
    // engines to shape the sound.
    Lanes()
    {
        for (auto& p : parameters)
            p.bypass = true; // the lane output is then its input, exactly latency-aligned
    }
};

TEST (SceneEngine, LanesAlignToTheLongestLatency)
{
    // Settings keep their default lane count of two; setting it again below only makes the case
    // explicit.
    scene::Settings settings;
    settings.enabled = true;
    settings.count = 2;
    Lanes lanes;
    lanes.states[1].set (ui::inputNoiseEnabled, 1.0f);
    // The lane forces this mode, so the test expects lane 0 to report 960 samples rather than
    // anything the state asks for.
    lanes.states[0].set (ui::engineLatencyMode, 0.0f); // forced to Live in the lane

    // Scene engines are heap-allocated throughout, which keeps their lane arrays off the stack.
    auto engine = std::make_unique<scene::Engine>();
    ASSERT_TRUE (engine->prepare (48000.0, settings, lanes.states, lanes.parameters));
    // At 48 kHz, lane 1 adds the noise reducer's FFT size on top of the 960 samples both lanes
    // share, so it sets the scene latency.
    const int noise = dsp::NoiseReducer::fftSizeFor (48000.0);
    EXPECT_EQ (engine->lanes[0].engine->latencySamples(), 960);
    EXPECT_EQ (engine->latencySamples(), 960 + noise);
    // The shorter lane pads its output through a ring of exactly the latency difference, while the
    // longest lane needs no ring.
    EXPECT_EQ (engine->lanes[0].ring.size(), static_cast<std::size_t> (noise));
    EXPECT_TRUE (engine->lanes[1].ring.empty());
    // With default states the lanes keep a tail of at least a second, which the scene reports as
    // its own.
    EXPECT_GE (engine->tailSeconds(), 1.0);

    // Impulses on both inputs leave together after the common latency,
    // summed and divided by sqrt 2.
    int arrivals = 0;
    for (int i = 0; i < 960 + noise + 100; ++i)
    {
        std::array<float, scene::laneCount> in {};
        in[0] = in[1] = i == 10 ? 0.5f : 0.0f;
        float l = 0.0f, r = 0.0f;
        // Only the input array, the output pair and the gain of 1 matter here; the other arguments
        // stay at neutral values and no dry pair is requested.
        engine->tick (in, l, r, false, 0.0f, false, 1.0f, nullptr);
        if (l != 0.0f)
        {
            ++arrivals;
            EXPECT_EQ (i - 10, 960 + noise);
            // Two impulses of 0.5 sum to 1.0 and are divided by sqrt 2 because two lanes are
            // unmuted, giving about 0.7071 on each side at pan 0.
            EXPECT_NEAR (l, 2.0f * 0.5f / std::sqrt (2.0f), 1.0e-6f);
            EXPECT_EQ (l, r);
        }
    }
    // A single arrival shows that both lanes are aligned; a missing or misplaced ring would split
    // the impulse into two arrivals.
    EXPECT_EQ (arrivals, 1);
}

TEST (SceneEngine, RefusalsKeepTheRunningLanesAndMixerChangesRamp)
{
    scene::Settings settings;
    settings.enabled = true;
    Lanes lanes;
    auto engine = std::make_unique<scene::Engine>();
    // With default settings lane 0 reads input 0 and lane 1 reads input 1, as asserted in a later
    // case.
    ASSERT_TRUE (engine->prepare (48000.0, settings, lanes.states, lanes.parameters));
    auto* first = engine->lanes[0].engine.get();

    scene::Settings broken = settings;
    // Both lanes would then read input 0, and prepare refuses that, as it refuses the 7999 Hz rate
    // below.
    broken.lanes[1].input = 0;
    EXPECT_FALSE (engine->prepare (48000.0, broken, lanes.states, lanes.parameters));
    EXPECT_FALSE (engine->prepare (7999.0, settings, lanes.states, lanes.parameters));
    // A refused prepare must leave the running lane engines in place, unrebuilt, with the lane
    // count unchanged.
    EXPECT_EQ (engine->lanes[0].engine.get(), first);
    EXPECT_EQ (engine->count, 2);

    scene::Settings muted = settings;
    muted.lanes[1].mute = true;
    muted.lanes[0].pan = -1.0f;
    engine->setMixer (muted);
    // A mute change starts the mute ramp over the full ramp length, 480 samples at 48 kHz, which
    // is 10 ms.
    EXPECT_EQ (engine->lanes[1].mute.remaining, engine->rampLength);
    EXPECT_EQ (engine->rampLength, 480);
    scene::Settings restructured = muted;
    restructured.lanes[0].preset = 4;
    // A preset change is structural, so setMixer drops the whole settings change and the lane
    // keeps preset 0, while the earlier mute ramp continues.
    engine->setMixer (restructured);
    EXPECT_EQ (engine->lanes[0].preset, 0u);

    test::AllocationScope scope;
    std::array<float, scene::laneCount> in {};
    float l = 0.0f, r = 0.0f;
    std::array<float, 2> dry {};
    // A gain of 20 is fed to check only that the clamp path allocates nothing; a later case shows
    // it is applied as 16.
    for (int i = 0; i < 1000; ++i)
    {
        in[0] = in[1] = 0.2f;
        engine->tick (in, l, r, false, 0.0f, false, 20.0f, &dry);
    }
    engine->setHostTempo (140.0);
    engine->midiEvent (0x90, 60, 100);
    engine->panic();
    // After reset the mute ramp has snapped to its target of 0, and with one unmuted lane the
    // normaliser 1 / sqrt(1) is 1.
    engine->reset();
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (engine->lanes[1].mute.current, 0.0f);
    EXPECT_EQ (engine->normaliser, 1.0f);
}

// Ramps move linearly from current toward target in the given number of steps; the default current
// is 1.
TEST (SceneEngine, RampsStepLinearlyAndJumpWithoutLength)
{
    scene::Engine::Ramp ramp;
    // From 1 toward 0 over four steps, each step is 0.25, so the first next() gives 0.75.
    ramp.set (0.0f, 4);
    EXPECT_EQ (ramp.next(), 0.75f);
    // Setting the same target again neither restarts nor lengthens the ramp, so the 100-step
    // request is ignored.
    ramp.set (0.0f, 100); // unchanged target: the running ramp goes on
    EXPECT_EQ (ramp.next(), 0.5f);
    EXPECT_EQ (ramp.next(), 0.25f);
    EXPECT_EQ (ramp.next(), 0.0f);
    // Once the target is reached, next() keeps returning it.
    EXPECT_EQ (ramp.next(), 0.0f);
    // A zero length jumps current straight to the target with no stepping.
    ramp.set (0.5f, 0);
    EXPECT_EQ (ramp.current, 0.5f);
}

using talvery::test::rates;
using Inputs = std::array<float, scene::laneCount>;

// Builds enabled settings with the given lane count and every other field at its default.
scene::Settings enabled (std::uint32_t count)
{
    scene::Settings settings;
    settings.enabled = true;
    settings.count = count;
    return settings;
}

// The soft ceiling evaluated in double.
double ceilingOf (double p)
{
    constexpr double k = 0.050000012;
    return p > 0.95 ? 0.95 + k * (p - 0.95) / ((p - 0.95) + k) : p;
}

// One bypassed lane on input 0 at 48 kHz, its output exactly its trimmed
// input delayed by the lane latency, so the mixer can be read sample by sample.
struct OneBypassedLane
{
    std::unique_ptr<scene::Engine> engine = std::make_unique<scene::Engine>();
    scene::Settings settings = enabled (1);
    Lanes lanes;

    // Prepares with the fixture's settings and lanes, which a case may edit first, so prepare must
    // be called after those edits.
    bool prepare() { return engine->prepare (48000.0, settings, lanes.states, lanes.parameters); }

    // Outputs and dry pairs for a run of input-0 samples.
    struct Run
    {
        std::vector<float> left, right, dryLeft, dryRight;
    };
    // Ticks the scene once for each input sample with all other inputs at zero, recording the
    // output pair and the dry pair at every step.
    Run run (const std::vector<float>& input, float outputGain)
    {
        Run out;
        for (float x : input)
        {
            Inputs in {};
            in[0] = x;
            float l = 0.0f, r = 0.0f;
            std::array<float, 2> dry {};
            engine->tick (in, l, r, false, 0.0f, false, outputGain, &dry);
            out.left.push_back (l);
            out.right.push_back (r);
            out.dryLeft.push_back (dry[0]);
            out.dryRight.push_back (dry[1]);
        }
        return out;
    }
};

TEST (SceneEngine, ALaneIsItsEngineOnTheInputItNames)
{
    for (const double rate : rates)
    {
        // Both lanes start from the same factory state; lane b is then made different in pitch,
        // delay and input gain, so the two lanes cannot be mistaken for each other.
        ui::State a = ui::factoryState (0);
        ui::State b = ui::factoryState (0);
        b.set (ui::voicePitch, 4.0f);
        b.set (ui::fxDelayEnabled, 1.0f);
        Parameters pa, pb;
        pb.inputGainDb = -3.0f;

        scene::Settings settings = enabled (2);
        // The lanes read inputs 3 and 0, deliberately not their own indices.
        settings.lanes[0].input = 3;
        settings.lanes[1].input = 0;
        Lanes lanes;
        lanes.states[0] = a;
        lanes.states[1] = b;
        lanes.parameters[0] = pa;
        lanes.parameters[1] = pb;

        const auto length = static_cast<std::size_t> (0.12 * rate);
        const auto voice3 = test::sungVoice (rate, 0.12, 0.25, true);
        // The two voices differ in level and in the extra generator argument, so each lane hears a
        // distinct signal.
        const auto voice0 = test::sungVoice (rate, 0.12, 0.18, true, 0x1234567u);

        // Each lane in turn, the other muted (which keeps the normaliser at 1).
        for (int solo = 0; solo < 2; ++solo)
        {
            scene::Settings s = settings;
            // Muting the other lane leaves one unmuted lane, so the normaliser stays at 1 and the
            // scene output should equal the bare engine's output exactly.
            s.lanes[static_cast<std::size_t> (1 - solo)].mute = true;
            auto scene = std::make_unique<scene::Engine>();
            ASSERT_TRUE (scene->prepare (rate, s, lanes.states, lanes.parameters));

            ui::State bareState = solo == 0 ? a : b;
            // The bare engine is given latency mode 1, the mode whose output the scene lane
            // matches bit for bit.
            bareState.set (ui::engineLatencyMode, 1.0f);
            auto bare = std::make_unique<dsp::VocalEngine>();
            ASSERT_TRUE (bare->prepare (rate, bareState, solo == 0 ? pa : pb));
            const auto& heard = solo == 0 ? voice3 : voice0;

            std::size_t differing = 0;
            float peak = 0.0f;
            for (std::size_t i = 0; i < length; ++i)
            {
                Inputs in {};
                in[3] = voice3[i];
                in[0] = voice0[i];
                // All unnamed inputs carry a loud constant, so a lane that reads the wrong input
                // would fail the exact comparison.
                for (std::size_t j : { 1u, 2u, 4u, 5u, 6u, 7u })
                    in[j] = 0.9f; // a lane reading any other input would hear this
                float l = 0.0f, r = 0.0f;
                scene->tick (in, l, r, false, 0.0f, false, 1.0f, nullptr);
                float bl = heard[i], br = heard[i];
                // The bare engine processes the named voice on both channels, mirroring a centred,
                // untrimmed lane.
                bare->tick (bl, br, 0.0f, false, false);
                peak = std::max ({ peak, std::abs (bl), std::abs (br) });
                if (l != bl || r != br)
                    ++differing;
                // Meters report the absolute value of each lane's named input sample, whether or
                // not that lane is muted.
                EXPECT_EQ (scene->meters[0], std::abs (voice3[i]));
                EXPECT_EQ (scene->meters[1], std::abs (voice0[i]));
            }
            // Above 0.95 the scene's soft ceiling would bend the output away from the bare engine,
            // so the comparison only holds below it.
            ASSERT_LT (peak, 0.95f) << "the comparison must stay below the ceiling";
            EXPECT_GT (peak, 0.01f);
            EXPECT_EQ (differing, 0u) << rate << " Hz, lane " << solo;
        }
    }
}

// For each trim and pan pair, checks the output gain law and that the dry pair carries the same
// gains applied to the undelayed input and no output gain.
TEST (SceneEngine, MixerTrimsPansAndLeavesTheDryPairUndelayed)
{
    struct Case
    {
        float trim, pan, left, right;
    };
    // 6 dB as a linear factor, 10^(6/20), about 1.995.
    const float plus6 = static_cast<float> (std::pow (10.0, 6.0 / 20.0));
    // The pan law keeps the near side at 1 and scales the far side by sqrt(1 - |pan|): at pan 0.5
    // left is sqrt(0.5) and right 1, and at pan -0.25 right is sqrt(0.75).
    const Case cases[] = {
        { 0.0f, 0.0f, 1.0f, 1.0f },          { 0.0f, -1.0f, 1.0f, 0.0f },
        { 0.0f, 1.0f, 0.0f, 1.0f },          { 6.0f, 0.0f, plus6, plus6 },
        { 0.0f, 0.5f, std::sqrt (0.5f), 1.0f }, { -6.0f, -0.25f, 1.0f / plus6, std::sqrt (0.75f) / plus6 },
    };
    for (const auto& c : cases)
    {
        OneBypassedLane scene;
        scene.settings.lanes[0].trim = c.trim;
        scene.settings.lanes[0].pan = c.pan;
        ASSERT_TRUE (scene.prepare());
        const int latency = scene.engine->latencySamples();
        std::vector<float> input (static_cast<std::size_t> (latency + 200));
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = 0.2f * static_cast<float> (std::sin (0.05 * static_cast<double> (i)));
        // The output gain reaches only the delayed main pair, never the dry pair.
        const float gain = 1.5f;
        const auto out = scene.run (input, gain);
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            const double x = input[i];
            // Before the lane latency has elapsed, the main output is silence.
            const double delayed = i >= static_cast<std::size_t> (latency) ? input[i - static_cast<std::size_t> (latency)] : 0.0;
            ASSERT_NEAR (out.dryLeft[i], x * c.left, 1.0e-6) << c.trim << " dB, pan " << c.pan << ", sample " << i;
            ASSERT_NEAR (out.dryRight[i], x * c.right, 1.0e-6) << c.trim << " dB, pan " << c.pan << ", sample " << i;
            ASSERT_NEAR (out.left[i], gain * delayed * c.left, 1.0e-6) << c.trim << " dB, pan " << c.pan << ", sample " << i;
            ASSERT_NEAR (out.right[i], gain * delayed * c.right, 1.0e-6) << c.trim << " dB, pan " << c.pan << ", sample " << i;
        }
        // A hard-left pan must give exactly zero on the right, not a tiny leak.
        if (c.pan == -1.0f)
            EXPECT_EQ (*std::max_element (out.right.begin(), out.right.end()), 0.0f);
    }
}

TEST (SceneEngine, MutingGlidesAndTheNormaliserFollowsTheRamp)
{
    auto engine = std::make_unique<scene::Engine>();
    Lanes lanes;
    const scene::Settings settings = enabled (2);
    ASSERT_TRUE (engine->prepare (48000.0, settings, lanes.states, lanes.parameters));
    Inputs in {};
    in[0] = in[1] = 0.3f;
    float l = 0.0f, r = 0.0f;
    // After the lane latency, two unmuted lanes of 0.3 give 0.6 / sqrt 2.
    for (int i = 0; i < engine->latencySamples() + 10; ++i)
        engine->tick (in, l, r, false, 0.0f, false, 1.0f, nullptr);
    EXPECT_NEAR (l, 0.6f / std::sqrt (2.0f), 1.0e-6f);

    scene::Settings muted = settings;
    muted.lanes[1].mute = true;
    engine->setMixer (muted);
    ASSERT_EQ (engine->rampLength, 480);
    // Steps through the full 480-sample mute ramp of lane 1, one tick per ramp step.
    for (int i = 1; i <= 480; ++i)
    {
        engine->tick (in, l, r, false, 0.0f, false, 1.0f, nullptr);
        const float m = engine->lanes[1].mute.current;
        // The mute ramp falls linearly by 1/480 per tick.
        EXPECT_NEAR (m, 1.0f - static_cast<float> (i) / 480.0f, 1.0e-5f) << i;
        // unmutedSum is the sum of the lanes' mute ramp values, updated every tick, and the
        // normaliser is 1 / sqrt of that sum. For example, at i = 240, m = 0.5 and the normaliser
        // is 1 / sqrt(1.5).
        EXPECT_EQ (engine->unmutedSum, 1.0f + m) << i;
        EXPECT_EQ (engine->normaliser, 1.0f / std::sqrt (1.0f + m)) << i;
        // The output is the mute-weighted sum times the normaliser, so the level glides from 0.6 /
        // sqrt 2 toward 0.3 without a step.
        EXPECT_NEAR (l, 0.3f * (1.0f + m) / std::sqrt (1.0f + m), 1.0e-6f) << i;
        if (i == 240)
            EXPECT_NEAR (engine->normaliser, 1.0 / std::sqrt (1.5), 1.0e-5);
        // One tick before the end the ramp is still above zero, so the ramp takes exactly 480
        // ticks.
        if (i == 479)
            EXPECT_GT (m, 0.0f);
    }
    EXPECT_EQ (engine->lanes[1].mute.current, 0.0f);
    EXPECT_EQ (engine->normaliser, 1.0f);
    EXPECT_NEAR (l, 0.3f, 1.0e-6f);
}

TEST (SceneEngine, SetMixerIgnoresStructuralOrBadSettingsAndResetSnaps)
{
    Lanes lanes;
    const scene::Settings settings = enabled (2);
    struct Case
    {
        const char* what;
        void (*change) (scene::Settings&);
    };
    // Each change makes setMixer drop the whole settings, including the pan and mute changes made
    // alongside it. This covers structural changes, disabling, an out-of-range trim on a lane
    // beyond the count, and a non-finite pan.
    const Case ignored[] = {
        { "count", [] (scene::Settings& s) { s.count = 3; } },
        { "input", [] (scene::Settings& s) { s.lanes[1].input = 5; } },
        { "preset", [] (scene::Settings& s) { s.lanes[0].preset = 4; } },
        { "disabled", [] (scene::Settings& s) { s.enabled = false; } },
        { "invalid inactive lane", [] (scene::Settings& s) { s.lanes[6].trim = 30.0f; } },
        { "NaN pan", [] (scene::Settings& s) { s.lanes[0].pan = std::numeric_limits<float>::quiet_NaN(); } },
    };
    auto engine = std::make_unique<scene::Engine>();
    ASSERT_TRUE (engine->prepare (48000.0, settings, lanes.states, lanes.parameters));
    for (const auto& c : ignored)
    {
        scene::Settings s = settings;
        s.lanes[0].pan = 0.5f; // a mixer change that would ramp
        s.lanes[1].mute = true;
        // The pan and mute edits would start ramps on their own; the added change must cancel
        // them.
        c.change (s);
        engine->setMixer (s);
        for (std::size_t i = 0; i < 2; ++i)
            for (const auto* ramp : { &engine->lanes[i].trim, &engine->lanes[i].left, &engine->lanes[i].right,
                                      &engine->lanes[i].mute })
            {
                // No ramp may start and every target stays at 1, the value the engine holds after
                // prepare with defaults.
                EXPECT_EQ (ramp->remaining, 0) << c.what;
                EXPECT_EQ (ramp->target, 1.0f) << c.what;
            }
        EXPECT_EQ (engine->lanes[1].input, 1u) << c.what;
        EXPECT_EQ (engine->lanes[0].preset, 0u) << c.what;
    }

    scene::Settings mixed = settings;
    mixed.lanes[0].trim = -6.0f;
    mixed.lanes[0].pan = 1.0f;
    mixed.lanes[1].mute = true;
    // A valid mixer-only change: -6 dB trim, hard right pan and a mute on lane 1, which starts
    // ramps.
    engine->setMixer (mixed);
    EXPECT_EQ (engine->lanes[0].left.remaining, 480);
    // reset snaps every ramp to its target, so the normaliser must be recomputed from the snapped
    // mute values.
    engine->reset();
    for (std::size_t i = 0; i < 2; ++i)
        for (const auto* ramp : { &engine->lanes[i].trim, &engine->lanes[i].left, &engine->lanes[i].right,
                                  &engine->lanes[i].mute })
        {
            EXPECT_EQ (ramp->remaining, 0);
            EXPECT_EQ (ramp->current, ramp->target);
        }
    // Hard right leaves the left gain at 0, and the trim is stored as a linear factor.
    EXPECT_EQ (engine->lanes[0].left.current, 0.0f);
    EXPECT_EQ (engine->lanes[0].trim.current, static_cast<float> (std::pow (10.0, -6.0 / 20.0)));
    // Only lane 0 stays unmuted after the snap, so the sum is 1 and the normaliser is 1.
    EXPECT_EQ (engine->unmutedSum, 1.0f);
    EXPECT_EQ (engine->normaliser, 1.0f);
}

TEST (SceneEngine, ImpulsesLeaveOnceAtTheCommonLatency)
{
    struct Lane
    {
        bool guard, noise;
    };
    // Lane layouts combining the peak guard and the noise reducer, which give different lane
    // latencies.
    const std::vector<Lane> layouts[] = {
        { { false, false }, { true, false } },
        { { false, false }, { true, false }, { false, true }, { true, true } },
    };
    for (const double rate : rates)
        for (const auto& layout : layouts)
        {
            const auto count = static_cast<std::uint32_t> (layout.size());
            scene::Settings settings = enabled (count);
            Lanes lanes;
            for (std::uint32_t i = 0; i < count; ++i)
            {
                // Lane i reads input 7 - i, the reverse of its index.
                settings.lanes[i].input = 7 - i; // lanes need not read their own index
                lanes.states[i].set (ui::masterPeakGuard, layout[i].guard ? 1.0f : 0.0f);
                lanes.states[i].set (ui::inputNoiseEnabled, layout[i].noise ? 1.0f : 0.0f);
            }
            auto engine = std::make_unique<scene::Engine>();
            ASSERT_TRUE (engine->prepare (rate, settings, lanes.states, lanes.parameters));

            int longest = 0;
            for (std::uint32_t i = 0; i < count; ++i)
                longest = std::max (longest, engine->lanes[i].engine->latencySamples());
            EXPECT_EQ (engine->latencySamples(), longest);
            // Each lane's ring length plus its engine latency equals the longest lane latency,
            // which aligns every lane.
            for (std::uint32_t i = 0; i < count; ++i)
                EXPECT_EQ (engine->lanes[i].ring.size() + static_cast<std::size_t> (engine->lanes[i].engine->latencySamples()),
                           static_cast<std::size_t> (longest));
            if (rate == 48000.0)
                EXPECT_EQ (longest, count == 2 ? 960 + 144 : 960 + 144 + 512);

            const int at = 7;
            double sum = 0.0;
            std::vector<std::pair<int, float>> arrivals;
            for (int n = 0; n < at + longest + 200; ++n)
            {
                Inputs in {};
                if (n == at)
                    for (std::uint32_t i = 0; i < count; ++i)
                        in[7 - i] = 0.1f * static_cast<float> (i + 1);
                float l = 0.0f, r = 0.0f;
                engine->tick (in, l, r, false, 0.0f, false, 1.0f, nullptr);
                if (l != 0.0f || r != 0.0f)
                    arrivals.emplace_back (n, l);
            }
            for (std::uint32_t i = 0; i < count; ++i)
                sum += 0.1 * (i + 1);
            ASSERT_EQ (arrivals.size(), 1u) << rate << " Hz, " << count << " lanes";
            EXPECT_EQ (arrivals[0].first, at + longest) << rate << " Hz, " << count << " lanes";
            // With four lanes the impulses sum to 1.0 and are divided by sqrt 4, giving 0.5; with
            // two they sum to 0.3 and are divided by sqrt 2.
            EXPECT_NEAR (arrivals[0].second, sum / std::sqrt (static_cast<double> (count)), 1.0e-6);
        }
}

TEST (SceneEngine, SoftCeilingAndOutputGain)
{
    // A summed peak of 2.0.
    {
        OneBypassedLane scene;
        ASSERT_TRUE (scene.prepare());
        const auto latency = static_cast<std::size_t> (scene.engine->latencySamples());
        // An input of 0.5 at gain 4 gives a summed peak of 2.0 for the ceiling to bend.
        const auto out = scene.run (std::vector<float> (latency + 4, 0.5f), 4.0f);
        EXPECT_NEAR (out.left.back(), 0.95 + 0.050000012 * 1.05 / (1.05 + 0.050000012), 1.0e-7);
        EXPECT_NEAR (out.left.back(), 0.99773, 1.0e-5);
        EXPECT_EQ (out.left.back(), out.right.back());
    }

    // Peaks from 0.95 to 1000: every one stays below 1 and on the formula.
    // A lane engine holds its output within +-16, so through the scene the
    // output reaches about 256 from one lane; the dry pair, before the
    // engines, takes the 24 dB trim of a full-scale input.
    std::vector<float> peaks;
    // Peaks grow geometrically by 1 % per step from 0.95; 1000 is appended because the loop can
    // stop short of it.
    for (double p = 0.95; p <= 1000.0; p *= 1.01)
        peaks.push_back (static_cast<float> (p));
    peaks.push_back (1000.0f);
    for (const float p : peaks)
        for (const float other : { 0.0f, -0.5f * p, -p })
        {
            float l = p, r = other;
            // The ceiling scales both channels by the single factor taken from the louder one, so
            // the left and right ratio is kept, as the right-channel check confirms.
            scene::Engine::softCeiling (l, r);
            EXPECT_LT (l, 1.0f) << p;
            EXPECT_NEAR (l, ceilingOf (p), 1.0e-6) << p;
            EXPECT_NEAR (r, other / p * ceilingOf (p), 1.0e-6) << p;
        }
    {
        OneBypassedLane scene;
        scene.settings.lanes[0].trim = 24.0f;
        ASSERT_TRUE (scene.prepare());
        const auto latency = static_cast<std::size_t> (scene.engine->latencySamples());
        const float trim = static_cast<float> (std::pow (10.0, 24.0 / 20.0));
        std::vector<float> input;
        // Inputs are chosen so that after the 24 dB trim and a gain of 16 the peaks run from 0.95
        // to about 16 x 15.8.
        for (double p = 0.95; p <= 16.0 * 15.8; p *= 1.02)
            input.push_back (static_cast<float> (p / 16.0 / trim));
        const auto count = input.size();
        // Zeros are appended for the lane latency so that every delayed output sample is captured.
        input.resize (count + latency, 0.0f);
        const auto out = scene.run (input, 16.0f);
        for (std::size_t i = 0; i < count; ++i)
        {
            // The dry pair carries the trimmed lane input, which can exceed 1 here, so the ceiling
            // applies to it as well.
            const float lane = input[i] * trim;
            const double p = 16.0f * lane;
            const double y = out.left[i + latency];
            EXPECT_LT (y, 1.0) << p;
            EXPECT_NEAR (y, ceilingOf (p), 1.0e-6) << p;
            EXPECT_LT (out.dryLeft[i], 1.0) << lane;
            EXPECT_NEAR (out.dryLeft[i], ceilingOf (lane), 1.0e-6) << lane;
        }
    }

    struct Case
    {
        float gain, applied;
    };
    // Output gain handling: non-finite gains fall back to 1, and others are clamped to the range 0
    // to 16, so 20 becomes 16 and -1 becomes 0.
    const Case gains[] = { { std::numeric_limits<float>::quiet_NaN(), 1.0f },
                           { std::numeric_limits<float>::infinity(), 1.0f },
                           { 20.0f, 16.0f },
                           { -1.0f, 0.0f },
                           { 0.5f, 0.5f } };
    for (const auto& c : gains)
    {
        OneBypassedLane scene;
        ASSERT_TRUE (scene.prepare());
        const auto latency = static_cast<std::size_t> (scene.engine->latencySamples());
        const auto out = scene.run (std::vector<float> (latency + 4, 0.05f), c.gain);
        EXPECT_NEAR (out.left.back(), c.applied * 0.05f, 1.0e-7) << c.gain;
        // The dry pair ignores the output gain in every case.
        EXPECT_EQ (out.dryLeft.back(), 0.05f) << c.gain;
    }
}

TEST (SceneEngine, HostTempoReachesEveryLaneAndResyncsTheSyncedOnes)
{
    Lanes lanes;
    // Bypass is cleared so the lane engines really run and report their own tempo state.
    for (auto& p : lanes.parameters)
        p.bypass = false;
    // Lane 0 uses a synced spatial delay and is therefore tempo-synced; lane 1 only sets its own
    // effects tempo and is not.
    lanes.states[0].set (ui::spaceEnabled, 1.0f);
    lanes.states[0].set (ui::spaceDelaySync, 1.0f);
    lanes.states[1].set (ui::fxTempo, 90.0f);
    auto engine = std::make_unique<scene::Engine>();
    ASSERT_TRUE (engine->prepare (48000.0, enabled (2), lanes.states, lanes.parameters));
    EXPECT_TRUE (engine->lanes[0].tempoSynced);
    EXPECT_FALSE (engine->lanes[1].tempoSynced);
    auto& synced = *engine->lanes[0].engine;
    auto& plain = *engine->lanes[1].engine;
    // With no host tempo yet, the synced lane uses 120 and the plain lane its own 90.
    EXPECT_EQ (synced.tempoInUse, 120.0);
    EXPECT_EQ (plain.tempoInUse, 90.0);

    struct Case
    {
        double bpm, kept;
    };
    // Host tempos are kept only within 20 to 300 BPM inclusive; anything outside, or NaN, is
    // stored as 0, meaning none.
    const Case cases[] = { { 150.0, 150.0 }, { 19.9, 0.0 }, { 20.0, 20.0 },
                           { 301.0, 0.0 },   { 300.0, 300.0 }, { std::numeric_limits<double>::quiet_NaN(), 0.0 } };
    for (const auto& c : cases)
    {
        // Setting a different tempo first ensures each case really reaches the lanes instead of
        // being skipped as unchanged.
        engine->setHostTempo (77.0); // a known different tempo first
        test::AllocationScope scope;
        engine->setHostTempo (c.bpm);
        EXPECT_EQ (scope.allocations(), 0u) << c.bpm;
        EXPECT_EQ (engine->hostTempo, c.kept) << c.bpm;
        for (auto* lane : { &synced, &plain })
        {
            // Every lane receives the host tempo, both in its engine and in its effects, whether
            // or not it is synced.
            EXPECT_EQ (lane->hostTempo, c.kept) << c.bpm;
            EXPECT_EQ (lane->effects.hostTempo, c.kept) << c.bpm;
        }
        // Only the synced lane changes tempo in use, falling back to 120 when the host tempo is 0.
        EXPECT_EQ (synced.tempoInUse, c.kept > 0.0 ? c.kept : 120.0) << c.bpm;
        EXPECT_EQ (plain.tempoInUse, 90.0) << c.bpm;
    }

    // The same tempo twice hands nothing on.
    engine->setHostTempo (150.0);
    // Overwriting the lane's value shows whether the second, identical call forwards anything.
    synced.hostTempo = 1.0;
    engine->setHostTempo (150.0);
    EXPECT_EQ (synced.hostTempo, 1.0);
}

TEST (SceneEngine, MidiReachesTheLanesOnItsChannelAtEachLanesClock)
{
    for (const double rate : rates)
    {
        Lanes lanes;
        // Channel 0 means omni, so lane 0 accepts every channel; lanes 1 and 2 listen on channels
        // 3 and 5 only.
        lanes.states[0].set (ui::midiChannel, 0.0f); // omni
        lanes.states[1].set (ui::midiChannel, 3.0f);
        lanes.states[1].set (ui::inputNoiseEnabled, 1.0f);
        lanes.states[2].set (ui::midiChannel, 5.0f);
        auto engine = std::make_unique<scene::Engine>();
        ASSERT_TRUE (engine->prepare (rate, enabled (3), lanes.states, lanes.parameters));
        // The expected chord time for lane 1, the lane with noise reduction, is offset by the
        // noise reducer's FFT size; lanes 0 and 2 need no offset.
        const std::uint64_t delays[] = { 0, static_cast<std::uint64_t> (dsp::NoiseReducer::fftSizeFor (rate)), 0 };

        struct Case
        {
            const char* what;
            int status, data1, data2;
            std::array<bool, 3> reaches;
            int note; // checked in the chord memory when not 0
        };
        // Status bytes follow MIDI: the low nibble is the channel minus one. All-notes-off (123)
        // and all-sound-off (120) controllers reach every lane whatever their channel.
        const Case cases[] = {
            { "note on channel 3", 0x92, 60, 100, { true, true, false }, 60 },
            { "note on channel 5", 0x94, 64, 90, { true, false, true }, 64 },
            { "modulation on channel 3", 0xb2, 1, 64, { true, true, false }, 0 },
            { "all notes off on channel 9", 0xb8, 123, 0, { true, true, true }, 0 },
            { "all sound off on channel 16", 0xbf, 120, 0, { true, true, true }, 0 },
            { "note on channel 1", 0x90, 67, 80, { true, false, false }, 67 },
        };
        Inputs in {};
        float l = 0.0f, r = 0.0f;
        for (const auto& c : cases)
        {
            // Ticking between events advances the lane clocks, so the event time is not the same
            // for every case.
            for (int i = 0; i < 37; ++i)
                engine->tick (in, l, r, false, 0.0f, false, 1.0f, nullptr);
            std::array<std::uint64_t, 3> before {};
            for (std::size_t i = 0; i < 3; ++i)
                before[i] = engine->lanes[i].engine->midi.snapshotCount();
            engine->midiEvent (c.status, c.data1, c.data2);
            for (std::size_t i = 0; i < 3; ++i)
            {
                const auto& lane = *engine->lanes[i].engine;
                // A lane counts as reached when its MIDI snapshot count grows.
                EXPECT_EQ (lane.midi.snapshotCount() > before[i], c.reaches[i]) << c.what << ", lane " << i << ", " << rate;
                if (c.note != 0 && c.reaches[i])
                {
                    const auto at = static_cast<double> (lane.sampleCounter + delays[i]);
                    // The note becomes newest exactly at the lane's clock plus its offset and not
                    // one sample earlier.
                    EXPECT_EQ (lane.midi.chordAt (at).newest, c.note) << c.what << ", lane " << i << ", " << rate;
                    EXPECT_NE (lane.midi.chordAt (at - 1.0).newest, c.note) << c.what << ", lane " << i << ", " << rate;
                }
            }
        }
    }
}

TEST (SceneEngine, RefusedPreparesLeaveTheRunningLanesPlaying)
{
    Lanes lanes;
    for (auto& p : lanes.parameters)
        p.bypass = false;
    lanes.states[0] = ui::factoryState (0);
    lanes.states[1] = ui::factoryState (0);
    lanes.states[1].set (ui::voicePitch, -3.0f);
    const scene::Settings settings = enabled (2);
    auto running = std::make_unique<scene::Engine>();
    // A second scene prepared the same way serves as the reference that keeps playing,
    // undisturbed, beside the running one.
    auto witness = std::make_unique<scene::Engine>();
    ASSERT_TRUE (running->prepare (48000.0, settings, lanes.states, lanes.parameters));
    ASSERT_TRUE (witness->prepare (48000.0, settings, lanes.states, lanes.parameters));

    const auto voice = test::sungVoice (48000.0, 0.1, 0.3, true);
    std::size_t position = 0;
    // Plays both scenes on the same input and counts the samples where their outputs differ; the
    // position carries on from call to call.
    auto play = [&] (std::size_t samples) {
        std::size_t differing = 0;
        for (std::size_t i = 0; i < samples; ++i, ++position)
        {
            Inputs in {};
            in[0] = voice[position % voice.size()];
            // Lane 1 hears an inverted, scaled copy of the voice, so the two lanes differ.
            in[1] = -0.5f * in[0];
            float l1 = 0.0f, r1 = 0.0f, l2 = 0.0f, r2 = 0.0f;
            running->tick (in, l1, r1, false, 0.0f, false, 1.0f, nullptr);
            witness->tick (in, l2, r2, false, 0.0f, false, 1.0f, nullptr);
            if (l1 != l2 || r1 != r2)
                ++differing;
        }
        return differing;
    };
    EXPECT_EQ (play (1500), 0u);

    scene::Settings invalid = settings;
    // The bad pan sits on lane 3, beyond the two active lanes, yet prepare still refuses the
    // settings.
    invalid.lanes[3].pan = 2.0f;
    auto broken = lanes;
    // The raw data() write stores a NaN pitch directly, avoiding any checks a set call might
    // apply.
    broken.states[1].data()[ui::voicePitch] = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        double rate;
        const scene::Settings* settings;
        const Lanes* lanes;
    };
    // Rates outside the accepted range, a NaN rate, invalid settings and an invalid lane state
    // must each be refused.
    const Case cases[] = {
        { "7999 Hz", 7999.0, &settings, &lanes },
        { "192001 Hz", 192001.0, &settings, &lanes },
        { "NaN rate", std::numeric_limits<double>::quiet_NaN(), &settings, &lanes },
        { "invalid settings", 48000.0, &invalid, &lanes },
        { "invalid lane state", 48000.0, &settings, &broken },
    };
    const auto* first = running->lanes[0].engine.get();
    for (const auto& c : cases)
    {
        EXPECT_FALSE (running->prepare (c.rate, *c.settings, c.lanes->states, c.lanes->parameters)) << c.what;
        EXPECT_EQ (running->lanes[0].engine.get(), first) << c.what;
        EXPECT_EQ (running->count, 2) << c.what;
        // A refused prepare keeps the lane engines, the lane count and the latency, so the running
        // scene stays sample-identical to the reference.
        EXPECT_EQ (running->latencySamples(), witness->latencySamples()) << c.what;
        EXPECT_EQ (play (300), 0u) << c.what;
    }
}

TEST (SceneEngine, LaneTailsAndTheLongest)
{
    using namespace ui;
    struct Case
    {
        const char* what;
        std::vector<std::pair<Key, float>> changes;
        // The expected lane tail is this value plus whatever the spatial rack reports for the same
        // state.
        double seconds; // before the spatial rack's own tail
        bool rack;
    };
    // The default state has reverb on, since switching it off drops the tail from 1.875 to the 1.0
    // that remains with everything off. The liquid, aftervoice and squelch case expects those
    // parts' tails to add up.
    const Case cases[] = {
        { "everything off", { { fxReverbEnabled, 0 } }, 1.0, false },
        { "defaults", {}, 1.875, false },
        { "synced studio delay, 4 beats at 30 %",
          { { fxReverbEnabled, 0 }, { fxDelayEnabled, 1 }, { fxDelaySync, 1 }, { fxDelayDivision, 0 }, { fxDelayFeedback, 30 } },
          85.0, false },
        { "free studio delay, 500 ms without feedback", { { fxReverbEnabled, 0 }, { fxDelayEnabled, 1 }, { fxDelayTime, 500 }, { fxDelayFeedback, 0 } }, 1.5, false },
        { "vector scenes", { { fxReverbEnabled, 0 }, { vectorEnabled, 1 } }, 5.0, false },
        { "orbital 80 ms at 25 %", { { fxReverbEnabled, 0 }, { orbitalEnabled, 1 }, { orbitalDelay, 80 }, { orbitalFeedback, 25 } }, 1.64, false },
        { "liquid, aftervoice and squelch",
          { { fxReverbEnabled, 0 }, { liquidEnabled, 1 }, { aftervoiceEnabled, 1 }, { aftervoiceDecay, 1.6f }, { radioSquelch, 10 } },
          1.0 + 5.0 + 1.75 + 0.4, false },
        { "radio scene, short hold 2", { { fxReverbEnabled, 0 }, { radioSceneEnabled, 1 }, { radioSceneShortHold, 2 } }, 3.0, false },
        { "radio scene, hold 3 s", { { fxReverbEnabled, 0 }, { radioSceneEnabled, 1 }, { radioSceneHold, 3 } }, 5.5, false },
        { "spatial rack on", { { spaceEnabled, 1 } }, 1.875, true },
        { "synced spatial delay", { { spaceEnabled, 1 }, { spaceDelaySync, 1 }, { spaceDelayDivision, 0 } }, 1.875, true },
    };
    std::array<ui::State, scene::laneCount> states;
    double longest = 0.0;
    std::size_t lane = 0;
    for (const auto& c : cases)
    {
        State s;
        for (const auto& [key, value] : c.changes)
            s.set (key, value);
        // The rack's tail is computed at 20 BPM, and laneTail is expected to include it.
        const double rack = dsp::SpatialFX::tailLength (s, 20.0);
        if (c.rack)
            EXPECT_GT (rack, 0.0) << c.what;
        const double expected = c.seconds + rack;
        EXPECT_NEAR (scene::Engine::laneTail (s), expected, 1.0e-6) << c.what;
        // Only the first laneCount cases fill lane states; the scene tail must then be the longest
        // of those lanes.
        if (lane < states.size())
        {
            states[lane++] = s;
            longest = std::max (longest, expected);
        }
    }

    Lanes lanes;
    lanes.states = states;
    auto engine = std::make_unique<scene::Engine>();
    ASSERT_TRUE (engine->prepare (44100.0, enabled (8), lanes.states, lanes.parameters));
    EXPECT_NEAR (engine->tailSeconds(), longest, 1.0e-6);
    // Default settings leave the scene disabled, so it reports no tail and no latency even though
    // lane states are supplied.
    ASSERT_TRUE (engine->prepare (44100.0, scene::Settings {}, lanes.states, lanes.parameters));
    EXPECT_EQ (engine->tailSeconds(), 0.0);
    EXPECT_EQ (engine->latencySamples(), 0);
}

TEST (SceneEngine, ExtremeInputsStayFiniteWithoutAllocating)
{
    for (const double rate : rates)
    {
        Lanes lanes;
        for (auto& p : lanes.parameters)
            p.bypass = false;
        lanes.states[0] = ui::factoryState (0);
        lanes.states[0].set (ui::spaceEnabled, 1.0f);
        lanes.states[0].set (ui::spaceDelaySync, 1.0f);
        lanes.states[1] = ui::factoryState (0);
        lanes.states[1].set (ui::inputNoiseEnabled, 1.0f);
        scene::Settings settings = enabled (2);
        // The 24 dB trim on lane 1 amplifies the extreme inputs further before they reach the lane
        // engine.
        settings.lanes[1].trim = 24.0f;
        auto engine = std::make_unique<scene::Engine>();
        ASSERT_TRUE (engine->prepare (rate, settings, lanes.states, lanes.parameters));
        const auto voice = test::sungVoice (rate, 0.2, 0.3, true);

        test::AllocationScope scope;
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        const float extremes[] = { nan, inf, -inf, 1.0e6f, -1.0e6f };
        std::size_t nonFinite = 0;
        float l = 0.0f, r = 0.0f;
        std::array<float, 2> dry {};
        for (int i = 0; i < 2000; ++i)
        {
            Inputs in;
            // Every input gets the same extreme value each sample, cycling through NaN, both
            // infinities and plus and minus 1e6.
            in.fill (extremes[i % 5]);
            engine->tick (in, l, r, false, 0.0f, false, 1.0f, &dry);
            if (! std::isfinite (l) || ! std::isfinite (r) || ! std::isfinite (dry[0]) || ! std::isfinite (dry[1]))
                ++nonFinite;
            for (float m : engine->meters)
                if (! std::isfinite (m) || m > 16.0f)
                    ++nonFinite;
        }
        // Tempo, MIDI and mixer calls after the extreme inputs must still work without allocating.
        engine->setHostTempo (96.0);
        engine->setHostTempo (140.0);
        engine->midiEvent (0x90, 60, 100);
        scene::Settings panned = settings;
        panned.lanes[0].pan = -0.5f;
        engine->setMixer (panned);

        double energy = 0.0;
        float peak = 0.0f;
        for (std::size_t i = 0; i < voice.size(); ++i)
        {
            Inputs in {};
            in[0] = in[1] = voice[i];
            engine->tick (in, l, r, false, 0.0f, false, 1.0f, &dry);
            if (! std::isfinite (l) || ! std::isfinite (r))
                ++nonFinite;
            peak = std::max ({ peak, std::abs (l), std::abs (r) });
            // Only the second half of the voice is measured, which leaves time for the lanes to
            // recover from the extreme run.
            if (i >= voice.size() / 2)
                energy += static_cast<double> (l) * l;
        }
        engine->panic();
        engine->reset();
        EXPECT_EQ (scope.allocations(), 0u) << rate;
        EXPECT_EQ (nonFinite, 0u) << rate;
        EXPECT_LT (peak, 1.0f) << rate;
        // An RMS above 0.01 shows that the scene produces sound again rather than staying silent
        // after the non-finite inputs.
        EXPECT_GT (std::sqrt (energy / static_cast<double> (voice.size() / 2)), 0.01) << rate << ": the scene plays again";
    }
}
} // namespace

namespace
{
// Rendering stretches lane by lane gives what ticking sample by sample
// gives, bit for bit: output, dry pair, meters and peaks, across stretch
// lengths, a mixer change, a MIDI event and lanes whose latencies differ.
TEST (SceneEngine, StretchesLaneByLaneMatchTicks)
{
    scene::Settings settings;
    settings.enabled = true;
    // Four active lanes out of the full set, with every slot configured so that inactive lanes are
    // also exercised.
    settings.count = 4;
    std::array<ui::State, scene::laneCount> states;
    for (std::size_t i = 0; i < scene::laneCount; ++i)
    {
        // Lane i reads input i + 1, wrapping around, and the pans cycle through -0.6, -0.2, 0.2
        // and 0.6.
        settings.lanes[i].input = static_cast<std::uint32_t> ((i + 1) % scene::laneCount);
        settings.lanes[i].pan = -0.6f + 0.4f * static_cast<float> (i % 4);
        states[i] = ui::factoryState (static_cast<int> (i * 37 % 60));
    }
    states[2].set (ui::inputNoiseEnabled, 1.0f); // a longer latency: the others align through their rings
    // Default parameters leave bypass off, so the lane engines run for real.
    const std::array<Parameters, scene::laneCount> parameters {};

    test::SpeechRecipe recipe;
    recipe.seconds = 0.6;
    const auto voice = test::spokenSyllables (recipe).samples;
    const std::size_t total = voice.size();
    std::vector<std::vector<float>> sources (scene::laneCount, std::vector<float> (total));
    for (std::size_t k = 0; k < scene::laneCount; ++k)
        for (std::size_t n = 0; n < total; ++n)
            sources[k][n] = voice[(n + 997 * k) % total] * (k == 3 ? 2.0f : 0.7f);
    std::vector<float> carrier (total), gains (total);
    for (std::size_t n = 0; n < total; ++n)
    {
        carrier[n] = 0.1f * std::sin (0.01f * static_cast<float> (n));
        // The per-sample gain rises from 1 toward 1.5, so a misaligned gain pointer would change
        // the output.
        gains[n] = 1.0f + 0.5f * static_cast<float> (n) / static_cast<float> (total);
    }

    // Stretch lengths of 1, 17 and the full block length test single-sample, odd and maximal
    // blocks.
    for (const int stretch : { 1, 17, scene::Engine::blockLength })
    {
        SCOPED_TRACE (stretch);
        auto ticked = std::make_unique<scene::Engine>();
        auto stretched = std::make_unique<scene::Engine>();
        ASSERT_TRUE (ticked->prepare (48000.0, settings, states, parameters));
        ASSERT_TRUE (stretched->prepare (48000.0, settings, states, parameters));

        scene::Settings changed = settings;
        changed.lanes[1].mute = true;
        changed.lanes[0].trim = -6.0f;
        const std::size_t mixerAt = total / 3, noteAt = total / 2;

        std::array<float, scene::laneCount> tickPeaks {}, stretchPeaks {};
        bool same = true;
        std::size_t firstDifference = 0;
        for (std::size_t start = 0; start < total;)
        {
            std::size_t end = std::min (total, start + static_cast<std::size_t> (stretch));
            // The owner splits stretches where the mixer or MIDI changes.
            for (const std::size_t mark : { mixerAt, noteAt })
                if (start < mark && end > mark)
                    end = mark;
            for (auto* engine : { ticked.get(), stretched.get() })
            {
                if (start == mixerAt)
                    engine->setMixer (changed);
                if (start == noteAt)
                    engine->midiEvent (0x90, 64, 100);
            }
            const auto length = end - start;
            std::array<const float*, scene::laneCount> from {};
            for (std::size_t k = 0; k < scene::laneCount; ++k)
                from[k] = sources[k].data() + start;
            std::vector<float> left (length), right (length), dryLeft (length), dryRight (length);
            // process renders a whole stretch with per-lane input pointers, per-sample carrier and
            // gain arrays and the stretch length, writing the output pair, the dry pair and the
            // running per-lane peaks.
            stretched->process (from, carrier.data() + start, true, gains.data() + start, static_cast<std::int32_t> (length),
                                false, left.data(), right.data(), dryLeft.data(), dryRight.data(), stretchPeaks);
            for (std::size_t j = 0; j < length; ++j)
            {
                std::array<float, scene::laneCount> in {};
                for (std::size_t k = 0; k < scene::laneCount; ++k)
                    in[k] = sources[k][start + j];
                float l = 0.0f, r = 0.0f;
                std::array<float, 2> dry {};
                ticked->tick (in, l, r, false, carrier[start + j], true, gains[start + j], &dry);
                for (std::size_t i = 0; i < scene::laneCount; ++i)
                    tickPeaks[i] = ticked->meters[i] > tickPeaks[i] ? ticked->meters[i] : tickPeaks[i];
                // Bit patterns are compared so that signed zeros and NaN payloads must match too,
                // not just numeric values.
                const bool equal = std::bit_cast<std::uint32_t> (l) == std::bit_cast<std::uint32_t> (left[j])
                                   && std::bit_cast<std::uint32_t> (r) == std::bit_cast<std::uint32_t> (right[j])
                                   && std::bit_cast<std::uint32_t> (dry[0]) == std::bit_cast<std::uint32_t> (dryLeft[j])
                                   && std::bit_cast<std::uint32_t> (dry[1]) == std::bit_cast<std::uint32_t> (dryRight[j]);
                // Records only the first differing sample, which makes a failure easy to locate.
                if (same && ! equal)
                    firstDifference = start + j;
                same = same && equal;
            }
            // The next stretch starts where this one ended, so a split at a mark shortens only the
            // current stretch.
            start = end;
        }
        EXPECT_TRUE (same) << "first difference at sample " << firstDifference;
        EXPECT_EQ (tickPeaks, stretchPeaks);
        // After the last stretch both engines must also hold identical meters.
        EXPECT_EQ (ticked->meters, stretched->meters);
    }
}
} // namespace
