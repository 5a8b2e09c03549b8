#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace talvery
{
// The hold a save takes on a file that other threads of this process and
// other programs of the same account (another host, the Standalone) may be
// saving too.
//
// A POSIX record lock (fcntl) on a lock file of the lock's name in the
// account's own lock folder (saveLockFolder), where no other account can put
// or take anything: another account neither blocks these saves nor takes
// part in them. The file is opened without following a link and used only
// when it is a regular file of this account with no other name; anything
// else there means no lock, and the save fails. Earlier builds locked a file
// of the same name in the folder every account shares (/var/tmp); where such
// a file is this account's own, it is locked as well, so those builds are
// still kept out, and anything else there is ignored. Nothing is ever
// created in that folder.
//
// JUCE 7.0.5's InterProcessLock is not used: when its lock file cannot be
// opened it reports the lock as entered without holding one, and on Linux it
// keeps its files in the shared folder. A record lock never excludes another
// thread of this process, and closing any descriptor of the lock file drops
// it, so the lock first takes this process's mutex of the lock name, which
// also keeps a single descriptor per file open at a time. The cross-process
// wait is bounded: saves run on the message thread, and a lock held by a hung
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
    int descriptor = -1;       // closed before the mutex is released
    int sharedDescriptor = -1; // the earlier builds' lock file, when this account's
};

// The lock name of a file: the prefix, then the hexadecimal 64-bit hash of the
// lower-case full path, so hosts in different locales name the same lock.
juce::String saveLockName (const juce::String& prefix, const juce::File& file);

// The account's lock folder: "com.juce.locks" in the user's cache folder
// "~/.cache", as JUCE keeps its lock files in the user's caches folder on
// macOS. It follows HOME, as the configuration folder the saved files live in
// does. Made with mode 0700 where missing; used only while it belongs to this
// account and no other may write to it.
juce::File saveLockFolder();

// The lock file of a lock name, in the account's lock folder.
juce::File saveLockFile (const juce::String& lockName);

// Where earlier builds kept the lock file of a lock name: /var/tmp, or /tmp
// where there is none.
juce::File sharedSaveLockFile (const juce::String& lockName);
} // namespace talvery
