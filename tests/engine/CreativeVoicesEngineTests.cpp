// The creative voices as the voice engine prepares, resets and runs them.
#include "engine/VocalEngine.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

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
} // namespace
