/*
 * Turns audio clips into 48 kHz, 16-bit engine audio and writes a bundle that game engines can
 * import. engineAudio checks a clip, can downmix it to mono, and resamples it through a 2048-phase
 * windowed-sinc table unless it is already at 48 kHz. It then applies a safety gain and seeded
 * triangular dither onto the 16-bit grid, and exportEngineWav writes the result as a 16-bit WAV.
 * engineSlug and engineAssetName build ASCII asset names, and exportSha256 hashes the written
 * files. writeEngineBundle needs those WAVs already in the folder: it checks every entry against
 * them, derives a pack id, then writes the catalog, the importer files for the target, an Unreal
 * CSV and a readme.
 */
#include "recording/EngineExport.h"

#include "core/FileReading.h"
#include "core/JsonFiles.h"
#include "core/LocaleFreeString.h"
#include "recording/ImporterResources.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

// Built, like all the code, with -ffp-contract=off and without fast-math:
// the resampler's and the dither's single-precision arithmetic sets the WAV
// bytes, hence the checksums and the pack id, which must be the same from
// every build.

namespace talvery::recording
{
namespace
{
const char* const cancelledMessage = "Cancelled.";
const char* const invalidSourceMessage = "Invalid source for engine export.";
const char* const nonFiniteMessage = "Non-finite source audio.";
const char* const metadataMessage = "Invalid engine export metadata.";
const char* const assetNameMessage = "Invalid or colliding engine asset name.";
const char* const checksumMessage = "Engine WAV checksum mismatch.";
const char* const resourceMessage = "Bundled engine importer resource missing.";

constexpr double engineRate = 48000.0;
// Number of fractional positions between two source samples that the resampler can tell apart.
constexpr int phases = 2048;
// Caps the float storage of the resampled clip across all channels.
constexpr std::int64_t maxClipBytes = 268435456;
// Replaces a zero seed, since xorshift maps a zero state to zero forever and would give no dither.
constexpr std::uint32_t zeroSeed = 0x9e3779b9u;
// Comparing abs(x) <= largestFloat is false for both infinities and for NaN, so one test catches
// every non-finite value.
constexpr float largestFloat = std::numeric_limits<float>::max();

bool cancelled (const CancelCallback& cancel) { return cancel && cancel(); }

// Marsaglia xorshift32 with shifts 13, 17 and 5; a nonzero state never becomes zero.
std::uint32_t xorshift (std::uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// No branch per sample, so the scan vectorises.
bool allFinite (const float* samples, int count) noexcept
{
    bool bad = false;
    for (int i = 0; i < count; ++i)
        bad |= ! (std::abs (samples[i]) <= largestFloat);
    return ! bad;
}

float peakOf (const float* samples, int count) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = std::max (peak, std::abs (samples[i]));
    return peak;
}

// The windowed-sinc table: `phases` rows of 2 * half + 1 taps, each row
// scaled to unity gain by the sum of its own float coefficients.
struct SincTable
{
    int half = 0;
    int taps = 0;
    std::vector<float> coefficients;

    const float* centre (int phase) const noexcept
    {
        // Points at tap 0 of the row, so the row can be indexed from -half to +half.
        return coefficients.data() + static_cast<std::size_t> (phase) * static_cast<std::size_t> (taps) + static_cast<std::size_t> (half);
    }
};

bool buildTable (double sourceRate, SincTable& table, const CancelCallback& cancel)
{
    // The cutoff sits at 0.94 of the lower Nyquist rate, and the half-width grows as the cutoff
    // falls. At 44.1 kHz the ratio is capped at 1, so the cutoff is 0.94, half is ceil(34.04) = 35
    // and there are 71 taps. At 96 kHz the cutoff is 0.47, half is 69 and there are 139 taps.
    const double cutoff = 0.94 * std::min (engineRate / sourceRate, 1.0);
    table.half = static_cast<int> (std::ceil (32.0 / cutoff));
    table.taps = 2 * table.half + 1;
    table.coefficients.assign (static_cast<std::size_t> (phases) * static_cast<std::size_t> (table.taps), 0.0f);

    const double pi = juce::MathConstants<double>::pi;
    const double half = table.half;
    for (int p = 0; p < phases; ++p)
    {
        if (cancelled (cancel))
            return false;
        float* row = table.coefficients.data() + static_cast<std::size_t> (p) * static_cast<std::size_t> (table.taps);
        double sum = 0.0;
        for (int k = -table.half; k <= table.half; ++k)
        {
            // x is the distance from tap k to the fractional position p/2048. The Hann window is
            // zero at |x| = half and beyond, so the edge tap on the far side gets weight 0 when p
            // > 0.
            const double x = k - p / static_cast<double> (phases);
            const double arg = pi * cutoff * x;
            // Only x = 0 (tap 0 of phase 0) reaches this guard, where sinc is taken as 1 instead
            // of dividing 0 by 0.
            const double sinc = std::abs (arg) < 1e-12 ? 1.0 : std::sin (arg) / arg;
            const double window = std::abs (x) <= half ? 0.5 + 0.5 * std::cos (pi * x / half) : 0.0;
            const auto c = static_cast<float> (cutoff * sinc * window);
            row[k + table.half] = c;
            sum += c;
        }
        for (int k = 0; k < table.taps; ++k)
            row[k] = static_cast<float> (static_cast<double> (row[k]) / sum);
    }
    return true;
}

// One output channel of the resampler; false when cancelled. Tracks the peak
// and whether every output is finite.
bool resample (const float* source, int length, double sourceRate, const SincTable& table, float* out, int outLength,
               float& peak, bool& finite, const CancelCallback& cancel)
{
    // Source samples per output sample. At 44.1 kHz this is 0.91875, so output 10 sits at t =
    // 9.1875: i is 9 and the phase is floor(0.1875 × 2048) = 384.
    const double ratio = sourceRate / engineRate;
    const auto last = static_cast<std::int64_t> (length) - 1;
    for (int j = 0; j < outLength; ++j)
    {
        if (j % 1024 == 0 && cancelled (cancel))
            return false;
        const double t = ratio * j;
        const auto i = static_cast<std::int64_t> (std::floor (t));
        // The cap keeps the phase inside the table if the fraction, multiplied up, rounds to 2048.
        const int phase = std::min (static_cast<int> (std::floor ((t - static_cast<double> (i)) * phases)), phases - 1);
        // Taps past either end of the source are skipped, as if those samples were zero; the row
        // is not rescaled for this.
        const auto from = std::max<std::int64_t> (i - table.half, 0);
        const auto to = std::min<std::int64_t> (i + table.half, last);
        const float* row = table.centre (phase);

        // In order, in single precision: the sum's rounding is part of the output.
        float sum = 0.0f;
        for (auto n = from; n <= to; ++n)
            sum += source[n] * row[n - i];
        out[j] = sum;
        const float magnitude = std::abs (sum);
        finite = finite && magnitude <= largestFloat;
        peak = std::max (peak, magnitude);
    }
    return true;
}

// Wraps a field in double quotes and doubles the quotes inside it: say "hi" becomes "say ""hi""".
juce::String csvField (const juce::String& text) { return "\"" + text.replace ("\"", "\"\"") + "\""; }

// The readme's text; `\n` becomes CR LF when it is written.
juce::String readmeText (bool mono)
{
    juce::String text;
    text << "Talvery engine dialogue bundle\n"
         << "\n"
         << "Audio: 48 kHz / PCM16 / deterministic TPDF; " << (mono ? "mono" : "stereo") << ".\n"
         << "\n"
         << "Unity\n"
         << "Copy the scripts in \"Unity/Runtime\" and \"Unity/Editor\" into \"Assets/TalveryTools\" of your project.\n"
         << "Run the menu item \"Import dialogue bundle\" under \"Tools > Talvery\" and pick \"engine_catalog.json\" in this folder.\n"
         << "Then select the imported \"DialogueCatalog.asset\", run \"Create playback demo from selected catalog\" under\n"
         << "\"Tools > Talvery\", open \"PlaybackDemo\" and press Play.\n"
         << "\n"
         << "Unreal\n"
         << "Enable the Python Editor Script Plugin and Editor Scripting Utilities. Execute \"Unreal/import_talvery_dialogue.py\"\n"
         << "in the editor and call import_bundle(bundle_root); the imported SoundWaves receive editor metadata.\n"
         << "For cooked runtime metadata, add the row header \"Unreal/TalveryDialogueRow.h\" to a C++ module of your Unreal\n"
         << "project and import \"Unreal/dialogue_table.csv\" with that row type (or pass its row path\n"
         << "\"/Script/Module.TalveryDialogueRow\", with your module's name, to import_bundle). \"engine_catalog.json\" remains\n"
         << "available for a custom loader.\n"
         << "\"Unreal/Runtime\" holds a Blueprint-callable player component: copy it with the row header into the same module,\n"
         << "assign the imported DataTable and call PlayLine, PlayNext or PlayNextVariant. OnDialogueStarted carries the\n"
         << "character and scenario metadata.\n"
         << "\n"
         << "Both engines\n"
         << "The importers refuse existing destination assets, validate every file, name and checksum before importing,\n"
         << "and never delete assets.\n"
         << "Character and scenario metadata and source names are UTF-8; generated asset names are ASCII.\n"
         << "Native acceptance by Unity or Unreal is recorded apart from export success: a written bundle is not yet an\n"
         << "imported one.\n";
    return text;
}

struct BundleFile
{
    // `resource` is the name looked up among the bundled resources, and `path` is relative to the
    // bundle folder.
    const char* resource;
    const char* path;
};

constexpr BundleFile unityFiles[] = {
    { "TalveryDialogueCatalog_cs", "Unity/Runtime/TalveryDialogueCatalog.cs" },
    { "TalveryDialogueImporter_cs", "Unity/Editor/TalveryDialogueImporter.cs" },
    { "TalveryDialoguePlayer_cs", "Unity/Runtime/TalveryDialoguePlayer.cs" },
    { "TalveryDialogueDemoBuilder_cs", "Unity/Editor/TalveryDialogueDemoBuilder.cs" },
};

constexpr BundleFile unrealFiles[] = {
    { "import_talvery_dialogue_py", "Unreal/import_talvery_dialogue.py" },
    { "TalveryDialogueRow_h", "Unreal/TalveryDialogueRow.h" },
    { "TalveryDialoguePlayerComponent_h", "Unreal/Runtime/TalveryDialoguePlayerComponent.h" },
    { "TalveryDialoguePlayerComponent_cpp", "Unreal/Runtime/TalveryDialoguePlayerComponent.cpp" },
};

juce::Result writeResource (const juce::File& folder, const BundleFile& file)
{
    int size = 0;
    const char* data = TalveryImporters::getNamedResource (file.resource, size);
    // A missing resource, or one with no bytes, fails the bundle with resourceMessage.
    if (data == nullptr || size <= 0)
        return juce::Result::fail (resourceMessage);
    return saveNewText (folder.getChildFile (file.path), juce::String::fromUTF8 (data, size));
}

juce::var seedVar (std::uint32_t seed)
{
    // Seeds above 0x7fffffff would turn negative as int, so they are stored as int64: 0x80000000
    // appears in the JSON as 2147483648.
    return seed <= 0x7fffffffu ? juce::var (static_cast<int> (seed)) : juce::var (static_cast<juce::int64> (seed));
}
} // namespace

bool EngineExportOptions::valid() const
{
    static const char* const localeCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
    // Target 0 to 3 passes here; the pack name must not be blank after trimming and may have at
    // most 80 characters; the locale needs 1 to 24 ASCII letters, digits or hyphens.
    return target >= 0 && target <= 3 && text::trim (packName).isNotEmpty() && packName.length() <= 80 && locale.isNotEmpty()
           && locale.length() <= 24 && locale.containsOnly (localeCharacters);
}

juce::String engineSlug (const juce::String& text, int maximumLength)
{
    // A maximum below 2 becomes 1. The length is checked before each append, and trailing
    // separators are cut afterwards.
    const auto limit = static_cast<std::size_t> (maximumLength < 2 ? 1 : maximumLength);
    // Byte by byte: every byte of a non-ASCII character (or an invalid one)
    // is a separator, and separators collapse, so this equals walking code
    // points. Only ASCII letters are lower-cased: no locale can change a slug.
    std::string slug;
    // Example with "Dr. Ärger 2": "dr", then "." adds "_", the space and both bytes of Ä are
    // skipped, then "rger", then "_" and "2", which gives "dr_rger_2".
    for (const char* p = text.toRawUTF8(); *p != 0 && slug.size() < limit; ++p)
    {
        auto c = static_cast<unsigned char> (*p);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char> (c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slug += static_cast<char> (c);
        else if (! slug.empty() && slug.back() != '_')
            slug += '_';
    }
    while (! slug.empty() && slug.back() == '_')
        slug.pop_back();
    // Input with no ASCII letter or digit falls back to "line".
    return slug.empty() ? juce::String ("line") : juce::String (slug);
}

// SHA-256 of the UTF-8 bytes, as 64 lower-case hex digits.
juce::String hashText (const juce::String& text) { return juce::SHA256 (text.toUTF8()).toHexString(); }

juce::String exportSha256 (const juce::File& file)
{
    // A FIFO or device would block or never end, and JUCE's SHA256 (File)
    // hashes an unopenable file as 64 zeros: only a regular file is read, and
    // a read that stops short of its size is an error, not a digest.
    files::Opened why = files::Opened::missing;
    const auto in = files::openStream (file, why);
    if (in == nullptr)
        return {};
    const auto size = in->getTotalLength();
    const juce::SHA256 digest (*in, size);
    if (in->getPosition() != size)
        return {};
    return digest.toHexString();
}

juce::String engineAssetName (const juce::String& characterName, const juce::String& characterId, game::Scenario scenario,
                              const juce::String& lineKey, int lineNumber, int variant)
{
    const auto type = static_cast<std::uint32_t> (scenario);
    // An unknown scenario, a line number outside 1 to 64 or a variant outside 1 to 100 gives the
    // empty name.
    if (type >= game::scenarioCount || lineNumber < 1 || lineNumber > 64 || variant < 1 || variant > 100)
        return {};
    // The result looks like "tv_<character ≤14>_<scenario>_<key ≤18>_<8 hex>_l007_v012". The hash
    // of the character id and key tells apart keys whose slugs are the same.
    return "tv_" + engineSlug (characterName, 14) + "_" + game::scenarioSlugs[type] + "_" + engineSlug (lineKey, 18) + "_"
           + hashText (characterId + "/" + lineKey).substring (0, 8) + "_l" + juce::String (lineNumber).paddedLeft ('0', 3) + "_v"
           + juce::String (variant).paddedLeft ('0', 3);
}

std::shared_ptr<AudioClip> engineAudio (const AudioClip& clip, bool mono, std::uint32_t ditherSeed, float& safetyGain,
                                        juce::String& error, const CancelCallback& cancel)
{
    error.clear();
    // Reset first so every failed call leaves a gain of 1.
    safetyGain = 1.0f;

    const double rate = clip.sampleRate;
    const int sourceChannels = clip.audio.getNumChannels();
    const int length = clip.audio.getNumSamples();
    // Accepted sources run at 8 to 192 kHz, have one or two channels and hold at least one sample.
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 192000.0 || sourceChannels < 1 || sourceChannels > 2 || length < 1)
    {
        error = invalidSourceMessage;
        return {};
    }

    const int channels = mono ? 1 : sourceChannels;
    // For example, one second at 44.1 kHz becomes round(48000.0) = 48000 samples. A single sample
    // at 96 kHz rounds to 1 (0.5 rounds away from zero), while a single sample at 192 kHz rounds
    // to 0 and is refused.
    const double exactLength = std::round (static_cast<double> (length) * engineRate / rate);
    // The limit is 4-byte floats per channel: 67108864 samples for mono and 33554432 for stereo,
    // about 699 seconds at 48 kHz.
    if (exactLength < 1.0 || exactLength > static_cast<double> (maxClipBytes / (4 * channels)))
    {
        error = "48 kHz export exceeds the 256 MiB clip limit.";
        return {};
    }
    const int outLength = static_cast<int> (exactLength);

    // The signal each output channel is made from; a mono export of a stereo
    // source reads the mean of left and right.
    std::vector<float> mix;
    std::vector<const float*> inputs;
    if (mono && sourceChannels == 2)
    {
        mix.resize (static_cast<std::size_t> (length));
        const float* left = clip.audio.getReadPointer (0);
        const float* right = clip.audio.getReadPointer (1);
        for (int n = 0; n < length; ++n)
            mix[static_cast<std::size_t> (n)] = (left[n] + right[n]) * 0.5f;
        inputs.push_back (mix.data());
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            inputs.push_back (clip.audio.getReadPointer (c));
    }

    // Every source sample lies within the half-width of some output position
    // (at most 4 source samples per output step, at least 35 taps each side),
    // so a whole scan is exactly the check of every sample used.
    for (const float* input : inputs)
        if (! allFinite (input, length))
        {
            error = nonFiniteMessage;
            return {};
        }

    auto result = std::make_shared<AudioClip>();
    result->sampleRate = engineRate;
    result->name = clip.name;
    result->audio.setSize (channels, outLength, false, true, false);

    float peak = 0.0f;
    bool finite = true;
    // At exactly 48 kHz the samples are copied without filtering. `finite` stays true because the
    // inputs were already scanned.
    if (rate == engineRate)
    {
        for (int c = 0; c < channels; ++c)
        {
            float* out = result->audio.getWritePointer (c);
            std::copy (inputs[static_cast<std::size_t> (c)], inputs[static_cast<std::size_t> (c)] + length, out);
            peak = std::max (peak, peakOf (out, length));
        }
    }
    else
    {
        SincTable table;
        if (! buildTable (rate, table, cancel))
        {
            error = cancelledMessage;
            return {};
        }
        for (int c = 0; c < channels; ++c)
            if (! resample (inputs[static_cast<std::size_t> (c)], length, rate, table, result->audio.getWritePointer (c), outLength, peak,
                            finite, cancel))
            {
                error = cancelledMessage;
                return {};
            }
    }
    // Sums of huge finite samples can overflow: refuse rather than quantise infinities.
    if (! finite)
    {
        error = nonFiniteMessage;
        return {};
    }

    // This tests the peak of the resampled downmix: silent output from stereo channels that peak
    // above 1e-5 means left and right cancel.
    if (mono && sourceChannels == 2 && peak < 1e-8f
        && std::max (peakOf (clip.audio.getReadPointer (0), length), peakOf (clip.audio.getReadPointer (1), length)) > 1e-5f)
    {
        error = "Mono downmix cancels this stereo voice. Choose Stereo export.";
        return {};
    }

    // The gain only lowers the level, to a peak of 0.999: a peak of 1.5 gives 0.666.
    const float gain = peak > 0.999f ? 0.999f / peak : 1.0f;

    // Triangular dither from one xorshift32 stream that runs on across the
    // channels, then rounding to the 16-bit grid.
    constexpr float unit = 1.0f / 16777216.0f;
    std::uint32_t state = ditherSeed != 0 ? ditherSeed : zeroSeed;
    for (int c = 0; c < channels; ++c)
    {
        float* samples = result->audio.getWritePointer (c);
        for (int n = 0; n < outLength; ++n)
        {
            // Cancellation is polled every 16384 samples.
            if (n % 16384 == 0 && cancelled (cancel))
            {
                error = cancelledMessage;
                return {};
            }
            state = xorshift (state);
            const float a = static_cast<float> (state >> 8) * unit;
            state = xorshift (state);
            const float b = static_cast<float> (state >> 8) * unit;
            // For example, sample 0.5 with gain 1 and a − b = 0.3 gives round(16384.3) = 16384.
            const float v = std::round (samples[n] * gain * 32768.0f + a - b);
            // The result is clamped to −32768…32767 and scaled back to float, so every sample is
            // an exact 16-bit value divided by 32768.
            samples[n] = v < -32768.0f ? -1.0f : std::min (v, 32767.0f) / 32768.0f;
        }
    }
    safetyGain = gain;
    return result;
}

juce::Result exportEngineWav (const AudioClip& clip, const juce::File& file, const CancelCallback& cancel)
{
    const int channels = clip.audio.getNumChannels();
    // Requires a sample rate of exactly 48000, which is what engineAudio produces.
    if (clip.sampleRate != engineRate || channels < 1 || channels > 2)
        return juce::Result::fail ("Engine WAV must be mono/stereo 48 kHz.");
    return exportWav (clip, file, cancel, 16);
}

juce::Result writeEngineBundle (const juce::File& folder, const EngineExportOptions& options, const CharacterIdentity& identity,
                                const game::ScenarioSettings& scenario, const juce::Array<juce::var>& entries, std::uint32_t seed,
                                bool cancelled, int requested)
{
    // valid() accepts target 0, but a bundle needs an engine, so 0 is refused here.
    if (! options.valid() || options.target == 0 || ! identity.valid() || ! scenario.valid())
        return juce::Result::fail (metadataMessage);

    // Texts that grow with the entries are built in streams: a juce::String
    // append finds its end and reallocates to the exact size every time.
    const juce::var scene = scenarioJson (scenario);
    juce::MemoryOutputStream fingerprint;
    // The metadata, then each entry's checksum and name, are streamed without separators. The pack
    // id is built from the first 12 hex digits of their hash, so the same inputs always give the
    // same id, and changing any WAV changes it.
    fingerprint << options.packName << identity.id << identity.name << identity.family << identity.voice.name
                << json::toMultiLine (scene) << options.locale << juce::String (seed);

    // Every name and checksum is checked before anything is written.
    static const char* const assetCharacters = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::set<juce::String> seen;
    for (const auto& entry : entries)
    {
        const juce::var& nameValue = entry["assetName"];
        const juce::var& wavValue = entry["wav"];
        const juce::String name = nameValue.toString();
        // Each name must be a string that starts with "tv_", uses only lower-case ASCII letters,
        // digits and "_", does not repeat, and matches a "wav" of exactly "Audio/<name>.wav".
        if (! nameValue.isString() || ! wavValue.isString() || ! name.startsWith ("tv_") || ! name.containsOnly (assetCharacters)
            || seen.count (name) != 0 || wavValue.toString() != "Audio/" + name + ".wav")
            return juce::Result::fail (assetNameMessage);
        seen.insert (name);

        const juce::var& shaValue = entry["sha256"];
        const juce::String sha = shaValue.toString();
        // The checksum is compared with a fresh hash of the file on disk. An unreadable file
        // hashes to the empty string, which never equals a 64-digit checksum.
        if (! shaValue.isString() || sha.length() != 64 || sha != exportSha256 (folder.getChildFile (wavValue.toString())))
            return juce::Result::fail (checksumMessage);
        fingerprint << sha << name;
    }

    const juce::String packId = "tv_" + engineSlug (options.packName, 20) + "_" + hashText (fingerprint.toUTF8()).substring (0, 12);

    auto* object = new juce::DynamicObject();
    // The var holds a counted reference to the object, which then lives as long as `catalog` does.
    const juce::var catalog (object);
    object->setProperty ("schema", "talvery.engine-dialogue.v1");
    object->setProperty ("packId", packId);
    object->setProperty ("packName", options.packName);
    object->setProperty ("characterId", identity.id);
    object->setProperty ("characterName", identity.name);
    object->setProperty ("family", identity.family);
    object->setProperty ("baseRecipe", identity.voice.name);
    object->setProperty ("locale", options.locale);
    object->setProperty ("seed", seedVar (seed));
    object->setProperty ("scenario", scene);
    object->setProperty ("entries", juce::var (entries));
    object->setProperty ("cancelled", cancelled);
    object->setProperty ("requested", requested);
    // The bundle counts as partial when fewer or more entries were written than requested.
    object->setProperty ("partial", requested != entries.size());
    object->setProperty ("unityRoot", "Assets/Talvery/" + packId);
    object->setProperty ("unrealRoot", "/Game/Talvery/" + packId);
    // Files are written one after another; a failure returns at once and leaves the files already
    // written.
    if (auto written = saveNewText (folder.getChildFile ("engine_catalog.json"), json::toMultiLine (catalog)); written.failed())
        return written;

    // Target 1 adds the Unity files, target 2 the Unreal files, and target 3 both.
    if (options.target == 1 || options.target == 3)
        for (const auto& file : unityFiles)
            if (auto written = writeResource (folder, file); written.failed())
                return written;

    if (options.target == 2 || options.target == 3)
    {
        for (const auto& file : unrealFiles)
            if (auto written = writeResource (folder, file); written.failed())
                return written;

        const juce::String seedText (seed);
        const juce::String sceneName = scene["name"].toString();
        // The scene values are the same for every row, so they are read from the JSON once.
        const juce::String sceneValues[] { scene["amount"].toString(), scene["distance"].toString(), scene["occlusion"].toString(),
                                           scene["room"].toString(), scene["signal"].toString() };
        juce::MemoryOutputStream table;
        // The header has 21 columns, and the `fields` array below must keep the same count and
        // order.
        table << "Name,Audio,CharacterId,CharacterName,Family,BaseRecipe,LineId,SourceName,Variant,Locale,Seed,Scenario,"
                 "SceneAmount,Distance,Occlusion,Room,Signal,Duration,SampleRate,Channels,Sha256\r\n";
        for (const auto& entry : entries)
        {
            const juce::String name = entry["assetName"].toString();
            const juce::String fields[] {
                // The Audio column is the Unreal object path of the imported SoundWave under
                // unrealRoot, with the asset name repeated after the dot.
                name,
                "SoundWave'/Game/Talvery/" + packId + "/Audio/" + name + "." + name + "'",
                identity.id,
                identity.name,
                identity.family,
                identity.voice.name,
                entry["lineId"].toString(),
                entry["source"].toString(),
                entry["variant"].toString(),
                options.locale,
                seedText,
                sceneName,
                sceneValues[0],
                sceneValues[1],
                sceneValues[2],
                sceneValues[3],
                sceneValues[4],
                entry["duration"].toString(),
                "48000",
                entry["channels"].toString(),
                entry["sha256"].toString(),
            };
            juce::StringArray quoted;
            for (const auto& field : fields)
                quoted.add (csvField (field));
            table << quoted.joinIntoString (",") << "\r\n";
        }
        // Records end in CR LF here; a line feed inside a quoted cell (a
        // source or character named after a file) stays as the catalog has it.
        if (auto written = saveNewText (folder.getChildFile ("Unreal/dialogue_table.csv"), table.toUTF8(), LineEnds::asWritten);
            written.failed())
            return written;
    }

    // The readme is written last, with the channel wording picked from the options.
    return saveNewText (folder.getChildFile ("IMPORT-ENGINES.txt"), readmeText (options.mono));
}
} // namespace talvery::recording
