// The built VST3 bundle loaded through JUCE's VST3 hosting: what comes out of
// it, measured as a listener would, against what it reports to its host.
#include "host/HostSupport.h"
#include "support/VoiceSignals.h"
#include "support/WaitFor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

class HostedVoice
{
public:
    explicit HostedVoice (juce::AudioPluginInstance& p) : instance (p), buffer (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize) {}

    // Runs a mono signal (on both input channels) through the plug-in; the left output.
    std::vector<float> run (const std::vector<float>& input)
    {
        std::vector<float> out;
        out.reserve (input.size());
        for (std::size_t start = 0; start < input.size(); start += blockSize)
        {
            const int n = static_cast<int> (std::min<std::size_t> (blockSize, input.size() - start));
            buffer.setSize (buffer.getNumChannels(), n, false, false, true);
            buffer.clear();
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input.data() + start, n);
            instance.processBlock (buffer, midi);
            midi.clear();
            for (int i = 0; i < n; ++i)
                out.push_back (buffer.getSample (0, i));
        }
        return out;
    }

    // Silent blocks, pumping the host's messages, until the plug-in reports
    // `latency` and has run a while in its new configuration.
    bool settle (int latency)
    {
        const std::vector<float> silence (blockSize, 0.0f);
        int settled = 0;
        return talvery::test::waitFor ([&] {
            run (silence);
            juce::dispatchNextMessageOnSystemQueue (true);
            juce::Thread::sleep (1);
            settled = instance.getLatencySamples() == latency ? settled + 1 : 0;
            return settled >= 40;
        });
    }

private:
    juce::AudioPluginInstance& instance;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

TEST (HostedVoice, ShiftsAnOctaveAndReportsTheLatencyItsOutputHas)
{
    auto instance = talvery::test::loadBundle (rate, blockSize);
    ASSERT_NE (instance, nullptr);
    auto layout = instance->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (instance->setBusesLayout (layout));

    auto* latencyMode = talvery::test::hostedParameter (*instance, "engine.latency_mode");
    auto* correction = talvery::test::hostedParameter (*instance, "pitch.enabled");
    auto* pitch = talvery::test::hostedParameter (*instance, "voice.pitch");
    ASSERT_NE (latencyMode, nullptr);
    ASSERT_NE (correction, nullptr);
    ASSERT_NE (pitch, nullptr);

    talvery::test::LatencyRestartTolerance guard;
    instance->setRateAndBufferSizeDetails (rate, blockSize);
    instance->prepareToPlay (rate, blockSize);
    // Live processing, correction off, no shift (voice.pitch spans -12..12 semitones).
    latencyMode->setValue (1.0f);
    correction->setValue (0.0f);
    pitch->setValue (0.5f);
    // The studio stages the default state switches on colour and delay the
    // voice; this check is about the engine.
    for (const char* id : { "fx.eq.enabled", "fx.comp.enabled", "fx.deess.enabled", "fx.reverb.enabled" })
    {
        auto* stage = talvery::test::hostedParameter (*instance, id);
        ASSERT_NE (stage, nullptr) << id;
        stage->setValue (0.0f);
    }
    HostedVoice host (*instance);
    ASSERT_TRUE (host.settle (960)) << instance->getLatencySamples();

    // At pitch 0 the output is the input, as late as reported.
    const auto alive = talvery::test::sungVoice (rate, 1.5, 1.0, true, 0x9e3779b9u);
    const auto unshifted = host.run (alive);
    const int reported = instance->getLatencySamples();
    EXPECT_EQ (talvery::test::alignmentLag (alive, unshifted, 24000, 12000, 6000), reported);
    EXPECT_EQ (reported, 960);

    // +12 semitones: the sung F0 doubles.
    pitch->setValue (1.0f);
    const auto steady = talvery::test::sungVoice (rate, 2.0, 1.0, false, 0x9e3779b9u);
    const auto shifted = host.run (steady);
    const double in = talvery::test::measureF0 (steady, 48000, 8192, rate);
    const double out = talvery::test::measureF0 (shifted, shifted.size() - 16384, 8192, rate);
    EXPECT_NEAR (in, 220.0, 0.2);
    EXPECT_NEAR (talvery::test::cents (out, 2.0 * in), 0.0, 5.0) << out;
    instance->releaseResources();
}
} // namespace
