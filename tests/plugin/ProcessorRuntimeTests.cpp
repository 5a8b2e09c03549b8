/*
 * Runs Processor through whole blocks the way a host would, and checks preparation, latency-mode
 * rebuilds, failure and release, MIDI limits and filtering, transport handling, scope and
 * readouts, the noise handover, reset requests and allocation-free blocks. Signal owns one
 * reusable buffer and a running tone phase, so consecutive run calls feed one continuous 220 Hz
 * tone at 0.3. A mode change completes in two halves: a processed block fades out and parks, then
 * timerCallback rebuilds, so tests call run and timerCallback in a set order. RunningTake and
 * loudClip set up a take and an audition that blocks must open and close.
 */
#include "core/FactoryPresets.h"
#include "core/Processor.h"
#include "support/AllocationCounter.h"
#include "support/HostParameters.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace talvery
{
namespace
{
// At 48 kHz, 480 samples are 10 ms, 960 are 20 ms and 5760 are 120 ms, the figures the fade and
// latency checks below rely on.
constexpr double rate = 48000.0;

using talvery::test::setHostParameter;

// One second of a full-scale 48 kHz square wave, for auditions.
std::shared_ptr<const recording::AudioClip> loudClip()
{
    auto clip = std::make_shared<recording::AudioClip>();
    clip->audio.setSize (1, 48000);
    // (i / 100) % 2 flips the sign every 100 samples, a 200-sample period, so 240 Hz at 48 kHz, at
    // full scale for one second to match the 0 to 48000 range passed to play.
    for (int i = 0; i < 48000; ++i)
        clip->audio.setSample (0, i, (i / 100) % 2 == 0 ? 1.0f : -1.0f);
    return clip;
}

// A take started into a fresh temporary folder, removed at the end of the test;
// waits until the writer has opened the gate.
struct RunningTake
{
    // folder has a default member initialiser, so a uniquely named path exists before the body
    // starts the take in it; the wait polls until the writer sets the gate to 1, and the following
    // check fails the test if the wait ended without that.
    explicit RunningTake (Processor& processor) : recorder (processor.takeRecorder)
    {
        EXPECT_TRUE (processor.takeRecorder.start (folder.getChildFile ("Take"), rate, 2, 0, "test").wasOk());
        test::waitFor ([&processor] { return processor.takeRecorder.gate.load() == 1; });
        EXPECT_EQ (processor.takeRecorder.gate.load(), 1);
    }
    // Stops before deleting: waitForThreadToExit (-1) waits with no time limit, so the writer is
    // finished with the folder before it is removed.
    ~RunningTake()
    {
        recorder.stop();
        recorder.waitForThreadToExit (-1);
        folder.deleteRecursively();
    }

    // The destructor stops this same recorder, so the Processor must outlive the RunningTake.
    recording::TakeRecorder& recorder;
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("talvery-take-" + juce::Uuid().toString());
};

// A stereo block of a 220 Hz tone at a running phase, with room for every declared input channel.
struct Signal
{
    // processBlock receives one buffer for both directions, so it is sized to the larger of the
    // declared input and output channel counts; block is the default length for run.
    explicit Signal (Processor& p, int blockSize = 512)
        : processor (p), buffer (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize), block (blockSize)
    {
    }

    // Fills the main input and runs one block through processBlock.
    void run (int samples = -1, bool bypassed = false)
    {
        // A negative count means a full block; run (0) and run (100) give shorter ones.
        const int n = samples < 0 ? block : samples;
        // avoidReallocating keeps the original allocation when the block shrinks or grows back to
        // its first size, so run itself allocates nothing, which the allocation test counts.
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        // Clearing first leaves every channel past the first two, such as extra input buses,
        // silent.
        buffer.clear();
        for (int i = 0; i < n; ++i)
        {
            // phase carries over between calls, so successive blocks continue one unbroken tone;
            // the readouts test measures 220 Hz and a 0.3 input peak from it.
            const float x = 0.3f * static_cast<float> (std::sin (2.0 * 3.141592653589793 * 220.0 * static_cast<double> (phase++) / rate));
            // Only the first two channels get the tone, or only the first if the buffer has one.
            for (int c = 0; c < std::min (2, buffer.getNumChannels()); ++c)
                buffer.setSample (c, i, x);
        }
        // The bypassed path is driven with the same buffer and MIDI, so its effect on the engine
        // can be compared with a normal block.
        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
    }

    // Peak absolute value over the range, read after processBlock has written its output in place.
    float magnitude (int channel, int start, int count) const { return buffer.getMagnitude (channel, start, count); }

    Processor& processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int block;
    std::int64_t phase = 0;
};

TEST (ProcessorPrepare, PublishesBlockSizeScopeAndLatency)
{
    struct Case
    {
        double rate;
        int block;
        int publishedBlock;
        int decimation;
        float frameRate;
    };
    // Each frame rate is rate / decimation: 44100 / 3 = 14700, 48000 / 4 = 12000, 192000 / 16 =
    // 12000, 22050 / 1 = 22050; block sizes 0 and -5 are published as 512, while 256 and 64 pass
    // through unchanged.
    for (const auto& c : { Case { 44100.0, 0, 512, 3, 14700.0f }, Case { 48000.0, 256, 256, 4, 12000.0f },
                           Case { 192000.0, -5, 512, 16, 12000.0f }, Case { 22050.0, 64, 64, 1, 22050.0f } })
    {
        Processor processor;
        processor.prepareToPlay (c.rate, c.block);
        EXPECT_EQ (processor.hostBlockSize.load(), c.publishedBlock) << c.rate;
        EXPECT_EQ (processor.inputScope.decimation, c.decimation) << c.rate;
        EXPECT_EQ (processor.inputScope.frameRate, c.frameRate) << c.rate;
        // A fresh preparation starts at full fade gain, in mode 0, with no rebuild waiting.
        EXPECT_EQ (processor.processingMode.load(), 0);
        EXPECT_EQ (processor.fadeGain, 1.0f);
        EXPECT_FALSE (processor.processingModePending());
    }

    // Factory preset 0 runs the studio mode's spectral engine on its widest window: 120 ms.
    Processor processor;
    processor.prepareToPlay (rate, 512);
    // 5760 samples is 120 ms at 48 kHz.
    EXPECT_EQ (processor.getLatencySamples(), 5760);
    EXPECT_EQ (processor.appliedConfiguration.load(), Processor::configurationWord (ui::factoryState (0)));
    EXPECT_EQ (processor.appliedConfiguration.load(), 8); // pitch method on, every other key 0
}

TEST (ProcessorModes, LatencyModeChangeFadesOutParksRebuildsAndFadesIn)
{
    Processor processor;
    processor.prepareToPlay (rate, 512);
    Signal signal (processor);
    for (int b = 0; b < 16; ++b) // past the 5760-sample latency
        signal.run();
    ASSERT_GT (signal.magnitude (0, 0, 512), 0.05f);

    // A take and a clip audition are running when the change arrives.
    RunningTake take (processor);
    // The audition is started so that it is still playing when the fade-out block arrives.
    ASSERT_TRUE (processor.filePlayer.play (loudClip(), { 0, 48000 }, false, true));
    // Setting the key only requests a change: the requested word becomes 9 while the applied word
    // stays 8 until the timer rebuilds.
    setHostParameter (processor, "engine.latency_mode", 1.0f);
    EXPECT_TRUE (processor.processingModePending());
    EXPECT_EQ (processor.requestedProcessingConfiguration(), 9);

    // This one block holds the whole fade-out: the gain drops 1/480 per sample from 1, reaching
    // zero near sample 480, so samples 481 to 511 must be exact zeros; the same block closes the
    // take's gate and stops the audition.
    signal.run();
    EXPECT_EQ (processor.takeRecorder.gate.load(), 0);
    EXPECT_EQ (processor.filePlayer.state.load(), 0);
    // The fade falls by 1/480 per sample: the output ends in exact zeros after 10 ms.
    EXPECT_GT (signal.magnitude (0, 0, 100), 0.05f);
    for (int i = 481; i < 512; ++i)
        ASSERT_EQ (signal.buffer.getSample (0, i), 0.0f) << i;
    EXPECT_EQ (processor.fadeGain, 0.0f);
    EXPECT_EQ (processor.processingMode.load(), 2);
    // Latency still reports 5760 because only the rebuild changes it.
    EXPECT_EQ (processor.getLatencySamples(), 5760);

    // Parked: silence, the engine untouched, until the timer rebuilds.
    const auto ticks = processor.voiceEngine->sampleCounter;
    signal.run();
    EXPECT_EQ (signal.magnitude (0, 0, 512), 0.0f);
    EXPECT_EQ (processor.voiceEngine->sampleCounter, ticks);
    EXPECT_EQ (processor.processingMode.load(), 2);

    // The rebuild happens on the timer, not in a block; afterwards the applied word is 9 and
    // latency is 960, 20 ms.
    processor.timerCallback();
    EXPECT_EQ (processor.processingMode.load(), 0);
    EXPECT_EQ (processor.getLatencySamples(), 960);
    EXPECT_EQ (processor.appliedConfiguration.load(), 9);
    EXPECT_FALSE (processor.processingModePending());

    // The new engine fades in over 10 ms.
    signal.run (100);
    // After 100 samples the gain is 100/480; 400 more would give 500/480, so the gain is expected
    // to stop at exactly 1.
    EXPECT_NEAR (processor.fadeGain, 100.0f / 480.0f, 1.0e-5f);
    signal.run (400);
    EXPECT_EQ (processor.fadeGain, 1.0f);
    // Four full blocks, 2048 samples, carry the tone past the 960-sample latency before the output
    // is measured.
    for (int b = 0; b < 4; ++b)
        signal.run();
    EXPECT_GT (signal.magnitude (0, 0, 512), 0.05f);

    // Back to the studio mode: the reported latency follows.
    setHostParameter (processor, "engine.latency_mode", 0.0f);
    // Both blocks after the request leave the processor parked in mode 2; only the timer call
    // applies the studio latency again.
    signal.run();
    signal.run();
    EXPECT_EQ (processor.processingMode.load(), 2);
    processor.timerCallback();
    EXPECT_EQ (processor.getLatencySamples(), 5760);
}

TEST (ProcessorModes, TimerRebuildWaitsForTheCoreLock)
{
    Processor processor;
    processor.prepareToPlay (rate, 512);
    Signal signal (processor);
    setHostParameter (processor, "engine.latency_mode", 1.0f);
    signal.run();
    ASSERT_EQ (processor.processingMode.load(), 2);
    {
        std::atomic<bool> held { false }, release { false };
        // The holder takes coreLock and spins until released; held tells the main thread the lock
        // is really taken before the timer is called.
        std::thread holder ([&]
                            {
                                const juce::ScopedLock lock (processor.coreLock);
                                held = true;
                                while (! release)
                                    std::this_thread::yield();
                            });
        while (! held)
            std::this_thread::yield();
        // release is set only after this call, so if timerCallback waited for coreLock the test
        // would hang; it has to return without rebuilding, leaving mode 2.
        processor.timerCallback();
        EXPECT_EQ (processor.processingMode.load(), 2);
        release = true;
        holder.join();
    }
    // With the lock free, the next tick completes the rebuild.
    processor.timerCallback();
    EXPECT_EQ (processor.processingMode.load(), 0);
}

TEST (ProcessorModes, FailedSetupStaysSilentUntilPreparedAgainAndReleaseSilences)
{
    Processor processor;
    processor.prepareToPlay (4000.0, 512); // below what the voice engine accepts
    // A setup failure shows as mode 4, with latency 0 and nothing pending.
    EXPECT_EQ (processor.processingMode.load(), 4);
    EXPECT_TRUE (processor.processingSetupFailed());
    EXPECT_FALSE (processor.processingModePending());
    EXPECT_EQ (processor.getLatencySamples(), 0);

    Signal signal (processor);
    // A failed processor outputs silence and meters no input.
    signal.run();
    EXPECT_EQ (signal.magnitude (0, 0, 512), 0.0f);
    EXPECT_EQ (processor.meters.take().input, 0.0f);

    // A rebuild key does not end the failure; the timer does not retry.
    setHostParameter (processor, "engine.latency_mode", 1.0f);
    signal.run();
    processor.timerCallback();
    EXPECT_EQ (processor.processingMode.load(), 4);

    // Only a new preparation leaves the failure; it applies the latency mode set while failed,
    // hence 960 rather than 5760.
    processor.prepareToPlay (rate, 512);
    EXPECT_EQ (processor.processingMode.load(), 0);
    EXPECT_EQ (processor.getLatencySamples(), 960);
    for (int b = 0; b < 4; ++b)
        signal.run();
    EXPECT_GT (signal.magnitude (0, 0, 512), 0.05f);

    // Release sets mode 3 and zeroes the published sample rate; taking the meters first empties
    // them so the next take shows only the released block.
    processor.releaseResources();
    EXPECT_EQ (processor.processingMode.load(), 3);
    EXPECT_EQ (processor.hostSampleRate.load(), 0.0);
    processor.meters.take();
    // A released block counts nothing and leaves both channels and the output meter silent.
    const auto blocks = processor.blockCounter.load();
    signal.run();
    EXPECT_EQ (signal.magnitude (0, 0, 512), 0.0f);
    EXPECT_EQ (signal.magnitude (1, 0, 512), 0.0f);
    EXPECT_EQ (processor.meters.take().output, 0.0f);
    EXPECT_EQ (processor.blockCounter.load(), blocks);
    // Released: the timer never rebuilds without a sample rate.
    processor.timerCallback();
    EXPECT_EQ (processor.processingMode.load(), 3);
}

// An enabled scene that does not fit is a failure, never a fall-back to the single voice.
TEST (ProcessorModes, EnabledSceneOverBudgetFailsWithoutPreparingTheVoiceEngine)
{
    Processor processor;
    {
        // Scene settings are written under sceneLock: eight lanes on inputs 0 to 7.
        const juce::ScopedLock lock (processor.sceneLock);
        processor.storedSceneSettings.enabled = true;
        processor.storedSceneSettings.count = 8;
        for (std::uint32_t i = 0; i < 8; ++i)
            processor.storedSceneSettings.lanes[i].input = i;
    }
    processor.prepareToPlay (rate, 32); // 4 units at 32-sample blocks
    EXPECT_EQ (processor.processingMode.load(), 4);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    // The failure is found before the voice engine is prepared and before multi-person processing
    // is marked active.
    EXPECT_FALSE (processor.voiceEngine->prepared);
    EXPECT_FALSE (processor.multiPersonActive.load());
}

TEST (ProcessorMidi, DeliversAtMost1024EventsThenPanicsAndDropsTheRest)
{
    Processor processor;
    processor.prepareToPlay (rate, 512);
    Signal signal (processor);
    signal.run();
    const auto& chord = processor.voiceEngine->midi.liveChord();

    // Event 0 starts a note, event 1 is a two-byte program change (taken, not
    // delivered), then controller 7 events; the limit falls on the 1024th.
    signal.midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    signal.midi.addEvent (juce::MidiMessage::programChange (1, 5), 0);
    // The controllers sit at i % 512, so the buffer holds 1500 events in sample order, with the
    // note and program change first at sample 0.
    for (int i = 2; i < 1500; ++i)
        signal.midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, i % 128), i % 512);
    signal.run();
    // The processor empties the MIDI buffer it was given, dropped events included.
    EXPECT_TRUE (signal.midi.isEmpty());
    // Up to the 1024th event are taken: the note, the program change and 1022 controllers, so the
    // count part is 1022 × 256 and the low byte is controller 7.
    EXPECT_EQ (processor.lastControllerWord.load(), 1022 * 256 + 7);
    EXPECT_EQ (chord.count, 0); // the panic ended the note

    // The next block delivers normally.
    signal.midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 10);
    signal.run();
    EXPECT_EQ (chord.count, 1);
    EXPECT_EQ (chord.newest, 64);

    // Exactly 1024: every one arrives, then the panic.
    const auto word = processor.lastControllerWord.load();
    // 1023 controllers plus the note make exactly 1024: every controller is counted, the note
    // arrives, and the panic at the limit then ends it, leaving the chord empty.
    for (int i = 0; i < 1023; ++i)
        signal.midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 1), 0);
    signal.midi.addEvent (juce::MidiMessage::noteOn (1, 67, 0.8f), 0);
    signal.run();
    EXPECT_EQ (processor.lastControllerWord.load(), word + 1023 * 256);
    EXPECT_EQ (chord.count, 0);
}

TEST (ProcessorMidi, ChannelFilterPassesAllOffControllersAndLearnsOnlyPassingControllers)
{
    Processor processor;
    processor.prepareToPlay (rate, 512);
    setHostParameter (processor, "midi.channel", 3.0f); // status low nibble 2
    Signal signal (processor);
    signal.run();
    const auto& midi = processor.voiceEngine->midi;

    struct Case
    {
        int channel; // 1-based, as juce::MidiMessage takes it
        int controller;
        bool reachesEngine;
        bool learned;
    };
    // Sustain (64) on channel 1 and controller 1 on channel 16 are dropped, while 123 and 120 from
    // channel 1 still reach the engine; on channel 3 both 74 and 121 pass, but only for 74 is the
    // low byte checked.
    for (const auto& c : { Case { 1, 64, false, false }, Case { 1, 123, true, false }, Case { 1, 120, true, false },
                           Case { 3, 74, true, true }, Case { 3, 121, true, false }, Case { 16, 1, false, false } })
    {
        const auto snapshots = midi.snapshotCount();
        const auto word = processor.lastControllerWord.load();
        signal.midi.addEvent (juce::MidiMessage::controllerEvent (c.channel, c.controller, 0), 5);
        // A modulation change always records a snapshot: mark the event's arrival with one.
        signal.midi.addEvent (juce::MidiMessage::controllerEvent (c.channel, 1, 100), 6);
        signal.run();
        // The learn word may move only when a channel-3 event passed, so 123 and 120 from channel
        // 1 reach the engine without being learned.
        EXPECT_EQ (midi.snapshotCount() > snapshots, c.reachesEngine) << c.channel << " cc " << c.controller;
        EXPECT_EQ (processor.lastControllerWord.load() != word, c.learned || c.channel == 3)
            << c.channel << " cc " << c.controller;
        if (c.learned)
        {
            EXPECT_EQ (processor.lastControllerWord.load() & 0xFF, 1); // the later controller 1 on the same channel
        }
    }

    // The learn word keeps the controller of the last event and counts events in steps of 256.
    processor.lastControllerWord.store (5 * 256 + 9);
    // Starting from count 5 and controller 9, one passing controller 74 gives 6 × 256 + 74: the
    // count rises by one and the low byte is replaced.
    signal.midi.addEvent (juce::MidiMessage::controllerEvent (3, 74, 10), 0);
    signal.run();
    EXPECT_EQ (processor.lastControllerWord.load(), 6 * 256 + 74);

    // Channel 0: every channel passes.
    setHostParameter (processor, "midi.channel", 0.0f);
    // With channel 0 nothing is filtered: a note on channel 9 and a controller on channel 16 both
    // pass, and the count goes from 6 to 7.
    signal.midi.addEvent (juce::MidiMessage::noteOn (9, 62, 0.5f), 3);
    signal.midi.addEvent (juce::MidiMessage::controllerEvent (16, 30, 1), 4);
    signal.run();
    EXPECT_EQ (midi.liveChord().newest, 62);
    EXPECT_EQ (processor.lastControllerWord.load(), 7 * 256 + 30);
}

// A host that reports a transport.
class TestPlayHead final : public juce::AudioPlayHead
{
public:
    // Returns an empty Optional when present is false, so the processor sees no transport;
    // otherwise only the playing flag, tempo and sample time are set.
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (bpm);
        info.setTimeInSamples (time);
        return info;
    }
    bool present = true;
    bool playing = false;
    double bpm = 120.0;
    std::int64_t time = 0;
};

TEST (ProcessorTransport, StopPanicsOnceJumpWhilePlayingResetsAndTempoIsLimited)
{
    Processor processor;
    TestPlayHead head;
    processor.setPlayHead (&head);
    processor.prepareToPlay (rate, 512);
    Signal signal (processor);
    auto& engine = *processor.voiceEngine;

    head.playing = true;
    // head.time advances one block after each run, so the transport is continuous and the engine
    // clock reaches 3 × 512.
    for (int b = 0; b < 3; ++b, head.time += 512)
        signal.run();
    EXPECT_EQ (engine.sampleCounter, 3u * 512u);

    // A jump while playing resets the engine (its clock starts again).
    head.time += 48000;
    signal.run();
    // The jumped block resets the engine and then runs, so its clock holds just that block's 512.
    EXPECT_EQ (engine.sampleCounter, 512u);
    head.time += 512;

    // Stop: one panic in the first stopped block ends a held note.
    signal.midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    signal.run();
    head.time += 512;
    EXPECT_EQ (engine.midi.liveChord().count, 1);
    // The note from the previous block is still held until the first stopped block panics.
    head.playing = false;
    signal.run();
    EXPECT_EQ (engine.midi.liveChord().count, 0);
    signal.midi.addEvent (juce::MidiMessage::noteOn (1, 62, 0.8f), 0);
    signal.run();
    signal.run();
    EXPECT_EQ (engine.midi.liveChord().count, 1); // no second panic while stopped

    // A jump while stopped does not reset.
    const auto clock = engine.sampleCounter;
    head.time += 100000;
    signal.run();
    EXPECT_EQ (engine.sampleCounter, clock + 512);

    struct Case
    {
        double bpm;
        double reaches;
    };
    // Tempos from 20 to 300 inclusive pass through to the engine and its effects; 310, 19.9 and
    // NaN arrive as 0.
    for (const auto& c : { Case { 310.0, 0.0 }, Case { 20.0, 20.0 }, Case { 300.0, 300.0 }, Case { 19.9, 0.0 },
                           Case { std::numeric_limits<double>::quiet_NaN(), 0.0 }, Case { 96.0, 96.0 } })
    {
        head.bpm = c.bpm;
        signal.run();
        EXPECT_EQ (engine.hostTempo, c.reaches) << c.bpm;
        EXPECT_EQ (engine.effects.hostTempo, c.reaches) << c.bpm;
    }
    // With no position at all, the tempo falls back to 0 as well.
    head.present = false;
    signal.run();
    EXPECT_EQ (engine.hostTempo, 0.0);
    // Detached before head leaves scope, so the processor keeps no pointer to it.
    processor.setPlayHead (nullptr);
}

TEST (ProcessorAudio, MonoInputFeedsBothEngineInputs)
{
    Processor processor;
    // setBusesLayout needs one entry per declared bus, so the layout lists the mono main input,
    // seven disabled input buses and a stereo output.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    for (int i = 0; i < 7; ++i)
        mono.inputBuses.add (juce::AudioChannelSet::disabled());
    mono.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (mono));
    processor.prepareToPlay (rate, 512);
    Signal signal (processor);
    for (int b = 0; b < 16; ++b)
        signal.run();
    // Signal::run writes the tone into channels 0 and 1; a mono input must read only channel 0.
    EXPECT_GT (signal.magnitude (0, 0, 512), 0.05f);
    // Equal output channels on every sample show that both engine inputs carried channel 0's tone.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (signal.buffer.getSample (0, i), signal.buffer.getSample (1, i)) << i;
}

TEST (ProcessorAudio, TooFewBufferChannelsClearTheBlock)
{
    Processor processor;
    processor.prepareToPlay (rate, 64);
    // One channel is fewer than the stereo output needs: the block must be cleared, its MIDI
    // dropped, and nothing counted, metered or run through the engine.
    juce::AudioBuffer<float> buffer (1, 64);
    buffer.clear();
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 64), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (processor.blockCounter.load(), 0u);
    EXPECT_EQ (processor.meters.take().input, 0.0f);
    EXPECT_EQ (processor.voiceEngine->sampleCounter, 0u);
}

TEST (ProcessorAudio, EmptyBlockRunsWithoutCountingAndScopeFollowsTheHomeView)
{
    Processor processor;
    processor.prepareToPlay (rate, 512);
    Signal signal (processor);
    // A zero-length block still goes through processBlock but leaves the block counter at 0.
    signal.run (0);
    EXPECT_EQ (processor.blockCounter.load(), 0u);
    signal.run();
    EXPECT_EQ (processor.blockCounter.load(), 1u);
    // Scope frames are written only while the home view is active; with decimation 4 a 512-sample
    // block adds 128 frames.
    EXPECT_EQ (processor.inputScope.writeIndex.load(), 0u);
    processor.inputScope.homeVisualisationActive = true;
    signal.run();
    EXPECT_EQ (processor.inputScope.writeIndex.load(), 128u); // 512 / 4
    // Frame 127 is the block's last; left and right match because both inputs carry the same tone.
    EXPECT_NEAR (processor.inputScope.frames[127].left, processor.inputScope.frames[127].right, 1.0e-7f);

    // Non-finite input: the scope and the output stay finite, and ordinary audio follows.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            signal.buffer.setSample (c, i, i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());
    // Called directly so Signal::run does not overwrite the NaN and infinity samples.
    processor.processBlock (signal.buffer, signal.midi);
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (signal.buffer.getSample (0, i)) && std::isfinite (signal.buffer.getSample (1, i))) << i;
    // The poisoned block wrote frames 128 to 255.
    for (std::uint32_t f = 128; f < 256; ++f)
        ASSERT_TRUE (std::isfinite (processor.inputScope.frames[f].left)) << f;
    // Sixteen normal blocks afterwards show the output recovers to between 0.05 and 1.
    for (int b = 0; b < 16; ++b)
        signal.run();
    EXPECT_GT (signal.magnitude (0, 0, 512), 0.05f);
    EXPECT_LT (signal.magnitude (0, 0, 512), 1.0f);
}

TEST (ProcessorTalk, OfflineBlocksCutTalkAndBleepAtOnce)
{
    Processor processor;
    processor.prepareToPlay (rate, 512);
    Signal signal (processor);
    processor.talkActive = true;
    processor.bleepActive = true;
    signal.run();
    EXPECT_TRUE (processor.voiceEngine->talk);
    EXPECT_TRUE (processor.voiceEngine->bleep);
    // The fade is set by hand so the offline block is seen to zero it at once rather than ramp it
    // down.
    processor.voiceEngine->talkFade = 0.5f;
    // Offline rendering turns talk and bleep off in the next block even though talkActive and
    // bleepActive stay set.
    processor.setNonRealtime (true);
    signal.run();
    EXPECT_FALSE (processor.voiceEngine->talk);
    EXPECT_FALSE (processor.voiceEngine->bleep);
    EXPECT_EQ (processor.voiceEngine->talkFade, 0.0f);
    EXPECT_EQ (processor.voiceEngine->bleepFade, 0.0f);
    // Back in real time, the still-set talkActive turns talk on again.
    processor.setNonRealtime (false);
    signal.run();
    EXPECT_TRUE (processor.voiceEngine->talk);
}

TEST (ProcessorNoise, MeasurementIsHandedOverOnceByTheTimer)
{
    Processor processor;
    processor.prepareToPlay (rate, 512);
    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), 512);
    juce::MidiBuffer midi;
    juce::Random random (7);
    // Noise of at most ±0.005 from a fixed seed, written fresh into the first two channels each
    // call.
    const auto runNoise = [&]
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.01f * (random.nextFloat() - 0.5f));
        processor.processBlock (buffer, midi);
    };

    // After command 1 the first block shows learn state 1.
    processor.sendNoiseCommand (1);
    runNoise();
    EXPECT_EQ (processor.noiseLearnState.load(), 1);
    int blocks = 1;
    // Up to 400 blocks are allowed for the measurement to publish; while the state is still 1,
    // progress must already be above 0.
    while (processor.noiseMeasurementCount.load() == 0 && blocks < 400)
    {
        runNoise();
        ++blocks;
        if (processor.noiseLearnState.load() == 1)
        {
            EXPECT_GT (processor.noiseLearnProgress.load(), 0.0f);
        }
    }
    ASSERT_EQ (processor.noiseMeasurementCount.load(), 1);
    // A published measurement leaves the count at 1 and the state at 2.
    EXPECT_EQ (processor.noiseLearnState.load(), 2);

    const auto generation = processor.interfaceGeneration.load();
    // The timer hands the measurement to the interface state, raising the generation once.
    processor.timerCallback();
    EXPECT_EQ (processor.interfaceGeneration.load(), generation + 1);
    const ui::State state = processor.getInterfaceState();
    EXPECT_EQ (state[ui::privateNoiseReady], 1.0f);
    int measured = 0;
    // Each of the 32 bands is copied from the reducer into the state and into noiseMirror from
    // index 1; bands above -120 count as measured, and more than 20 must be.
    for (std::size_t b = 0; b < 32; ++b)
    {
        const auto key = static_cast<ui::Key> (ui::privateNoiseBand0 + b);
        EXPECT_EQ (state[key], processor.voiceEngine->noiseReducer.bandLevels()[b]);
        EXPECT_EQ (processor.noiseMirror[1 + b].load(), state[key]);
        measured += state[key] > -120.0f ? 1 : 0;
    }
    EXPECT_GT (measured, 20);

    // Once only.
    processor.timerCallback();
    EXPECT_EQ (processor.interfaceGeneration.load(), generation + 1);

    // The next block hands the profile to the engine through the state copy.
    runNoise();
    EXPECT_EQ (processor.voiceEngine->targetState[ui::privateNoiseReady], 1.0f);

    // A clear command replaces the profile; a measurement overtaken by a newer command is not handed over.
    processor.sendNoiseCommand (3);
    runNoise();
    EXPECT_EQ (processor.voiceEngine->noiseReducer.measurementState(), 0);
    processor.sendNoiseCommand (1);
    runNoise();
    processor.noiseMeasurementCount.fetch_add (1); // as if a measurement had just been published...
    processor.sendNoiseCommand (2);                // ...and then overtaken
    processor.timerCallback();
    // The generation stays where it was, so the count raised before command 2 was not handed over.
    EXPECT_EQ (processor.interfaceGeneration.load(), generation + 1);
    runNoise();
    EXPECT_EQ (processor.noiseLearnState.load(), 5);
}

TEST (ProcessorInterfaceState, NoiseKeyTouchesNoParameterAndEachControlGetsOneGesture)
{
    Processor processor;
    processor.prepareToPlay (rate, 512);
    Signal signal (processor);
    signal.run();

    // Records each host-facing callback by parameter index, so counts and order can be compared.
    struct Host final : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changes.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins.push_back (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends.push_back (index); }
        std::vector<int> changes, begins, ends;
    } host;
    processor.addListener (&host);

    ui::State state = processor.getInterfaceState();
    // A private noise band is interface state only: no host callbacks fire, yet the generation
    // rises and the next block passes the value to the engine.
    state.set (ui::privateNoiseBand5, -40.0f);
    const auto before = processor.interfaceGeneration.load();
    processor.setInterfaceState (state);
    EXPECT_TRUE (host.changes.empty());
    EXPECT_TRUE (host.begins.empty());
    EXPECT_EQ (processor.interfaceGeneration.load(), before + 1);
    signal.run();
    EXPECT_EQ (processor.voiceEngine->targetState[ui::privateNoiseBand5], -40.0f);

    // Two parameter-backed keys change, so each gets exactly one begin, one change and one end, in
    // the same order.
    state.set (ui::voicePitch, 3.0f);
    state.set (ui::fxReverbDecay, 20.0f);
    processor.setInterfaceState (state);
    ASSERT_EQ (host.begins.size(), 2u);
    EXPECT_EQ (host.ends, host.begins);
    EXPECT_EQ (host.changes, host.begins);
    signal.run();
    EXPECT_EQ (processor.voiceEngine->targetState[ui::voicePitch], 3.0f);
    processor.removeListener (&host);
}

TEST (ProcessorTail, FollowsTheEffectsOfTheAudioState)
{
    Processor processor;
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 1.875); // 1 + 13 x 0.05 + 0.2 + 0.025

    ui::State state = processor.getInterfaceState();
    state.set (ui::spaceEnabled, 1.0f); // the spatial rack's delay and reverb: 8.6464 s more
    processor.setInterfaceState (state);
    EXPECT_NEAR (processor.getTailLengthSeconds(), 10.5214, 1.0e-9);
    state.set (ui::spaceEnabled, 0.0f);
    processor.setInterfaceState (state);

    // With reverb and space off only 1.0 remains, so the 0.875 above came from the reverb.
    state.set (ui::fxReverbEnabled, 0.0f);
    processor.setInterfaceState (state);
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 1.0);

    state.set (ui::fxDelayEnabled, 1.0f); // 375 ms, feedback 30 %: 7 repeats
    processor.setInterfaceState (state);
    EXPECT_NEAR (processor.getTailLengthSeconds(), 1.0 + 2.625, 1.0e-9);

    state.set (ui::fxDelaySync, 1.0f); // a quarter at 120 BPM, 7 repeats
    state.set (ui::fxDelayDivision, 2.0f);
    processor.setInterfaceState (state);
    EXPECT_NEAR (processor.getTailLengthSeconds(), 1.0 + 0.5 * 7, 1.0e-9);

    state.set (ui::vectorEnabled, 1.0f);
    state.set (ui::fxDelayEnabled, 0.0f);
    state.set (ui::liquidEnabled, 1.0f);
    processor.setInterfaceState (state);
    EXPECT_NEAR (processor.getTailLengthSeconds(), 10.0, 1.0e-9);
}

TEST (ProcessorReset, HostResetIsCarriedOutByTheAudioThreadOnlyWhileRunning)
{
    Processor processor;
    processor.prepareToPlay (rate, 512);
    Signal signal (processor);
    for (int b = 0; b < 3; ++b)
        signal.run();
    ASSERT_EQ (processor.voiceEngine->sampleCounter, 3u * 512u);

    // reset only raises a request; the next block resets the engine before running, leaving 512 on
    // its clock.
    processor.reset();
    EXPECT_EQ (processor.voiceEngine->sampleCounter, 3u * 512u); // nothing touched off the audio thread
    signal.run();
    EXPECT_EQ (processor.voiceEngine->sampleCounter, 512u);

    // Released: a reset does nothing, and a new preparation clears a pending one.
    processor.releaseResources();
    // After release, reset raises no request.
    processor.reset();
    EXPECT_FALSE (processor.resetRequest.load());
    processor.prepareToPlay (rate, 512);
    signal.run();
    signal.run();
    // A request stored by hand is cleared by prepareToPlay, so a new preparation never carries an
    // old reset into its first block.
    processor.resetRequest.store (true);
    processor.prepareToPlay (rate, 512);
    EXPECT_FALSE (processor.resetRequest.load());
}

// A host that stops processing resets the plug-in and sends no more blocks:
// the noise page must not keep "Measuring..." nor the radio page "Transmitting".
TEST (ProcessorReset, AResetOrReleaseEndsTheMeasurementAndTransmissionReadouts)
{
    for (const bool release : { false, true })
    {
        SCOPED_TRACE (release ? "release" : "reset");
        Processor processor;
        // The radio scene is enabled before preparation, and the tone blocks below put it in phase
        // 1.
        ui::State s = processor.getInterfaceState();
        s.set (ui::radioSceneEnabled, 1.0f);
        processor.setInterfaceState (s);
        processor.prepareToPlay (rate, 512);
        Signal signal (processor);
        // Eight blocks of tone leave learning under way and the radio phase at 1.
        processor.sendNoiseCommand (1);
        for (int b = 0; b < 8; ++b)
            signal.run();
        ASSERT_EQ (processor.noiseLearnState.load(), 1);
        ASSERT_GT (processor.noiseLearnProgress.load(), 0.0f);
        ASSERT_EQ (processor.radioPhase.load(), 1);

        // Either call alone must clear every readout on the calling thread, since a host that
        // stopped may send no more blocks.
        if (release)
            processor.releaseResources();
        else
            processor.reset();
        EXPECT_EQ (processor.noiseLearnState.load(), 0);
        EXPECT_EQ (processor.noiseLearnProgress.load(), 0.0f);
        EXPECT_EQ (processor.radioPhase.load(), 0);
        EXPECT_EQ (processor.radioPhaseSeconds.load(), 0.0f);
        EXPECT_EQ (processor.radioClosingCue.load(), -1);
        EXPECT_EQ (processor.inputPitchHz.load(), 0.0f);

        // When blocks come again the engine has been reset with its readouts:
        // the measurement does not go on, and silence opens no transmission.
        if (release)
            processor.prepareToPlay (rate, 512);
        // A silent block: after the reset neither the measurement nor a transmission starts again.
        signal.buffer.clear();
        processor.processBlock (signal.buffer, signal.midi);
        EXPECT_EQ (processor.noiseLearnState.load(), 0);
        EXPECT_EQ (processor.radioPhase.load(), 0);
    }
}

// Runs under ThreadSanitizer in the sanitised build: the host's reset from
// another thread meets only atomic words.
TEST (ProcessorReset, ResetFromAnotherThreadWhileBlocksRun)
{
    Processor processor;
    processor.prepareToPlay (rate, 256);
    Signal signal (processor, 256);
    std::atomic<bool> done { false };
    std::atomic<int> resets { 0 };
    // The host thread calls reset as fast as it can while the main thread runs blocks, so the
    // request word is written and consumed at the same time.
    std::thread host ([&]
                      {
                          while (! done.load())
                          {
                              processor.reset();
                              resets.fetch_add (1);
                              std::this_thread::yield();
                          }
                      });
    // On a loaded machine the host thread may start late: keep the blocks
    // coming until it has reset at least a few times among them.
    for (int b = 0; b < 200 || resets.load() < 3; ++b)
        signal.run();
    done = true;
    host.join();
    // The block loop runs until at least three resets have happened, so this holds once the thread
    // is joined.
    EXPECT_GE (resets.load(), 3);
    // With the thread joined, one more block consumes any request still pending.
    signal.run();
    EXPECT_FALSE (processor.resetRequest.load());
}

TEST (ProcessorRealtime, BlocksAllocateNothingWithMidiAutomationAndModeChanges)
{
    Processor processor;
    TestPlayHead head;
    head.playing = true;
    processor.setPlayHead (&head);
    processor.prepareToPlay (rate, 512);
    Signal signal (processor);
    processor.inputScope.homeVisualisationActive = true;
    std::uint64_t allocations = 0;
    // Only signal.run is inside the AllocationScope; timerCallback runs outside it, so any
    // allocation a rebuild makes is not counted.
    const auto run = [&]
    {
        test::AllocationScope scope;
        signal.run();
        allocations += scope.allocations();
    };
    // Each block gets 40 notes across all 16 channels; from block 10, every 50th block adds 1100
    // controllers, over the 1024 limit, so the panic path runs too.
    for (int b = 0; b < 300; ++b)
    {
        for (int e = 0; e < 40; ++e)
            signal.midi.addEvent (juce::MidiMessage::noteOn (1 + e % 16, 40 + e, 0.7f), (e * 13) % 512);
        if (b % 50 == 10)
            for (int e = 0; e < 1100; ++e)
                signal.midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, e % 128), e % 512);
        // Automation, latency-mode switches at blocks 30, 90, 150 and so on, alternating 1 and 0,
        // panics, resets and noise commands 1 to 3 land on different blocks.
        if (b % 7 == 0)
            setHostParameter (processor, "voice.pitch", static_cast<float> (b % 13) - 6.0f);
        if (b % 11 == 0)
            setHostParameter (processor, "output.gain_db", static_cast<float> (b % 5) - 2.0f);
        if (b % 60 == 30)
            setHostParameter (processor, "engine.latency_mode", (b / 60) % 2 == 0 ? 1.0f : 0.0f);
        if (b % 37 == 0)
            processor.panicRequest = true;
        if (b % 41 == 0)
            processor.reset();
        if (b % 45 == 0)
            processor.sendNoiseCommand (1 + b % 3);
        // Every 90th block, from 0, jumps a playing transport by 100000 samples, forcing an engine
        // reset.
        head.time += b % 90 == 0 ? 100000 : 512;
        run();
        processor.timerCallback();
    }
    EXPECT_EQ (allocations, 0u);
    // The timer runs after every block, so no rebuild is left parked at the end.
    EXPECT_EQ (processor.processingMode.load(), 0);
    processor.setPlayHead (nullptr);
}
} // namespace
} // namespace talvery

namespace talvery
{
namespace
{
TEST (ProcessorAudio, ToneCaptureSeesTheDryInputOnlyWhileRunning)
{
    Processor processor;
    processor.prepareToPlay (rate, 960);
    Signal signal (processor, 960);
    processor.toneCapture.arm(); // frames of 20 ms: one per block
    signal.run();
    // Frames written by the one running block, the base for the checks that follow.
    const auto written = processor.toneCapture.framesWritten();
    EXPECT_GT (written, 0u);
    EXPECT_EQ (processor.toneCapture.sampleRate(), rate);

    // A block that fades out for a rebuild does not feed it.
    setHostParameter (processor, "engine.latency_mode", 1.0f);
    // The fade-out block for the rebuild leaves the frame count unchanged.
    signal.run();
    EXPECT_EQ (processor.processingMode.load(), 2);
    EXPECT_EQ (processor.toneCapture.framesWritten(), written);

    // The standalone entry follows the same rule.
    std::vector<float> block (960, 0.1f);
    // While parked, the standalone entry adds no frames either; after the timer rebuilds, the same
    // call adds them.
    processor.captureStandaloneTone (block.data(), nullptr, 960, rate);
    EXPECT_EQ (processor.toneCapture.framesWritten(), written);
    processor.timerCallback();
    processor.captureStandaloneTone (block.data(), nullptr, 960, rate);
    EXPECT_GT (processor.toneCapture.framesWritten(), written);
}

TEST (ProcessorAudio, RecorderAndPlayerBlocksOpenAndCloseAroundEachBlock)
{
    Processor processor;
    processor.prepareToPlay (rate, 256);
    Signal signal (processor, 256);
    // A take and a looping clip audition: each block opens them at its start
    // and closes them at its end.
    RunningTake take (processor);
    ASSERT_TRUE (processor.filePlayer.play (loudClip(), { 0, 48000 }, false, true));
    signal.run();
    EXPECT_EQ (processor.takeRecorder.gate.load(), 1);
    EXPECT_EQ (processor.filePlayer.state.load(), 1);
    // A stop asked for between blocks takes effect at once.
    processor.takeRecorder.stop();
    processor.filePlayer.stop (true);
    signal.run();
    EXPECT_EQ (processor.takeRecorder.gate.load(), 0);
    EXPECT_EQ (processor.filePlayer.state.load(), 0);
}

TEST (ProcessorResetDefaults, ResetsTheSectionWithItsFoundationParametersAndNoiseProfile)
{
    Processor processor;
    // Input gain 6 dB, output gain -6 dB and bypass on, as the snapshot checks below read them
    // back.
    processor.setFoundationParameters ({ 6.0f, -6.0f, true });
    ui::State state = processor.getInterfaceState();
    state.set (ui::voicePitch, 5.0f);
    state.set (ui::fxReverbDecay, 10.0f);
    processor.setInterfaceState (state);

    // The input section resets only the input gain; output gain and bypass keep their foundation
    // values.
    processor.resetDefaults (ui::Section::input);
    EXPECT_EQ (processor.snapshot().inputGainDb, 0.0f);
    EXPECT_EQ (processor.snapshot().outputGainDb, -6.0f);
    EXPECT_TRUE (processor.snapshot().bypass);

    // Master resets the output gain, but bypass survives.
    processor.resetDefaults (ui::Section::master);
    EXPECT_EQ (processor.snapshot().outputGainDb, 0.0f);
    EXPECT_TRUE (processor.snapshot().bypass);

    // The noise section sends a clear command: the word grows and its value modulo 4 is 3, the
    // value the noise test sends to clear; voice pitch is untouched.
    const auto command = processor.noiseCommand.load();
    processor.resetDefaults (ui::Section::noise);
    EXPECT_EQ (processor.noiseCommand.load() % 4, 3);
    EXPECT_GT (processor.noiseCommand.load(), command);
    EXPECT_EQ (processor.getInterfaceState()[ui::voicePitch], 5.0f);

    // Only the full reset also restores bypass and voice pitch.
    processor.resetDefaults (ui::Section::all);
    EXPECT_FALSE (processor.snapshot().bypass);
    EXPECT_EQ (processor.getInterfaceState()[ui::voicePitch], 0.0f);
}
} // namespace
} // namespace talvery

namespace talvery
{
namespace
{
TEST (ProcessorReadouts, PublishTheEngineAnalysisOfEachBlock)
{
    Processor processor;
    processor.prepareToPlay (rate, 512);
    Signal signal (processor);
    for (int b = 0; b < 20; ++b)
        signal.run();
    // Twenty blocks of the 0.3 tone let the analysis settle on a pitch near 220 Hz with high
    // clarity.
    EXPECT_NEAR (processor.inputPitchHz.load(), 220.0f, 2.0f);
    EXPECT_GT (processor.inputClarity.load(), 0.8f);
    EXPECT_EQ (processor.pitchStatus.load(), processor.voiceEngine->pitchStatus);
    // No play head is attached here, and the tempo in use reads 120.
    EXPECT_EQ (processor.tempoInUse.load(), 120.0f);
    EXPECT_LE (processor.peakGuardDb.load(), 0.0f);
    // The input peak matches the tone's 0.3 amplitude both for the last block and in the meters.
    EXPECT_NEAR (processor.blockInputPeak, 0.3f, 0.01f);
    const Peaks peaks = processor.meters.take();
    EXPECT_NEAR (peaks.input, 0.3f, 0.01f);
    EXPECT_GT (peaks.output, 0.1f);

    // The host bypass runs the block in full: the engine keeps its clock and analysis.
    const auto clock = processor.voiceEngine->sampleCounter;
    // The bypassed block is counted too: 20 + 1 = 21.
    signal.run (-1, true);
    EXPECT_EQ (processor.voiceEngine->sampleCounter, clock + 512);
    EXPECT_NEAR (processor.inputPitchHz.load(), 220.0f, 2.0f);
    EXPECT_EQ (processor.blockCounter.load(), 21u);
}
} // namespace
} // namespace talvery
