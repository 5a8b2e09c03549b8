#include "core/BrowserStore.h"
#include "core/JsonFiles.h"
#include "core/PresetStore.h"
#include "game/ArcadeClient.h"
#include "game/GameRecords.h"
#include "recording/AudioClip.h"
#include "recording/CharacterIdentity.h"
#include "recording/DialogueExport.h"
#include "recording/DialogueSession.h"
#include "recording/EngineExport.h"
#include "recording/DialogueTestSupport.h"
#include "support/BrowserLockFile.h"
#include "support/FailingCalls.h"
#include "support/FileSizeLimit.h"
#include "support/JsonReadBack.h"
#include "support/ReplacedMeanwhile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace talvery
{
using namespace recording::testing;

namespace
{

// The text with the integer that follows `marker` raised by 2^64: JUCE's
// parser wrapped such a number round to the integer written.
juce::String wrapped (const juce::String& text, const juce::String& marker)
{
    const auto at = text.indexOf (marker);
    if (at < 0)
        return {};
    const auto start = at + marker.length();
    auto end = start;
    while (juce::CharacterFunctions::isDigit (text[end]))
        ++end;
    auto value = (static_cast<unsigned __int128> (1) << 64) + static_cast<unsigned __int128> (text.substring (start, end).getLargeIntValue());
    std::string digits;
    for (; value > 0; value /= 10)
        digits.insert (digits.begin(), static_cast<char> ('0' + static_cast<int> (value % 10)));
    return text.substring (0, start) + juce::String (digits) + text.substring (end);
}

// The text with one more member before its closing brace.
juce::String withMember (const juce::String& text, const juce::String& member)
{
    const auto end = text.lastIndexOfChar ('}');
    return text.substring (0, end) + ", " + member + text.substring (end);
}

// A text that passes the byte pre-scan with `levels` brackets open: the scan
// knows only double-quoted strings, so a single-quoted '"' makes it take the
// brackets for string content.
juce::String singleQuoteBypass (int levels)
{
    return "{\"a\":'\"',\"b\":" + juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels) + ",\"c\":'\"'}";
}

void writeText (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (json::writeUtf8 (file, text)) << file.getFullPathName();
}

// One JSON reader of the plug-in: a text it accepts, what it says for a text
// that is not strict JSON, and for an integer past int64 where it wants one.
struct Reader
{
    const char* name;
    juce::String valid;
    juce::String integerMarker;
    juce::String malformed, outOfRange;
    std::function<juce::String (const juce::String&)> read; // empty: accepted
};

std::vector<Reader> readers (const test::TempFolder& folder)
{
    const auto file = [&folder] (const char* name) { return folder.child (name); };
    const auto messageOf = [] (const juce::Result& result) { return result.wasOk() ? juce::String() : result.getErrorMessage(); };

    const auto character = sampleCharacter (heroId, "Captain Vale", 46);
    const juce::String lineId = hexName (1);
    const juce::String manifest = "{\"schema\": \"talvery.session-export.v1\", \"sessionId\": \"" + sessionId
                                + "\", \"mode\": \"initial\", \"entries\": [{\"lineId\": \"" + lineId + "\", \"assetName\": \"tv_l_" + lineId
                                + "\", \"wav\": \"Audio/tv_l_" + lineId + ".wav\", \"revision\": 1, \"channels\": 1, \"sha256\": \""
                                + juce::String::repeatedString ("ab", 32) + "\"}]}";
    ui::GameRecords scores;
    scores.file = file ("saved-scores.json");
    scores.add (900, 4, "Ann");
    const auto records = scores.file.loadFileAsString();
    BrowserStore prefs;
    prefs.favorites = { "a" };
    prefs.file = file ("saved-preset-browser.json");
    prefs.save();

    return {
        { "preset", PresetStore::encode (PresetStore::factory (295)), "\"schemaVersion\": ", "Unsupported or malformed preset schema",
          "Unsupported or malformed preset schema",
          [=] (const juce::String& text) {
              writeText (file ("x.tvpreset"), text);
              Preset preset;
              return messageOf (PresetStore::load (file ("x.tvpreset"), preset));
          } },
        { "browser preferences", prefs.file.loadFileAsString(), "\"schema\": ",
          "Browser preferences invalid; file preserved. Session changes remain available.",
          "Browser preferences invalid; file preserved. Session changes remain available.",
          [=] (const juce::String& text) {
              writeText (file ("preset-browser.json"), text);
              BrowserStore store;
              return messageOf (store.load (file ("preset-browser.json")));
          } },
        { "dialogue session",
          [&] {
              auto session = sampleSession();
              recording::saveDialogueSession (file ("saved.tvsession"), session);
              return file ("saved.tvsession").loadFileAsString();
          }(),
          "\"generation\": ", "Unsupported dialogue session.", "Unsupported dialogue session.",
          [=] (const juce::String& text) {
              writeText (file ("x.tvsession"), text);
              recording::DialogueSession session;
              return messageOf (recording::readDialogueSession (file ("x.tvsession"), session));
          } },
        { "character profile", recording::encodeCharacter (character.identity, character.variation), "\\\"schemaVersion\\\": ",
          "Unsupported character profile.", "Unsupported or malformed preset schema",
          [=] (const juce::String& text) {
              writeText (file ("x.tvcharacter"), text);
              recording::CharacterIdentity identity;
              recording::IdentityVariation variation;
              return messageOf (recording::loadCharacter (file ("x.tvcharacter"), identity, variation));
          } },
        { "scenario", json::toMultiLine (recording::scenarioJson ({ game::Scenario::helmet, 80.0f, 25.5f, 10.0f, 40.0f, 60.0f })),
          "\"type\": ", "Unsupported scenario schema.", "Unsupported scenario schema.",
          [] (const juce::String& text) {
              game::ScenarioSettings scene;
              const auto result = recording::decodeScenario (json::parseObject (text), scene);
              return result.wasOk() ? juce::String() : result.getErrorMessage();
          } },
        { "previous export", manifest, "\"revision\": ", "Choose a compatible export from this dialogue session.",
          "Invalid line in previous export.",
          [=] (const juce::String& text) {
              writeText (file ("session_export.json"), text);
              recording::DialogueSession session;
              session.id = sessionId;
              recording::detail::Baseline baseline;
              return messageOf (recording::detail::readBaseline (file ("session_export.json"), session, baseline, false));
          } },
        { "score records", records, "\"schema\": ", ui::recordsInvalidMessage, ui::recordsInvalidMessage,
          [=] (const juce::String& text) {
              writeText (file ("voice-chase-scores.json"), text);
              ui::GameRecords store;
              store.file = file ("voice-chase-scores.json");
              return store.load() ? juce::String() : store.message;
          } },
        { "score service configuration", "{\"schema\": 1, \"game\": \"voice-chase-v2\", \"endpoint\": \"\", \"localTest\": false}",
          "\"schema\": ", "refused", "refused",
          [] (const juce::String& text) {
              ui::ArcadeClient client;
              return client.configure (text) ? juce::String() : juce::String ("refused");
          } },
    };
}

// Runs `check` on a thread of its own with a 512 KiB stack, as a host's
// worker may have, and waits for it.
void onSmallStack (std::function<void()> check)
{
    struct Small : juce::Thread
    {
        explicit Small (std::function<void()> f) : juce::Thread ("Talvery small stack", 512 * 1024), work (std::move (f)) {}
        void run() override { work(); }
        std::function<void()> work;
    } thread (std::move (check));
    ASSERT_TRUE (thread.startThread());
    ASSERT_TRUE (thread.waitForThreadToExit (60000));
}
} // namespace

TEST (JsonReaders, EveryReaderRefusesWhatStrictJsonRefuses)
{
    test::TempFolder folder;
    const auto all = readers (folder);
    ASSERT_EQ (all.size(), 8u);
    for (const auto& r : all)
    {
        SCOPED_TRACE (r.name);
        ASSERT_EQ (r.read (r.valid), "") << "the reader's valid text";
        const auto outOfRange = wrapped (r.valid, r.integerMarker);
        ASSERT_TRUE (outOfRange.isNotEmpty()) << "no integer after " << r.integerMarker;
        const struct
        {
            const char* what;
            juce::String text;
            juce::String message;
        } cases[] {
            { "an integer of 2^64 and more", outOfRange, r.outOfRange },
            { "-.5", withMember (r.valid, "\"x\": -.5"), r.malformed },
            { "an exponent past int", withMember (r.valid, "\"x\": 1.2e4294967296"), r.malformed },
            { "a leading zero", withMember (r.valid, "\"x\": 012"), r.malformed },
            { "text after the document", r.valid + " []", r.malformed },
            { "a single-quoted string", withMember (r.valid, "\"x\": 'y'"), r.malformed },
            { "NaN", withMember (r.valid, "\"x\": NaN"), r.malformed },
            { "-Infinity", withMember (r.valid, "\"x\": -Infinity"), r.malformed },
            { "a single-quoted bypass of the pre-scan", singleQuoteBypass (60000), r.malformed },
        };
        for (const auto& c : cases)
            EXPECT_EQ (r.read (c.text), c.message) << c.what;
    }
}

TEST (JsonReaders, DeepTextsOnASmallStackAreRefusedWithoutACrash)
{
    // Both pass the byte pre-scan: the bypass is real.
    for (const int levels : { 1500, 60000 })
    {
        const auto text = singleQuoteBypass (levels).toStdString();
        ASSERT_TRUE (json::preScan (text.data(), text.size())) << levels;
    }
    EXPECT_GT (singleQuoteBypass (1500).length(), 3000);

    test::TempFolder folder;
    const auto all = readers (folder);
    onSmallStack ([&] {
        for (const auto& r : all)
            for (const int levels : { 1500, 60000 })
            {
                EXPECT_EQ (r.read (singleQuoteBypass (levels)), r.malformed) << r.name << ", " << levels << " levels";
                // Double quotes all through: a plain deep text, which the pre-scan refuses first.
                EXPECT_EQ (r.read (singleQuoteBypass (levels).replace ("'\"'", "\"x\"")), r.malformed) << r.name;
            }
    });
}

TEST (JsonReader, NumbersStringsAndMembersAsTheReadersExpectThem)
{
    const auto read = [] (const char* text) { return json::parseObject (juce::String::fromUTF8 (text)); };

    // Integers: int below 2^31 in magnitude, int64 up to its range, double past it.
    const struct
    {
        const char* text;
        bool isInt, isInt64, isDouble;
        double value;
    } numbers[] {
        { "{\"n\": 2147483647}", true, false, false, 2147483647.0 },
        { "{\"n\": -2147483647}", true, false, false, -2147483647.0 },
        { "{\"n\": 2147483648}", false, true, false, 2147483648.0 },
        { "{\"n\": -2147483648}", false, true, false, -2147483648.0 },
        { "{\"n\": 9223372036854775807}", false, true, false, 9223372036854775807.0 },
        { "{\"n\": -9223372036854775808}", false, true, false, -9223372036854775808.0 },
        { "{\"n\": 9223372036854775808}", false, false, true, 9223372036854775808.0 },
        { "{\"n\": -9223372036854775809}", false, false, true, -9223372036854775809.0 },
        { "{\"n\": 18446744073709551617}", false, false, true, 18446744073709551617.0 },
        { "{\"n\": -0}", true, false, false, 0.0 },
        { "{\"n\": 1.0}", false, false, true, 1.0 },
        { "{\"n\": 1e2}", false, false, true, 100.0 },
        { "{\"n\": -2.5E-3}", false, false, true, -0.0025 },
    };
    for (const auto& n : numbers)
    {
        const auto value = read (n.text)["n"];
        EXPECT_EQ (value.isInt(), n.isInt) << n.text;
        EXPECT_EQ (value.isInt64(), n.isInt64) << n.text;
        EXPECT_EQ (value.isDouble(), n.isDouble) << n.text;
        EXPECT_EQ (static_cast<double> (value), n.value) << n.text;
    }
    EXPECT_EQ (static_cast<juce::int64> (read ("{\"n\": -9223372036854775808}")["n"]), std::numeric_limits<juce::int64>::min());

    // Members keep the text's order; a repeated name keeps its first place and its last value, as JUCE's parser did.
    const auto object = read ("{\"b\": 1, \"a\": [true, null, {}], \"c\": \"x\", \"b\": 2}");
    const auto& members = object.getDynamicObject()->getProperties();
    ASSERT_EQ (members.size(), 3);
    EXPECT_EQ (members.getName (0).toString(), "b");
    EXPECT_EQ (members.getName (1).toString(), "a");
    EXPECT_EQ (members.getName (2).toString(), "c");
    EXPECT_EQ (static_cast<int> (object["b"]), 2);
    EXPECT_TRUE (object["a"][0].isBool());
    EXPECT_TRUE (object["a"][1].isVoid());
    EXPECT_TRUE (object["a"][2].isObject());

    // Escapes, a pair of UTF-16 halves and raw UTF-8 give the characters written.
    const auto strings = read ("{\"s\": \"\\u0007\\t\\\"\\\\\\/\\ud83d\\ude00\xc3\xa9\"}");
    EXPECT_EQ (json::readString (strings["s"]), juce::String::fromUTF8 ("\x07\t\"\\/\xf0\x9f\x98\x80\xc3\xa9"));
    EXPECT_EQ (strings["s"].toString(), json::readString (strings["s"]));

    // Refused: half a pair, a NUL, an empty member name, a byte-order mark, an
    // array at the top, 33 levels, and the writer's own 32 levels accepted.
    const char* const refused[] { "{\"s\": \"\\ud83d\"}", "{\"s\": \"\\ude00x\"}", "{\"s\": \"a\\u0000b\"}", "{\"\": 1}",
                                  "\xef\xbb\xbf{}", "[{}]", "{\"a\": 1,}", "{\"a\" 1}", "{} {}", "", " " };
    for (const auto* text : refused)
        EXPECT_TRUE (read (text).isVoid()) << text;
    const auto deep = [] (int levels) {
        return "{\"a\":" + juce::String::repeatedString ("[", levels - 1) + juce::String::repeatedString ("]", levels - 1) + "}";
    };
    EXPECT_TRUE (json::parseObject (deep (32)).isObject());
    EXPECT_TRUE (json::parseObject (deep (33)).isVoid());
}

TEST (JsonReaders, EveryFileThePlugInWritesReadsBackAsWritten)
{
    test::TempFolder folder;
    const auto file = [&folder] (const char* name) { return folder.child (name); };
    const auto character = sampleCharacter (heroId, juce::String::fromUTF8 ("Vale\x07 \xf0\x9f\x98\x80\x01"), 46);
    const struct
    {
        const char* what;
        juce::File file;
        std::function<bool()> write, readsBack;
    } cases[] {
        { "preset", file ("Voice.tvpreset"),
          [&] {
              auto preset = PresetStore::factory (295);
              preset.name = juce::String::fromUTF8 ("Na\x07me \xf0\x9f\x98\x80");
              preset.description = "\"quoted\" \\ /";
              return PresetStore::save (file ("Voice.tvpreset"), preset).wasOk();
          },
          [&] {
              Preset preset;
              return PresetStore::load (file ("Voice.tvpreset"), preset).wasOk() && preset.name == juce::String::fromUTF8 ("Na\x07me \xf0\x9f\x98\x80");
          } },
        { "browser preferences", file ("preset-browser.json"),
          [&] {
              BrowserStore store;
              store.file = file ("preset-browser.json");
              store.favorites = { "f1", "f2" };
              store.search = juce::String::fromUTF8 ("\xf0\x9f\x98\x80 \"x\"");
              store.uiScale = 1.25f;
              store.scrollY = 100000;
              return store.save().wasOk();
          },
          [&] {
              BrowserStore store;
              return store.load (file ("preset-browser.json")).wasOk() && store.scrollY == 100000 && store.uiScale == 1.25f
                     && store.search == juce::String::fromUTF8 ("\xf0\x9f\x98\x80 \"x\"");
          } },
        { "dialogue session", file ("Dock.tvsession"),
          [&] {
              auto session = sampleSession();
              session.lines[1].text = freeText();
              return recording::saveDialogueSession (file ("Dock.tvsession"), session).wasOk();
          },
          [&] {
              recording::DialogueSession session;
              return recording::readDialogueSession (file ("Dock.tvsession"), session).wasOk() && session.lines.size() == 2
                     && session.lines[1].text == freeText();
          } },
        { "character profile", file ("Vale.tvcharacter"),
          [&] { return recording::saveCharacter (file ("Vale.tvcharacter"), character.identity, character.variation).wasOk(); },
          [&] {
              recording::CharacterIdentity identity;
              recording::IdentityVariation variation;
              return recording::loadCharacter (file ("Vale.tvcharacter"), identity, variation).wasOk() && identity.name == character.identity.name
                     && sameVariation (variation, character.variation);
          } },
        { "scenario", file ("Helmet.json"),
          [&] {
              return json::writeUtf8 (file ("Helmet.json"),
                                      json::toMultiLine (recording::scenarioJson ({ game::Scenario::helmet, 80.0f, 25.5f, 0.1f, 40.0f, 1.0e-7f })));
          },
          [&] {
              game::ScenarioSettings scene;
              juce::String text;
              return json::readText (file ("Helmet.json"), recording::maxProfileBytes, text) == json::Read::ok
                     && recording::decodeScenario (json::parseObject (text), scene).wasOk() && scene.occlusion == 0.1f && scene.signal == 1.0e-7f;
          } },
        { "score records", file ("voice-chase-scores.json"),
          [&] {
              ui::GameRecords store;
              store.file = file ("voice-chase-scores.json");
              return store.add (900, 4, "Ann") && store.add (99999999, 9, "Bo.b-1");
          },
          [&] {
              ui::GameRecords store;
              store.file = file ("voice-chase-scores.json");
              return store.load() && store.current.size() == 2 && store.current[0].score == 99999999;
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.write());
        test::readBack (c.file);
        EXPECT_TRUE (c.readsBack());
    }
}

// A file that replaces its predecessor is committed by one rename. Where the
// filesystem refuses it (some FUSE and SMB mounts), or the text is longer
// than the process's file-size limit (`ulimit -f`, which would end the
// process at the write past it), the old file must stay byte for byte: JUCE's
// move deleted it first and then fell back to a copy. Each write's temporary
// file has a name of its own, so nothing at another name is ever written
// into; a write killed before its rename leaves its temporary file (or, from
// an earlier build, ".name.partial"), and the next write of the same file
// removes it, unless a writer holds it or another account owns it. Anything
// else at those names (a link, a FIFO, a folder) is left as it is, and a
// hard link there loses only that name.
TEST (TextFiles, ARefusedRenameLeavesTheOldFileAsItWasAndAKilledOneNoLitter)
{
    test::TempFolder folder;
    const auto file = [&folder] (const char* name) { return folder.child (name); };
    auto session = sampleSession();
    const struct
    {
        const char* what;
        juce::File file;
        std::function<juce::String (int)> write; // the message of the n-th write ("" when it worked)
    } cases[] {
        { "replaceWithText", file ("notes.txt"),
          [&] (int n) { return json::replaceWithText (file ("notes.txt"), "text " + juce::String (n)) ? "" : "refused"; } },
        { "preset", file ("Voice.tvpreset"),
          [&] (int n) {
              auto preset = PresetStore::factory (n);
              return PresetStore::save (file ("Voice.tvpreset"), preset).getErrorMessage();
          } },
        { "browser preferences", file ("preset-browser.json"),
          [&] (int n) {
              BrowserStore store;
              store.file = file ("preset-browser.json");
              store.scrollY = n;
              return store.save().getErrorMessage();
          } },
        { "dialogue session", file ("Dock.tvsession"),
          [&] (int n) {
              session.lines[0].text = "take " + juce::String (n);
              return recording::saveDialogueSession (file ("Dock.tvsession"), session).getErrorMessage();
          } },
        { "score records", file ("voice-chase-scores.json"),
          [&] (int n) {
              ui::GameRecords store;
              store.file = file ("voice-chase-scores.json");
              return store.add (100 + n, 1, "Ann") ? "" : "refused";
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_EQ (c.write (1), "");
        ASSERT_EQ (c.write (2), "");
        juce::MemoryBlock before;
        ASSERT_TRUE (c.file.loadFileAsData (before));
        const auto listing = folder.listing();
        const auto generation = session.generation;
        {
            test::FailingRename refused (c.file);
            EXPECT_NE (c.write (3), "");
            EXPECT_GE (refused.refused(), 1);
        }
        juce::MemoryBlock after;
        ASSERT_TRUE (c.file.loadFileAsData (after));
        EXPECT_TRUE (after == before);
        EXPECT_EQ (folder.listing(), listing) << "the temporary file is gone";
        EXPECT_EQ (session.generation, generation);
        EXPECT_EQ (c.write (4), "") << "and the next write works";

        const auto written = test::readBytes (c.file);
        juce::String limited;
        {
            const test::ScopedFileSizeLimit limit (4); // below every text; nothing printed meanwhile
            limited = c.write (40);
        }
        EXPECT_NE (limited, "") << "and the process goes on";
        EXPECT_EQ (test::readBytes (c.file), written);
        EXPECT_EQ (folder.listing(), listing) << "the temporary file is gone";
        EXPECT_EQ (session.generation, generation + (c.file.hasFileExtension ("tvsession") ? 1 : 0)) << "only the write before went in";

        // The temporary names of the file: its own and the earlier builds' one.
        const auto temporary = [&c] (const char* digits) { return c.file.getSiblingFile ("." + c.file.getFileName() + "." + digits + "partial"); };
        const test::TempFolder elsewhere;
        const auto other = elsewhere.child ("take.json");
        const auto nowhere = elsewhere.child ("nothing here");
        const std::string otherBytes = R"({"another": "of the user's files"})";
        const auto path = [] (const juce::File& f) { return f.getFullPathName().toRawUTF8(); };
        test::writeBytes (other, otherBytes);
        const juce::File killed[] { temporary ("0123456789ab."), temporary ("") };
        const auto held = temporary ("aaaaaaaaaaaa.");       // a write in progress
        const auto others = temporary ("bbbbbbbbbbbb.");     // another account's, in a shared folder
        const auto notWriters = temporary ("notes-of-mine."); // not a name a write takes
        const auto hardLink = temporary ("cccccccccccc.");
        const juce::File left[] { temporary ("dddddddddddd."), temporary ("eeeeeeeeeeee."), temporary ("ffffffffffff."), temporary ("fedcba987654.") };
        for (const auto& f : { killed[0], killed[1], held, others, notWriters })
            test::writeBytes (f, "what a killed write left, longer than the next text " + std::string (4096, 'x'));
        const bool othersOwned = ::chown (path (others), 65534, 65534) == 0; // as root; a plain user's run keeps it as its own
        ASSERT_EQ (::link (path (other), path (hardLink)), 0);
        ASSERT_EQ (::symlink (path (other), path (left[0])), 0);
        ASSERT_EQ (::symlink (path (nowhere), path (left[1])), 0);
        ASSERT_EQ (::mkfifo (path (left[2]), 0644), 0);
        ASSERT_TRUE (left[3].getChildFile ("x").create().wasOk());
        const int holder = ::open (path (held), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ (::flock (holder, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ (c.write (5), "");
        ::close (holder);
        EXPECT_EQ (test::readBytes (c.file).find ("killed"), std::string::npos) << "none of the old bytes";
        EXPECT_FALSE (killed[0].exists() || killed[1].exists() || hardLink.exists()) << "the killed writes' files are gone";
        EXPECT_EQ (test::readBytes (other), otherBytes);
        EXPECT_FALSE (nowhere.exists());
        EXPECT_TRUE (held.existsAsFile() && notWriters.existsAsFile());
        EXPECT_EQ (others.existsAsFile(), othersOwned);
        EXPECT_TRUE (left[0].isSymbolicLink() && left[1].isSymbolicLink() && left[3].isDirectory());
        struct stat fifo {};
        EXPECT_TRUE (::lstat (path (left[2]), &fifo) == 0 && S_ISFIFO (fifo.st_mode));
        for (const auto& f : { held, others, notWriters, left[0], left[1], left[2], left[3] })
            f.deleteRecursively();
        EXPECT_EQ (folder.listing(), listing) << folder.listing().joinIntoString (" ");
    }
}

// Another program replaces a document between the save's read and its
// rename, before the save's check of it or after the check, right before the
// rename, with a file, a link to one or a folder. Before the check each keeps
// its own rules and none writes over the replacement: a dialogue session has
// changed on disk (its generation check); the score records read the file
// again and add the score to it, or find it invalid. A program that does not
// take the lock and replaces it after the check has its file replaced by the
// whole save, as by any later save; a folder put there fails the save.
TEST (TextFiles, AFileReplacedBeforeTheCheckIsNeverWrittenOver)
{
    using When = test::ReplacedMeanwhile::When;
    using How = test::ReplacedMeanwhile::How;
    test::TempFolder folder;
    const auto sessionFile = folder.child ("Dock.tvsession");
    const auto recordsFile = folder.child ("voice-chase-scores.json");
    const std::string damaged = "{\"schema\": ";
    auto session = sampleSession();
    ASSERT_TRUE (recording::saveDialogueSession (sessionFile, session).wasOk());
    ASSERT_TRUE (recording::saveDialogueSession (sessionFile, session).wasOk());
    // Another program's save of the same session, at the next generation.
    const auto nextGeneration = juce::String (test::readBytes (sessionFile)).replace ("\"generation\": 2", "\"generation\": 3").toStdString();
    std::string otherScores;
    {
        const test::TempFolder elsewhere;
        ui::GameRecords other;
        other.file = elsewhere.child ("voice-chase-scores.json");
        ASSERT_TRUE (other.add (700, 2, "Bo"));
        otherScores = test::readBytes (other.file);
    }
    const auto scores = [&]
    {
        ui::GameRecords records;
        records.file = recordsFile;
        juce::StringArray list;
        if (records.load())
            for (const auto& entry : records.current)
                list.add (entry.nick + " " + juce::String (entry.score));
        return list;
    };
    const std::function<juce::String()> saveSession = [&] { return recording::saveDialogueSession (sessionFile, session).getErrorMessage(); };
    const std::function<juce::String()> addScore = [&]
    {
        ui::GameRecords records;
        records.file = recordsFile;
        return records.add (900, 3, "Ann") ? juce::String() : records.message;
    };
    const juce::String changed = "Session changed on disk. Reopen it before saving.";
    const juce::String sessionFailed = "Could not save the dialogue session.";

    const struct
    {
        const char* what;
        juce::File file;
        std::string replacement;
        std::function<juce::String()> save; // its message ("" when it worked)
        juce::String message;
        juce::StringArray scores; // the records file's afterwards; none: the file holds the replacement, or the session this save wrote
        When when = When::beforeTheCheck;
        How how = How::renamedFile;
    } cases[] {
        { "dialogue session, saved by another program", sessionFile, nextGeneration, saveSession, changed, {} },
        { "dialogue session, damaged", sessionFile, damaged, saveSession, changed, {} },
        { "dialogue session, saved by another program after the check", sessionFile, nextGeneration, saveSession, "", {}, When::afterTheCheck },
        { "dialogue session, damaged after the check", sessionFile, damaged, saveSession, "", {}, When::afterTheCheck },
        { "dialogue session, a link after the check", sessionFile, nextGeneration, saveSession, "", {}, When::afterTheCheck, How::link },
        { "dialogue session, a folder after the check", sessionFile, {}, saveSession, sessionFailed, {}, When::afterTheCheck, How::folder },
        { "score records, another instance's", recordsFile, otherScores, addScore, "", { "Ann 900", "Bo 700" } },
        { "score records, damaged", recordsFile, damaged, addScore, ui::recordsInvalidMessage, {} },
        { "score records, another instance's after the check", recordsFile, otherScores, addScore, "", { "Ann 900" }, When::afterTheCheck },
        { "score records, damaged after the check", recordsFile, damaged, addScore, "", { "Ann 900" }, When::afterTheCheck },
        { "score records, a link after the check", recordsFile, otherScores, addScore, "", { "Ann 900" }, When::afterTheCheck, How::link },
        { "score records, a folder after the check", recordsFile, {}, addScore, ui::recordsSaveFailedMessage, {}, When::afterTheCheck, How::folder },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        recordsFile.deleteRecursively();
        const auto generation = session.generation;
        const auto isSession = c.file == sessionFile;
        {
            const test::ReplacedMeanwhile replaced (c.file, c.replacement, 1, c.when, c.how);
            EXPECT_EQ (c.save(), c.message);
            EXPECT_EQ (replaced.replacements(), 1);
        }
        EXPECT_EQ (session.generation, generation + (isSession && c.message.isEmpty() ? 1 : 0));
        if (c.how == How::folder)
        {
            EXPECT_TRUE (c.file.isDirectory()) << "never written over";
        }
        else if (! c.scores.isEmpty())
        {
            EXPECT_EQ (scores(), c.scores);
        }
        else if (c.message.isEmpty())
        {
            recording::DialogueSession read;
            ASSERT_TRUE (recording::readDialogueSession (sessionFile, read).wasOk());
            EXPECT_EQ (read.generation, session.generation) << "this save's whole file";
            EXPECT_FALSE (sessionFile.isSymbolicLink());
        }
        else
        {
            EXPECT_EQ (test::readBytes (c.file), c.replacement) << "never written over";
        }
        if (isSession)
        {
            // As the user would, back to the session as this copy last saved it.
            ASSERT_TRUE (sessionFile.deleteRecursively());
            session.generation = 0;
            ASSERT_TRUE (recording::saveDialogueSession (sessionFile, session).wasOk());
            ASSERT_TRUE (recording::saveDialogueSession (sessionFile, session).wasOk());
        }
    }
    folder.child ("another program's file").deleteFile(); // what the links led to
    EXPECT_EQ (folder.listing(), juce::StringArray ("Dock.tvsession", "voice-chase-scores.json")) << folder.listing().joinIntoString (" ");
}

namespace
{
// One save of each document the plug-in replaces, with the n-th text of its
// kind; its message ("" when it worked).
struct DocumentWriter
{
    const char* what;
    const char* name;
    std::function<juce::String (const juce::File&, int)> write;
};

std::vector<DocumentWriter> documentWriters()
{
    return {
        { "replaceWithText", "notes.txt",
          [] (const juce::File& f, int n) { return json::replaceWithText (f, "text " + juce::String (n)) ? "" : "refused"; } },
        { "preset", "Voice.tvpreset",
          [] (const juce::File& f, int n) {
              auto preset = PresetStore::factory (n);
              return PresetStore::save (f, preset).getErrorMessage();
          } },
        { "browser preferences", "preset-browser.json",
          [] (const juce::File& f, int n) {
              BrowserStore store;
              store.file = f;
              store.scrollY = n;
              return store.save().getErrorMessage();
          } },
        { "dialogue session", "Dock.tvsession",
          [] (const juce::File& f, int n) {
              recording::DialogueSession session = sampleSession();
              if (f.exists() && recording::readDialogueSession (f, session).failed())
                  return juce::String ("unreadable");
              session.lines[0].text = "take " + juce::String (n);
              return recording::saveDialogueSession (f, session).getErrorMessage();
          } },
        { "score records", "voice-chase-scores.json",
          [] (const juce::File& f, int n) {
              ui::GameRecords store;
              store.file = f;
              return store.add (100 + n, 1, "Ann") ? juce::String() : store.message;
          } },
    };
}

// One writer of each kind of new file, as the plug-in calls it; its message
// ("" when it worked).
struct NewFileWriter
{
    const char* what;
    const char* name; // the file it writes in the folder it is given
    std::function<juce::String (const juce::File&)> write;
    // The message of a commit that failed: the start of the one that names
    // the temporary file kept, or (keepsNothing) the whole message.
    juce::String failed;
    bool keepsNothing = false;
};

std::vector<NewFileWriter> newFileWriters()
{
    const auto hero = sampleCharacter (heroId, "Hero", 3);
    const juce::String textKept = "Could not commit new file. Partial retained: ";
    return {
        { "dialogue session", "Dock.tvsession",
          [] (const juce::File& f) {
              auto session = sampleSession();
              return recording::saveDialogueSession (f, session).getErrorMessage();
          },
          "Could not write profile/manifest; check disk space.", true },
        { "character profile", "Hero.tvcharacter",
          [hero] (const juce::File& f) { return recording::saveCharacter (f, hero.identity, hero.variation).getErrorMessage(); }, textKept },
        { "pack manifest", "manifest.json",
          [] (const juce::File& f) {
              return recording::saveNewText (f, json::toMultiLine (json::parseObject (R"({"schema":"talvery.pack","outputs":[]})")))
                  .getErrorMessage();
          },
          textKept },
        { "engine export", "engine_catalog.json",
          [hero] (const juce::File& f) {
              const recording::EngineExportOptions unity { 1, "Dock", "en-GB", true };
              return recording::writeEngineBundle (f.getParentDirectory(), unity, hero.identity, {}, {}, 7, false, 0).getErrorMessage();
          },
          textKept },
        { "WAV render", "render.wav",
          [] (const juce::File& f) {
              recording::AudioClip clip;
              clip.name = "render";
              clip.audio.setSize (2, 3000);
              for (int c = 0; c < 2; ++c)
                  for (int i = 0; i < 3000; ++i)
                      clip.audio.setSample (c, i, std::sin (0.01f * static_cast<float> ((c + 1) * i)) * 0.5f);
              return recording::exportWav (clip, f, {}, 24).getErrorMessage();
          },
          "Could not commit export. Partial output retained at: " },
    };
}

mode_t permissionsOf (const juce::File& file)
{
    struct stat status {};
    return ::stat (file.getFullPathName().toRawUTF8(), &status) == 0 ? status.st_mode & 0777 : 0;
}
} // namespace

// What the user set on a document stays through a save: its permission bits
// (a private 0600 file is not made readable to every account, nor is its
// temporary file for a moment, in which another account could open it and
// read what is written later; a group's 0664 stays the group's; a new file
// gets the usual 0644 less the umask); and where the document is a link of
// this account's (preferences kept in a dotfiles folder), the file it names
// is saved and the link stays. Nothing is left beside either.
TEST (TextFiles, ThePermissionsAndTheLinkOfADocumentStay)
{
    const auto umask = [] { const auto old = ::umask (022); ::umask (old); return old; }();
    for (const auto& w : documentWriters())
    {
        SCOPED_TRACE (w.what);
        const test::TempFolder folder, dotfiles;
        const auto file = folder.child (w.name);
        ASSERT_EQ (w.write (file, 1), "");
        EXPECT_EQ (permissionsOf (file), 0644 & ~umask);
        for (const mode_t mode : { mode_t (0600), mode_t (0664) })
        {
            ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);
            const test::CreatedFiles created (folder.get());
            ASSERT_EQ (w.write (file, mode == 0600 ? 2 : 3), "");
            EXPECT_EQ (permissionsOf (file), mode);
            EXPECT_GE (created.count(), 1) << "its temporary file";
            if (mode == 0600)
            {
                EXPECT_EQ (created.modes() & 077, 0u) << "as each file was created";
            }
        }

        const auto kept = dotfiles.child (w.name);
        ASSERT_TRUE (file.moveFileTo (kept));
        ASSERT_TRUE (kept.createSymbolicLink (file, false));
        const auto before = test::readBytes (kept);
        ASSERT_EQ (w.write (file, 7), "");
        EXPECT_TRUE (file.isSymbolicLink());
        EXPECT_EQ (file.getLinkedTarget(), kept);
        EXPECT_NE (test::readBytes (kept), before) << "saved through the link";
        EXPECT_EQ (permissionsOf (kept), 0664u);
        EXPECT_EQ (folder.listing(), juce::StringArray (w.name));
        EXPECT_EQ (dotfiles.listing(), juce::StringArray (w.name));
    }
}

// A new file on a file system that renames only by replacing and has no hard
// links (exFAT or FAT through FUSE answer RENAME_NOREPLACE with EINVAL and
// link with EPERM): every writer of new files then claims the name with an
// exclusive create and renames its file onto the claim, so the file lands
// whole, as where the file system has both, with the usual mode and nothing
// beside it. Where that rename fails too the claim goes again and the
// temporary file stays, whole, where the message says (a new session's goes:
// its message says nothing was saved). On no file system is a file readable
// by another account as it is made.
TEST (TextFiles, ANewFileLandsWhereTheFileSystemCannotRenameExclusively)
{
    const auto umask = [] { const auto old = ::umask (022); ::umask (old); return old; }();
    for (const auto& w : newFileWriters())
    {
        SCOPED_TRACE (w.what);
        const test::TempFolder reference;
        ASSERT_EQ (w.write (reference.child (w.name)), "");
        const auto whole = test::readBytes (reference.child (w.name));
        for (const auto& c : test::newFileSystems)
        {
            SCOPED_TRACE (c.what);
            const test::TempFolder folder;
            const auto file = folder.child (w.name);
            const test::CreatedFiles created (folder.get());
            juce::String message;
            {
                const test::Refusals refused (c, file);
                message = w.write (file);
                EXPECT_EQ (refused.exclusiveRenamesRefused(), c.noExclusiveRename ? 1 : 0);
                EXPECT_EQ (refused.linksRefused(), c.noLinks ? 1 : 0);
            }
            EXPECT_GE (created.count(), 1);
            EXPECT_EQ (created.modes() & 077, 0u);
            if (! c.renameFails)
            {
                EXPECT_EQ (message, "");
                EXPECT_EQ (test::readBytes (file), whole);
                EXPECT_EQ (permissionsOf (file), 0644 & ~umask);
                EXPECT_EQ (folder.listing(), reference.listing());
            }
            else if (w.keepsNothing)
            {
                EXPECT_EQ (message, w.failed);
                EXPECT_EQ (folder.listing(), juce::StringArray());
            }
            else
            {
                ASSERT_TRUE (message.startsWith (w.failed)) << message;
                const juce::File kept (message.substring (w.failed.length()));
                EXPECT_EQ (kept.getParentDirectory(), folder.get());
                EXPECT_TRUE (kept.getFileName().startsWith (file.getFileName() + ".")) << kept.getFileName();
                EXPECT_EQ (test::readBytes (kept), whole);
                EXPECT_EQ (folder.listing(), juce::StringArray (kept.getFileName())) << "the claim is gone";
            }
        }
    }
}

// Another writer that does not take the save's lock (another account, or a
// program that could not take it) saves the same document at the moment
// between this save's check and its rename: its own temporary file, its
// rename, and its clean-up of what killed writes left beside the document,
// which passes this save's temporary file by since this save holds it. This
// save's rename then puts its own whole file in place, as any later save
// would: the document is never empty, partial or another's temporary file,
// and nothing stays beside it. The same holds where this save takes no lock
// either.
TEST (TextFiles, AWriterOutsideTheLockAtTheRenameLeavesAWholeDocument)
{
    auto writers = documentWriters();
    writers.push_back ({ "a write that takes no lock", "notes.txt",
                         [] (const juce::File& f, int n) {
                             return json::replaceIfUnchanged (f, "text " + juce::String (n), json::stateOf (f), nullptr) == json::Replaced::done ? "" : "refused";
                         } });
    for (const auto& w : writers)
    {
        if (w.what == juce::String ("replaceWithText") || w.what == juce::String ("preset"))
            continue; // no check before the rename
        SCOPED_TRACE (w.what);
        const test::TempFolder folder;
        const auto file = folder.child (w.name);
        ASSERT_EQ (w.write (file, 1), "");
        const auto another = juce::String (test::readBytes (file)) + " ";
        int others = 0;
        bool otherSaved = false;
        json::detail::afterComparingForTests = [&] (const juce::File& target)
        {
            if (target == file && others++ == 0)
                otherSaved = json::replaceWithText (file, another);
        };
        const auto message = w.write (file, 2);
        json::detail::afterComparingForTests = nullptr;
        EXPECT_EQ (message, "");
        EXPECT_EQ (others, 1);
        EXPECT_TRUE (otherSaved);
        const auto bytes = test::readBytes (file);
        EXPECT_NE (bytes, another.toStdString()) << "this save's file is the later one";
        EXPECT_FALSE (bytes.empty());
        EXPECT_EQ (w.write (file, 3), "") << "and reads back for the next save";
        EXPECT_EQ (folder.listing(), juce::StringArray (w.name));
    }
}

// Writers of one file in two threads (as two programs would) take turns on
// its temporary file: every write commits a whole text of its own, and the
// file never holds a mix of two.
TEST (TextFiles, WritersOfOneFileAtOnceEachCommitAWholeText)
{
    test::TempFolder folder;
    const auto file = folder.child ("appearance-skin.txt");
    const auto textOf = [] (int writer, int round) { return juce::String::repeatedString (juce::String (writer), 1 + (round * 37) % 900); };
    std::atomic<int> failed { 0 };
    std::atomic<bool> done { false };
    const auto write = [&] (int writer)
    {
        for (int round = 0; round < 200; ++round)
            if (! json::replaceWithText (file, textOf (writer, round)))
                ++failed;
    };
    std::thread a (write, 1), b (write, 2);
    std::thread reader ([&] {
        while (! done)
        {
            const auto read = juce::String (test::readBytes (file));
            if (read.isNotEmpty() && read.removeCharacters (read.substring (0, 1)).isNotEmpty())
                ++failed;
        }
    });
    a.join();
    b.join();
    done = true;
    reader.join();
    EXPECT_EQ (failed, 0);
    EXPECT_EQ (folder.listing(), juce::StringArray ("appearance-skin.txt"));
}
} // namespace talvery
