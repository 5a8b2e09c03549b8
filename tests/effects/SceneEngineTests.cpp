#include "effects/SceneEngine.h"
#include "engine/NoiseReducer.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using namespace talvery;

struct Lanes
{
    std::array<ui::State, scene::laneCount> states;
    std::array<Parameters, scene::laneCount> parameters;

    Lanes()
    {
        for (auto& p : parameters)
            p.bypass = true; // the lane output is then its input, exactly latency-aligned
    }
};

TEST (SceneEngine, LanesAlignToTheLongestLatency)
{
    scene::Settings settings;
    settings.enabled = true;
    settings.count = 2;
    Lanes lanes;
    lanes.states[1].set (ui::inputNoiseEnabled, 1.0f);
    lanes.states[0].set (ui::engineLatencyMode, 0.0f); // forced to Live in the lane

    auto engine = std::make_unique<scene::Engine>();
    ASSERT_TRUE (engine->prepare (48000.0, settings, lanes.states, lanes.parameters));
    const int noise = dsp::NoiseReducer::fftSizeFor (48000.0);
    EXPECT_EQ (engine->lanes[0].engine->latencySamples(), 960);
    EXPECT_EQ (engine->latencySamples(), 960 + noise);
    EXPECT_EQ (engine->lanes[0].ring.size(), static_cast<std::size_t> (noise));
    EXPECT_TRUE (engine->lanes[1].ring.empty());
    EXPECT_GE (engine->tailSeconds(), 1.0);

    // Impulses on both inputs leave together after the common latency,
    // summed and divided by sqrt 2.
    int arrivals = 0;
    for (int i = 0; i < 960 + noise + 100; ++i)
    {
        std::array<float, scene::laneCount> in {};
        in[0] = in[1] = i == 10 ? 0.5f : 0.0f;
        float l = 0.0f, r = 0.0f;
        engine->tick (in, l, r, false, 0.0f, false, 1.0f, nullptr);
        if (l != 0.0f)
        {
            ++arrivals;
            EXPECT_EQ (i - 10, 960 + noise);
            EXPECT_NEAR (l, 2.0f * 0.5f / std::sqrt (2.0f), 1.0e-6f);
            EXPECT_EQ (l, r);
        }
    }
    EXPECT_EQ (arrivals, 1);
}

TEST (SceneEngine, RefusalsKeepTheRunningLanesAndMixerChangesRamp)
{
    scene::Settings settings;
    settings.enabled = true;
    Lanes lanes;
    auto engine = std::make_unique<scene::Engine>();
    ASSERT_TRUE (engine->prepare (48000.0, settings, lanes.states, lanes.parameters));
    auto* first = engine->lanes[0].engine.get();

    scene::Settings broken = settings;
    broken.lanes[1].input = 0;
    EXPECT_FALSE (engine->prepare (48000.0, broken, lanes.states, lanes.parameters));
    EXPECT_FALSE (engine->prepare (7999.0, settings, lanes.states, lanes.parameters));
    EXPECT_EQ (engine->lanes[0].engine.get(), first);
    EXPECT_EQ (engine->count, 2);

    scene::Settings muted = settings;
    muted.lanes[1].mute = true;
    muted.lanes[0].pan = -1.0f;
    engine->setMixer (muted);
    EXPECT_EQ (engine->lanes[1].mute.remaining, engine->rampLength);
    EXPECT_EQ (engine->rampLength, 480);
    scene::Settings restructured = muted;
    restructured.lanes[0].preset = 4;
    engine->setMixer (restructured);
    EXPECT_EQ (engine->lanes[0].preset, 0u);

    test::AllocationScope scope;
    std::array<float, scene::laneCount> in {};
    float l = 0.0f, r = 0.0f;
    std::array<float, 2> dry {};
    for (int i = 0; i < 1000; ++i)
    {
        in[0] = in[1] = 0.2f;
        engine->tick (in, l, r, false, 0.0f, false, 20.0f, &dry);
    }
    engine->setHostTempo (140.0);
    engine->midiEvent (0x90, 60, 100);
    engine->panic();
    engine->reset();
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (engine->lanes[1].mute.current, 0.0f);
    EXPECT_EQ (engine->normaliser, 1.0f);
}

TEST (SceneEngine, RampsStepLinearlyAndJumpWithoutLength)
{
    scene::Engine::Ramp ramp;
    ramp.set (0.0f, 4);
    EXPECT_EQ (ramp.next(), 0.75f);
    ramp.set (0.0f, 100); // unchanged target: the running ramp goes on
    EXPECT_EQ (ramp.next(), 0.5f);
    EXPECT_EQ (ramp.next(), 0.25f);
    EXPECT_EQ (ramp.next(), 0.0f);
    EXPECT_EQ (ramp.next(), 0.0f);
    ramp.set (0.5f, 0);
    EXPECT_EQ (ramp.current, 0.5f);
}
} // namespace
