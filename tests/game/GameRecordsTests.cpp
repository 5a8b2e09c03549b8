/*
 * Tests GameRecords, which keeps a current board, a classic board and a last nickname, and reads
 * and writes them as JSON at its `file` path. The helpers assemble file text from raw JSON pieces:
 * element builds one score object, records wraps elements in the schema and product envelope, and
 * board builds a run of descending scores. RecordsFolder writes that text under a temporary folder
 * and loads it. Each test sets `file`, calls load and then add, and checks the boards, `message`,
 * `available` and the bytes on disk. TimeZone, ProcessLocale and LockHolder each scope one piece
 * of process-wide state around a check.
 */
#include "game/GameRecords.h"

#include "PrivateNetwork.h"
#include "support/ProcessLocale.h"
#include "support/SpecialFiles.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

using talvery::ui::GameRecords;

namespace
{
using talvery::test::readBytes;
using talvery::test::TempFolder;
using talvery::test::writeBytes;

// A single quoted timestamp, ready to paste into JSON as every element's default date.
const std::string twoDates = "\"2026-12-01T10:00:00.000Z\"";

// One element of "scores", each value as raw JSON text.
std::string element (const std::string& score = "100", const std::string& level = "1", const std::string& nick = "\"Ann\"",
                     const std::string& rules = "2", const std::string& date = twoDates)
{
    // Values are pasted unquoted, so callers supply the quotes around strings themselves. This
    // also lets them inject malformed text such as "1.0" or a raw tab to build invalid files.
    return "{\"score\": " + score + ", \"level\": " + level + ", \"date\": " + date + ", \"nick\": " + nick + ", \"rules\": " + rules + "}";
}

// `head` is inserted verbatim before "scores", so when it is not empty it must end with ", ". For
// example, records ({}, 4) yields an object with schema 4, the product and an empty scores array.
std::string records (const std::vector<std::string>& elements, int schema = 3, const std::string& head = {})
{
    std::string scores;
    for (const auto& e : elements)
        scores += (scores.empty() ? "" : ", ") + e;
    return "{\"schema\": " + std::to_string (schema) + ", \"product\": \"qeb.voice.foundation.m00\", " + head + "\"scores\": [" + scores + "]}";
}

// board (3, 2) gives scores 1000, 990 and 980 with nicks P0, P1 and P2, already in descending
// order. With the defaults, board (10, 2) runs down to P9 at 910.
std::vector<std::string> board (int count, int rules, int topScore = 1000)
{
    std::vector<std::string> elements;
    for (int i = 0; i < count; ++i)
        elements.push_back (element (std::to_string (topScore - 10 * i), "1", "\"P" + std::to_string (i) + "\"", std::to_string (rules)));
    return elements;
}

// Keeps board order, so comparing the result checks both the content and the ranking of a board.
std::vector<juce::String> nicks (const std::vector<GameRecords::Entry>& entries)
{
    std::vector<juce::String> names;
    for (const auto& entry : entries)
        names.push_back (entry.nick);
    return names;
}

struct RecordsFolder
{
    TempFolder temp;
    // The file sits in a product-named subfolder that is created only by loaded. The missing-file
    // test relies on that subfolder not existing yet.
    juce::File file = temp.child ("qeb.voice.foundation.m00").getChildFile ("voice-chase-scores.json");

    // Writes the given bytes and expects load to accept them; the failure output prints the
    // offending text.
    GameRecords loaded (const std::string& bytes)
    {
        file.getParentDirectory().createDirectory();
        writeBytes (file, bytes);
        GameRecords r;
        r.file = file;
        EXPECT_TRUE (r.load()) << bytes;
        return r;
    }
};

// The time zone for one scope (the date of a save is local time).
struct TimeZone
{
    // Saves any existing TZ so the destructor can restore it. tzset makes the C library reread TZ,
    // so local-time conversions follow the new zone at once.
    explicit TimeZone (const char* zone)
    {
        if (const char* old = std::getenv ("TZ"))
            previous = old, hadZone = true;
        ::setenv ("TZ", zone, 1);
        ::tzset();
    }
    // Restores the earlier zone, or removes TZ if none was set, so later tests see the original
    // time zone.
    ~TimeZone()
    {
        if (hadZone)
            ::setenv ("TZ", previous.c_str(), 1);
        else
            ::unsetenv ("TZ");
        ::tzset();
    }
    std::string previous;
    bool hadZone = false;
};

// Parses the saved file as UTF-8 JSON, so checks look at structure rather than exact formatting.
juce::var parsedFile (const juce::File& file) { return juce::JSON::parse (juce::String::fromUTF8 (readBytes (file).c_str())); }
} // namespace

TEST (GameRecords, MissingFileThenFirstSaveCreatesFolderAndOneLine)
{
    // With UTC as local time, the saved date ends in Z and fits the regex below.
    TimeZone utc ("UTC");
    RecordsFolder folder;
    GameRecords r;
    r.file = folder.file;
    // A missing file loads as empty boards with the default nick "Player", and load creates no
    // folder.
    EXPECT_TRUE (r.load());
    EXPECT_TRUE (r.current.empty());
    EXPECT_TRUE (r.classic.empty());
    EXPECT_EQ (r.lastNickname, "Player");
    EXPECT_TRUE (r.available);
    EXPECT_FALSE (folder.file.getParentDirectory().exists());

    // A new entry is stored with rules 2 even though no rules value is passed to add.
    ASSERT_TRUE (r.add (500, 3, "Ann"));
    EXPECT_TRUE (r.message.isEmpty());
    const auto bytes = readBytes (folder.file);
    const std::regex layout (R"(\{"schema": 3, "product": "qeb\.voice\.foundation\.m00", "lastNickname": "Ann", "scores": \[)"
                             R"(\{"score": 500, "level": 3, "date": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", "nick": "Ann", "rules": 2\}\]\})");
    EXPECT_TRUE (std::regex_match (bytes, layout)) << bytes;

    // Memory only: stored, nothing written anywhere.
    GameRecords memory;
    // With no file set, add still stores the score and updates the nickname.
    EXPECT_TRUE (memory.add (7, 1, "Bo"));
    EXPECT_EQ (memory.current.size(), 1u);
    EXPECT_EQ (memory.lastNickname, "Bo");
}

// Every file that fails a check: the records switch off, the boards stay,
// and the file is never touched, not even by a later add.
TEST (GameRecords, InvalidFilesAreKeptByteForByte)
{
    std::string deep = "\"deep\": ";
    // Thirty-two nested arrays inside the root object give a nesting depth of 33, one over the
    // limit.
    for (int i = 0; i < 32; ++i)
        deep += "[";
    for (int i = 0; i < 32; ++i)
        deep += "]";
    std::string oversized = records ({ element() });
    // Pads with spaces to 16,385 bytes, one past a 16,384-byte limit, while the text stays valid
    // JSON.
    oversized.append (16385 - oversized.size(), ' ');

    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "empty", "" },
        { "16,385 bytes", oversized },
        { "raw tab in a string", records ({ element ("100", "1", "\"A\tB\"") }) },
        { "depth 33", records ({ element() }, 3, deep + ", ") },
        { "11 entries with rules 2", records (board (11, 2)) },
        { "41-character date", records ({ element ("100", "1", "\"Ann\"", "2", "\"" + std::string (41, 'd') + "\"") }) },
        { "17-character nick", records ({ element ("100", "1", "\"abcdefghijklmnopq\"") }) },
        { "score 100,000,001", records ({ element ("100000001") }) },
        { "score 1.0", records ({ element ("1.0") }) },
        { "level 0", records ({ element ("100", "0") }) },
        { "level 10,000", records ({ element ("100", "10000") }) },
        { "rules 3", records ({ element ("100", "1", "\"Ann\"", "3") }) },
        { "lastNickname a!", records ({ element() }, 3, "\"lastNickname\": \"a!\", ") },
        { "wrong product", "{\"schema\": 3, \"product\": \"other\", \"scores\": []}" },
        { "schema 4", records ({}, 4) },
        { "not an object", "[1, 2]" },
        { "11 elements in schema 2", records (board (11, 1), 2) },
    };
    const auto past = juce::Time (2020, 0, 1, 12, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RecordsFolder folder;
        // A valid file is loaded first so the boards hold "Kept". The later checks then show that
        // a failed reload leaves them unchanged.
        auto r = folder.loaded (records ({ element ("42", "2", "\"Kept\"") }));
        writeBytes (folder.file, c.bytes);
        // An old modification time exposes any rewrite, even one that would write back identical
        // bytes.
        ASSERT_TRUE (folder.file.setLastModificationTime (past));

        EXPECT_FALSE (r.load());
        EXPECT_EQ (r.message, "Local records invalid; original file preserved.");
        EXPECT_FALSE (r.available);
        EXPECT_EQ (nicks (r.current), std::vector<juce::String> { "Kept" });
        EXPECT_EQ (r.lastNickname, "Kept");

        EXPECT_FALSE (r.add (500, 1, "Ann"));
        EXPECT_EQ (readBytes (folder.file), c.bytes);
        EXPECT_EQ (folder.file.getLastModificationTime(), past);
    }

    // The limits themselves pass: 20 elements split 10 and 10, depth 32.
    RecordsFolder folder;
    // Ten rules-2 entries plus ten rules-1 entries topping at 500 fill both boards exactly.
    auto boards = board (10, 2);
    for (const auto& e : board (10, 1, 500))
        boards.push_back (e);
    // Thirty-one arrays inside the root object reach depth 32, which must still load.
    std::string shallower = "\"deep\": ";
    for (int i = 0; i < 31; ++i)
        shallower += "[";
    for (int i = 0; i < 31; ++i)
        shallower += "]";
    const auto r = folder.loaded (records (boards, 3, shallower + ", "));
    EXPECT_EQ (r.current.size(), 10u);
    EXPECT_EQ (r.classic.size(), 10u);
}

// Older files land on the classic board and are written back as rules 1
// after the current board.
TEST (GameRecords, OlderSchemasMoveToTheClassicBoard)
{
    RecordsFolder one;
    // In schema 1 every nick is replaced by "Player", whether it was the string "Zed" or the
    // number 12. The classic board is still sorted, so 30 comes first.
    auto r1 = one.loaded (records ({ element ("10", "1", "\"Zed\""), element ("30", "2", "12") }, 1));
    EXPECT_TRUE (r1.current.empty());
    EXPECT_EQ (nicks (r1.classic), (std::vector<juce::String> { "Player", "Player" }));
    EXPECT_EQ (r1.classic[0].score, 30);

    RecordsFolder two;
    auto r2 = two.loaded (records ({ element ("10", "1", "\"Zed\""), element ("30", "2", "\"Ivy\"") }, 2));
    EXPECT_TRUE (r2.current.empty());
    EXPECT_EQ (nicks (r2.classic), (std::vector<juce::String> { "Ivy", "Zed" }));
    // The best entry is Ivy, with score 30.
    EXPECT_EQ (r2.lastNickname, "Ivy"); // no "lastNickname": the best entry's nick

    ASSERT_TRUE (r2.add (5, 1, "Ann"));
    // The written scores list holds the current board (rules 2) followed by the classic board
    // (rules 1).
    const auto written = parsedFile (two.file)["scores"];
    ASSERT_EQ (written.size(), 3);
    const char* order[][2] = { { "Ann", "2" }, { "Ivy", "1" }, { "Zed", "1" } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (written[i]["nick"].toString(), order[i][0]);
        EXPECT_EQ (written[i]["rules"].toString(), order[i][1]);
    }
}

TEST (GameRecords, OrderLimitsAndOtherWriters)
{
    // Equal scores: the stored order holds and a new one goes after them.
    RecordsFolder ties;
    // Equal scores keep their stored order, so A stays ahead of B behind the higher Top.
    auto r = ties.loaded (records ({ element ("100", "1", "\"A\""), element ("200", "1", "\"Top\""), element ("100", "1", "\"B\"") }));
    EXPECT_EQ (nicks (r.current), (std::vector<juce::String> { "Top", "A", "B" }));
    ASSERT_TRUE (r.add (100, 1, "C"));
    EXPECT_EQ (nicks (r.current), (std::vector<juce::String> { "Top", "A", "B", "C" }));

    // A full board drops a new score that only equals the tenth.
    RecordsFolder full;
    auto f = full.loaded (records (board (10, 2)));
    // The board holds 1000 down to 910. A 910 only ties the tenth place, so it is left out, yet
    // add still returns true and records the nickname.
    ASSERT_TRUE (f.add (910, 1, "Late"));
    EXPECT_EQ (f.current.size(), 10u);
    EXPECT_EQ (f.current.back().nick, "P9");
    EXPECT_EQ (f.lastNickname, "Late");
    // 911 beats 910, so it pushes P9 off the board.
    ASSERT_TRUE (f.add (911, 1, "Edge"));
    EXPECT_EQ (f.current.back().nick, "Edge");

    // A stored 0 loads; adding one, or anything out of range, is refused.
    RecordsFolder zero;
    // A stored score of 0 is accepted on load, although add below refuses it.
    auto z = zero.loaded (records ({ element ("0") }));
    EXPECT_EQ (z.current[0].score, 0);
    const auto before = readBytes (zero.file);
    const struct
    {
        int score, level;
        const char* nick;
    } refused[] = { { 0, 1, "Ann" }, { 100000001, 1, "Ann" }, { 5, 0, "Ann" }, { 5, 10000, "Ann" }, { 5, 1, "a!" } };
    for (const auto& a : refused)
        EXPECT_FALSE (z.add (a.score, a.level, a.nick)) << a.score << " " << a.level << " " << a.nick;
    EXPECT_EQ (readBytes (zero.file), before);
    // Refused input leaves `message` empty; the message is kept for file problems.
    EXPECT_TRUE (z.message.isEmpty());
    // The upper limits themselves are accepted.
    EXPECT_TRUE (z.add (100000000, 9999, "Max"));

    // Another writer saved after our load: its score survives our add.
    RecordsFolder shared;
    auto mine = shared.loaded (records ({ element ("50", "1", "\"Old\"") }));
    // Both objects load the same file. Each add must take the other's save into account, or "Them"
    // would be lost below.
    auto theirs = shared.loaded (readBytes (shared.file));
    ASSERT_TRUE (theirs.add (70, 2, "Them"));
    ASSERT_TRUE (mine.add (60, 2, "Me"));
    GameRecords reread;
    reread.file = shared.file;
    ASSERT_TRUE (reread.load());
    EXPECT_EQ (nicks (reread.current), (std::vector<juce::String> { "Them", "Me", "Old" }));
    EXPECT_EQ (reread.lastNickname, "Me");
}

TEST (GameRecords, FolderInPlaceOfTheFileIsNotReplaced)
{
    RecordsFolder folder;
    // A directory at the file path loads as empty, but the save fails and the directory stays.
    ASSERT_TRUE (folder.file.createDirectory().wasOk());
    GameRecords r;
    r.file = folder.file;
    EXPECT_TRUE (r.load());
    EXPECT_FALSE (r.add (40, 1, "Ann"));
    EXPECT_EQ (r.message, "Could not save local records; previous file preserved.");
    EXPECT_TRUE (folder.file.isDirectory());
    EXPECT_EQ (nicks (r.current), std::vector<juce::String> { "Ann" }); // kept for the session
    EXPECT_TRUE (r.available);
}

// A FIFO, a device, a socket or a folder at the path is no records file: the
// boards load empty at once (a FIFO would otherwise block the game's opening).
TEST (GameRecords, AnythingButARegularFileLoadsAsEmptyAtOnce)
{
    for (const auto kind : talvery::test::refusedSpecialFiles)
    {
        SCOPED_TRACE (talvery::test::nameOf (kind));
        RecordsFolder folder;
        ASSERT_TRUE (folder.file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (talvery::test::makeSpecialFile (kind, folder.file));
        GameRecords r;
        r.file = folder.file;
        // The entry is placed before load to show that load does not clear the boards here.
        r.current.push_back ({ 10, 1, "2026-12-01T10:00:00.000Z", "Kept" });
        bool loaded = false;
        // The load must finish under refusalTime; opening a FIFO for reading could otherwise
        // block.
        EXPECT_LT (talvery::test::timeOf ([&] { loaded = r.load(); }), talvery::test::refusalTime);
        EXPECT_TRUE (loaded);
        EXPECT_TRUE (r.available);
        EXPECT_TRUE (r.message.isEmpty());
        EXPECT_EQ (nicks (r.current), std::vector<juce::String> { "Kept" }); // the boards keep what they hold
    }
}

// The same answers whatever locale the host set; a nick beyond the BMP
// survives a save and a reload.
TEST (GameRecords, NicknamesIndependentOfTheProcessLocale)
{
    // Accepted nicks include a space, dot, underscore and hyphen inside the name, letters beyond
    // ASCII, a character outside the BMP (a four-byte UTF-8 sequence) and exactly 16 characters.
    const juce::String accepted[] = { "Ab 1._-", juce::String::fromUTF8 ("Zo\xc3\xab"), juce::String::fromUTF8 ("\xc5\x81ukasz"),
                                      juce::String::fromUTF8 ("\xf0\x9d\x90\x80lex"), "abcdefghijklmnop" };
    // Refused nicks include an empty string, a leading or trailing space, punctuation, 17
    // characters and a tab.
    const juce::String refused[] = { "", " a", "a ", "a!", "abcdefghijklmnopq", "a\tb", juce::String::fromUTF8 ("a\xc2\xa0") };
    for (const char* locale : { "C", "C.UTF-8" })
    {
        talvery::test::ProcessLocale scope (locale);
        ASSERT_TRUE (scope.applied) << locale;
        for (const auto& nick : accepted)
            EXPECT_TRUE (GameRecords::validNick (nick)) << locale << " " << nick;
        for (const auto& nick : refused)
            EXPECT_FALSE (GameRecords::validNick (nick)) << locale << " " << nick;
    }

    RecordsFolder folder;
    GameRecords r;
    r.file = folder.file;
    const auto alex = juce::String::fromUTF8 ("\xf0\x9d\x90\x80lex");
    ASSERT_TRUE (r.add (10, 1, alex));
    GameRecords reread;
    reread.file = folder.file;
    ASSERT_TRUE (reread.load());
    EXPECT_EQ (reread.lastNickname, alex);
    ASSERT_EQ (reread.current.size(), 1u);
    EXPECT_EQ (reread.current[0].nick, alex);
}

// Another process holds the scores lock: the save waits about 500 ms, then
// gives up and leaves the file alone; one released meanwhile lets it through.
// So does an earlier build of the plug-in that holds the lock where it kept
// it, in the folder every account shares, on a lock file of this account.
TEST (GameRecordsLock, WaitsForAnotherProcess)
{
    // Returns early when reranInPrivateNetwork reports true, so the timing checks below are
    // skipped in that run.
    if (talvery::test::reranInPrivateNetwork())
        return;
    for (const bool shared : { false, true })
    {
        SCOPED_TRACE (shared ? "an earlier build's lock" : "");
        RecordsFolder folder;
        auto r = folder.loaded (records ({ element ("42") }));
        const auto before = readBytes (folder.file);
        {
            // Holds the lock for the whole block, so the add can only time out.
            talvery::test::LockHolder holder ("qeb.voice.foundation.m00-voice-chase-scores", 0, shared);
            ASSERT_TRUE (holder.holding());
            const auto start = juce::Time::getMillisecondCounterHiRes();
            EXPECT_FALSE (r.add (500, 1, "Ann"));
            const auto waited = juce::Time::getMillisecondCounterHiRes() - start;
            // The lower bound leaves slack under the roughly 500 ms wait; the upper bound catches
            // a save that hangs.
            EXPECT_GE (waited, 450.0);
            EXPECT_LT (waited, 2000.0);
            EXPECT_EQ (r.message, "Local records busy; session score retained.");
            EXPECT_EQ (readBytes (folder.file), before);
            EXPECT_EQ (r.current.size(), 1u);
        }
        // This holder is expected to release during the save's wait, so add succeeds after waiting
        // at least 100 ms.
        talvery::test::LockHolder brief ("qeb.voice.foundation.m00-voice-chase-scores", 200, shared);
        ASSERT_TRUE (brief.holding());
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (r.add (500, 1, "Ann"));
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 100.0) << "the save did not wait";
        EXPECT_TRUE (r.message.isEmpty());
        EXPECT_EQ (r.current.size(), 2u);
    }
}
