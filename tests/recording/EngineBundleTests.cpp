/*
 * Checks that the engine-bundle writer adds a catalog, importer files, a table and a readme beside
 * WAVs the test renders itself, and that it refuses bad input without changing the folder.
 * writeEntries renders two sine variants, converts each with engineAudio, writes it under Audio/
 * and builds one record per variant. writeBundle then passes those records, with the metadata held
 * in Inputs, to writeEngineBundle. snapshot captures every file's bytes, so a test can show that a
 * refused call left the tree exactly as it was. runBundleCheck runs an external Python check
 * script on the finished folder, and each test writes into its own TempFolder from the
 * EngineBundle fixture.
 */
#include "core/JsonFiles.h"
#include "recording/EngineExport.h"

#include "ClipFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <regex>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

// The tests compare these whole error texts with what writeEngineBundle returns, so a change in
// wording has to be made here as well.
const juce::String metadataMessage = "Invalid engine export metadata.";
const juce::String nameMessage = "Invalid or colliding engine asset name.";
const juce::String checksumMessage = "Engine WAV checksum mismatch.";

// Default arguments for one bundle: a mono target-3 pack, a cave scene, a pipeline seed and a
// dither base. Each test builds its own copy and changes one field to reach its case.
struct Inputs
{
    // Target 3, locale "en-GB", mono; the pack name "Gate Guards" is why the pack ids below begin
    // with tv_gate_guards_.
    EngineExportOptions options { 3, "Gate Guards", "en-GB", true };
    CharacterIdentity identity;
    game::ScenarioSettings scene = game::scenarioPreset (game::Scenario::cave);
    // Written to the catalog as "seed" and added to the pack-id fingerprint; the rendering in
    // writeEntries does not use it.
    std::uint32_t seed = 4242;
    // Variant v is converted with dither seed ditherBase + v, so 11 gives 12 and 13. Setting it to
    // 12 gives 13 and 14, which changes the WAV bytes and therefore the pack id.
    std::uint32_t ditherBase = 11;

    Inputs()
    {
        identity.id = "5a0c1e7d9b3f42d6a8e1c4b7f0d2e9a3";
        // The embedded double quotes, like those in the default source name, must survive in every
        // file that carries the name, and the check script has to accept them.
        identity.name = "Gate \"Guard\"";
        identity.family = "Guards";
        // The name of this factory preset is what the catalog reports as baseRecipe.
        identity.voice = PresetStore::factory (12);
        // Moves the scene off its preset, so the scene JSON in the fingerprint carries a changed
        // distance.
        scene.distance = 12.5f;
    }
};

// Renders, converts and writes two line variants the way the dialogue-pack
// export does, and returns their entries with its 21 keys in its order.
juce::Array<juce::var> writeEntries (const juce::File& folder, const Inputs& in, const juce::String& source = "gate \"north\".wav")
{
    juce::Array<juce::var> entries;
    for (int variant = 1; variant <= 2; ++variant)
    {
        // 0.2 s of stereo at 44.1 kHz (8820 samples), with the right channel at half the left. The
        // entry records 48 kHz, so the conversion has to change the rate.
        const double rate = 44100.0;
        juce::AudioBuffer<float> audio (2, 8820);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // The frequency grows with the variant, so the two WAVs, and therefore their
            // checksums, differ.
            const auto x = 0.3f * static_cast<float> (std::sin (0.05 * variant * i));
            audio.setSample (0, i, x);
            audio.setSample (1, i, 0.5f * x);
        }
        const auto clip = makeClip (audio, source, rate);
        float gain = 0.0f;
        juce::String error;
        const auto ditherSeed = in.ditherBase + static_cast<std::uint32_t> (variant);
        // The mono flag decides the channel count of the result, gain receives the gain that was
        // applied, and error receives the reason when the result is null.
        const auto converted = engineAudio (*clip, in.options.mono, ditherSeed, gain, error, {});
        // On a failed conversion the failure is recorded and the entries built so far are
        // returned. The callers' size check of 2 then fails instead of dereferencing null.
        EXPECT_NE (converted, nullptr) << error;
        if (converted == nullptr)
            return entries;

        const auto lineId = engineSlug (source, 24) + "_l001";
        // Both variants share every argument except the variant number, so their asset names can
        // differ only through it.
        const auto asset = engineAssetName (in.identity.name, in.identity.id, in.scene.type, lineId, 1, variant);
        const auto wav = "Audio/" + asset + ".wav";
        const auto written = exportEngineWav (*converted, folder.getChildFile (wav), {});
        EXPECT_TRUE (written.wasOk()) << written.getErrorMessage();

        // DynamicObject keeps properties in insertion order, so the catalog receives the 21 keys
        // in exactly this sequence.
        auto* e = new juce::DynamicObject();
        e->setProperty ("source", source);
        e->setProperty ("line", 1);
        e->setProperty ("variant", variant);
        e->setProperty ("characterId", in.identity.id);
        e->setProperty ("presetUuid", in.identity.voice.uuid);
        e->setProperty ("wav", wav);
        e->setProperty ("voicePreset", "Presets/" + asset + ".tvpreset");
        e->setProperty ("sampleRate", 48000);
        e->setProperty ("selectionStart", 0);
        e->setProperty ("selectionEnd", audio.getNumSamples());
        e->setProperty ("assetName", asset);
        e->setProperty ("lineId", lineId);
        e->setProperty ("sourceSampleRate", rate);
        e->setProperty ("bits", 16);
        e->setProperty ("ditherSeed", static_cast<int> (ditherSeed));
        e->setProperty ("channels", converted->audio.getNumChannels());
        // Seconds of converted audio at the 48 kHz recorded above, for example 9600 samples give
        // 0.2.
        e->setProperty ("duration", converted->audio.getNumSamples() / 48000.0);
        e->setProperty ("appliedGain", gain);
        // The checksum of the WAV as it is on disk. writeEngineBundle recomputes it, so a later
        // edit to the file is caught.
        e->setProperty ("sha256", exportSha256 (folder.getChildFile (wav)));
        e->setProperty ("status", "complete");
        e->setProperty ("error", "");
        entries.add (juce::var (e));
    }
    return entries;
}

// A negative requested count stands for the number of entries supplied. Passing 5 with two entries
// tells the writer that the run stopped short, and the catalog marks it partial.
juce::Result writeBundle (const juce::File& folder, const Inputs& in, const juce::Array<juce::var>& entries, bool cancelled = false,
                          int requested = -1)
{
    return writeEngineBundle (folder, in.options, in.identity, in.scene, entries, in.seed, cancelled,
                              requested < 0 ? entries.size() : requested);
}

// The catalog is parsed fresh each time, so the id read here is the one written to disk.
juce::String packIdOf (const juce::File& folder)
{
    return json::parseObject (folder.getChildFile ("engine_catalog.json").loadFileAsString())["packId"].toString();
}

// Every file below the folder with its bytes.
std::map<juce::String, juce::MemoryBlock> snapshot (const juce::File& folder)
{
    // Keys are paths relative to the folder. operator[] creates the empty block that
    // loadFileAsData then fills.
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
        f.loadFileAsData (files[f.getRelativePathFrom (folder)]);
    return files;
}

// exitCode stays -1 when the process cannot start, so every EXPECT on 0 fails with an empty
// output.
struct Check
{
    int exitCode = -1;
    juce::String output;
};

Check runBundleCheck (const juce::File& bundle, int target, const juce::String& packName)
{
    // The check script and the tests folder are located from the parent of the spec-fixtures
    // folder.
    const auto tests = juce::File (TALVERY_SPEC_FIXTURES).getParentDirectory();
    juce::ChildProcess process;
    Check check;
    // Argument order: interpreter, script, bundle folder, target, pack name, importers folder,
    // tests folder and the soxi path.
    if (! process.start (juce::StringArray { TALVERY_PYTHON, tests.getChildFile ("recording/engine_bundle_check.py").getFullPathName(),
                                             bundle.getFullPathName(), juce::String (target), packName, TALVERY_IMPORTERS_DIR,
                                             tests.getFullPathName(), TALVERY_SOXI }))
        return check;
    // readAllProcessOutput collects all stdout. The wait after it is limited to 30 s before the
    // exit code is read.
    check.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    check.exitCode = static_cast<int> (process.getExitCode());
    return check;
}

class EngineBundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty tool path from the build configuration stops each test here, before any file is
        // written.
        ASSERT_STRNE (TALVERY_PYTHON, "") << "python3 is needed (tools/setup.sh installs it)";
        ASSERT_STRNE (TALVERY_SOXI, "") << "soxi is needed (sox; tools/setup.sh installs it)";
    }

    // Each test gets a new temporary folder, so bundles from different tests never meet.
    TempFolder temp;
};

TEST_F (EngineBundle, EachTargetWritesItsTreeAndTheImporterAcceptsIt)
{
    struct Case
    {
        int target;
        bool mono;
        std::uint32_t seed;
        bool cancelled;
        int requested;
    };
    // One case for each target, plus a cancelled run that asks for five entries but supplies two.
    const Case cases[] = {
        { 1, true, 4242, false, 2 },
        { 2, false, 3000000000u, false, 2 }, // stereo; a seed above 2^31 stays unsigned
        { 3, true, 0, false, 2 },
        { 3, true, 4242, true, 5 }, // cancelled after two of five: partial
    };
    // n names the folders Pack0 to Pack3, so each case writes into a new one. Pack2 is the mono
    // target-3 case with seed 0, and its readme is checked after the loop.
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("target " + juce::String (c.target) + " requested " + juce::String (c.requested));
        Inputs in;
        in.options.target = c.target;
        in.options.mono = c.mono;
        in.seed = c.seed;
        const auto folder = temp.file ("Pack" + juce::String (n++));
        const auto entries = writeEntries (folder, in);
        ASSERT_EQ (entries.size(), 2);
        const auto result = writeBundle (folder, in, entries, c.cancelled, c.requested);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        // The check script must exit with 0, and its output must start with "ok: target N" for the
        // case's target.
        const auto check = runBundleCheck (folder, c.target, in.options.packName);
        EXPECT_EQ (check.exitCode, 0) << check.output;
        EXPECT_TRUE (check.output.startsWith ("ok: target " + juce::String (c.target))) << check.output;

        const auto catalog = json::parseObject (folder.getChildFile ("engine_catalog.json").loadFileAsString());
        // Compared as text, so 3000000000 has to appear as an unsigned number and not wrapped to a
        // negative int.
        EXPECT_EQ (catalog["seed"].toString(), juce::String (c.seed));
        // The catalog is partial whenever the requested count is not the two entries delivered,
        // here only in the five-entry case.
        EXPECT_EQ (static_cast<bool> (catalog["partial"]), c.requested != 2);
        EXPECT_EQ (static_cast<bool> (catalog["cancelled"]), c.cancelled);
        EXPECT_EQ (catalog["scenario"]["name"].toString(), "Cave");
        EXPECT_EQ (catalog["baseRecipe"].toString(), in.identity.voice.name);
    }

    // The readme tells both engines' steps.
    const auto readme = temp.file ("Pack2/IMPORT-ENGINES.txt").loadFileAsString();
    // Each phrase must appear word for word, quotes included, in the readme of the target-3 pack.
    for (const char* phrase : { "Assets/TalveryTools", "\"Import dialogue bundle\"", "\"Tools > Talvery\"", "\"engine_catalog.json\"",
                                "\"DialogueCatalog.asset\"", "\"Create playback demo from selected catalog\"", "\"PlaybackDemo\"",
                                "Python Editor Script Plugin", "Editor Scripting Utilities", "\"Unreal/import_talvery_dialogue.py\"",
                                "import_bundle(bundle_root)", "\"Unreal/dialogue_table.csv\"", "/Script/Module.", "custom loader",
                                "\"Unreal/Runtime\"", "Blueprint-callable", "PlayLine", "PlayNext", "PlayNextVariant", "OnDialogueStarted",
                                "refuse existing destination assets", "never delete assets", "UTF-8", "ASCII", "Native acceptance" })
        EXPECT_TRUE (readme.contains (phrase)) << phrase;
}

// Source and character names come from file names, which may hold a line
// feed: the table cell keeps it byte for byte while records end in CR LF, so
// the Unreal importer finds the table equal to the catalog.
TEST_F (EngineBundle, ALineFeedInANameStaysInItsTableCell)
{
    // Target 2 writes the table and the importer that this test reads back.
    Inputs in;
    in.options.target = 2;
    in.identity.name = "Night\nWatch";
    const auto folder = temp.file ("Pack");
    const juce::String source ("line\nbreak");
    const auto entries = writeEntries (folder, in, source);
    ASSERT_EQ (entries.size(), 2);
    const auto result = writeBundle (folder, in, entries);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto catalog = json::parseObject (folder.getChildFile ("engine_catalog.json").loadFileAsString());
    EXPECT_EQ (catalog["entries"][0]["source"].toString(), source);
    EXPECT_EQ (catalog["characterName"].toString(), in.identity.name);
    juce::MemoryBlock raw;
    ASSERT_TRUE (folder.getChildFile ("Unreal/dialogue_table.csv").loadFileAsData (raw));
    const std::string table (static_cast<const char*> (raw.getData()), raw.getSize());
    // The table keeps each value in a quoted cell with its bare line feed, exactly as in the
    // catalog.
    EXPECT_NE (table.find (",\"line\nbreak\","), std::string::npos);
    EXPECT_NE (table.find (",\"Night\nWatch\","), std::string::npos);
    // The line feed inside the source must not be widened to CR LF the way record ends are.
    EXPECT_EQ (table.find ("\r\nbreak"), std::string::npos);

    const auto check = runBundleCheck (folder, 2, in.options.packName);
    EXPECT_EQ (check.exitCode, 0) << check.output;
}

TEST_F (EngineBundle, MetadataIsCheckedBeforeAnythingIsWritten)
{
    // Each fault changes one field of an otherwise valid Inputs: targets outside 1 to 3, a blank
    // pack name, a locale with an underscore, an identity without an id and an out-of-range room.
    const std::pair<const char*, std::function<void (Inputs&)>> faults[] = {
        { "target 0", [] (Inputs& in) { in.options.target = 0; } },
        { "target 4", [] (Inputs& in) { in.options.target = 4; } },
        { "blank pack name", [] (Inputs& in) { in.options.packName = "  "; } },
        // Blank whatever locale the host set: an ideographic space is white space.
        { "ideographic-space pack name", [] (Inputs& in) { in.options.packName = juce::String (juce::CharPointer_UTF8 ("\xe3\x80\x80")); } },
        { "locale", [] (Inputs& in) { in.options.locale = "en_GB"; } },
        { "identity without id", [] (Inputs& in) { in.identity.id = ""; } },
        { "scenario", [] (Inputs& in) { in.scene.room = 101.0f; } },
    };
    Inputs good;
    const auto folder = temp.file ("Pack");
    const auto entries = writeEntries (folder, good);
    // Taken after the WAVs exist, so the comparison also shows that no WAV was touched or removed.
    const auto before = snapshot (folder);
    for (const auto& [label, fault] : faults)
    {
        SCOPED_TRACE (label);
        Inputs in;
        fault (in);
        // Every fault must produce the same metadata message, with nothing written before the
        // refusal.
        EXPECT_EQ (writeBundle (folder, in, entries).getErrorMessage(), metadataMessage);
        EXPECT_EQ (snapshot (folder), before);
    }
}

TEST_F (EngineBundle, NamesAndChecksumsAreCheckedBeforeTheCatalog)
{
    Inputs in;
    const auto folder = temp.file ("Pack");
    const auto entries = writeEntries (folder, in);
    ASSERT_EQ (entries.size(), 2);
    const auto first = entries[0]["assetName"].toString();

    // Clones every entry so each case edits its own copy and entries stays valid for the later
    // cases and the final check.
    auto changed = [&] (int index, const char* key, const juce::var& value) {
        juce::Array<juce::var> copy;
        for (const auto& e : entries)
            copy.add (juce::var (e.getDynamicObject()->clone().get()));
        copy[index].getDynamicObject()->setProperty (key, value);
        return copy;
    };
    // Changes the asset name and the wav path together, so only the naming rule is under test and
    // not the path rule.
    auto renamed = [&] (const juce::String& name) {
        auto copy = changed (1, "assetName", name);
        copy[1].getDynamicObject()->setProperty ("wav", "Audio/" + name + ".wav");
        return copy;
    };

    // Each case pairs a label, the changed entries and the message expected: names must be unique,
    // lower case and start with tv_; wav must sit directly in Audio/; the checksum must match the
    // file's bytes.
    const std::tuple<const char*, juce::Array<juce::var>, juce::String> cases[] = {
        { "repeated name", renamed (first), nameMessage },
        { "upper case", renamed (entries[1]["assetName"].toString().replace ("tv_", "tv_X")), nameMessage },
        { "no tv_ prefix", renamed (entries[1]["assetName"].toString().substring (3)), nameMessage },
        { "name not a string", changed (0, "assetName", 7), nameMessage },
        { "wav elsewhere", changed (1, "wav", "Other/" + entries[1]["assetName"].toString() + ".wav"), nameMessage },
        { "wav escapes", changed (1, "wav", "Audio/../" + entries[1]["assetName"].toString() + ".wav"), nameMessage },
        { "64 zeros for a missing WAV", changed (1, "sha256", juce::String::repeatedString ("0", 64)), checksumMessage },
        { "checksum of another file", changed (1, "sha256", entries[0]["sha256"]), checksumMessage },
        { "short checksum", changed (0, "sha256", entries[0]["sha256"].toString().dropLastCharacters (1)), checksumMessage },
    };
    for (const auto& [label, modified, message] : cases)
    {
        SCOPED_TRACE (label);
        // For this case the second WAV is moved out of the folder first and put back afterwards,
        // so the later cases find it again.
        if (juce::String (label) == "64 zeros for a missing WAV")
            folder.getChildFile (modified[1]["wav"].toString()).moveFileTo (temp.file ("aside.wav"));
        EXPECT_EQ (writeBundle (folder, in, modified).getErrorMessage(), message);
        // Name and checksum checks run before the catalog is written, so a refusal leaves no
        // catalog behind.
        EXPECT_FALSE (folder.getChildFile ("engine_catalog.json").exists());
        if (juce::String (label) == "64 zeros for a missing WAV")
            temp.file ("aside.wav").moveFileTo (folder.getChildFile (modified[1]["wav"].toString()));
    }

    // A WAV changed after its export.
    const auto wav = folder.getChildFile (entries[1]["wav"].toString());
    juce::MemoryBlock bytes;
    ASSERT_TRUE (wav.loadFileAsData (bytes));
    // Flips the lowest bit of the last byte. The file keeps its size, but its checksum no longer
    // matches the one stored in entries.
    static_cast<char*> (bytes.getData())[bytes.getSize() - 1] ^= 1;
    ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));
    EXPECT_EQ (writeBundle (folder, in, entries).getErrorMessage(), checksumMessage);
    EXPECT_FALSE (folder.getChildFile ("engine_catalog.json").exists());
}

TEST_F (EngineBundle, NeverReplacesAFileAndPackIdsFollowTheContent)
{
    Inputs in;
    const auto folder = temp.file ("Pack");
    const auto entries = writeEntries (folder, in);
    ASSERT_TRUE (writeBundle (folder, in, entries).wasOk());
    const auto packId = packIdOf (folder);
    const auto before = snapshot (folder);
    // 2 WAVs, the catalog, 8 importer files, the table and the readme: 13 files.
    EXPECT_EQ (before.size(), 2u + 1u + 8u + 1u + 1u); // WAVs, catalog, importers, table, readme

    // The fingerprint: the metadata, the scene as multi-line JSON, the locale
    // and the seed, then each entry's checksum and asset name.
    juce::String fingerprint = in.options.packName + in.identity.id + in.identity.name + in.identity.family + in.identity.voice.name
                               + json::toMultiLine (scenarioJson (in.scene)) + in.options.locale + juce::String (in.seed);
    for (const auto& entry : entries)
        fingerprint += entry["sha256"].toString() + entry["assetName"].toString();
    // The pack id is tv_, the slug of the pack name, an underscore and the first 12 characters of
    // hashText over the fingerprint.
    EXPECT_EQ (packId, "tv_gate_guards_" + hashText (fingerprint).substring (0, 12));

    // A second bundle into the same folder stops at its first file.
    Inputs other;
    other.options.packName = "Other Pack";
    // The second call is refused at its first file, which already exists, and the snapshot shows
    // that nothing was replaced or added.
    EXPECT_EQ (writeBundle (folder, other, entries).getErrorMessage(), "Destination exists; choose a new filename.");
    EXPECT_EQ (snapshot (folder), before);

    // Equal inputs, equal WAV bytes: the same pack id. Another dither seed: another.
    const auto again = temp.file ("Again");
    // Rendering with the same dither seeds in a new folder gives the same WAV bytes, so the
    // checksums and therefore the id are the same.
    ASSERT_TRUE (writeBundle (again, in, writeEntries (again, in)).wasOk());
    EXPECT_EQ (packIdOf (again), packId);

    Inputs redithered;
    // Dither seeds 13 and 14 instead of 12 and 13 change the WAV bytes and checksums, so the id
    // changes while its slug prefix stays.
    redithered.ditherBase = 12;
    const auto third = temp.file ("Third");
    ASSERT_TRUE (writeBundle (third, redithered, writeEntries (third, redithered)).wasOk());
    EXPECT_NE (packIdOf (third), packId);
    EXPECT_TRUE (packIdOf (third).startsWith ("tv_gate_guards_"));
}

TEST_F (EngineBundle, FreeTextPackNameNeverBecomesAPath)
{
    Inputs in;
    // The name holds a parent-directory step, a quote and a semicolon. None of them may reach a
    // path or a script.
    in.options.packName = "../x\"; Evil()";
    const auto folder = temp.file ("Pack");
    ASSERT_TRUE (writeBundle (folder, in, writeEntries (folder, in)).wasOk());

    const auto packId = packIdOf (folder).toStdString();
    // Only the words x and evil survive the slug, followed by 12 lower-case hex characters.
    EXPECT_TRUE (std::regex_match (packId, std::regex ("tv_x_evil_[0-9a-f]{12}"))) << packId;
    // Nothing is created beside Pack in the temporary folder, so the name did not escape as a
    // path.
    EXPECT_EQ (temp.names(), juce::StringArray { "Pack" });
    // Target 3's importer must also accept the name as given.
    const auto check = runBundleCheck (folder, 3, in.options.packName);
    EXPECT_EQ (check.exitCode, 0) << check.output;
}
} // namespace
} // namespace talvery::recording
