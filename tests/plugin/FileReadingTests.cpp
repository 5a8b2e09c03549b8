/*
 * Exercises the file-reading helpers in files (readBytes, openStream, isRegularFile, readFailed)
 * and the plug-in readers built on them. Each test makes real entries in a TempFolder: special
 * files, symlinks, a file whose open and read calls are made to fail through FailingCall, and a
 * /proc file that reports no size. The checks pin down four things: the result codes, that an
 * output block is emptied on refusal, that a read error stays with a stream, and that each refusal
 * returns within a second instead of waiting.
 */
#include "core/BrowserStore.h"
#include "core/FileReading.h"
#include "core/PresetStore.h"
#include "core/Processor.h"
#include "support/FailingCalls.h"
#include "support/SpecialFiles.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>

namespace talvery
{
namespace
{
using test::SpecialFile;

// Each entry that is not a regular file must be refused by its kind, without being opened: a
// dangling link counts as missing and the other kinds as notRegular.
TEST (FileReading, RefusesEverythingButARegularFileAtOnce)
{
    const struct
    {
        SpecialFile kind;
        files::Read expected;
    } rows[] = {
        { SpecialFile::fifo, files::Read::notRegular },
        { SpecialFile::folder, files::Read::notRegular },
        { SpecialFile::socket, files::Read::notRegular },
        { SpecialFile::deviceLink, files::Read::notRegular },
        { SpecialFile::danglingLink, files::Read::missing },
    };
    test::TempFolder temp;
    int index = 0;
    for (const auto& row : rows)
    {
        // index++ runs before the messages below, so the first row creates "entry0" but reports 1.
        const auto path = temp.child ("entry" + juce::String (index++));
        ASSERT_TRUE (test::makeSpecialFile (row.kind, path)) << index;
        const auto start = std::chrono::steady_clock::now();
        // Starts non-empty so the size check below proves that a refused read clears the block.
        juce::MemoryBlock bytes ("x", 1);
        // The 1 << 20 limit (1048576 bytes) is far above anything these entries hold, so only the
        // kind of entry decides the result.
        EXPECT_EQ (files::readBytes (path, 1 << 20, bytes), row.expected) << index;
        EXPECT_EQ (bytes.getSize(), 0u);
        // Preset to ok so a refusal that left the reason unset would fail the next check.
        files::Opened why = files::Opened::ok;
        EXPECT_EQ (files::openStream (path, why), nullptr);
        EXPECT_NE (why, files::Opened::ok);
        EXPECT_FALSE (files::isRegularFile (path));
        // A blocking open or read, as on a fifo with no writer, would go past this one-second
        // bound.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1)) << index;
    }
    juce::MemoryBlock bytes;
    // A path with nothing at it gives missing, the same code as the dangling link above.
    EXPECT_EQ (files::readBytes (temp.child ("absent"), 100, bytes), files::Read::missing);
}

// A limit equal to the file size is allowed, while one byte less gives oversized and empties the
// block, for the file and a symlink to it alike.
TEST (FileReading, ReadsARegularFileUpToItsLimitThroughLinks)
{
    test::TempFolder temp;
    const auto file = temp.child ("text.json");
    ASSERT_TRUE (file.replaceWithText ("0123456789"));
    const auto link = temp.child ("link.json");
    // POSIX symlink returns 0 on success; the link holds the absolute path of the file.
    ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    for (const auto& path : { file, link })
    {
        juce::MemoryBlock bytes;
        ASSERT_EQ (files::readBytes (path, 10, bytes), files::Read::ok);
        EXPECT_EQ (bytes.toString(), "0123456789");
        // 10 bytes against a limit of 9 is over by one, so the content kept by the previous ok
        // read must be dropped.
        EXPECT_EQ (files::readBytes (path, 9, bytes), files::Read::oversized);
        EXPECT_EQ (bytes.getSize(), 0u);
        EXPECT_TRUE (files::isRegularFile (path));
    }

    // Starts at missing so an ok below can only come from openStream.
    files::Opened why = files::Opened::missing;
    auto stream = files::openStream (link, why);
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (why, files::Opened::ok);
    EXPECT_EQ (stream->getTotalLength(), 10);
    char four[4] {};
    EXPECT_EQ (stream->read (four, 4), 4);
    EXPECT_EQ (std::string (four, 4), "0123");
    // After seeking to 8, only bytes 8 and 9 of the 10 remain, so a 4-byte read returns 2 and
    // exhausts the stream.
    EXPECT_TRUE (stream->setPosition (8));
    EXPECT_EQ (stream->read (four, 4), 2);
    EXPECT_TRUE (stream->isExhausted());
}

// EIO part-way through is an error, never the file's end; a call that a
// signal interrupts (EINTR) is made again.
TEST (FileReading, AReadErrorIsKeptApartFromTheEndAndInterruptedCallsAreRetried)
{
    test::TempFolder temp;
    const auto file = temp.child ("bytes.bin");
    // Multiplying by 7 before narrowing to char gives a varied pattern, so bytes read from a wrong
    // offset would not compare equal.
    juce::MemoryBlock content (100000);
    for (size_t i = 0; i < content.getSize(); ++i)
        content[i] = static_cast<char> (i * 7);
    ASSERT_TRUE (file.replaceWithData (content.getData(), content.getSize()));

    {
        // While this FailingCall is in scope, reads fail from byte 65536 on, inside the
        // 100000-byte file.
        test::FailingCall failing (test::Call::read, file, { .fromByte = 65536 });
        files::Opened why = files::Opened::missing;
        auto stream = files::openStream (file, why);
        ASSERT_NE (stream, nullptr);
        juce::MemoryBlock got (100000);
        EXPECT_EQ (stream->read (got.getData(), 40000), 40000);
        EXPECT_FALSE (files::readFailed (*stream));
        // The second 40000-byte request stops at the failure point after 65536 - 40000 = 25536
        // bytes, and the error is recorded on the stream.
        EXPECT_EQ (stream->read (got.getData(), 40000), 65536 - 40000);
        EXPECT_TRUE (files::readFailed (*stream));
        EXPECT_TRUE (stream->isExhausted());
        // Nothing more, even where the disk would answer again.
        EXPECT_TRUE (stream->setPosition (0));
        EXPECT_EQ (stream->read (got.getData(), 10), 0);
        EXPECT_TRUE (files::readFailed (*stream));

        juce::MemoryBlock bytes;
        // readBytes over the same failing file reports unreadable rather than ok with a short
        // block.
        EXPECT_EQ (files::readBytes (file, 1 << 20, bytes), files::Read::unreadable);
        EXPECT_GT (failing.failures(), 0);
    }

    // The end of a whole file is no error.
    files::Opened why = files::Opened::missing;
    auto stream = files::openStream (file, why);
    ASSERT_NE (stream, nullptr);
    // The buffer is twice the file, so a return of 100000 marks a clean end and not a short read.
    juce::MemoryBlock got (200000);
    EXPECT_EQ (stream->read (got.getData(), 200000), 100000);
    EXPECT_FALSE (files::readFailed (*stream));
    // readFailed also takes a stream that is not a file stream, and reports no failure for it.
    juce::MemoryInputStream memory (content, false);
    EXPECT_FALSE (files::readFailed (memory));

    for (const auto call : { test::Call::open, test::Call::read })
    {
        // Three EINTR failures on open, then on read, must still give the whole content through
        // both helpers.
        test::FailingCall interrupted (call, file, { .error = EINTR, .times = 3 });
        juce::MemoryBlock bytes;
        ASSERT_EQ (files::readBytes (file, 1 << 20, bytes), files::Read::ok);
        EXPECT_EQ (bytes, content);
        auto again = files::openStream (file, why);
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->read (got.getData(), 200000), 100000);
        // Exactly 3 shows that each injected interruption was met by a new call rather than ending
        // the read.
        EXPECT_EQ (interrupted.failures(), 3);
    }
}

TEST (FileReading, AFileThatClaimsNoSizeIsStillReadToItsLimit)
{
    // Files under /proc report a size of 0 and hold bytes.
    juce::MemoryBlock bytes;
    // The 1 << 16 limit is 65536 bytes; the content read must be non-empty even though the
    // reported size is 0.
    ASSERT_EQ (files::readBytes (juce::File ("/proc/self/status"), 1 << 16, bytes), files::Read::ok);
    EXPECT_GT (bytes.getSize(), 0u);
    // With a limit of 8 the same file is oversized, so the limit is checked against bytes actually
    // read, not the reported size.
    EXPECT_EQ (files::readBytes (juce::File ("/proc/self/status"), 8, bytes), files::Read::oversized);
}

// Every reader of the plug-in's own files, with something other than a file at
// its path: refused at once with the reader's own message, nothing kept.
TEST (FileReading, ThePluginsReadersRefuseAnythingButAFileAtOnce)
{
    const juce::String browserInvalid = "Browser preferences invalid; file preserved. Session changes remain available.";
    // Each row gives a label, a file name for the non-file entry, a reader, and the message that
    // reader must return.
    test::expectEachRefusesAtOnce ({
        { "preset file", "pipe.tvpreset",
          [] (const juce::File& f)
          {
              Preset preset;
              return PresetStore::load (f, preset).getErrorMessage();
          },
          "Missing or oversized preset file" },
        { "preset import", "pipe.tvpreset",
          [] (const juce::File& f)
          {
              Processor processor;
              const auto before = processor.getInterfaceState();
              const auto message = processor.importPreset (f).getErrorMessage();
              // Importing a refused file must leave the processor's interface state as it was.
              EXPECT_TRUE (processor.getInterfaceState() == before);
              return message;
          },
          "Missing or oversized preset file" },
        { "browser preferences", "preset-browser.json",
          [&] (const juce::File& f)
          {
              BrowserStore store;
              const auto message = store.load (f).getErrorMessage();
              // A failed load forbids saving, so the entry at the path is kept, as the message
              // says, and the same message is stored in lastError.
              EXPECT_FALSE (store.saveAllowed);
              EXPECT_EQ (store.lastError, message);
              return message;
          },
          browserInvalid },
    });

    // A link to nothing is no file at all: a first run of the browser.
    test::TempFolder temp;
    const auto dangling = temp.child ("preset-browser.json");
    ASSERT_TRUE (test::makeSpecialFile (SpecialFile::danglingLink, dangling));
    BrowserStore store;
    // A dangling link loads as ok with no file, and saving stays allowed so a first save can
    // create the file.
    EXPECT_TRUE (store.load (dangling).wasOk());
    EXPECT_TRUE (store.saveAllowed);
}
} // namespace
} // namespace talvery
