#pragma once

// Runs one of the tests' independent Python readings (a script and its
// arguments) with the interpreter the build found, and returns its exit code
// and everything it printed. An exit code of -1 means it could not start.

#include <juce_core/juce_core.h>

namespace talvery::test
{
struct PythonRun
{
    int exitCode = -1;
    juce::String output;
};

inline PythonRun runPython (const juce::String& python, const juce::StringArray& scriptAndArguments,
                            int timeoutMs = 60000)
{
    juce::StringArray command { python };
    command.addArray (scriptAndArguments);
    juce::ChildProcess process;
    PythonRun run;
    if (! process.start (command))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (timeoutMs);
    run.exitCode = static_cast<int> (process.getExitCode());
    return run;
}
} // namespace talvery::test
