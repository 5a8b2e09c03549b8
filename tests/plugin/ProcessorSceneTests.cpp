// The multi-person block through processBlock at 48 kHz: the scene settings
// store, mixer-only and structural changes, the budget, the lane sources of
// each bus layout, bypass, gains, MIDI and the real-time rules.
#include "core/FactoryPresets.h"
#include "core/Fnv1a.h"
#include "core/Processor.h"
#include "support/AllocationCounter.h"
#include "support/HostParameters.h"
#include "support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <functional>
#include <limits>
#include <vector>

namespace talvery
{
namespace
{
constexpr double rate = 48000.0;

using talvery::test::sceneOf;
using talvery::test::setHostParameter;

// Runs blocks whose buffer channel c carries source (c, sample index).
struct Blocks
{
    using Source = std::function<float (int channel, std::int64_t index)>;

    // The buffer gets as many channels as the wider of the input and output sides, so every input
    // channel can be fed and every output channel read back. The MIDI buffer starts empty, and
    // tests add events to it before calling run.
    Blocks (Processor& p, int blockSize, Source s)
        : processor (p), buffer (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize), source (std::move (s))
    {
    }

    // Each pass refills the whole buffer from the source before processing, because processBlock
    // leaves its output in the same buffer. The sample index continues across blocks: with
    // 512-sample blocks, sample i of the second block asks the source for index 512 + i.
    void run (int count = 1, bool bypassed = false)
    {
        for (int b = 0; b < count; ++b)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, source (c, position + i));
            // The flag picks the host's bypass entry point rather than the normal one, so both
            // bypass routes can be driven by the same fixture.
            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            // Advancing by the fixed block size keeps the sources continuous from block to block,
            // which the latency and scope checks depend on.
            position += buffer.getNumSamples();
        }
    }

    Processor& processor;
    juce::AudioBuffer<float> buffer;
    // The MIDI buffer is kept across runs. The MIDI test expects it to be empty after a block, so
    // events added before one run are not seen by later runs.
    juce::MidiBuffer midi;
    Source source;
    // The absolute index of the next block's first sample, which tests also read to rebuild each
    // output sample's index.
    std::int64_t position = 0;
};

// Channel c carries the constant level 0.05 (c + 1).
float levelOf (int channel, std::int64_t) { return 0.05f * static_cast<float> (channel + 1); }

// Counts only the host notifications that report non-parameter state, which is what a settings
// store sends. Parameter changes are ignored.
class HostNotifications final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        changes += details.nonParameterStateChanged ? 1 : 0;
    }
    int changes = 0;
};

// Checks that a lane's trim is applied in place by the next block, that a single-voice rebuild
// parameter leaves the scene alone, that a preset change goes through a fade, a park and a timer
// install, and that storing equal settings neither steps counters nor notifies the host.
TEST (ProcessorScene, MixerChangesApplyWithoutARebuildAndStructuralChangesRebuild)
{
    Processor processor;
    // Storing the scene before prepareToPlay lets preparation build it, so the scene is active and
    // in mode 0 before the first block.
    processor.storeMultiPersonSettings (sceneOf (3));
    processor.prepareToPlay (rate, 512);
    ASSERT_TRUE (processor.multiPersonActive.load());
    ASSERT_EQ (processor.processingMode.load(), 0);
    Blocks blocks (processor, 512, levelOf);
    blocks.run();

    // Trim of lane 2: two sequence steps, no new generation, applied by the next block.
    auto settings = processor.multiPersonSettings();
    settings.lanes[2].trim = -6.0f;
    // These three values are captured so that the checks below can show the trim caused no
    // rebuild: same generation and same engine object.
    const auto generation = processor.sceneGeneration.load();
    const auto sequence = processor.laneMixerSequence.load();
    const auto* engine = processor.sceneEngine.get();
    ASSERT_TRUE (processor.setMultiPersonSettings (settings).wasOk());
    EXPECT_EQ (processor.laneMixerSequence.load(), sequence + 2);
    EXPECT_EQ (processor.sceneGeneration.load(), generation);
    EXPECT_TRUE (processor.processingModePending());
    blocks.run();
    EXPECT_EQ (processor.processingMode.load(), 0);
    // An unchanged engine pointer shows that the running scene engine was updated in place, not
    // replaced.
    EXPECT_EQ (processor.sceneEngine.get(), engine);
    EXPECT_EQ (processor.appliedLaneMixerSequence.load(), sequence + 2);
    // The -6 dB trim becomes the linear target 10^(-6/20) ≈ 0.501. It is compared exactly, so the
    // processor must compute it the same way.
    EXPECT_EQ (processor.sceneEngine->lanes[2].trim.target, static_cast<float> (std::pow (10.0, -6.0 / 20.0)));
    EXPECT_EQ (processor.appliedSceneSettings.lanes[2].trim, -6.0f);
    EXPECT_FALSE (processor.processingModePending());

    // A rebuild key of the single voice means nothing to the lanes.
    setHostParameter (processor, "engine.latency_mode", 1.0f - processor.parameterTree.getRawParameterValue ("engine.latency_mode")->load());
    // After the single-voice latency parameter changes, the block stays in mode 0 with nothing
    // pending, so the scene path does not treat that key as structural.
    blocks.run();
    EXPECT_EQ (processor.processingMode.load(), 0);
    EXPECT_FALSE (processor.processingModePending());

    // Lane 0's preset: a new generation; the block fades out, parks, and the timer installs the new scene.
    settings.lanes[0].preset = 1;
    // A preset change is structural: the generation goes up by one, unlike the trim above, which
    // only stepped the mixer sequence.
    ASSERT_TRUE (processor.setMultiPersonSettings (settings).wasOk());
    EXPECT_EQ (processor.sceneGeneration.load(), generation + 1);
    blocks.run();
    EXPECT_EQ (processor.processingMode.load(), 2); // 480 samples of fade fit in the block
    // The gain reaches zero within this 512-sample block because the 480-sample fade ends inside
    // it.
    EXPECT_EQ (processor.fadeGain, 0.0f);
    // The timer tick is the step that installs the parked scene. Until it runs, the block stays in
    // mode 2.
    processor.timerCallback();
    EXPECT_EQ (processor.processingMode.load(), 0);
    EXPECT_EQ (processor.sceneEngine->lanes[0].preset, 1u);
    EXPECT_EQ (processor.appliedSceneGeneration.load(), generation + 1);
    // Installing the scene does not raise the gain. The fade back in happens in the following
    // block.
    EXPECT_EQ (processor.fadeGain, 0.0f);
    blocks.run();
    // One 512-sample block covers the whole 480-sample fade-in, so the gain is back at exactly 1.
    EXPECT_EQ (processor.fadeGain, 1.0f);

    // Equal settings: nothing moves and the host hears nothing.
    HostNotifications host;
    // The listener counts notifications from the stores below, and is removed before it goes out
    // of scope.
    processor.addListener (&host);
    const auto sequenceNow = processor.laneMixerSequence.load();
    // Storing settings equal to the applied ones leaves the sequence and generation where they
    // were and sends no notification.
    processor.storeMultiPersonSettings (settings);
    EXPECT_EQ (processor.laneMixerSequence.load(), sequenceNow);
    EXPECT_EQ (processor.sceneGeneration.load(), generation + 1);
    EXPECT_EQ (host.changes, 0);
    settings.lanes[7].pan = 0.5f; // an inactive lane still counts as a change
    processor.storeMultiPersonSettings (settings);
    // The single pan change on lane 7 produces exactly one notification.
    EXPECT_EQ (host.changes, 1);
    // Pan is a mixer value, so the generation stays put even though the settings changed.
    EXPECT_EQ (processor.sceneGeneration.load(), generation + 1);
    processor.removeListener (&host);

    // While disabled, the count is no structure.
    Processor disabled;
    // A fresh processor is given a disabled five-lane scene. Its generation must not move, because
    // lane count matters only while the scene is enabled.
    const auto before = disabled.sceneGeneration.load();
    disabled.storeMultiPersonSettings (sceneOf (5, false));
    EXPECT_EQ (disabled.sceneGeneration.load(), before);
    // The mixer sequence reads 2 after this one store of a disabled scene.
    EXPECT_EQ (disabled.laneMixerSequence.load(), 2);
}

// Checks the budget at a 64-sample block, the error texts of refused scenes, the silent failed
// state after an over-budget rebuild, and the way out of it.
TEST (ProcessorScene, BudgetRefusesOverloadsAndAFailedSetupWaitsForAStructuralChange)
{
    Processor processor;
    processor.prepareToPlay (rate, 64);
    // At 64-sample blocks the budget allows 4 units.
    ASSERT_EQ (processor.multiPersonBudget(), 4);
    const auto five = sceneOf (5);
    // Five lanes cost at least one unit each, so they exceed the budget of 4.
    EXPECT_GE (processor.multiPersonCost (five), 5);
    const auto refused = processor.setMultiPersonSettings (five);
    EXPECT_EQ (refused.getErrorMessage(),
               "The selected voices exceed the Live budget at this buffer size. Reduce the number of voices or choose lighter presets.");
    auto clash = sceneOf (3);
    clash.lanes[2].input = 0;
    // A cost of -1 marks an invalid scene. Here lane 2 is moved to input 0, which another lane
    // already uses.
    EXPECT_EQ (processor.multiPersonCost (clash), -1);
    EXPECT_EQ (processor.setMultiPersonSettings (clash).getErrorMessage(),
               "Choose a different input for each active voice and a valid preset.");
    // Both refusals left the stored settings alone, so the default scene is still disabled.
    EXPECT_FALSE (processor.multiPersonSettings().enabled);

    // Stored without the check while running: the rebuild fails.
    Blocks blocks (processor, 64, levelOf);
    blocks.run();
    // storeMultiPersonSettings skips the budget check that setMultiPersonSettings applies, so the
    // five-lane scene goes straight to a rebuild.
    processor.storeMultiPersonSettings (five);
    // A 480-sample fade needs eight 64-sample blocks, so 20 blocks is only an upper bound for
    // reaching mode 2.
    for (int b = 0; b < 20 && processor.processingMode.load() != 2; ++b)
        blocks.run();
    ASSERT_EQ (processor.processingMode.load(), 2);
    // The rebuild is tried on the timer tick. It fails on the budget, leaving mode 4, zero latency
    // and an inactive scene.
    processor.timerCallback();
    EXPECT_EQ (processor.processingMode.load(), 4);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_FALSE (processor.multiPersonActive.load());
    blocks.run();
    // In the failed state the block writes silence to both output channels.
    EXPECT_EQ (blocks.buffer.getMagnitude (0, 0, 64), 0.0f);
    EXPECT_EQ (blocks.buffer.getMagnitude (1, 0, 64), 0.0f);

    // A trim is no structural change: the failure stays.
    auto trimmed = five;
    trimmed.lanes[1].trim = 2.0f;
    processor.storeMultiPersonSettings (trimmed);
    // Only a trim changed, which is not structural, so the tick does not retry and mode 4 remains.
    processor.timerCallback();
    EXPECT_EQ (processor.processingMode.load(), 4);

    // Four lanes of preset 0 fit: the next tick installs them.
    processor.storeMultiPersonSettings (sceneOf (4));
    // A single tick is enough to leave the failed state once a structural change brings the scene
    // within budget.
    processor.timerCallback();
    EXPECT_EQ (processor.processingMode.load(), 0);
    EXPECT_TRUE (processor.multiPersonActive.load());
    // With four lanes the scene reports 960 samples of latency and a 1.875 s tail, which is 90000
    // samples at 48 kHz.
    EXPECT_EQ (processor.getLatencySamples(), 960);
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 1.875);
}

// Eight lanes on inputs 0-7; each buffer channel carries its own level.
TEST (ProcessorScene, LaneSourcesFollowTheBusLayout)
{
    using Set = juce::AudioChannelSet;
    // One bus layout, the buffer channel each of the eight lanes should read, and the expected
    // input mask.
    struct Case
    {
        const char* name;
        Set mainIn;
        int sceneBus; // an enabled "Scene Input" bus, -1 none
        std::array<int, 8> sourceChannel; // buffer channel of each source, -1 silent
        // Bit n is set when lane n has a live source. For example, 19 is 0b10011: lanes 0, 1 and
        // 4.
        std::uint32_t mask;
    };
    // With a mono Scene Input on bus 4, buffer channel 2 follows the two main channels and feeds
    // lane 4. The four-channel main input feeds lanes 0 to 3, giving mask 15.
    const std::vector<Case> cases {
        { "stereo", Set::stereo(), -1, { 0, 1, -1, -1, -1, -1, -1, -1 }, 3 },
        { "stereo with Scene Input 5", Set::stereo(), 4, { 0, 1, -1, -1, 2, -1, -1, -1 }, 19 },
        { "mono", Set::mono(), -1, { 0, -1, -1, -1, -1, -1, -1, -1 }, 1 },
        { "4 discrete", Set::discreteChannels (4), -1, { 0, 1, 2, 3, -1, -1, -1, -1 }, 15 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor processor;
        auto layout = processor.getBusesLayout();
        layout.inputBuses.getReference (0) = c.mainIn;
        // The extra bus is enabled as mono, so it adds exactly one buffer channel after the main
        // input's channels.
        if (c.sceneBus >= 0)
            layout.inputBuses.getReference (c.sceneBus) = Set::mono();
        ASSERT_TRUE (processor.setBusesLayout (layout));
        // The scene is stored before prepareToPlay, so preparation builds it for this layout.
        processor.storeMultiPersonSettings (sceneOf (8));
        processor.prepareToPlay (rate, 512);
        ASSERT_TRUE (processor.multiPersonActive.load());
        EXPECT_EQ (processor.multiPersonInputMask(), c.mask);

        Blocks blocks (processor, 512, levelOf);
        blocks.run();
        for (int lane = 0; lane < 8; ++lane)
        {
            const int channel = c.sourceChannel[static_cast<std::size_t> (lane)];
            // Each source is a constant, so a lane's peak equals its channel's level exactly: in
            // the stereo case lane 1 reads channel 1 at 0.1, and unsourced lanes read 0.
            EXPECT_EQ (processor.multiPersonPeak (lane), channel < 0 ? 0.0f : levelOf (channel, 0)) << lane;
        }
        // Lane indices outside 0 to 7 give a zero peak rather than an error.
        EXPECT_EQ (processor.multiPersonPeak (8), 0.0f);
        EXPECT_EQ (processor.multiPersonPeak (-1), 0.0f);
        // levelOf grows with the channel number, so the block's input peak is the level of the
        // highest channel present: channel 3 (0.2) for four discrete inputs, channel 2 with the
        // Scene Input, else the last main channel.
        EXPECT_EQ (processor.blockInputPeak.load(), levelOf (c.mainIn.size() > 2 ? 3 : (c.sceneBus >= 0 ? 2 : c.mainIn.size() - 1), 0));
    }
}

// A tone per source: 0.2 sin on channel 0, 0.15 sin of another frequency on channel 1.
float toneOf (int channel, std::int64_t index)
{
    // 300 Hz at amplitude 0.2 on channel 0 and 510 Hz at 0.15 on channel 1. Every other channel is
    // silent.
    const double t = static_cast<double> (index) / rate;
    return channel == 0 ? 0.2f * static_cast<float> (std::sin (2.0 * 3.141592653589793 * 300.0 * t))
                        : (channel == 1 ? 0.15f * static_cast<float> (std::sin (2.0 * 3.141592653589793 * 510.0 * t)) : 0.0f);
}

// Compares bypassed output over 60 blocks with the sources delayed by 960 samples, each panned and
// scaled by the normaliser, for both bypass routes and for a mono output.
TEST (ProcessorScene, BypassPassesEachSourceAtTheLatencyWithItsPanAndTheNormaliser)
{
    auto scene = sceneOf (2);
    scene.lanes[0].pan = -0.5f; // left 1, right sqrt (0.5)
    scene.lanes[1].pan = 0.3f;  // left sqrt (0.7), right 1
    // With two active lanes the normaliser is 1/sqrt(2) ≈ 0.707.
    const float normaliser = 1.0f / std::sqrt (2.0f);
    for (const bool hostBypass : { false, true })
    {
        SCOPED_TRACE (hostBypass ? "processBlockBypassed" : "global.bypass");
        Processor processor;
        processor.storeMultiPersonSettings (scene);
        processor.prepareToPlay (rate, 512);
        // Without host bypass, the global.bypass parameter makes the normal processBlock path
        // bypass instead.
        if (! hostBypass)
            setHostParameter (processor, "global.bypass", 1.0f);
        const int latency = processor.getLatencySamples();
        ASSERT_EQ (latency, 960);
        Blocks blocks (processor, 512, toneOf);
        std::vector<float> left, right;
        // 60 blocks of 512 samples give 30720 output samples per side.
        for (int b = 0; b < 60; ++b)
        {
            blocks.run (1, hostBypass);
            for (int i = 0; i < 512; ++i)
            {
                left.push_back (blocks.buffer.getSample (0, i));
                right.push_back (blocks.buffer.getSample (1, i));
            }
        }
        double worst = 0.0;
        // Comparison starts at sample 24000, half a second in, leaving the earlier samples out of
        // the check.
        for (std::size_t n = 24000; n < left.size(); ++n)
        {
            // The expected output at sample n comes from the sources at n - 960, since bypass
            // keeps the reported latency.
            const auto at = static_cast<std::int64_t> (n) - latency;
            const float a = toneOf (0, at), b = toneOf (1, at);
            // The left gain is 1 for lane 0, panned left, and sqrt(0.7) for lane 1, as in the pan
            // comments above. The right side mirrors this below.
            worst = std::max (worst, (double) std::fabs (left[n] - (a + b * std::sqrt (0.7f)) * normaliser));
            worst = std::max (worst, (double) std::fabs (right[n] - (a * std::sqrt (0.5f) + b) * normaliser));
        }
        EXPECT_LT (worst, 1.0e-5);
    }

    // A mono output receives the mean of the two sides.
    Processor mono;
    auto layout = mono.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (mono.setBusesLayout (layout));
    mono.storeMultiPersonSettings (scene);
    mono.prepareToPlay (rate, 512);
    setHostParameter (mono, "global.bypass", 1.0f);
    // The mono buffer has only channel 0, so lane 1's source channel is absent and only lane 0's
    // tone reaches the output.
    Blocks blocks (mono, 512, toneOf);
    double worst = 0.0;
    for (int b = 0; b < 60; ++b)
    {
        blocks.run();
        for (int i = 0; i < 512; ++i)
        {
            // The block just run began at position - 512, so this is sample i's absolute index.
            const std::int64_t n = blocks.position - 512 + i;
            // The expected value is the mean of the sides for lane 0 alone: 0.5 × (1 + sqrt(0.5))
            // × tone × normaliser, taken 960 samples back.
            if (n >= 24000)
                worst = std::max (worst, std::fabs (blocks.buffer.getSample (0, i) - 0.5 * toneOf (0, n - 960) * (1.0 + std::sqrt (0.5)) * normaliser));
        }
    }
    EXPECT_LT (worst, 1.0e-5);
}

// Routes lanes 0 and 1 to inputs 3 and 1 of a four-channel input, checks their peaks and that the
// scope shows only lane 0's source, then checks that input gain scales both lanes.
TEST (ProcessorScene, InputGainScalesTheLanesAndTheScopeShowsLaneZerosSource)
{
    Processor processor;
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::discreteChannels (4);
    ASSERT_TRUE (processor.setBusesLayout (layout));
    auto scene = sceneOf (2);
    scene.lanes[0].input = 3;
    scene.lanes[1].input = 1;
    processor.storeMultiPersonSettings (scene);
    processor.prepareToPlay (rate, 512);
    // The scope receives frames only while this flag is set.
    processor.inputScope.homeVisualisationActive = true;
    Blocks blocks (processor, 512, levelOf);
    blocks.run();
    // Lane 0 reads channel 3 (0.2) and lane 1 reads channel 1 (0.1), so the peaks follow the
    // chosen inputs, not the lane order.
    EXPECT_EQ (processor.multiPersonPeak (0), levelOf (3, 0));
    EXPECT_EQ (processor.multiPersonPeak (1), levelOf (1, 0));

    std::array<InputScopeTransport::Frame, 256> frames {};
    const auto taken = readInputScope (processor.inputScope, frames);
    ASSERT_EQ (taken, 128u); // 512 samples at a decimation of 4
    for (std::size_t i = 0; i < taken; ++i)
    {
        // The scope's left side carries lane 0's source, and its right side stays zero.
        ASSERT_FLOAT_EQ (frames[i].left, levelOf (3, 0)) << i;
        ASSERT_EQ (frames[i].right, 0.0f) << i;
    }

    // -6 dB ramps in over 10 ms; the next block's peaks carry the whole gain.
    setHostParameter (processor, "input.gain_db", -6.0f);
    // The first block after the change holds the ramp. The peaks are read after the second block,
    // when the full gain applies.
    blocks.run();
    blocks.run();
    const auto gain = static_cast<float> (std::pow (10.0, -6.0 / 20.0));
    // Approximate equality, since 0.2 × 0.501 goes through float rounding inside the processor.
    EXPECT_FLOAT_EQ (processor.multiPersonPeak (0), levelOf (3, 0) * gain);
    EXPECT_FLOAT_EQ (processor.multiPersonPeak (1), levelOf (1, 0) * gain);
}

// Feeds NaN and infinite samples for four blocks, requires zero or finite peaks and finite output
// throughout, then requires plain peaks once the input is finite again.
TEST (ProcessorScene, NonFiniteSourcesAreSilentAndTheLanesRecover)
{
    Processor processor;
    processor.storeMultiPersonSettings (sceneOf (2));
    processor.prepareToPlay (rate, 512);
    // The flag is captured by reference, so clearing it later switches the source without
    // rebuilding the fixture.
    bool broken = true;
    Blocks blocks (processor, 512, [&broken] (int channel, std::int64_t index)
                   {
                       // Channel 0 is NaN on every sample. Channel 1 alternates infinity and 0.1,
                       // so a lane meets both bad and good samples in the same block.
                       if (broken)
                           return channel == 0 ? std::numeric_limits<float>::quiet_NaN()
                                               : (index % 2 == 0 ? std::numeric_limits<float>::infinity() : 0.1f);
                       return levelOf (channel, index);
                   });
    for (int b = 0; b < 4; ++b)
    {
        blocks.run();
        EXPECT_EQ (processor.multiPersonPeak (0), 0.0f);
        // A peak of 0.1 shows that the finite samples between the infinite ones are still
        // measured, while the infinite ones count as silence.
        EXPECT_EQ (processor.multiPersonPeak (1), 0.1f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (blocks.buffer.getSample (c, i)));
    }
    broken = false;
    // One finite block is enough for both lanes to report their plain levels again, so the bad
    // input left no lasting state.
    blocks.run();
    EXPECT_EQ (processor.multiPersonPeak (0), levelOf (0, 0));
    EXPECT_EQ (processor.multiPersonPeak (1), levelOf (1, 0));
}

// Sends a note and then 1999 controllers in one block and checks the result, then checks that a
// note reaches only the lane whose MIDI channel matches.
TEST (ProcessorScene, MidiReachesTheLanesOnTheirChannelsWithinTheBlockLimit)
{
    Processor processor;
    processor.storeMultiPersonSettings (sceneOf (2));
    processor.prepareToPlay (rate, 512);
    Blocks blocks (processor, 512, levelOf);
    blocks.run();
    auto& lanes = processor.sceneEngine->lanes;
    // The controller number is read from lane 0's engine instead of being fixed, so the flood
    // below targets whatever number that engine uses for modulation.
    const int modulation = lanes[0].engine->midi.modulationController();
    const auto& chord = lanes[0].engine->midi.liveChord();

    // A note first, then controllers: the 1024th sets the modulation, which a
    // panic keeps; the 976 after it would change it again.
    blocks.midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    // The controllers cycle through channels 2 to 16 and then 1, with timestamps i × 512 / 2000
    // spread over samples 0 to 511. Only i = 1023 carries the value 100.
    for (int i = 1; i < 2000; ++i)
        blocks.midi.addEvent (juce::MidiMessage::controllerEvent (1 + i % 16, modulation, i == 1023 ? 100 : 5), i * 512 / 2000);
    blocks.run();
    // After the block the MIDI buffer is empty, no note is held, and modulation is 100/127 ≈
    // 0.787, not the 5 of the later events.
    EXPECT_TRUE (blocks.midi.isEmpty());
    EXPECT_EQ (chord.count, 0);
    EXPECT_FLOAT_EQ (chord.modulation, 100.0f / 127.0f);

    // Channel routing by each lane's own MIDI channel.
    lanes[0].state.set (ui::midiChannel, 5.0f);
    lanes[1].state.set (ui::midiChannel, 3.0f);
    blocks.midi.addEvent (juce::MidiMessage::noteOn (5, 64, 0.8f), 10);
    blocks.run();
    EXPECT_EQ (lanes[0].engine->midi.liveChord().count, 1);
    EXPECT_EQ (lanes[1].engine->midi.liveChord().count, 0);
}

// A play head that always reports playing, with the tempo and sample position the test sets before
// each block.
class TestPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (bpm);
        info.setTimeInSamples (time);
        return info;
    }
    double bpm = 120.0;
    std::int64_t time = 0;
};

// Counts heap allocations during 200 blocks of 256 samples while notes, controller floods, mixer
// stores, output gain, tempo, position jumps and panics are applied, and expects none.
TEST (ProcessorSceneRealtime, BlocksAllocateNothingWithMixerTempoAndMidiFloods)
{
    Processor processor;
    TestPlayHead head;
    processor.setPlayHead (&head);
    auto scene = sceneOf (3);
    processor.storeMultiPersonSettings (scene);
    processor.prepareToPlay (rate, 256);
    processor.inputScope.homeVisualisationActive = true;
    Blocks blocks (processor, 256, toneOf);
    std::uint64_t allocations = 0;
    for (int b = 0; b < 200; ++b)
    {
        // Thirty notes per block, spread over all sixteen channels at offsets (e × 7) mod 256.
        for (int e = 0; e < 30; ++e)
            blocks.midi.addEvent (juce::MidiMessage::noteOn (1 + e % 16, 40 + e, 0.7f), (e * 7) % 256);
        // Blocks 5, 45, 85, 125 and 165 also get 1100 volume controllers each.
        if (b % 40 == 5)
            for (int e = 0; e < 1100; ++e)
                blocks.midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, e % 128), e % 256);
        if (b % 9 == 0)
        {
            // Every ninth block stores a mixer-only change: one lane's trim between -3 and 3 dB,
            // and lane 1's mute toggled.
            scene.lanes[static_cast<std::size_t> (b % 3)].trim = static_cast<float> (b % 7) - 3.0f;
            scene.lanes[1].mute = b % 2 == 0;
            processor.storeMultiPersonSettings (scene);
        }
        if (b % 13 == 0)
            setHostParameter (processor, "output.gain_db", static_cast<float> (b % 5) - 2.0f);
        head.bpm = 60.0 + b;
        // Each block normally advances by its 256 samples. Every 50th block jumps 9999 instead,
        // giving the processor a discontinuous position.
        head.time += b % 50 == 0 ? 9999 : 256;
        if (b % 31 == 0)
            processor.panicRequest = true;
        // The scope counts only allocations made during run, so the setup above is excluded.
        test::AllocationScope scope;
        blocks.run();
        allocations += scope.allocations();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (processor.processingMode.load(), 0);
    // The final block applied every mixer sequence that the stores produced.
    EXPECT_EQ (processor.appliedLaneMixerSequence.load(), processor.laneMixerSequence.load());
    // The processor is declared before the play head, so it is destroyed after it. Detaching the
    // play head here keeps the processor from holding a pointer to a destroyed object.
    processor.setPlayHead (nullptr);
}
} // namespace
} // namespace talvery

namespace talvery
{
namespace
{
// The multi-person block's output, held still while its lanes' rendering
// changes: eight lanes of different presets, blocks of several sizes, MIDI
// notes inside blocks, compared with the checksum kept in
// fixtures/scene_renders.tsv (TALVERY_UPDATE_RENDERS=1 rewrites it).
TEST (ProcessorScene, RenderMatchesTheKeptChecksum)
{
    Processor processor;
    auto layout = processor.getBusesLayout();
    // Eight discrete inputs give every lane its own source channel.
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::discreteChannels (8);
    ASSERT_TRUE (processor.setBusesLayout (layout));
    auto settings = sceneOf (8);
    // Presets of one budget unit each, so all eight fit.
    std::uint32_t preset = 0;
    // Each lane takes the next preset costing exactly one unit, then the search skips 13 presets,
    // so the eight lanes get different presets.
    for (std::uint32_t i = 0; i < scene::laneCount; ++i)
    {
        while (scene::presetCost (ui::factoryState (static_cast<int> (preset))) != 1)
            ++preset;
        settings.lanes[i].preset = preset;
        preset += 13;
        // Pans run from -0.75 to 0.65 in steps of 0.2, and trims from -3 to 4 dB.
        settings.lanes[i].pan = -0.75f + 0.2f * static_cast<float> (i);
        settings.lanes[i].trim = static_cast<float> (i) - 3.0f;
    }
    processor.storeMultiPersonSettings (settings);
    // Prepared at 1000 samples, the largest of the block sizes used below.
    processor.prepareToPlay (rate, 1000);
    ASSERT_TRUE (processor.multiPersonActive.load());

    // Channel c: two partials on a gliding pitch, a gap every 0.4 s.
    auto source = [] (int c, std::int64_t n)
    {
        const double t = static_cast<double> (n) / rate;
        // Each 0.4 s cycle ends with 80 ms of silence, offset by 50 ms per channel so that the
        // gaps fall at different times.
        if (std::fmod (t + 0.05 * c, 0.4) > 0.32)
            return 0.0f;
        // The pitch starts at 110 + 20c Hz and rises 30 Hz per second. The second term, 4πft, is
        // the octave.
        const double f = 110.0 + 20.0 * c + 30.0 * t;
        return static_cast<float> (0.2 * std::sin (2.0 * M_PI * f * t) + 0.07 * std::sin (4.0 * M_PI * f * t));
    };
    std::vector<float> rendered; // block by block, left then right
    double energy = 0.0;
    std::int64_t position = 0;
    // One cycle of sizes is 2133 samples, so 200 blocks render 40 cycles, 85320 samples in all.
    const int sizes[] = { 512, 300, 1000, 64, 257 };
    for (int b = 0; b < 200; ++b)
    {
        const int size = sizes[b % 5];
        juce::AudioBuffer<float> buffer (8, size);
        for (int c = 0; c < 8; ++c)
            for (int i = 0; i < size; ++i)
                buffer.setSample (c, i, source (c, position + i));
        juce::MidiBuffer midi;
        // Every seventh block, starting with block 3, carries two note-ons at a third of the block
        // and a note-off on its last sample.
        if (b % 7 == 3)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 57 + b % 12, 0.8f), size / 3);
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.6f), size / 3);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), size - 1);
        }
        processor.processBlock (buffer, midi);
        // Only output channels 0 and 1 are kept and hashed.
        for (int c = 0; c < 2; ++c)
        {
            rendered.insert (rendered.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + size);
            for (int i = 0; i < size; ++i)
                energy += static_cast<double> (buffer.getSample (c, i)) * buffer.getSample (c, i);
        }
        position += size;
    }
    EXPECT_GT (energy, 100.0); // the lanes are heard
    // The hash covers the raw float bytes, so any change in any output bit changes the checksum.
    const auto hash = fnv1a (reinterpret_cast<const std::uint8_t*> (rendered.data()), rendered.size() * sizeof (float));
    char text[16];
    // The hash is written as eight zero-padded lowercase hex digits, the same form stored in the
    // fixture.
    std::snprintf (text, sizeof (text), "%08x", static_cast<unsigned> (hash));
    const std::string file = std::string (TALVERY_SPEC_FIXTURES) + "/scene_renders.tsv";
    // When the variable is exactly "1", the fixture is rewritten with the current checksum and the
    // test returns without comparing.
    if (const char* update = std::getenv ("TALVERY_UPDATE_RENDERS"); update != nullptr && std::string (update) == "1")
    {
        std::ofstream out (file);
        out << "case\tchecksum\neight-lanes\t" << text << '\n';
        return;
    }
    std::ifstream in (file);
    std::string header, name, kept;
    // The first line is a header, skipped before reading the case name and checksum.
    std::getline (in, header);
    in >> name >> kept;
    EXPECT_EQ (name, "eight-lanes");
    EXPECT_EQ (kept, text);
}
} // namespace
} // namespace talvery
