// The voice through the plug-in's own processBlock: what a listener would
// measure at its output (pitch, delay, level bounds) and the real-time rules.
#include "core/Processor.h"
#include "support/AllocationCounter.h"
#include "support/VoiceSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace talvery
{
namespace
{
// All tests run at 48 kHz with 512-sample host blocks unless they pick another size, so the
// latency figures below are sample counts at this rate: 960 samples is 20 ms and 2880 is 60 ms.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Takes the plain (unscaled) value and maps it through the parameter's own range to 0..1 before
// sending it, as a host would. The ASSERT only returns from this helper, so an unknown id records
// a failure but the calling test carries on.
void setHostParameter (Processor& processor, const char* id, float plain)
{
    auto* parameter = processor.parameterTree.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// Runs a mono signal through processBlock in blocks (both input channels),
// returning the left and right outputs.
struct Run
{
    std::vector<float> left, right;
};

// The last block is cut to whatever input remains, e.g. 72000 samples in 512-sample blocks gives
// 140 full blocks and one of 320. The buffer has enough channels for every input and output bus;
// only the first two get signal.
Run process (Processor& processor, const std::vector<float>& input, int block = blockSize)
{
    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    Run run;
    run.left.reserve (input.size());
    run.right.reserve (input.size());
    for (std::size_t start = 0; start < input.size(); start += static_cast<std::size_t> (block))
    {
        const int n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), input.size() - start));
        // Keeping the existing allocation lets the short final block reuse the buffer. clear()
        // zeroes every channel, so channels past the first two reach processBlock as silence.
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, n);
        processor.processBlock (buffer, midi);
        // The output is read back in place from the buffer processBlock wrote, and only from
        // channels 0 and 1.
        for (int i = 0; i < n; ++i)
        {
            run.left.push_back (buffer.getSample (0, i));
            run.right.push_back (buffer.getSample (1, i));
        }
    }
    return run;
}

// A value for "engine.latency_mode" with the latency processBlock's owner must then report. Live
// (1) expects 960 samples and Studio pulse (0) expects 2880.
struct Mode
{
    const char* name;
    float latencyMode;
    int latency;
};
constexpr Mode pulseModes[] = { { "Live", 1.0f, 960 }, { "Studio pulse", 0.0f, 2880 } };

// Every caller runs this before prepareToPlay, so the reported latency is checked with these
// settings already in place. Later setHostParameter calls override these, which the spectral test
// relies on.
void configure (Processor& processor, const Mode& mode, float pitch)
{
    setHostParameter (processor, "engine.latency_mode", mode.latencyMode);
    setHostParameter (processor, "engine.pitch_method", 0.0f);
    setHostParameter (processor, "pitch.enabled", 0.0f);
    setHostParameter (processor, "voice.pitch", pitch);
    // The studio stages the default state switches on colour and delay the
    // voice; these checks are about the engine.
    for (const char* id : { "fx.eq.enabled", "fx.comp.enabled", "fx.deess.enabled", "fx.reverb.enabled" })
        setHostParameter (processor, id, 0.0f);
}

TEST (ProcessorVoice, OctaveUpDoublesTheF0OfAHarmonicVoice)
{
    // The first check confirms the test signal itself sits at 220 Hz within 1 cent, so an error in
    // the output can't come from the input.
    const auto input = test::sungVoice (rate, 2.0, 1.0, false);
    ASSERT_NEAR (test::cents (test::measureF0 (input, 0, 4096, rate), 220.0), 0.0, 1.0);
    for (const auto& mode : pulseModes)
    {
        Processor processor;
        configure (processor, mode, 12.0f);
        processor.prepareToPlay (rate, blockSize);
        ASSERT_EQ (processor.getLatencySamples(), mode.latency) << mode.name;
        const auto out = process (processor, input);
        // The 8192-sample analysis window starts 16384 samples before the end, well past the
        // reported latency and any start-up settling. 5 cents around 440 Hz is about ±1.3 Hz.
        const auto start = out.left.size() - 16384;
        EXPECT_NEAR (test::cents (test::measureF0 (out.left, start, 8192, rate), 440.0), 0.0, 5.0) << mode.name;
        EXPECT_NEAR (test::cents (test::measureF0 (out.right, start, 8192, rate), 440.0), 0.0, 5.0) << mode.name;
        // The analysis still reports the voice as sung.
        EXPECT_NEAR (processor.inputPitchHz.load(), 220.0f, 2.0f) << mode.name;
    }
}

// The studio mode's spectral shifter at each window, with its base latency.
TEST (ProcessorVoice, SpectralOctaveUpDoublesTheF0AtEachWindow)
{
    const auto input = test::sungVoice (rate, 2.0, 1.0, false);
    struct Window
    {
        float window;
        int latency;
    };
    // Each "engine.studio_window" setting with its expected latency: 0 gives 5760, 1 gives 2880
    // (the same as Studio pulse in pulseModes) and 2 gives 1920.
    for (const Window w : { Window { 0.0f, 5760 }, Window { 1.0f, 2880 }, Window { 2.0f, 1920 } })
    {
        Processor processor;
        configure (processor, pulseModes[1], 12.0f);
        // Must come after configure, which sets the pitch method back to 0.
        setHostParameter (processor, "engine.pitch_method", 1.0f);
        setHostParameter (processor, "engine.studio_window", w.window);
        // Both are switched off here, while the other tests leave them at their defaults.
        setHostParameter (processor, "master.peak_guard", 0.0f);
        setHostParameter (processor, "input.noise.enabled", 0.0f);
        processor.prepareToPlay (rate, blockSize);
        ASSERT_EQ (processor.getLatencySamples(), w.latency) << w.window;
        const auto out = process (processor, input);
        const auto start = out.left.size() - 16384;
        EXPECT_NEAR (test::cents (test::measureF0 (out.left, start, 8192, rate), 440.0), 0.0, 5.0) << w.window;
        EXPECT_NEAR (test::cents (test::measureF0 (out.right, start, 8192, rate), 440.0), 0.0, 5.0) << w.window;
    }
}

TEST (ProcessorVoice, UnshiftedOutputLagsTheInputByTheReportedLatency)
{
    const auto input = test::sungVoice (rate, 1.5, 1.0, true);
    for (const auto& mode : pulseModes)
    {
        Processor processor;
        configure (processor, mode, 0.0f);
        processor.prepareToPlay (rate, blockSize);
        const int reported = processor.getLatencySamples();
        EXPECT_EQ (reported, mode.latency) << mode.name;
        const auto out = process (processor, input);
        // With no shift, the best-aligning lag between input and output must equal the reported
        // latency exactly, in samples, on both channels.
        EXPECT_EQ (test::alignmentLag (input, out.left, 24000, 12000, 6000), reported) << mode.name;
        EXPECT_EQ (test::alignmentLag (input, out.right, 24000, 12000, 6000), reported) << mode.name;
        // The tolerance is 4 Hz here against 2 Hz in the octave test.
        EXPECT_NEAR (processor.inputPitchHz.load(), 220.0f, 4.0f) << mode.name;
    }
}

// The studio effects' wet duck as the editor reads it: the reduction of the
// echo and reverb returns under a loud voice, in dB.
TEST (ProcessorReadouts, WetDuckShowsTheReductionOfTheStudioReturns)
{
    // One second of a 220 Hz sine at 0.7, a peak of about -3.1 dBFS, which is above the -10 dBFS
    // level the check below needs.
    std::vector<float> loud (static_cast<std::size_t> (rate));
    for (std::size_t i = 0; i < loud.size(); ++i)
        loud[i] = 0.7f * static_cast<float> (std::sin (2.0 * std::numbers::pi * 220.0 * static_cast<double> (i) / rate));
    // The expected readouts are 24 dB at 100, 12 dB at 50 and exactly 0 at 0.
    for (const float duck : { 100.0f, 50.0f, 0.0f })
    {
        Processor processor;
        configure (processor, pulseModes[0], 0.0f);
        // Must follow configure, which turns the reverb off.
        setHostParameter (processor, "fx.reverb.enabled", 1.0f);
        setHostParameter (processor, "fx.wet.duck", duck);
        processor.prepareToPlay (rate, blockSize);
        process (processor, loud);
        // Louder than -10 dBFS: the full fx.wet.duck x 0.24 dB.
        if (duck == 0.0f)
            EXPECT_EQ (processor.wetDuckDb.load(), 0.0f);
        else
            EXPECT_NEAR (processor.wetDuckDb.load(), duck * 0.24f, 0.05f) << duck;
    }
}

TEST (ProcessorOutputSafety, PeakGuardHoldsTheCeilingOnAShiftedHotVoice)
{
    for (const float ceilingDb : { -1.0f, -6.0f })
    {
        Processor processor;
        setHostParameter (processor, "master.peak_guard", 1.0f);
        setHostParameter (processor, "master.peak_ceiling", ceilingDb);
        setHostParameter (processor, "input.gain_db", 12.0f);
        setHostParameter (processor, "voice.pitch", 7.0f);
        processor.prepareToPlay (rate, blockSize);
        // Loud phrases with hard onsets, well above full scale after the input gain.
        auto input = test::sungVoice (rate, 2.0, 1.5, true);
        // Every third run of 6000 samples is zeroed (samples 12000 to 17999, 30000 to 35999, and
        // so on), so each phrase after a gap starts abruptly.
        for (std::size_t i = 0; i < input.size(); ++i)
            if ((i / 6000) % 3 == 2)
                input[i] = 0.0f;
        const auto out = process (processor, input);
        // The ceiling in linear gain is about 0.891 for -1 dB and 0.501 for -6 dB. nextafter
        // towards 2 allows one float step above it for rounding in the dB conversion.
        const float ceiling = std::nextafter (std::pow (10.0f, ceilingDb / 20.0f), 2.0f);
        float peak = 0.0f;
        for (std::size_t i = 0; i < out.left.size(); ++i)
            peak = std::max ({ peak, std::abs (out.left[i]), std::abs (out.right[i]) });
        EXPECT_LE (peak, ceiling) << ceilingDb;
        // The lower bound rules out a guard that meets the ceiling by muting the voice.
        EXPECT_GT (peak, 0.5f * ceiling) << ceilingDb; // the voice does come through
    }
}

TEST (ProcessorOutputSafety, NonFiniteAndHugeInputsGiveFiniteOutputWithin16)
{
    // Each special value has a run index (the kind below): 0 NaN, 1 +inf, 2 -inf, 3 +1e6, 4 -1e6.
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 1.0e6f, -1.0e6f };
    for (const float latencyMode : { 0.0f, 1.0f })
    {
        Processor processor;
        setHostParameter (processor, "engine.latency_mode", latencyMode);
        setHostParameter (processor, "pitch.enabled", 0.0f);
        // +24 dB is about a factor of 15.85 on each side, yet every output sample must stay finite
        // and within ±16.
        setHostParameter (processor, "input.gain_db", 24.0f);
        setHostParameter (processor, "output.gain_db", 24.0f);
        processor.prepareToPlay (rate, blockSize);
        auto input = test::sungVoice (rate, 1.5, 1.0, true);
        // Runs of each kind, single samples and long stretches.
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            // In each 18000-sample cycle, kinds 0 to 4 get 3000 samples each and kind 5 stays
            // clean. In a run, the first 400 samples are replaced, and so is every index that is a
            // multiple of 97. For example, 3000 to 3399 and 3104 (97 × 32) become +inf.
            const std::size_t kind = (i / 3000) % 6;
            if (kind < 5 && (i % 3000 < 400 || i % 97 == 0))
                input[i] = specials[kind];
        }
        const auto out = process (processor, input);
        bool bounded = true;
        for (std::size_t i = 0; i < out.left.size(); ++i)
            bounded = bounded && std::isfinite (out.left[i]) && std::isfinite (out.right[i]) && std::abs (out.left[i]) <= 16.0f
                      && std::abs (out.right[i]) <= 16.0f;
        EXPECT_TRUE (bounded) << latencyMode;
        // Nothing is left poisoned: a clean voice afterwards comes out at its pitch.
        const auto tail = process (processor, test::sungVoice (rate, 0.5, 0.05, false));
        EXPECT_NEAR (test::cents (test::measureF0 (tail.left, 12000, 4096, rate), 220.0), 0.0, 5.0) << latencyMode;
        EXPECT_NEAR (test::cents (test::measureF0 (tail.right, 12000, 4096, rate), 220.0), 0.0, 5.0) << latencyMode;
    }
}

// With nothing auditioned or recorded and the fade at 1 the output loop only
// copies the engine's stretch, and with nothing auditioned the input goes in
// as runs: against a twin that always takes the full loops, the same output
// bits, meters and scope frames (its switch flipped between blocks), through
// a latency change that fades out, parks, rebuilds and fades in, at several
// block sizes (301 leaves stretches that are not whole fours), with no
// carrier, a mono one and a stereo one.
TEST (ProcessorOutput, SettledCopyEqualsTheFullLoopBitForBit)
{
    const auto input = test::sungVoice (rate, 1.0, 0.8, true);
    // The carrier goes into input bus 1 as disabled, mono or stereo. That changes the channel
    // count, which is read only after the layout is set.
    const juce::AudioChannelSet carriers[] { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::mono(),
                                             juce::AudioChannelSet::stereo() };
    for (const auto& carrier : carriers)
    for (const int block : { 512, 300, 301, 64 })
    {
        SCOPED_TRACE (block);
        SCOPED_TRACE (carrier.size());
        Processor copying, full;
        // This twin is forced through the full loops every block, so it is the reference the
        // normal path must match.
        full.fullOutputLoopForTesting = true;
        full.fullInputLoopForTesting = true;
        for (Processor* p : { &copying, &full })
        {
            auto layout = p->getBusesLayout();
            layout.inputBuses.getReference (1) = carrier;
            // The layout must be accepted before prepareToPlay, which sizes the processing for it.
            ASSERT_TRUE (p->setBusesLayout (layout));
            configure (*p, pulseModes[0], 12.0f);
            if (! carrier.isDisabled())
            {
                // The vocoder on the carrier bus, so the carrier is heard.
                setHostParameter (*p, "ensemble.enabled", 1.0f);
                setHostParameter (*p, "ensemble.tab", 1.0f);
                setHostParameter (*p, "vocoder.carrier", 1.0f);
            }
            p->prepareToPlay (rate, block);
        }
        // Channels from 2 up belong to the carrier bus. Each gets the voice at 0.5, offset by 101
        // × channel samples, so no two channels are identical.
        const int channels = std::max (copying.getTotalNumInputChannels(), copying.getTotalNumOutputChannels());
        juce::AudioBuffer<float> a (channels, block), b (channels, block);
        juce::MidiBuffer midi;
        std::size_t position = 0;
        std::size_t scopeFrames = 0;
        for (int n = 0; n < 300; ++n)
        {
            // Block 100 switches both twins to Studio pulse, starting the latency change. At block
            // 130 both get the timer callback at the same point, so the change goes on in step in
            // both.
            if (n == 100)
                for (Processor* p : { &copying, &full })
                    setHostParameter (*p, "engine.latency_mode", 0.0f);
            if (n == 130)
                for (Processor* p : { &copying, &full })
                    p->timerCallback();
            for (Processor* p : { &copying, &full })
                p->inputScope.homeVisualisationActive.store ((n / 20) % 2 == 1);
            a.clear();
            // position wraps at the input length, so the voice loops. Channel 1 is the voice 37
            // samples ahead at 0.7, so the two main channels differ.
            for (int i = 0; i < block; ++i, position = (position + 1) % input.size())
            {
                a.setSample (0, i, input[position]);
                a.setSample (1, i, 0.7f * input[(position + 37) % input.size()]);
                for (int c = 2; c < channels; ++c)
                    a.setSample (c, i, 0.5f * input[(position + 101 * static_cast<std::size_t> (c)) % input.size()]);
            }
            // makeCopyOf gives the twin exactly the same input bits.
            b.makeCopyOf (a);
            copying.processBlock (a, midi);
            full.processBlock (b, midi);
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * static_cast<std::size_t> (block)), 0)
                    << "block " << n << " channel " << c;
            ASSERT_EQ (copying.fadeGain, full.fadeGain) << n;
            ASSERT_EQ (copying.meters.take().output, full.meters.take().output) << n;
            std::array<InputScopeTransport::Frame, InputScopeTransport::capacity> copied {}, looped {};
            // Both scopes must hand over the same number of frames, and each frame must match on
            // both channels.
            const auto taken = readInputScope (copying.inputScope, copied);
            ASSERT_EQ (taken, readInputScope (full.inputScope, looped)) << n;
            for (std::size_t i = 0; i < taken; ++i)
                ASSERT_TRUE (copied[i].left == looped[i].left && copied[i].right == looped[i].right) << n << " " << i;
            scopeFrames += taken;
        }
        // A count above zero shows the scope comparison was not empty. A fadeGain of 1 shows the
        // fade-in after the latency change was complete by block 300.
        EXPECT_GT (scopeFrames, 0u);
        EXPECT_EQ (copying.fadeGain, 1.0f);
    }
}

TEST (ProcessorRealtime, ShiftedVoiceWithSlotAndGlideAutomationAllocatesNothing)
{
    Processor processor;
    // Live latency with pitch method 0 is set, then prepared at 256-sample blocks to match the
    // loop below.
    setHostParameter (processor, "engine.latency_mode", 1.0f);
    setHostParameter (processor, "engine.pitch_method", 0.0f);
    processor.prepareToPlay (rate, 256);
    const auto input = test::sungVoice (rate, 1.0, 0.8, true);
    juce::AudioBuffer<float> buffer (std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 256);
    juce::MidiBuffer midi;
    std::uint64_t allocations = 0;
    std::size_t position = 0;
    // 1200 blocks of 256 samples is 6.4 s of audio. Each parameter changes on its own period and
    // offset: pitch every 9 blocks, stepping through -12 to +12 (25 values); formant every 33
    // blocks, through -3 to +3.
    for (int b = 0; b < 1200; ++b)
    {
        // Slots come and go (vector scenes, harmonies, the octave voice), the
        // ensemble switches between harmony and vocoder, and shifts glide.
        if (b % 9 == 0)
            setHostParameter (processor, "voice.pitch", static_cast<float> ((b / 9) % 25) - 12.0f);
        if (b % 40 == 5)
            setHostParameter (processor, "vector.enabled", (b / 40) % 2 == 0 ? 1.0f : 0.0f);
        if (b % 50 == 15)
            setHostParameter (processor, "ensemble.enabled", (b / 50) % 3 == 0 ? 0.0f : 1.0f);
        if (b % 70 == 25)
            setHostParameter (processor, "ensemble.tab", (b / 70) % 2 == 0 ? 1.0f : 0.0f);
        if (b % 30 == 10)
            setHostParameter (processor, "voice.depth", (b / 30) % 2 == 0 ? 60.0f : 0.0f);
        if (b % 25 == 20)
            setHostParameter (processor, "harmony.1.level", (b / 25) % 2 == 0 ? -6.0f : -60.0f);
        if (b % 33 == 0)
            setHostParameter (processor, "voice.formant", static_cast<float> ((b / 33) % 7) - 3.0f);
        buffer.clear();
        for (int i = 0; i < 256; ++i, position = (position + 1) % input.size())
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, input[position]);
        {
            // Only processBlock is counted. timerCallback runs outside the scope, so allocations
            // there do not count.
            test::AllocationScope scope;
            processor.processBlock (buffer, midi);
            allocations += scope.allocations();
        }
        processor.timerCallback();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (processor.processingMode.load(), 0);
}
} // namespace
} // namespace talvery
