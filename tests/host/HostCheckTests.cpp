// Loads the built VST3 bundle through JUCE's own VST3 hosting, as a host would.
#include "host/HostSupport.h"
#include "support/WaitFor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// JUCE's hash of a VST3 class ID, as its hosting computes PluginDescription::uniqueId.
int classIdHash (std::array<std::uint32_t, 4> words)
{
    std::uint32_t value = 0;
    for (auto w : words)
        value = value * 31 + w;
    return static_cast<int> (value);
}

constexpr std::uint32_t fourCC (const char (&c)[5])
{
    return static_cast<std::uint32_t> (c[0]) << 24 | static_cast<std::uint32_t> (c[1]) << 16
           | static_cast<std::uint32_t> (c[2]) << 8 | static_cast<std::uint32_t> (c[3]);
}

TEST (HostedBundle, FactoryReportsTheIdentity)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, TALVERY_VST3_BUNDLE);
    ASSERT_EQ (types.size(), 1) << TALVERY_VST3_BUNDLE;
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Talvery");
    EXPECT_EQ (d.manufacturerName, "Fenwood Mark House & Tone Mill");
    EXPECT_EQ (d.version, "0.18.1");
    EXPECT_EQ (d.category, "Fx|Tools");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    // The audio module's class ID carries the manufacturer and plug-in codes.
    EXPECT_EQ (d.uniqueId, classIdHash ({ 0xABCDEF01u, 0x9182FAEBu, fourCC ("Qebv"), fourCC ("TVt1") }));
}

TEST (HostedBundle, ShowsItsParametersBusesAndPrograms)
{
    auto instance = talvery::test::loadBundle (rate, blockSize);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Talvery");
    EXPECT_TRUE (instance->acceptsMidi());
    // JUCE 7.0.5 hosting counts programs through a program-change parameter,
    // which the VST3 client adds only for more than one program.

    int own = 0, controllers = 0;
    for (auto* p : instance->getParameters())
    {
        if (p->getName (256).startsWith ("MIDI CC "))
            ++controllers;
        else
            ++own;
    }
    EXPECT_EQ (own, 282);
    EXPECT_EQ (controllers, 16 * 130); // added by the VST3 client for MIDI input
    const auto& parameters = instance->getParameters();
    ASSERT_GE (parameters.size(), 4);
    EXPECT_EQ (parameters[0]->getName (256), "Input Gain");
    EXPECT_EQ (parameters[1]->getName (256), "Output Gain");
    EXPECT_EQ (parameters[3]->getName (256), "pitch.mode / Mode");
    ASSERT_NE (instance->getBypassParameter(), nullptr);
    EXPECT_EQ (instance->getBypassParameter()->getName (256), "Bypass");

    ASSERT_EQ (instance->getBusCount (true), 8);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (true, 1)->getName(), "Vocoder Carrier");
    EXPECT_EQ (instance->getBus (true, 7)->getName(), "Scene Input 8");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
}

TEST (HostedBundle, ProcessesStereoAudioAt48kHz)
{
    auto instance = talvery::test::loadBundle (rate, blockSize);
    ASSERT_NE (instance, nullptr);
    auto layout = instance->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (instance->setBusesLayout (layout));
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);

    // Preset 0's studio stages (EQ, compressor, de-esser, reverb) shape the
    // level; this check is about the voice getting through the bundle.
    for (const juce::String id : { "fx.eq.enabled", "fx.comp.enabled", "fx.deess.enabled", "fx.reverb.enabled" })
    {
        juce::AudioProcessorParameter* stage = nullptr;
        for (auto* p : instance->getParameters())
            if (p->getName (256).startsWith (id + " /"))
                stage = p;
        ASSERT_NE (stage, nullptr) << id;
        stage->setValue (0.0f);
    }

    instance->setRateAndBufferSizeDetails (rate, blockSize);
    {
        // On Linux a plug-in whose host has not attached a run loop (no editor
        // open) services its messages on a thread of its own, so the latency
        // change reaches this host from that thread: JUCE's hosting asserts on
        // it and still delivers the change asynchronously. Only that assertion is tolerated here.
        talvery::test::LatencyRestartTolerance tolerance;
        instance->prepareToPlay (rate, blockSize);
        // Factory preset 0: the studio mode's spectral engine on its 120 ms window.
        talvery::test::waitFor ([&] {
            juce::dispatchNextMessageOnSystemQueue (true);
            return instance->getLatencySamples() == 5760;
        });
        EXPECT_EQ (instance->getLatencySamples(), 5760);
    }

    juce::AudioBuffer<float> buffer (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;
    std::int64_t position = 0;
    float earlyPeak = 0.0f;
    double inputEnergy = 0.0, outputEnergy = 0.0;
    bool allFinite = true;
    for (int block = 0; block < 50; ++block)
    {
        buffer.clear();
        std::array<float, blockSize> left {}, right {};
        for (int i = 0; i < blockSize; ++i)
        {
            left[static_cast<std::size_t> (i)] = 0.5f * static_cast<float> (std::sin (phase));
            right[static_cast<std::size_t> (i)] = 0.25f * static_cast<float> (std::cos (phase));
            phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / rate;
        }
        buffer.copyFrom (0, 0, left.data(), blockSize);
        buffer.copyFrom (1, 0, right.data(), blockSize);
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.9f), 10);
        instance->processBlock (buffer, midi);
        midi.clear();
        for (int i = 0; i < blockSize; ++i, ++position)
        {
            const float a = buffer.getSample (0, i), b = buffer.getSample (1, i);
            allFinite = allFinite && std::isfinite (a) && std::isfinite (b);
            if (position < 5760)
                earlyPeak = juce::jmax (earlyPeak, std::abs (a), std::abs (b));
            else if (position >= 5760 + 4800)
            {
                outputEnergy += static_cast<double> (a) * a + static_cast<double> (b) * b;
                inputEnergy += 0.5 * 0.5 / 2.0 + 0.25 * 0.25 / 2.0;
            }
        }
    }
    EXPECT_TRUE (allFinite);
    EXPECT_EQ (earlyPeak, 0.0f); // nothing leaves before the reported latency
    // Then the voice arrives at about its input level.
    const double levelDb = 10.0 * std::log10 (outputEnergy / inputEnergy);
    EXPECT_NEAR (levelDb, 0.0, 3.0);
    instance->releaseResources();
}
} // namespace

namespace
{
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& prefix)
{
    for (auto* p : instance.getParameters())
        if (p->getName (256).startsWith (prefix))
            return p;
    return nullptr;
}

// A host saves the state of one instance and restores it into another; the
// edit controller follows the restored component, the bypass included.
TEST (HostedBundle, StateRestoresIntoASecondInstance)
{
    // A restore announces its new parameter values from the plug-in's own
    // message thread (see ProcessesStereoAudioAt48kHz), at any time until the
    // instances are gone; only that assertion is tolerated.
    talvery::test::LatencyRestartTolerance tolerance;
    auto first = talvery::test::loadBundle (rate, blockSize);
    ASSERT_NE (first, nullptr);
    auto* pitch = parameterNamed (*first, "voice.pitch /");
    auto* input = parameterNamed (*first, "Input Gain");
    ASSERT_NE (pitch, nullptr);
    ASSERT_NE (input, nullptr);
    pitch->setValueNotifyingHost (0.25f);
    input->setValueNotifyingHost (0.375f);
    first->getBypassParameter()->setValueNotifyingHost (1.0f);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 1420u);

    auto second = talvery::test::loadBundle (rate, blockSize);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getBypassParameter()->getValue(), 0.0f);
    second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (second->getBypassParameter()->getValue(), 1.0f);
    EXPECT_EQ (parameterNamed (*second, "voice.pitch /")->getValue(), pitch->getValue());
    EXPECT_EQ (parameterNamed (*second, "Input Gain")->getValue(), input->getValue());

    juce::MemoryBlock again;
    second->getStateInformation (again);
    EXPECT_EQ (again, saved);

    second.reset();
    first.reset();
    juce::Thread::sleep (50);
}
} // namespace
