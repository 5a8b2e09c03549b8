// The radio scene's readouts as the editor sees them: its phase, the quiet
// time past the engine's latency and the last closing cue, published at the
// end of every block of processBlock.
#include "core/Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvery
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int baseLatency = 960; // Live at 48 kHz

struct Readout
{
    int phase;
    float seconds;
    int closingCue;
};

Readout processBlock (Processor& processor, float amplitude, std::int64_t& position)
{
    juce::AudioBuffer<float> buffer (std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()),
                                     blockSize);
    buffer.clear();
    for (int i = 0; i < blockSize; ++i)
    {
        const auto x = amplitude * static_cast<float> (std::sin (2.0 * std::numbers::pi * 220.0 * static_cast<double> (position++) / rate));
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, x);
    }
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    return { processor.radioPhase.load(), processor.radioPhaseSeconds.load(), processor.radioClosingCue.load() };
}

TEST (ProcessorReadouts, RadioScenePhaseQuietTimeAndClosingCue)
{
    Processor processor;
    auto* mode = processor.parameterTree.getParameter ("engine.latency_mode");
    ASSERT_NE (mode, nullptr);
    mode->setValueNotifyingHost (mode->convertTo0to1 (1.0f)); // Live
    ui::State s = processor.getInterfaceState();
    s.set (ui::radioSceneEnabled, 1.0f);
    s.set (ui::radioSceneShortHold, 1.0f); // 0.25 s
    s.set (ui::radioSceneVariation, 3.0f); // variant 2, fixed
    processor.setInterfaceState (s);
    processor.prepareToPlay (rate, blockSize);
    ASSERT_EQ (processor.getLatencySamples(), baseLatency);
    EXPECT_EQ (processor.radioPhase.load(), 0);
    EXPECT_EQ (processor.radioClosingCue.load(), -1);

    std::int64_t position = 0;
    for (int b = 0; b < 40; ++b)
    {
        const auto r = processBlock (processor, 0.3f, position);
        EXPECT_EQ (r.phase, 1) << b;
        EXPECT_EQ (r.seconds, 0.0f) << b;
        EXPECT_EQ (r.closingCue, -1) << b;
    }

    // Quiet: holding while the quiet time grows by one block a block once it
    // has passed the latency, then the closing cue, then idle.
    std::vector<Readout> readouts;
    for (int b = 0; b < 200 && (readouts.empty() || readouts.back().phase != 0); ++b)
        readouts.push_back (processBlock (processor, 0.0f, position));
    ASSERT_EQ (readouts.back().phase, 0);

    std::size_t i = 0;
    while (readouts[i].phase == 1)
        ++i;
    const float block = static_cast<float> (blockSize / rate);
    float previous = 0.0f;
    int holdingBlocks = 0;
    for (; readouts[i].phase == 2; ++i, ++holdingBlocks)
    {
        const float seconds = readouts[i].seconds;
        if (previous > 0.0f)
            EXPECT_NEAR (seconds - previous, block, 1.0e-6f) << i;
        else
            EXPECT_LE (seconds, block) << i;
        EXPECT_GE (seconds, 0.0f);
        EXPECT_EQ (readouts[i].closingCue, -1);
        previous = seconds;
    }
    // The hold (0.25 s) plus the latency, in blocks.
    EXPECT_NEAR (holdingBlocks, (0.25 * rate + baseLatency) / blockSize, 1.0);
    ASSERT_EQ (readouts[i].phase, 3);
    // Closed, the quiet count stops at hold x rate + latency.
    EXPECT_FLOAT_EQ (readouts[i].seconds, 0.25f);
    for (; readouts[i].phase == 3; ++i)
        EXPECT_EQ (readouts[i].closingCue, 2);
    EXPECT_EQ (readouts[i].phase, 0);
    EXPECT_EQ (readouts[i].closingCue, 2);

    processor.reset();
    const auto r = processBlock (processor, 0.0f, position);
    EXPECT_EQ (r.phase, 0);
    EXPECT_EQ (r.seconds, 0.0f);
    EXPECT_EQ (r.closingCue, -1);
}
} // namespace
} // namespace talvery
