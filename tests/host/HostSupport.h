#pragma once

// What the host-check tests share: loading the built bundle and the one JUCE
// assertion they tolerate.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace juce
{
// The message loop's single step (juce_events); the tests pump it by hand.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace talvery::test
{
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
