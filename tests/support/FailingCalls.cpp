// The test binaries' own definitions of open, read, rename, renameat2, link
// and fcntl (see FailingCalls.h); open notes the files it creates as well.
// The executable's definitions take the place of the C library's for every
// caller in the process, shared libraries included, so each forwards to the
// system call itself: that is all the C library's versions do on Linux.
//
// To add a call: give it a value in `Call`, then define it at the end of
// this file with C linkage, asking `failureFor` whether to fail, as rename
// does.
#include "support/FailingCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvery::test
{
namespace
{
struct Arm
{
    std::atomic<bool> armed { false };
    // Written before `armed` is set, read only while it is.
    char path[PATH_MAX] {};     // as the test gave it
    char resolved[PATH_MAX] {}; // with links followed, as /proc names an open file
    Failure failure;
    std::atomic<int> remaining { 0 }; // -1: no limit
    std::atomic<int> failures { 0 };
};

Arm arms[static_cast<int> (Call::count)];

Arm& armOf (Call call) { return arms[static_cast<int> (call)]; }

bool armedFor (const Arm& arm, const char* path)
{
    return arm.armed.load (std::memory_order_acquire) && arm.remaining.load() != 0 && path != nullptr
           && (std::strcmp (path, arm.path) == 0 || std::strcmp (path, arm.resolved) == 0);
}

// Counts one failure when the arm has any left.
bool takeFailure (Arm& arm)
{
    int left = arm.remaining.load();
    while (left != 0)
    {
        if (left < 0 || arm.remaining.compare_exchange_weak (left, left - 1))
        {
            ++arm.failures;
            return true;
        }
    }
    return false;
}

// The errno to fail `call` on `path` with, or 0 to let it through.
int failureFor (Call call, const char* path)
{
    auto& arm = armOf (call);
    if (! armedFor (arm, path) || ! takeFailure (arm))
        return 0;
    if (arm.failure.killProcess)
        ::raise (SIGKILL);
    return arm.failure.error;
}

// The path of the file behind `fd`; false when it has none.
bool pathOf (int fd, char (&path)[PATH_MAX])
{
    char link[64];
    std::snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    const auto length = ::readlink (link, path, sizeof (path) - 1);
    if (length < 0)
        return false;
    path[length] = '\0';
    return true;
}

struct Creations
{
    std::atomic<bool> armed { false };
    char folder[PATH_MAX] {}; // written before `armed` is set
    std::atomic<int> count { 0 };
    std::atomic<unsigned int> modes { 0 };
} creations;

// Whether `path` names an entry right inside the watched folder.
bool watched (const char* path)
{
    if (path == nullptr || ! creations.armed.load (std::memory_order_acquire))
        return false;
    const auto length = std::strlen (creations.folder);
    return std::strncmp (path, creations.folder, length) == 0 && path[length] == '/' && std::strchr (path + length + 1, '/') == nullptr;
}

int openFile (const char* path, int flags, mode_t mode)
{
    if (const int error = failureFor (Call::open, path))
    {
        errno = error;
        return -1;
    }
    struct stat before {};
    const bool creates = (flags & O_CREAT) != 0 && watched (path) && ::lstat (path, &before) != 0;
    const int descriptor = static_cast<int> (::syscall (SYS_openat, AT_FDCWD, path, flags, mode));
    struct stat made {};
    if (creates && descriptor >= 0 && ::fstat (descriptor, &made) == 0)
    {
        creations.modes.fetch_or (made.st_mode & 07777);
        ++creations.count;
    }
    return descriptor;
}

mode_t modeOf (int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t> (va_arg (args, unsigned int)) : 0;
}
} // namespace

FailingCall::FailingCall (Call which, const juce::File& file, Failure failure) : call (which)
{
    auto& arm = armOf (call);
    jassert (! arm.armed.load());
    const auto path = file.getFullPathName().toStdString();
    std::snprintf (arm.path, sizeof (arm.path), "%s", path.c_str());
    if (::realpath (path.c_str(), arm.resolved) == nullptr)
        std::snprintf (arm.resolved, sizeof (arm.resolved), "%s", path.c_str());
    arm.failure = failure;
    arm.failures = 0;
    arm.remaining = failure.times;
    arm.armed.store (true, std::memory_order_release);
}

FailingCall::~FailingCall() { armOf (call).armed.store (false, std::memory_order_release); }

int FailingCall::failures() const { return armOf (call).failures.load(); }

CreatedFiles::CreatedFiles (const juce::File& folder)
{
    jassert (! creations.armed.load());
    std::snprintf (creations.folder, sizeof (creations.folder), "%s", folder.getFullPathName().toRawUTF8());
    creations.count = 0;
    creations.modes = 0;
    creations.armed.store (true, std::memory_order_release);
}

CreatedFiles::~CreatedFiles() { creations.armed.store (false, std::memory_order_release); }

int CreatedFiles::count() const { return creations.count.load(); }

unsigned int CreatedFiles::modes() const { return creations.modes.load(); }
} // namespace talvery::test

using talvery::test::Call;

extern "C" ssize_t read (int fd, void* buffer, size_t bytes)
{
    auto& arm = talvery::test::armOf (Call::read);
    if (arm.armed.load (std::memory_order_acquire) && arm.remaining.load() != 0)
    {
        char path[PATH_MAX];
        if (talvery::test::pathOf (fd, path) && talvery::test::armedFor (arm, path))
        {
            const auto at = static_cast<std::int64_t> (::lseek (fd, 0, SEEK_CUR));
            if (at < 0 || (at >= arm.failure.fromByte && at < arm.failure.toByte))
            {
                if (talvery::test::takeFailure (arm))
                {
                    errno = arm.failure.error;
                    return -1;
                }
            }
            else if (at < arm.failure.fromByte && at + static_cast<std::int64_t> (bytes) > arm.failure.fromByte)
                bytes = static_cast<size_t> (arm.failure.fromByte - at);
        }
    }
    return static_cast<ssize_t> (::syscall (SYS_read, fd, buffer, bytes));
}

extern "C" int open (const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    const auto mode = talvery::test::modeOf (flags, args);
    va_end (args);
    return talvery::test::openFile (path, flags, mode);
}

extern "C" int open64 (const char* path, int flags, ...) __attribute__ ((nothrow, alias ("open")));

extern "C" int rename (const char* from, const char* to) noexcept
{
    if (const int error = talvery::test::failureFor (Call::rename, to))
    {
        errno = error;
        return -1;
    }
    return static_cast<int> (::syscall (SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

// Armed by a path, so only for renames given one from the working folder.
extern "C" int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    int error = 0;
    if (toFolder == AT_FDCWD && flags != 0)
        error = talvery::test::failureFor (Call::exchange, to);
    if (error == 0 && toFolder == AT_FDCWD)
        error = talvery::test::failureFor (Call::rename, to);
    if (error != 0)
    {
        errno = error;
        return -1;
    }
    return static_cast<int> (::syscall (SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

extern "C" int link (const char* from, const char* to) noexcept
{
    if (const int error = talvery::test::failureFor (Call::link, to))
    {
        errno = error;
        return -1;
    }
    return static_cast<int> (::syscall (SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int fcntl (int fd, int command, ...)
{
    va_list args;
    va_start (args, command);
    const auto argument = va_arg (args, unsigned long); // an int, a pointer or nothing: passed on as the C library does
    va_end (args);
    if (command == F_SETLK || command == F_SETLKW || command == F_GETLK || command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_OFD_GETLK)
    {
        auto& arm = talvery::test::armOf (Call::lock);
        char path[PATH_MAX];
        if (arm.armed.load (std::memory_order_acquire) && talvery::test::pathOf (fd, path) && talvery::test::armedFor (arm, path)
            && talvery::test::takeFailure (arm))
        {
            errno = arm.failure.error;
            return -1;
        }
    }
    return static_cast<int> (::syscall (SYS_fcntl, fd, command, argument));
}

extern "C" int fcntl64 (int fd, int command, ...) __attribute__ ((alias ("fcntl")));
