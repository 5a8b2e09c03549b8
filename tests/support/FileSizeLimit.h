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

// A file-size limit for this process while in scope, as `ulimit -f` sets it
// for a host: the soft limit only, so it can be put back, and SIGXFSZ left as
// it is, so a write at the limit ends the process as it would end the host.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (std::int64_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &before);
        auto limited = before;
        limited.rlim_cur = static_cast<rlim_t> (bytes);
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~ScopedFileSizeLimit() { ::setrlimit (RLIMIT_FSIZE, &before); }

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

private:
    rlimit before {};
};

// Ends the child: removes its temporary folder (the child runs the test body
// again with a folder of its own, which no destructor removes after _Exit) and
// exits 0 when it passed.
[[noreturn]] inline void endChild (bool passed, const juce::File& temporaryFolder)
{
    temporaryFolder.deleteRecursively();
    std::_Exit (passed ? 0 : 1);
}
} // namespace talvery::test
