/*
 * Tests the dialogue session model and its .tvsession file: the id and key helpers, the ordered
 * checks of validate with their exact messages, reading that refuses bad or oversized input and
 * leaves the target untouched, and saving that raises the generation only when the file on disk
 * still holds the caller's generation. Each test writes into a fresh SessionFolder and builds its
 * data from sampleSession and the other DialogueTestSupport helpers. python3 serves both as an
 * outside JSON reader and writer and as another process holding the save lock. The lock tests
 * cover waiting, giving up as busy, odd objects at lock paths, and two threads racing in one
 * process.
 */
#include "recording/DialogueSession.h"

#include "core/SaveLock.h"

#include "DialogueTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;
using talvery::test::readBytes;
using talvery::test::writeBytes;

// Error texts are compared verbatim with what the code under test returns, so any change to a
// message there must be made here too.
const juce::String invalidSession = "Invalid session name, ID, or size.";
const juce::String invalidCharacter = "Invalid or duplicate character profile.";
const juce::String invalidLine = "Invalid dialogue line, character, language, or take selection.";
const juce::String usedProductionId = "Production ID is already used for this language.";
const juce::String invalidTakes = "Invalid or duplicate take filename.";
const juce::String changedOnDisk = "Session changed on disk. Reopen it before saving.";
const juce::String missingFile = "Missing or oversized .tvsession file.";
const juce::String unsupported = "Unsupported dialogue session.";

// Maps a Result to "ok" or its error text, so each EXPECT_EQ compares and prints one readable
// string for success and failure alike.
juce::String message (const juce::Result& result) { return result.wasOk() ? juce::String ("ok") : result.getErrorMessage(); }

TEST (DialogueIds, NewIdsAreVersionFourUuidsInLowerCaseHex)
{
    // Collecting 64 fresh ids in a set and expecting 64 entries checks that none repeats within
    // the run.
    std::set<juce::String> seen;
    for (int i = 0; i < 64; ++i)
    {
        const auto id = newDialogueId();
        ASSERT_EQ (id.length(), 32);
        EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;
        // Index 12 holds the UUID version nibble and index 16 the variant nibble, which for
        // version four is one of 8, 9, a or b; the 32-character length means the id carries no
        // dashes.
        EXPECT_EQ (id[12], '4');
        EXPECT_TRUE (juce::String ("89ab").containsChar (id[16]));
        seen.insert (id);
    }
    EXPECT_EQ (seen.size(), 64u);
    // The key lowercases both the production ID and the locale and joins them with a slash, so IDs
    // differing only in letter case collide within one language.
    EXPECT_EQ (productionKey ("Hero_01", "EN-gb"), "hero_01/en-gb");

    const auto session = sampleSession();
    ASSERT_NE (session.character (guardId), nullptr);
    EXPECT_EQ (session.character (guardId)->identity.name, "Gate Guard");
    // Lookup by id matches exactly: the same id in upper case finds no character.
    EXPECT_EQ (session.character (guardId.toUpperCase()), nullptr);
}

TEST (DialogueValidate, ChecksInOrderWithTheirMessages)
{
    // Each case names itself, changes a fresh sample session, and gives the single message
    // validate must return, or "ok".
    struct Case
    {
        const char* what;
        std::function<void (DialogueSession&)> change;
        juce::String expected;
    };
    // Gives a writable reference to line i of the session, so the cases can change lines in place.
    auto line = [] (DialogueSession& s, int i) -> DialogueLine& { return s.lines[static_cast<std::size_t> (i)]; };
    // Pairs of cases pin the limits: names of 80 and 81 characters, locales of 24 and 25, and text
    // of 4001 characters refused while 4000 characters above U+FFFF (16,000 bytes in UTF-8) pass,
    // so text length counts characters. Resizing to 65 copies the first profile and so repeats its
    // id, yet the session message wins, so the count is checked before the profiles. Production
    // IDs clash per language through productionKey: Hero_01 and hero_01 both give hero_01/en,
    // while the en and fr keys differ.
    const std::vector<Case> cases {
        { "the sample", [] (DialogueSession&) {}, "ok" },
        { "name of 80 characters", [] (DialogueSession& s) { s.name = juce::String::repeatedString ("n", 80); }, "ok" },
        { "name of 81 characters", [] (DialogueSession& s) { s.name = juce::String::repeatedString ("n", 81); }, invalidSession },
        { "blank name", [] (DialogueSession& s) { s.name = "   "; }, invalidSession },
        { "upper-case session id", [] (DialogueSession& s) { s.id = s.id.toUpperCase(); }, invalidSession },
        { "generation 2147483647", [] (DialogueSession& s) { s.generation = 2147483647; }, invalidSession },
        { "65 characters", [] (DialogueSession& s) { s.characters.resize (65, s.characters[0]); }, invalidSession },
        { "repeated character", [] (DialogueSession& s) { s.characters[1].identity.id = heroId; }, invalidCharacter },
        { "character id with dashes", [] (DialogueSession& s) { s.characters[0].identity.id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"; }, invalidCharacter },
        { "variation out of range", [] (DialogueSession& s) { s.characters[1].variation.diversity = 101.0f; }, invalidCharacter },
        { "repeated line id", [&] (DialogueSession& s) { line (s, 1).id = line (s, 0).id; }, invalidLine },
        { "unknown character", [&] (DialogueSession& s) { line (s, 1).characterId = sessionId; }, invalidLine },
        { "text of 4001 characters", [&] (DialogueSession& s) { line (s, 1).text = juce::String::repeatedString ("x", 4001); }, invalidLine },
        { "text of 4000 characters above U+FFFF",
          [&] (DialogueSession& s) { line (s, 1).text = juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x98\x80"), 4000); }, "ok" },
        { "scene out of range", [&] (DialogueSession& s) { line (s, 1).scene.amount = 101.0f; }, invalidLine },
        { "locale en-GB", [&] (DialogueSession& s) { line (s, 1).locale = "en-GB"; }, "ok" },
        { "locale -en", [&] (DialogueSession& s) { line (s, 1).locale = "-en"; }, invalidLine },
        { "locale en-", [&] (DialogueSession& s) { line (s, 1).locale = "en-"; }, invalidLine },
        { "locale en--gb", [&] (DialogueSession& s) { line (s, 1).locale = "en--gb"; }, invalidLine },
        { "empty locale", [&] (DialogueSession& s) { line (s, 1).locale = ""; }, invalidLine },
        { "locale of 24 characters", [&] (DialogueSession& s) { line (s, 1).locale = juce::String::repeatedString ("a", 24); }, "ok" },
        { "locale of 25 characters", [&] (DialogueSession& s) { line (s, 1).locale = juce::String::repeatedString ("a", 25); }, invalidLine },
        { "locale en_GB", [&] (DialogueSession& s) { line (s, 1).locale = "en_GB"; }, invalidLine },
        { "production ID starting with a dot", [&] (DialogueSession& s) { line (s, 1).productionId = ".hero"; }, invalidLine },
        { "production ID with a space", [&] (DialogueSession& s) { line (s, 1).productionId = "hero 2"; }, invalidLine },
        { "revision 0", [&] (DialogueSession& s) { line (s, 1).revision = 0; }, invalidLine },
        { "Hero_01 and hero_01 in en",
          [&] (DialogueSession& s) { line (s, 0).locale = "en"; line (s, 1).productionId = "hero_01"; line (s, 1).locale = "en"; },
          usedProductionId },
        { "Hero_01 in en and hero_01 in fr",
          [&] (DialogueSession& s) { line (s, 0).locale = "en"; line (s, 1).productionId = "hero_01"; line (s, 1).locale = "fr"; }, "ok" },
        { "one take in capitals, selected",
          [&] (DialogueSession& s) { line (s, 1).takes = { hexName (7) + ".WAV" }; line (s, 1).selectedTake = 0; }, "ok" },
        { "one take, selection 1",
          [&] (DialogueSession& s) { line (s, 1).takes = { hexName (7) + ".WAV" }; line (s, 1).selectedTake = 1; }, invalidLine },
        { "no takes, selection 0", [&] (DialogueSession& s) { line (s, 1).selectedTake = 0; }, invalidLine },
        { "33 takes", [&] (DialogueSession& s) {
              // Adds 33 distinct, well-formed take names, so the refusal can come only from their
              // number, not from the names.
              for (int i = 0; i < 33; ++i)
                  line (s, 1).takes.add (hexName (100 + i) + ".wav");
              // A selection inside the takes is set so that the selection check cannot be what
              // fails.
              line (s, 1).selectedTake = 0; }, invalidLine },
        { "the same take twice",
          [&] (DialogueSession& s) { line (s, 1).takes = { hexName (7) + ".wav", hexName (7) + ".wav" }; line (s, 1).selectedTake = 0; },
          invalidTakes },
        { "take named in capitals",
          [&] (DialogueSession& s) { line (s, 1).takes = { hexName (0xab).toUpperCase() + ".wav" }; line (s, 1).selectedTake = 0; },
          invalidTakes },
        { "take that climbs out",
          [&] (DialogueSession& s) { line (s, 1).takes = { "../x.wav" }; line (s, 1).selectedTake = 0; }, invalidTakes },
        // The first failure in order decides: a bad line before a bad take.
        { "bad take on line 1, bad locale on line 2",
          [&] (DialogueSession& s) { line (s, 0).takes.set (0, "x.wav"); line (s, 1).locale = "-en"; }, invalidTakes },
        { "bad locale on line 1, bad take on line 2",
          [&] (DialogueSession& s) { line (s, 0).locale = "-en"; line (s, 1).takes = { "x.wav" }; line (s, 1).selectedTake = 0; },
          invalidLine },
    };
    // Each case starts from a fresh sample, so no change leaks into the next case.
    for (const auto& c : cases)
    {
        auto session = sampleSession();
        c.change (session);
        EXPECT_EQ (message (validate (session)), c.expected) << c.what;
    }
}

TEST (DialogueValidate, TakeNames)
{
    // hexName gives a lowercase hex name of the length validTake expects; dropping or adding one
    // digit below fails, so that length is exact.
    const juce::String hex = hexName (0x5eed);
    EXPECT_TRUE (validTake (hex + ".wav"));
    EXPECT_TRUE (validTake (hex + ".WaV"));
    // Refused here: upper-case hex, other or extra extensions, no extension, one digit fewer or
    // more, a relative path, an extension alone and a non-hex digit; only the extension's letter
    // case is free.
    for (const auto& bad : { hex.toUpperCase() + ".wav", hex + ".wave", hex + ".wav.txt", hex, hex.substring (1) + ".wav",
                             hex + "0.wav", juce::String ("../x.wav"), juce::String (".wav"), hex.replace ("0", "g") + ".wav" })
        EXPECT_FALSE (validTake (bad)) << bad;
}

// The saved file through python's json: keys in order, types, the embedded
// profiles, CR LF, no BOM and free text intact; python's own file reads back.
TEST (DialogueFile, OtherProgramsReadAndWriteIt)
{
    // TALVERY_PYTHON is a build-time path to python3 that is empty when none was found; the
    // assertion stops the test rather than running it without the outside reader.
    ASSERT_STRNE (TALVERY_PYTHON, "") << "python3 is needed (tools/setup.sh installs it)";
    SessionFolder folder;
    auto session = sampleSession();
    // Free text and a free name go into the first line and the first character, so python's check
    // and the read-back both see them.
    session.lines[0].text = freeText();
    session.characters[0].identity.name = freeName();
    const auto file = folder.file ("Dock.tvsession");
    ASSERT_EQ (message (saveDialogueSession (file, session)), "ok");

    // runPython returns the script's printed outcome; "check" inspects the saved bytes as the
    // comment above the test lists.
    EXPECT_EQ (runPython ({ "check", file.getFullPathName() }), "ok");

    DialogueSession read;
    ASSERT_EQ (message (readDialogueSession (file, read)), "ok");
    expectSameSession (read, session);
    EXPECT_EQ (read.lines[0].text.length(), 21);

    const auto fromPython = folder.file ("Python.tvsession");
    // "rewrite" lets python write its own file from ours, changing the second line's text and the
    // second character's name; expected mirrors exactly those two changes below.
    ASSERT_EQ (runPython ({ "rewrite", file.getFullPathName(), fromPython.getFullPathName() }), "ok");
    DialogueSession rewritten;
    ASSERT_EQ (message (readDialogueSession (fromPython, rewritten)), "ok");
    auto expected = session;
    expected.lines[1].text = freeText();
    expected.characters[1].identity.name = freeName();
    expectSameSession (rewritten, expected);
}

// A session file with one change made to its JSON.
juce::File changedCopy (SessionFolder& folder, const juce::File& source, const juce::String& name,
                        const std::function<void (juce::var&)>& change)
{
    // The copy is parsed, changed and written back by JUCE's own JSON writer, so its layout
    // differs from the saver's, and the reader must accept that formatting, as the "ok" case below
    // shows.
    juce::var root;
    EXPECT_TRUE (juce::JSON::parse (source.loadFileAsString(), root).wasOk());
    change (root);
    const auto file = folder.file (name);
    file.replaceWithText (juce::JSON::toString (root));
    return file;
}

// Assumes lines is an array with at least one entry; the sample session has at least two.
juce::var& firstLine (juce::var& root) { return root["lines"].getArray()->getReference (0); }

TEST (DialogueFile, ReadingRefusesWhatItCannotUse)
{
    SessionFolder folder;
    auto saved = sampleSession();
    const auto file = folder.file ("Dock.tvsession");
    ASSERT_EQ (message (saveDialogueSession (file, saved)), "ok");

    struct Case
    {
        const char* what;
        std::function<void (juce::var&)> change;
        juce::String expected;
    };
    // Generations 0 and -1 give the revision message, while a fraction, a string or a value past
    // 32 bits counts as an unsupported file. The last two cases parse: one then fails validation
    // and the other passes with no production ID, so reading validates after parsing and treats
    // the ID as optional.
    const std::vector<Case> cases {
        { "generation 0", [] (juce::var& r) { r.getDynamicObject()->setProperty ("generation", 0); }, "Invalid dialogue session revision." },
        { "generation -1", [] (juce::var& r) { r.getDynamicObject()->setProperty ("generation", -1); }, "Invalid dialogue session revision." },
        { "generation 1.5", [] (juce::var& r) { r.getDynamicObject()->setProperty ("generation", 1.5); }, unsupported },
        { "generation \"3\"", [] (juce::var& r) { r.getDynamicObject()->setProperty ("generation", "3"); }, unsupported },
        { "generation beyond 32 bits", [] (juce::var& r) { r.getDynamicObject()->setProperty ("generation", juce::int64 (1) << 32); }, unsupported },
        { "other schema", [] (juce::var& r) { r.getDynamicObject()->setProperty ("schema", "talvery.dialogue-session.v2"); }, unsupported },
        { "lines not an array", [] (juce::var& r) { r.getDynamicObject()->setProperty ("lines", "none"); }, unsupported },
        { "character not a profile", [] (juce::var& r) { r["characters"].getArray()->set (1, "{}"); }, "Invalid character profile in session." },
        { "line without revision", [] (juce::var& r) { firstLine (r).getDynamicObject()->removeProperty ("revision"); }, "Invalid dialogue line in session." },
        { "approved as 1", [] (juce::var& r) { firstLine (r).getDynamicObject()->setProperty ("approved", 1); }, "Invalid dialogue line in session." },
        { "scene of another schema", [] (juce::var& r) { firstLine (r).getDynamicObject()->setProperty ("scene", juce::var (new juce::DynamicObject())); },
          "Invalid dialogue line in session." },
        { "production ID as a number", [] (juce::var& r) { firstLine (r).getDynamicObject()->setProperty ("productionId", 5); },
          "Invalid production ID in session." },
        { "take as a number", [] (juce::var& r) { firstLine (r)["takes"].getArray()->set (0, 7); }, "Invalid take filename." },
        { "selection outside the takes", [] (juce::var& r) { firstLine (r).getDynamicObject()->setProperty ("selectedTake", 2); }, invalidLine },
        { "production ID missing", [] (juce::var& r) { firstLine (r).getDynamicObject()->removeProperty ("productionId"); }, "ok" },
    };
    // Counter giving each changed copy its own file name.
    int n = 0;
    for (const auto& c : cases)
    {
        const auto copy = changedCopy (folder, file, "case" + juce::String (n++) + ".tvsession", c.change);
        // The target starts as a renamed sample, so a failed read that touched any field would
        // show in expectSameSession.
        auto untouched = sampleSession();
        untouched.name = "Untouched";
        auto session = untouched;
        EXPECT_EQ (message (readDialogueSession (copy, session)), c.expected) << c.what;
        // On failure the target must be unchanged; on success the removed production ID reads back
        // as empty.
        if (c.expected != "ok")
            expectSameSession (session, untouched);
        else
            EXPECT_TRUE (session.lines[0].productionId.isEmpty());
    }

    // The extension in any case; anything else, or nothing there, is refused.
    const auto upper = folder.file ("DOCK.TVSESSION");
    // The upper-case copy shows that the .tvsession extension is matched in any letter case.
    ASSERT_TRUE (file.copyFileTo (upper));
    DialogueSession session;
    EXPECT_EQ (message (readDialogueSession (upper, session)), "ok");
    EXPECT_EQ (session.generation, 1);
    const auto json = folder.file ("Dock.json");
    ASSERT_TRUE (file.copyFileTo (json));
    EXPECT_EQ (message (readDialogueSession (json, session)), missingFile);
    EXPECT_EQ (message (readDialogueSession (folder.file ("None.tvsession"), session)), missingFile);
    // A missing file, a wrong extension and a folder all give the same message.
    EXPECT_EQ (message (readDialogueSession (folder.temp.folder, session)), missingFile);

    // Not UTF-8, or not JSON.
    const auto latin = folder.file ("Latin.tvsession");
    // The byte 0xe9 standing alone is not valid UTF-8, so the file is refused as unsupported.
    writeBytes (latin, "{\"schema\": \"caf\xe9\"}");
    EXPECT_EQ (message (readDialogueSession (latin, session)), unsupported);
    const auto broken = folder.file ("Broken.tvsession");
    // Cutting the saved file after 200 bytes leaves JSON that cannot be parsed.
    writeBytes (broken, readBytes (file).substr (0, 200));
    EXPECT_EQ (message (readDialogueSession (broken, session)), unsupported);

    // Half of a surrogate pair is no character, and no writer of ours makes one:
    // the text is not strict JSON. The whole pair is the character it encodes.
    auto text = readBytes (file);
    // Finds the second line's text in the saved bytes; replacing its first three bytes, "Who",
    // with an escape plus "Who" splices the escape in front and keeps the rest of the line.
    const auto at = text.find ("Who goes there?");
    ASSERT_NE (at, std::string::npos);
    auto halfText = text;
    halfText.replace (at, 3, "\\ud83dWho");
    const auto half = folder.file ("Half.tvsession");
    writeBytes (half, halfText);
    // A lone high-surrogate escape makes the whole file refused as unsupported.
    EXPECT_EQ (message (readDialogueSession (half, session)), unsupported);
    text.replace (at, 3, "\\ud83d\\ude00Who");
    writeBytes (half, text);
    ASSERT_EQ (message (readDialogueSession (half, session)), "ok");
    // The decoded pair becomes one character above U+FFFF, and the surrounding spaces survive, so
    // the reader does not trim free text.
    EXPECT_EQ (session.lines[1].text, juce::String::fromUTF8 ("  \xf0\x9f\x98\x80Who goes there?  "));
}

TEST (DialogueFile, SizeLimits)
{
    SessionFolder folder;
    auto session = sampleSession();
    // The 80 extra lines of 3800 characters add 304,000 bytes of text, which together with the
    // rest of the manifest passes the 300 KiB check below.
    for (int i = 0; i < 80; ++i)
        session.lines.push_back (sampleLine (hexName (100 + i), heroId, juce::String::repeatedString ("abcd", 950)));
    const auto file = folder.file ("Long.tvsession");
    ASSERT_EQ (message (saveDialogueSession (file, session)), "ok");
    EXPECT_GT (file.getSize(), 300 * 1024);
    DialogueSession read;
    ASSERT_EQ (message (readDialogueSession (file, read)), "ok");
    expectSameSession (read, session);

    // Padded to the limit it still reads; one byte more and it does not.
    auto text = readBytes (file);
    // Pads with trailing spaces, which JSON allows after the value, to exactly maxSessionBytes;
    // the 8388609-byte file below is one byte over, so the limit is 8388608 bytes inclusive.
    text.append (static_cast<std::size_t> (maxSessionBytes) - text.size(), ' ');
    const auto full = folder.file ("Full.tvsession");
    writeBytes (full, text);
    EXPECT_EQ (message (readDialogueSession (full, read)), "ok");
    writeBytes (full, text + " ");
    ASSERT_EQ (full.getSize(), 8388609);
    // A name set before the refused read must survive it, as with the other failed reads.
    read.name = "Kept";
    EXPECT_EQ (message (readDialogueSession (full, read)), missingFile);
    EXPECT_EQ (read.name, "Kept");

    // 256 lines of 4000 characters above U+FFFF: 12 bytes each once escaped.
    auto huge = sampleSession();
    // One line's text is 4000 × 12 = 48,000 bytes escaped, so 256 lines make 12,288,000 bytes,
    // past the 8,388,608-byte limit, while validate still accepts every line.
    const auto emoji = juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x98\x80"), 4000);
    huge.lines.clear();
    for (int i = 0; i < 256; ++i)
        huge.lines.push_back (sampleLine (hexName (1000 + i), guardId, emoji));
    ASSERT_EQ (message (validate (huge)), "ok");
    const auto hugeFile = folder.file ("Huge.tvsession");
    // The size check refuses the save before anything is written: no file appears and the
    // generation stays at 0.
    EXPECT_EQ (message (saveDialogueSession (hugeFile, huge)), "Session manifest exceeds 8 MiB.");
    EXPECT_FALSE (hugeFile.exists());
    EXPECT_EQ (huge.generation, 0);
}

TEST (DialogueFile, SavingKeepsTheGenerationHonest)
{
    SessionFolder folder;
    auto session = sampleSession();

    // Saving insists on the extension just as reading does.
    EXPECT_EQ (message (saveDialogueSession (folder.file ("Dock.json"), session)), "Use the .tvsession file extension.");
    auto invalid = session;
    invalid.name = " ";
    EXPECT_EQ (message (saveDialogueSession (folder.file ("Bad.tvsession"), invalid)), invalidSession);
    // An invalid session is refused before anything reaches the disk.
    EXPECT_FALSE (folder.file ("Bad.tvsession").exists());

    // A new session never takes over a path that holds anything.
    const auto taken = folder.file ("Taken.tvsession");
    writeBytes (taken, "not a session");
    // Generation 0 marks a session never saved; its save needs an empty path, and any existing
    // file counts as a change on disk.
    EXPECT_EQ (message (saveDialogueSession (taken, session)), changedOnDisk);
    EXPECT_EQ (readBytes (taken), "not a session");
    EXPECT_EQ (session.generation, 0);

    const auto file = folder.file ("Dock.tvsession");
    ASSERT_EQ (message (saveDialogueSession (file, session)), "ok");
    // A successful save raises the caller's generation in place, from 0 to 1, matching the number
    // written to the file.
    EXPECT_EQ (session.generation, 1);
    DialogueSession read;
    ASSERT_EQ (message (readDialogueSession (file, read)), "ok");
    EXPECT_EQ (read.generation, 1);

    // The same session again as a new one (generation 0) is refused too.
    auto again = sampleSession();
    EXPECT_EQ (message (saveDialogueSession (file, again)), changedOnDisk);

    // stale keeps generation 1 while the next save moves the file to 2; saving stale then compares
    // 1 with the file's 2 and is refused, leaving the file's bytes and stale's generation as they
    // were.
    auto stale = session;
    session.lines[1].text = "Second save";
    ASSERT_EQ (message (saveDialogueSession (file, session)), "ok");
    EXPECT_EQ (session.generation, 2);
    const auto before = readBytes (file);
    stale.lines[1].text = "Lost update";
    EXPECT_EQ (message (saveDialogueSession (file, stale)), changedOnDisk);
    EXPECT_EQ (stale.generation, 1);
    EXPECT_EQ (readBytes (file), before);
    ASSERT_EQ (message (readDialogueSession (file, read)), "ok");
    EXPECT_EQ (read.lines[1].text, "Second save");
    EXPECT_EQ (read.generation, 2);

    // The saves leave no temporary file and no lock file behind.
    EXPECT_EQ (folder.temp.names(), juce::StringArray ({ "Dock.tvsession", "Taken.tvsession" }));

    // Gone from disk: a saved session cannot recreate it unnoticed.
    ASSERT_TRUE (file.deleteFile());
    // With the file deleted, a session at generation 2 finds nothing to match and is refused
    // rather than writing a new file.
    EXPECT_EQ (message (saveDialogueSession (file, session)), changedOnDisk);
    EXPECT_FALSE (file.exists());
}

// The reader takes generations up to 2147483646, so a session there can be
// opened but not saved again: its next file could never be read.
TEST (DialogueFile, TheLastGenerationIsNeverSavedPast)
{
    SessionFolder folder;
    auto session = sampleSession();
    const auto first = folder.file ("First.tvsession");
    ASSERT_EQ (message (saveDialogueSession (first, session)), "ok");
    // Makes a copy of the first file with only its generation rewritten.
    const auto at = [&] (const juce::String& name, int generation)
    { return changedCopy (folder, first, name, [=] (juce::var& r) { r.getDynamicObject()->setProperty ("generation", generation); }); };

    // 2147483646 is the highest generation the reader accepts; saving from it would write
    // 2147483647, which validate refuses, so the save fails and the file keeps its bytes.
    const auto last = at ("Last.tvsession", 2147483646);
    DialogueSession read;
    ASSERT_EQ (message (readDialogueSession (last, read)), "ok");
    const auto before = readBytes (last);
    read.lines[0].text = "Never written";
    EXPECT_EQ (message (saveDialogueSession (last, read)), "Invalid dialogue session revision.");
    EXPECT_EQ (read.generation, 2147483646);
    EXPECT_EQ (readBytes (last), before);

    const auto nextToLast = at ("NextToLast.tvsession", 2147483645);
    ASSERT_EQ (message (readDialogueSession (nextToLast, read)), "ok");
    read.lines[0].text = "Written";
    // From 2147483645 one more save is still possible, and it lands on 2147483646.
    ASSERT_EQ (message (saveDialogueSession (nextToLast, read)), "ok");
    EXPECT_EQ (read.generation, 2147483646);
    DialogueSession reopened;
    ASSERT_EQ (message (readDialogueSession (nextToLast, reopened)), "ok");
    EXPECT_EQ (reopened.generation, 2147483646);
    EXPECT_EQ (reopened.lines[0].text, "Written");
    // Reopened at the last generation, it is refused like the first file.
    EXPECT_EQ (message (saveDialogueSession (nextToLast, reopened)), "Invalid dialogue session revision.");
}

// Another process holding the lock (here python with lockf on the lock file
// beside the session; or on the one of an earlier build, named for the path
// in other letter case) holds our save for at most 500 ms: released
// within that time the save goes on, and fails when the other saved meanwhile;
// held longer, the save fails as busy and leaves file and session alone.
TEST (DialogueLock, WaitsBrieflyForAnotherProcess)
{
    ASSERT_STRNE (TALVERY_PYTHON, "") << "python3 is needed (tools/setup.sh installs it)";
    // otherSaves makes the python holder also save while it holds the lock, moving the file to
    // generation 2 before it releases.
    for (const bool otherSaves : { false, true })
    {
        SessionFolder folder;
        auto session = sampleSession();
        const auto file = folder.file ("Dock.tvsession");
        ASSERT_EQ (message (saveDialogueSession (file, session)), "ok");
        LockHolder holder (file, otherSaves);
        ASSERT_TRUE (holder.locked());

        auto copy = session;
        auto save = std::async (std::launch::async, [&] { return saveDialogueSession (file, copy); });
        // After 100 ms the save must still be pending, which shows it is waiting on the lock
        // rather than failing or writing at once.
        EXPECT_EQ (save.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout) << "the save did not wait";
        holder.release();
        // Once the lock is released the save must finish; the 10 s only guards against a hung
        // test.
        ASSERT_EQ (save.wait_for (std::chrono::seconds (10)), std::future_status::ready);
        const auto result = save.get();
        EXPECT_TRUE (holder.finish());

        DialogueSession read;
        ASSERT_EQ (message (readDialogueSession (file, read)), "ok");
        // Either way the file ends at generation 2: written by our save, or by the holder while
        // our copy still said 1.
        EXPECT_EQ (read.generation, 2);
        EXPECT_EQ (message (result), otherSaves ? changedOnDisk : juce::String ("ok"));
        // A refused save leaves copy at 1; a successful one raises it to 2.
        EXPECT_EQ (copy.generation, otherSaves ? 1 : 2);
    }

    for (const bool earlierBuild : { false, true })
    {
        SCOPED_TRACE (earlierBuild ? "held by an earlier build" : "held beside the session");
        SessionFolder folder;
        auto session = sampleSession();
        const auto file = folder.file ("Dock.tvsession");
        ASSERT_EQ (message (saveDialogueSession (file, session)), "ok");
        const auto before = readBytes (file);
        LockHolder holder (file, false, earlierBuild);
        ASSERT_TRUE (holder.locked());
        auto copy = session;
        copy.lines[1].text = "Never written";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (message (saveDialogueSession (file, copy)), "Session is busy in another program; nothing saved.");
        // 450 ms leaves slack below the 500 ms wait, so timer rounding cannot fail the check.
        EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (450)) << "gave up without waiting";
        EXPECT_EQ (copy.generation, 1);
        EXPECT_TRUE (readBytes (file) == before);

        EXPECT_TRUE (holder.finish());
        // Once the holder has finished, the same copy, still at generation 1, saves normally.
        EXPECT_EQ (message (saveDialogueSession (file, copy)), "ok");
        EXPECT_EQ (copy.generation, 2);
    }
}

// What stands at a save lock's paths blocks no save and is left as it was:
// at the lock file's path beside the session (the lock is then taken in the
// account's local lock folder), where the last earlier build kept it in the
// account's lock folder, or where the builds before kept it in the folder
// every account shares.
TEST (DialogueLock, NothingAtALockPathFailsTheSave)
{
    SessionFolder folder;
    auto session = sampleSession();
    const auto file = folder.file ("Dock.tvsession");
    ASSERT_EQ (message (saveDialogueSession (file, session)), "ok");
    // The lock file beside the session is hidden behind a leading dot and carries a .lock suffix.
    const auto beside = file.getSiblingFile (".Dock.tvsession.lock");
    const auto lock = lockFileOf (file);
    const auto shared = sharedLockFileOf (file);
    const auto path = [] (const juce::File& f) { return f.getFullPathName().toRawUTF8(); };
    // What stands at a path, as far as a save could change it.
    const auto at = [] (const juce::File& f)
    {
        // lstat describes the path itself, so a link is reported as a link rather than as what it
        // points to, and a FIFO is never opened for reading.
        struct stat status {};
        if (::lstat (f.getFullPathName().toRawUTF8(), &status) != 0)
            return juce::String ("nothing");
        if (S_ISLNK (status.st_mode))
            return "link to " + f.getLinkedTarget().getFullPathName();
        if (S_ISFIFO (status.st_mode))
            return juce::String ("FIFO");
        return S_ISDIR (status.st_mode) ? juce::String ("folder") : juce::String (readBytes (f));
    };
    // Each case puts one object at a lock path, names that path in at, and removes the object
    // afterwards so the next case starts clear.
    const struct
    {
        const char* what;
        std::function<bool()> put;
        std::function<void()> remove;
        juce::File at; // the path to see left as it was
    } cases[] {
        { "a folder at the lock file's path",
          [&] { return beside.deleteFile() && beside.createDirectory().wasOk(); }, [&] { beside.deleteFile(); }, beside },
        { "a link to the session at the lock file's path",
          [&] { return beside.deleteFile() && ::symlink (path (file), path (beside)) == 0; }, [&] { beside.deleteFile(); }, beside },
        { "a FIFO at the lock file's path",
          [&] { return beside.deleteFile() && ::mkfifo (path (beside), 0600) == 0; }, [&] { beside.deleteFile(); }, beside },
        { "another account's file at the lock file's path",
          [&] {
              writeBytes (beside, "another account's lock file");
              (void) ::chown (path (beside), 65534, 65534); // as root; a plain user's run keeps it as its own
              return beside.existsAsFile();
          },
          [&] { beside.deleteFile(); }, beside },
        { "a folder at the earlier build's lock path",
          [&] { return lock.getParentDirectory().createDirectory().wasOk() && lock.createDirectory().wasOk(); }, [&] { lock.deleteFile(); }, lock },
        { "the earlier build's lock folder open to other accounts",
          [&] { return lock.getParentDirectory().createDirectory().wasOk() && ::chmod (path (lock.getParentDirectory()), 0777) == 0; },
          [&] { ::chmod (path (lock.getParentDirectory()), 0700); }, lock },
        { "a folder at the old shared lock path",
          [&] { return shared.createDirectory().wasOk(); }, [&] { shared.deleteFile(); }, shared },
        { "another account's file at the old shared lock path",
          [&] {
              writeBytes (shared, "another account's lock file");
              (void) ::chown (path (shared), 65534, 65534); // as root; a plain user's run keeps it as its own
              return shared.existsAsFile();
          },
          [&] { shared.deleteFile(); }, shared },
        { "a link to the session at the old shared lock path",
          [&] { return ::symlink (path (file), path (shared)) == 0; }, [&] { shared.deleteFile(); }, shared },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A case whose object cannot be put in place stops the test rather than passing without
        // testing anything.
        ASSERT_TRUE (c.put());
        const auto before = at (c.at);
        // The session is reused across cases, so each save must raise the generation by exactly
        // one from where the last case left it.
        const auto generation = session.generation;
        session.lines[1].text = "Saved at " + juce::String (generation);
        EXPECT_EQ (message (saveDialogueSession (file, session)), "ok");
        EXPECT_EQ (session.generation, generation + 1);
        // The path is described again after the save; equal descriptions mean the save neither
        // replaced the object nor wrote through it.
        EXPECT_EQ (at (c.at), before) << "left as it was";
        c.remove();
    }
    // The cases at the beside path make the save take its lock in the local lock folder, so the
    // lock file left there is removed here.
    localSaveLockFolder().getChildFile (lockNameOf (file)).deleteFile();
}

// Two threads of this process save copies at one generation at once: exactly
// one wins each round.
TEST (DialogueLock, OneWinnerPerRoundInOneProcess)
{
    SessionFolder folder;
    auto session = sampleSession();
    const auto file = folder.file ("Dock.tvsession");
    ASSERT_EQ (message (saveDialogueSession (file, session)), "ok");

    // 200 rounds give the two saves many chances to overlap.
    constexpr int rounds = 200;
    int badRounds = 0;
    for (int round = 0; round < rounds; ++round)
    {
        DialogueSession copies[2] { session, session };
        copies[0].lines[1].text = "first " + juce::String (round);
        copies[1].lines[1].text = "second " + juce::String (round);
        // Each thread bumps the counter and spins until both have done so, so the two saves start
        // as close together as possible.
        std::atomic<int> ready { 0 };
        juce::Result results[2] { juce::Result::ok(), juce::Result::ok() };
        auto run = [&] (int k) {
            ready.fetch_add (1);
            while (ready.load() < 2)
            {
            }
            results[k] = saveDialogueSession (file, copies[k]);
        };
        std::thread a (run, 0);
        std::thread b (run, 1);
        a.join();
        b.join();

        // Exactly one save may succeed: two would mean both wrote over the same generation, and
        // none would mean both were refused.
        const int wins = (results[0].wasOk() ? 1 : 0) + (results[1].wasOk() ? 1 : 0);
        if (wins != 1)
        {
            ++badRounds;
            // After a bad round the copies no longer share a known base, so the loop stops and the
            // counter reports the failure.
            break;
        }
        const int winner = results[0].wasOk() ? 0 : 1;
        // The loser found the file already at a newer generation than its copy and got the
        // changed-on-disk message.
        EXPECT_EQ (results[1 - winner].getErrorMessage(), changedOnDisk);
        session = copies[winner];
        // The first save made generation 1 and each round adds one, so round 0 ends at 2 and round
        // r at r + 2.
        ASSERT_EQ (session.generation, round + 2);
    }
    EXPECT_EQ (badRounds, 0);
    DialogueSession read;
    ASSERT_EQ (message (readDialogueSession (file, read)), "ok");
    // The file on disk must equal the last winner's copy.
    expectSameSession (read, session);
}
} // namespace
} // namespace talvery::recording
