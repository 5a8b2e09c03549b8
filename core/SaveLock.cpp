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

bool sameFile (const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class Taken
{
    held,
    busy,    // another program kept it past the deadline, or no descriptor was left
    unusable // no lock file can be had there, or the file system's locks fail
};

// A write lock on the whole file, polled every 10 ms until the deadline. A
// read lock is in the way like any other, except on an earlier build's file
// (`passReadLocks`), where it is never a save's.
Taken lockWhole (int descriptor, juce::uint32 deadline, bool passReadLocks)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (;;)
    {
        if (::fcntl (descriptor, F_OFD_SETLK, &whole) == 0)
            return Taken::held;
        const int error = errno;
        if (error == EINTR)
            continue;
        // Held elsewhere is EACCES or EAGAIN; anything else (ENOLCK) will not pass by waiting.
        if (error != EACCES && error != EAGAIN)
            return Taken::unusable;
        auto found = whole;
        if (passReadLocks && ::fcntl (descriptor, F_OFD_GETLK, &found) == 0 && found.l_type == F_RDLCK)
            return Taken::unusable;
        if (juce::Time::getMillisecondCounter() >= deadline)
            return Taken::busy;
        juce::Thread::sleep (10);
    }
}

// Errors that say no lock file can be made or opened at a path, whichever
// program asks: the folder is missing or read-only, or something that is no
// lock file stands at the name. Any other (EMFILE) is this process's own.
bool cannotBeHadThere (int error)
{
    switch (error)
    {
        case ENOENT:
        case ENOTDIR:
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
        case EISDIR:
        case ENXIO:
        case ENAMETOOLONG:
        case ENOSPC:
        case EDQUOT:
        case EOPNOTSUPP: return true;
        default:         return false;
    }
}

// The lock file at `path`, made with `mode` where missing, locked; on `held`,
// `slot` keeps the descriptor. Only an empty regular file is a lock file, and
// another account's only where it was left open to the group. A file that is
// no longer at the path once locked was removed by the holder before it let
// go: the next one there is taken in its place.
Taken takeLockFile (const std::string& path, mode_t mode, juce::uint32 deadline, int& slot)
{
    for (;;)
    {
        const int descriptor = ::open (path.c_str(), lockFileFlags | O_CREAT, mode);
        if (descriptor < 0)
        {
            if (errno == EINTR)
                continue;
            return cannotBeHadThere (errno) ? Taken::unusable : Taken::busy;
        }
        struct stat file {};
        if (::fstat (descriptor, &file) != 0 || ! S_ISREG (file.st_mode) || file.st_size != 0
            || (file.st_uid != ::geteuid() && (file.st_mode & S_IWGRP) == 0))
        {
            ::close (descriptor);
            return Taken::unusable;
        }
        if (file.st_uid == ::geteuid() && (file.st_mode & 0777) != mode)
            (void) ::fchmod (descriptor, mode); // the umask's bits; a file system without modes (vfat) keeps its own
        const auto taken = lockWhole (descriptor, deadline, false);
        struct stat named {};
        const bool stillNamed = ::lstat (path.c_str(), &named) == 0 && sameFile (file, named);
        if (taken == Taken::held && stillNamed)
        {
            slot = descriptor;
            return Taken::held;
        }
        // Where the folder's locks fail, the file made for nothing goes again.
        if (taken == Taken::unusable && stillNamed && file.st_uid == ::geteuid())
            ::unlink (path.c_str());
        ::close (descriptor);
        if (taken != Taken::held)
            return taken;
    }
}

// Lock files beside a document in a folder the group may write to (a shared
// project folder) are the group's too; elsewhere this account's alone.
mode_t lockFileMode (const juce::File& document)
{
    struct stat folder {};
    const bool shared = ::stat (document.getParentDirectory().getFullPathName().toRawUTF8(), &folder) == 0 && (folder.st_mode & S_IWGRP) != 0;
    return shared ? 0660 : 0600;
}

// This account's local lock folder, made where missing; false when it is not
// a folder of this account that only this account may write to.
bool localFolderUsable()
{
    const auto path = localSaveLockFolder().getFullPathName();
    const auto open = [&path] { return ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); };
    int descriptor = open();
    if (descriptor < 0 && errno == ENOENT)
    {
        ::mkdir (path.toRawUTF8(), 0700);
        descriptor = open();
    }
    if (descriptor < 0)
        return false;
    struct stat status {};
    const bool usable = ::fstat (descriptor, &status) == 0 && status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    ::close (descriptor);
    return usable;
}

// An earlier build's lock file, locked where it exists as this account's
// own regular file (made private where it is not); never created.
Taken takeEarlierBuilds (const juce::File& file, juce::uint32 deadline, int& slot)
{
    if (file == juce::File())
        return Taken::unusable;
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), lockFileFlags);
    struct stat status {};
    if (descriptor < 0)
        return Taken::unusable;
    if (::fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode) || status.st_uid != ::geteuid())
    {
        ::close (descriptor);
        return Taken::unusable;
    }
    if ((status.st_mode & 077) != 0)
        (void) ::fchmod (descriptor, 0600);
    const auto taken = lockWhole (descriptor, deadline, true);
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
    auto own = Taken::unusable;
    if (document != juce::File())
    {
        ownPath = lockFileBeside (document).getFullPathName().toStdString();
        ownMode = lockFileMode (document);
        own = takeLockFile (ownPath, ownMode, deadline, descriptors[0]);
    }
    if (own == Taken::unusable && localFolderUsable())
    {
        ownPath = localSaveLockFolder().getChildFile (lockName).getFullPathName().toStdString();
        ownMode = 0600;
        own = takeLockFile (ownPath, ownMode, deadline, descriptors[0]);
    }
    if (own == Taken::busy)
        return;
    // The earlier builds' files, in the order they took them.
    if (takeEarlierBuilds (saveLockFile (lockName), deadline, descriptors[1]) == Taken::busy
        || takeEarlierBuilds (sharedSaveLockFile (lockName), deadline, descriptors[2]) == Taken::busy)
        return;
    holding = true;
}

bool SaveLock::confirm()
{
    if (! holding || descriptors[0] < 0 || stillNamed (ownPath, descriptors[0]))
        return holding;
    ::close (descriptors[0]);
    descriptors[0] = -1;
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (crossProcessWaitMs);
    holding = takeLockFile (ownPath, ownMode, deadline, descriptors[0]) == Taken::held;
    return holding;
}

SaveLock::~SaveLock()
{
    for (int i = 2; i >= 1; --i)
        if (descriptors[i] >= 0)
            ::close (descriptors[i]);
    // The lock file goes while it is still held, so no waiter takes it up
    // meanwhile; a waiter that holds it then finds it gone and starts again.
    if (const int descriptor = descriptors[0]; descriptor >= 0)
    {
        if (stillNamed (ownPath, descriptor))
            ::unlink (ownPath.c_str());
        ::close (descriptor);
    }
}

bool stillNamed (const std::string& path, int descriptor)
{
    struct stat held {}, named {};
    return ::fstat (descriptor, &held) == 0 && ::lstat (path.c_str(), &named) == 0 && sameFile (held, named);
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
