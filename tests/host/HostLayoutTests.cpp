// Bus arrangements a host asks for at the VST3 interface, and what comes out
// when it then passes its channels. Ardour before 7.4 asks for mono buses and
// keeps passing the channel counts it read at load time. ctest runs this
// executable a second time under a file name with "Ardour" in it, which is how
// JUCE, and so the plug-in, recognises that host: the ArdourHost tests run only
// there, the OrdinaryHost tests only under the plain name.
#include "host/HostSupport.h"
#include "support/SignalChecks.h"
#include "support/VoiceSignals.h"
#include "support/WaitFor.h"

#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace
{
namespace Vst = Steinberg::Vst;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr std::size_t inputBusCount = 8;
constexpr double voiceHz = 220.0;
// Factory preset 0's spectral engine at 48 kHz.
constexpr int defaultPresetLatency = 5760;

// Main input, "Vocoder Carrier", then "Scene Input 3".."8".
using InputArrangements = std::array<Vst::SpeakerArrangement, inputBusCount>;

struct Arrangements
{
    InputArrangements inputs;
    Vst::SpeakerArrangement output;
};

// The arrangements as Ardour sends them: the main input and the carrier as
// given, the scene inputs as they were at load time (mono).
InputArrangements inputs (Vst::SpeakerArrangement main, Vst::SpeakerArrangement carrier)
{
    InputArrangements result;
    result.fill (Vst::SpeakerArr::kMono);
    result[0] = main;
    result[1] = carrier;
    return result;
}

struct Case
{
    const char* what;
    std::vector<Arrangements> requests;
    bool carrierOn;
    bool ardourAccepts;
};

const std::vector<Case>& cases()
{
    using namespace Vst::SpeakerArr;
    static const std::vector<Case> table {
        // A stereo track keeps its layout in every host.
        { "stereo track", { { inputs (kStereo, kStereo), kStereo } }, false, true },
        // A mono track: mono in with stereo out first, then mono in and out.
        { "mono vocal track",
          { { inputs (kMono, kStereo), kStereo }, { inputs (kMono, kStereo), kMono } },
          false,
          false },
        // One carrier input connected.
        { "mono carrier", { { inputs (kStereo, kMono), kStereo } }, true, false },
    };
    return table;
}

// What one run left on the output: per channel, level against the input and F0.
struct Heard
{
    std::vector<double> levelDb;
    std::vector<double> f0;
    bool finite = true;
};

// Drives the component of a hosted instance through its VST3 interfaces, as a
// host outside JUCE does.
class Vst3Host
{
public:
    explicit Vst3Host (juce::AudioPluginInstance& instance) : component (componentOf (instance)), processor (component) {}

    bool ready() { return component != nullptr && processor.getInterface() != nullptr; }

    // The bus arrangements as the plug-in reports them now.
    Arrangements current()
    {
        Arrangements a {};
        EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), static_cast<int> (inputBusCount));
        EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);
        for (std::size_t bus = 0; bus < inputBusCount; ++bus)
            processor->getBusArrangement (Vst::kInput, static_cast<Steinberg::int32> (bus), a.inputs[bus]);
        processor->getBusArrangement (Vst::kOutput, 0, a.output);
        return a;
    }

    bool request (Arrangements r)
    {
        return processor->setBusArrangements (r.inputs.data(), static_cast<Steinberg::int32> (inputBusCount), &r.output, 1)
               == Steinberg::kResultTrue;
    }

    // Activates the main buses (and the carrier when `carrierOn`; the scene
    // inputs stay off), runs the voice on every channel passed, and listens.
    Heard run (int mainChannels, int carrierChannels, int outputChannels, bool carrierOn)
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, rate };
        EXPECT_EQ (processor->setupProcessing (setup), Steinberg::kResultOk);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kInput, 1, carrierOn);
        EXPECT_EQ (component->setActive (true), Steinberg::kResultOk);
        processor->setProcessing (true);

        const auto voice = talvery::test::sungVoice (rate, 1.5, 0.5, false);
        const std::size_t length = voice.size() / blockSize * blockSize;
        std::vector<std::vector<float>> in (static_cast<std::size_t> (juce::jmax (mainChannels, carrierChannels)),
                                            std::vector<float> (blockSize));
        std::vector<std::vector<float>> out (static_cast<std::size_t> (outputChannels), std::vector<float> (length));
        std::vector<float*> mainPointers, carrierPointers, outPointers (out.size());
        for (int c = 0; c < mainChannels; ++c)
            mainPointers.push_back (in[static_cast<std::size_t> (c)].data());
        for (int c = 0; c < carrierChannels; ++c)
            carrierPointers.push_back (in[static_cast<std::size_t> (c)].data());

        std::array<Vst::AudioBusBuffers, 2> inputBuses {};
        inputBuses[0].numChannels = mainChannels;
        inputBuses[0].channelBuffers32 = mainPointers.data();
        inputBuses[1].numChannels = carrierChannels;
        inputBuses[1].channelBuffers32 = carrierPointers.data();
        Vst::AudioBusBuffers outputBus {};
        outputBus.numChannels = outputChannels;
        outputBus.channelBuffers32 = outPointers.data();

        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = carrierOn ? 2 : 1;
        data.numOutputs = 1;
        data.inputs = inputBuses.data();
        data.outputs = &outputBus;

        // Silence until the engine of the default preset is in place (its
        // rebuild runs on the plug-in's timer) and has run a while.
        for (auto& channel : in)
            std::fill (channel.begin(), channel.end(), 0.0f);
        for (std::size_t c = 0; c < out.size(); ++c)
            outPointers[c] = out[c].data();
        int settled = 0;
        EXPECT_TRUE (talvery::test::waitFor ([&] {
            EXPECT_EQ (processor->process (data), Steinberg::kResultOk);
            juce::Thread::sleep (1);
            settled = processor->getLatencySamples() == defaultPresetLatency ? settled + 1 : 0;
            return settled == 40;
        })) << processor->getLatencySamples();

        for (std::size_t start = 0; start < length; start += blockSize)
        {
            for (auto& channel : in)
                std::copy_n (voice.begin() + static_cast<std::ptrdiff_t> (start), blockSize, channel.begin());
            for (std::size_t c = 0; c < out.size(); ++c)
                outPointers[c] = out[c].data() + start;
            EXPECT_EQ (processor->process (data), Steinberg::kResultOk);
        }

        processor->setProcessing (false);
        component->setActive (false);

        // Well past the latency and the engine's fade-in.
        const std::size_t from = static_cast<std::size_t> (0.5 * rate);
        const std::vector<float> heldVoice (voice.begin() + static_cast<std::ptrdiff_t> (from),
                                            voice.begin() + static_cast<std::ptrdiff_t> (length));
        Heard heard;
        for (const auto& channel : out)
        {
            for (float s : channel)
                heard.finite = heard.finite && std::isfinite (s);
            const std::vector<float> held (channel.begin() + static_cast<std::ptrdiff_t> (from), channel.end());
            heard.levelDb.push_back (20.0 * std::log10 (talvery::test::rms (held) / talvery::test::rms (heldVoice) + 1.0e-12));
            heard.f0.push_back (talvery::test::measureF0 (held, 0, held.size(), rate));
        }
        return heard;
    }

private:
    static Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
    {
        struct Visitor final : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { found = client.getIComponentPtr(); }
            Vst::IComponent* found = nullptr;
        } visitor;
        instance.getExtensions (visitor);
        return visitor.found;
    }

    Vst::IComponent* component;
    Steinberg::FUnknownPtr<Vst::IAudioProcessor> processor;
};

int channels (Vst::SpeakerArrangement a) { return Vst::SpeakerArr::getChannelCount (a); }

// Replays each case on a fresh instance: the host reads the load-time
// arrangements, makes its requests, then passes either the counts it read at
// load time (Ardour 7.3) or the counts the plug-in agreed to.
void replay (bool ardour)
{
    talvery::test::LatencyRestartTolerance tolerance;
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.what);
        auto instance = talvery::test::loadBundle (rate, blockSize);
        ASSERT_NE (instance, nullptr);
        Vst3Host host (*instance);
        ASSERT_TRUE (host.ready());
        // The voice unchanged: correction and the studio stages of the default preset off.
        for (const char* id : { "pitch.enabled", "fx.eq.enabled", "fx.comp.enabled", "fx.deess.enabled", "fx.reverb.enabled" })
        {
            auto* p = talvery::test::hostedParameter (*instance, id);
            ASSERT_NE (p, nullptr) << id;
            p->setValue (0.0f);
        }

        const auto loadTime = host.current();
        auto expected = loadTime;
        for (const auto& r : c.requests)
        {
            const bool accepted = ardour ? c.ardourAccepts : true;
            EXPECT_EQ (host.request (r), accepted);
            if (accepted)
                expected = r;
        }
        const auto agreed = host.current();
        EXPECT_EQ (agreed.inputs[0], expected.inputs[0]);
        EXPECT_EQ (agreed.inputs[1], expected.inputs[1]);
        EXPECT_EQ (agreed.output, expected.output);

        const auto& passed = ardour ? loadTime : agreed;
        const auto heard = host.run (channels (passed.inputs[0]), c.carrierOn ? channels (passed.inputs[1]) : 0,
                                     channels (passed.output), c.carrierOn);
        EXPECT_TRUE (heard.finite);
        ASSERT_FALSE (heard.levelDb.empty());
        for (std::size_t ch = 0; ch < heard.levelDb.size(); ++ch)
        {
            // The voice comes through at its own level and pitch, never silenced.
            EXPECT_NEAR (heard.levelDb[ch], 0.0, 1.0) << "output channel " << ch;
            EXPECT_NEAR (talvery::test::cents (heard.f0[ch], voiceHz), 0.0, 5.0) << "output channel " << ch;
        }

        instance.reset();
        juce::Thread::sleep (20);
    }
}

TEST (OrdinaryHost, AcceptsMonoBusesAndProcessesTheAgreedChannels)
{
    ASSERT_FALSE (juce::PluginHostType().isArdour()) << juce::PluginHostType::getHostPath();
    replay (false);
}

TEST (ArdourHost, RefusesMonoBusesAndProcessesTheLoadTimeChannels)
{
    ASSERT_TRUE (juce::PluginHostType().isArdour()) << juce::PluginHostType::getHostPath();
    replay (true);
}
} // namespace
