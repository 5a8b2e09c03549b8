/*
 * Turns Preset records into one-line JSON text and back, and builds the factory presets. encode
 * writes the metadata, the tags and the voice-control blob and foundation record as base64. decode
 * checks size, schema, product, minimum version, string lengths, tags and both base64 members in
 * that order. It builds into a scratch record, so a failure leaves the caller's record untouched.
 * save runs decode on encode's text before writing, so no text that would fail to load is written.
 * factory assembles a record from the factory tables, with a uuid taken from a fixed list or a
 * generated pattern.
 */
#include "core/PresetStore.h"

#include "core/FactoryPresets.h"
#include "core/Foundation.h"
#include "core/JsonFiles.h"
#include "core/StateBlob.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvery
{
namespace
{
// Shared failure text for an unparsable document, a wrong schema version and a file that is not
// text.
const juce::String malformed { "Unsupported or malformed preset schema" };

// The studio tags of the signature presets 291-352, separated by "|".
constexpr std::array<const char*, 62> studioTags {
    "Subtle|Close lead and narration|Speech|Gate|Compression|De-ess", // 291
    "Strong|Electronic hooks|Sung phrases|Hard tune|Saturation", // 292
    "Extreme|Stylized character|Speech|Octave up|Formant lift", // 293
    "Strong|Choral layers|Sung phrases|Diatonic harmonies|Room", // 294
    "Strong|Playable harmonies|Sung phrases and MIDI chords|MIDI harmony", // 295
    "Extreme|Retro synth vocals|Rhythmic speech and MIDI chords|Saw vocoder", // 296
    "Extreme|Synthetic NPC dialogue|Speech|Pulsar carrier|Talkbox", // 297
    "Extreme|Pitched texture|Sustained vowels|Fixed-root vocoder|Air wash", // 298
    "Strong|Morphable character layers|Speech|Vector|XY morphing", // 299
    "Strong|Sci-fi communications|Phrases with pauses|Radio cues|Room", // 300
    "Extreme|Spectral erosion|Speech or sustained vowels|Liquid grains", // 301
    "Extreme|Sci-fi stereo texture|Long syllables|Orbital|Sidebands", // 302
    "Strong|Uneasy phrase responses|Phrases with pauses|Aftervoice|Feedback", // 303
    "Extreme|Aggressive industrial voice|Speech or percussion|Wavefold|Phaser", // 304
    "Extreme|Retro digital game audio|Speech or percussion|Bit reduction|Sample hold", // 305
    "Strong|Rhythmic production|Short sung phrases|Tempo sync|Tape delay|Plate", // 306
    "Strong|Large horror space|Whispers and sustained speech|Hall|Breath layer", // 307
    "Strong|Moving metallic voice|Speech|Flanger|Stereo movement", // 308
    "Extreme|Underwater NPC|Close speech|Environmental filtering|Subharmonic", // 309
    "Extreme|Cavern dialogue and horror|Whispers or spaced calls|Cave|Swarm", // 310
    "Extreme|Digital breakdown|Speech|Performance|Pitch dive|Breakup|Soft clip", // 311
    "Extreme|Layered carrier voices|Speech and a synth on the external carrier bus|Sidechain vocoder", // 312
    "Strong|Alternating echoes|Spaced speech and singing|Parallel Delay and Reverb|Dimension|Voice envelope", // 313
    "Extreme|Giant NPC and monster calls|Forceful speech|Octave down|Growl|Cavern", // 314
    "Extreme|Hidden horror character|Whispers|Pulse Circuit|Occlusion", // 315
    "Strong|Small scout or goblin|Animated speech|Formant lift|Spatial slap", // 316
    "Strong|Anchored narration|Even dialogue|Register|Identity tract|Expander", // 317
    "Balanced|Hero and young protagonist|Expressive speech|Envelope formant|Hall", // 318
    "Strong|Field radio dialogue|Clear speech|Band limiting|Tactical compression", // 319
    "Extreme|Vintage carbon telephone|Speech|Telephone|Speaker drive|Radio texture", // 320
    "Strong|Spacesuit intercom|Short phrases with pauses|Helmet|Radio cues", // 321
    "Extreme|Industrial machinery voice|Rhythmic speech|Ring modulation|Parallel saturation", // 322
    "Strong|Wide doubled vocal|Lead singing|Unison voices|Parallel compression", // 323
    "Extreme|Armored faction dispatch|Radio cues|Helmet|Speech vocoder|Dual pulse", // 324
    "Strong|Underground relay|Radio cues|Cave|Intelligible speech|Narrowband", // 325
    "Extreme|Damaged space comms|Radio cues|Digital breakup|Packet artifacts|Space radio", // 326
    "Strong|Dark Mask lineage|Villain dialogue|Resonant mask|Iron Resonance|Short chamber", // 327
    "Extreme|Glass Sentinel lineage|Robot dialogue|VOSIM|Vocoder|Stereo slap", // 328
    "Extreme|Chitin Signal lineage|Mechanical creature|Grain voice|Dual pulse|Talkbox", // 329
    "Strong|Modern FX|AI assistant|Speech-following vocoder|Dual saw|Parallel voice", // 330
    "Extreme|Modern FX|Broken synthetic voice|Performance overload|Upward grains|Digital aliasing", // 331
    "Extreme|Modern FX|Voice into texture|Orbital sidebands|Aftervoice|Octave-up replies", // 332
    "Subtle|Studio Natural lineage|Close vocal|Breath|Dynamics", // 333
    "Strong|Kingston Dub lineage|Octave rhythm|Ping-pong|Room", // 334
    "Extreme|Classic Vocoder lineage|MIDI carrier|100 bands|Triangle|Talkbox", // 335
    "Extreme|Cold Intercept lineage|96 bands|Procedural carrier|Megaphone", // 336
    "Strong|Tiny Hero lineage|Vehicle cabin|Character dialogue", // 337
    "Extreme|Abyss Herald lineage|Giant|Distant environment|Dialogue", // 338
    "Extreme|Fixed Chrome lineage|Monophonic MIDI pitch|Velocity|Vocal lead", // 339
    "Extreme|Glass Compass lineage|Vector|Stereo delay|Crush|Optional MIDI", // 340
    "Strong|MIDI velocity|Dynamic echoes|Classic delay|Dialogue or vocals", // 341
    "Extreme|Fixed note|F3|Synth vocal|Single pitch", // 342
    "Extreme|Mirror Rift lineage|Granular character|Scattered syllables", // 343
    "Extreme|Spatial Crush|Upper-band distortion|Retro digital dialogue", // 344
    "Strong|Legacy clocked delay|Dotted eighth|Voice envelope|Dub", // 345
    "Extreme|100 bands|Noise carrier|Articulated speech|Texture", // 346
    "Strong|True stereo delay|Parallel chamber|Cross-channel reflections", // 347
    "Strong|Space Radio|Original randomized cues|Radio bed|Transmission", // 348
    "Strong|Armored field dispatch|Dry mono|Squelch|Tracking vocoder|Ring modulation", // 349
    "Strong|Clinical voice assistant|Glassy pulsar|Speech tracking|Short reflection", // 350
    "Strong|Small dialogue robot|Lively voice|Metallic double|Phrase chirp", // 351
    "Strong|Protocol droid|Clear tenor|Metal cabinet|Speaker coloration", // 352
};

// Fixed uuids of factory indexes 0..5; every later index gets one built by factoryUuid.
constexpr std::array<const char*, 6> legacyUuids {
    "7a190101-43b1-42ab-9f04-7775d5a03101", "7a190102-43b1-42ab-9f04-7775d5a03102",
    "7a190103-43b1-42ab-9f04-7775d5a03103", "7a190104-43b1-42ab-9f04-7775d5a03104",
    "7a190105-43b1-42ab-9f04-7775d5a03105", "7a190106-43b1-42ab-9f04-7775d5a03106",
};

// Compared part by part with a preset's minimumVersion. The header's minimumVersion names the same
// three numbers, so presets that encode writes pass the check.
constexpr int pluginVersion[3] { 0, 18, 1 };

// Value 0..63 of a standard-alphabet character, or -1 for anything else, '=' included. Padding is
// therefore accepted only where decodeBase64 tests for it first.
int base64Value (unsigned char c) noexcept
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard alphabet, "=" padding, length a multiple of four, nothing else:
// any other byte, misplaced padding or stray bits refuse the text.
bool decodeBase64 (const char* text, std::size_t length, std::vector<std::uint8_t>& bytes)
{
    // Base64 comes in groups of four characters, so any other length, an unpadded tail included,
    // is refused before anything is decoded. An empty text passes and yields no bytes.
    if (length % 4 != 0)
        return false;
    bytes.clear();
    bytes.reserve (length / 4 * 3);
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    for (std::size_t group = 0; group < length / 4; ++group, p += 4)
    {
        const bool last = group + 1 == length / 4;
        int padding = 0;
        std::uint32_t word = 0;
        for (int k = 0; k < 4; ++k)
        {
            int value = 0;
            // An '=' counts as padding only in the last group, at position 2 or 3, and it adds six
            // zero bits to the word. Once one is seen, any later character that is not '=' fails,
            // so inner pads and endings such as "=A" are refused.
            if (p[k] == '=' && last && k >= 2)
                ++padding;
            else if (padding > 0 || (value = base64Value (p[k])) < 0)
                return false;
            word = (word << 6) | static_cast<std::uint32_t> (value);
        }
        // A pad leaves bits of the last real character unused. With one pad, the low 8 bits of the
        // 24-bit word must be zero (six from the pad, two from the third character); with two
        // pads, the low 16 bits must be. Nonzero stray bits refuse the text.
        if ((padding == 1 && (word & 0xff) != 0) || (padding == 2 && (word & 0xffff) != 0))
            return false;
        // A full group gives three bytes, one pad gives two and two pads give one. For example,
        // "TWE=" builds the word 19<<18 | 22<<12 | 4<<6, which gives 77 ('M') and 97 ('a').
        bytes.push_back (static_cast<std::uint8_t> (word >> 16));
        if (padding < 2)
            bytes.push_back (static_cast<std::uint8_t> (word >> 8));
        if (padding < 1)
            bytes.push_back (static_cast<std::uint8_t> (word));
    }
    return true;
}

// A base64 member within its size; anything outside the alphabet is refused,
// so counting bytes gives the same verdict as counting characters.
bool decodeMember (const juce::var& value, std::size_t maxLength, std::vector<std::uint8_t>& bytes)
{
    // Only JSON strings are accepted; a number or a missing member fails.
    if (! value.isString())
        return false;
    const juce::String text = value.toString();
    const char* utf8 = text.toRawUTF8();
    const std::size_t length = std::strlen (utf8);
    return length <= maxLength && decodeBase64 (utf8, length, bytes);
}

// 0 accepted, 1 malformed, 2 newer than this plug-in.
int checkMinimumVersion (const juce::String& version)
{
    // Parses exactly three dot-separated decimal parts of one to six digits each, then compares
    // them in order with pluginVersion.
    int parts[3] {};
    int count = 0;
    int digits = 0;
    int value = 0;
    for (auto p = version.getCharPointer();; )
    {
        const auto c = p.getAndAdvance();
        if (c == '.' || c == 0)
        {
            // An empty part (a leading, doubled or trailing dot, or an empty string) or a fourth
            // part is malformed. Checking count first keeps parts from being written past its end.
            if (digits == 0 || count == 3)
                return 1;
            parts[count++] = value;
            digits = 0;
            value = 0;
            if (c == 0)
                break;
            continue;
        }
        // Any non-digit is malformed, and the six-digit cap keeps value below 1,000,000, so it
        // cannot overflow int.
        if (c < '0' || c > '9' || ++digits > 6)
            return 1;
        value = value * 10 + static_cast<int> (c - '0');
    }
    if (count != 3)
        return 1;
    // The first differing part decides. "0.19.0" stops at 19 > 18 and answers 2, while "0.17.9"
    // stops at 17 < 18 and is accepted; equal in all three parts is accepted too.
    for (int i = 0; i < 3; ++i)
        if (parts[i] != pluginVersion[i])
            return parts[i] > pluginVersion[i] ? 2 : 0;
    return 0;
}

// Only JSON strings pass. The limit is measured in juce::String characters of json::readString's
// result, so 80 allows 80 non-ASCII letters of several bytes each.
bool stringWithin (const juce::var& value, int maxLength, juce::String& out)
{
    if (! value.isString())
        return false;
    out = json::readString (value);
    return out.length() <= maxLength;
}

juce::String factoryUuid (int index)
{
    // Indexes 0..5 use the fixed list. Others write the index as four lower-case hex digits twice,
    // so 291 (0x123) gives "7a190123-43b1-42ab-9f05-7775d5a00123". The 36 characters and the
    // terminator fit in 40 while the index stays below 0x10000.
    if (index < static_cast<int> (legacyUuids.size()))
        return legacyUuids[static_cast<std::size_t> (index)];
    char text[40];
    std::snprintf (text, sizeof (text), "7a19%04x-43b1-42ab-9f05-7775d5a0%04x", index, index);
    return text;
}
} // namespace

juce::String PresetStore::encode (const Preset& preset)
{
    // Returns empty text for a record without a valid state, name or uuid; save then gets decode's
    // verdict on that empty text.
    if (! preset.state.valid() || preset.name.isEmpty() || preset.uuid.isEmpty())
        return {};

    juce::Array<juce::var> tags;
    for (const auto& tag : preset.tags)
        tags.add (tag);
    const auto blob = ui::encode (preset.state);
    const auto record = encodeState (preset.parameters);

    auto* object = new juce::DynamicObject();
    const juce::var document (object);
    object->setProperty ("schemaVersion", schemaVersion);
    object->setProperty ("product", product);
    object->setProperty ("minimumVersion", minimumVersion);
    object->setProperty ("uuid", preset.uuid);
    object->setProperty ("name", preset.name);
    object->setProperty ("author", preset.author);
    object->setProperty ("category", preset.category);
    object->setProperty ("description", preset.description);
    object->setProperty ("tags", tags);
    object->setProperty ("controls", juce::Base64::toBase64 (blob.data(), blob.size()));
    object->setProperty ("foundation", juce::Base64::toBase64 (record.data(), record.size()));
    return json::toOneLine (document);
}

juce::Result PresetStore::decode (const juce::String& text, Preset& out)
{
    // A juce::String holds no NUL, so strlen is its UTF-8 size.
    if (std::strlen (text.toRawUTF8()) > static_cast<std::size_t> (maxFileBytes))
        return juce::Result::fail ("Preset exceeds 256 KiB limit");

    // Parsing starts only once the byte limit holds, and a void result is malformed.
    const juce::var document = json::parseObject (text);
    if (document.isVoid())
        return juce::Result::fail (malformed);

    const juce::var& version = document["schemaVersion"];
    // schemaVersion must pass json::isInteger and equal schemaVersion; no other version is read.
    if (! json::isInteger (version) || static_cast<juce::int64> (version) != schemaVersion)
        return juce::Result::fail (malformed);

    // A missing product reads as an empty string and so fails as another product.
    if (document["product"].toString() != product)
        return juce::Result::fail ("Preset belongs to another product");

    // A missing minimumVersion reads as empty and is malformed.
    switch (checkMinimumVersion (document["minimumVersion"].toString()))
    {
        case 1: return juce::Result::fail ("Invalid minimum plugin version");
        case 2: return juce::Result::fail ("Preset requires a newer plugin version");
        default: break;
    }

    Preset record;
    // Every metadata member must be a string within its limit, even author, category and
    // description, which may be empty; a missing member fails.
    if (! stringWithin (document["uuid"], 80, record.uuid) || ! stringWithin (document["name"], 80, record.name)
        || ! stringWithin (document["author"], 160, record.author) || ! stringWithin (document["category"], 80, record.category)
        || ! stringWithin (document["description"], 2048, record.description) || record.name.isEmpty()
        || record.uuid.isEmpty())
        return juce::Result::fail ("Invalid preset metadata");

    const auto* tags = document["tags"].getArray();
    // tags must be an array of at most 32 entries, and an empty array passes.
    if (tags == nullptr || tags->size() > 32)
        return juce::Result::fail ("Invalid preset tags");
    for (const auto& tag : *tags)
    {
        juce::String value;
        if (! stringWithin (tag, 80, value))
            return juce::Result::fail ("Invalid tag");
        record.tags.add (value);
    }

    std::vector<std::uint8_t> blob;
    std::vector<std::uint8_t> foundationBytes;
    // Both members are length-checked and decoded before their bytes are parsed, so ui::decode and
    // decodeState see at most 3072 and 96 bytes. A failure in any of the four steps reports the
    // same message.
    if (! decodeMember (document["controls"], 4096, blob) || ! decodeMember (document["foundation"], 128, foundationBytes)
        || ! ui::decode (blob.data(), blob.size(), record.state) || ! decodeState (foundationBytes, record.parameters))
        return juce::Result::fail ("Corrupt preset controls/checksum");

    out = std::move (record);
    return juce::Result::ok();
}

juce::Result PresetStore::load (const juce::File& file, Preset& out)
{
    juce::String text;
    // readText applies the same maxFileBytes limit as decode, so an oversized file is refused
    // before its text is built.
    switch (json::readText (file, maxFileBytes, text))
    {
        case json::Read::missing:
        case json::Read::oversized: return juce::Result::fail ("Missing or oversized preset file");
        case json::Read::notText: return juce::Result::fail (malformed);
        case json::Read::ok: break;
    }
    return decode (text, out);
}

juce::Result PresetStore::save (const juce::File& file, const Preset& preset)
{
    const juce::String text = encode (preset);
    Preset scratch;
    // Checks the encoded text by decoding it into a throwaway record. An invalid preset, or one
    // whose strings exceed the limits, fails here before the file is touched.
    if (auto checked = decode (text, scratch); checked.failed())
        return checked;
    if (! json::replaceWithText (file, text))
        return juce::Result::fail ("Could not persist preset; existing file preserved");
    return juce::Result::ok();
}

Preset PresetStore::factory (int index)
{
    // Out-of-range indexes are clamped, not refused, so -5 gives preset 0.
    index = std::clamp (index, 0, ui::factoryPresetCount - 1);
    const auto& entry = ui::factoryEntries()[static_cast<std::size_t> (index)];

    Preset preset;
    preset.state = ui::factoryState (index);
    preset.parameters = { 0.0f, ui::factoryOutputDb (index), false };
    preset.uuid = factoryUuid (index);
    preset.name = juce::String::fromUTF8 (entry.name);
    preset.author = factoryAuthor;
    preset.category = juce::String::fromUTF8 (entry.category);
    preset.description = juce::String::fromUTF8 (entry.description);
    // Tags come in this order: the category, one availability tag, then either a single listening
    // tag or the studio tags.
    preset.tags.add (preset.category);
    preset.tags.add (entry.midiRequired ? "MIDI required" : "Audio ready");
    // Indexes 0..290 share one tag, and 291..352 take studioTags[index - 291], so 352 reads the
    // last of its 62 entries. addTokens splits at '|' with no quoting, so the entry for 342 adds
    // five tags.
    if (index <= 290)
        preset.tags.add ("Listening candidate");
    else
        preset.tags.addTokens (studioTags[static_cast<std::size_t> (index - 291)], "|", "");
    return preset;
}
} // namespace talvery
