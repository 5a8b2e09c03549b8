// The effect stages' stretch forms against the per-sample stages they replaced:
// scenes of state changes the engine's render table never reaches (the tempo
// tap, detail-mode saturation switched at rest, a moving pre-delay, the duck
// under a modulated blend, a low rate, echo times between samples, the tap and
// duck moving unheard, a polish louder than the guard's hold, an echo waking
// with the repeat filter it kept, effects switched on after resting),
// rendered by ticks and by stretches of several lengths, must all give the
// checksum the per-sample stage gave.
#include "core/Fnv1a.h"
#include "effects/Effects.h"
#include "effects/LiquidVoice.h"
#include "effects/VoicePerformance.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace talvery::dsp
{
namespace
{
using ui::Key;
using ui::State;

// A stretch of the scene: this many samples at one state and host tempo.
struct Segment
{
    std::size_t samples;
    State state;
    double hostTempo = 0.0;
};

struct Scene
{
    const char* name;
    std::vector<Segment> segments;
    const char* checksum; // of the per-sample stage's output bits
    double rate = 48000.0;
    float gain = 1.0f; // of the input
};

State with (std::initializer_list<std::pair<Key, float>> values)
{
    State s;
    for (const Key k : { ui::fxEqEnabled, ui::fxCompEnabled, ui::fxDeessEnabled, ui::fxSatEnabled, ui::fxChorusEnabled,
                         ui::fxDelayEnabled, ui::fxReverbEnabled })
        s.set (k, 0.0f);
    for (const auto& [key, value] : values)
        s.set (key, value);
    return s;
}

std::vector<Scene> scenes()
{
    const State synced = with ({ { ui::fxDelayEnabled, 1.0f }, { ui::fxDelaySync, 1.0f }, { ui::fxDelayDivision, 3.0f },
                                 { ui::fxDelayFeedback, 60.0f }, { ui::fxTempo, 150.0f } });
    State divided = synced;
    divided.set (ui::fxDelayDivision, 5.0f);
    State unsynced = divided;
    unsynced.set (ui::fxDelaySync, 0.0f);

    const State detail = with ({ { ui::fxSatEnabled, 1.0f }, { ui::engineDetailMode, 1.0f }, { ui::fxSatDrive, 70.0f } });
    State detailAtRest = detail;
    detailAtRest.set (ui::fxSatEnabled, 0.0f);
    State plain = detail;
    plain.set (ui::engineDetailMode, 0.0f);

    const State spaced = with ({ { ui::fxChorusEnabled, 1.0f }, { ui::fxReverbEnabled, 1.0f }, { ui::fxDelayEnabled, 1.0f },
                                 { ui::fxReverbPredelay, 0.02f }, { ui::fxWetDuck, 50.0f }, { ui::fxCompEnabled, 1.0f } });
    State predelayed = spaced;
    predelayed.set (ui::fxReverbPredelay, 40.0f);
    predelayed.set (ui::fxChorusEnabled, 0.0f);

    // Echo times and a pre-delay that fall between samples, the echo once
    // longer and once shorter than a stretch.
    const State echoing = with ({ { ui::fxDelayEnabled, 1.0f }, { ui::fxDelayTime, 123.4f }, { ui::fxDelayFeedback, 70.0f },
                                  { ui::fxDelayBlend, 60.0f }, { ui::fxReverbEnabled, 1.0f }, { ui::fxReverbPredelay, 23.7f } });
    State shortEcho = echoing;
    shortEcho.set (ui::fxDelayTime, 1.3f);

    // Every effect off from the reset, then on, off until all four rest, on with the tempo sync, off again.
    const State silent = with ({ { ui::fxChorusRate, 40.0f }, { ui::fxDelayTime, 210.5f }, { ui::fxWetDuck, 30.0f },
                                 { ui::fxReverbPredelay, 12.0f }, { ui::engineDetailMode, 1.0f } });
    State awake = silent;
    for (const Key k : { ui::fxSatEnabled, ui::fxChorusEnabled, ui::fxDelayEnabled, ui::fxReverbEnabled })
        awake.set (k, 1.0f);
    State awakeSynced = awake;
    awakeSynced.set (ui::fxDelaySync, 1.0f);

    // Every effect off, the sync never used: the tap crossfades to a new
    // division and a new host tempo, and the duck follows, unheard. The sync
    // then reads the tap, and the echo and reverb the duck.
    const State resting = with ({ { ui::fxDelayDivision, 3.0f }, { ui::fxTempo, 150.0f }, { ui::fxWetDuck, 80.0f } });
    State restingDivided = resting;
    restingDivided.set (ui::fxDelayDivision, 5.0f);
    State wokenSynced = restingDivided;
    for (const Key k : { ui::fxDelayEnabled, ui::fxDelaySync, ui::fxReverbEnabled })
        wokenSynced.set (k, 1.0f);

    // Every effect off under a polish whose de-esser takes the loud voice
    // past the guard's hold, then the polish off too.
    const State lifted = with ({ { ui::fxEqEnabled, 1.0f }, { ui::fxEqPresence, 12.0f }, { ui::fxEqAir, 12.0f },
                                 { ui::fxDeessEnabled, 1.0f }, { ui::fxDeessAmount, 100.0f }, { ui::fxDeessRange, 12.0f },
                                 { ui::fxDeessFrequency, 3000.0f } });

    // The echo off long enough for its repeat filter to follow reads of the
    // voice, then on: its first writes carry the filter's state, heard one
    // delay later.
    const State echoAsleep = with ({ { ui::fxDelayTime, 61.3f }, { ui::fxDelayFeedback, 90.0f }, { ui::fxDelayBlend, 100.0f } });
    State echoAwake = echoAsleep;
    echoAwake.set (ui::fxDelayEnabled, 1.0f);

    return {
        { "echo-wakes-with-its-repeat", { { 9001, echoAsleep }, { 6000, echoAwake } }, "7d9f194d" },
        { "lifted-past-the-hold", { { 3000, lifted }, { 3001, with ({}) } }, "0b07ff84", 48000.0, 40.0f },
        { "tap-and-duck-at-rest",
          { { 700, resting }, { 301, restingDivided, 97.0 }, { 1500, restingDivided }, { 3000, wokenSynced } },
          "53ea1250" },
        { "off-then-on",
          { { 5001, silent }, { 4000, awake }, { 30001, silent }, { 3000, awakeSynced }, { 30001, silent }, { 2000, awake } },
          "6a8db54a" },
        { "fractional-echo-44-khz", { { 9000, echoing }, { 4001, shortEcho }, { 6000, echoing } }, "97813ea8", 44100.0 },
        { "tempo-tap", { { 5000, synced }, { 3001, synced, 100.0 }, { 2999, divided, 100.0 }, { 4000, unsynced } }, "acebfb36" },
        { "detail-saturation", { { 3000, detail }, { 25001, detailAtRest }, { 1999, detail }, { 3000, plain } }, "e1eafa2b" },
        { "pre-delay-and-duck", { { 4000, spaced }, { 3333, predelayed }, { 3000, spaced } }, "1bc3ca4a" },
        { "everything-off", { { 6000, with ({}) } }, "a2695ecd" },
        // Diffusers shorter than a stretch read what the stretch wrote.
        { "pre-delay-and-duck-8-khz", { { 4000, spaced }, { 3333, predelayed }, { 3000, spaced } }, "ef8dda94", 8000.0 },
    };
}

// Tone bursts over noise with silent gaps; the right side differs.
std::vector<float> input (std::size_t length, bool right)
{
    std::vector<float> x (length);
    std::uint32_t state = right ? 0x2545f491u : 0x7619ac41u;
    for (std::size_t i = 0; i < length; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float> (state >> 8) / 16777216.0f - 0.5f;
        const bool on = (i / 1500) % 3 != 2;
        const float tone = static_cast<float> (std::sin (0.031 * static_cast<double> (i) * (right ? 1.3 : 1.0)));
        x[i] = on ? 0.6f * tone + 0.05f * noise : 0.0f;
    }
    return x;
}

// The scene's input through a stage: a tick per sample when `stretch` is 0,
// else stretches of that length, never across a segment. `begin` sees each
// segment first. Returns the checksum of the output bits.
template <typename Begin, typename Tick, typename Process>
std::string render (const std::vector<Segment>& segments, std::size_t stretch, std::uint64_t& allocations, Begin begin,
                    Tick tick, Process process, float gain = 1.0f)
{
    std::size_t length = 0;
    for (const auto& segment : segments)
        length += segment.samples;
    std::vector<float> left = input (length, false), right = input (length, true), offsets (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        left[i] *= gain;
        right[i] *= gain;
    }
    for (std::size_t i = 0; i < length; ++i)
        offsets[i] = 0.4f * static_cast<float> (std::sin (0.002 * static_cast<double> (i)));

    test::AllocationScope scope;
    std::size_t at = 0;
    for (const auto& segment : segments)
    {
        begin (segment);
        for (std::size_t end = at + segment.samples; at < end;)
        {
            const std::size_t n = stretch == 0 ? 1 : std::min (stretch, end - at);
            if (stretch == 0)
                tick (left[at], right[at], segment.state, offsets[at]);
            else
                process (left.data() + at, right.data() + at, static_cast<std::int32_t> (n), segment.state,
                         offsets.data() + at);
            at += n;
        }
    }
    allocations = scope.allocations();

    std::vector<float> interleaved;
    for (std::size_t i = 0; i < length; ++i)
        interleaved.insert (interleaved.end(), { left[i], right[i] });
    char text[16];
    std::snprintf (text, sizeof (text), "%08x",
                   static_cast<unsigned> (fnv1a (reinterpret_cast<const std::uint8_t*> (interleaved.data()),
                                                 interleaved.size() * sizeof (float))));
    return text;
}

constexpr std::size_t stretches[] = { 0, 1, 17, 64, 100 };

TEST (EffectsStretch, StretchesAndTicksGiveThePerSampleStagesBits)
{
    for (const auto& scene : scenes())
        for (const std::size_t stretch : stretches)
        {
            auto fx = std::make_unique<Effects>();
            fx->prepare (scene.rate);
            std::uint64_t allocations = 0;
            const auto sum = render (
                scene.segments, stretch, allocations, [&] (const Segment& segment) { fx->hostTempo = segment.hostTempo; },
                [&] (float& l, float& r, const State& s, float offset) { fx->tick (l, r, s, offset); },
                [&] (float* l, float* r, std::int32_t n, const State& s, const float* offsets)
                { fx->process (l, r, n, s, offsets); }, scene.gain);
            EXPECT_EQ (sum, scene.checksum) << scene.name << ", stretches of " << stretch;
            EXPECT_EQ (allocations, 0u) << scene.name;
        }
}

// Liquid voice and performance switched on, off until they rest, and on
// again, then left at an amount of 0.
TEST (EffectsStretch, LiquidAndPerformanceRestAsTheirTicksDid)
{
    State on;
    on.set (ui::liquidEnabled, 1.0f);
    on.set (ui::liquidFeedback, 40.0f);
    on.set (ui::performanceEnabled, 1.0f);
    on.set (ui::performanceAmount, 70.0f);
    on.set (ui::performanceBreakup, 30.0f);
    State off = on;
    off.set (ui::liquidEnabled, 0.0f);
    off.set (ui::performanceEnabled, 0.0f);
    State silent = on;
    silent.set (ui::performanceAmount, 0.0f);
    silent.set (ui::liquidEnabled, 0.5f); // at the switch's threshold: not off
    const std::vector<Segment> segments { { 3000, off }, { 4001, on }, { 9000, off }, { 2999, on }, { 3000, silent } };

    for (const std::size_t stretch : stretches)
    {
        auto liquid = std::make_unique<LiquidVoice>();
        liquid->prepare (48000.0);
        auto performance = std::make_unique<VoicePerformance>();
        performance->sampleRate = 48000.0;
        for (auto& line : performance->lines)
            line.resize (static_cast<std::size_t> (std::trunc (0.12 * 48000.0)) + 4);
        performance->reset();
        const auto controls = [] (const State& s)
        {
            return std::tuple { s[ui::performanceEnabled] > 0.5f, s[ui::performanceAmount],
                                static_cast<int> (s[ui::performanceMode]), s[ui::performanceBreakup] };
        };
        std::uint64_t allocations = 0;
        const auto sum = render (
            segments, stretch, allocations, [] (const Segment&) {},
            [&] (float& l, float& r, const State& s, float)
            {
                liquid->tick (l, r, s);
                const auto [enabled, amount, mode, breakup] = controls (s);
                performance->tick (l, r, enabled, amount, mode, breakup);
            },
            [&] (float* l, float* r, std::int32_t n, const State& s, const float*)
            {
                liquid->process (l, r, n, s);
                const auto [enabled, amount, mode, breakup] = controls (s);
                performance->process (l, r, n, enabled, amount, mode, breakup);
            });
        EXPECT_EQ (sum, "00fe73ae") << "stretches of " << stretch;
        EXPECT_EQ (allocations, 0u);
    }
}
// Their rest loops against their ticks in one build: the mode weights glide
// and the descent gate falls and rises while both rest, then both sound.
TEST (EffectsStretch, LiquidAndPerformanceRunsAtRestMatchTheirTicks)
{
    struct Phase
    {
        int samples;
        bool on;
        int mode;
        float level; // of the input
    };
    const std::vector<Phase> phases { { 4800, false, 0, 0.5f }, { 4800, false, 2, 0.5f }, { 24000, false, 1, 1.0e-5f },
                                      { 9600, false, 1, 0.4f }, { 4800, true, 1, 0.4f } };
    for (const int runLength : { 1, 5, 32, 64 })
    {
        SCOPED_TRACE ("runs of " + std::to_string (runLength));
        const auto make = [] {
            auto pair = std::make_pair (std::make_unique<LiquidVoice>(), std::make_unique<VoicePerformance>());
            pair.first->prepare (48000.0);
            pair.second->sampleRate = 48000.0;
            for (auto& line : pair.second->lines)
                line.resize (static_cast<std::size_t> (std::trunc (0.12 * 48000.0)) + 4);
            pair.second->reset();
            return pair;
        };
        auto [tickedLiquid, tickedPerformance] = make();
        auto [runLiquid, runPerformance] = make();
        int at = 0;
        std::uint64_t allocations = 0;
        for (const auto& phase : phases)
        {
            State s;
            s.set (ui::liquidEnabled, phase.on ? 1.0f : 0.0f);
            s.set (ui::liquidMotion, 80.0f); // the descent gate bends the heard shift
            s.set (ui::performanceMode, static_cast<float> (phase.mode));
            const float amount = phase.on ? 60.0f : 35.0f;
            for (int start = 0; start < phase.samples; start += runLength)
            {
                const int n = std::min (runLength, phase.samples - start);
                std::vector<float> left (static_cast<std::size_t> (n)), right (left.size());
                for (int i = 0; i < n; ++i)
                {
                    const double t = static_cast<double> (at + start + i) / 48000.0;
                    left[static_cast<std::size_t> (i)] = phase.level * static_cast<float> (std::sin (2.0 * M_PI * 220.0 * t));
                    right[static_cast<std::size_t> (i)] = phase.level * static_cast<float> (std::sin (2.0 * M_PI * 330.0 * t));
                }
                auto tickLeft = left, tickRight = right;
                for (std::size_t i = 0; i < left.size(); ++i)
                {
                    tickedLiquid->tick (tickLeft[i], tickRight[i], s);
                    tickedPerformance->tick (tickLeft[i], tickRight[i], phase.on, amount, phase.mode, 20.0f);
                }
                {
                    test::AllocationScope scope;
                    runLiquid->process (left.data(), right.data(), n, s);
                    runPerformance->process (left.data(), right.data(), n, phase.on, amount, phase.mode, 20.0f);
                    allocations += scope.allocations();
                }
                for (std::size_t i = 0; i < left.size(); ++i)
                {
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (left[i]), std::bit_cast<std::uint32_t> (tickLeft[i])) << at + start;
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (right[i]), std::bit_cast<std::uint32_t> (tickRight[i])) << at + start;
                }
                ASSERT_EQ (runPerformance->modeWeights, tickedPerformance->modeWeights) << at + start;
                ASSERT_EQ (runPerformance->lfoPhase, tickedPerformance->lfoPhase) << at + start;
                ASSERT_EQ (runPerformance->amount, tickedPerformance->amount) << at + start;
                ASSERT_EQ (runPerformance->holdCounter, tickedPerformance->holdCounter) << at + start;
                ASSERT_EQ (runLiquid->descentGate, tickedLiquid->descentGate) << at + start;
                ASSERT_EQ (runLiquid->envelope, tickedLiquid->envelope) << at + start;
                ASSERT_EQ (runLiquid->mixLevel, tickedLiquid->mixLevel) << at + start;
                ASSERT_EQ (runLiquid->ratio, tickedLiquid->ratio) << at + start;
            }
            at += phase.samples;
        }
        EXPECT_EQ (allocations, 0u);
    }
}
} // namespace
// A hold still counting when the performance comes to rest counts down to
// where its ticks take it, whole or fractional, shorter or longer than a run.
TEST (EffectsStretch, PerformanceHoldCountsDownAtRestAsItsTicksDo)
{
    for (const double hold : { 0.5, 3.0, 7.25, 70.0 })
        for (const int runLength : { 1, 5, 64 })
        {
            SCOPED_TRACE ("hold " + std::to_string (hold) + ", runs of " + std::to_string (runLength));
            const auto make = [hold] {
                auto p = std::make_unique<VoicePerformance>();
                p->sampleRate = 48000.0;
                for (auto& line : p->lines)
                    line.resize (static_cast<std::size_t> (std::trunc (0.12 * 48000.0)) + 4);
                p->reset();
                p->holdCounter = hold;
                return p;
            };
            auto ticked = make(), run = make();
            for (int start = 0; start < 200; start += runLength)
            {
                std::vector<float> left (static_cast<std::size_t> (runLength), 0.25f), right (left.size(), -0.5f);
                auto tickLeft = left, tickRight = right;
                for (std::size_t i = 0; i < left.size(); ++i)
                    ticked->tick (tickLeft[i], tickRight[i], false, 40.0f, 0, 50.0f);
                run->process (left.data(), right.data(), runLength, false, 40.0f, 0, 50.0f);
                ASSERT_EQ (left, tickLeft) << start;
                ASSERT_EQ (right, tickRight) << start;
                ASSERT_EQ (std::bit_cast<std::uint64_t> (run->holdCounter), std::bit_cast<std::uint64_t> (ticked->holdCounter)) << start;
                ASSERT_EQ (std::bit_cast<std::uint64_t> (run->lfoPhase), std::bit_cast<std::uint64_t> (ticked->lfoPhase)) << start;
            }
        }
}
} // namespace talvery::dsp
