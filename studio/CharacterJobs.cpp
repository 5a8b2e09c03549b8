// The file studio's jobs for the Character & Scene tab: the single character
// render and the character and scenario profiles (the dialogue packs are in
// CharacterPacks.cpp). Each copies its inputs on the message thread; the tick
// hands a loaded profile or scenario back.

#include "core/JsonFiles.h"
#include "core/Processor.h"
#include "recording/CharacterIdentity.h"
#include "studio/FileStudio.h"
#include "studio/FileStudioParts.h"

#include <exception>

namespace talvery::ui
{
// The same JSON text goes both into a render's scenario.json and into a saved scenario profile.
juce::String scenarioText (const game::ScenarioSettings& scene)
{
    return json::toMultiLine (recording::scenarioJson (scene));
}

// A scene type outside scenarioNames gives an empty name, so file and clip names built from it end
// in a bare separator.
juce::String scenarioName (const game::ScenarioSettings& scene)
{
    const auto type = static_cast<std::size_t> (scene.type);
    return type < game::scenarioNames.size() ? juce::String::fromUTF8 (game::scenarioNames[type]) : juce::String();
}

void FileStudio::renderCharacterScene()
{
    // Returns with no status at all when there is no clip or a take is being recorded.
    if (document.clip == nullptr || processor.takeRecorder.busy())
        return;
    const auto identity = renderIdentitySnapshot();
    if (! identity.valid())
    {
        setStatus ("Capture or load a valid character first.");
        return;
    }

    const auto& game = document.game;
    std::vector<recording::CharacterVariant> variants;
    try
    {
        // One variant, from the game seed with "live-preview" as its label; a thrown exception
        // becomes the status text.
        variants = recording::identityVariants (identity, game.variation, 1, game.seed, "live-preview");
    }
    catch (const std::exception& e)
    {
        setStatus (juce::String::fromUTF8 (e.what()));
        return;
    }
    if (variants.empty())
        return;

    const auto scene = game.scene;
    // The output file is chosen here, on the message thread, before the job starts.
    const auto file = newVersion (identity.name + "-" + scenarioName (scene));
    // The lambda captures copies of everything the job reads: the clip by shared pointer, and
    // tempo and tail read once now.
    startJob (
        [&w = worker, source = document.clip, region = document.selection, identity, scene, variation = game.variation,
         voice = variants.front().preset, tailSeconds = tail.getValue(), tempo = processor.tempoInUse.load(), file] {
            const auto cancelled = w.cancelCallback();
            juce::String error;
            auto clip = recording::render (*source, region, voice.state, voice.parameters, tailSeconds, error, cancelled,
                                           identity.name + " / " + scenarioName (scene), scene, tempo);
            if (clip == nullptr)
            {
                w.message = error;
                return;
            }
            // The clip goes to the hand-back as soon as it renders; a failed companion file takes
            // it away again below.
            w.clip = clip;
            w.output = file;
            w.keepDocument = true;

            // The WAV first, then its companions, each only after the one before it was written.
            auto result = recording::exportWav (*clip, file, cancelled, 24);
            if (result.wasOk())
                result = PresetStore::save (file.withFileExtension ("tvpreset"), voice);
            if (result.wasOk())
                result = recording::saveCharacter (file.withFileExtension ("tvcharacter"), identity, variation);
            if (result.wasOk())
                result = recording::saveNewText (file.withFileExtension ("scenario.json"), scenarioText (scene));
            // Set from whether the WAV is on disk, whichever later step failed.
            w.newExport = file.existsAsFile();

            if (result.failed())
            {
                w.message = result.getErrorMessage();
                w.clip.reset();
                return;
            }
            w.message = "Rendered character + scenario: " + file.getFileName();
        },
        false);
}

//==============================================================================
void FileStudio::saveIdentityProfile (const juce::File& file)
{
    startJob (
        [&w = worker, file, identity = renderIdentitySnapshot(), variation = document.game.variation] {
            const auto result = recording::saveCharacter (file, identity, variation);
            w.message = result.wasOk() ? "Character profile saved: " + file.getFullPathName() : result.getErrorMessage();
        },
        false);
}

void FileStudio::loadIdentityProfile (const juce::File& file)
{
    startJob (
        [&w = worker, file] {
            const auto result = recording::loadCharacter (file, w.profile.identity, w.profile.variation);
            // w.profile is written directly, so only this flag says whether it holds a loaded
            // profile.
            w.profileLoaded = result.wasOk();
            w.message = result.wasOk() ? "Loaded character: " + w.profile.identity.name : result.getErrorMessage();
        },
        false);
}

void FileStudio::saveScenarioProfile (const juce::File& file)
{
    startJob (
        [&w = worker, file, scene = document.game.scene] {
            // An invalid scenario is refused before any file is written.
            if (! scene.valid())
            {
                w.message = "Invalid scenario.";
                return;
            }
            const auto result = recording::saveNewText (file, scenarioText (scene));
            w.message = result.wasOk() ? "Scenario saved: " + file.getFullPathName() : result.getErrorMessage();
        },
        false);
}

void FileStudio::loadScenarioProfile (const juce::File& file)
{
    startJob (
        [&w = worker, file] {
            juce::String text;
            const auto read = json::readText (file, recording::maxProfileBytes, text);
            // Only a missing or oversized file is refused here; any other read result goes on with
            // whatever text it left.
            if (read == json::Read::missing || read == json::Read::oversized)
            {
                w.message = "Missing or oversized scenario file.";
                return;
            }
            // A text that is not UTF-8 or fails the pre-scan reaches the decoder as nothing.
            const auto result = recording::decodeScenario (json::parseObject (text), w.scenario);
            // Only the scenario is replaced, as the message says; the character stays as it was.
            w.scenarioLoaded = result.wasOk();
            w.message = result.wasOk() ? juce::String ("Scenario loaded; character identity preserved.")
                                       : result.getErrorMessage();
        },
        false);
}
} // namespace talvery::ui
