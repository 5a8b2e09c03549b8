#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace talvery
{
// The hold a save takes on a file that other threads of this process and
// other programs (another host, the Standalone) may be saving too.
//
// JUCE's InterProcessLock is an fcntl record lock on Linux: it never excludes
// another thread of this process, and closing any descriptor of the lock file
// drops it. So the lock first takes this process's mutex of the lock name,
// which also keeps a single lock object per name open at a time. The
// cross-process wait is bounded: saves run on the message thread, and a lock
// held by a hung program must not freeze the editor and its host.
class SaveLock
{
public:
    static constexpr int crossProcessWaitMs = 500;

    explicit SaveLock (const juce::String& lockName);
    ~SaveLock();

    SaveLock (const SaveLock&) = delete;
    SaveLock& operator= (const SaveLock&) = delete;

    // False when the other program kept the lock past the wait.
    bool held() const noexcept { return entered; }

private:
    std::unique_lock<std::mutex> local;
    juce::InterProcessLock crossProcess; // released before the mutex
    bool entered = false;
};

// The lock name of a file: the prefix, then the hexadecimal 64-bit hash of the
// lower-case full path, so hosts in different locales name the same lock.
juce::String saveLockName (const juce::String& prefix, const juce::File& file);
} // namespace talvery
