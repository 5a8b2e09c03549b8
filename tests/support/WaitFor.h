#pragma once

// Waiting for a state another thread (a job, a writer, the audio thread) brings
// about. The bound is generous: a loaded machine can be slow by seconds, and a
// passing test never waits it out.

#include <juce_core/juce_core.h>

#include <functional>

namespace talvery::test
{
inline constexpr int generousWaitMs = 30000;

// Polls `condition` every millisecond until it holds, for at most
// `milliseconds` of wall-clock time; false when it never held.
inline bool waitFor (const std::function<bool()>& condition, int milliseconds = generousWaitMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return condition();
        juce::Thread::sleep (1);
    }
    return true;
}
} // namespace talvery::test
