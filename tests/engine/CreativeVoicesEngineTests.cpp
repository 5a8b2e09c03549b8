// The creative voices as the voice engine prepares, resets and runs them.
#include "engine/VocalEngine.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace talvery;
using namespace talvery::ui;
using dsp::VocalEngine;

State creativeState()
{
    State s;
    s.set (liquidEnabled, 1.0f);
    s.set (liquidBlend, 80.0f);
    s.set (orbitalEnabled, 1.0f);
    s.set (orbitalMix, 60.0f);
    s.set (orbitalFeedback, 50.0f);
    s.set (performanceEnabled, 1.0f);
    s.set (performanceAmount, 70.0f);
    s.set (performanceMode, 1.0f);
    s.set (performanceBreakup, 40.0f);
    return s;
}

std::unique_ptr<VocalEngine> engineAt (double rate, const State& s)
{
    auto engine = std::make_unique<VocalEngine>();
    EXPECT_TRUE (engine->prepare (rate, s, {}));
    return engine;
}

// Runs an engine with a voice-like tone so every creative module is busy.
void runEngine (VocalEngine& engine, double rate, double seconds)
{
    const auto n = static_cast<std::size_t> (seconds * rate);
    for (std::size_t i = 0; i < n; ++i)
    {
        float l = 0.4f * static_cast<float> (std::sin (2.0 * 3.14159265358979 * 180.0 * static_cast<double> (i) / rate));
        float r = 0.8f * l;
        engine.tick (l, r, 0.0f, false, false);
    }
}

// Ticks two instances of one module side by side on the same input and
// expects identical outputs.
template <typename Tick>
void expectTwinOutputs (double rate, Tick tick)
{
    for (std::size_t i = 0; i < static_cast<std::size_t> (0.5 * rate); ++i)
    {
        const auto x = static_cast<float> (0.3 * std::sin (2.0 * 3.14159265358979 * 233.0 * static_cast<double> (i) / rate));
        float a[2] = { x, -0.5f * x }, b[2] = { x, -0.5f * x };
        tick (a, b);
        ASSERT_EQ (a[0], b[0]) << i;
        ASSERT_EQ (a[1], b[1]) << i;
    }
}

TEST (CreativeVoicesEngine, AfterAnEngineResetTheModulesRestartAsFreshlyPrepared)
{
    const State s = creativeState();
    for (const double rate : { 44100.0, 96000.0 })
    {
        auto used = engineAt (rate, s), fresh = engineAt (rate, s);
        runEngine (*used, rate, 0.4);
        used->reset();
        expectTwinOutputs (rate, [&] (float* a, float* b)
                           {
                               used->liquid.tick (a[0], a[1], s);
                               fresh->liquid.tick (b[0], b[1], s);
                           });
        const dsp::OrbitalShiftParameters orbital { true, 150.0f, 60.0f, 50.0f, 60.0f, 100.0f };
        expectTwinOutputs (rate, [&] (float* a, float* b)
                           {
                               used->orbital.tick (a[0], a[1], orbital);
                               fresh->orbital.tick (b[0], b[1], orbital);
                           });
        expectTwinOutputs (rate, [&] (float* a, float* b)
                           {
                               used->performance.tick (a[0], a[1], true, 70.0f, 2, 40.0f);
                               fresh->performance.tick (b[0], b[1], true, 70.0f, 2, 40.0f);
                           });
    }
}

TEST (CreativeVoicesEngine, APlayingMemorySurvivesAnEngineResetAndARepreparedEngineStartsItClean)
{
    State s;
    s.set (aftervoiceEnabled, 1.0f);
    s.set (aftervoiceThreshold, -40.0f);
    auto engine = engineAt (96000.0, s);
    const dsp::AftervoiceParameters p { true, 50.0f, 240.0f, 7.0f, 1.6f, -40.0f, 70.0f };
    auto& memory = engine->aftervoice;
    for (std::size_t i = 0; i < 96000; ++i)
    {
        float l = 0.3f, r = 0.3f;
        memory.tick (l, r, i < 48000 ? 0.5f : 0.0f, p);
    }
    ASSERT_TRUE (memory.playing);
    const auto position = memory.readPosition;
    const auto written = memory.writeIndex;
    const auto played = memory.playbackCount;
    engine->reset();
    EXPECT_TRUE (memory.playing);
    EXPECT_EQ (memory.readPosition, position);
    EXPECT_EQ (memory.writeIndex, written);
    EXPECT_EQ (memory.playbackCount, played);

    // A second prepare at a lower rate: rings for the new rate, nothing stale.
    ASSERT_TRUE (engine->prepare (44100.0, s, {}));
    EXPECT_EQ (memory.sampleRate, 44100.0);
    EXPECT_EQ (memory.ringLength, static_cast<std::uint64_t> (std::ceil (0.75 * 44100.0)) + 4);
    for (const auto* ring : { &memory.capture[0], &memory.capture[1], &memory.memory[0], &memory.memory[1] })
    {
        ASSERT_EQ (ring->size(), memory.ringLength);
        EXPECT_TRUE (std::all_of (ring->begin(), ring->end(), [] (float x) { return x == 0.0f; }));
    }
    EXPECT_FALSE (memory.playing || memory.active || memory.loud || memory.armed);
    EXPECT_EQ (memory.writeIndex + memory.fillCount + memory.memoryLength + memory.markIndex + memory.markFill, 0u);
    EXPECT_EQ (memory.quietCount + memory.playbackCount + memory.fadeCount + memory.replayCount, 0u);
    EXPECT_EQ (memory.mix + memory.envelope + memory.readPosition + memory.orbitPhase, 0.0);
    // And it runs at the new rate: a phrase and a pause start a memory.
    for (std::size_t i = 0; i < 44100; ++i)
    {
        float l = 0.3f, r = 0.3f;
        memory.tick (l, r, i < 22050 ? 0.5f : 0.0f, p);
        ASSERT_LE (memory.writeIndex, memory.ringLength);
    }
    EXPECT_TRUE (memory.playing);
}

TEST (CreativeVoicesEngine, TheFourModulesRunThroughTheEngineWithoutAllocating)
{
    State s = creativeState();
    s.set (aftervoiceEnabled, 1.0f);
    s.set (aftervoiceThreshold, -40.0f);
    auto engine = engineAt (48000.0, s);
    test::AllocationScope scope;
    for (std::size_t i = 0; i < 48000; ++i)
    {
        float l = i < 24000 ? 0.4f * static_cast<float> (std::sin (0.03 * static_cast<double> (i))) : 0.0f, r = l;
        engine->tick (l, r, 0.0f, false, false);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
    }
    engine->reset();
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.deallocations(), 0u);
}
} // namespace
