// The skin preference file "appearance-skin.txt": reading, writing, the keys.
#include "support/EditorHarness.h"
#include "support/FileSizeLimit.h"

namespace talvery::ui
{
namespace
{
// Each test gets its own directory, so files written by one test never meet another.
class SkinPreference : public ::testing::Test
{
protected:
    // Used for its unique path: SetUp creates a directory there and TearDown removes it with its
    // contents.
    juce::TemporaryFile folder;

    void SetUp() override { ASSERT_TRUE (folder.getFile().createDirectory().wasOk()); }
    void TearDown() override { folder.getFile().deleteRecursively(); }

    juce::File file (const juce::String& name = "appearance-skin.txt") const { return folder.getFile().getChildFile (name); }

    // Raw bytes, so the writer's line ending and the absence of a byte order mark can be compared
    // exactly.
    static juce::MemoryBlock bytesOf (const juce::File& f)
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        return block;
    }
};

TEST_F (SkinPreference, LivesInTheUserApplicationDataFolder)
{
    // The preference sits in a fixed subfolder of the user application data folder.
    const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("qeb.voice.foundation.m00/appearance-skin.txt");
    EXPECT_EQ (skinPreferenceFile(), expected);
    // The tests run in a home of their own.
    EXPECT_TRUE (skinPreferenceFile().getFullPathName().startsWith (juce::SystemStats::getEnvironmentVariable ("HOME", {})));
    EXPECT_TRUE (juce::SystemStats::getEnvironmentVariable ("HOME", {}).contains ("talvery-home-"));
}

TEST_F (SkinPreference, KeysMatchWholeAndCaseSensitively)
{
    // Each palette key maps back to its own index.
    for (int i = 0; i < skinCount; ++i)
        EXPECT_EQ (skinFromKey (skinPalettes[static_cast<size_t> (i)].key), static_cast<SkinId> (i));

    // Only an exact, case-sensitive match counts: empty, other case, trailing space, extra
    // letters, non-keys and digits all fall back to granat.
    for (const auto* other : { "", "Laguna", "laguna ", "lagunas", "szałwia", "PROTOTYPE", "1" })
        EXPECT_EQ (skinFromKey (juce::String::fromUTF8 (other)), SkinId::granat) << other;
}

TEST_F (SkinPreference, ReaderTrimsIgnoresUnknownAndRefusesOversizedFiles)
{
    struct Case
    {
        std::string bytes;
        SkinId expected;
    };

    // Blanks, tabs, CR and LF around the key are trimmed; wrong case and a file with two lines
    // both fall back to granat. The last two cases bound the size: 5 key bytes plus 124 spaces is
    // 129 and is refused, plus 123 spaces is 128 and is read.
    const Case cases[] {
        { "  laguna\n", SkinId::laguna },
        { "porcelana\r\n", SkinId::porcelana },
        { "\t prototype \t\r\n\r\n", SkinId::prototype },
        { "Laguna", SkinId::granat },
        { "karmin\nlen\n", SkinId::granat },
        { "", SkinId::granat },
        // 129 bytes: a valid key padded with blanks is still not read.
        { "tytan" + std::string (124, ' '), SkinId::granat },
        // 128 bytes is read.
        { "tytan" + std::string (123, ' '), SkinId::tytan },
    };

    for (const auto& c : cases)
    {
        const auto f = file();
        ASSERT_TRUE (f.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_EQ (loadSkinPreference (f), c.expected) << "bytes: \"" << c.bytes << "\" (" << c.bytes.size() << ")";
    }

    // A missing file and a path that is a directory both fall back to granat.
    EXPECT_EQ (loadSkinPreference (file ("absent.txt")), SkinId::granat);
    EXPECT_EQ (loadSkinPreference (folder.getFile()), SkinId::granat);
}

TEST_F (SkinPreference, WriterWritesTheKeyWithCrLfAndNoByteOrderMark)
{
    // The nested folders do not exist yet; the writer must create them.
    const auto f = file ("nested/deeper/appearance-skin.txt");
    ASSERT_TRUE (saveSkinPreference (f, SkinId::porcelana).wasOk());
    const std::string expected = "porcelana\r\n";
    EXPECT_EQ (bytesOf (f), juce::MemoryBlock (expected.data(), expected.size()));
    EXPECT_EQ (loadSkinPreference (f), SkinId::porcelana);

    // A later choice replaces the whole content.
    ASSERT_TRUE (saveSkinPreference (f, SkinId::len).wasOk());
    EXPECT_EQ (bytesOf (f).toString(), "len\r\n");

    // A skin number outside 0-9 stores the first skin.
    ASSERT_TRUE (saveSkinPreference (f, static_cast<SkinId> (17)).wasOk());
    // Skin 17 is outside the table, so the first key is written.
    EXPECT_EQ (bytesOf (f).toString(), "granat\r\n");

    // Every key survives its own round trip, and no temporary file is left behind.
    for (int i = 0; i < skinCount; ++i)
    {
        ASSERT_TRUE (saveSkinPreference (f, static_cast<SkinId> (i)).wasOk());
        EXPECT_EQ (loadSkinPreference (f), static_cast<SkinId> (i));
    }

    // Exactly one entry, counted once without and once with hidden files, so no hidden temporary
    // file is left either.
    EXPECT_EQ (f.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (f.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (SkinPreference, AnEmptyPathSucceedsWithoutWriting)
{
    // An empty File reports success and writes nothing into the test folder.
    EXPECT_TRUE (saveSkinPreference (juce::File(), SkinId::karmin).wasOk());
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (SkinPreference, APlainFileWhereTheFolderShouldBeReturnsTheFolderFailure)
{
    // A plain file takes the name of the folder the writer must create, so creating the parent
    // fails.
    const auto blocker = file ("qeb.voice.foundation.m00");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    const auto target = blocker.getChildFile ("appearance-skin.txt");

    const auto result = saveSkinPreference (target, SkinId::laguna);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
    // The result carries the directory-creation error itself, not the generic save message, and
    // the blocking file is left as it was.
    EXPECT_NE (result.getErrorMessage(), "Could not save the skin preference.");
    EXPECT_EQ (result.getErrorMessage(), target.getParentDirectory().createDirectory().getErrorMessage());
    EXPECT_EQ (blocker.loadFileAsString(), "not a folder");
}

TEST_F (SkinPreference, ADirectoryWhereTheFileShouldBeFailsAndIsKept)
{
    // Empty on purpose: a plain replace would remove an empty folder silently.
    const auto target = file();
    // An empty directory stands where the file should go.
    ASSERT_TRUE (target.createDirectory().wasOk());

    const auto result = saveSkinPreference (target, SkinId::laguna);
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "Could not save the skin preference.");
    EXPECT_TRUE (target.isDirectory());
    // The directory is still there and nothing else was added next to it.
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}
// The child of the full-disk test: every file it writes is capped at 4 bytes,
// so the new key is cut short; the old preference must stay as it was.
[[noreturn]] void saveOnAFullDisk()
{
    // Runs in the death-test child: it first saves laguna normally, then caps file size at 4
    // bytes, so the 11 bytes of "porcelana\r\n" cannot be written in full.
    const auto folder = juce::File::createTempFile ("skin-full-disk");
    const auto target = folder.getChildFile ("appearance-skin.txt");
    const bool before = folder.createDirectory().wasOk() && saveSkinPreference (target, SkinId::laguna).wasOk();
    const auto kept = target.loadFileAsString();
    test::limitFileSize (4);
    const auto result = saveSkinPreference (target, SkinId::porcelana);
    // Passing needs a good first save, the generic error for the short write, unchanged content
    // and laguna still being read back.
    const bool passed = before && result.getErrorMessage() == "Could not save the skin preference."
                        && target.loadFileAsString() == kept && loadSkinPreference (target) == SkinId::laguna;
    test::endChild (passed, folder);
}

TEST (SkinPreferenceDeathTest, AShortWriteFailsAndKeepsTheOldFile)
{
    // The threadsafe style runs the child in a new process, so the file-size cap set inside it
    // never reaches the parent; the parent only checks for exit code 0.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (saveOnAFullDisk(), ::testing::ExitedWithCode (0), "");
}
} // namespace
} // namespace talvery::ui
