/*
 * Keeps a game character's identity (an id, name, family and voice preset) together with the
 * variation settings used to derive line-by-line variants from it. It also moves these, and
 * scenario settings, to and from JSON. captureIdentity gives a new identity a fresh id, and
 * identityVariants seeds its draws from that id, a line key and a seed, so a given line always
 * gets the same takes. encodeCharacter and saveCharacter write a profile through saveNewText,
 * which never replaces an existing file. loadCharacter reads within maxProfileBytes, and
 * decodeCharacter checks every field before changing its outputs.
 */
#include "recording/CharacterIdentity.h"

#include "core/JsonFiles.h"
#include "core/LocaleFreeString.h"
#include "core/NewFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

// Built, like all the code, with -ffp-contract=off and without fast-math: the
// per-line variants must come out the same on every machine.

namespace talvery::recording
{
namespace
{
const char* const characterSchema = "talvery.character.v1";
const char* const scenarioSchema = "talvery.scenario.v1";
const char* const writeFailed = "Could not write profile/manifest; check disk space.";
constexpr int maxTextLength = 80;

bool withinPercent (float value) noexcept { return std::isfinite (value) && value >= 0.0f && value <= 100.0f; }

bool validId (const juce::String& id)
{
    const auto digits = id.removeCharacters ("-");
    // Once dashes are removed, the id needs exactly 32 hex digits of either case, with at least
    // one non-zero digit.
    return digits.length() == 32 && digits.containsOnly ("0123456789abcdefABCDEF") && digits.containsAnyOf ("123456789abcdefABCDEF");
}

bool isSchema (const juce::var& value, const char* schema) { return value.isString() && value.toString() == schema; }

bool shortString (const juce::var& value, juce::String& out)
{
    if (! value.isString())
        return false;
    out = json::readString (value);
    // out is filled even when too long; callers then discard the whole read.
    return out.length() <= maxTextLength;
}

std::uint32_t lineSeed (const juce::String& id, const juce::String& lineKey, std::uint32_t seed)
{
    // Id and line key are joined by a slash and hashed as UTF-8 bytes; the starting value is XORed
    // with the seed, so the seed affects every step.
    const juce::String text = id + "/" + lineKey;
    const auto* bytes = reinterpret_cast<const std::uint8_t*> (text.toRawUTF8());
    std::uint32_t hash = 0x811c9dc5u ^ seed;
    for (std::size_t i = 0, n = text.getNumBytesAsUTF8(); i < n; ++i)
    {
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    // A zero would freeze the xorshift sequence, so it takes the shared fixed seed.
    return hash != 0 ? hash : detail::zeroSeed;
}
} // namespace

bool IdentityVariation::valid() const noexcept { return withinPercent (strength) && withinPercent (diversity); }

bool CharacterIdentity::valid() const
{
    if (! validId (id) || text::trim (name).isEmpty() || name.length() > maxTextLength || family.isEmpty() || family.length() > maxTextLength
        || ! voice.state.valid())
        return false;
    // The voice must also survive the encode/decode round trip that saving performs; the decoded
    // copy is thrown away.
    Preset scratch;
    return PresetStore::decode (PresetStore::encode (voice), scratch).wasOk();
}

CharacterIdentity captureIdentity (const Preset& preset, const juce::String& name, const juce::String& family)
{
    // Nothing is validated here. A blank name or an empty family gives an identity whose valid()
    // is false, which identityVariants and encodeCharacter then refuse. The name is trimmed before
    // being cut to 80 characters; the family is only cut.
    CharacterIdentity identity;
    identity.id = juce::Uuid().toString();
    identity.name = text::trim (name).substring (0, maxTextLength);
    identity.family = family.substring (0, maxTextLength);
    identity.voice = preset;
    return identity;
}

std::vector<CharacterVariant> identityVariants (const CharacterIdentity& identity, IdentityVariation variation, int count,
                                                std::uint32_t seed, const juce::String& lineKey)
{
    if (count < 1 || count > 100 || ! variation.valid() || ! identity.valid())
        throw std::invalid_argument ("Invalid character identity or variation settings.");

    // key depends on id, line key and seed, so two lines of one character draw different offsets,
    // while retakes of one line repeat exactly.
    const std::uint32_t key = lineSeed (identity.id, lineKey, seed);
    std::uint32_t m = key;
    // Strength holds variation back. With strength 75 and diversity 40, f = 0.25 and d = 0.4, so
    // the pitch offset lies within about ±0.2 (2 × 0.25 × 0.4).
    const float f = 1.0f - variation.strength / 100.0f;
    const float d = variation.diversity / 100.0f;
    const juce::String category = ("Game character / " + identity.family).substring (0, maxTextLength);
    const juce::String description = "Character ID " + identity.id + "; base " + identity.voice.name + "; coherent variation v1; seed "
                                   + juce::String (seed) + "; line " + lineKey.substring (0, 120);
    // 68 characters plus "_v" and a three-digit number make at most 73, within the 80-character
    // limit that valid() puts on names.
    const juce::String stem = identity.name.substring (0, 68) + "_v";

    std::vector<CharacterVariant> variants;
    variants.reserve (static_cast<std::size_t> (count));
    for (int i = 0; i < count; ++i)
    {
        // Each variant starts from the stored voice, labelled with the family and sourced from the
        // voice preset's name.
        CharacterVariant variant { identity.voice, identity.family, identity.voice.name };
        auto& s = variant.preset.state;
        using detail::nextUniform;
        using detail::nudge;
        // A locked group skips its draws, which shifts the offsets of every later control.
        if (! variation.lockPitch)
            nudge (s, ui::voicePitch, nextUniform (m) * 2.0f * f * d);
        if (! variation.lockFormant)
            nudge (s, ui::voiceFormant, nextUniform (m) * 1.5f * f * d);
        if (! variation.lockAnatomy)
        {
            nudge (s, ui::voiceTimbreBody, nextUniform (m) * 8.0f * f * d);
            nudge (s, ui::voiceTimbreNasal, nextUniform (m) * 6.0f * f * d);
            nudge (s, ui::voiceIdentityTract, nextUniform (m) * 8.0f * f * d);
            nudge (s, ui::voiceDepth, nextUniform (m) * 8.0f * f * d);
        }
        if (variation.varyTone)
            nudge (s, ui::voiceBrightness, nextUniform (m) * 8.0f * f * d);
        if (variation.varyTexture)
            nudge (s, ui::characterTexture, nextUniform (m) * 5.0f * f * d);
        // Width and output level scale by diversity only, so they still vary at strength 100 while
        // the other controls stay put.
        if (variation.varySpace)
            nudge (s, ui::masterWidth, nextUniform (m) * 8.0f * d);
        auto& gains = variant.preset.parameters;
        if (variation.varyLevel)
            gains.outputGainDb = std::clamp (gains.outputGainDb + nextUniform (m) * 1.8f * d, -24.0f, 24.0f);

        auto& p = variant.preset;
        // Hashed with the line key rather than the raw seed, so the same index on different lines
        // gets a different identifier even when the states match.
        p.uuid = characterVariantUuid (s, gains, key, i);
        p.name = stem + juce::String (i + 1).paddedLeft ('0', 3);
        p.category = category;
        p.description = description;
        variants.push_back (std::move (variant));
    }
    return variants;
}

juce::var scenarioJson (const game::ScenarioSettings& settings)
{
    const auto type = static_cast<std::uint32_t> (settings.type);
    const bool valid = settings.valid();
    auto* object = new juce::DynamicObject();
    // The var takes shared ownership of the new object at once, so it is released along with doc.
    const juce::var doc (object);
    object->setProperty ("schema", scenarioSchema);
    // Values above 0x7fffffff would turn negative as an int, so they are written as 64-bit;
    // decodeScenario then rejects them by range.
    object->setProperty ("type", type <= 0x7fffffffu ? juce::var (static_cast<int> (type)) : juce::var (static_cast<juce::int64> (type)));
    // scenarioNames is indexed only for valid settings; anything else is named "Invalid".
    object->setProperty ("name", valid ? juce::String (game::scenarioNames[type]) : juce::String ("Invalid"));
    object->setProperty ("amount", static_cast<double> (settings.amount));
    object->setProperty ("distance", static_cast<double> (settings.distance));
    object->setProperty ("occlusion", static_cast<double> (settings.occlusion));
    object->setProperty ("room", static_cast<double> (settings.room));
    object->setProperty ("signal", static_cast<double> (settings.signal));
    return doc;
}

juce::Result decodeScenario (const juce::var& doc, game::ScenarioSettings& out)
{
    if (doc.getDynamicObject() == nullptr || ! isSchema (doc["schema"], scenarioSchema) || ! json::isInteger (doc["type"]))
        return juce::Result::fail ("Unsupported scenario schema.");

    const juce::var values[] { doc["amount"], doc["distance"], doc["occlusion"], doc["room"], doc["signal"] };
    // Every value is type-checked before any is converted, so a string or missing field fails here
    // rather than reading as 0.
    for (const auto& value : values)
        if (! json::isNumber (value))
            return juce::Result::fail ("Invalid scenario value.");

    // Range-checked as the 64-bit integer it was written as: 4294967296 must
    // not wrap to the clear scenario.
    const auto type = static_cast<juce::int64> (doc["type"]);
    if (type < 0 || type >= static_cast<juce::int64> (game::scenarioCount))
        return juce::Result::fail ("Scenario values outside supported range.");

    game::ScenarioSettings settings;
    settings.type = static_cast<game::Scenario> (type);
    settings.amount = static_cast<float> (static_cast<double> (values[0]));
    settings.distance = static_cast<float> (static_cast<double> (values[1]));
    settings.occlusion = static_cast<float> (static_cast<double> (values[2]));
    settings.room = static_cast<float> (static_cast<double> (values[3]));
    settings.signal = static_cast<float> (static_cast<double> (values[4]));
    // The float ranges are left to ScenarioSettings::valid; out is assigned only after that
    // passes.
    if (! settings.valid())
        return juce::Result::fail ("Scenario values outside supported range.");
    out = settings;
    return juce::Result::ok();
}

juce::String encodeCharacter (const CharacterIdentity& identity, IdentityVariation variation)
{
    // An empty string signals failure, which saveCharacter turns into an error.
    if (! variation.valid() || ! identity.valid())
        return {};
    auto* object = new juce::DynamicObject();
    const juce::var doc (object);
    object->setProperty ("schema", characterSchema);
    object->setProperty ("id", identity.id);
    object->setProperty ("name", identity.name);
    object->setProperty ("family", identity.family);
    // The voice is nested as its own encoded preset string, which PresetStore::decode reads back
    // on load.
    object->setProperty ("voicePreset", PresetStore::encode (identity.voice));
    object->setProperty ("strength", static_cast<double> (variation.strength));
    object->setProperty ("diversity", static_cast<double> (variation.diversity));
    object->setProperty ("lockPitch", variation.lockPitch);
    object->setProperty ("lockFormant", variation.lockFormant);
    object->setProperty ("lockAnatomy", variation.lockAnatomy);
    object->setProperty ("varyTone", variation.varyTone);
    object->setProperty ("varyTexture", variation.varyTexture);
    object->setProperty ("varySpace", variation.varySpace);
    object->setProperty ("varyLevel", variation.varyLevel);
    // JUCE 7.0.5 writes doubles with up to 17 significant digits, so every float comes back exactly.
    return json::toMultiLine (doc);
}

juce::Result decodeCharacter (const juce::String& text, CharacterIdentity& identity, IdentityVariation& variation)
{
    // A juce::String holds no NUL, so strlen is its UTF-8 size.
    if (std::strlen (text.toRawUTF8()) > static_cast<std::size_t> (maxProfileBytes))
        return juce::Result::fail ("Character profile exceeds 256 KiB.");

    // Parsing happens only after the size check, so an oversized profile is refused unparsed.
    const juce::var doc = json::parseObject (text);
    if (doc.isVoid() || ! isSchema (doc["schema"], characterSchema))
        return juce::Result::fail ("Unsupported character profile.");

    CharacterIdentity read;
    // Each text field must be a string of at most 80 characters; read.valid() below checks the
    // id's hex form and that the name is not blank.
    if (! shortString (doc["id"], read.id) || ! shortString (doc["name"], read.name) || ! shortString (doc["family"], read.family))
        return juce::Result::fail ("Invalid character metadata.");

    const juce::var& preset = doc["voicePreset"];
    if (! preset.isString())
        return juce::Result::fail ("Character voice preset missing.");
    // A failed preset decode returns PresetStore's own message unchanged.
    if (auto decoded = PresetStore::decode (json::readString (preset), read.voice); decoded.failed())
        return decoded;

    const juce::var& strength = doc["strength"];
    const juce::var& diversity = doc["diversity"];
    if (! json::isNumber (strength) || ! json::isNumber (diversity))
        return juce::Result::fail ("Invalid variation amount.");

    const juce::var switches[] { doc["lockPitch"], doc["lockFormant"], doc["lockAnatomy"], doc["varyTone"],
                                 doc["varyTexture"], doc["varySpace"], doc["varyLevel"] };
    // The seven switches must be real JSON booleans; 0 or 1 is refused.
    for (const auto& value : switches)
        if (! value.isBool())
            return juce::Result::fail ("Invalid identity lock.");

    // Strength is range-checked as a double before narrowing, so a value just above 100 that would
    // round to 100.0f is still refused; diversity is narrowed first and checked as a float.
    const auto strengthValue = static_cast<double> (strength);
    const auto diversityValue = static_cast<float> (static_cast<double> (diversity));
    if (! read.valid() || ! std::isfinite (strengthValue) || strengthValue < 0.0 || strengthValue > 100.0 || ! withinPercent (diversityValue))
        return juce::Result::fail ("Invalid character identity or ranges.");

    IdentityVariation settings;
    settings.strength = static_cast<float> (strengthValue);
    settings.diversity = diversityValue;
    settings.lockPitch = static_cast<bool> (switches[0]);
    settings.lockFormant = static_cast<bool> (switches[1]);
    settings.lockAnatomy = static_cast<bool> (switches[2]);
    settings.varyTone = static_cast<bool> (switches[3]);
    settings.varyTexture = static_cast<bool> (switches[4]);
    settings.varySpace = static_cast<bool> (switches[5]);
    settings.varyLevel = static_cast<bool> (switches[6]);

    // Outputs are written only here, after every check, so a failed decode leaves identity and
    // variation untouched.
    identity = std::move (read);
    variation = settings;
    return juce::Result::ok();
}

juce::Result saveNewText (const juce::File& file, const juce::String& text, LineEnds lineEnds)
{
    if (file == juce::File())
        return juce::Result::fail (writeFailed);
    // Existing files are never replaced; the caller must pick a new name.
    if (file.exists())
        return juce::Result::fail ("Destination exists; choose a new filename.");

    if (auto folder = file.getParentDirectory().createDirectory(); folder.failed())
        return folder;

    // Text goes to a partial sibling first and reaches the destination only once fully written, so
    // the destination never holds half a profile.
    const auto partial = files::createPartialSibling (file);
    if (partial == juce::File())
        return juce::Result::fail (writeFailed);
    // Checked to the last byte: a full disk must not commit a cut-off file.
    if (! (lineEnds == LineEnds::crLf ? json::writeUtf8WithCrLf (partial, text) : json::writeUtf8 (partial, text)))
    {
        // A partial that failed to write is removed; one that was written but could not be placed
        // is kept, and its path is returned.
        partial.deleteFile();
        return juce::Result::fail (writeFailed);
    }
    if (files::placeNewFile (partial.getFullPathName().toStdString(), file.getFullPathName().toStdString()) != files::Placed::done)
        return juce::Result::fail ("Could not commit new file. Partial retained: " + partial.getFullPathName());
    return juce::Result::ok();
}

juce::Result saveCharacter (const juce::File& file, const CharacterIdentity& identity, IdentityVariation variation)
{
    const auto text = encodeCharacter (identity, variation);
    if (text.isEmpty())
        return juce::Result::fail ("Invalid character profile.");
    return saveNewText (file, text);
}

juce::Result loadCharacter (const juce::File& file, CharacterIdentity& identity, IdentityVariation& variation)
{
    juce::String text;
    // Missing and oversized files share one message; decodeCharacter checks the size again, so
    // direct calls also get the limit.
    switch (json::readText (file, maxProfileBytes, text))
    {
        case json::Read::missing:
        case json::Read::oversized: return juce::Result::fail ("Missing or oversized character profile.");
        case json::Read::notText: return juce::Result::fail ("Unsupported character profile.");
        case json::Read::ok: break;
    }
    return decodeCharacter (text, identity, variation);
}
} // namespace talvery::recording
