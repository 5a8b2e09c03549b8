#pragma once

// C library calls that the test binaries define themselves, so that a test can
// make them fail for one file the way a failing disk, USB stick or network
// share does. Each forwards to the system call unless a test has armed it for
// the file it is given; nothing else in the process notices.
#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdint>
#include <climits>
#include <optional>

namespace talvery::test
{
enum class Call
{
    open,   // open and open64, for the path they are given
    read,   // read, for the file behind the descriptor, at or past a byte offset
    rename,   // rename and renameat2, for the path they rename onto
    exchange, // renameat2 with flags (RENAME_EXCHANGE, RENAME_NOREPLACE) only, for the path it renames onto
    lock,   // fcntl's record locks (F_SETLK, F_SETLKW, F_GETLK and their F_OFD_ forms), for the file behind the descriptor
    link,   // link, for the path it makes
    count
};

// What an armed call does instead of reaching the system.
struct Failure
{
    int error = EIO;           // the errno it fails with
    int times = -1;            // how many calls fail before it behaves again; -1: every call
    // open and rename: the process is killed (SIGKILL) at the call instead,
    // as when a host crashes or is killed there.
    bool killProcess = false;
    // read: only reads of the bytes from `fromByte` up to `toByte` fail, and
    // one that runs into them stops there (a short read, as at a bad sector).
    std::int64_t fromByte = 0;
    std::int64_t toByte = INT64_MAX;
};

// Arms `call` for the file at `path` while in scope (one at a time per call).
class FailingCall
{
public:
    FailingCall (Call call, const juce::File& path, Failure failure = {});
    ~FailingCall();
    FailingCall (const FailingCall&) = delete;
    FailingCall& operator= (const FailingCall&) = delete;

    // How many calls have failed so far.
    int failures() const;

private:
    Call call;
};

// How a file system answers the ways a new file is put at a name: FUSE FAT
// and exFAT refuse renameat2's RENAME_NOREPLACE (EINVAL) and hard links
// (EPERM); the last row's rename onto the name fails as well (EIO).
struct FileSystem
{
    const char* what;
    bool noExclusiveRename;
    bool noLinks;
    bool renameFails;
};

inline constexpr FileSystem newFileSystems[] {
    { "exclusive rename", false, false, false },
    { "no exclusive rename", true, false, false },
    { "no exclusive rename and no links", true, true, false },
    { "no exclusive rename, no links and a failing rename", true, true, true },
};

// Arms what `fileSystem` refuses for the name `target` while in scope.
class Refusals
{
public:
    Refusals (const FileSystem& fileSystem, const juce::File& target)
    {
        if (fileSystem.noExclusiveRename)
            exchange.emplace (Call::exchange, target, Failure { .error = EINVAL });
        if (fileSystem.noLinks)
            link.emplace (Call::link, target, Failure { .error = EPERM });
        if (fileSystem.renameFails)
            rename.emplace (Call::rename, target, Failure { .error = EIO });
    }

    // The exclusive renames and links onto the target refused so far.
    int exclusiveRenamesRefused() const { return exchange ? exchange->failures() : 0; }
    int linksRefused() const { return link ? link->failures() : 0; }

private:
    std::optional<FailingCall> exchange, link, rename;
};

// While alive, notes each file that an open creates in `folder` (not in the
// folders within) and the permission bits it has at that moment, before the
// program that made it can change them. One at a time.
class CreatedFiles
{
public:
    explicit CreatedFiles (const juce::File& folder);
    ~CreatedFiles();
    CreatedFiles (const CreatedFiles&) = delete;
    CreatedFiles& operator= (const CreatedFiles&) = delete;

    // How many were created so far, and every permission bit any of them had.
    int count() const;
    unsigned int modes() const;
};

// While alive, rename() onto `target` fails with `error` (EXDEV by default,
// what a FUSE or SMB mount answers for a rename it cannot do). Renames onto
// every other path work as always. One at a time.
class FailingRename
{
public:
    explicit FailingRename (const juce::File& target, int error = EXDEV) : failing (Call::rename, target, { .error = error }) {}

    // The renames onto the target refused so far.
    int refused() const noexcept { return failing.failures(); }

private:
    FailingCall failing;
};
} // namespace talvery::test
