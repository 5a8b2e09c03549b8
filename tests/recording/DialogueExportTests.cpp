/*
 * Exercises dialogue export end to end. It covers auditions of one line as three level-matched
 * clips, the matching gains and safety factor, initial and update exports of a whole session,
 * refusals, baseline manifest validation, and a mix comparison over a background bed. The fixture
 * writes a session with three lines and two characters. It records takes on the first two through
 * addDialogueTake, so each test starts from takes already stored for the session file. Exports go
 * under an "exports" folder of the fixture folder. A Python script checks them, using soxi and the
 * importers, or they are read back directly.
 */
#include "core/JsonFiles.h"
#include "recording/DialogueExport.h"
#include "recording/EngineExport.h"

#include "DialogueTestSupport.h"
#include "support/JsonReadBack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

using namespace talvery;
using namespace talvery::recording;
using namespace talvery::recording::testing;

namespace
{
// Runs dialogue_export_check.py, found under recording/ beside the fixtures folder, with the given
// arguments and returns its trimmed output. Callers parse that output as JSON, so the
// start-failure text makes their isObject assertions fail.
juce::String runExportCheck (const juce::StringArray& arguments)
{
    const auto tests = juce::File (TALVERY_SPEC_FIXTURES).getParentDirectory();
    juce::StringArray command { TALVERY_PYTHON, tests.getChildFile ("recording/dialogue_export_check.py").getFullPathName() };
    command.addArray (arguments);
    juce::ChildProcess process;
    if (! process.start (command))
        return "<could not start python>";
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    return output.trim();
}

// Reads the manifest straight from disk, without the checker script.
juce::var manifestOf (const juce::File& folder) { return test::readBack (folder.getChildFile ("session_export.json")); }

// The parent is created first because the manifests in the tests go into folders that do not exist
// yet. The text is written as plain 8-bit text with "\n" line endings.
void writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
}

// A session of three lines and two characters with a take on each of the
// first two (a stereo one and a mono one, half a second each).
class DialogueExport : public ::testing::Test
{
protected:
    // Both the interpreter and soxi must be configured at build time. The first line carries a
    // helmet scene, the second a production id, and the third gets no take here.
    void SetUp() override
    {
        ASSERT_STRNE (TALVERY_PYTHON, "");
        ASSERT_STRNE (TALVERY_SOXI, "");
        session.id = sessionId;
        session.name = "Dock Ambush";
        session.characters.push_back (sampleCharacter (heroId, "Captain Vale", 46));
        session.characters.push_back (sampleCharacter (guardId, "Gate Guard", 12));
        auto first = sampleLine (hexName (1), heroId, freeText());
        first.scene = { game::Scenario::helmet, 80.0f, 25.5f, 10.0f, 40.0f, 60.0f };
        auto second = sampleLine (hexName (2), guardId, "Who goes there?");
        second.productionId = "Guard_02";
        session.lines = { first, second, sampleLine (hexName (3), heroId, "Over here.") };
        sessionFile = folder.file ("Dock.tvsession");
        addTake (0, 2, 0.5, 48000.0);
        addTake (1, 1, 0.5, 44100.0);
    }

    // Each source file gets its own number, so a later take never overwrites an earlier source.
    // The frame count truncates seconds × rate, for example 0.5 × 44100 = 22050.
    void addTake (int line, int channels, double seconds, double rate, float level = 0.3f)
    {
        const auto source = folder.file ("source" + juce::String (sourceCount++) + ".wav");
        writeWav (source, testAudio (channels, static_cast<int> (seconds * rate), level), rate, 24);
        // An empty callback is passed, and the call must succeed or the test stops.
        ASSERT_TRUE (addDialogueTake (sessionFile, session, line, source, {}).wasOk());
    }

    juce::File exportFolder (const juce::String& name) { return folder.file ("exports").getChildFile (name); }

    SessionFolder folder;
    DialogueSession session;
    juce::File sessionFile;
    int sourceCount = 0;
};

// The comparison is exact, bit for bit per channel, not within a tolerance.
bool sameAudio (const AudioClip& a, const AudioClip& b)
{
    if (a.audio.getNumChannels() != b.audio.getNumChannels() || a.audio.getNumSamples() != b.audio.getNumSamples())
        return false;
    for (int c = 0; c < a.audio.getNumChannels(); ++c)
        if (std::memcmp (a.audio.getReadPointer (c), b.audio.getReadPointer (c), sizeof (float) * static_cast<std::size_t> (a.audio.getNumSamples())) != 0)
            return false;
    return true;
}
} // namespace

TEST_F (DialogueExport, AuditionsGiveThreeMatchedClipsOfOneLength)
{
    juce::String error;
    const auto clips = dialogueAuditions (sessionFile, session, 0, error, {});
    ASSERT_NE (clips[0], nullptr) << error;
    const char* names[] = { "Dry", "Character", "Character + scene" };
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (clips[i]->name, names[i]);
        EXPECT_EQ (clips[i]->sampleRate, 48000.0);
        EXPECT_EQ (clips[i]->audio.getNumChannels(), 2);
        // The count is the half-second take (24000 frames) plus 96000 frames, two seconds at 48
        // kHz, and it is the same for all three clips.
        EXPECT_EQ (clips[i]->audio.getNumSamples(), 24000 + 96000);
        EXPECT_FALSE (clips[i]->overview.empty());
    }
    EXPECT_FALSE (sameAudio (*clips[1], *clips[2])); // the helmet scene changes the sound

    // The voice is seeded by the line: a second run gives the same clips.
    const auto again = dialogueAuditions (sessionFile, session, 0, error, {});
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE (sameAudio (*clips[i], *again[i])) << names[i];

    // A mono take at 44.1 kHz with a bypassed scene: equal "Dry" channels,
    // and the one render is handed out twice as separate clips.
    const auto mono = dialogueAuditions (sessionFile, session, 1, error, {});
    ASSERT_NE (mono[0], nullptr) << error;
    EXPECT_EQ (mono[0]->sampleRate, 44100.0);
    // This is the same two seconds at the take's own rate: 22050 + 88200 at 44.1 kHz.
    EXPECT_EQ (mono[0]->audio.getNumSamples(), 22050 + 88200);
    // The mono take appears identically on both channels of "Dry" over the take's 22050 frames.
    EXPECT_EQ (std::memcmp (mono[0]->audio.getReadPointer (0), mono[0]->audio.getReadPointer (1), sizeof (float) * 22050), 0);
    // The two clips are separate objects even though they hold the same audio.
    EXPECT_NE (mono[1], mono[2]);
    EXPECT_EQ (mono[2]->name, "Character + scene");
    EXPECT_TRUE (sameAudio (*mono[1], *mono[2]));

    // Indices -1 and 3 fall outside the three lines, and index 2 has no take. Both the first and
    // last slots must be null and the message set.
    for (const auto& [index, message] : { std::pair { -1, "Select a line." }, { 3, "Select a line." }, { 2, "Select a line with a take." } })
    {
        error.clear();
        const auto none = dialogueAuditions (sessionFile, session, index, error, {});
        EXPECT_EQ (none[0], nullptr);
        EXPECT_EQ (none[2], nullptr);
        EXPECT_EQ (error, message);
    }
}

TEST_F (DialogueExport, LongTakesAreAuditionedOverTheirFirstThirtySeconds)
{
    // A quiet take of 45 s at 8 kHz is added to the third line.
    addTake (2, 1, 45.0, 8000.0, 0.05f);
    juce::String error;
    const auto clips = dialogueAuditions (sessionFile, session, 2, error, {});
    ASSERT_NE (clips[0], nullptr) << error;
    for (const auto& clip : clips)
        EXPECT_EQ (clip->audio.getNumSamples(), 32 * 8000);
    // "Dry" is the take's first 30 s then silence.
    EXPECT_EQ (clips[0]->audio.getMagnitude (0, 30 * 8000, 2 * 8000), 0.0f);
    EXPECT_GT (clips[0]->audio.getMagnitude (0, 30 * 8000 - 100, 100), 0.0f);
}

TEST (DialogueAuditionLevels, MatchingGainsAndTheCommonSafetyFactor)
{
    // The clip alternates ±level, so its RMS over any whole number of samples equals level. Sample
    // 999 lies outside the 998 measured samples and changes the peak only.
    const auto clipOf = [] (float level, float peak) {
        juce::AudioBuffer<float> audio (2, 1000);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1000; ++i)
                audio.setSample (c, i, (i % 2 == 0 ? level : -level));
        audio.setSample (0, 999, peak); // beyond the measured samples: counts for the peak only
        return makeClip (std::move (audio), "x");
    };
    struct Case
    {
        const char* label;
        float dry, character, scene; // levels over the measured samples
        float peak;                  // a peak beyond them, on the scene clip
        std::array<float, 3> gains;
    };
    // The cases pin the gains for quieter and louder renders, for a silent take, and for a shared
    // peak. In the shared-peak case, a peak of 1.96 after matching exceeds 0.98, so all three
    // gains take 0.98 / 1.96 = 0.5. A peak of 0.9 is under the limit, so the gains stay as
    // matched.
    const Case cases[] = {
        { "eight times quieter is raised by 4", 0.2f, 0.025f, 0.2f, 0.0f, { 1.0f, 4.0f, 1.0f } },
        { "twice as loud is halved", 0.2f, 0.2f, 0.4f, 0.0f, { 1.0f, 1.0f, 0.5f } },
        { "silent take keeps gains 1", 0.0f, 0.3f, 0.5f, 0.0f, { 1.0f, 1.0f, 1.0f } },
        { "matched peak 1.96 halves all", 0.2f, 0.2f, 0.2f, 1.96f, { 0.5f, 0.5f, 0.5f } },
        { "matched peak 0.9 leaves all", 0.2f, 0.1f, 0.2f, 0.9f, { 1.0f, 2.0f, 1.0f } },
    };
    for (const auto& c : cases)
    {
        const auto dry = clipOf (c.dry, 0.0f);
        const auto character = clipOf (c.character, 0.0f);
        const auto scene = clipOf (c.scene, c.peak);
        EXPECT_NEAR (detail::rms (*dry, 998), c.dry, 1.0e-6f) << c.label;
        const auto gains = detail::auditionGains (*dry, *character, *scene, 998);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR (gains[i], c.gains[i], 1.0e-5f) << c.label << " clip " << i;
    }
    // A silent take with a loud render: only the 0.98 limit applies.
    const auto gains = detail::auditionGains (*clipOf (0.0f, 0.0f), *clipOf (1.96f, 0.0f), *clipOf (0.1f, 0.0f), 998);
    EXPECT_NEAR (gains[1], 0.5f, 1.0e-6f);
    EXPECT_NEAR (gains[0], 0.5f, 1.0e-6f);
}

TEST_F (DialogueExport, InitialExportWritesTheFolderAndItsManifest)
{
    // Dropping the third line leaves only lines with takes, so the export of all lines (index -1)
    // can succeed.
    session.lines.pop_back(); // two lines, both with takes
    std::vector<std::pair<int, int>> progress;
    const auto initial = exportFolder ("initial");
    const auto result = exportDialogueSession (sessionFile, session, initial, -1, false, 0.25, {},
                                               [&progress] (int done, int total) { progress.emplace_back (done, total); });
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    // Progress is reported once per exported line as (done, total).
    EXPECT_EQ (progress, (std::vector<std::pair<int, int>> { { 1, 2 }, { 2, 2 } }));

    const auto report = runExportCheck ({ "manifest", initial.getFullPathName(), TALVERY_IMPORTERS_DIR, TALVERY_SOXI });
    const auto parsed = juce::JSON::parse (report);
    ASSERT_TRUE (parsed.isObject()) << report;
    EXPECT_EQ (parsed["mode"].toString(), "initial");
    const auto& entries = *parsed["entries"].getArray();
    ASSERT_EQ (entries.size(), 2);
    EXPECT_EQ (json::readString (entries[0]["text"]), freeText());
    // The line without a production id still has the key, with an empty value.
    EXPECT_TRUE (entries[0].hasProperty ("productionId"));
    EXPECT_EQ (entries[0]["productionId"].toString(), "");
    EXPECT_EQ (entries[1]["productionId"].toString(), "Guard_02");
    EXPECT_EQ (static_cast<int> (entries[0]["channels"]), 2);
    EXPECT_EQ (static_cast<int> (entries[1]["revision"]), 2);

    // One line alone is an update export of that line, here in mono.
    const auto single = exportFolder ("single");
    // Index 1 with the mono flag set exports only the second line. The checker reports it as an
    // update of 1 channel.
    ASSERT_TRUE (exportDialogueSession (sessionFile, session, single, 1, true, 0.25, {}, {}).wasOk());
    const auto one = juce::JSON::parse (runExportCheck ({ "manifest", single.getFullPathName(), TALVERY_IMPORTERS_DIR, TALVERY_SOXI }));
    ASSERT_TRUE (one.isObject());
    EXPECT_EQ (one["mode"].toString(), "update");
    ASSERT_EQ (one["entries"].size(), 1);
    EXPECT_EQ (one["entries"][0]["lineId"].toString(), hexName (2));
    EXPECT_EQ (static_cast<int> (one["entries"][0]["channels"]), 1);
}

TEST_F (DialogueExport, RefusalsComeBeforeAnythingIsCreated)
{
    const auto target = exportFolder ("refused");
    EXPECT_EQ (exportDialogueSession (sessionFile, session, target, -1, true, 0.25, {}, {}).getErrorMessage(), "Missing take for line 3.");
    EXPECT_EQ (exportDialogueSession (sessionFile, session, target, -2, true, 0.25, {}, {}).getErrorMessage(), "Choose a dialogue line.");
    EXPECT_EQ (exportDialogueSession (sessionFile, session, target, 3, true, 0.25, {}, {}).getErrorMessage(), "Choose a dialogue line.");
    EXPECT_FALSE (target.exists());
    EXPECT_FALSE (target.getParentDirectory().exists());

    const auto existing = folder.file ("existing");
    ASSERT_TRUE (existing.createDirectory().wasOk());
    // An export folder that already exists is refused and left empty.
    EXPECT_EQ (exportDialogueSession (sessionFile, session, existing, 0, true, 0.25, {}, {}).getErrorMessage(),
               "Choose dialogue lines and a new export folder.");
    EXPECT_EQ (existing.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // Cancelled after the first line: the WAV stays, no manifest is published.
    int polls = 0;
    session.lines.pop_back();
    const auto partial = exportFolder ("partial");
    int lines = 0;
    // The cancel predicate turns true once progress reports one line done. The first line's WAV
    // remains, the second is never written, and no manifest is written.
    const auto stopped = exportDialogueSession (sessionFile, session, partial, -1, true, 0.25,
                                                [&lines, &polls] { ++polls; return lines >= 1; },
                                                [&lines] (int done, int) { lines = done; });
    EXPECT_EQ (stopped.getErrorMessage(), "Cancelled. No import manifest was published.");
    EXPECT_TRUE (partial.getChildFile ("Audio/tv_l_" + hexName (1) + ".wav").existsAsFile());
    EXPECT_FALSE (partial.getChildFile ("Audio/tv_l_" + hexName (2) + ".wav").exists());
    EXPECT_FALSE (partial.getChildFile ("session_export.json").exists());
    EXPECT_GT (polls, 0);
}

TEST_F (DialogueExport, UpdatesCarryTheRevisedLinesAgainstTheInitialManifest)
{
    // With a take on the third line, the initial export covers all three lines.
    addTake (2, 2, 0.5, 48000.0);
    const auto initial = exportFolder ("initial");
    ASSERT_TRUE (exportDialogueSession (sessionFile, session, initial, -1, false, 0.25, {}, {}).wasOk());
    const auto manifest = initial.getChildFile ("session_export.json");

    int exported = -1;
    // Against an unchanged session the export refuses, reports 0 lines exported and creates no
    // folder.
    EXPECT_EQ (exportDialogueChanges (sessionFile, session, manifest, exportFolder ("none"), 0.25, exported, {}, {}).getErrorMessage(),
               "There are no newer revisions for the lines in this baseline.");
    EXPECT_EQ (exported, 0);
    EXPECT_FALSE (exportFolder ("none").exists());

    // This is a copy from before the new take, used below as a session older than the baseline and
    // as the source of a mono baseline.
    const auto before = session;
    addTake (1, 2, 0.5, 48000.0); // line 2, exported in stereo the first time
    for (const auto* name : { "update1", "update2" })
    {
        exported = -1;
        const auto update = exportFolder (name);
        const auto result = exportDialogueChanges (sessionFile, session, manifest, update, 0.25, exported, {}, {});
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (exported, 1);
        const auto report = juce::JSON::parse (runExportCheck ({ "manifest", update.getFullPathName(), TALVERY_IMPORTERS_DIR, TALVERY_SOXI }));
        ASSERT_TRUE (report.isObject());
        EXPECT_EQ (report["mode"].toString(), "update");
        ASSERT_EQ (report["entries"].size(), 1);
        EXPECT_EQ (report["entries"][0]["lineId"].toString(), hexName (2));
        EXPECT_EQ (static_cast<int> (report["entries"][0]["revision"]), 3);
    }

    // The importer of the export accepts the initial export, then the update.
    const auto imported = juce::JSON::parse (runExportCheck ({ "import", initial.getFullPathName(), exportFolder ("update1").getFullPathName(),
                                                              juce::File (TALVERY_SPEC_FIXTURES).getParentDirectory().getFullPathName() }));
    ASSERT_TRUE (imported.isObject());
    EXPECT_EQ (static_cast<int> (imported["imported"]), 3);
    ASSERT_EQ (imported["updated"].size(), 1);
    EXPECT_EQ (imported["updated"][0].toString(), hexName (2));

    // An older session than the baseline.
    auto older = before;
    // The first line's revision is lowered to 1, below the baseline's, and the export is refused.
    older.lines[0].revision = 1;
    EXPECT_EQ (exportDialogueChanges (sessionFile, older, manifest, exportFolder ("older"), 0.25, exported, {}, {}).getErrorMessage(),
               "This session is older than its baseline. Reopen the current session.");

    // A line exported mono stays mono in its update, and an update is no baseline.
    const auto monoInitial = exportFolder ("mono-initial");
    // The baseline is exported mono from the earlier session. Its update stays at 1 channel
    // although the new take is stereo.
    ASSERT_TRUE (exportDialogueSession (sessionFile, before, monoInitial, -1, true, 0.25, {}, {}).wasOk());
    ASSERT_TRUE (exportDialogueChanges (sessionFile, session, monoInitial.getChildFile ("session_export.json"), exportFolder ("mono-update"),
                                        0.25, exported, {}, {}).wasOk());
    EXPECT_EQ (static_cast<int> (manifestOf (exportFolder ("mono-update"))["entries"][0]["channels"]), 1);
    // A manifest written by an update cannot serve as a baseline.
    EXPECT_EQ (exportDialogueChanges (sessionFile, session, exportFolder ("update1").getChildFile ("session_export.json"),
                                      exportFolder ("chain"), 0.25, exported, {}, {}).getErrorMessage(),
               "Choose a compatible export from this dialogue session.");
}

TEST_F (DialogueExport, BaselineFaultsAreRefused)
{
    // Each entry gets a matching asset name and WAV path derived from its id. The tests below
    // break one rule at a time.
    const auto entryOf = [] (const juce::String& id, int revision, int channels, const juce::String& sha) {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("lineId", id);
        entry->setProperty ("assetName", "tv_l_" + id);
        entry->setProperty ("wav", "Audio/tv_l_" + id + ".wav");
        entry->setProperty ("sha256", sha);
        entry->setProperty ("revision", revision);
        entry->setProperty ("channels", channels);
        return juce::var (entry);
    };
    // The digest is 64 lowercase hex characters. Its upper-case form is refused below.
    const auto sha = juce::String::repeatedString ("ab", 32);
    const auto manifestWith = [&] (const juce::String& id, const juce::String& mode, juce::Array<juce::var> entries) {
        auto* root = new juce::DynamicObject();
        root->setProperty ("schema", "talvery.session-export.v1");
        root->setProperty ("sessionId", id);
        root->setProperty ("mode", mode);
        root->setProperty ("entries", entries);
        return juce::JSON::toString (juce::var (root));
    };
    const auto good = entryOf (hexName (1), 1, 2, sha);
    juce::Array<juce::var> many;
    for (int i = 0; i < 257; ++i)
        many.add (entryOf (hexName (100 + i), 1, 1, sha));
    auto otherWav = entryOf (hexName (1), 1, 2, sha);
    otherWav.getDynamicObject()->setProperty ("wav", "Audio/tv_l_" + hexName (2) + ".wav");

    struct Case
    {
        const char* label;
        juce::String text;
        juce::String message;
    };
    // The cases cover a wrong mode, a wrong session, too many entries, a WAV path of another line,
    // 3 channels, an upper-case digest, a duplicated line and an oversized file. The oversized
    // file is 8388609 spaces, one byte over 8 × 1024 × 1024.
    const Case cases[] = {
        { "update manifest", manifestWith (sessionId, "update", { good }), "Choose a compatible export from this dialogue session." },
        { "other session", manifestWith (hexName (9), "initial", { good }), "Choose a compatible export from this dialogue session." },
        { "257 entries", manifestWith (sessionId, "initial", many), "Choose a compatible export from this dialogue session." },
        { "wav of another line", manifestWith (sessionId, "initial", { otherWav }), "Invalid line in previous export." },
        { "three channels", manifestWith (sessionId, "initial", { entryOf (hexName (1), 1, 3, sha) }), "Invalid line in previous export." },
        { "upper-case digest", manifestWith (sessionId, "initial", { entryOf (hexName (1), 1, 2, sha.toUpperCase()) }),
          "Invalid line in previous export." },
        { "twice one line", manifestWith (sessionId, "initial", { good, good }), "Invalid line in previous export." },
        { "oversized", juce::String::repeatedString (" ", 8388609), "Select a previous session_export.json." },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // Each case gets a folder of its own, so the file can always be named session_export.json.
        const auto file = folder.file ("baseline" + juce::String (n++)).getChildFile ("session_export.json");
        writeText (file, c.text);
        int exported = -1;
        EXPECT_EQ (exportDialogueChanges (sessionFile, session, file, exportFolder ("x"), 0.25, exported, {}, {}).getErrorMessage(), c.message)
            << c.label;
        // No refused baseline may create the export folder.
        EXPECT_FALSE (exportFolder ("x").exists());
    }
    // A baseline of 256 entries at the size limit's side is read.
    juce::Array<juce::var> full;
    for (int i = 0; i < 256; ++i)
        full.add (entryOf (hexName (100 + i), 1, 1, sha));
    const auto file = folder.file ("full").getChildFile ("session_export.json");
    // 257 entries were refused above. Exactly 256 with the same content is read in full, which
    // places the entry limit between the two.
    writeText (file, manifestWith (sessionId, "initial", full));
    detail::Baseline baseline;
    EXPECT_TRUE (detail::readBaseline (file, session, baseline, false).wasOk());
    EXPECT_EQ (baseline.size(), 256u);
}

TEST_F (DialogueExport, MixComparisonOverTheBed)
{
    // The baseline: line 1 exported mono, then replaced by a 3 s WAV of known content.
    session.lines.pop_back();
    const auto initial = exportFolder ("initial");
    ASSERT_TRUE (exportDialogueSession (sessionFile, session, initial, 0, true, 0.25, {}, {}).wasOk());
    // Rebuild it as an initial export with a 3-second previous WAV.
    const auto base = folder.file ("base");
    const auto previousWav = base.getChildFile ("Audio/tv_l_" + hexName (1) + ".wav");
    ASSERT_TRUE (previousWav.getParentDirectory().createDirectory().wasOk());
    writeWav (previousWav, testAudio (1, 3 * 48000, 0.4f), 48000.0, 16);
    auto manifest = manifestOf (initial);
    manifest.getDynamicObject()->setProperty ("mode", "initial");
    // The digest is recomputed over the replacement WAV, so the baseline passes its integrity
    // check.
    manifest["entries"][0].getDynamicObject()->setProperty ("sha256", exportSha256 (previousWav));
    const auto manifestFile = base.getChildFile ("session_export.json");
    writeText (manifestFile, json::toMultiLine (manifest));

    // The new version: a 3 s take rendered with a 2 s tail.
    addTake (0, 2, 3.0, 48000.0, 0.2f);
    const auto bedFile = folder.file ("bed.wav");
    // The bed is 40 s long, longer than any mix.
    writeWav (bedFile, testAudio (2, 40 * 48000, 0.25f), 48000.0, 16);

    juce::String error;
    for (const float bedDb : { 20.0f, -80.0f })
    {
        const auto clips = dialogueMixComparison (sessionFile, session, 0, manifestFile, bedFile, bedDb, 5.0, error, {});
        ASSERT_NE (clips[0], nullptr) << error;
        // Rebuild the expected mixes from the sources.
        juce::String e;
        const auto previous = load (previousWav, e, {}, 32);
        const auto now = detail::renderLineForEngine (sessionFile, session, session.lines[0], true, 2.0, true, e, {});
        float unused = 1.0f;
        const auto bed = engineAudio (*load (bedFile, e, {}, 32), false, 0u, unused, e, {});
        ASSERT_NE (now, nullptr);
        ASSERT_EQ (now->audio.getNumSamples(), 5 * 48000);
        // The expected bed gain treats 20 dB as 10^0.6 ≈ 3.98 (12 dB) and −80 dB as 0.001 (−60
        // dB).
        const float gain = bedDb > 0.0f ? std::pow (10.0f, 0.6f) : 0.001f;
        const AudioClip* voices[] = { previous.get(), now.get(), nullptr };
        const char* names[] = { "Previous in mix", "New in mix", "Background" };
        std::array<juce::AudioBuffer<float>, 3> expected;
        float loudest = 0.0f;
        for (std::size_t i = 0; i < 3; ++i)
        {
            // Each mix is 240000 frames, 5 s at 48 kHz. A mono voice is added to both channels,
            // and "Background" holds the bed alone.
            expected[i].setSize (2, 240000);
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < 240000; ++s)
                {
                    float v = bed->audio.getSample (c, s) * gain;
                    if (voices[i] != nullptr && s < voices[i]->audio.getNumSamples())
                        v += voices[i]->audio.getSample (voices[i]->audio.getNumChannels() > 1 ? c : 0, s);
                    expected[i].setSample (c, s, v);
                    loudest = std::max (loudest, std::abs (v));
                }
        }
        // At the high bed level the loudest sample must exceed 0.98, so the shared scaling is
        // actually exercised.
        if (bedDb > 0.0f)
        {
            ASSERT_GT (loudest, 0.98f);
        }
        // One factor is applied to all three clips, taken from the loudest sample of any of them,
        // so their relative levels stay intact.
        const float scale = loudest > 0.98f ? 0.98f / loudest : 1.0f;
        for (std::size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (clips[i]->name, names[i]);
            EXPECT_EQ (clips[i]->sampleRate, 48000.0);
            ASSERT_EQ (clips[i]->audio.getNumSamples(), 240000);
            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < 240000; ++s)
                    worst = std::max (worst, std::abs (clips[i]->audio.getSample (c, s) - expected[i].getSample (c, s) * scale));
            EXPECT_LT (worst, 1.0e-5f) << names[i] << " at " << bedDb << " dB";
        }
    }

    // Every refusal leaves the clips null and returns the message.
    const auto fails = [&] (const DialogueSession& s, int line, const juce::File& m, float db, double tail) {
        juce::String message;
        const auto clips = dialogueMixComparison (sessionFile, s, line, m, bedFile, db, tail, message, {});
        EXPECT_EQ (clips[1], nullptr);
        return message;
    };
    const auto settings = "Select a line and valid mix settings.";
    EXPECT_EQ (fails (session, 0, manifestFile, std::nanf (""), 1.0), settings);
    EXPECT_EQ (fails (session, 0, manifestFile, 0.0f, -1.0), settings);
    EXPECT_EQ (fails (session, 0, manifestFile, 0.0f, 181.0), settings);
    EXPECT_EQ (fails (session, 2, manifestFile, 0.0f, 1.0), settings);
    EXPECT_EQ (fails (session, 1, manifestFile, 0.0f, 1.0), "This baseline does not contain the selected line.");
    auto noTake = session;
    noTake.lines[0].takes.clear();
    noTake.lines[0].selectedTake = -1;
    EXPECT_EQ (fails (noTake, 0, manifestFile, 0.0f, 1.0), "Choose a line with a recorded take.");

    // The Audio folder as a link to a copy elsewhere counts as missing.
    const auto elsewhere = folder.file ("elsewhere");
    ASSERT_TRUE (base.getChildFile ("Audio").copyDirectoryTo (elsewhere));
    ASSERT_TRUE (base.getChildFile ("Audio").deleteRecursively());
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), base.getChildFile ("Audio").getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (fails (session, 0, manifestFile, 0.0f, 1.0), "The baseline WAV is missing or differs from its manifest.");
    ASSERT_TRUE (base.getChildFile ("Audio").deleteFile());
    ASSERT_TRUE (elsewhere.copyDirectoryTo (base.getChildFile ("Audio")));
    EXPECT_NE (dialogueMixComparison (sessionFile, session, 0, manifestFile, bedFile, 0.0f, 1.0, error, {})[0], nullptr) << error;

    // Edited after the export.
    {
        // One byte is overwritten at offset 1000 inside the existing file, so the digest no longer
        // matches.
        juce::FileOutputStream out (previousWav);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (1000);
        out.writeByte (0x55);
    }
    EXPECT_EQ (fails (session, 0, manifestFile, 0.0f, 1.0), "The baseline WAV is missing or differs from its manifest.");

    // Re-encoded at 44.1 kHz with its digest in the manifest.
    ASSERT_TRUE (previousWav.deleteFile());
    writeWav (previousWav, testAudio (1, 44100, 0.4f), 44100.0, 16);
    manifest["entries"][0].getDynamicObject()->setProperty ("sha256", exportSha256 (previousWav));
    ASSERT_TRUE (manifestFile.deleteFile());
    writeText (manifestFile, json::toMultiLine (manifest));
    EXPECT_EQ (fails (session, 0, manifestFile, 0.0f, 1.0), "The baseline WAV layout differs from its manifest.");
}
