#pragma once

// System calls that fail on demand, for tests of what the plug-in does when a
// filesystem refuses an operation that works on every test machine's disk.
// The test executable defines the libc symbol itself, so the plug-in's calls
// reach it; unarmed, it forwards to the real call.
#include <juce_core/juce_core.h>

namespace talvery::test
{
// While alive, rename() onto `target` fails with `error` (EXDEV by default,
// what a FUSE or SMB mount answers for a rename it cannot do). Renames onto
// every other path work as always. One at a time.
class FailingRename
{
public:
    explicit FailingRename (const juce::File& target, int error = EXDEV);
    ~FailingRename();
    FailingRename (const FailingRename&) = delete;
    FailingRename& operator= (const FailingRename&) = delete;

    // The renames onto the target refused so far.
    int refused() const noexcept;
};
} // namespace talvery::test
