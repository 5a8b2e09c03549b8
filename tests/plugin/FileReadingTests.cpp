#include "core/FileReading.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace talvery
{
namespace
{
// Makes something other than a regular file at `path`; true when it stands.
enum class Kind
{
    fifo,
    folder,
    socket,
    deviceLink,
    danglingLink
};

bool make (Kind kind, const juce::File& path)
{
    const auto name = path.getFullPathName().toStdString();
    switch (kind)
    {
        case Kind::fifo:         return ::mkfifo (name.c_str(), 0600) == 0;
        case Kind::folder:       return path.createDirectory().wasOk();
        case Kind::deviceLink:   return ::symlink ("/dev/zero", name.c_str()) == 0;
        case Kind::danglingLink: return ::symlink ("/nonexistent/talvery", name.c_str()) == 0;
        case Kind::socket:
        {
            const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            if (fd < 0 || name.size() >= sizeof (address.sun_path))
                return false;
            std::memcpy (address.sun_path, name.c_str(), name.size() + 1);
            const bool bound = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
            ::close (fd); // the socket file stays
            return bound;
        }
    }
    return false;
}

TEST (FileReading, RefusesEverythingButARegularFileAtOnce)
{
    const struct
    {
        Kind kind;
        files::Read expected;
    } rows[] = {
        { Kind::fifo, files::Read::notRegular },
        { Kind::folder, files::Read::notRegular },
        { Kind::socket, files::Read::notRegular },
        { Kind::deviceLink, files::Read::notRegular },
        { Kind::danglingLink, files::Read::missing },
    };
    test::TempFolder temp;
    int index = 0;
    for (const auto& row : rows)
    {
        const auto path = temp.child ("entry" + juce::String (index++));
        ASSERT_TRUE (make (row.kind, path)) << index;
        const auto start = std::chrono::steady_clock::now();
        juce::MemoryBlock bytes ("x", 1);
        EXPECT_EQ (files::readBytes (path, 1 << 20, bytes), row.expected) << index;
        EXPECT_EQ (bytes.getSize(), 0u);
        files::Opened why = files::Opened::ok;
        EXPECT_EQ (files::openStream (path, why), nullptr);
        EXPECT_NE (why, files::Opened::ok);
        EXPECT_FALSE (files::isRegularFile (path));
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1)) << index;
    }
    juce::MemoryBlock bytes;
    EXPECT_EQ (files::readBytes (temp.child ("absent"), 100, bytes), files::Read::missing);
}

TEST (FileReading, ReadsARegularFileUpToItsLimitThroughLinks)
{
    test::TempFolder temp;
    const auto file = temp.child ("text.json");
    ASSERT_TRUE (file.replaceWithText ("0123456789"));
    const auto link = temp.child ("link.json");
    ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    for (const auto& path : { file, link })
    {
        juce::MemoryBlock bytes;
        ASSERT_EQ (files::readBytes (path, 10, bytes), files::Read::ok);
        EXPECT_EQ (bytes.toString(), "0123456789");
        EXPECT_EQ (files::readBytes (path, 9, bytes), files::Read::oversized);
        EXPECT_EQ (bytes.getSize(), 0u);
        EXPECT_TRUE (files::isRegularFile (path));
    }

    files::Opened why = files::Opened::missing;
    auto stream = files::openStream (link, why);
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (why, files::Opened::ok);
    EXPECT_EQ (stream->getTotalLength(), 10);
    char four[4] {};
    EXPECT_EQ (stream->read (four, 4), 4);
    EXPECT_EQ (std::string (four, 4), "0123");
    EXPECT_TRUE (stream->setPosition (8));
    EXPECT_EQ (stream->read (four, 4), 2);
    EXPECT_TRUE (stream->isExhausted());
}

TEST (FileReading, AFileThatClaimsNoSizeIsStillReadToItsLimit)
{
    // Files under /proc report a size of 0 and hold bytes.
    juce::MemoryBlock bytes;
    ASSERT_EQ (files::readBytes (juce::File ("/proc/self/status"), 1 << 16, bytes), files::Read::ok);
    EXPECT_GT (bytes.getSize(), 0u);
    EXPECT_EQ (files::readBytes (juce::File ("/proc/self/status"), 8, bytes), files::Read::oversized);
}
} // namespace
} // namespace talvery
