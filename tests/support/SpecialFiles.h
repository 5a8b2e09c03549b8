#pragma once

#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>

// Things that are not regular files, made at a path a reader is given: a FIFO
// (a plain open blocks until a writer appears), a folder, a socket, a symbolic
// link to /dev/zero (reads without end, reports a size of 0) and a link to
// nothing.
namespace talvery::test
{
enum class SpecialFile
{
    fifo,
    folder,
    socket,
    deviceLink,
    danglingLink
};

// The four a reader must refuse at once (a dangling link is simply missing).
inline constexpr SpecialFile refusedSpecialFiles[] { SpecialFile::fifo, SpecialFile::deviceLink, SpecialFile::folder,
                                                     SpecialFile::socket };

inline const char* nameOf (SpecialFile kind)
{
    switch (kind)
    {
        case SpecialFile::fifo:         return "FIFO";
        case SpecialFile::folder:       return "folder";
        case SpecialFile::socket:       return "socket";
        case SpecialFile::deviceLink:   return "link to /dev/zero";
        case SpecialFile::danglingLink: return "dangling link";
    }
    return "?";
}

// Makes `kind` at `path` (which must not exist); true when it stands.
inline bool makeSpecialFile (SpecialFile kind, const juce::File& path)
{
    const auto name = path.getFullPathName().toStdString();
    switch (kind)
    {
        case SpecialFile::fifo:         return ::mkfifo (name.c_str(), 0600) == 0;
        case SpecialFile::folder:       return path.createDirectory().wasOk();
        case SpecialFile::deviceLink:   return ::symlink ("/dev/zero", name.c_str()) == 0;
        case SpecialFile::danglingLink: return ::symlink ("/nonexistent/talvery", name.c_str()) == 0;
        case SpecialFile::socket:
        {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            if (name.size() >= sizeof (address.sun_path))
                return false;
            const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0)
                return false;
            std::memcpy (address.sun_path, name.c_str(), name.size() + 1);
            const bool bound = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
            ::close (fd); // the socket file stays
            return bound;
        }
    }
    return false;
}

// Wall time of one call, for "refused at once" checks (a blocked open never returns).
template <typename Call>
std::chrono::steady_clock::duration timeOf (Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - start;
}

// A refusal is one failed open or stat; what the bound catches is an open that
// blocks on a FIFO or reads without end. It leaves room for a loaded machine
// (a second was seen to pass under a load of 22 on 8 cores).
inline constexpr auto refusalTime = std::chrono::seconds (5);

// One reader of a file: what it is, the name it reads, the call, and the
// message it gives when something other than a file stands at the path.
struct ReaderRow
{
    const char* reader;
    const char* fileName;
    std::function<juce::String (const juce::File&)> read;
    juce::String expected;
};

// Each reader, with each of the refused kinds at its path, answers within the
// refusal time with its own message.
inline void expectEachRefusesAtOnce (std::initializer_list<ReaderRow> rows)
{
    for (const auto& row : rows)
        for (const auto kind : refusedSpecialFiles)
        {
            SCOPED_TRACE (juce::String (row.reader) + " / " + nameOf (kind));
            TempFolder temp;
            const auto path = temp.child (row.fileName);
            ASSERT_TRUE (makeSpecialFile (kind, path));
            juce::String message = "not called";
            EXPECT_LT (timeOf ([&] { message = row.read (path); }), refusalTime);
            EXPECT_EQ (message, row.expected);
        }
}
} // namespace talvery::test
