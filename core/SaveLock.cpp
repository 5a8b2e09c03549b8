#include "core/SaveLock.h"

#include "core/LocaleFreeString.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>

namespace talvery
{
namespace
{
std::mutex& processMutex (const juce::String& lockName)
{
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> mutexes; // never shrunk: references stay valid
    const std::lock_guard<std::mutex> hold (guard);
    auto& slot = mutexes[lockName.toStdString()];
    if (slot == nullptr)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

constexpr int lockFileFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A lock file may be used only when it is a regular file of this account
// with no other name: a second name (a hard link to a file that is read and
// closed while the lock is held) would let closing it drop the lock. One that
// others may open is made private, so no other account can hold it.
int usableOrClosed (int descriptor)
{
    struct stat file {};
    if (descriptor >= 0 && (::fstat (descriptor, &file) != 0 || ! S_ISREG (file.st_mode) || file.st_uid != ::geteuid() || file.st_nlink != 1))
    {
        ::close (descriptor);
        return -1;
    }
    if (descriptor >= 0 && (file.st_mode & 077) != 0)
        (void) ::fchmod (descriptor, 0600); // a file system without modes (vfat) keeps its own
    return descriptor;
}

int openLockFile (const juce::File& file, int extraFlags)
{
    if (file == juce::File())
        return -1;
    return usableOrClosed (::open (file.getFullPathName().toRawUTF8(), lockFileFlags | extraFlags, 0600));
}

// This account's local lock folder, opened; -1 when it cannot be made, or is
// not a folder of this account that only this account may write to.
int openLocalFolder()
{
    const auto path = localSaveLockFolder().getFullPathName();
    const auto open = [&path] { return ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); };
    int descriptor = open();
    if (descriptor < 0 && errno == ENOENT)
    {
        ::mkdir (path.toRawUTF8(), 0700);
        descriptor = open();
    }
    struct stat status {};
    if (descriptor >= 0 && (::fstat (descriptor, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0))
    {
        ::close (descriptor);
        return -1;
    }
    return descriptor;
}

int openLocalLock (const juce::String& lockName)
{
    const int folder = openLocalFolder();
    if (folder < 0)
        return -1;
    const int descriptor = ::openat (folder, lockName.toRawUTF8(), lockFileFlags | O_CREAT, 0600);
    ::close (folder);
    return usableOrClosed (descriptor);
}

enum class Taken
{
    held,
    busy,    // another program kept it past the deadline
    unusable // no file, or the file system's locks fail, or a read lock (never a save's) is in the way
};

// A write lock on the whole file, polled every 10 ms until the deadline; on
// `held`, `slot` keeps the descriptor, else it is closed.
Taken take (int descriptor, juce::uint32 deadline, int& slot)
{
    if (descriptor < 0)
        return Taken::unusable;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const auto taken = [&]
    {
        for (;;)
        {
            if (::fcntl (descriptor, F_SETLK, &whole) == 0)
                return Taken::held;
            const int error = errno;
            if (error == EINTR)
                continue;
            // Held elsewhere is EACCES or EAGAIN; anything else (ENOLCK) will not pass by waiting.
            if (error != EACCES && error != EAGAIN)
                return Taken::unusable;
            auto found = whole;
            if (::fcntl (descriptor, F_GETLK, &found) == 0 && found.l_type == F_RDLCK)
                return Taken::unusable;
            if (juce::Time::getMillisecondCounter() >= deadline)
                return Taken::busy;
            juce::Thread::sleep (10);
        }
    }();
    if (taken == Taken::held)
        slot = descriptor;
    else
        ::close (descriptor);
    return taken;
}
} // namespace

SaveLock::SaveLock (const juce::String& lockName, const juce::File& document) : local (processMutex (lockName))
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (crossProcessWaitMs);
    auto own = take (openLockFile (lockFileBeside (document), O_CREAT), deadline, descriptors[0]);
    if (own == Taken::unusable)
        own = take (openLocalLock (lockName), deadline, descriptors[0]);
    if (own == Taken::busy)
        return;
    // The earlier builds' files, in the order they took them.
    if (take (openLockFile (saveLockFile (lockName), 0), deadline, descriptors[1]) == Taken::busy
        || take (openLockFile (sharedSaveLockFile (lockName), 0), deadline, descriptors[2]) == Taken::busy)
        return;
    holding = true;
}

SaveLock::~SaveLock()
{
    // Closing a descriptor drops its record lock; all go before the mutex.
    for (int i = 2; i >= 0; --i)
        if (descriptors[i] >= 0)
            ::close (descriptors[i]);
}

juce::String saveLockName (const juce::String& prefix, const juce::File& file)
{
    return prefix + juce::String::toHexString (text::toLowerCase (file.getFullPathName()).hashCode64());
}

juce::File lockFileBeside (const juce::File& document)
{
    return document == juce::File() ? juce::File() : document.getSiblingFile ("." + document.getFileName() + ".lock");
}

juce::File localSaveLockFolder()
{
    const juce::File memory ("/dev/shm");
    return (memory.isDirectory() ? memory : juce::File ("/tmp")).getChildFile ("talvery-locks-" + juce::String (static_cast<juce::int64> (::geteuid())));
}

juce::File saveLockFolder()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return home == juce::File() ? juce::File() : home.getChildFile (".cache").getChildFile ("com.juce.locks");
}

juce::File saveLockFile (const juce::String& lockName)
{
    const auto folder = saveLockFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile (lockName);
}

juce::File sharedSaveLockFile (const juce::String& lockName)
{
    const juce::File varTmp ("/var/tmp");
    return (varTmp.isDirectory() ? varTmp : juce::File ("/tmp")).getChildFile (lockName);
}
} // namespace talvery
