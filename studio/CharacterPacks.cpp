// The file studio's batch products of a character: dialogue packs (every line
// rendered as seeded variants of the designed character, optionally as a
// game-engine bundle) and the Voice Explorer's character sets. Both run as
// one job on copies taken on the message thread and leave whatever they
// wrote, with a manifest that says how far they got.

#include "core/JsonFiles.h"
#include "core/Processor.h"
#include "editor/Style.h"
#include "recording/CharacterIdentity.h"
#include "recording/EngineExport.h"
#include "studio/FileStudio.h"
#include "studio/FileStudioParts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talvery::ui
{
namespace
{
using Object = juce::DynamicObject;

// At least three digits: 7 gives "007", 1234 stays "1234".
juce::String padded (int number) { return juce::String (number).paddedLeft ('0', 3); }

// A JSON integer that keeps values above 2^31 - 1 positive.
juce::var wide (std::uint32_t value) { return juce::var (static_cast<juce::int64> (value)); }

// A sample rate as an integer when it is one.
juce::var rateVar (double rate)
{
    // An integral rate up to 1e9 becomes an int, 44100.0 as 44100, the bound keeping the cast
    // inside int's range; 22050.5 stays a double.
    return rate == std::floor (rate) && rate <= 1.0e9 ? juce::var (static_cast<int> (rate)) : juce::var (rate);
}

juce::Result savePreset (const FileStudio::PackWriters& writers, const juce::File& file, const Preset& preset)
{
    // A writer hook, when set, takes the place of the preset store.
    return writers.preset ? writers.preset (file, preset) : PresetStore::save (file, preset);
}

// The job's `message` and what it leaves for the hand-back.
struct Outcome
{
    // WAVs written, counted even when the preset saved after one fails.
    int savedWavs = 0;
    juce::String firstError;

    // Only the first error is kept; later ones add nothing to the message.
    void keep (const juce::String& error)
    {
        if (firstError.isEmpty())
            firstError = error;
    }

    // "<head> <saved>/<requested> <what>" and how the job ended.
    juce::String sentence (const juce::String& head, int requested, const juce::String& what, bool cancelled,
                           const juce::File& folder) const
    {
        // With 5 of 8 saved and a cancel: "Saved 5/8 coherent dialogue files - cancelled"; an
        // error is shown in place of the cancel, and a clean finish ends with the folder's path.
        auto text = head + juce::String (savedWavs) + "/" + juce::String (requested) + what;
        if (firstError.isNotEmpty())
            return text + " - " + firstError;
        if (cancelled)
            return text + " - cancelled";
        return text + ": " + folder.getFullPathName();
    }
};

//==============================================================================
// Everything a dialogue pack job reads, copied on the message thread.
struct DialoguePack
{
    // Empty means a single line: the document's clip and selection.
    juce::Array<juce::File> files;
    std::shared_ptr<const recording::AudioClip> clip;
    juce::Range<int> selection;
    recording::GameDesignSession design; // its identity is the render snapshot
    int variantsPerLine = 1;
    std::uint32_t seed = 0;
    double tailSeconds = 0.0;
    double tempo = 120.0;
    juce::File folder;
    FileStudio::PackWriters writers;

    // lines is at least 1, so with 4 variants requested is 4 for no files and 12 for 3 files.
    int lines() const { return std::max (files.size(), 1); }
    int requested() const { return lines() * variantsPerLine; }
    // A target of 0 writes plain 24-bit files; any other writes the engine layout with Audio/ and
    // Presets/ folders and a bundle.
    bool engine() const { return design.exportOptions.target != 0; }

    void run (FileStudio::Worker& w) const;

private:
    juce::var head() const;
};

// The manifest's fixed part, built before any render; run adds outputs, savedWavs and cancelled to
// the same object at the end.
juce::var DialoguePack::head() const
{
    const auto& identity = design.identity;
    const auto profile = recording::encodeCharacter (identity, design.variation);

    // The var takes the new object, and the returned manifest keeps it alive.
    auto* o = new Object();
    const juce::var manifest (o);
    o->setProperty ("schema", "talvery.dialogue.v1");
    o->setProperty ("characterId", identity.id);
    o->setProperty ("characterName", identity.name);
    o->setProperty ("baseRecipe", identity.voice.name);
    o->setProperty ("characterProfile", "character.tvcharacter");
    o->setProperty ("scenario", recording::scenarioJson (design.scene));
    o->setProperty ("pipeline", "character-voice-v1 -> scenario-v1");
    o->setProperty ("seed", wide (seed));
    o->setProperty ("variantsPerLine", variantsPerLine);
    o->setProperty ("tailSeconds", tailSeconds);
    o->setProperty ("tempoBpm", tempo);
    // The profile as a profile reader would take it: refused (null) past the profile size cap or the pre-scan.
    o->setProperty ("identityPolicy", profile.getNumBytesAsUTF8() <= static_cast<std::size_t> (recording::maxProfileBytes)
                                          ? json::parseObject (profile)
                                          : juce::var());
    o->setProperty ("requested", requested());
    o->setProperty ("engineTarget", design.exportOptions.target);
    return manifest;
}

void DialoguePack::run (FileStudio::Worker& w) const
{
    // Folder, character profile and scenario come first; a failure in any of them ends the job
    // with only its message, before anything renders.
    if (const auto created = folder.createDirectory(); created.failed())
    {
        w.message = created.getErrorMessage();
        return;
    }
    const auto& identity = design.identity;
    const auto& scene = design.scene;
    const auto& options = design.exportOptions;
    auto written = recording::saveCharacter (folder.getChildFile ("character.tvcharacter"), identity, design.variation);
    if (written.wasOk())
        written = recording::saveNewText (folder.getChildFile ("scenario.json"), scenarioText (scene));
    if (written.failed())
    {
        w.message = written.getErrorMessage();
        return;
    }

    const auto manifest = head();
    // Progress counts variants across all lines.
    w.progressTotal = requested();
    const auto cancel = w.cancelCallback();
    juce::Array<juce::var> outputs, engineEntries;
    Outcome outcome;
    bool exportFailed = false;

    // The line loop stops on a write failure or when the thread is asked to exit; a failed load or
    // render only ends its own line.
    for (int line = 1; line <= lines() && ! exportFailed && ! w.threadShouldExit(); ++line)
    {
        // One source in memory at a time: a loaded file is released after its line.
        std::shared_ptr<const recording::AudioClip> source = clip;
        juce::Range<int> region = selection;
        juce::String sourceName;
        // With no files the document clip is used with its selection; a loaded file is rendered
        // whole.
        if (files.isEmpty())
            sourceName = clip->name;
        else
        {
            const auto& file = files.getReference (line - 1);
            sourceName = file.getFileNameWithoutExtension();
            juce::String error;
            source = recording::load (file, error, cancel, 0);
            // A file that does not load gets one failed entry with no variant or wav, its error is
            // kept, and the next line goes on.
            if (source == nullptr)
            {
                auto* e = new Object();
                e->setProperty ("source", sourceName);
                e->setProperty ("status", "failed");
                e->setProperty ("error", error);
                outputs.add (juce::var (e));
                outcome.keep (error);
                continue;
            }
            region = { 0, source->audio.getNumSamples() };
        }

        // The line's source name goes to identityVariants beside the pack seed.
        const auto variants = recording::identityVariants (identity, design.variation, variantsPerLine, seed, sourceName);
        const auto lineId = recording::engineSlug (sourceName, 24) + "_l" + padded (line);
        for (int i = 1; i <= variantsPerLine && ! w.threadShouldExit(); ++i)
        {
            const auto& voice = variants[static_cast<std::size_t> (i - 1)].preset;
            const auto assetName = recording::engineAssetName (identity.name, identity.id, scene.type, sourceName, line, i);
            // Plain names join line, source, character and variant, as
            // "002_<source>_<character>_v004", source and character through legalName with limits
            // 40 and 32.
            const auto name = engine() ? assetName
                                       : padded (line) + "_" + legalName (sourceName, 40) + "_" + legalName (identity.name, 32)
                                             + "_v" + padded (i);
            const auto wavPath = engine() ? "Audio/" + name + ".wav" : name + ".wav";
            const auto presetPath = engine() ? "Presets/" + name + ".tvpreset" : name + ".tvpreset";

            juce::String error;
            // A null result leaves the reason in error, which engineAudio below may also set.
            auto rendered = recording::render (*source, region, voice.state, voice.parameters, tailSeconds, error, cancel,
                                               identity.name + " / " + sourceName + " / " + scenarioName (scene), scene,
                                               tempo);
            const auto ditherSeed = seed ^ (65537u * static_cast<std::uint32_t> (line) + static_cast<std::uint32_t> (i));
            float gain = 1.0f;
            // Engine output is converted after the render; gain comes back through the reference
            // and is written as appliedGain, and a null clip means the conversion failed.
            if (engine() && rendered != nullptr)
                rendered = recording::engineAudio (*rendered, options.mono, ditherSeed, gain, error, cancel);

            // Each variant gets an entry, rendered or not; the var owns the object from here on.
            auto* e = new Object();
            const juce::var entry (e);
            e->setProperty ("source", sourceName);
            e->setProperty ("line", line);
            e->setProperty ("variant", i);
            e->setProperty ("characterId", identity.id);
            e->setProperty ("presetUuid", voice.uuid);
            e->setProperty ("wav", wavPath);
            e->setProperty ("voicePreset", presetPath);
            // Engine entries state 48000 as their rate and take duration from it, 96000 samples as
            // 2.0 seconds.
            e->setProperty ("sampleRate", engine() ? juce::var (48000) : rateVar (source->sampleRate));
            e->setProperty ("selectionStart", region.getStart());
            e->setProperty ("selectionEnd", region.getEnd());
            if (engine())
            {
                e->setProperty ("assetName", assetName);
                e->setProperty ("lineId", lineId);
                e->setProperty ("sourceSampleRate", source->sampleRate);
                e->setProperty ("bits", 16);
                e->setProperty ("ditherSeed", wide (ditherSeed));
                // Without a clip the channel count falls back to what the mono option asks for.
                e->setProperty ("channels", rendered != nullptr ? rendered->audio.getNumChannels() : (options.mono ? 1 : 2));
                e->setProperty ("duration", rendered != nullptr ? rendered->audio.getNumSamples() / 48000.0 : 0.0);
                e->setProperty ("appliedGain", static_cast<double> (gain));
            }

            if (rendered != nullptr)
            {
                const auto wav = folder.getChildFile (wavPath);
                written = engine() ? recording::exportEngineWav (*rendered, wav, cancel)
                                   : recording::exportWav (*rendered, wav, cancel, 24);
                // The WAV is counted and handed back as soon as it is on disk, before its preset
                // is written.
                if (written.wasOk())
                {
                    w.outputs.push_back (wav);
                    w.output = wav;
                    w.newExport = true;
                    ++outcome.savedWavs;
                    if (engine())
                        written = folder.getChildFile ("Presets").createDirectory();
                    if (written.wasOk())
                        written = savePreset (writers, folder.getChildFile (presetPath), voice);
                    // Only a variant whose WAV and preset were both written gets a hash and a
                    // place among the bundle's entries.
                    if (written.wasOk() && engine())
                    {
                        e->setProperty ("sha256", recording::exportSha256 (wav));
                        engineEntries.add (entry);
                    }
                }
                // Any write failure also ends the line loop through exportFailed, unlike a render
                // failure.
                if (written.failed())
                {
                    error = written.getErrorMessage();
                    exportFailed = true;
                }
            }

            // A variant shows failed when its render, conversion or any write left a reason.
            e->setProperty ("status", error.isEmpty() ? "complete" : "failed");
            e->setProperty ("error", error);
            outputs.add (entry);
            ++w.progressDone;
            // An error ends this line's variants; the rest of them appear neither in outputs nor
            // in progress.
            if (error.isNotEmpty())
            {
                outcome.keep (error);
                break;
            }
        }
    }

    // Read once, so the manifest, the bundle and the message agree on it.
    const bool cancelled = w.threadShouldExit();
    auto* o = manifest.getDynamicObject();
    o->setProperty ("outputs", outputs);
    o->setProperty ("savedWavs", outcome.savedWavs);
    o->setProperty ("cancelled", cancelled);
    const auto manifestFile = folder.getChildFile ("manifest.json");
    const auto text = json::toMultiLine (manifest);
    // Written whatever happened above; the bundle follows only if this succeeds, and from the
    // complete entries alone.
    written = writers.manifest ? writers.manifest (manifestFile, text) : recording::saveNewText (manifestFile, text);
    if (written.wasOk() && engine())
        written = recording::writeEngineBundle (folder, options, identity, scene, engineEntries, seed, cancelled, requested());

    // A failed manifest or bundle replaces the summary with its own message.
    w.message = written.failed() ? written.getErrorMessage()
                                 : outcome.sentence ("Saved ", requested(), " coherent dialogue files", cancelled, folder);
}

//==============================================================================
// Everything a character set job reads, copied on the message thread.
struct CharacterSet
{
    std::shared_ptr<const recording::AudioClip> clip;
    juce::Range<int> selection;
    State state;
    Parameters parameters;
    double tailSeconds = 0.0;
    // Family mode: 0 the current voice, 1 all game families, 2 onward one family each, the Voice
    // Explorer's item ids less one.
    int mode = 1;
    int count = 10;
    float diversity = 35.0f;
    std::uint32_t seed = 0;
    bool keepPitch = true;
    juce::File folder;
    double tempo = 120.0;
    FileStudio::PackWriters writers;

    void run (FileStudio::Worker& w) const;
};

void CharacterSet::run (FileStudio::Worker& w) const
{
    if (const auto created = folder.createDirectory(); created.failed())
    {
        w.message = created.getErrorMessage();
        return;
    }
    // The loop runs over what characterVariants returns, while progress and the summary count
    // against `count`.
    const auto characters = recording::characterVariants (state, parameters, mode, count, diversity, seed, keepPitch);

    auto* o = new Object();
    const juce::var manifest (o);
    o->setProperty ("schema", "talvery.game-characters.v1");
    o->setProperty ("algorithm", "existing-dsp-seeded-variation-v1");
    o->setProperty ("source", clip->name);
    o->setProperty ("sampleRate", clip->sampleRate);
    o->setProperty ("selectionStart", selection.getStart());
    o->setProperty ("selectionEnd", selection.getEnd());
    o->setProperty ("seed", wide (seed));
    o->setProperty ("diversity", static_cast<double> (diversity));
    o->setProperty ("keepPitch", keepPitch);
    o->setProperty ("tailSeconds", tailSeconds);
    o->setProperty ("tempoBpm", tempo);
    o->setProperty ("requested", count);
    o->setProperty ("family", mode);
    w.progressTotal = count;

    const auto cancel = w.cancelCallback();
    const game::ScenarioSettings clear; // no environment: only the character's own voice
    juce::Array<juce::var> outputs;
    Outcome outcome;
    // Unlike a pack, any error, from render or write, ends the whole set.
    for (std::size_t n = 0; n < characters.size() && ! w.threadShouldExit(); ++n)
    {
        const auto& character = characters[n];
        juce::String error;
        // Each character renders the same selection with its own preset and no scenario.
        const auto rendered = recording::render (*clip, selection, character.preset.state, character.preset.parameters,
                                                 tailSeconds, error, cancel, clip->name + " / " + character.preset.name,
                                                 clear, tempo);

        // For the third character "<clip>_<label>_v003", the clip name through legalName with 60.
        const auto name = legalName (clip->name, 60) + "_" + character.label + "_v" + padded (static_cast<int> (n) + 1);
        const auto wav = folder.getChildFile (name + ".wav");
        const auto preset = folder.getChildFile (name + ".tvpreset");
        auto* e = new Object();
        const juce::var entry (e);
        e->setProperty ("family", character.label);
        e->setProperty ("base", character.source);
        e->setProperty ("wav", wav.getFileName());
        e->setProperty ("preset", preset.getFileName());
        e->setProperty ("uuid", character.preset.uuid);

        if (rendered != nullptr)
        {
            auto written = recording::exportWav (*rendered, wav, cancel, 24);
            if (written.wasOk())
            {
                w.outputs.push_back (wav);
                w.output = wav;
                w.newExport = true;
                ++outcome.savedWavs;
                // The preset is written only after its WAV; a WAV whose preset fails stays on disk
                // and counted.
                written = savePreset (writers, preset, character.preset);
            }
            if (written.failed())
                error = written.getErrorMessage();
        }

        e->setProperty ("status", error.isEmpty() ? "complete" : "failed");
        e->setProperty ("error", error);
        outputs.add (entry);
        // Set, not added, from the loop index.
        w.progressDone = static_cast<int> (n) + 1;
        if (error.isNotEmpty())
        {
            outcome.keep (error);
            break;
        }
    }

    const bool cancelled = w.threadShouldExit();
    o->setProperty ("outputs", outputs);
    o->setProperty ("savedWavs", outcome.savedWavs);
    o->setProperty ("cancelled", cancelled);
    const auto manifestFile = folder.getChildFile ("manifest.json");
    const auto text = json::toMultiLine (manifest);
    // The default write uses replaceWithText, whose bool is turned into a Result here.
    const auto written = writers.manifest ? writers.manifest (manifestFile, text)
                                          : (json::replaceWithText (manifestFile, text)
                                                 ? juce::Result::ok()
                                                 : juce::Result::fail ("Could not write manifest.json."));
    // A failed manifest replaces the summary; the saved WAVs stay in the folder.
    w.message = written.failed() ? juce::String ("Character WAVs retained; manifest could not be saved.")
                                 : outcome.sentence ("Characters saved ", count, {}, cancelled, folder);
}
} // namespace

//==============================================================================
void FileStudio::identityExport (const juce::Array<juce::File>& files, int variants, unsigned int seed)
{
    // Refused without a status while a job, the worker thread or the take recorder is busy.
    if (jobActive || worker.isThreadRunning() || processor.takeRecorder.busy())
        return;
    const int lines = std::max (files.size(), 1);
    // No files count as one line: 64 files with 4 variants make 256 and pass, with 5 they make 320
    // and are refused; alone, up to 100 variants.
    if (variants < 1 || variants > 100 || files.size() > 64 || variants * lines > 256)
    {
        setStatus ("Choose 1-100 variants, at most 64 dialogue files and 256 outputs per job.");
        return;
    }
    // Without files the document needs a clip and a non-empty selection; otherwise nothing happens
    // and no status is set.
    if (files.isEmpty() && (document.clip == nullptr || document.selection.isEmpty()))
        return;

    DialoguePack pack;
    // The whole game design is copied, then its identity replaced by the render snapshot.
    pack.design = document.game;
    pack.design.identity = renderIdentitySnapshot();
    if (! pack.design.identity.valid() || ! pack.design.variation.valid() || ! pack.design.scene.valid())
    {
        setStatus ("Capture or load a valid character profile.");
        return;
    }
    // Export options are checked only when an engine target is set.
    if (pack.design.exportOptions.target != 0 && ! pack.design.exportOptions.valid())
    {
        setStatus ("Set a pack name and valid locale tag before engine export.");
        return;
    }

    pack.files = files;
    pack.clip = document.clip;
    pack.selection = document.selection;
    pack.variantsPerLine = variants;
    pack.seed = seed;
    pack.tailSeconds = tail.getValue();
    pack.tempo = processor.tempoInUse.load();
    pack.folder = folder.getChildFile ("Dialogue-" + uniqueName());
    pack.writers = packWriters;
    // The pack moves into the job, which reads only its own copy.
    startJob ([&w = worker, pack = std::move (pack)] { pack.run (w); }, false);
}

// No files: the document clip alone, as one line.
void FileStudio::generateIdentityVariants (int variants, unsigned int seed) { identityExport ({}, variants, seed); }

void FileStudio::renderIdentityBatch (const juce::Array<juce::File>& files, int variants, unsigned int seed)
{
    // An empty list does nothing here instead of falling back to the document clip.
    if (! files.isEmpty())
        identityExport (files, variants, seed);
}

//==============================================================================
void FileStudio::generateCharacters (int familyMode, int count, float diversity, unsigned int seed, bool keepPitch)
{
    // Checks only for an active job, a clip and a non-empty selection.
    if (jobActive || document.clip == nullptr || document.selection.isEmpty())
        return;
    CharacterSet set;
    set.clip = document.clip;
    set.selection = document.selection;
    // Interface state and parameters are taken now, so the set renders the voice as it stood when
    // the job was started.
    set.state = processor.getInterfaceState();
    set.parameters = processor.snapshot();
    set.tailSeconds = tail.getValue();
    set.mode = familyMode;
    set.count = count;
    set.diversity = diversity;
    set.seed = seed;
    set.keepPitch = keepPitch;
    set.folder = folder.getChildFile ("Characters-" + uniqueName());
    set.tempo = processor.tempoInUse.load();
    set.writers = packWriters;
    startJob ([&w = worker, set = std::move (set)] { set.run (w); }, false);
}

unsigned int FileStudio::seedFromText (const juce::String& text)
{
    // Clamped to the unsigned 32-bit range: the ten digits "9999999999" give 4294967295, and empty
    // text gives 0.
    return static_cast<unsigned int> (std::clamp<juce::int64> (text.getLargeIntValue(), 0, 4294967295LL));
}

//==============================================================================
void FileStudio::buildVoiceExplorer()
{
    generate.onClick = [this] {
        // The count items' ids are the counts themselves, so the selected id passes as is.
        generateCharacters (explorerFamily.getSelectedId() - 1, explorerCount.getSelectedId(),
                            static_cast<float> (explorerDiversity.getValue()), seedFromText (explorerSeed.getText()),
                            explorerKeepPitch.getToggleState());
    };

    workspace.addAndMakeVisible (explorerFamily);
    explorerFamily.setComponentID ("ui.files.family");
    explorerFamily.addItem ("Current voice", 1);
    explorerFamily.addItem ("All game families", 2);
    // Family items start at id 3, so mode 2 is the first of gameFamilies.
    int id = 3;
    for (const auto* family : recording::gameFamilies)
        explorerFamily.addItem (juce::String::fromUTF8 (family), id++);
    explorerFamily.setSelectedId (2, juce::dontSendNotification);

    workspace.addAndMakeVisible (explorerCount);
    explorerCount.setComponentID ("ui.files.variant_count");
    for (const int count : { 10, 25, 50, 100 })
        explorerCount.addItem (juce::String (count) + " variants", count);
    explorerCount.setSelectedId (10, juce::dontSendNotification);

    workspace.addAndMakeVisible (explorerDiversity);
    explorerDiversity.setComponentID ("ui.files.diversity");
    explorerDiversity.setSliderStyle (juce::Slider::LinearHorizontal);
    explorerDiversity.setTextBoxStyle (juce::Slider::TextBoxRight, false, 62, 24);
    explorerDiversity.setRange (0.0, 100.0, 1.0);
    explorerDiversity.setTextValueSuffix (" %");
    explorerDiversity.setValue (35.0, juce::dontSendNotification);
    explorerDiversity.setTooltip ("Variation around each recipe: formant, brightness, body, texture and width. Family "
                                  "recipes still differ at 0%. Keep pitch preserves each recipe's transposition.");
    keepCursorVisible (explorerDiversity);

    workspace.addAndMakeVisible (explorerSeed);
    explorerSeed.setComponentID ("ui.files.seed");
    // Ten digits reach 9999999999, which seedFromText clamps.
    explorerSeed.setInputRestrictions (10, "0123456789");
    explorerSeed.setText ("1202", false);
    explorerSeed.setTooltip ("Repeatable seed (0-4294967295). Same source, settings and seed reproduce the same "
                             "character set.");

    workspace.addAndMakeVisible (explorerKeepPitch);
    explorerKeepPitch.setComponentID ("ui.files.keep_pitch");
    explorerKeepPitch.setButtonText ("Keep pitch");
    explorerKeepPitch.setToggleState (true, juce::dontSendNotification);
}

std::vector<juce::Component*> FileStudio::explorerControls()
{
    return { &explorerFamily, &explorerCount, &explorerKeepPitch, &explorerDiversity, &explorerSeed, &generate };
}

void FileStudio::layoutVoiceExplorer (int r)
{
    // Fixed rows at y 590 and 628; only Generate follows the right edge r, ending 17 pixels before
    // it.
    explorerFamily.setBounds (14, 590, 216, 29);
    explorerCount.setBounds (238, 590, 127, 29);
    explorerKeepPitch.setBounds (379, 590, 108, 29);
    explorerDiversity.setBounds (80, 628, 213, 25);
    explorerSeed.setBounds (352, 628, 98, 26);
    generate.setBounds (r - 193, 627, 176, 30);
}
} // namespace talvery::ui
