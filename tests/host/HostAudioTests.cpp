// The built VST3 bundle loaded through JUCE's VST3 hosting: what comes out of
// it, measured as a listener would, against what it reports to its host.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

namespace juce
{
// The message loop's single step (juce_events); the tests pump it by hand.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::unique_ptr<juce::AudioPluginInstance> load()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, TALVERY_VST3_BUNDLE);
    if (types.size() != 1)
        return nullptr;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::String error;
    auto instance = formats.createPluginInstance (*types[0], rate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// The hosted parameter of a registry id: its name reads "id / label".
juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& instance, const char* id)
{
    const juce::String prefix = juce::String (id) + " /";
    for (auto* p : instance.getParameters())
        if (p->getName (256).startsWith (prefix))
            return p;
    return nullptr;
}

// Fails on every JUCE assertion but the one JUCE's VST3 hosting raises when
// the plug-in's latency change arrives off the host's message thread (a
// plug-in without a host run loop services its messages on its own thread).
class AssertionGuard final : public juce::Logger
{
public:
    AssertionGuard() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~AssertionGuard() override { juce::Logger::setCurrentLogger (previous); }

private:
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure in juce_VST3PluginFormat.cpp"))
            return;
        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
        else
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
    }

    juce::Logger* previous;
};

// A sung-like voice around 220 Hz: falling harmonics under two formant bumps;
// alive adds a 5.5 Hz vibrato of +-30 cents and breath noise.
std::vector<float> voice (double seconds, bool alive)
{
    std::vector<float> x (static_cast<std::size_t> (seconds * rate));
    double phase = 0.0;
    std::uint32_t noise = 0x9e3779b9u;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double f0 = alive ? 220.0 * std::exp2 (0.3 / 12.0 * std::sin (2.0 * std::numbers::pi * 5.5 * t)) : 220.0;
        phase += 2.0 * std::numbers::pi * f0 / rate;
        double v = 0.0;
        for (int k = 1; k <= 24; ++k)
        {
            const double f = k * 220.0;
            const double formants = 1.0 / (1.0 + std::pow ((f - 700.0) / 300.0, 2.0)) + 0.6 / (1.0 + std::pow ((f - 1200.0) / 400.0, 2.0));
            v += (0.25 + formants) / k * std::sin (k * phase + 0.3 * k);
        }
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const double breath = alive ? 0.02 * (static_cast<double> (noise >> 8) * 0x1.0p-23 - 1.0) : 0.0;
        x[i] = static_cast<float> (0.35 * v + breath);
    }
    return x;
}

// F0 by normalised autocorrelation (shortest lag within 10 % of the best
// peak, refined by a parabola), independent of the plug-in's own detector.
double measureF0 (const std::vector<float>& x, std::size_t start, std::size_t length)
{
    const int shortest = static_cast<int> (rate / 1000.0), longest = static_cast<int> (rate / 60.0);
    std::vector<double> r (static_cast<std::size_t> (longest + 2), 0.0);
    for (int lag = shortest - 1; lag <= longest + 1; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = start; i < start + length; ++i)
        {
            const double a = x[i], b = x[i + static_cast<std::size_t> (lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        r[static_cast<std::size_t> (lag)] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
    }
    const double best = *std::max_element (r.begin() + shortest, r.begin() + longest + 1);
    for (int lag = shortest; lag <= longest; ++lag)
    {
        const auto k = static_cast<std::size_t> (lag);
        if (r[k] >= 0.9 * best && r[k] >= r[k - 1] && r[k] >= r[k + 1])
        {
            const double den = r[k - 1] - 2.0 * r[k] + r[k + 1];
            return rate / (lag + (den != 0.0 ? 0.5 * (r[k - 1] - r[k + 1]) / den : 0.0));
        }
    }
    return 0.0;
}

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
        for (int i = 0; i < 800 && settled < 40; ++i)
        {
            run (silence);
            juce::dispatchNextMessageOnSystemQueue (true);
            juce::Thread::sleep (2);
            settled = instance.getLatencySamples() == latency ? settled + 1 : 0;
        }
        return settled >= 40;
    }

private:
    juce::AudioPluginInstance& instance;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

TEST (HostedVoice, ShiftsAnOctaveAndReportsTheLatencyItsOutputHas)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    auto layout = instance->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (instance->setBusesLayout (layout));

    auto* latencyMode = parameter (*instance, "engine.latency_mode");
    auto* correction = parameter (*instance, "pitch.enabled");
    auto* pitch = parameter (*instance, "voice.pitch");
    ASSERT_NE (latencyMode, nullptr);
    ASSERT_NE (correction, nullptr);
    ASSERT_NE (pitch, nullptr);

    AssertionGuard guard;
    instance->setRateAndBufferSizeDetails (rate, blockSize);
    instance->prepareToPlay (rate, blockSize);
    // Live processing, correction off, no shift (voice.pitch spans -12..12 semitones).
    latencyMode->setValue (1.0f);
    correction->setValue (0.0f);
    pitch->setValue (0.5f);
    HostedVoice host (*instance);
    ASSERT_TRUE (host.settle (960)) << instance->getLatencySamples();

    // At pitch 0 the output is the input, as late as reported.
    const auto alive = voice (1.5, true);
    const auto unshifted = host.run (alive);
    const int reported = instance->getLatencySamples();
    int bestLag = -1;
    double best = -1.0;
    for (int lag = 0; lag <= 6000; ++lag)
    {
        double c = 0.0;
        for (std::size_t i = 24000; i < 36000; ++i)
            c += static_cast<double> (alive[i]) * unshifted[i + static_cast<std::size_t> (lag)];
        if (c > best)
        {
            best = c;
            bestLag = lag;
        }
    }
    EXPECT_EQ (bestLag, reported);
    EXPECT_EQ (reported, 960);

    // +12 semitones: the sung F0 doubles.
    pitch->setValue (1.0f);
    const auto steady = voice (2.0, false);
    const auto shifted = host.run (steady);
    const double in = measureF0 (steady, 48000, 8192);
    const double out = measureF0 (shifted, shifted.size() - 16384, 8192);
    EXPECT_NEAR (in, 220.0, 0.2);
    EXPECT_NEAR (1200.0 * std::log2 (out / (2.0 * in)), 0.0, 5.0) << out;
    instance->releaseResources();
}
} // namespace
