/*
 * Tests covering how presets move between processors and how the preset-browser preferences file
 * is handled. A capture records the interface state and foundation parameters with a fresh id and
 * changes nothing. Importing a saved file takes the sound keys but keeps the receiver's preference
 * keys, and it begins no host gesture. A file that fails to load leaves state, parameters and
 * generation as they were. ensureBrowserPreferences loads the shared file, which lives in the
 * run's private home. Without a file it migrates favourite flags to factory uuids. Once a file has
 * failed to load, no instance writes over it. The fixture deletes the settings folder before and
 * after each browser test.
 */
#include "core/FactoryPresets.h"
#include "core/Processor.h"
#include "support/BrowserLockFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <pwd.h>
#include <set>
#include <string>
#include <unistd.h>

namespace talvery
{
namespace
{
// Counts change gestures per parameter index.
struct GestureCounter final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.insert (index); }
    std::set<int> begun;
};

// The host-visible index, the same one GestureCounter receives.
int indexOf (Processor& p, const char* id) { return p.parameterTree.getParameter (id)->getParameterIndex(); }

void expectSameParameters (Parameters a, Parameters b)
{
    EXPECT_EQ (a.inputGainDb, b.inputGainDb);
    EXPECT_EQ (a.outputGainDb, b.outputGainDb);
    EXPECT_EQ (a.bypass, b.bypass);
}

// Lies under the user application-data directory. The first fixture test checks that this ends up
// inside the temporary HOME the run uses.
juce::File settingsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("qeb.voice.foundation.m00");
}
} // namespace

TEST (ProcessorPresets, CaptureSaveAndImportKeepTheReceiversPreferences)
{
    test::TempFolder folder;
    Processor source;
    source.setInterfaceState (ui::factoryState (1));
    source.setFoundationParameters ({ -3.5f, 6.25f, true });
    // Noted before the captures, so the check below shows that capturePreset left the interface
    // state untouched.
    const auto generation = source.interfaceGeneration.load();

    const Preset captured = source.capturePreset ("My Voice");
    // The id is 32 lowercase hex characters, and a second capture with the same name gets a
    // different one.
    EXPECT_EQ (captured.uuid.length(), 32);
    EXPECT_TRUE (captured.uuid.containsOnly ("0123456789abcdef"));
    EXPECT_NE (source.capturePreset ("My Voice").uuid, captured.uuid);
    EXPECT_EQ (captured.name, "My Voice");
    EXPECT_EQ (captured.author, "User");
    EXPECT_EQ (captured.category, "User");
    EXPECT_EQ (captured.description, "Local vocal processing snapshot");
    EXPECT_TRUE (captured.tags.isEmpty());
    EXPECT_TRUE (captured.state == source.getInterfaceState());
    expectSameParameters (captured.parameters, { -3.5f, 6.25f, true });
    EXPECT_EQ (source.interfaceGeneration.load(), generation) << "capturing changes nothing";

    const auto file = folder.child ("My Voice.tvpreset");
    ASSERT_TRUE (PresetStore::save (file, captured).wasOk());

    // The receiver: another MIDI channel, latency mode and favourites.
    Processor receiver;
    ui::State own = receiver.getInterfaceState();
    own.set (ui::midiChannel, 7.0f);
    // 1 minus the captured value always gives a different value for a 0/1 setting, so the import
    // has to restore the receiver's own choice.
    own.set (ui::engineLatencyMode, 1.0f - captured.state[ui::engineLatencyMode]);
    own.toggleFavorite (12);
    receiver.setInterfaceState (own);
    const ui::State before = receiver.getInterfaceState();
    ASSERT_NE (before[ui::midiChannel], captured.state[ui::midiChannel]);
    ASSERT_NE (before[ui::engineLatencyMode], captured.state[ui::engineLatencyMode]);

    // Attached only for the import itself, so setup changes do not count.
    GestureCounter gestures;
    receiver.addListener (&gestures);
    const auto result = receiver.importPreset (file);
    receiver.removeListener (&gestures);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const ui::State after = receiver.getInterfaceState();
    int soundKeysThatMoved = 0;
    // Each specification row is checked: preference keys keep the receiver's value, and every
    // other key takes the captured value. At least 5 sound keys must really have changed, so the
    // check is not passing just because the two states already matched.
    for (const auto& row : ui::specifications())
    {
        if (ui::isPreferenceKey (row.key))
            EXPECT_EQ (after[row.key], before[row.key]) << row.id << " is the receiver's preference";
        else
        {
            EXPECT_EQ (after[row.key], captured.state[row.key]) << row.id << " is sound";
            soundKeysThatMoved += before[row.key] != captured.state[row.key] ? 1 : 0;
        }
    }
    EXPECT_GE (soundKeysThatMoved, 5);
    // Favourites survive the import like the other preferences.
    EXPECT_TRUE (after.favorite (12));
    expectSameParameters (receiver.snapshot(), captured.parameters);
    // Gain and bypass must arrive without any host gesture being started for them.
    for (const char* id : { "input.gain_db", "output.gain_db", "global.bypass" })
        EXPECT_EQ (gestures.begun.count (indexOf (receiver, id)), 0u) << id << ": no gesture";
}

TEST (ProcessorPresets, AFileThatFailsToLoadChangesNothing)
{
    test::TempFolder folder;
    Processor processor;
    processor.setInterfaceState (ui::factoryState (40));
    processor.setFoundationParameters ({ 2.0f, -1.0f, false });
    const ui::State state = processor.getInterfaceState();
    const auto generation = processor.interfaceGeneration.load();

    // A valid encoding of factory preset 200 is the base. Each case breaks one thing: the product
    // id, the version string, the length (cut to 300 bytes), or the size (262145 spaces, one byte
    // past 256 KiB).
    Preset foreign = PresetStore::factory (200);
    const auto good = PresetStore::encode (foreign);
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases {
        { "another product", good.replace ("qeb.voice.foundation.m00", "qeb.voice.foundation.m99").toStdString(), "Preset belongs to another product" },
        { "a newer version", good.replace ("\"0.18.1\"", "\"0.18.2\"").toStdString(), "Preset requires a newer plugin version" },
        { "truncated", good.toStdString().substr (0, 300), "Unsupported or malformed preset schema" },
        { "too large", std::string (262145, ' '), "Missing or oversized preset file" },
    };
    for (const auto& c : cases)
    {
        // The same file name is written over for each case.
        const auto file = folder.child ("Bad.tvpreset");
        test::writeBytes (file, c.bytes);
        EXPECT_EQ (processor.importPreset (file).getErrorMessage(), c.message) << c.what;
    }
    // A missing file gives the same message as an oversized one.
    EXPECT_EQ (processor.importPreset (folder.child ("None.tvpreset")).getErrorMessage(), "Missing or oversized preset file");

    // After all five failures, the interface state, foundation parameters and generation are
    // exactly as they were before.
    EXPECT_TRUE (processor.getInterfaceState() == state);
    expectSameParameters (processor.snapshot(), { 2.0f, -1.0f, false });
    EXPECT_EQ (processor.interfaceGeneration.load(), generation);
}

class ProcessorBrowserPreferences : public ::testing::Test
{
protected:
    // Each test starts with no settings folder and so no preferences file. TearDown also removes
    // the lock file that browserLockFile names for it.
    void SetUp() override { settingsFolder().deleteRecursively(); }
    void TearDown() override
    {
        settingsFolder().deleteRecursively();
        test::browserLockFile (preferencesFile()).deleteFile();
    }

    static juce::File preferencesFile() { return settingsFolder().getChildFile ("preset-browser.json"); }
};

// HOME must be a temporary folder starting "talvery-home-" and must differ from the account's
// passwd home, which keeps the preference writes out of the real one.
TEST_F (ProcessorBrowserPreferences, TheFileLiesInThisRunsPrivateHome)
{
    const char* home = std::getenv ("HOME");
    ASSERT_NE (home, nullptr);
    const juce::File homeFolder (home);
    EXPECT_TRUE (homeFolder.getFileName().startsWith ("talvery-home-"));
    EXPECT_TRUE (homeFolder.isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory)));
    if (const auto* entry = ::getpwuid (::getuid()))
    {
        EXPECT_NE (juce::String (entry->pw_dir), homeFolder.getFullPathName());
    }

    Processor processor;
    ASSERT_TRUE (processor.ensureBrowserPreferences().wasOk());
    EXPECT_EQ (processor.browserPreferences.file, preferencesFile());
    EXPECT_TRUE (processor.browserPreferences.file.isAChildOf (homeFolder));
}

TEST_F (ProcessorBrowserPreferences, FirstRunTurnsFavouriteFlagsIntoUuidsOnce)
{
    Processor processor;
    ui::State state = processor.getInterfaceState();
    // A fresh state has no favourite flag set from 0 through 352.
    for (int index = 0; index <= 352; ++index)
        ASSERT_FALSE (state.favorite (index)) << index;
    // The flags are toggled out of order, but the migrated list follows index order (0, 7, 290),
    // and 300 is left out.
    for (const int index : { 290, 0, 7, 300 })
        state.toggleFavorite (index);
    processor.setInterfaceState (state);

    ASSERT_TRUE (processor.ensureBrowserPreferences().wasOk());
    const juce::StringArray expected (PresetStore::factory (0).uuid, PresetStore::factory (7).uuid, PresetStore::factory (290).uuid);
    EXPECT_EQ (processor.browserPreferences.favorites, expected) << "index order; 300 is past the migrated range";
    // With no file to read, the editor scale stays at 1.
    EXPECT_EQ (processor.editorScale, 1.0f);

    // The second call reads nothing, even a file that would now fail; the
    // save does not write over that file.
    ASSERT_TRUE (settingsFolder().createDirectory().wasOk());
    test::writeBytes (preferencesFile(), "not preferences");
    EXPECT_TRUE (processor.ensureBrowserPreferences().wasOk());
    EXPECT_EQ (processor.browserPreferences.favorites, expected);
    EXPECT_TRUE (processor.browserPreferences.lastError.isEmpty());
    EXPECT_EQ (processor.browserPreferences.save().getErrorMessage(), "Could not save browser preferences; previous file preserved.");
    EXPECT_EQ (test::readBytes (preferencesFile()), "not preferences");

    // Once it is gone, the next save writes the migrated list.
    ASSERT_TRUE (preferencesFile().deleteFile());
    ASSERT_TRUE (processor.browserPreferences.save().wasOk());
    BrowserStore reread;
    ASSERT_TRUE (reread.load (preferencesFile()).wasOk());
    EXPECT_EQ (reread.favorites, expected);
}

// Two instances start before the file exists and both migrate the flags of
// their own states: the migrated favourites are additions like the user's, so
// the later save keeps the earlier one's, adds its own and keeps a removal.
TEST_F (ProcessorBrowserPreferences, FirstRunMigrationInTwoInstancesAddsToEachOther)
{
    Processor earlier, later;
    const auto migrate = [] (Processor& processor, std::initializer_list<int> flags)
    {
        ui::State state = processor.getInterfaceState();
        for (const int index : flags)
            state.toggleFavorite (index);
        processor.setInterfaceState (state);
        ASSERT_TRUE (processor.ensureBrowserPreferences().wasOk());
    };
    // earlier migrates 0 and 7 (p, q), later migrates 7 and 9 (q, r). earlier saves first; later
    // removes q and then saves. The file ends as p, r: earlier's p is kept, later's r is added and
    // the removal of q holds.
    migrate (earlier, { 0, 7 });
    migrate (later, { 7, 9 });
    const auto p = PresetStore::factory (0).uuid, q = PresetStore::factory (7).uuid, r = PresetStore::factory (9).uuid;
    ASSERT_TRUE (earlier.browserPreferences.save().wasOk());
    later.browserPreferences.toggle (q);
    ASSERT_TRUE (later.browserPreferences.save().wasOk());

    BrowserStore reread;
    ASSERT_TRUE (reread.load (preferencesFile()).wasOk());
    EXPECT_EQ (reread.favorites, juce::StringArray (p, r));
    // earlier's next save brings its in-memory list to the file's p, r, so q is gone there too.
    ASSERT_TRUE (earlier.browserPreferences.save().wasOk());
    EXPECT_EQ (earlier.browserPreferences.favorites, juce::StringArray (p, r));
}

TEST_F (ProcessorBrowserPreferences, AValidFileSetsTheEditorScale)
{
    ASSERT_TRUE (settingsFolder().createDirectory().wasOk());
    // A file with uiScale 1.25 and one favourite, "X".
    test::writeBytes (preferencesFile(), R"({"schema": 1, "product": "qeb.voice.foundation.m00", "uiScale": 1.25, )"
                                         R"("favorites": ["X"], "recents": [], "userFiles": []})");
    Processor processor;
    ui::State state = processor.getInterfaceState();
    // The flag set here is not migrated, because the file already exists.
    state.toggleFavorite (3);
    processor.setInterfaceState (state);

    ASSERT_TRUE (processor.ensureBrowserPreferences().wasOk());
    EXPECT_EQ (processor.editorScale, 1.25f);
    EXPECT_EQ (processor.browserPreferences.favorites, juce::StringArray ("X")) << "no migration when the file exists";

    // The second call sets the scale back to 1.25 without reading anything, so it reapplies the
    // scale from the first load.
    processor.editorScale = 0.6f;
    EXPECT_TRUE (processor.ensureBrowserPreferences().wasOk());
    EXPECT_EQ (processor.editorScale, 1.25f);
}

// Two instances share the file: once it fails to load in one (damaged after
// the other loaded it), neither writes over it.
TEST_F (ProcessorBrowserPreferences, AFileThatFailedToLoadIsKeptByEveryInstance)
{
    Processor earlier;
    // With no file yet, the first load succeeds, and the save then creates the file.
    ASSERT_TRUE (earlier.ensureBrowserPreferences().wasOk());
    earlier.browserPreferences.toggle ("kept");
    ASSERT_TRUE (earlier.browserPreferences.save().wasOk());

    // The same as a valid file except for a relative path in userFiles, which the next load
    // rejects.
    const std::string damaged = R"({"schema": 1, "product": "qeb.voice.foundation.m00", "favorites": ["kept"], "recents": [], "userFiles": ["relative.tvpreset"]})";
    test::writeBytes (preferencesFile(), damaged);
    Processor later;
    EXPECT_EQ (later.ensureBrowserPreferences().getErrorMessage(),
               "Browser preferences invalid; file preserved. Session changes remain available.");

    later.browserPreferences.toggle ("new");
    // Each instance refuses with its own message: later because its own load failed, earlier with
    // the general save error. The file keeps the damaged bytes.
    EXPECT_EQ (later.browserPreferences.save().getErrorMessage(), "Browser preferences file preserved after a load error.");
    earlier.browserPreferences.toggle ("other");
    EXPECT_EQ (earlier.browserPreferences.save().getErrorMessage(), "Could not save browser preferences; previous file preserved.");
    EXPECT_EQ (test::readBytes (preferencesFile()), damaged);
    EXPECT_TRUE (earlier.browserPreferences.favorites.contains ("other")) << "kept in memory";
}

TEST_F (ProcessorBrowserPreferences, AnInvalidFileFailsNowAndLaterAndIsKept)
{
    ASSERT_TRUE (settingsFolder().createDirectory().wasOk());
    // The empty favourite string makes this file invalid even though its uiScale is valid.
    const std::string invalid = R"({"schema": 1, "product": "qeb.voice.foundation.m00", "uiScale": 1.25, "favorites": [""], "recents": [], "userFiles": []})";
    test::writeBytes (preferencesFile(), invalid);
    const juce::String message = "Browser preferences invalid; file preserved. Session changes remain available.";

    Processor processor;
    EXPECT_EQ (processor.ensureBrowserPreferences().getErrorMessage(), message);
    EXPECT_EQ (processor.browserPreferences.lastError, message);
    // After the failed load the scale stays at 1 and favourites stay empty, so nothing from the
    // invalid file is used.
    EXPECT_EQ (processor.editorScale, 1.0f);
    EXPECT_TRUE (processor.browserPreferences.favorites.isEmpty());

    processor.browserPreferences.toggle ("new");
    EXPECT_EQ (processor.browserPreferences.save().getErrorMessage(), "Browser preferences file preserved after a load error.");
    // Unlike a successful load, a failed one is tried again and fails again with the same message,
    // and the file is still left as written.
    EXPECT_EQ (processor.ensureBrowserPreferences().getErrorMessage(), message);
    EXPECT_EQ (test::readBytes (preferencesFile()), invalid);
}
} // namespace talvery
