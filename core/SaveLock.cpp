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

// A lock file may be used only when it is a regular file of this account
// with no other name: a second name (a hard link to a file that is read and
// closed while the lock is held) would let closing it drop the lock.
int usableOrClosed (int descriptor)
{
    struct stat file {};
    if (descriptor >= 0 && (::fstat (descriptor, &file) != 0 || ! S_ISREG (file.st_mode) || file.st_uid != ::geteuid() || file.st_nlink != 1))
    {
        ::close (descriptor);
        return -1;
    }
    return descriptor;
}

// The account's lock folder, opened; -1 when it cannot be made, or is not a
// folder of this account that only this account may write to.
int openLockFolder()
{
    const auto folder = saveLockFolder();
    const auto path = folder.getFullPathName();
    const auto open = [&path] { return ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); };
    int descriptor = open();
    if (descriptor < 0 && errno == ENOENT)
    {
        ::mkdir (folder.getParentDirectory().getFullPathName().toRawUTF8(), 0700);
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

int openAccountLock (const juce::String& lockName)
{
    const int folder = openLockFolder();
    if (folder < 0)
        return -1;
    const int descriptor = ::openat (folder, lockName.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    ::close (folder);
    return usableOrClosed (descriptor);
}

// The earlier builds' lock file, only when it already is this account's own.
int openSharedLock (const juce::String& lockName)
{
    const auto path = sharedSaveLockFile (lockName).getFullPathName();
    return usableOrClosed (::open (path.toRawUTF8(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// A write lock on the whole file, polled every 10 ms until the deadline.
bool lockWholeFile (int descriptor, juce::uint32 deadline)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (;;)
    {
        if (::fcntl (descriptor, F_SETLK, &whole) == 0)
            return true;
        const int error = errno;
        if (error == EINTR)
            continue;
        // Held elsewhere is EACCES or EAGAIN; anything else will not pass by waiting.
        if ((error != EACCES && error != EAGAIN) || juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (10);
    }
}
} // namespace

SaveLock::SaveLock (const juce::String& lockName) : local (processMutex (lockName))
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (crossProcessWaitMs);
    const int account = openAccountLock (lockName);
    if (account < 0)
        return;
    if (! lockWholeFile (account, deadline))
    {
        ::close (account);
        return;
    }
    const int shared = openSharedLock (lockName);
    if (shared >= 0 && ! lockWholeFile (shared, deadline))
    {
        ::close (shared);
        ::close (account);
        return;
    }
    descriptor = account;
    sharedDescriptor = shared;
}

SaveLock::~SaveLock()
{
    // Closing a descriptor drops its record lock.
    if (sharedDescriptor >= 0)
        ::close (sharedDescriptor);
    if (descriptor >= 0)
        ::close (descriptor);
}

juce::String saveLockName (const juce::String& prefix, const juce::File& file)
{
    return prefix + juce::String::toHexString (text::toLowerCase (file.getFullPathName()).hashCode64());
}

juce::File saveLockFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache").getChildFile ("com.juce.locks");
}

juce::File saveLockFile (const juce::String& lockName) { return saveLockFolder().getChildFile (lockName); }

juce::File sharedSaveLockFile (const juce::String& lockName)
{
    const juce::File varTmp ("/var/tmp");
    return (varTmp.isDirectory() ? varTmp : juce::File ("/tmp")).getChildFile (lockName);
}
} // namespace talvery
