#pragma once

// Runs a command line (a checker script, a shell tool) and collects what it printed.
#include <juce_core/juce_core.h>

namespace talvery::test
{
struct ChildRun
{
    int exitCode = -1; // -1 when the process did not start
    juce::String output;
};

inline ChildRun runChild (const juce::StringArray& command, int timeoutMs = 60000)
{
    juce::ChildProcess process;
    ChildRun run;
    if (! process.start (command))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (timeoutMs);
    run.exitCode = static_cast<int> (process.getExitCode());
    return run;
}
} // namespace talvery::test
