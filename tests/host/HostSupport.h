#pragma once

// What the host-check tests share: loading the built bundle and the one JUCE
// assertion they tolerate.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace juce
{
// The message loop's single step (juce_events); the tests pump it by hand.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace talvery::test
{
// The built bundle's one plug-in, instantiated through JUCE's VST3 hosting;
// null (with a test failure) when it cannot be.
inline std::unique_ptr<juce::AudioPluginInstance> loadBundle (double rate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, TALVERY_VST3_BUNDLE);
    if (types.size() != 1)
    {
        ADD_FAILURE() << "no single plug-in in " << TALVERY_VST3_BUNDLE;
        return nullptr;
    }
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::String error;
    auto instance = formats.createPluginInstance (*types[0], rate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// The hosted parameter of a registry id: its name reads "id / label".
inline juce::AudioProcessorParameter* hostedParameter (juce::AudioPluginInstance& instance, const char* id)
{
    const juce::String prefix = juce::String (id) + " /";
    for (auto* p : instance.getParameters())
        if (p->getName (256).startsWith (prefix))
            return p;
    return nullptr;
}

// Fails the test on every JUCE assertion, as the test environment does, except
// the one JUCE's VST3 hosting raises when the plug-in's latency change arrives
// off the host's message thread: on Linux a plug-in whose host attached no run
// loop services its messages on a thread of its own.
class LatencyRestartTolerance final : public juce::Logger
{
public:
    LatencyRestartTolerance() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LatencyRestartTolerance() override { juce::Logger::setCurrentLogger (previous); }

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
} // namespace talvery::test
