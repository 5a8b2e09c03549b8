#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <mutex>
#include <string>

namespace talvery
{
// The hold a save takes on a file that other threads of this process and
// other programs (another host, the Standalone, another account sharing the
// folder) may be saving too. It makes those saves wait for each other; what
// keeps the document whole is the text writer's commit (json::replaceWithText),
// which needs no lock.
//
// An open-file-description record lock (fcntl F_OFD_SETLK) on a hidden lock
// file beside the document (lockFileBeside), so programs that share a folder,
// of one account or of several, on one computer or over a network share,
// meet at one lock. The lock file exists only while a save holds it: the
// holder removes it before letting go, and a waiter that then holds a file
// no longer at that name starts again. A lock held by anything else, a read
// lock included, makes the save wait, at most 500 ms, and then fail as busy:
// saves run on the message thread, and a hung program must not freeze the
// editor and its host.
//
// A lock file is opened without following a link and used only when it is an
// empty regular file, this account's or one left open to the group of a
// shared folder (made 0660 there, 0600 elsewhere). Where no lock file can be
// had beside the document (the folder is missing or read-only, a link, FIFO,
// folder or another file stands at its name) or the folder's locks fail
// (ENOLCK, as on an NFS mount without its lock service), the file of the lock
// name in this account's local lock folder (localSaveLockFolder) is locked
// instead. That choice follows the error, never contention, so every program
// of the account meets the same conditions and picks the same file. Where
// neither can be had the save runs under this process's mutex alone.
//
// Earlier builds locked a file of the lock's name in the account's lock
// folder (~/.cache/com.juce.locks), and before them in the folder every
// account shares (/var/tmp): where such a file exists and is this account's
// own, it is made private and locked as well, so a running earlier build is
// still kept out. A read lock there is never one of those builds' (they take
// write locks only) and is passed by; nothing is created or removed there.
//
// Threads of this process take turns on a mutex of the lock name first, so
// they wait for each other without the 500 ms limit.
// Whether `path` still names the file open as `descriptor` (no link followed):
// a file removed or replaced at its name since it was opened is not.
bool stillNamed (const std::string& path, int descriptor);

class SaveLock
{
public:
    static constexpr int crossProcessWaitMs = 500;

    // The lock of `lockName`, guarding `document`.
    SaveLock (const juce::String& lockName, const juce::File& document);
    ~SaveLock();

    SaveLock (const SaveLock&) = delete;
    SaveLock& operator= (const SaveLock&) = delete;

    // False when another program kept the lock past the wait, or no
    // descriptor was left to take it: nothing may be saved then.
    bool held() const noexcept { return holding; }

    // Right before a save commits: true while the lock file still has its
    // name. Where something removed it meanwhile (a sync tool, the user), a
    // program that came since may have made a new one and taken it, so the
    // lock is taken again at the name, waiting as the first time; false when
    // that fails, and nothing may be saved.
    bool confirm();

private:
    std::unique_lock<std::mutex> local;
    bool holding = false;
    int descriptors[3] { -1, -1, -1 }; // beside or local; the two earlier builds' files
    std::string ownPath;               // the name of descriptors[0], removed before it is let go
    mode_t ownMode = 0600;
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
