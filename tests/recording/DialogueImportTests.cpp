/*
 * Tests the dialogue CSV parser, the CSV import into a saved session and the matching of a WAV
 * folder to session lines. Every error is compared by its message text, and "ok" stands for
 * success. ImportFixture and MatchFixture each save a sample session into a fresh folder before
 * anything runs, so every import or match starts from a real file on disk. Tests then compare the
 * file's bytes, the session's generation and the summary before and after each call. A Python
 * helper run through runHelper writes the WAV files, reads the saved session back and hashes
 * files, which checks the results without going through the C++ reader.
 */
#include "recording/DialogueImport.h"

#include "DialogueTestSupport.h"
#include "support/ProcessLocale.h"
#include "support/SpecialFiles.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

// Turns a Result into one comparable string, either "ok" or the error text, so one EXPECT_EQ
// checks both success and the exact failure message.
juce::String message (const juce::Result& result) { return result.wasOk() ? juce::String ("ok") : result.getErrorMessage(); }

// The message holds a UTF-8 en dash, so it is built with fromUTF8. The literal is split after the
// escape because a hex escape would otherwise swallow the following "2" as another hex digit.
const juce::String enDashLimit = juce::String::fromUTF8 ("CSV must contain a header and 1\xe2\x80\x93" "256 lines.");
// A single message covers too many rows, an over-long field and too many fields, as the parser
// cases below show.
const juce::String sizeLimit = "CSV exceeds the session size or field limit.";

juce::String runHelper (const juce::StringArray& arguments)
{
    // Both TALVERY_SPEC_FIXTURES and TALVERY_PYTHON are compile-time definitions, and the script
    // is looked up beside the fixtures folder.
    const auto script = juce::File (TALVERY_SPEC_FIXTURES).getSiblingFile ("recording/dialogue_import_check.py");
    juce::StringArray command { TALVERY_PYTHON, script.getFullPathName() };
    command.addArray (arguments);
    juce::ChildProcess process;
    // This marker never equals any expected output, so a missing interpreter makes the calling
    // assertion fail instead of passing silently.
    if (! process.start (command))
        return "<could not start python>";
    // The output is read to the end first, so the following wait of at most 20 seconds only has to
    // collect the exited process. The trimmed text is what callers compare against "ok", hashes or
    // line dumps.
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (20000);
    return output.trim();
}

// Writes the exact byte count of the std::string, so embedded NUL bytes reach the file. The NUL
// cases below depend on this. An ASSERT failure here returns only from this helper.
void writeBytes (const juce::File& file, const std::string& bytes) { ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size())); }

// Used to build lines with many delimiters. For example, repeat ("a,", 64) gives a line with 64
// commas.
std::string repeat (const std::string& piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

std::string dataRows (int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
    {
        const auto n = std::to_string (i);
        out.append ("L").append (n).append (",Guard,Line ").append (n).append ("\n");
    }
    return out;
}

// A saved session and a CSV beside it.
struct ImportFixture
{
    // Members are initialised before this body runs, so the sample session is saved to file before
    // any test calls import.
    ImportFixture() { EXPECT_EQ (message (saveDialogueSession (file, session)), "ok"); }

    // Overwrites the same csv file on every call, so one fixture can run several imports in a row
    // against the updated session and file. Each call refreshes summary, and later counts cover
    // only the last import.
    juce::Result import (const std::string& csvBytes, const CancelCallback& cancel = {})
    {
        writeBytes (csv, csvBytes);
        return importDialogueCsv (csv, file, session, summary, cancel);
    }

    // Members are initialised in declaration order, so folder must stay first, because file and
    // csv are derived from it.
    SessionFolder folder;
    juce::File file = folder.file ("Scene.tvsession");
    juce::File csv = folder.temp.file ("script.csv");
    DialogueSession session = sampleSession();
    DialogueImportSummary summary;
};

// The cases show that a comma outside quotes wins over an equal number of semicolons or tabs, and
// commas inside quotes are not counted.
TEST (DialogueCsv, DelimiterComesFromTheFirstLineOutsideQuotes)
{
    // The header fields joined by "|".
    const std::pair<std::string, juce::String> cases[] = {
        { "id;character;text", "id|character|text" },
        { "a,b,c;d;e", "a|b|c;d;e" },
        { "a\tb\tc\td,e,f,g", "a\tb\tc\td|e|f|g" },
        { "a\tb\tc\td", "a|b|c|d" },
        { "\"a,b,c\";d", "a,b,c|d" },
    };
    TempFolder temp;
    const auto csv = temp.file ("d.csv");
    for (const auto& [first, expected] : cases)
    {
        SCOPED_TRACE (first);
        // The extra "x" line supplies the one data line the parser requires, which is why two rows
        // are expected.
        writeBytes (csv, first + "\nx\n");
        std::vector<juce::StringArray> rows;
        ASSERT_EQ (message (parseDialogueCsv (csv, rows)), "ok");
        ASSERT_EQ (rows.size(), 2u);
        EXPECT_EQ (rows[0].joinIntoString ("|"), expected);
    }
}

TEST (DialogueCsv, QuotingLineEndsAndEncoding)
{
    TempFolder temp;
    const auto csv = temp.file ("q.csv");
    std::vector<juce::StringArray> rows;

    // Delimiter, LF (from CR LF) and a doubled quote inside quotes; spaces after
    // a closing quote are ignored; blank and space-only lines vanish; BOM dropped.
    writeBytes (csv, "\xef\xbb\xbfid,text\r\n\r\n   \rA1,\"one, \r\ntwo \"\"three\"\"\"  \n\nB2, kept \r");
    ASSERT_EQ (message (parseDialogueCsv (csv, rows)), "ok");
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows[0][0], "id");
    EXPECT_EQ (rows[1][1], "one, \ntwo \"three\"");
    EXPECT_EQ (rows[2][1], " kept ");

    struct Case
    {
        std::string bytes;
        juce::String expected;
    };
    // Row numbers count only non-blank lines, with the header as row 1, so a bad field after one
    // blank line is reported at row 3. The field limit counts characters, not bytes: 8001 x's
    // fail, but a two-byte character plus 7999 x's (8000 characters, 8001 bytes) passes. The
    // header takes 8 bytes, so a file of exactly 2097152 bytes gets past the size gate and one
    // byte more does not. 257 data rows fail with or without the final newline, but with different
    // messages.
    const Case cases[] = {
        { "id,text\nA1,\"x\" y\n", "Invalid quoting near CSV row 2." },
        { "id,text\n\nA1,ok\nA2,ab\"c\n", "Invalid quoting near CSV row 3." },
        { "id,text\nA1,\"open\n", "Unclosed quotation mark in CSV." },
        { "id,text\n", enDashLimit },
        { "id,text\n\n  \n", enDashLimit },
        { "id,character,text\n" + dataRows (257), sizeLimit },
        { "id,character,text\n" + dataRows (257).substr (0, dataRows (257).size() - 1), enDashLimit },
        { "id,text\nA1," + std::string (8001, 'x') + "\n", sizeLimit },
        { "id,text\nA1," + std::string ("\xc3\xa9") + std::string (7999, 'x') + "\n", "ok" },
        { "id\n" + repeat ("a,", 65) + "\n", sizeLimit },
        { "id\n" + repeat ("a,", 64) + "\n", "ok" },
        { "", "Select a UTF-8 CSV of up to 2 MiB." },
        { "id,text\n" + std::string (2097152 - 8, 'x'), sizeLimit },
        { "id,text\n" + std::string (2097153 - 8, 'x'), "Select a UTF-8 CSV of up to 2 MiB." },
        { std::string ("\xff\xfei\0d\0", 6), "Save the spreadsheet as UTF-8 CSV." },
        { std::string ("id,text\nA1,a\0b\n", 15), "Save the spreadsheet as UTF-8 CSV." },
        { "id,text\nA1,\xc0\xaf\n", "Save the spreadsheet as UTF-8 CSV." },
        { "id,text\nA1,\xed\xa0\x80\n", "Save the spreadsheet as UTF-8 CSV." },
        { "id,text\nA1,\xe2\x82\n", "Save the spreadsheet as UTF-8 CSV." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes.substr (0, 40));
        writeBytes (csv, c.bytes);
        EXPECT_EQ (message (parseDialogueCsv (csv, rows)), c.expected);
    }
    // A file that does not exist gets the same message as an empty or oversized one.
    EXPECT_EQ (message (parseDialogueCsv (temp.file ("none.csv"), rows)), "Select a UTF-8 CSV of up to 2 MiB.");
}

// Each case builds a fresh fixture, so a failure in one case cannot leak state into the next.
TEST (DialogueCsv, HeaderAndRowErrorsLeaveTheSessionAlone)
{
    struct Case
    {
        std::string bytes;
        juce::String expected;
    };
    const std::string header = "id,character,text\n";
    // Column names match regardless of case, so "Text" and "text" count as duplicates. Duplicate
    // lines are keyed by id and locale without regard to case or surrounding spaces. An
    // unparseable locale gives the general selection message, not a row error.
    const Case cases[] = {
        { "id,character,note\nA1,Guard,Hi\n", "CSV requires id, character and text columns. Locale is optional." },
        { "id,character,Text,text\nA1,Guard,Hi,Hi\n", "CSV has an empty or duplicate column name." },
        { "id,,character,text\nA1,x,Guard,Hi\n", "CSV has an empty or duplicate column name." },
        { header + "\nA1,Guard,Hi\n" + std::string (81, 'a') + ",Guard,Hi\n", "Invalid or duplicate line at CSV row 3." },
        { header + ".A1,Guard,Hi\n", "Invalid or duplicate line at CSV row 2." },
        { header + "A1.,Guard,Hi\n", "Invalid or duplicate line at CSV row 2." },
        { header + "A 1,Guard,Hi\n", "Invalid or duplicate line at CSV row 2." },
        { header + "A1,Guard,Hi\nA2,Guard,\"" + std::string (4001, 't') + "\"\n", "Invalid or duplicate line at CSV row 3." },
        { header + "A1,  ,Hi\n", "Invalid or duplicate line at CSV row 2." },
        { header + "A1,Guard,Hi,extra\n", "Invalid or duplicate line at CSV row 2." },
        { header + "A1,Guard,Hi\n\n\na1,Guard,Hi\n", "Invalid or duplicate line at CSV row 3." },
        { "id,character,text,locale\nA1,Guard,Hi,EN\na1,Guard,Hi, en \n", "Invalid or duplicate line at CSV row 3." },
        { "id,character,text,locale\nA1,Guard,Hi,en--gb\n",
          "Invalid dialogue line, character, language, or take selection." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes.substr (0, 60));
        ImportFixture f;
        // Comparing the file bytes proves that a rejected sheet never reaches disk. The session
        // copy proves the same for memory.
        const auto before = f.file.loadFileAsString();
        const auto saved = f.session;
        EXPECT_EQ (message (f.import (c.bytes)), c.expected);
        expectSameSession (f.session, saved);
        EXPECT_EQ (f.file.loadFileAsString(), before);
    }
}

TEST (DialogueCsv, HeaderAliasesAndLocales)
{
    ImportFixture f;
    // id wins over line_id; any case, spaces around, unknown columns ignored.
    ASSERT_EQ (message (f.import (" Line_ID , Speaker, Dialogue ,Notes\nA1,Guard,Hi,x\nA1,Guard,Hi,x\n")),
               "Invalid or duplicate line at CSV row 3.");
    // Text is stored exactly as given, with its spaces, and a missing locale column gives "und".
    ASSERT_EQ (message (f.import (" Line_ID , Speaker, Dialogue ,Notes\nA1,Newcomer, Hi ,x\n")), "ok");
    EXPECT_EQ (f.summary.added, 1);
    EXPECT_EQ (f.session.lines.back().productionId, "A1");
    EXPECT_EQ (f.session.lines.back().text, " Hi ");
    EXPECT_EQ (f.session.lines.back().locale, "und");

    // When both "line_id" and "ID" appear, ID supplies the production id. B1 and b1 are not
    // duplicates because their locales differ. "gate guard" reuses the existing guard character,
    // and a space-only locale becomes "und".
    ASSERT_EQ (message (f.import ("line_id,ID,character,text,Language\nX,B1,Gate Guard,Hi,en\nY,b1,gate guard,Hi,de\nZ,B2,g,x, \n")), "ok");
    EXPECT_EQ (f.summary.added, 3);
    const auto n = f.session.lines.size();
    EXPECT_EQ (f.session.lines[n - 3].productionId, "B1");
    EXPECT_EQ (f.session.lines[n - 3].locale, "en");
    EXPECT_EQ (f.session.lines[n - 2].locale, "de");
    EXPECT_EQ (f.session.lines[n - 2].characterId, guardId);
    EXPECT_EQ (f.session.lines[n - 1].locale, "und");
}

TEST (DialogueCsv, ReimportRevisionsAndSpeakers)
{
    ImportFixture f;
    const std::string smile = "\xf0\x9f\x98\x80";
    const std::string sheet = "id,character,text,locale\n"
                              "Hero_01,Captain Vale,Hold the line!,en-GB\n"
                              "N1,Newcomer,Smile " + smile + ",en\n"
                              "N2,NEWCOMER,Again,en\n"
                              "N3,newcomer,More,fr\n";
    // All three spellings of Newcomer resolve to one new character, named after the first
    // spelling. That is why only one character is added.
    ASSERT_EQ (message (f.import (sheet)), "ok");
    EXPECT_EQ (f.summary.added, 3);
    EXPECT_EQ (f.summary.revised, 0);
    ASSERT_EQ (f.session.characters.size(), 3u);
    const auto& created = f.session.characters.back();
    EXPECT_EQ (created.identity.name, "Newcomer");
    EXPECT_EQ (created.identity.family, "Human");
    // The new character's voice must equal the one captured from this recipe, and its variation
    // must be the default.
    const auto expected = captureIdentity (gameCharacterRecipe (0, 2), "Newcomer", "Human");
    expectSamePreset (created.identity.voice, expected.voice);
    const IdentityVariation defaults;
    EXPECT_TRUE (sameVariation (created.variation, defaults));
    for (std::size_t i = 2; i < 5; ++i)
    {
        EXPECT_EQ (f.session.lines[i].characterId, created.identity.id);
        // Each new line gets a 32-character id, revision 1 and no approval.
        EXPECT_EQ (f.session.lines[i].id.length(), 32);
        EXPECT_EQ (f.session.lines[i].revision, 1);
        EXPECT_FALSE (f.session.lines[i].approved);
    }
    EXPECT_EQ (f.session.lines[2].text, juce::String::fromUTF8 (("Smile " + smile).c_str()));

    // The same sheet again, from the session as read back: no change, no write.
    DialogueSession reread;
    // Re-reading makes the next import compare against what was saved, not the in-memory copy.
    ASSERT_EQ (message (readDialogueSession (f.file, reread)), "ok");
    f.session = reread;
    const auto bytes = f.file.loadFileAsString();
    const auto modified = f.file.getLastModificationTime();
    // The pause makes any rewrite show a later modification time, so an unchanged time proves no
    // write happened.
    juce::Thread::sleep (20);
    ASSERT_EQ (message (f.import (sheet)), "ok");
    EXPECT_EQ (f.summary.added, 0);
    EXPECT_EQ (f.summary.revised, 0);
    EXPECT_EQ (f.file.loadFileAsString(), bytes);
    EXPECT_EQ (f.file.getLastModificationTime(), modified);
    EXPECT_EQ (f.session.characters.size(), 3u);

    // A changed text loses the approval; a changed ID case keeps it.
    ASSERT_EQ (message (f.import ("id,character,text,locale\nHero_01,captain vale,Hold it!,EN-gb\n")), "ok");
    EXPECT_EQ (f.summary.revised, 1);
    const auto& hero = f.session.lines[0];
    EXPECT_EQ (hero.text, "Hold it!");
    EXPECT_FALSE (hero.approved);
    EXPECT_EQ (hero.revision, 4);
    EXPECT_EQ (hero.locale, "en-GB");
    EXPECT_EQ (hero.takes.size(), 2);
    EXPECT_EQ (hero.selectedTake, 1);
    EXPECT_EQ (hero.scene.amount, sampleSession().lines[0].scene.amount);

    // Approval is set and saved first, so the next import can show that a change in id case alone
    // keeps it.
    f.session.lines[0].approved = true;
    ASSERT_EQ (message (saveDialogueSession (f.file, f.session)), "ok");
    ASSERT_EQ (message (f.import ("id,character,text,locale\nHERO_01,Captain Vale,Hold it!,en-gb\n")), "ok");
    EXPECT_EQ (f.summary.revised, 1);
    EXPECT_EQ (f.session.lines[0].productionId, "HERO_01");
    EXPECT_TRUE (f.session.lines[0].approved);
    // Reading the file through the helper checks that the new id spelling, the locale and the
    // approval reached disk.
    EXPECT_EQ (runHelper ({ "lines", f.file.getFullPathName() }).upToFirstOccurrenceOf ("\n", false, false),
               "HERO_01|en-GB|5|true|2|8");
}

// The host chooses the process locale. Speakers and locales are trimmed and
// speakers compared by one fixed rule, so a sheet gives the same characters
// and lines under "C" and "C.UTF-8", and a session made under one re-imports
// under the other without a change.
TEST (DialogueCsv, TheSameSheetGivesTheSameSessionInEveryLocale)
{
    const std::string sheet = "id,character,text,locale\n"
                              "G1,Guard\xc2\xa0,Halt.,en\n"
                              "H1,\xe3\x80\x80Hero\xe3\x80\x80,Onward.,\xe3\x80\x80" "en \n"
                              "E1,\xc3\x89lodie,Bonjour.,fr\n"
                              "E2,\xc3\xa9lodie,Salut.,fr\n";
    // Running both orders lets each locale serve once to create the session and once to re-import
    // it.
    const std::pair<const char*, const char*> orders[] = { { "C", "C.UTF-8" }, { "C.UTF-8", "C" } };
    for (const auto& [first, second] : orders)
    {
        SCOPED_TRACE (juce::String (first) + " then " + second);
        ImportFixture f;
        // With no characters or lines left, all four rows must be added, which makes the expected
        // count 4.
        f.session.characters.clear();
        f.session.lines.clear();
        ASSERT_EQ (message (saveDialogueSession (f.file, f.session)), "ok");
        {
            // The braces limit the locale to this import. scope.applied must hold, or the test
            // would run under the host's locale and prove nothing.
            test::ProcessLocale scope (first);
            ASSERT_TRUE (scope.applied);
            ASSERT_EQ (message (f.import (sheet)), "ok");
        }
        EXPECT_EQ (f.summary.added, 4);
        juce::StringArray names;
        for (const auto& character : f.session.characters)
            names.add (character.identity.name);
        // The Guard name keeps its trailing bytes while Hero loses the characters around it. This
        // shows which characters the trimming rule removes under either locale.
        const juce::StringArray expected { juce::String::fromUTF8 ("Guard\xc2\xa0"), juce::String ("Hero"),
                                           juce::String::fromUTF8 ("\xc3\x89lodie") };
        EXPECT_EQ (names, expected);
        ASSERT_EQ (f.session.lines.size(), 4u);
        EXPECT_EQ (f.session.lines[1].locale, "en");
        // The two E rows differ only in how their speaker's first letter is written, yet they
        // share one character.
        EXPECT_EQ (f.session.lines[2].characterId, f.session.lines[3].characterId);

        const auto generation = f.session.generation;
        {
            test::ProcessLocale scope (second);
            ASSERT_TRUE (scope.applied);
            ASSERT_EQ (message (f.import (sheet)), "ok");
        }
        EXPECT_EQ (f.summary.added, 0);
        EXPECT_EQ (f.summary.revised, 0);
        // An unchanged generation shows the second import saved nothing.
        EXPECT_EQ (f.session.generation, generation) << "nothing saved";
    }
}

TEST (DialogueCsv, DuplicateNamesCancelAndLimitsAtTheSession)
{
    {
        ImportFixture f;
        f.session.characters[0].identity.name = "guard";
        f.session.characters[1].identity.name = "Guard";
        ASSERT_EQ (message (saveDialogueSession (f.file, f.session)), "ok");
        const auto saved = f.session;
        // Two saved characters that differ only in case make the sheet's speaker ambiguous. The
        // whole import fails even though the earlier "Other" row is fine, and the message uses the
        // sheet's spelling.
        EXPECT_EQ (message (f.import ("id,character,text\nA1,Other,Hi\nA2,GUARD,Hi\n")),
                   "More than one saved character is named GUARD.");
        expectSameSession (f.session, saved);
    }
    {
        ImportFixture f;
        const auto before = f.file.loadFileAsString();
        int polls = 0;
        // The callback returns true on its second poll. The session keeps its two lines and two
        // characters, so "Other" is never created, and the file is untouched.
        EXPECT_EQ (message (f.import ("id,character,text\nA1,Other,Hi\nA2,Other,Hi\n", [&] { return ++polls == 2; })),
                   "CSV import cancelled.");
        EXPECT_EQ (f.session.lines.size(), 2u);
        EXPECT_EQ (f.session.characters.size(), 2u);
        EXPECT_EQ (f.file.loadFileAsString(), before);
    }
    {
        // 256 data rows fit a session that holds none yet.
        ImportFixture f;
        // The path is switched to a file that does not exist yet and the generation is reset.
        // Importing then creates the file, and 256 rows, the most the parser accepts, all fit.
        f.session.lines.clear();
        f.session.generation = 0;
        f.file = f.folder.file ("Empty.tvsession");
        ASSERT_EQ (message (f.import ("id,character,text\n" + dataRows (256))), "ok");
        EXPECT_EQ (f.summary.added, 256);
        EXPECT_EQ (f.session.lines.size(), 256u);
        EXPECT_TRUE (f.file.existsAsFile());
    }
}

// A saved session of lines (production ID, locale) and a WAV folder.
using Lines = std::vector<std::pair<juce::String, juce::String>>;

struct MatchFixture
{
    explicit MatchFixture (const Lines& lines)
    {
        session.lines.clear();
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            // Each line belongs to the hero, and its first argument comes from its 1-based
            // position. The production id and locale come from the pair given for that position.
            auto line = sampleLine (hexName (static_cast<int> (i) + 1), heroId, "Line");
            line.productionId = lines[i].first;
            line.locale = lines[i].second;
            session.lines.push_back (line);
        }
        EXPECT_EQ (message (saveDialogueSession (file, session)), "ok");
        wavs.createDirectory();
    }

    void addWavs (const juce::StringArray& names)
    {
        // With no names the helper is not run, because an empty folder is what the test needs.
        if (! names.isEmpty())
        {
            juce::StringArray arguments { "wavs", wavs.getFullPathName() };
            arguments.addArray (names);
            EXPECT_EQ (runHelper (arguments), "ok");
        }
    }

    juce::Result match (const CancelCallback& cancel = {}) { return matchDialogueWavs (wavs, file, session, summary, cancel); }

    // Counts only the files directly in the takes folder beside the session, so each attached WAV
    // adds one.
    int takeFiles() const { return takes.findChildFiles (juce::File::findFiles, false, "*").size(); }

    SessionFolder folder;
    juce::File file = folder.file ("Scene.tvsession");
    juce::File takes = folder.temp.file ("Scene.takes");
    juce::File wavs = folder.temp.file ("wavs");
    DialogueSession session = sampleSession();
    DialogueImportSummary summary;
};

TEST (DialogueWavMatching, KeysAndAmbiguity)
{
    const Lines hero { { "Hero_01", "en" } };
    const Lines both { { "Hero_01", "en" }, { "Hero_01", "fr" } };
    struct Case
    {
        Lines lines;
        juce::StringArray files;
        int matched, ambiguous, missing;
    };
    // A file matches by the bare production id, by id plus locale joined with "." or "_", or by
    // the name given to the line itself. The extension is matched without regard to case. A file
    // that fits several lines, or several files that fit one line, count as ambiguous and attach
    // nothing. For example, "intro.en.wav" fits both "intro.en" and "intro" in "en", so 2 are
    // ambiguous.
    const Case cases[] = {
        { hero, { "hero_01.wav" }, 1, 0, 0 },
        { hero, { "HERO_01.en.wav" }, 1, 0, 0 },
        { hero, { "hero_01_EN.WAV" }, 1, 0, 0 },
        { hero, { hexName (1) + ".wav", "notes.txt", "hero_01.en.wav.bak" }, 1, 0, 0 },
        { { { "", "en" } }, { hexName (1) + ".Wav", "en.wav" }, 1, 0, 0 },
        { both, { "hero_01.en.wav", "hero_01.fr.wav" }, 2, 0, 0 },
        { both, { "hero_01.wav" }, 0, 2, 0 },
        { both, {}, 0, 0, 2 },
        { { { "intro.en", "fr" }, { "intro", "en" } }, { "intro.en.wav" }, 0, 2, 0 },
        { hero, { "hero_01.wav", "hero_01_en.wav" }, 0, 1, 0 },
        { hero, { "HERO_01.wav", "hero_01.wav" }, 0, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.files.joinIntoString (" "));
        MatchFixture f (c.lines);
        f.addWavs (c.files);
        const auto before = f.file.loadFileAsString();
        ASSERT_EQ (message (f.match()), "ok");
        EXPECT_EQ (f.summary.matched, c.matched);
        EXPECT_EQ (f.summary.ambiguous, c.ambiguous);
        EXPECT_EQ (f.summary.missing, c.missing);
        EXPECT_EQ (f.summary.alreadyAssigned, 0);
        EXPECT_EQ (f.takeFiles(), c.matched);
        EXPECT_EQ (f.summary.firstUnmatched.isEmpty(), c.matched == static_cast<int> (c.lines.size()));
        int filled = 0;
        for (const auto& line : f.session.lines)
            filled += line.takes.size() == 1 && line.selectedTake == 0 && line.revision == 2;
        EXPECT_EQ (filled, c.matched);
        // The session file is rewritten only when at least one line matched.
        if (c.matched == 0)
            EXPECT_EQ (f.file.loadFileAsString(), before);
        else
            EXPECT_NE (f.file.loadFileAsString(), before);
    }
}

TEST (DialogueWavMatching, ScansDirectRegularFilesThroughLinks)
{
    // Only a.wav counts: a link to a regular file outside the folder. The FIFO, the directory, the
    // file in a subfolder, the device link and the socket all leave their lines missing.
    MatchFixture f (Lines { { "A", "en" }, { "B", "en" }, { "C", "en" }, { "D", "en" }, { "E", "en" }, { "F", "en" } });
    f.addWavs ({ "source.wav" });
    const auto outside = f.folder.temp.file ("source.wav");
    ASSERT_TRUE (f.wavs.getChildFile ("source.wav").moveFileTo (outside));
    ASSERT_TRUE (outside.createSymbolicLink (f.wavs.getChildFile ("a.wav"), false));
    ASSERT_EQ (::mkfifo (f.wavs.getChildFile ("b.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (f.wavs.getChildFile ("c.wav").createDirectory());
    ASSERT_TRUE (f.wavs.getChildFile ("sub").createDirectory());
    outside.copyFileTo (f.wavs.getChildFile ("sub").getChildFile ("d.wav"));
    ASSERT_TRUE (talvery::test::makeSpecialFile (talvery::test::SpecialFile::deviceLink, f.wavs.getChildFile ("e.wav")));
    ASSERT_TRUE (talvery::test::makeSpecialFile (talvery::test::SpecialFile::socket, f.wavs.getChildFile ("f.wav")));

    ASSERT_EQ (message (f.match()), "ok");
    EXPECT_EQ (f.summary.matched, 1);
    EXPECT_EQ (f.summary.missing, 5);
    // The first unmatched line is reported as "id / locale", in session order.
    EXPECT_EQ (f.summary.firstUnmatched, "B / en");
    EXPECT_EQ (f.session.lines[0].takes.size(), 1);
}

TEST (DialogueWavMatching, SavesOnceAndSecondRunAttachesNothing)
{
    MatchFixture f (Lines { { "Hero_01", "en" }, { "Hero_02", "en" }, { "Hero_03", "de" } });
    f.session.lines[0].takes = { hexName (0xa1) + ".wav" };
    f.session.lines[0].selectedTake = 0;
    ASSERT_EQ (message (saveDialogueSession (f.file, f.session)), "ok");
    f.addWavs ({ "hero_01.wav", "hero_02.wav" });
    const auto sources = runHelper ({ "sha256", f.wavs.getChildFile ("hero_01.wav").getFullPathName(),
                                      f.wavs.getChildFile ("hero_02.wav").getFullPathName() });
    const int generation = f.session.generation;

    ASSERT_EQ (message (f.match()), "ok");
    EXPECT_EQ (f.summary.alreadyAssigned, 1);
    EXPECT_EQ (f.summary.matched, 1);
    EXPECT_EQ (f.summary.missing, 1);
    EXPECT_EQ (f.summary.firstUnmatched, "Hero_03 / de");
    // One match run saves the session once, so the generation rises by exactly 1.
    EXPECT_EQ (f.session.generation, generation + 1);
    EXPECT_TRUE (dialogueTakePath (f.file, f.session.lines[1].takes[0]).existsAsFile());
    EXPECT_EQ (runHelper ({ "lines", f.file.getFullPathName() }), "Hero_01|en|1|false|1|4\nHero_02|en|2|false|1|4\nHero_03|de|1|false|0|4");

    const auto bytes = f.file.loadFileAsString();
    ASSERT_EQ (message (f.match()), "ok");
    // On the second run both lines already hold takes, so nothing is attached or written and the
    // takes folder keeps its single file.
    EXPECT_EQ (f.summary.alreadyAssigned, 2);
    EXPECT_EQ (f.summary.matched, 0);
    EXPECT_EQ (f.file.loadFileAsString(), bytes);
    EXPECT_EQ (f.takeFiles(), 1);
    // Unchanged hashes show that matching leaves the source WAVs as they were.
    EXPECT_EQ (runHelper ({ "sha256", f.wavs.getChildFile ("hero_01.wav").getFullPathName(),
                            f.wavs.getChildFile ("hero_02.wav").getFullPathName() }),
               sources);
}

TEST (DialogueWavMatching, FailuresLeaveNoStagedTake)
{
    {
        MatchFixture f (Lines { { "A", "en" }, { "B", "en" } });
        f.addWavs ({ "a.wav" });
        f.wavs.getChildFile ("b.wav").replaceWithText ("not audio");
        const auto saved = f.session;
        // One unreadable file fails the whole run with its name prefixed, and no take is left
        // behind for the readable a.wav.
        EXPECT_EQ (message (f.match()), "b.wav: Unsupported or unreadable audio file.");
        EXPECT_EQ (f.takeFiles(), 0);
        expectSameSession (f.session, saved);
    }
    {
        MatchFixture f (Lines { { "A", "en" } });
        f.addWavs ({ "a.wav" });
        const auto saved = f.session;
        // A path to a file and a path that does not exist are both rejected as not being a folder.
        EXPECT_EQ (message (matchDialogueWavs (f.wavs.getChildFile ("a.wav"), f.file, f.session, f.summary, {})),
                   "Select a WAV folder.");
        EXPECT_EQ (message (matchDialogueWavs (f.folder.temp.file ("absent"), f.file, f.session, f.summary, {})),
                   "Select a WAV folder.");

        // Count the polls of a full run on a copy, then cancel at the last one:
        // the poll just before the save.
        MatchFixture probe (Lines { { "A", "en" } });
        probe.addWavs ({ "a.wav" });
        int polls = 0;
        ASSERT_EQ (message (probe.match ([&] { ++polls; return false; })), "ok");
        int calls = 0;
        const auto before = f.file.loadFileAsString();
        // Returning true on the last poll must still cancel with no take file, no session change
        // and no write. calls equal to polls shows the run stops polling once it is cancelled.
        EXPECT_EQ (message (f.match ([&] { return ++calls == polls; })), "WAV matching cancelled.");
        EXPECT_EQ (calls, polls);
        EXPECT_EQ (f.takeFiles(), 0);
        expectSameSession (f.session, saved);
        EXPECT_EQ (f.file.loadFileAsString(), before);
    }
}
} // namespace
} // namespace talvery::recording
