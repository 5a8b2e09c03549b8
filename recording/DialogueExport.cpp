/*
 * Turns a dialogue session into listening clips and game-engine deliverables. For each line, the
 * selected take is loaded and voiced with a preset taken from the character's identity and seeded
 * by the line id. It is then rendered with the line's scene and converted to engine audio. Exports
 * write one WAV per line, its SHA-256, the bundled Unity and Unreal importers, a readme, and
 * finally session_export.json. readBaseline reads such a manifest back: it drives incremental
 * exports of newer revisions and a mix comparison of the exported and current line over a
 * background bed.
 */
#include "recording/DialogueExport.h"

#include "core/JsonFiles.h"
#include "recording/EngineExport.h"
#include "recording/ImporterResources.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace talvery::recording
{
namespace
{
// The manifest is written last, so a cancelled export leaves a folder without one.
const juce::String cancelledExport = "Cancelled. No import manifest was published.";
const juce::String compatibleMessage = "Choose a compatible export from this dialogue session.";
const juce::String invalidLineMessage = "Invalid line in previous export.";
const juce::String selectManifestMessage = "Select a previous session_export.json.";
const juce::String mixSettingsMessage = "Select a line and valid mix settings.";
const juce::String baselineWavMessage = "The baseline WAV is missing or differs from its manifest.";
// Caps on how much audio `load` reads for auditions and for the mix comparison.
constexpr int auditionSeconds = 30;
constexpr int mixSeconds = 32;
// 32 s at 48 kHz, that is 1,536,000 samples per mix clip.
constexpr int mixLength = mixSeconds * 48000;
// 8 MiB ceiling for a baseline manifest, checked both on the file size and on the read.
constexpr std::int64_t maxBaselineBytes = 8388608;

// An empty callback never cancels.
bool cancelled (const CancelCallback& cancel) { return cancel && cancel(); }

bool validLineIndex (const DialogueSession& session, int index)
{
    return index >= 0 && static_cast<std::size_t> (index) < session.lines.size();
}

bool hasTake (const DialogueLine& line) { return line.selectedTake >= 0 && line.selectedTake < line.takes.size(); }

float peakOf (const AudioClip& clip)
{
    float peak = 0.0f;
    for (int c = 0; c < clip.audio.getNumChannels(); ++c)
        peak = std::max (peak, clip.audio.getMagnitude (c, 0, clip.audio.getNumSamples()));
    return peak;
}

// The copy is renamed even when the gain is 1. `peaks` is then called on the copy after any gain
// change.
std::shared_ptr<AudioClip> scaledCopy (const AudioClip& source, const juce::String& name, float gain)
{
    auto copy = std::make_shared<AudioClip> (source);
    copy->name = name;
    if (gain != 1.0f)
        copy->audio.applyGain (gain);
    peaks (*copy);
    return copy;
}

// Accepts lowercase digits only, so an uppercase id or digest fails.
bool isHex (const juce::String& text, int length)
{
    return text.length() == length && text.containsOnly ("0123456789abcdef");
}

juce::String assetName (const DialogueLine& line) { return "tv_l_" + line.id; }

// Adds `source` (left from channel 0, right from channel 1 or 0) times `gain`
// over the first min(source length, clip length) samples.
void mixInto (AudioClip& clip, const AudioClip& source, float gain)
{
    const int n = std::min (clip.audio.getNumSamples(), source.audio.getNumSamples());
    if (n <= 0 || source.audio.getNumChannels() < 1)
        return;
    const int right = source.audio.getNumChannels() > 1 ? 1 : 0;
    clip.audio.addFrom (0, 0, source.audio, 0, 0, n, gain);
    clip.audio.addFrom (1, 0, source.audio, right, 0, n, gain);
}

// The real path of an existing file, or empty.
juce::String realPath (const juce::File& file)
{
    // POSIX realpath with a null buffer allocates the result, which is released with free. It
    // resolves links and "..", and fails for a path that does not exist, so a missing WAV gives an
    // empty string.
    char* resolved = ::realpath (file.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return {};
    juce::String path = juce::String::fromUTF8 (resolved);
    std::free (resolved);
    return path;
}

// The manifest is chosen by the user: its line WAV is opened only at a name
// made from a validated line id, and only when it (after every link) still
// lies below the manifest's own folder.
juce::File baselineWav (const juce::File& manifest, const juce::String& lineId)
{
    const auto folder = manifest.getParentDirectory();
    const auto wav = folder.getChildFile ("Audio").getChildFile ("tv_l_" + lineId + ".wav");
    const auto root = realPath (folder);
    const auto resolved = realPath (wav);
    // The trailing "/" keeps a sibling such as /x/export2 from passing as lying below /x/export.
    if (root.isEmpty() || resolved.isEmpty() || ! resolved.startsWith (root + "/"))
        return {};
    return wav;
}
} // namespace

namespace detail
{
// Asks for one variant with the fixed seed 1202 and the line id as key, so auditions and exports
// of a line always get the same voice. The scene is applied by `render`'s own scenario argument,
// with the preset's scenario switch off. Errors from identityVariants propagate to the callers,
// which catch them.
Preset linePreset (const DialogueCharacter& character, const DialogueLine& line)
{
    auto variants = identityVariants (character.identity, character.variation, 1, 1202u, line.id);
    Preset preset = std::move (variants.front().preset);
    preset.parameters.bypass = false;
    preset.state.set (ui::scenarioEnabled, 0.0f);
    return preset;
}

// RMS over the first n samples of all channels together. Example: two channels of n = 2, with [1,
// 1] and [0, 0], give sum 2 over 4 values, so sqrt(0.5) ≈ 0.707.
float rms (const AudioClip& clip, int n)
{
    const int channels = clip.audio.getNumChannels();
    n = std::min (n, clip.audio.getNumSamples());
    if (n <= 0 || channels <= 0)
        return 0.0f;
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = clip.audio.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            sum += static_cast<double> (x[i]) * static_cast<double> (x[i]);
    }
    return static_cast<float> (std::sqrt (sum / (static_cast<double> (n) * channels)));
}

// Matches each clip's RMS to the dry take's, clamped to 0.25..4. Near-silent clips (≤ 1e-5) keep
// gain 1, and the dry clip's own gain works out to 1. One common factor then keeps the loudest
// scaled peak at 0.98. Example: scene RMS 0.025 against dry 0.1 gives gain 4; with peak 0.5 that
// reaches 2.0, so all three gains are multiplied by 0.49.
std::array<float, 3> auditionGains (const AudioClip& dry, const AudioClip& character, const AudioClip& scene, int n)
{
    const float reference = rms (dry, n);
    const AudioClip* clips[] = { &dry, &character, &scene };
    std::array<float, 3> gains {};
    float loudest = 0.0f;
    for (std::size_t i = 0; i < 3; ++i)
    {
        const float level = rms (*clips[i], n);
        const float g = (reference <= 1.0e-5f || level <= 1.0e-5f) ? 1.0f : std::clamp (reference / level, 0.25f, 4.0f);
        gains[i] = g;
        loudest = std::max (loudest, g * peakOf (*clips[i]));
    }
    const float safety = loudest > 0.98f ? 0.98f / loudest : 1.0f;
    for (auto& g : gains)
        g *= safety;
    return gains;
}
} // namespace detail

ClipTriple dialogueAuditions (const juce::File& sessionFile, const DialogueSession& session, int lineIndex, juce::String& error,
                              const CancelCallback& cancel)
{
    if (! validLineIndex (session, lineIndex))
    {
        error = "Select a line.";
        return {};
    }
    const auto& line = session.lines[static_cast<std::size_t> (lineIndex)];
    const auto* character = session.character (line.characterId);
    if (character == nullptr || line.selectedTake < 0)
    {
        error = "Select a line with a take.";
        return {};
    }

    // Only the first 30 s of the take is loaded for auditions.
    const auto take = load (dialogueTakePath (sessionFile, line.takes[line.selectedTake]), error, cancel, auditionSeconds);
    if (take == nullptr)
        return {};
    const int n = take->audio.getNumSamples();

    Preset preset;
    try
    {
        preset = detail::linePreset (*character, line);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return {};
    }

    const juce::Range<int> region (0, n);
    // Default scenario settings render the character voice without any scene, with a 2 s tail.
    auto voiced = render (*take, region, preset.state, preset.parameters, 2.0, error, cancel, "Character", game::ScenarioSettings {}, 0.0);
    if (voiced == nullptr)
        return {};
    const bool sceneBypassed = line.scene.bypassed();
    // With the scene bypassed, `placed` is the very same clip object as `voiced`.
    auto placed = sceneBypassed ? voiced
                                : render (*take, region, preset.state, preset.parameters, 2.0, error, cancel, "Character + scene",
                                          line.scene, 0.0);
    if (placed == nullptr)
        return {};

    auto dry = std::make_shared<AudioClip>();
    dry->name = "Dry";
    dry->sampleRate = take->sampleRate;
    // The dry clip is sized to the voiced render, tail included, so it is zero-padded past the
    // take and all three clips line up.
    dry->audio.setSize (2, voiced->audio.getNumSamples());
    dry->audio.clear();
    const int copied = std::min (n, dry->audio.getNumSamples());
    dry->audio.copyFrom (0, 0, take->audio, 0, 0, copied);
    dry->audio.copyFrom (1, 0, take->audio, take->audio.getNumChannels() > 1 ? 1 : 0, 0, copied);

    const auto gains = detail::auditionGains (*dry, *voiced, *placed, std::max (n, 1));
    if (gains[0] != 1.0f)
        dry->audio.applyGain (gains[0]);
    peaks (*dry);

    if (cancelled (cancel))
    {
        error = "Cancelled.";
        return {};
    }
    auto characterClip = gains[1] != 1.0f ? scaledCopy (*voiced, "Character", gains[1]) : voiced;

    if (cancelled (cancel))
    {
        error = "Cancelled.";
        return {};
    }
    // When the scene is bypassed, `placed` is `voiced`, so a copy is forced even at gain 1. The
    // scene clip then gets its own name instead of sharing the character clip.
    auto sceneClip = (gains[2] != 1.0f || sceneBypassed) ? scaledCopy (*placed, "Character + scene", gains[2]) : placed;

    return { dry, characterClip, sceneClip };
}

namespace detail
{
// Renders one line as the engine receives it. Preview caps the take at 30 s, while a full export
// passes 0 as the limit. The line's hash seeds `engineAudio`, and the safety gain it reports is
// not used.
std::shared_ptr<AudioClip> renderLineForEngine (const juce::File& sessionFile, const DialogueSession& session,
                                                const DialogueLine& line, bool mono, double tailSeconds, bool preview,
                                                juce::String& error, const CancelCallback& cancel)
{
    const auto* character = session.character (line.characterId);
    if (character == nullptr || ! hasTake (line))
    {
        error = "Choose a line with a recorded take.";
        return nullptr;
    }
    const auto take = load (dialogueTakePath (sessionFile, line.takes[line.selectedTake]), error, cancel, preview ? auditionSeconds : 0);
    if (take == nullptr)
        return nullptr;

    Preset preset;
    try
    {
        preset = linePreset (*character, line);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return nullptr;
    }

    const auto rendered = render (*take, { 0, take->audio.getNumSamples() }, preset.state, preset.parameters, tailSeconds, error,
                                  cancel, {}, line.scene, 0.0);
    if (rendered == nullptr)
        return nullptr;
    float safetyGain = 1.0f;
    return engineAudio (*rendered, mono, static_cast<std::uint32_t> (line.id.hashCode()), safetyGain, error, cancel);
}

juce::Result exportLines (const juce::File& sessionFile, const DialogueSession& session, const juce::File& folder,
                          const std::vector<ExportLine>& lines, bool update, double tailSeconds, const CancelCallback& cancel,
                          const ExportProgress& progress)
{
    // The export folder must not exist yet, so an export never writes into an earlier one.
    if (auto valid = validate (session); valid.failed())
        return valid;
    if (lines.empty() || folder == juce::File() || folder.exists())
        return juce::Result::fail ("Choose dialogue lines and a new export folder.");
    // Every line and take is checked before the folder is created, so these errors leave nothing
    // on disk.
    for (const auto& item : lines)
    {
        if (! validLineIndex (session, item.line))
            return juce::Result::fail ("Choose a dialogue line.");
        const auto& line = session.lines[static_cast<std::size_t> (item.line)];
        if (! hasTake (line) || ! dialogueTakePath (sessionFile, line.takes[line.selectedTake]).existsAsFile())
            return juce::Result::fail ("Missing take for line " + juce::String (item.line + 1) + ".");
    }

    // `root` holds the only reference to the object, which is freed when `root` goes out of scope,
    // including on each early return.
    auto* manifest = new juce::DynamicObject();
    const juce::var root (manifest);
    manifest->setProperty ("schema", "talvery.session-export.v1");
    manifest->setProperty ("sessionId", session.id);
    manifest->setProperty ("name", session.name);
    manifest->setProperty ("mode", update ? "update" : "initial");

    if (auto created = folder.createDirectory(); created.failed())
        return created;

    juce::Array<juce::var> entries;
    const int total = static_cast<int> (lines.size());
    for (const auto& item : lines)
    {
        if (cancelled (cancel))
            return juce::Result::fail (cancelledExport);
        const auto& line = session.lines[static_cast<std::size_t> (item.line)];
        juce::String error;
        const auto clip = renderLineForEngine (sessionFile, session, line, item.mono, tailSeconds, false, error, cancel);
        if (clip == nullptr)
            return juce::Result::fail (error);
        const auto& character = *session.character (line.characterId); // the render found it

        const auto asset = assetName (line);
        const auto wav = folder.getChildFile ("Audio").getChildFile (asset + ".wav");
        if (auto written = exportEngineWav (*clip, wav, cancel); written.failed())
            return written;
        // Hashes the file as written to disk. Anything other than 64 hex characters counts as a
        // failed check.
        const auto digest = exportSha256 (wav);
        if (digest.length() != 64)
            return juce::Result::fail ("Could not verify exported WAV.");

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("lineId", line.id);
        entry->setProperty ("productionId", line.productionId);
        entry->setProperty ("assetName", asset);
        entry->setProperty ("wav", "Audio/" + asset + ".wav");
        entry->setProperty ("sha256", digest);
        entry->setProperty ("revision", line.revision);
        entry->setProperty ("text", line.text);
        entry->setProperty ("locale", line.locale);
        entry->setProperty ("approved", line.approved);
        entry->setProperty ("characterId", character.identity.id);
        entry->setProperty ("characterName", character.identity.name);
        entry->setProperty ("family", character.identity.family);
        entry->setProperty ("baseRecipe", character.identity.voice.name);
        entry->setProperty ("scenario", scenarioJson (line.scene));
        // Seconds from the samples, for example 96,000 samples at 48 kHz give 2.0.
        entry->setProperty ("duration", clip->audio.getNumSamples() / clip->sampleRate);
        entry->setProperty ("channels", clip->audio.getNumChannels());
        entry->setProperty ("sampleRate", 48000);
        entry->setProperty ("bits", 16);
        entry->setProperty ("variant", 1);
        entries.add (juce::var (entry));

        // Reports lines finished so far against the total.
        if (progress)
            progress (static_cast<int> (entries.size()), total);
    }
    manifest->setProperty ("entries", entries);

    // Pairs of bundled resource name and the path inside the export folder.
    static constexpr const char* importers[][2] = {
        { "TalveryDialogueCatalog_cs", "Unity/Runtime/TalveryDialogueCatalog.cs" },
        { "TalveryDialogueImporter_cs", "Unity/Editor/TalveryDialogueImporter.cs" },
        { "TalverySessionImporter_cs", "Unity/Editor/TalverySessionImporter.cs" },
        { "import_talvery_session_py", "Unreal/import_talvery_session.py" },
    };
    for (const auto& importer : importers)
    {
        int size = 0;
        const char* data = TalveryImporters::getNamedResource (importer[0], size);
        if (data == nullptr || size <= 0)
            return juce::Result::fail ("Bundled importer is missing.");
        // Each importer is written as a new file with CR LF line ends; any existing file is never
        // replaced.
        if (auto written = saveNewText (folder.getChildFile (importer[1]), juce::String::fromUTF8 (data, size)); written.failed())
            return written;
    }

    const juce::String startHere =
        "Unity: copy Unity/ into Assets/TalveryTools (replace the same Talvery scripts if already installed).\n"
        "Use Tools > Talvery > Import dialogue session or Update dialogue lines. Pick session_export.json.\n"
        "Unreal: run Unreal/import_talvery_session.py in the editor and call import_session or update_lines with the export folder. "
        "Read the script header for a console example.\n";
    if (auto written = saveNewText (folder.getChildFile ("START-HERE.txt"), startHere); written.failed())
        return written;

    // Last cancel point: once the manifest is published, the export is complete.
    if (cancelled (cancel))
        return juce::Result::fail (cancelledExport);
    return saveNewText (folder.getChildFile ("session_export.json"), json::toMultiLine (root));
}

// Checks a previous export manifest against this session. The schema and session id must match.
// The mode must be "initial", or also "update" when `acceptUpdates` is set. There must be 1 to 256
// entries. Each entry needs a 32-digit lowercase line id whose asset and WAV names match exactly,
// a revision of 1 to INT32_MAX, 1 or 2 channels, and a 64-digit digest, with no line id repeated.
// Results build up in `read` and reach `baseline` only on success.
juce::Result readBaseline (const juce::File& manifest, const DialogueSession& session, Baseline& baseline, bool acceptUpdates)
{
    // The size check refuses an oversized file before any of it is read.
    if (! manifest.existsAsFile() || manifest.getSize() > maxBaselineBytes)
        return juce::Result::fail (selectManifestMessage);
    juce::String text;
    if (json::readText (manifest, maxBaselineBytes, text) != json::Read::ok)
        return juce::Result::fail (selectManifestMessage);
    const auto root = json::parseObject (text);
    if (! root.isObject())
        return juce::Result::fail (compatibleMessage);

    const auto mode = json::readString (root["mode"]);
    const auto* entries = root["entries"].getArray();
    if (! root["schema"].isString() || json::readString (root["schema"]) != "talvery.session-export.v1"
        || ! root["sessionId"].isString() || json::readString (root["sessionId"]) != session.id || ! root["mode"].isString()
        || ! (mode == "initial" || (acceptUpdates && mode == "update")) || entries == nullptr || entries->isEmpty()
        || entries->size() > 256)
        return juce::Result::fail (compatibleMessage);

    Baseline read;
    for (const auto& entry : *entries)
    {
        // Non-string or absent values become empty strings, which then fail the checks below.
        const auto field = [&entry] (const char* key) {
            const auto& value = entry[key];
            return value.isString() ? json::readString (value) : juce::String();
        };
        const auto lineId = field ("lineId");
        const auto& revisionValue = entry["revision"];
        const auto& channelsValue = entry["channels"];
        const juce::int64 revision = json::isInteger (revisionValue) ? static_cast<juce::int64> (revisionValue) : 0;
        const juce::int64 channels = json::isInteger (channelsValue) ? static_cast<juce::int64> (channelsValue) : 0;
        const auto sha = field ("sha256");
        if (! entry.isObject() || ! isHex (lineId, 32) || field ("assetName") != "tv_l_" + lineId
            || field ("wav") != "Audio/tv_l_" + lineId + ".wav" || revision < 1 || revision > INT32_MAX
            || (channels != 1 && channels != 2) || ! isHex (sha, 64) || read.count (lineId) != 0)
            return juce::Result::fail (invalidLineMessage);
        read[lineId] = BaseLine { static_cast<std::int32_t> (revision), static_cast<std::int32_t> (channels), sha };
    }
    baseline = std::move (read);
    return juce::Result::ok();
}
} // namespace detail

juce::Result exportDialogueSession (const juce::File& sessionFile, const DialogueSession& session, const juce::File& folder,
                                    int lineIndex, bool mono, double tailSeconds, const CancelCallback& cancel,
                                    const ExportProgress& progress)
{
    // -1 exports every line as an "initial" export. A single index exports that one line marked
    // "update".
    if (lineIndex < -1 || lineIndex >= static_cast<int> (session.lines.size()))
        return juce::Result::fail ("Choose a dialogue line.");
    std::vector<detail::ExportLine> lines;
    if (lineIndex >= 0)
        lines.push_back ({ lineIndex, mono });
    else
        for (std::size_t i = 0; i < session.lines.size(); ++i)
            lines.push_back ({ static_cast<std::int32_t> (i), mono });
    return detail::exportLines (sessionFile, session, folder, lines, lineIndex >= 0, tailSeconds, cancel, progress);
}

juce::Result exportDialogueChanges (const juce::File& sessionFile, const DialogueSession& session, const juce::File& baseline,
                                    const juce::File& folder, double tailSeconds, int& exported, const CancelCallback& cancel,
                                    const ExportProgress& progress)
{
    // Reset first, so any failure reports zero lines exported.
    exported = 0;
    detail::Baseline previous;
    if (auto read = detail::readBaseline (baseline, session, previous, false); read.failed())
        return read;

    std::vector<detail::ExportLine> lines;
    for (std::size_t i = 0; i < session.lines.size(); ++i)
    {
        const auto& line = session.lines[i];
        // Lines absent from the baseline are skipped, so lines added since it was made are never
        // exported here. Equal revisions are skipped too.
        const auto found = previous.find (line.id);
        if (found == previous.end())
            continue;
        if (line.revision < found->second.revision)
            return juce::Result::fail ("This session is older than its baseline. Reopen the current session.");
        if (line.revision > found->second.revision)
            lines.push_back ({ static_cast<std::int32_t> (i), found->second.channels == 1 });
    }
    if (lines.empty())
        return juce::Result::fail ("There are no newer revisions for the lines in this baseline.");

    auto result = detail::exportLines (sessionFile, session, folder, lines, true, tailSeconds, cancel, progress);
    if (result.wasOk())
        exported = static_cast<int> (lines.size());
    return result;
}

ClipTriple dialogueMixComparison (const juce::File& sessionFile, const DialogueSession& session, int lineIndex,
                                  const juce::File& baseline, const juce::File& background, float bedDb, double tailSeconds,
                                  juce::String& error, const CancelCallback& cancel)
{
    // The tail must be finite and within 0..180 s, and the bed level must be finite.
    if (! std::isfinite (bedDb) || ! validLineIndex (session, lineIndex) || ! std::isfinite (tailSeconds) || tailSeconds < 0.0
        || tailSeconds > 180.0)
    {
        error = mixSettingsMessage;
        return {};
    }
    detail::Baseline previous;
    if (auto read = detail::readBaseline (baseline, session, previous, true); read.failed())
    {
        error = read.getErrorMessage();
        return {};
    }
    const auto& line = session.lines[static_cast<std::size_t> (lineIndex)];
    const auto found = previous.find (line.id);
    if (found == previous.end())
    {
        error = "This baseline does not contain the selected line.";
        return {};
    }
    const auto& base = found->second;

    // The WAV must lie below the manifest's folder and match the recorded digest before it is
    // decoded.
    const auto wav = baselineWav (baseline, line.id);
    if (wav == juce::File() || exportSha256 (wav) != base.sha256)
    {
        error = baselineWavMessage;
        return {};
    }
    const auto before = load (wav, error, cancel, mixSeconds);
    if (before == nullptr)
        return {};
    // The previous WAV must be 48 kHz, with the channel count the manifest records.
    if (before->sampleRate != 48000.0 || before->audio.getNumChannels() != base.channels)
    {
        error = "The baseline WAV layout differs from its manifest.";
        return {};
    }

    // A preview render with at most a 2 s tail, mono exactly when the baseline was mono, so both
    // versions compare like for like.
    const auto now = detail::renderLineForEngine (sessionFile, session, line, base.channels == 1, std::min (tailSeconds, 2.0), true,
                                                  error, cancel);
    if (now == nullptr)
        return {};

    const auto bedSource = load (background, error, cancel, mixSeconds);
    if (bedSource == nullptr)
        return {};
    float unused = 1.0f;
    // The background is converted as a stereo engine file. Its reported safety gain is ignored.
    const auto bed = engineAudio (*bedSource, false, 0u, unused, error, cancel);
    if (bed == nullptr)
        return {};

    // Decibels to linear gain after clamping to -60..12 dB. For example, -12 dB gives 10^-0.6 ≈
    // 0.251.
    const float bedGain = std::pow (10.0f, 0.05f * std::clamp (bedDb, -60.0f, 12.0f));
    // Long enough for the longer voice, capped at 32 s. For example, voices of 5 s and 6 s give
    // 288,000 samples, and any bed beyond that is cut.
    const int length = std::min (std::max (before->audio.getNumSamples(), now->audio.getNumSamples()), mixLength);

    const char* names[] = { "Previous in mix", "New in mix", "Background" };
    const AudioClip* voices[] = { before.get(), now.get(), nullptr };
    ClipTriple clips;
    float loudest = 0.0f;
    // All three clips get the same bed. The third holds the bed alone as a reference.
    for (std::size_t i = 0; i < 3; ++i)
    {
        if (cancelled (cancel))
        {
            error = "Cancelled.";
            return {};
        }
        auto clip = std::make_shared<AudioClip>();
        clip->name = names[i];
        clip->sampleRate = 48000.0;
        clip->audio.setSize (2, length);
        clip->audio.clear();
        mixInto (*clip, *bed, bedGain);
        if (voices[i] != nullptr)
            mixInto (*clip, *voices[i], 1.0f);
        loudest = std::max (loudest, peakOf (*clip));
        clips[i] = std::move (clip);
    }
    // One shared gain keeps the three clips' relative levels while holding the loudest peak at
    // 0.98.
    for (auto& clip : clips)
    {
        if (loudest > 0.98f)
            clip->audio.applyGain (0.98f / loudest);
        peaks (*clip);
    }
    return clips;
}
} // namespace talvery::recording
