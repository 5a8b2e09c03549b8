// The designed character's dialogue packs (the limits and checks that start
// one, generic and engine packs, their manifests read back by python, failed
// sources, renders and writes, cancelling) and the Voice Explorer's
// character sets.
#include "editor/StudioFixture.h"

#include "core/JsonFiles.h"
#include "recording/CharacterIdentity.h"
#include "recording/EngineExport.h"
#include "studio/GameDesigner.h"
#include "support/PythonCheck.h"

#include <map>
#include <set>

namespace talvery::test
{
namespace
{
using Page = ui::FileStudio::Page;

// Builds the character from the processor's current preset under the given name; that name becomes
// the character part of every generic output file name, as in 001_intro_Hero_v001.wav, so tests
// that pass another name change those names too.
recording::CharacterIdentity heroOf (Processor& processor, const juce::String& name = "Hero")
{
    return recording::captureIdentity (processor.capturePreset ("Hero voice"), name, "Custom");
}

// A studio with a designed character, no render tail and two short dialogue files.
struct PackStudio : StudioPage
{
    PackStudio()
    {
        document().game.identity = heroOf (processor);
        // Sent synchronously so the page has taken the zero tail before any test starts a job.
        page->tail.setValue (0.0, juce::sendNotificationSync);
        // 0.2 s at 44100 Hz is 8820 frames and 0.1 s at 32000 Hz is 3200 frames, which are the
        // selectionEnd values the generic pack test expects for its two lines; the two rates also
        // let tests tell the lines' outputs apart.
        intro = writeTestWav (folder.child ("lines/intro.wav"), 44100.0, 1, 0.2);
        outro = writeTestWav (folder.child ("lines/outro.wav"), 32000.0, 2, 0.1);
    }

    // Waits for a job of many renders, then hands it back.
    void finish()
    {
        // Polls once a millisecond for at most 120000 rounds, about two minutes, so a worker that
        // never stops cannot hang the test; finishJob runs whether the thread ended or the wait
        // ran out.
        for (int i = 0; i < 120000 && page->worker.isThreadRunning(); ++i)
            juce::Thread::sleep (1);
        finishJob();
    }

    // The one output folder whose name starts with `prefix`; none when there is not exactly one.
    juce::File only (const juce::String& prefix) const
    {
        // Searches only the studio folder's direct children, matching by name wildcard. An empty
        // File stands for zero or several matches, which is why the rejected cases compare the
        // result with juce::File() to prove no pack folder was made.
        const auto found = folder.get().findChildFiles (juce::File::findDirectories, false, prefix + "*");
        return found.size() == 1 ? found.getFirst() : juce::File();
    }

    // Goes through only(), so it reads a manifest only when exactly one folder has the prefix;
    // tests that make several packs in one studio use next() instead.
    juce::var manifestOf (const juce::String& prefix) const
    {
        return json::parseObject (only (prefix).getChildFile ("manifest.json").loadFileAsString());
    }

    // The output folder starting with `prefix` that no earlier call returned.
    juce::File next (const juce::String& prefix)
    {
        // insert().second is true only for a path not yet in `seen`, so each call hands back the
        // first matching folder in findChildFiles order that no earlier call returned. Calling it
        // once after each job therefore yields that job's new folder, provided each job adds
        // exactly one.
        for (const auto& f : folder.get().findChildFiles (juce::File::findDirectories, false, prefix + "*"))
            if (seen.insert (f.getFullPathName()).second)
                return f;
        // Every matching folder was already returned, or none exists.
        return {};
    }

    juce::File intro, outro;
    // Full paths of folders already returned by next(); it only grows for the life of the studio.
    std::set<juce::String> seen;
};

// Copies the manifest's "outputs" array; a manifest without one, or with a non-array value there,
// gives an empty list, so the count checks fail instead of crashing.
juce::Array<juce::var> outputsOf (const juce::var& manifest)
{
    if (const auto* list = manifest["outputs"].getArray())
        return *list;
    return {};
}

// A job asked to stop after `saved` outputs: its manifest and its folder say so.
void expectStoppedAfter (const juce::var& manifest, const juce::File& folder, int saved)
{
    // Only direct children are counted, so this fits packs that keep WAVs and presets flat beside
    // the manifest, the generic dialogue pack and the character set; an engine pack puts them
    // under Audio/ and Presets/.
    EXPECT_TRUE (static_cast<bool> (manifest["cancelled"]));
    EXPECT_EQ (static_cast<int> (manifest["savedWavs"]), saved);
    EXPECT_EQ (outputsOf (manifest).size(), saved);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), saved);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.tvpreset").size(), saved);
}

// A failing writer for the seams: fails on call `failAt` (from 1), otherwise the real preset writer.
std::function<juce::Result (const juce::File&, const Preset&)> presetWriterFailingAt (int failAt,
                                                                                     std::shared_ptr<int> calls)
{
    // The counter lives behind a shared_ptr so every copy of the returned function counts the same
    // calls; the pre-increment numbers them from 1. With failAt 2 the first save is real and the
    // second returns the failure without writing anything.
    return [failAt, calls] (const juce::File& file, const Preset& preset) {
        if (++*calls == failAt)
            return juce::Result::fail ("Preset disk refused.");
        return PresetStore::save (file, preset);
    };
}

// The real preset writer, which asks the page's worker to stop once it wrote preset `count`.
std::function<juce::Result (const juce::File&, const Preset&)> presetWriterCancellingAfter (int count, ui::FileStudio& page)
{
    // The preset is saved before the count is checked, so preset `count` is on disk when the stop
    // is asked for. The counter is made inside the capture, so each writer built by this helper
    // starts from zero, and copies of it share that count.
    return [count, &page, calls = std::make_shared<int> (0)] (const juce::File& file, const Preset& preset) {
        const auto result = PresetStore::save (file, preset);
        if (++*calls == count)
            page.worker.signalThreadShouldExit();
        return result;
    };
}

// What python's json module reads: every object's keys in file order, one object a line
// (the manifest's, then each output's), then the python expression `values` over the manifest `m`, as ASCII-escaped JSON.
PythonRun pythonReads (const juce::File& manifest, const juce::String& values = "[]")
{
    // object_pairs_hook turns every JSON object into a list of (key, value) pairs in file order,
    // so the printed key lines show the manifest's real order rather than a dict's. The file is
    // then loaded again normally as `m` for the eval; json.dumps escapes any non-ASCII text by
    // default.
    const juce::String program = "import json, sys\n"
                                 "pairs = json.load(open(sys.argv[1], encoding='utf-8'), object_pairs_hook=lambda p: p)\n"
                                 "print(' '.join(k for k, _ in pairs))\n"
                                 "for entry in dict(pairs)['outputs']:\n"
                                 "    print(' '.join(k for k, _ in entry))\n"
                                 "m = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                 "print(json.dumps(eval(sys.argv[2])))\n";
    // The manifest path and the expression become sys.argv[1] and sys.argv[2] of the program.
    return runPython (TALVERY_PYTHON, { "-c", program, manifest.getFullPathName(), values });
}

// The top-level keys in the order the manifest must write them, compared as one space-joined line.
const juce::String headKeys = "schema characterId characterName baseRecipe characterProfile scenario pipeline seed "
                              "variantsPerLine tailSeconds tempoBpm identityPolicy requested engineTarget outputs "
                              "savedWavs cancelled";
// The keys of one generic output entry, in file order.
const juce::String genericEntryKeys = "source line variant characterId presetUuid wav voicePreset sampleRate "
                                      "selectionStart selectionEnd status error";
// An engine entry keeps the generic keys up to selectionEnd, then adds the asset, format and
// checksum keys before status and error.
const juce::String engineEntryKeys = "source line variant characterId presetUuid wav voicePreset sampleRate "
                                     "selectionStart selectionEnd assetName lineId sourceSampleRate bits ditherSeed "
                                     "channels duration appliedGain sha256 status error";
// One message covers each count limit, so the cases cannot show which limit refused a job, only
// that one did.
const juce::String limitsMessage = "Choose 1-100 variants, at most 64 dialogue files and 256 outputs per job.";

//==============================================================================
TEST (DialoguePack, LimitsAndChecksDecideWhetherAPackStarts)
{
    // Neither path exists, so every file fails to load. files52 takes i from 0 to 51, files64
    // takes 52 to 63 and then all of files52, giving 64 files.
    juce::Array<juce::File> files52, files64;
    for (int i = 0; i < 64; ++i)
        (i < 52 ? files52 : files64).add (juce::File ("/nonexistent/talvery/line" + juce::String (i) + ".wav"));
    files64.addArray (files52);

    // One attempt to start a pack: how the studio is changed first, the dialogue files, the
    // variants per line and the expected status.
    struct Case
    {
        const char* what;
        std::function<void (PackStudio&)> arrange;
        juce::Array<juce::File> files;
        int variants;
        const char* status; // nullptr: a job starts
    };
    // 4 variants of 64 files are exactly 256 outputs and start, while 5 of 52 are 260 and are
    // refused; 100 variants of the selection is the top of the 1-100 range. An empty status string
    // means no job starts and no message is shown.
    const Case cases[] = {
        { "100 variants of one selection", {}, {}, 100, nullptr },
        { "4 variants of 64 files", {}, files64, 4, nullptr },
        { "5 variants of 52 files", {}, files52, 5, limitsMessage.toRawUTF8() },
        { "0 variants", {}, {}, 0, limitsMessage.toRawUTF8() },
        { "101 variants", {}, {}, 101, limitsMessage.toRawUTF8() },
        { "an invalid scenario", [] (PackStudio& s) { s.document().game.scene.amount = 140.0f; }, {}, 2,
          "Capture or load a valid character profile." },
        { "no character", [] (PackStudio& s) { s.document().game.identity = {}; }, {}, 2,
          "Capture or load a valid character profile." },
        { "an invalid variation", [] (PackStudio& s) { s.document().game.variation.strength = -1.0f; }, {}, 2,
          "Capture or load a valid character profile." },
        { "Unity with a blank pack name",
          [] (PackStudio& s) { s.document().game.exportOptions = { 1, "  ", "en-GB", true }; }, {}, 2,
          "Set a pack name and valid locale tag before engine export." },
        { "Unity with locale en_GB",
          [] (PackStudio& s) { s.document().game.exportOptions = { 1, "Guards", "en_GB", true }; }, {}, 2,
          "Set a pack name and valid locale tag before engine export." },
        { "a generic target ignores the pack name",
          [] (PackStudio& s) { s.document().game.exportOptions = { 0, "", "en_GB", true }; }, {}, 1, nullptr },
        { "a busy recorder",
          [] (PackStudio& s) {
              // The case tests a busy recorder only if this start works; a failing ASSERT here
              // leaves just the lambda, and the case then goes on without a busy recorder.
              ASSERT_TRUE (s.processor.takeRecorder.start (s.folder.child ("Take-x"), 48000.0, 2, 0, {}).wasOk());
          },
          {}, 2, "" },
        { "no files and an empty selection", [] (PackStudio& s) { s.document().selection = { 300, 300 }; }, {}, 2, "" },
        { "no files and no clip", [] (PackStudio& s) { s.document().clip = nullptr; }, {}, 2, "" },
    };

    // Each case gets a new studio with a 2400-frame clip and the selection 100-2100, so a case's
    // changes never reach the next one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PackStudio s;
        s.document().clip = clipOf (2400, "clip take");
        s.document().selection = { 100, 2100 };
        if (c.arrange)
            c.arrange (s);
        // Seed 7 for every case.
        s.page->identityExport (c.files, c.variants, 7);
        if (c.status != nullptr)
        {
            EXPECT_FALSE (s.page->isJobActive());
            EXPECT_EQ (s.page->status.getText(), c.status);
            EXPECT_EQ (s.only ("Dialogue-"), juce::File());
            // The recorder is stopped and waited on before the studio goes out of scope at the end
            // of the iteration; only the busy-recorder case started it.
            s.processor.takeRecorder.stop();
            EXPECT_TRUE (waitFor ([&s] { return ! s.processor.takeRecorder.busy(); }));
            continue;
        }

        ASSERT_TRUE (s.page->isJobActive());
        // Without files the pack renders the selection. The test waits for at most two finished
        // renders, fewer when fewer are asked for, and then asks the worker to stop, so the
        // 100-variant case stays short.
        if (c.files.isEmpty())
        {
            // Two renders are enough to see the line; the cancel keeps them.
            ASSERT_TRUE (waitFor ([&s, &c] { return s.page->worker.progressDone.load() >= std::min (2, c.variants); }));
            s.page->worker.signalThreadShouldExit();
        }
        s.finish();
        const auto manifest = s.manifestOf ("Dialogue-");
        // The selection counts as one line, so `requested` is the number of lines times the
        // variants even when a cancel stops the job early: 1 × 100 = 100 for the selection case
        // and 64 × 4 = 256 for the file case.
        EXPECT_EQ (static_cast<int> (manifest["requested"]), std::max (c.files.size(), 1) * c.variants);
        const auto outputs = outputsOf (manifest);
        ASSERT_FALSE (outputs.isEmpty());
        if (c.files.isEmpty())
        {
            EXPECT_EQ (static_cast<int> (outputs[0]["line"]), 1);
            EXPECT_EQ (outputs[0]["source"].toString(), "clip take");
            EXPECT_EQ (static_cast<int> (outputs[0]["selectionStart"]), 100);
            EXPECT_EQ (static_cast<int> (outputs[0]["selectionEnd"]), 2100);
        }
        else
            EXPECT_EQ (outputs.size(), 64); // every file tried, none loads
    }

    // A running job: nothing, no message.
    PackStudio s;
    s.document().clip = clipOf (2400);
    s.document().selection = { 0, 2400 };
    s.startSteps (1);
    // The status is cleared so any message from the refused export would be visible.
    s.page->status.setText ({}, juce::dontSendNotification);
    s.page->identityExport ({}, 1, 7);
    EXPECT_EQ (s.page->status.getText(), "");
    // Only after `allowed` is 1 does finishJob end the steps job; no Dialogue- folder appears
    // after that, so the export was not left waiting to run.
    s.allowed = 1;
    s.finishJob();
    EXPECT_EQ (s.page->status.getText(), "Steps finished.");
    EXPECT_EQ (s.only ("Dialogue-"), juce::File());
}

TEST (DialoguePack, AGenericPackHoldsFlatWavsAndPresetsBesideItsManifest)
{
    PackStudio s;
    // This tempo must come back as the manifest's tempoBpm.
    s.processor.tempoInUse = 96.0f;
    // Two files with two variants each, 4 outputs, all with seed 1202.
    s.page->renderIdentityBatch ({ s.intro, s.outro }, 2, 1202);
    ASSERT_TRUE (s.page->isJobActive());
    s.finish();

    const auto pack = s.only ("Dialogue-");
    ASSERT_TRUE (pack.isDirectory());
    EXPECT_EQ (s.page->status.getText(), "Saved 4/4 coherent dialogue files: " + pack.getFullPathName());
    juce::StringArray names;
    for (const auto& f : pack.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    // Case-sensitive sort, so the listing is in a fixed order. Each pair of files is named as a
    // three-digit line number, the source name without its extension, the character name and a
    // three-digit variant number.
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (" "),
               "001_intro_Hero_v001.tvpreset 001_intro_Hero_v001.wav 001_intro_Hero_v002.tvpreset "
               "001_intro_Hero_v002.wav 002_outro_Hero_v001.tvpreset 002_outro_Hero_v001.wav "
               "002_outro_Hero_v002.tvpreset 002_outro_Hero_v002.wav character.tvcharacter manifest.json scenario.json");

    // The WAVs are 24-bit at their source's rate, and reach the history as the last export.
    for (const auto& [name, rate] : { std::pair { "001_intro_Hero_v002.wav", 44100.0 },
                                      std::pair { "002_outro_Hero_v001.wav", 32000.0 } })
    {
        juce::WavAudioFormat wav;
        // release() hands the stream to the reader, and `true` lets createReaderFor delete it if
        // the file cannot be read as WAV.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (pack.getChildFile (name).createInputStream().release(), true));
        ASSERT_NE (reader, nullptr) << name;
        EXPECT_EQ (reader->sampleRate, rate);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_TRUE (s.inHistory (pack.getChildFile (name)));
    }
    EXPECT_EQ (s.document().lastExport, pack.getChildFile ("002_outro_Hero_v002.wav").getFullPathName());

    // The sample rates come back as whole numbers and selectionEnd is the full source length: 8820
    // frames for the intro and 3200 for the outro.
    const auto read = pythonReads (pack.getChildFile ("manifest.json"),
                                   "[m['schema'], m['pipeline'], m['requested'], m['savedWavs'], m['seed'], "
                                   "type(m['identityPolicy']).__name__, m['identityPolicy']['schema'], "
                                   "[[o['line'], o['variant'], o['wav'], o['voicePreset'], o['sampleRate'], "
                                   "o['selectionEnd'], o['status']] for o in m['outputs']]]");
    EXPECT_EQ (static_cast<double> (s.manifestOf ("Dialogue-")["tempoBpm"]), 96.0);
    ASSERT_EQ (read.exitCode, 0) << read.output;
    auto lines = juce::StringArray::fromLines (read.output.trimEnd());
    // Six lines: the manifest's keys, one key line for each of the four outputs, then the values.
    ASSERT_EQ (lines.size(), 6) << read.output;
    EXPECT_EQ (lines[0], headKeys);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ (lines[i], genericEntryKeys);
    // identityPolicy must read back as an object with its own schema, not as a string.
    EXPECT_EQ (lines[5], "[\"talvery.dialogue.v1\", \"character-voice-v1 -> scenario-v1\", 4, 4, 1202, \"dict\", "
                         "\"talvery.character.v1\", "
                         "[[1, 1, \"001_intro_Hero_v001.wav\", \"001_intro_Hero_v001.tvpreset\", 44100, 8820, \"complete\"], "
                         "[1, 2, \"001_intro_Hero_v002.wav\", \"001_intro_Hero_v002.tvpreset\", 44100, 8820, \"complete\"], "
                         "[2, 1, \"002_outro_Hero_v001.wav\", \"002_outro_Hero_v001.tvpreset\", 32000, 3200, \"complete\"], "
                         "[2, 2, \"002_outro_Hero_v002.wav\", \"002_outro_Hero_v002.tvpreset\", 32000, 3200, \"complete\"]]]");

    // The profile and the scenario load back; each preset is its variant's.
    recording::CharacterIdentity identity;
    recording::IdentityVariation variation;
    ASSERT_TRUE (recording::loadCharacter (pack.getChildFile ("character.tvcharacter"), identity, variation).wasOk());
    EXPECT_EQ (identity.id, s.document().game.identity.id);
    game::ScenarioSettings scene;
    EXPECT_TRUE (recording::decodeScenario (json::parseObject (pack.getChildFile ("scenario.json").loadFileAsString()), scene)
                     .wasOk());
    const auto expected = recording::identityVariants (s.page->renderIdentitySnapshot(), s.document().game.variation, 2,
                                                       1202, "outro");
    Preset preset;
    ASSERT_TRUE (PresetStore::load (pack.getChildFile ("002_outro_Hero_v002.tvpreset"), preset).wasOk());
    EXPECT_EQ (preset.uuid, expected[1].preset.uuid);
    EXPECT_EQ (preset.uuid, outputsOf (s.manifestOf ("Dialogue-"))[3]["presetUuid"].toString());
}

TEST (DialoguePack, TheDesignersGenerateButtonPacksTheSelectionWithTheSessionsCountAndSeed)
{
    PackStudio s;
    s.document().clip = clipOf (3000, "take one");
    s.document().selection = { 500, 2500 };
    s.document().game.count = 2;
    // Above the largest signed 32-bit value, so the manifest check below shows the seed is kept as
    // an unsigned number.
    s.document().game.seed = 3000000000u;
    s.page->timerCallback(); // enables the designer's buttons for the selection
    click (s.page->designer->generate);
    ASSERT_TRUE (s.page->isJobActive());
    s.finish();

    const auto pack = s.only ("Dialogue-");
    EXPECT_EQ (s.page->status.getText(), "Saved 2/2 coherent dialogue files: " + pack.getFullPathName());
    const auto manifest = s.manifestOf ("Dialogue-");
    // Compared as text, so a seed wrapped to a negative value would not pass.
    EXPECT_EQ (manifest["seed"].toString(), "3000000000");
    EXPECT_EQ (static_cast<int> (manifest["variantsPerLine"]), 2);
    EXPECT_EQ (static_cast<int> (manifest["engineTarget"]), 0);
    for (const auto& o : outputsOf (manifest))
    {
        EXPECT_EQ (o["source"].toString(), "take one");
        EXPECT_EQ (static_cast<int> (o["selectionStart"]), 500);
        EXPECT_EQ (static_cast<int> (o["selectionEnd"]), 2500);
        // The selection's outputs carry a rate of 48000, unlike the file pack, whose outputs keep
        // their source file's rate.
        EXPECT_EQ (static_cast<int> (o["sampleRate"]), 48000);
    }
    // The clip's name goes into the file name as it is, space included.
    EXPECT_TRUE (pack.getChildFile ("001_take one_Hero_v002.wav").existsAsFile());
    // The document keeps its clip and selection; the pack's WAVs join the history.
    EXPECT_EQ (s.document().selection, juce::Range<int> (500, 2500));
    EXPECT_TRUE (s.inHistory (pack.getChildFile ("001_take one_Hero_v001.wav")));
}

// Writes an engine pack of both targets from the two files with three variants each.
juce::File enginePack (PackStudio& s, std::uint32_t seed)
{
    // Option fields in order: target, pack name, locale tag and a flag; this pack name and locale
    // tag pass the engine export checks.
    s.document().game.exportOptions = { 3, "Gate Guards", "en-GB", true };
    s.page->identityExport ({ s.intro, s.outro }, 3, seed);
    EXPECT_TRUE (s.page->isJobActive());
    s.finish();
    // next() instead of only(), so several engine packs in one studio can be compared.
    return s.next ("Dialogue-");
}

TEST (DialoguePack, AnEnginePackIsABundleAndEqualInputsGiveEqualFiles)
{
    // The bundle check below needs both tools.
    ASSERT_STRNE (TALVERY_PYTHON, "");
    ASSERT_STRNE (TALVERY_SOXI, "");
    PackStudio s;
    const auto first = enginePack (s, 1202);
    EXPECT_EQ (s.page->status.getText(), "Saved 6/6 coherent dialogue files: " + first.getFullPathName());

    const auto manifest = json::parseObject (first.getChildFile ("manifest.json").loadFileAsString());
    const auto outputs = outputsOf (manifest);
    ASSERT_EQ (outputs.size(), 6);
    const auto& line2variant3 = outputs[5];
    EXPECT_EQ (static_cast<int> (line2variant3["line"]), 2);
    EXPECT_EQ (static_cast<int> (line2variant3["variant"]), 3);
    EXPECT_EQ (static_cast<juce::int64> (line2variant3["ditherSeed"]), 132279);
    EXPECT_TRUE (line2variant3["lineId"].toString().endsWith ("_l002"));
    // The line id is the source name with the line number appended.
    EXPECT_EQ (line2variant3["lineId"].toString(), "outro_l002");
    // The engine entry records the source's own rate, while sampleRate below is 48000 for every
    // output, intro and outro alike.
    EXPECT_EQ (static_cast<double> (line2variant3["sourceSampleRate"]), 32000.0);
    EXPECT_EQ (static_cast<int> (line2variant3["channels"]), 1);
    for (const auto& o : outputs)
    {
        const auto wav = first.getChildFile (o["wav"].toString());
        EXPECT_TRUE (o["wav"].toString().startsWith ("Audio/tv_hero_")) << o["wav"].toString();
        // The WAV and preset paths are both built from the asset name, under Audio/ and Presets/.
        EXPECT_EQ (o["wav"].toString(), "Audio/" + o["assetName"].toString() + ".wav");
        EXPECT_EQ (o["voicePreset"].toString(), "Presets/" + o["assetName"].toString() + ".tvpreset");
        EXPECT_TRUE (first.getChildFile (o["voicePreset"].toString()).existsAsFile());
        EXPECT_EQ (static_cast<int> (o["sampleRate"]), 48000);
        // The recorded checksum must match the bytes on disk.
        EXPECT_EQ (o["sha256"].toString(), recording::exportSha256 (wav));
    }

    // With the default "[]" the output is the manifest's keys, six entry key lines and "[]", eight
    // lines in all.
    const auto read = pythonReads (first.getChildFile ("manifest.json"));
    ASSERT_EQ (read.exitCode, 0) << read.output;
    const auto lines = juce::StringArray::fromLines (read.output.trimEnd());
    ASSERT_EQ (lines.size(), 8);
    EXPECT_EQ (lines[1], engineEntryKeys);

    // The bundle check reads the catalog, the table and every WAV (sha256sum, soxi: 48 kHz,
    // 16 bits), and runs the Unreal importer on the fake `unreal` module.
    const auto tests = juce::File (TALVERY_SPEC_FIXTURES).getParentDirectory();
    // Arguments to the check script: the bundle folder, the target, the pack name, the importers
    // folder, the tests folder, the soxi path and the dialogue-pack flag.
    const auto check = runPython (TALVERY_PYTHON, { tests.getChildFile ("recording/engine_bundle_check.py").getFullPathName(),
                                                    first.getFullPathName(), "3", "Gate Guards", TALVERY_IMPORTERS_DIR,
                                                    tests.getFullPathName(), TALVERY_SOXI, "--dialogue-pack" });
    EXPECT_EQ (check.exitCode, 0) << check.output;
    EXPECT_TRUE (check.output.startsWith ("ok: target 3, 6 entries")) << check.output;

    // The same inputs again: the same presets and WAV bytes; another seed: others.
    const auto again = enginePack (s, 1202);
    const auto other = enginePack (s, 1203);
    const auto againOutputs = outputsOf (json::parseObject (again.getChildFile ("manifest.json").loadFileAsString()));
    const auto otherOutputs = outputsOf (json::parseObject (other.getChildFile ("manifest.json").loadFileAsString()));
    ASSERT_EQ (againOutputs.size(), 6);
    ASSERT_EQ (otherOutputs.size(), 6);
    for (int i = 0; i < 6; ++i)
    {
        // For seed 1202 the uuid, checksum, asset name and dither seed of each entry repeat
        // exactly, and so does the preset's state.
        for (const char* key : { "presetUuid", "sha256", "assetName", "ditherSeed" })
            EXPECT_EQ (againOutputs[i][key].toString(), outputs[i][key].toString()) << key;
        Preset a, b;
        ASSERT_TRUE (PresetStore::load (first.getChildFile (outputs[i]["voicePreset"].toString()), a).wasOk());
        ASSERT_TRUE (PresetStore::load (again.getChildFile (outputs[i]["voicePreset"].toString()), b).wasOk());
        EXPECT_TRUE (a.state == b.state);
        // Seed 1203 changes every entry's uuid and WAV checksum.
        EXPECT_NE (otherOutputs[i]["presetUuid"].toString(), outputs[i]["presetUuid"].toString());
        EXPECT_NE (otherOutputs[i]["sha256"].toString(), outputs[i]["sha256"].toString());
    }
}

TEST (DialoguePack, FailedSourcesRendersAndWritesEndWhatTheyMust)
{
    // A text file named b.wav as source 1: an entry of three keys, and source 2 still renders as line 2.
    {
        PackStudio s;
        // A .wav name that holds text, so reading it fails and the other line must still render.
        const auto bad = s.folder.child ("lines/b.wav");
        bad.replaceWithText ("not audio");
        s.page->renderIdentityBatch ({ bad, s.outro }, 1, 5);
        s.finish();
        const auto pack = s.only ("Dialogue-");
        // The values expression is the first output entry itself.
        const auto read = pythonReads (pack.getChildFile ("manifest.json"), "m['outputs'][0]");
        ASSERT_EQ (read.exitCode, 0) << read.output;
        const auto lines = juce::StringArray::fromLines (read.output.trimEnd());
        ASSERT_EQ (lines.size(), 4);
        // The failed source's entry has just these three keys, and its name is the file name
        // without its extension.
        EXPECT_EQ (lines[1], "source status error");
        EXPECT_EQ (lines[2], genericEntryKeys);
        EXPECT_EQ (lines[3], "{\"source\": \"b\", \"status\": \"failed\", \"error\": \"Unsupported or unreadable audio file.\"}");
        EXPECT_TRUE (pack.getChildFile ("002_outro_Hero_v001.wav").existsAsFile());
        // 1 file of 2 saved; the status shows the count and the source's error.
        EXPECT_EQ (s.page->status.getText(), "Saved 1/2 coherent dialogue files - Unsupported or unreadable audio file.");
    }

    // A render that fails skips the rest of its line, and the next line is still tried.
    {
        PackStudio s;
        auto& voice = s.document().game.identity.voice.state;
        voice.set (ui::pitchEnabled, 1.0f);
        // With pitch on, this pitch mode cannot render offline, so every render fails.
        voice.set (ui::pitchMode, 4.0f); // played live from MIDI: no offline render
        s.page->renderIdentityBatch ({ s.intro, s.outro }, 2, 5);
        s.finish();
        const auto outputs = outputsOf (s.manifestOf ("Dialogue-"));
        // Each line stops at its first failed variant: of 4 requested, only variant 1 of each line
        // is tried, and both lines are tried.
        ASSERT_EQ (outputs.size(), 2);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ (static_cast<int> (outputs[i]["line"]), i + 1);
            EXPECT_EQ (static_cast<int> (outputs[i]["variant"]), 1);
            EXPECT_EQ (outputs[i]["status"].toString(), "failed");
        }
        const juce::String error = "This sound needs live MIDI. Record WET in the host, or choose a non-MIDI mode.";
        EXPECT_EQ (outputs[0]["error"].toString(), error);
        EXPECT_EQ (s.page->status.getText(), "Saved 0/4 coherent dialogue files - " + error);
    }

    // A preset that cannot be written: its WAV counts, its entry fails, no later line starts.
    {
        PackStudio s;
        s.page->packWriters.preset = presetWriterFailingAt (2, std::make_shared<int> (0));
        s.page->renderIdentityBatch ({ s.intro, s.outro }, 2, 5);
        s.finish();
        const auto manifest = s.manifestOf ("Dialogue-");
        const auto outputs = outputsOf (manifest);
        ASSERT_EQ (outputs.size(), 2);
        EXPECT_EQ (outputs[0]["status"].toString(), "complete");
        EXPECT_EQ (outputs[1]["status"].toString(), "failed");
        EXPECT_EQ (outputs[1]["error"].toString(), "Preset disk refused.");
        EXPECT_EQ (static_cast<int> (manifest["savedWavs"]), 2);
        EXPECT_TRUE (s.only ("Dialogue-").getChildFile ("001_intro_Hero_v002.wav").existsAsFile());
        EXPECT_FALSE (s.only ("Dialogue-").getChildFile ("002_outro_Hero_v001.wav").exists());
        // The status counts saved WAVs against the 4 requested.
        EXPECT_EQ (s.page->status.getText(), "Saved 2/4 coherent dialogue files - Preset disk refused.");
    }

    // An engine pack whose manifest cannot be written gets no bundle.
    {
        PackStudio s;
        // Engine target 2, so the pack puts its audio under Audio/.
        s.document().game.exportOptions = { 2, "Guards", "und", false };
        s.page->packWriters.manifest = [] (const juce::File&, const juce::String&) {
            return juce::Result::fail ("Manifest disk refused.");
        };
        s.page->renderIdentityBatch ({ s.outro }, 1, 5);
        s.finish();
        const auto pack = s.only ("Dialogue-");
        // Only the manifest's error is shown, with no saved count.
        EXPECT_EQ (s.page->status.getText(), "Manifest disk refused.");
        EXPECT_EQ (pack.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 0);
        // The rendered WAV stays under Audio/, but no catalog file is written without a manifest.
        EXPECT_EQ (pack.getChildFile ("Audio").findChildFiles (juce::File::findFiles, false, "*.wav").size(), 1);
        EXPECT_FALSE (pack.getChildFile ("engine_catalog.json").exists());
    }
}

TEST (DialoguePack, ACancelKeepsTheFilesAndTheManifestSaysSo)
{
    PackStudio s;
    // The stop is asked for once the second preset is on disk.
    s.page->packWriters.preset = presetWriterCancellingAfter (2, *s.page);
    s.page->showPage (Page::files);
    s.page->renderIdentityBatch ({ s.intro, s.outro }, 2, 5);
    s.finish();

    // The variant whose preset was written when the stop came is kept whole, and nothing after it
    // is rendered.
    expectStoppedAfter (s.manifestOf ("Dialogue-"), s.only ("Dialogue-"), 2);
    EXPECT_EQ (s.page->status.getText(), "Saved 2/4 coherent dialogue files - cancelled");
}

TEST (DialoguePack, ControlCharactersEmojiAndTheLargestSeedReadBackInPython)
{
    PackStudio s;
    s.document().game.identity = heroOf (s.processor, juce::String::fromUTF8 ("Hero \xF0\x9F\x98\x80"));
    // A control character in the source name, the file is named a\ab.wav.
    const auto bell = writeTestWav (s.folder.child ("lines/a\ab.wav"), 44100.0, 1, 0.1);
    // The largest unsigned 32-bit seed.
    s.page->renderIdentityBatch ({ bell }, 1, 4294967295u);
    s.finish();
    const auto pack = s.only ("Dialogue-");
    ASSERT_TRUE (pack.isDirectory());

    const auto read = pythonReads (pack.getChildFile ("manifest.json"),
                                   "[m['characterName'], m['seed'], m['outputs'][0]['source'], m['outputs'][0]['status']]");
    ASSERT_EQ (read.exitCode, 0) << read.output;
    EXPECT_EQ (juce::StringArray::fromLines (read.output.trimEnd())[2],
               "[\"Hero \\ud83d\\ude00\", 4294967295, \"a\\u0007b\", \"complete\"]")
        << read.output;

    // The character set's manifest of a clip with that name and seed.
    s.document().clip = clipOf (2400, "a\ab");
    s.document().selection = { 0, 2400 };
    // One character with the largest seed.
    s.page->generateCharacters (0, 1, 10.0f, 4294967295u, true);
    s.finish();
    const auto characters = s.only ("Characters-");
    // The character set's manifest is read with the plain json module; the set's seed and source
    // sit at its top level.
    const juce::String program = "import json, sys\nm = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                 "print(json.dumps([m['source'], m['seed'], m['outputs'][0]['status']]))\n";
    const auto set = runPython (TALVERY_PYTHON, { "-c", program, characters.getChildFile ("manifest.json").getFullPathName() });
    ASSERT_EQ (set.exitCode, 0) << set.output;
    EXPECT_EQ (set.output.trim(), "[\"a\\u0007b\", 4294967295, \"complete\"]");
}

//==============================================================================
TEST (VoiceExplorer, ControlsCarryTheirItemsAndSitInTheirRowsWhileShown)
{
    StudioPage s;
    auto& p = *s.page;
    p.showPage (Page::files);
    // The explorer's controls stay hidden on the files page until the Voice Explorer button is
    // clicked.
    for (auto* c : std::initializer_list<juce::Component*> { &p.explorerFamily, &p.explorerCount, &p.explorerKeepPitch,
                                                             &p.explorerDiversity, &p.explorerSeed, &p.generate })
        EXPECT_FALSE (c->isVisible()) << c->getComponentID();
    click (p.voiceExplorer);

    // Each control's component id and its exact bounds in the studio's window while the explorer
    // is shown.
    const struct
    {
        const char* id;
        juce::Rectangle<int> bounds;
    } places[] {
        { "ui.files.family", { 14, 590, 216, 29 } },      { "ui.files.variant_count", { 238, 590, 127, 29 } },
        { "ui.files.keep_pitch", { 379, 590, 108, 29 } }, { "ui.files.diversity", { 80, 628, 213, 25 } },
        { "ui.files.seed", { 352, 628, 98, 26 } },       { "ui.files.generate", { 807, 627, 176, 30 } },
    };
    for (const auto& place : places)
    {
        auto* c = findById (p, place.id);
        ASSERT_NE (c, nullptr) << place.id;
        EXPECT_TRUE (c->isVisible()) << place.id;
        EXPECT_EQ (c->getBounds(), place.bounds) << place.id;
    }

    // Each item is listed as "id=text". The count items' ids equal their counts, so
    // setSelectedId(25) selects 25 variants, and family id 1 is the current voice.
    juce::StringArray families, counts;
    for (int i = 0; i < p.explorerFamily.getNumItems(); ++i)
        families.add (juce::String (p.explorerFamily.getItemId (i)) + "=" + p.explorerFamily.getItemText (i));
    for (int i = 0; i < p.explorerCount.getNumItems(); ++i)
        counts.add (juce::String (p.explorerCount.getItemId (i)) + "=" + p.explorerCount.getItemText (i));
    EXPECT_EQ (families.joinIntoString (","), "1=Current voice,2=All game families,3=Human,4=Military,5=Robot,"
                                              "6=Creature,7=Alien,8=Horror,9=Cartoon,10=Retro");
    EXPECT_EQ (counts.joinIntoString (","), "10=10 variants,25=25 variants,50=50 variants,100=100 variants");
    // Default choices: all game families, 10 variants, 35 % diversity, seed 1202 and Keep pitch
    // on.
    EXPECT_EQ (p.explorerFamily.getSelectedId(), 2);
    EXPECT_EQ (p.explorerCount.getSelectedId(), 10);
    EXPECT_EQ (p.explorerDiversity.getValue(), 35.0);
    EXPECT_EQ (p.explorerDiversity.getTextFromValue (35.0), "35 %");
    EXPECT_EQ (p.explorerDiversity.getMinimum(), 0.0);
    EXPECT_EQ (p.explorerDiversity.getMaximum(), 100.0);
    EXPECT_EQ (p.explorerSeed.getText(), "1202");
    EXPECT_TRUE (p.explorerKeepPitch.getToggleState());
    EXPECT_EQ (p.explorerKeepPitch.getButtonText(), "Keep pitch");
    EXPECT_TRUE (p.explorerDiversity.getTooltip().startsWith ("Variation around each recipe: formant"));
    EXPECT_TRUE (p.explorerSeed.getTooltip().startsWith ("Repeatable seed (0-4294967295)."));

    // The seed field takes ten digits and nothing else; the text is read clamped.
    p.explorerSeed.setText ({}, false);
    // Letters are dropped and the digits are cut at ten: 12ab34567890123 gives 1234567890.
    p.explorerSeed.insertTextAtCaret ("12ab34567890123");
    EXPECT_EQ (p.explorerSeed.getText(), "1234567890");
    const struct
    {
        const char* text;
        unsigned int seed;
    } seeds[] { { "9999999999", 4294967295u }, { "4294967295", 4294967295u }, { "0", 0u }, { "", 0u }, { "1202", 1202u } };
    for (const auto& c : seeds)
        EXPECT_EQ (ui::FileStudio::seedFromText (c.text), c.seed) << c.text;

    // Never disabled, even during a job; hidden again on the other tabs.
    s.startSteps (1);
    p.timerCallback();
    for (auto* c : std::initializer_list<juce::Component*> { &p.explorerFamily, &p.explorerCount, &p.explorerKeepPitch,
                                                             &p.explorerDiversity, &p.explorerSeed })
        EXPECT_TRUE (c->isEnabled()) << c->getComponentID();
    // Lets finishJob end the steps job before the tab changes.
    s.allowed = 1;
    s.finishJob();
    p.showPage (Page::designer);
    EXPECT_FALSE (p.explorerSeed.isVisible());
}

TEST (VoiceExplorer, GenerateWritesOneWavAndPresetPerCharacterWithAManifest)
{
    PackStudio s;
    auto& p = *s.page;
    s.document().clip = clipOf (2400, "line");
    s.document().selection = { 200, 2200 };
    p.showPage (Page::files);
    click (p.voiceExplorer);

    // One explorer run: the family and count items, the seed text, the family labels repeated over
    // the outputs, and the base text each output must have.
    struct Case
    {
        int familyId;
        int count;
        const char* seed;
        juce::StringArray labels;
        juce::String base; // every base, when not empty
    };
    // All game families go round the eight families in item order, so outputs 9 and 10 start over
    // at Human and Military. A single family labels every output with its own name. The 9999999999
    // seed is read as 4294967295.
    const Case cases[] = {
        { 1, 10, "1202", juce::StringArray ("Current"), "Current voice" },
        { 2, 10, "9999999999",
          { "Human", "Military", "Robot", "Creature", "Alien", "Horror", "Cartoon", "Retro", "Human", "Military" }, {} },
        { 5, 10, "1202", juce::StringArray ("Robot"), {} },
    };
    // Each case's preset uuids, kept by case index so the repeat below can be compared with case
    // 0.
    std::map<int, juce::StringArray> uuidsByCase;
    for (int n = 0; n < 3; ++n)
    {
        const auto& c = cases[n];
        SCOPED_TRACE (c.familyId);
        // Sent synchronously so the page has the new choice before the timer refreshes the
        // generate button.
        p.explorerFamily.setSelectedId (c.familyId, juce::sendNotificationSync);
        p.explorerCount.setSelectedId (c.count, juce::sendNotificationSync);
        p.explorerSeed.setText (c.seed, false);
        p.timerCallback();
        ASSERT_TRUE (p.generate.isEnabled());
        click (p.generate);
        ASSERT_TRUE (p.isJobActive());
        s.finish();

        const auto folder = s.next ("Characters-");
        ASSERT_TRUE (folder.isDirectory());
        EXPECT_EQ (p.status.getText(), "Characters saved 10/10: " + folder.getFullPathName());

        const auto manifest = json::parseObject (folder.getChildFile ("manifest.json").loadFileAsString());
        EXPECT_EQ (manifest["schema"].toString(), "talvery.game-characters.v1");
        EXPECT_EQ (manifest["algorithm"].toString(), "existing-dsp-seeded-variation-v1");
        EXPECT_EQ (manifest["source"].toString(), "line");
        // The manifest's family is the item id minus one.
        EXPECT_EQ (static_cast<int> (manifest["family"]), c.familyId - 1);
        EXPECT_EQ (static_cast<int> (manifest["selectionStart"]), 200);
        EXPECT_EQ (static_cast<int> (manifest["savedWavs"]), 10);
        EXPECT_EQ (manifest["seed"].toString(), juce::String (ui::FileStudio::seedFromText (c.seed)));
        EXPECT_FALSE (static_cast<bool> (manifest["cancelled"]));
        const auto outputs = outputsOf (manifest);
        ASSERT_EQ (outputs.size(), 10);
        for (int i = 0; i < 10; ++i)
        {
            const auto& o = outputs[i];
            const auto label = c.labels[i % c.labels.size()];
            // Source name, family label and a three-digit output number, as in line_Robot_v007.
            const auto name = "line_" + label + "_v" + juce::String (i + 1).paddedLeft ('0', 3);
            EXPECT_EQ (o["family"].toString(), label);
            if (c.base.isNotEmpty())
            {
                EXPECT_EQ (o["base"].toString(), c.base);
            }
            EXPECT_EQ (o["wav"].toString(), name + ".wav");
            EXPECT_EQ (o["preset"].toString(), name + ".tvpreset");
            EXPECT_EQ (o["status"].toString(), "complete");
            EXPECT_TRUE (folder.getChildFile (name + ".wav").existsAsFile());
            Preset preset;
            ASSERT_TRUE (PresetStore::load (folder.getChildFile (name + ".tvpreset"), preset).wasOk());
            EXPECT_EQ (preset.uuid, o["uuid"].toString());
            uuidsByCase[n].add (preset.uuid);
        }
    }

    // The same inputs again give the same character set.
    p.explorerFamily.setSelectedId (1, juce::sendNotificationSync);
    p.explorerSeed.setText ("1202", false);
    click (p.generate);
    s.finish();
    const auto repeat = s.next ("Characters-");
    juce::StringArray uuids;
    for (const auto& o : outputsOf (json::parseObject (repeat.getChildFile ("manifest.json").loadFileAsString())))
        uuids.add (o["uuid"].toString());
    EXPECT_EQ (uuids, uuidsByCase[0]);
    EXPECT_TRUE (repeat.getChildFile ("line_Current_v010.wav").existsAsFile());
}

TEST (VoiceExplorer, ACancelOrAFailedWriteEndsTheSetAndTheManifestTellsIt)
{
    // Asked to stop right after the third preset: three WAVs and presets.
    {
        PackStudio s;
        s.document().clip = clipOf (2400, "line");
        s.document().selection = { 0, 2400 };
        // The stop is asked for after the third preset, so three whole characters stay.
        s.page->packWriters.preset = presetWriterCancellingAfter (3, *s.page);
        s.page->generateCharacters (1, 10, 35.0f, 1202, true);
        s.finish();
        expectStoppedAfter (s.manifestOf ("Characters-"), s.only ("Characters-"), 3);
        EXPECT_EQ (s.page->status.getText(), "Characters saved 3/10 - cancelled");
    }

    // The first failing character is the last entry.
    {
        PackStudio s;
        s.document().clip = clipOf (2400, "line");
        s.document().selection = { 0, 2400 };
        // The second preset write fails, so the second character is the last one tried.
        s.page->packWriters.preset = presetWriterFailingAt (2, std::make_shared<int> (0));
        s.page->generateCharacters (2, 10, 35.0f, 1202, true);
        s.finish();
        const auto manifest = s.manifestOf ("Characters-");
        const auto outputs = outputsOf (manifest);
        ASSERT_EQ (outputs.size(), 2);
        EXPECT_EQ (outputs[1]["error"].toString(), "Preset disk refused.");
        EXPECT_EQ (outputs[1]["status"].toString(), "failed");
        // The failed character's WAV still counts as saved.
        EXPECT_EQ (static_cast<int> (manifest["savedWavs"]), 2);
        EXPECT_EQ (s.page->status.getText(), "Characters saved 2/10 - Preset disk refused.");
    }

    // A manifest that cannot be written; the WAVs stay.
    {
        PackStudio s;
        s.document().clip = clipOf (2400, "line");
        s.document().selection = { 0, 2400 };
        // Every manifest write fails.
        s.page->packWriters.manifest = [] (const juce::File&, const juce::String&) { return juce::Result::fail ("no"); };
        s.page->generateCharacters (0, 2, 35.0f, 1202, true);
        s.finish();
        // The status says the WAVs were kept; the two WAVs remain flat in the set's folder.
        EXPECT_EQ (s.page->status.getText(), "Character WAVs retained; manifest could not be saved.");
        EXPECT_EQ (s.only ("Characters-").findChildFiles (juce::File::findFiles, false, "*.wav").size(), 2);
    }

    // Without a clip or selection, or during a job, nothing starts.
    PackStudio s;
    // No clip yet, so nothing can start.
    s.page->generateCharacters (0, 2, 35.0f, 1202, true);
    s.document().clip = clipOf (2400, "line");
    // An empty selection, which is refused as well.
    s.document().selection = { 50, 50 };
    s.page->generateCharacters (0, 2, 35.0f, 1202, true);
    EXPECT_FALSE (s.page->isJobActive());
    // Neither call made a Characters- folder.
    EXPECT_EQ (s.only ("Characters-"), juce::File());
}
} // namespace
} // namespace talvery::test
