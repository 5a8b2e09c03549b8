#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace talvery
{
// The hold a save takes on a file that other threads of this process and
// other programs (another host, the Standalone) may be saving too.
//
// A POSIX record lock (fcntl) on a lock file in the system's shared temporary
// folder, the file and the lock JUCE's InterProcessLock takes on Linux, so
// builds that still use that class exclude this one and the other way round.
// JUCE 7.0.5's class is not used itself: when the lock file cannot be opened
// (a folder at its path, another account's file) it reports the lock as
// entered without holding one. A record lock never excludes another thread
// of this process, and closing any descriptor of the lock file drops it, so
// the lock first takes this process's mutex of the lock name, which also
// keeps a single descriptor per name open at a time. The cross-process wait
// is bounded: saves run on the message thread, and a lock held by a hung
// program must not freeze the editor and its host.
class SaveLock
{
public:
    static constexpr int crossProcessWaitMs = 500;

    explicit SaveLock (const juce::String& lockName);
    ~SaveLock();

    SaveLock (const SaveLock&) = delete;
    SaveLock& operator= (const SaveLock&) = delete;

    // False when the lock file could not be opened or locked, or the other
    // program kept the lock past the wait: nothing may be saved then.
    bool held() const noexcept { return descriptor >= 0; }

private:
    std::unique_lock<std::mutex> local;
    int descriptor = -1; // closed before the mutex is released
};

// The lock name of a file: the prefix, then the hexadecimal 64-bit hash of the
// lower-case full path, so hosts in different locales name the same lock.
juce::String saveLockName (const juce::String& prefix, const juce::File& file);

// The lock file of a lock name: in /var/tmp, or /tmp where there is none.
juce::File saveLockFile (const juce::String& lockName);
} // namespace talvery
