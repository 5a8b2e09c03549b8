/*
 * Tests that presets survive encoding, decoding, saving and loading, and that every refusal gives
 * a fixed message and leaves the caller's record alone. Texts are built from one valid encoded
 * factory preset and edited as parsed JSON or as raw bytes. Each refused call starts from the
 * sentinel record and checks afterwards that it is unchanged. Factory records are checked against
 * the catalogue and a tag fixture.
 */
#include "core/FactoryPresets.h"
#include "core/Foundation.h"
#include "core/PresetStore.h"
#include "core/StateBlob.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace talvery
{
namespace
{
// Shared by every structural fault: JSON that does not parse, the wrong nesting depth, a bad
// schemaVersion, invalid UTF-8 and empty input.
const char* const malformed = "Unsupported or malformed preset schema";

// Compares every stored field; the optional label says which case failed. Two presets count as
// equal here even if members this helper does not read differ.
void expectSamePreset (const Preset& a, const Preset& b, const std::string& what = {})
{
    EXPECT_EQ (a.uuid, b.uuid) << what;
    EXPECT_EQ (a.name, b.name) << what;
    EXPECT_EQ (a.author, b.author) << what;
    EXPECT_EQ (a.category, b.category) << what;
    EXPECT_EQ (a.description, b.description) << what;
    EXPECT_EQ (a.tags, b.tags) << what;
    // The state is checked with operator== inside EXPECT_TRUE, so a mismatch reports only the
    // label, not the two states.
    EXPECT_TRUE (a.state == b.state) << what;
    EXPECT_EQ (a.parameters.inputGainDb, b.parameters.inputGainDb) << what;
    EXPECT_EQ (a.parameters.outputGainDb, b.parameters.outputGainDb) << what;
    EXPECT_EQ (a.parameters.bypass, b.parameters.bypass) << what;
}

// Builds the repeat in UTF-8, so multi-byte and four-byte pieces stay whole. A count of zero or
// less gives an empty string; clamping the reserve size stops a negative count from turning into a
// huge size_t.
juce::String repeat (const juce::String& piece, int times)
{
    std::string s;
    const std::string p = piece.toStdString();
    s.reserve (p.size() * static_cast<std::size_t> (std::max (times, 0)));
    for (int i = 0; i < times; ++i)
        s += p;
    return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
}

// A record with every field at its limit, counted in characters: non-ASCII,
// a character above U+FFFF, control characters and JSON's own specials.
Preset presetAtLimits()
{
    Preset p;
    p.uuid = repeat ("u", 80);
    p.name = repeat (juce::String::fromUTF8 ("\xc3\xa9"), 80);
    // 150 four-byte characters, then 9 controls and JSON specials, then "x": 150 + 9 + 1 = 160
    // characters, the author limit asserted below.
    p.author = repeat (juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4"), 150) + juce::String::fromUTF8 ("\x07\x01\t\r\n\"\\/\x7f") + "x";
    p.category = repeat ("c", 80);
    // Two characters per piece, so 1024 pieces give a 2048-character description.
    p.description = repeat (juce::String::fromUTF8 ("d\xe2\x82\xac"), 1024);
    for (int i = 0; i < 32; ++i)
        p.tags.add (i == 3 ? juce::String() : (i == 5 ? p.tags[4] : repeat (juce::String (i % 10), 80)));
    p.state = ui::factoryState (295);
    p.parameters = { -24.0f, 24.0f, true };
    return p;
}

// The sentinel an out-parameter holds before a refused read.
Preset sentinel()
{
    Preset p;
    p.uuid = "sentinel-uuid";
    p.name = "Sentinel";
    p.tags.add ("kept");
    p.state = ui::factoryState (3);
    p.parameters = { 1.5f, -2.5f, true };
    return p;
}

// All edited texts start from factory preset 295, so every accepted decode below must yield that
// preset's uuid.
juce::String validText() { return PresetStore::encode (PresetStore::factory (295)); }

juce::var parsed (const juce::String& text) { return juce::JSON::parse (text); }

// Assumes the text parses to an object; the result is re-serialised on one line.
juce::String withMember (const juce::String& text, const char* key, const juce::var& value)
{
    auto v = parsed (text);
    v.getDynamicObject()->setProperty (key, value);
    return juce::JSON::toString (v, true);
}

juce::String withoutMember (const juce::String& text, const char* key)
{
    auto v = parsed (text);
    v.getDynamicObject()->removeProperty (key);
    return juce::JSON::toString (v, true);
}

juce::var list (std::initializer_list<juce::var> items) { return juce::Array<juce::var> (items); }

juce::var tagList (int count, int length)
{
    juce::Array<juce::var> tags;
    for (int i = 0; i < count; ++i)
        tags.add (repeat ("t", length));
    return tags;
}

// Replaces the object's closing brace with an unknown member padded so the
// text is exactly `bytes` long.
juce::String paddedTo (const juce::String& text, int bytes)
{
    // Drops the closing brace and opens an unknown string member. Two bytes are held back for the
    // closing quote and brace, so the length is head + fill + 2 = bytes. If the target is too
    // small, fill goes negative, repeat adds nothing, and the text comes out longer than asked.
    const auto head = text.dropLastCharacters (1) + ", \"pad\": \"";
    const int fill = bytes - static_cast<int> (head.getNumBytesAsUTF8()) - 2;
    return head + repeat ("p", fill) + "\"}";
}

juce::String nested (int depth)
{
    // The outer object adds one level, so nested(31) reaches depth 32 and nested(32) reaches depth
    // 33.
    return validText().dropLastCharacters (1) + ", \"deep\": " + repeat ("[", depth) + repeat ("]", depth) + "}";
}

juce::String base64Of (const std::vector<std::uint8_t>& bytes) { return juce::Base64::toBase64 (bytes.data(), bytes.size()); }

juce::String controlsWithByteChanged (std::size_t at)
{
    auto blob = ui::encode (ui::factoryState (295));
    // Flipping the low bit changes exactly one byte, so the result differs from the original
    // whatever its value was.
    blob[at] ^= 0x01;
    return base64Of (blob);
}

// Encodes a foundation record from chosen parameters, so decode sees a record with a correct
// checksum.
juce::String foundationWith (Parameters p)
{
    const auto record = encodeState (p);
    return juce::Base64::toBase64 (record.data(), record.size());
}
} // namespace

TEST (PresetCodec, RoundTripKeepsEveryFieldAtItsLimit)
{
    const Preset original = presetAtLimits();
    ASSERT_EQ (original.name.length(), 80);
    // The four-byte characters count as one each here, which is why the limit reads 160 and not
    // the byte count.
    ASSERT_EQ (original.author.length(), 160);
    ASSERT_EQ (original.description.length(), 2048);

    const juce::String text = PresetStore::encode (original);
    ASSERT_TRUE (text.isNotEmpty());
    // The encoder must escape CR and LF, so the whole preset stays one line; the file tests rely
    // on this.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // BEL is written as \u0007, which any JSON parser reads; "\a" is not JSON.
    EXPECT_FALSE (text.contains ("\\a"));
    // The exact prefix fixes the separators ", " and ": " and shows that schemaVersion is written
    // first as the integer 1.
    EXPECT_TRUE (text.startsWith (R"({"schemaVersion": 1, "product": "qeb.voice.foundation.m00", "minimumVersion": "0.18.1", "uuid": ")"));

    Preset back;
    const auto result = PresetStore::decode (text, back);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    expectSamePreset (back, original);

    // Members in the documented order, base64 of 1364 and 40 bytes.
    const char* order[] { "\"schemaVersion\"", "\"product\"", "\"minimumVersion\"", "\"uuid\"", "\"name\"", "\"author\"",
                          "\"category\"", "\"description\"", "\"tags\"", "\"controls\"", "\"foundation\"" };
    // indexOf finds a key's first occurrence, so each key must first appear after the one before
    // it; a key that is missing gives -1 and fails.
    int last = -1;
    for (const auto* key : order)
    {
        const int at = text.indexOf (key);
        EXPECT_GT (at, last) << key;
        last = at;
    }
    const auto document = parsed (text);
    // Base64 uses 4 characters for every 3 bytes, rounding up: 1364 bytes gives 455 × 4 = 1820,
    // and 40 bytes gives 14 × 4 = 56.
    EXPECT_EQ (document["controls"].toString().length(), 1820);
    EXPECT_EQ (document["foundation"].toString().length(), 56);

    // One character over the limit is refused by save's decode check.
    Preset over = original;
    // The name becomes 81 characters. Encode still writes it, since only decode checks lengths,
    // which is why a save of such a record fails.
    over.name += juce::String::fromUTF8 ("\xc3\xa9");
    Preset out = sentinel();
    EXPECT_EQ (PresetStore::decode (PresetStore::encode (over), out).getErrorMessage(), "Invalid preset metadata");
    expectSamePreset (out, sentinel());
}

TEST (PresetCodec, EncodeRefusesWhatCannotBeAPreset)
{
    Preset p = PresetStore::factory (1);
    p.name = {};
    // Encode returns an empty string, not text that decode would reject, for an empty name or uuid
    // or an out-of-range control.
    EXPECT_TRUE (PresetStore::encode (p).isEmpty());
    p = PresetStore::factory (1);
    p.uuid = {};
    EXPECT_TRUE (PresetStore::encode (p).isEmpty());
    p = PresetStore::factory (1);
    p.state.data()[ui::midiChannel] = 99.0f; // outside the registry range
    EXPECT_TRUE (PresetStore::encode (p).isEmpty());
}

TEST (PresetCodec, BadTextsGiveTheirMessageAndLeaveTheRecord)
{
    const juce::String valid = validText();
    struct Case
    {
        const char* what;
        juce::String text;
        const char* message; // nullptr: accepted
    };
    // When a text has several faults, the message shows the order of checks. Size comes before
    // parsing, schemaVersion before product, product before tags, minimumVersion before metadata,
    // and tags before controls. Versions are compared by number, not as text, so 0.9.99 and
    // zero-padded parts pass while 0.18.2 is refused. A version needs exactly three numeric parts,
    // and a seven-digit part is refused. A raw tab is refused only inside a string.
    const std::vector<Case> cases {
        { "valid", valid, nullptr },
        { "exactly 256 KiB", paddedTo (valid, 262144), nullptr },
        { "one byte over 256 KiB", paddedTo (valid, 262145), "Preset exceeds 256 KiB limit" },
        { "over 256 KiB and malformed", repeat ("{", 262145), "Preset exceeds 256 KiB limit" },
        { "empty text", "", malformed },
        { "not JSON", "preset", malformed },
        { "an array", "[1, 2]", malformed },
        { "nesting 32 deep", nested (31), nullptr },
        { "nesting 33 deep", nested (32), malformed },
        { "unbalanced bracket", valid + "}", malformed },
        { "unterminated string", valid.dropLastCharacters (1) + ", \"x\": \"abc}", malformed },
        { "pending escape at the end", valid.dropLastCharacters (1) + ", \"x\": \"abc\\", malformed },
        { "raw tab inside a string", valid.replaceFirstOccurrenceOf ("\"name\": \"", "\"name\": \"\t"), malformed },
        { "raw tab outside a string", valid.replaceFirstOccurrenceOf ("\"name\":", "\"name\":\t"), nullptr },
        { "schemaVersion 1.0", withMember (valid, "schemaVersion", 1.0), malformed },
        { "schemaVersion 2", withMember (valid, "schemaVersion", 2), malformed },
        { "schemaVersion \"1\"", withMember (valid, "schemaVersion", "1"), malformed },
        { "schemaVersion true", withMember (valid, "schemaVersion", true), malformed },
        { "schemaVersion missing", withoutMember (valid, "schemaVersion"), malformed },
        { "another product", withMember (valid, "product", "qeb.voice.foundation.m01"), "Preset belongs to another product" },
        { "product missing", withoutMember (valid, "product"), "Preset belongs to another product" },
        { "version 0.9.99", withMember (valid, "minimumVersion", "0.9.99"), nullptr },
        { "version 000000.18.000001", withMember (valid, "minimumVersion", "000000.18.000001"), nullptr },
        { "version 0.19.0", withMember (valid, "minimumVersion", "0.19.0"), "Preset requires a newer plugin version" },
        { "version 0.18.2", withMember (valid, "minimumVersion", "0.18.2"), "Preset requires a newer plugin version" },
        { "version 1.0.0", withMember (valid, "minimumVersion", "1.0.0"), "Preset requires a newer plugin version" },
        { "version 0.18", withMember (valid, "minimumVersion", "0.18"), "Invalid minimum plugin version" },
        { "version 0.18.1.0", withMember (valid, "minimumVersion", "0.18.1.0"), "Invalid minimum plugin version" },
        { "version 0.18.x", withMember (valid, "minimumVersion", "0.18.x"), "Invalid minimum plugin version" },
        { "version 0..1", withMember (valid, "minimumVersion", "0..1"), "Invalid minimum plugin version" },
        { "version 0.1234567.0", withMember (valid, "minimumVersion", "0.1234567.0"), "Invalid minimum plugin version" },
        { "version missing", withoutMember (valid, "minimumVersion"), "Invalid minimum plugin version" },
        { "empty name", withMember (valid, "name", ""), "Invalid preset metadata" },
        { "name a number", withMember (valid, "name", 7), "Invalid preset metadata" },
        { "empty uuid", withMember (valid, "uuid", ""), "Invalid preset metadata" },
        { "uuid of 81", withMember (valid, "uuid", repeat ("u", 81)), "Invalid preset metadata" },
        { "missing author", withoutMember (valid, "author"), "Invalid preset metadata" },
        { "author of 161", withMember (valid, "author", repeat ("a", 161)), "Invalid preset metadata" },
        { "category of 81", withMember (valid, "category", repeat ("c", 81)), "Invalid preset metadata" },
        { "description of 2049", withMember (valid, "description", repeat ("d", 2049)), "Invalid preset metadata" },
        { "32 tags", withMember (valid, "tags", tagList (32, 80)), nullptr },
        { "33 tags", withMember (valid, "tags", tagList (33, 1)), "Invalid preset tags" },
        { "tags missing", withoutMember (valid, "tags"), "Invalid preset tags" },
        { "tags a string", withMember (valid, "tags", "Legacy"), "Invalid preset tags" },
        { "tag of 81", withMember (valid, "tags", tagList (1, 81)), "Invalid tag" },
        { "a number among the tags", withMember (valid, "tags", list ({ "a", 3, "b" })), "Invalid tag" },
        { "controls byte changed", withMember (valid, "controls", controlsWithByteChanged (40)), "Corrupt preset controls/checksum" },
        { "controls version byte changed", withMember (valid, "controls", controlsWithByteChanged (4)), "Corrupt preset controls/checksum" },
        { "controls not base64", withMember (valid, "controls", parsed (valid)["controls"].toString().replaceCharacter ('A', '*')), "Corrupt preset controls/checksum" },
        { "controls padding missing", withMember (valid, "controls", parsed (valid)["controls"].toString().trimCharactersAtEnd ("=")), "Corrupt preset controls/checksum" },
        { "controls of 4097", withMember (valid, "controls", repeat ("A", 4097)), "Corrupt preset controls/checksum" },
        { "controls a number", withMember (valid, "controls", 5), "Corrupt preset controls/checksum" },
        { "foundation missing", withoutMember (valid, "foundation"), "Corrupt preset controls/checksum" },
        { "foundation gain out of range", withMember (valid, "foundation", [] {
              // Starts from the default parameters, so only the one changed byte separates this
              // record from a valid one.
              auto record = encodeState ({});
              record[16] = 0xff; // input dB bytes, checksum now wrong
              return juce::Base64::toBase64 (record.data(), record.size());
          }()), "Corrupt preset controls/checksum" },
        { "foundation bypassed", withMember (valid, "foundation", foundationWith ({ 2.0f, -3.0f, true })), nullptr },
        { "unknown members", withMember (valid, "comment", list ({ 1, "x" })), nullptr },
        { "two faults: product, then tags", withoutMember (withMember (valid, "product", "x"), "tags"), "Preset belongs to another product" },
        { "two faults: schema, then product", withMember (withMember (valid, "schemaVersion", 2), "product", "x"), malformed },
        { "two faults: version, then name", withMember (withMember (valid, "minimumVersion", "9.0.0"), "name", ""), "Preset requires a newer plugin version" },
        { "two faults: tags, then controls", withMember (withMember (valid, "tags", tagList (1, 81)), "controls", "!"), "Invalid tag" },
    };

    // Each case gets a fresh sentinel, so a write left by an earlier case cannot hide a failure.
    for (const auto& c : cases)
    {
        Preset out = sentinel();
        const auto result = PresetStore::decode (c.text, out);
        if (c.message == nullptr)
        {
            EXPECT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage();
            // The uuid shows that the accepted text replaced the whole sentinel, not just part of
            // it.
            EXPECT_EQ (out.uuid, PresetStore::factory (295).uuid) << c.what;
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), c.message) << c.what;
            // The full comparison proves decode writes nothing, not even partly, before it
            // refuses.
            expectSamePreset (out, sentinel(), c.what);
        }
    }
}

TEST (PresetFiles, SavedFileIsTheEncodedLineAndLoadsWithOrWithoutLineEnd)
{
    test::TempFolder folder;
    const auto file = folder.child ("Voice.tvpreset");
    const Preset original = presetAtLimits();
    const auto saved = PresetStore::save (file, original);
    ASSERT_TRUE (saved.wasOk()) << saved.getErrorMessage();

    const auto bytes = test::readBytes (file);
    // The file holds exactly the encoded text: no byte-order mark and no line end.
    EXPECT_EQ (bytes, PresetStore::encode (original).toStdString());
    EXPECT_EQ (bytes.find_first_of ("\r\n"), std::string::npos);
    // The listing shows that any temporary file used by save is gone once it succeeds.
    EXPECT_EQ (folder.listing(), juce::StringArray ("Voice.tvpreset")) << "no temporary file stays behind";

    for (const char* ending : { "", "\r\n", "\n" })
    {
        // Load must accept the line as saved, or with one CRLF or LF after it.
        test::writeBytes (file, bytes + ending);
        Preset back;
        const auto loaded = PresetStore::load (file, back);
        ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
        expectSamePreset (back, original);
    }

    // Overwriting an existing preset replaces it whole.
    const Preset other = PresetStore::factory (12);
    // The second record is smaller than the first, so a load that still matched the first record,
    // or left bytes of it behind, would fail here.
    ASSERT_TRUE (PresetStore::save (file, other).wasOk());
    Preset back;
    ASSERT_TRUE (PresetStore::load (file, back).wasOk());
    expectSamePreset (back, other);
}

TEST (PresetFiles, LoadRefusesMissingOversizedAndNonTextFiles)
{
    test::TempFolder folder;
    const auto file = folder.child ("Big.tvpreset");
    const std::string valid = validText().toStdString();
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // File-size refusal has its own message: 262145 bytes fails before decoding, so the decode
    // size message never shows. A leading byte-order mark and trailing line ends are accepted.
    // Invalid UTF-8, a surrogate, or a NUL after the object gives the malformed message.
    const std::vector<Case> cases {
        { "262145 bytes", paddedTo (validText(), 262145).toStdString(), "Missing or oversized preset file" },
        { "262144 bytes", paddedTo (validText(), 262144).toStdString(), nullptr },
        { "byte-order mark", "\xef\xbb\xbf" + valid, nullptr },
        { "invalid UTF-8", valid.substr (0, 40) + "\xff" + valid.substr (40), malformed },
        { "UTF-16 surrogate in UTF-8", valid.substr (0, 40) + "\xed\xa0\x80" + valid.substr (40), malformed },
        { "NUL after the object", valid + std::string (1, '\0'), malformed },
        { "two line ends", valid + "\r\n\r\n", nullptr },
        { "empty file", "", malformed },
    };
    for (const auto& c : cases)
    {
        test::writeBytes (file, c.bytes);
        Preset out = sentinel();
        const auto result = PresetStore::load (file, out);
        if (c.message == nullptr)
            EXPECT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage();
        else
        {
            EXPECT_EQ (result.getErrorMessage(), c.message) << c.what;
            expectSamePreset (out, sentinel(), c.what);
        }
    }

    Preset out = sentinel();
    // A missing file and a folder give the same message as an oversized file.
    EXPECT_EQ (PresetStore::load (folder.child ("None.tvpreset"), out).getErrorMessage(), "Missing or oversized preset file");
    EXPECT_EQ (PresetStore::load (folder.get(), out).getErrorMessage(), "Missing or oversized preset file");
    expectSamePreset (out, sentinel());
}

TEST (PresetFiles, FailedSaveLeavesTheTargetAsItWas)
{
    test::TempFolder folder;
    const auto file = folder.child ("Keep.tvpreset");
    const std::string old = "previous bytes\r\n";
    test::writeBytes (file, old);

    Preset unnamed = PresetStore::factory (4);
    unnamed.name = {};
    // The empty name makes encode return nothing, and save reports that as the malformed message.
    EXPECT_EQ (PresetStore::save (file, unnamed).getErrorMessage(), malformed);

    Preset longName = PresetStore::factory (4);
    longName.name = repeat ("n", 81);
    // An 81-character name still encodes, and save's decode check refuses it before anything is
    // written.
    EXPECT_EQ (PresetStore::save (file, longName).getErrorMessage(), "Invalid preset metadata");

    // Both failed saves leave the old bytes, CRLF included, as they were.
    EXPECT_EQ (test::readBytes (file), old);
    EXPECT_EQ (folder.listing(), juce::StringArray ("Keep.tvpreset"));

    // The folder is never created: the save fails and nothing appears.
    const auto missing = folder.child ("User Presets").getChildFile ("New.tvpreset");
    EXPECT_EQ (PresetStore::save (missing, PresetStore::factory (4)).getErrorMessage(),
               "Could not persist preset; existing file preserved");
    // Save does not create missing parent folders.
    EXPECT_FALSE (missing.getParentDirectory().exists());
    EXPECT_EQ (folder.listing(), juce::StringArray ("Keep.tvpreset"));
}

// Text faults go through decode; the two bytes a text cannot hold (NUL and
// 0xFF, not UTF-8) go through load from a file.
TEST (PresetFiles, EveryTruncationAndByteReplacementIsRefusedCleanly)
{
    test::TempFolder folder (true);
    const auto file = folder.child ("Sweep.tvpreset");
    const std::string valid = validText().toStdString();
    // The full set of decode and load refusal messages; any other message, such as an empty one,
    // fails the sweep.
    const std::set<juce::String> messages { "Preset exceeds 256 KiB limit", malformed, "Preset belongs to another product",
                                            "Invalid minimum plugin version", "Preset requires a newer plugin version",
                                            "Invalid preset metadata", "Invalid preset tags", "Invalid tag",
                                            "Corrupt preset controls/checksum" };
    const Preset before = sentinel();
    int accepted = 0;
    int refused = 0;
    // Runs one text through decode, or through a file and load, and counts whether it was accepted
    // or refused.
    const auto check = [&] (const std::string& bytes, bool throughFile, const std::string& what)
    {
        Preset out = before;
        juce::Result result = juce::Result::ok();
        if (throughFile)
        {
            test::writeBytes (file, bytes);
            result = PresetStore::load (file, out);
        }
        else
            result = PresetStore::decode (juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size())), out);
        if (result.wasOk())
        {
            ++accepted;
            // An accepted mutation must still give a usable state, not just a success result.
            EXPECT_TRUE (out.state.valid()) << what;
            return;
        }
        ++refused;
        // count is 1 only for a message in the set, so an unexpected or empty message fails here.
        EXPECT_EQ (messages.count (result.getErrorMessage()), 1u) << what << ": " << result.getErrorMessage();
        // Only the name, state and tags are compared here, which is less than expectSamePreset
        // checks.
        if (out.name != before.name || ! (out.state == before.state) || out.tags != before.tags)
            ADD_FAILURE() << what << ": the record changed on failure";
    };

    // Every length short of the full text is tried, including zero, and each is shorter than the
    // full text.
    for (std::size_t length = 0; length < valid.size(); ++length)
        check (valid.substr (0, length), false, "truncated to " + std::to_string (length));
    const char replacements[] { '\0', '\t', '"', '\\', '{', '}', '[', ']', '\xff' };
    for (std::size_t at = 0; at < valid.size(); ++at)
        for (const char r : replacements)
        {
            // Skipping a byte that already equals the replacement keeps the text changed, so each
            // check tries a real mutation.
            if (valid[at] == r)
                continue;
            std::string bytes = valid;
            bytes[at] = r;
            // The file route covers NUL and 0xFF, the two bytes a decoded string cannot carry.
            check (bytes, r == '\0' || r == '\xff', "byte " + std::to_string (at) + " -> " + std::to_string (static_cast<unsigned char> (r)));
        }
    // A replacement inside a tag or a name can stay valid; most cannot.
    EXPECT_GT (accepted, 0);
    // Shows the sweep reached both outcomes and that most mutations are refused.
    EXPECT_GT (refused, accepted);
}

TEST (FactoryPresetRecords, UuidsTagsAndClamping)
{
    EXPECT_EQ (PresetStore::factory (0).uuid, "7a190101-43b1-42ab-9f04-7775d5a03101");
    EXPECT_EQ (PresetStore::factory (5).uuid, "7a190106-43b1-42ab-9f04-7775d5a03106");
    EXPECT_EQ (PresetStore::factory (6).uuid, "7a190006-43b1-42ab-9f05-7775d5a00006");
    EXPECT_EQ (PresetStore::factory (352).uuid, "7a190160-43b1-42ab-9f05-7775d5a00160");
    // Index -5 clamps to 0 and 400 clamps to 352, the last of the 353 records.
    expectSamePreset (PresetStore::factory (-5), PresetStore::factory (0), "-5");
    expectSamePreset (PresetStore::factory (400), PresetStore::factory (352), "400");

    // Tags are laid out as the category first, then the MIDI tag, then signature tags.
    EXPECT_EQ (PresetStore::factory (0).tags, juce::StringArray ("Legacy", "Audio ready", "Listening candidate"));
    juce::StringArray harmony;
    for (const auto* t : { "Harmony", "MIDI required", "Strong", "Playable harmonies", "Sung phrases and MIDI chords", "MIDI harmony" })
        harmony.add (t);
    EXPECT_EQ (PresetStore::factory (295).tags, harmony);

    // Every record: a unique uuid, the catalogue's texts, the trim as output
    // gain, and a file that reads back as the same record.
    std::set<juce::String> uuids;
    // The loop reads entries by index up to factoryPresetCount, so it assumes the catalogue has at
    // least that many entries.
    const auto entries = ui::factoryEntries();
    for (int i = 0; i < ui::factoryPresetCount; ++i)
    {
        const Preset p = PresetStore::factory (i);
        uuids.insert (p.uuid);
        const auto& entry = entries[static_cast<std::size_t> (i)];
        EXPECT_EQ (p.name, juce::String::fromUTF8 (entry.name)) << i;
        EXPECT_EQ (p.category, juce::String::fromUTF8 (entry.category)) << i;
        EXPECT_EQ (p.description, juce::String::fromUTF8 (entry.description)) << i;
        EXPECT_EQ (p.author, "Fenwood Mark House & Tone Mill") << i;
        // Each record's first two tags come from its catalogue entry, which is why the signature
        // test below drops exactly two.
        EXPECT_EQ (p.tags[0], p.category) << i;
        EXPECT_EQ (p.tags[1], entry.midiRequired ? "MIDI required" : "Audio ready") << i;
        EXPECT_EQ (p.parameters.inputGainDb, 0.0f) << i;
        // The input gain is always zero, and the catalogue's per-record trim becomes the output
        // gain.
        EXPECT_EQ (p.parameters.outputGainDb, ui::factoryOutputDb (i)) << i;
        EXPECT_FALSE (p.parameters.bypass) << i;
        EXPECT_TRUE (p.state == ui::factoryState (i)) << i;
        Preset back;
        const auto result = PresetStore::decode (PresetStore::encode (p), back);
        ASSERT_TRUE (result.wasOk()) << i << ": " << result.getErrorMessage();
        expectSamePreset (back, p, std::to_string (i));
    }
    // One uuid per index from 0 to 352; a duplicate would make the set smaller.
    EXPECT_EQ (uuids.size(), 353u);
}

TEST (FactoryPresetRecords, SignatureTagsMatchTheTable)
{
    const auto rows = test::readFixture ("studio_tags.tsv");
    // Each fixture row holds a preset index and its signature tags joined with " / ".
    ASSERT_EQ (rows.size(), 62u);
    for (const auto& row : rows)
    {
        const int index = std::stoi (row[0]);
        const juce::String expected (row[1]);
        juce::StringArray tags = PresetStore::factory (index).tags;
        ASSERT_GE (tags.size(), 3) << index;
        // Drops the category and MIDI tags, leaving only the signature tags to compare.
        tags.removeRange (0, 2);
        EXPECT_EQ (tags.joinIntoString (" / "), expected) << index;
        // The count check assumes no signature tag contains a slash: "A / B" has one slash and so
        // means two tags.
        EXPECT_EQ (tags.size(), 1 + expected.retainCharacters ("/").length()) << index;
    }
    // Record 290 has no fixture row; its only tag after the first two is "Listening candidate".
    EXPECT_EQ (PresetStore::factory (290).tags[2], "Listening candidate");
    EXPECT_EQ (PresetStore::factory (290).tags.size(), 3);
}
} // namespace talvery
