#pragma once

// A full disk on demand, for the child process of a death test: every file the
// process writes is capped at `bytes`, and SIGXFSZ is ignored, so a write past
// the cap fails or comes back short instead of ending the process.
#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sys/resource.h>

namespace talvery::test
{
inline void limitFileSize (std::int64_t bytes)
{
    std::signal (SIGXFSZ, SIG_IGN);
    const rlimit limit { static_cast<rlim_t> (bytes), static_cast<rlim_t> (bytes) };
    ::setrlimit (RLIMIT_FSIZE, &limit);
}

// Ends the child: removes its temporary folder (the child runs the test body
// again with a folder of its own, which no destructor removes after _Exit) and
// exits 0 when it passed.
[[noreturn]] inline void endChild (bool passed, const juce::File& temporaryFolder)
{
    temporaryFolder.deleteRecursively();
    std::_Exit (passed ? 0 : 1);
}
} // namespace talvery::test
