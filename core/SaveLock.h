#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace talvery
{
// The hold a save takes on a file that other threads of this process and
// other programs of the same account (another host, the Standalone) may be
// saving too.
//
// A POSIX record lock (fcntl) on a hidden lock file beside the document
// (lockFileBeside): the save writes its temporary file into that folder
// anyway, so whatever lets the save happen lets the lock be made, whatever
// state the home folder is in, and programs that share a folder on a
// network share exclude each other too. The lock file is opened without
// following a link and used only when it is a regular file of this account
// with no other name, made private (0600) where it is not; it is never
// removed, since a holder keeps its lock on the file it opened.
//
// Where that lock cannot be had (the document's folder is missing, something
// else stands at the lock file's name, or the file system's locks fail, as on
// an NFS mount without its lock service), the lock file of the lock's name in
// a folder of this account on a local file system is locked in its place
// (localSaveLockFolder); where that cannot be had either, the save runs with
// only this process's mutex. Every program meets the same conditions and so
// picks the same file, and the text writer's check that the target is still
// the file the save read keeps a save from writing over another's meanwhile.
// Only a lock that another program really holds makes the save wait, at most
// 500 ms, and then fail as busy.
//
// Earlier builds locked a file of the lock's name in the account's lock
// folder (~/.cache/com.juce.locks), and before them in the folder every
// account shares (/var/tmp): where such a file exists and is this account's
// own, it is made private and locked as well, so a running earlier build is
// still kept out. A read lock there is never one of those builds' (they take
// write locks only) and is passed by; nothing is created there.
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

    // The lock of `lockName`, guarding `document`.
    SaveLock (const juce::String& lockName, const juce::File& document);
    ~SaveLock();

    SaveLock (const SaveLock&) = delete;
    SaveLock& operator= (const SaveLock&) = delete;

    // False when another program kept the lock past the wait: nothing may be
    // saved then.
    bool held() const noexcept { return holding; }

private:
    std::unique_lock<std::mutex> local;
    bool holding = false;
    int descriptors[3] { -1, -1, -1 }; // beside or local; the two earlier builds' files
};

// The lock name of a file: the prefix, then the hexadecimal 64-bit hash of the
// lower-case full path, so hosts in different locales name the same lock.
juce::String saveLockName (const juce::String& prefix, const juce::File& file);

// The lock file beside a document: hidden, in the same folder, named "." and
// the document's file name and ".lock".
juce::File lockFileBeside (const juce::File& document);

// The folder of this account's lock files where none can be had beside the
// document: "talvery-locks-" and the account's user id, in /dev/shm (memory,
// so always local), or /tmp where there is none. Made with mode 0700 where
// missing; used only while it belongs to this account and no other may write
// to it.
juce::File localSaveLockFolder();

// The account's lock folder of earlier builds: "com.juce.locks" in "~/.cache".
juce::File saveLockFolder();

// The lock file of a lock name in the account's lock folder of earlier builds.
juce::File saveLockFile (const juce::String& lockName);

// Where the builds before those kept the lock file of a lock name: /var/tmp,
// or /tmp where there is none.
juce::File sharedSaveLockFile (const juce::String& lockName);
} // namespace talvery
