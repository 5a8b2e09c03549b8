// The plug-in state container through getStateInformation and
// setStateInformation: its byte layout, round trips, the old forms it still
// reads, and every refusal leaving the processor untouched.
#include "core/Fnv1a.h"
#include "core/Foundation.h"
#include "core/Processor.h"
#include "core/ProcessorState.h"
#include "core/StateBlob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace talvery
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

// Returns exactly the bytes that getStateInformation leaves in the block. Every equality check
// below therefore compares whole containers, header included.
Bytes stateOf (Processor& processor)
{
    juce::MemoryBlock block;
    block.append ("junk", 4); // the writer clears the block first
    processor.getStateInformation (block);
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (data, data + block.getSize());
}

// The size is passed as an int, as the host interface takes it. That lets cases below hand in
// sizes that disagree with the buffer.
void restore (Processor& processor, const Bytes& bytes)
{
    processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

// Asks validStateInformation for its verdict without touching the processor, so a test can compare
// it with what setStateInformation then does.
bool accepts (const Processor& processor, const Bytes& bytes)
{
    return processor.validStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

// Reads a little-endian 32-bit word at byte offset at: bytes 0x28 00 00 00 give 40. There is no
// bounds check, so at + 4 must not exceed the size.
std::uint32_t word (const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t> (b[at]) | (static_cast<std::uint32_t> (b[at + 1]) << 8)
           | (static_cast<std::uint32_t> (b[at + 2]) << 16) | (static_cast<std::uint32_t> (b[at + 3]) << 24);
}

// Writes v low byte first over existing bytes. It never grows the vector, so at + 4 must already
// be within size.
void putWord (Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (v >> (8 * i));
}

// Returns the float's raw bit pattern, so comparisons are bit-exact and tell -0.0 from 0.0.
std::uint32_t bitsOf (float f)
{
    std::uint32_t w;
    std::memcpy (&w, &f, 4);
    return w;
}

// A container built by hand: header, record, blob (and the scene block words given).
Bytes container (std::uint32_t version, Parameters parameters, const Bytes& blob, const Bytes& sceneBlock = {})
{
    // The 16-byte header holds the magic, the version at 4, the total size at 8 and the record
    // size at 12, and the record follows from offset 16. The header words are written last, once
    // the total size is known.
    Bytes b (16);
    std::memcpy (b.data(), "TVUI", 4);
    const auto record = encodeState (parameters);
    b.insert (b.end(), record.begin(), record.end());
    // Only version 3 puts a blob-length word after the record. Offset 56 is 16 + the 40-byte
    // record, so in versions 1 and 2 the blob itself starts at 56.
    if (version == 3)
    {
        b.resize (b.size() + 4);
        putWord (b, 56, static_cast<std::uint32_t> (blob.size()));
    }
    b.insert (b.end(), blob.begin(), blob.end());
    b.insert (b.end(), sceneBlock.begin(), sceneBlock.end());
    putWord (b, 4, version);
    putWord (b, 8, static_cast<std::uint32_t> (b.size()));
    // The record size is fixed at 40, which the offset 56 above relies on.
    putWord (b, 12, 40);
    return b;
}

// The blob of the first state version: 112 default values.
Bytes versionOneBlob()
{
    // The blob holds a magic, a version word, a count word, 112 value words from offset 12 and a
    // trailing checksum: 12 + 448 + 4 = 464 bytes. With the 56-byte container prefix that makes
    // the 520 bytes checked below.
    Bytes blob (16 + 4 * 112);
    std::memcpy (blob.data(), "QIU1", 4);
    putWord (blob, 4, 1);
    putWord (blob, 8, 112);
    const ui::State defaults;
    for (std::size_t k = 0; k < 112; ++k)
        putWord (blob, 12 + 4 * k, bitsOf (defaults[static_cast<ui::Key> (k)]));
    // The FNV-1a sum covers bytes 0 to 459, every byte before the checksum word itself.
    putWord (blob, blob.size() - 4, fnv1a (blob.data(), blob.size() - 4));
    return blob;
}

// Zeroes the twelve module enable keys, which is the form the older containers are expected to
// restore to.
void modulesOff (ui::State& state)
{
    for (const auto key : { ui::pitchEnabled, ui::voiceEnabled, ui::ensembleEnabled, ui::characterEnabled, ui::vectorEnabled,
                            ui::fxEqEnabled, ui::fxCompEnabled, ui::fxDeessEnabled, ui::fxSatEnabled, ui::fxChorusEnabled,
                            ui::fxDelayEnabled, ui::fxReverbEnabled })
        state.set (key, 0.0f);
}

// An enabled scene with three active lanes. Their first fields, the inputs 2, 0 and 5, are
// distinct, lane 1 is muted, and each lane sets both float fields.
scene::Settings threeLaneScene()
{
    scene::Settings s;
    s.enabled = true;
    s.count = 3;
    s.lanes[0] = { 2, 0, -3.5f, -0.25f, false };
    s.lanes[1] = { 0, 0, 6.0f, 1.0f, true };
    s.lanes[2] = { 5, 0, 0.0f, 0.5f, false };
    s.lanes[6].trim = 12.0f; // inactive lanes keep their values too
    return s;
}

// Compares all lanes, inactive ones included, so values beyond count must survive a restore too.
bool sameSettings (const scene::Settings& a, const scene::Settings& b)
{
    return a.enabled == b.enabled && a.count == b.count && a.lanes == b.lanes;
}

// Uses exact float equality on both gains, plus the bypass flag.
bool sameParameters (Parameters a, Parameters b)
{
    return a.inputGainDb == b.inputGainDb && a.outputGainDb == b.outputGainDb && a.bypass == b.bypass;
}

// Counts every host callback. The refusal test requires both counts to stay at zero.
class HostNotifications final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++parameterChanges; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { ++changes; }
    int parameterChanges = 0;
    int changes = 0;
};

TEST (ProcessorStateContainer, WritesVersionTwoForDefaultScenesAndThreeOtherwise)
{
    Processor processor;
    const auto fresh = stateOf (processor);
    // 1420 = 16-byte header + 40-byte record + 1364-byte interface blob. Version 2 has no length
    // word, so the blob sits at 56.
    ASSERT_EQ (fresh.size(), 1420u);
    EXPECT_EQ (std::memcmp (fresh.data(), "TVUI", 4), 0);
    EXPECT_EQ (word (fresh, 4), 2u);
    EXPECT_EQ (word (fresh, 8), 1420u);
    EXPECT_EQ (word (fresh, 12), 40u);
    const auto record = encodeState (processor.snapshot());
    EXPECT_TRUE (std::equal (record.begin(), record.end(), fresh.begin() + 16));
    const auto blob = ui::encode (processor.getInterfaceState());
    EXPECT_TRUE (std::equal (blob.begin(), blob.end(), fresh.begin() + 56));

    // A disabled scene with one changed trim still differs from the defaults.
    scene::Settings changed;
    changed.lanes[3].trim = 1.5f;
    processor.storeMultiPersonSettings (changed);
    const auto withScene = stateOf (processor);
    // 1592 = 1420 + the 4-byte blob length at 56 + a 168-byte scene block. The block is two words
    // (enabled, count) and then eight lanes of 20 bytes: 60 + 1364 + 168.
    ASSERT_EQ (withScene.size(), 1592u);
    EXPECT_EQ (word (withScene, 4), 3u);
    EXPECT_EQ (word (withScene, 8), 1592u);
    EXPECT_EQ (word (withScene, 12), 40u);
    EXPECT_TRUE (std::equal (record.begin(), record.end(), withScene.begin() + 16));
    EXPECT_EQ (word (withScene, 56), 1364u);
    EXPECT_TRUE (std::equal (blob.begin(), blob.end(), withScene.begin() + 60));
    const std::size_t block = 60 + 1364;
    EXPECT_EQ (word (withScene, block), 0u);
    // The default count of 2 is written even though the scene is disabled.
    EXPECT_EQ (word (withScene, block + 4), 2u);
    // Each lane is five words: its index as the input, a word that is 0 in every lane here, the
    // trim bits, the second float's bits and the mute flag.
    for (std::uint32_t i = 0; i < 8; ++i)
    {
        const std::size_t lane = block + 8 + 20 * i;
        EXPECT_EQ (word (withScene, lane), i);
        EXPECT_EQ (word (withScene, lane + 4), 0u);
        EXPECT_EQ (word (withScene, lane + 8), bitsOf (i == 3 ? 1.5f : 0.0f));
        EXPECT_EQ (word (withScene, lane + 12), bitsOf (0.0f));
        EXPECT_EQ (word (withScene, lane + 16), 0u);
    }

    // Enabled, muted and panned lanes: flags as 0 or 1, floats as their bits.
    processor.storeMultiPersonSettings (threeLaneScene());
    const auto enabled = stateOf (processor);
    ASSERT_EQ (enabled.size(), 1592u);
    EXPECT_EQ (word (enabled, block), 1u);
    EXPECT_EQ (word (enabled, block + 4), 3u);
    // Lane 1 starts at block + 28 with input 0, its second float 1.0 at +12 and mute 1 at +16.
    // Lane 0's trim of -3.5 sits at block + 16.
    EXPECT_EQ (word (enabled, block + 8 + 20), 0u);
    EXPECT_EQ (word (enabled, block + 8 + 20 + 12), bitsOf (1.0f));
    EXPECT_EQ (word (enabled, block + 8 + 20 + 16), 1u);
    EXPECT_EQ (word (enabled, block + 8 + 0 + 8), bitsOf (-3.5f));
}

// Each case changes one area of state on a fresh source, saves it and restores it into a fresh
// target. The target must then re-save the same bytes and match the source's parameters, interface
// state and scene.
TEST (ProcessorStateContainer, RoundTripsThroughAFreshProcessor)
{
    struct Case
    {
        const char* name;
        std::function<void (Processor&)> change;
    };
    const std::vector<Case> cases {
        { "defaults", [] (Processor&) {} },
        { "controls",
          [] (Processor& p)
          {
              auto s = p.getInterfaceState();
              s.set (ui::voicePitch, -4.5f);
              s.set (ui::fxReverbEnabled, 1.0f);
              s.set (ui::midiChannel, 7.0f);
              p.setInterfaceState (s);
          } },
        { "noise profile",
          [] (Processor& p)
          {
              auto s = p.getInterfaceState();
              s.set (ui::privateNoiseReady, 1.0f);
              // Sets the 32 noise bands to -60 through -29 dB.
              for (std::size_t i = 0; i < 32; ++i)
                  s.set (static_cast<ui::Key> (ui::privateNoiseBand0 + i), -60.0f + static_cast<float> (i));
              p.setInterfaceState (s);
          } },
        { "favourites",
          [] (Processor& p)
          {
              auto s = p.getInterfaceState();
              s.toggleFavorite (3);
              s.toggleFavorite (200);
              p.setInterfaceState (s);
          } },
        { "input -6.5 dB and bypass", [] (Processor& p) { p.setFoundationParameters ({ -6.5f, 2.25f, true }); } },
        { "enabled scene", [] (Processor& p) { p.storeMultiPersonSettings (threeLaneScene()); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor source;
        c.change (source);
        const auto saved = stateOf (source);
        // The container must pass its own writer's validity check before it is used.
        ASSERT_TRUE (accepts (source, saved));

        Processor target;
        restore (target, saved);
        // Byte equality also covers the header words and the blob, which the three comparisons
        // below do not.
        EXPECT_EQ (stateOf (target), saved);
        EXPECT_TRUE (sameParameters (target.snapshot(), source.snapshot()));
        EXPECT_TRUE (target.getInterfaceState() == source.getInterfaceState());
        EXPECT_TRUE (sameSettings (target.multiPersonSettings(), source.multiPersonSettings()));
    }
}

TEST (ProcessorStateContainer, ReadsBareRecordsAndOldVersions)
{
    ui::State modulesAllOff;
    modulesOff (modulesAllOff);

    // A bare foundation record: its parameters, the default state with every module off, the default scene.
    {
        Processor processor;
        // An enabled scene is stored first, so the reset to the default scene caused by the bare
        // record is observable.
        processor.storeMultiPersonSettings (threeLaneScene());
        // A bare 40-byte record with no container header is accepted as it stands.
        const auto record = encodeState ({ -6.0f, 3.0f, true });
        const Bytes bare (record.begin(), record.end());
        ASSERT_TRUE (accepts (processor, bare));
        restore (processor, bare);
        EXPECT_TRUE (sameParameters (processor.snapshot(), { -6.0f, 3.0f, true }));
        EXPECT_TRUE (processor.getInterfaceState() == modulesAllOff);
        EXPECT_TRUE (sameSettings (processor.multiPersonSettings(), scene::Settings()));
    }

    // Version 1 with a version-1 blob: 520 bytes, its stored state with the modules off.
    {
        const auto blob = versionOneBlob();
        // Parameters 1, -2 and off inside a version-1 container: 16 + 40 + 464 = 520 bytes.
        const auto v1 = container (1, { 1.0f, -2.0f, false }, blob);
        ASSERT_EQ (v1.size(), 520u);
        ui::State expected;
        ASSERT_TRUE (ui::decode (blob.data(), blob.size(), expected));
        ASSERT_GT (expected[ui::pitchEnabled] + expected[ui::fxEqEnabled], 0.0f); // something to switch off
        modulesOff (expected);
        Processor processor;
        restore (processor, v1);
        EXPECT_TRUE (sameParameters (processor.snapshot(), { 1.0f, -2.0f, false }));
        EXPECT_TRUE (processor.getInterfaceState() == expected);
    }

    // Version 2 over an enabled scene resets it: a structural change.
    {
        Processor processor;
        // Saved before any scene is stored, so this container carries the default scene.
        const auto v2 = stateOf (processor);
        processor.storeMultiPersonSettings (threeLaneScene());
        const auto generation = processor.sceneGeneration.load();
        restore (processor, v2);
        // The restore raises sceneGeneration by exactly one.
        EXPECT_EQ (processor.sceneGeneration.load(), generation + 1);
        EXPECT_TRUE (sameSettings (processor.multiPersonSettings(), scene::Settings()));
        // After the reset the processor saves version 2 again, byte for byte.
        EXPECT_EQ (stateOf (processor), v2);
    }
}

// Each refused container: nothing the processor shows moves and the host hears nothing.
TEST (ProcessorStateContainer, RefusesDamagedContainersAndChangesNothing)
{
    // The processor under test holds an enabled scene and a changed voice pitch. A partial restore
    // from any candidate would therefore alter its saved bytes.
    Processor processor;
    processor.storeMultiPersonSettings (threeLaneScene());
    auto changed = processor.getInterfaceState();
    changed.set (ui::voicePitch, 2.0f);
    processor.setInterfaceState (changed);

    // Another processor's state: valid and different, so a partial restore would show.
    Processor other;
    other.setFoundationParameters ({ -3.0f, 4.0f, true });
    scene::Settings scene;
    scene.enabled = true;
    scene.count = 2;
    scene.lanes[1].trim = 3.0f;
    other.storeMultiPersonSettings (scene);
    // Saved as version 3 because its scene differs from the defaults.
    const auto v3 = stateOf (other);
    ASSERT_EQ (v3.size(), 1592u);
    const std::size_t block = 60 + 1364;

    // Returns a copy of v3 with one edit applied, so each case carries exactly one kind of damage.
    const auto edited = [&v3] (std::function<void (Bytes&)> edit)
    {
        Bytes b = v3;
        edit (b);
        return b;
    };
    struct Case
    {
        const char* name;
        Bytes bytes;
        // Kept apart from bytes so a null pointer, -1, or a size that disagrees with the buffer
        // can be passed.
        int size;
        bool null = false;
    };
    // Refused forms include bad header words, a container grown to 8193 bytes even with a matching
    // size word, a one-bit flip in the record or blob, and a blob length of 1360. Also refused: a
    // length of 2^32 - 228 that 32-bit sums would wrap, flag words other than 0 or 1, and two
    // active lanes sharing input 0.
    std::vector<Case> cases {
        { "null", v3, 1592, true },
        { "size -1", v3, -1 },
        { "71 bytes", Bytes (71, 0), 71 },
        { "8193 bytes", edited ([] (Bytes& b) { b.resize (8193); putWord (b, 8, 8193); }), 8193 },
        { "total size", edited ([] (Bytes& b) { putWord (b, 8, 1591); }), 1592 },
        { "version 0", edited ([] (Bytes& b) { putWord (b, 4, 0); }), 1592 },
        { "version 4", edited ([] (Bytes& b) { putWord (b, 4, 4); }), 1592 },
        { "magic", edited ([] (Bytes& b) { b[3] = 'J'; }), 1592 },
        { "record size 39", edited ([] (Bytes& b) { putWord (b, 12, 39); }), 1592 },
        { "record byte", edited ([] (Bytes& b) { b[16 + 17] ^= 0x10; }), 1592 },
        { "blob byte", edited ([] (Bytes& b) { b[60 + 500] ^= 0x01; }), 1592 },
        { "L mismatch", edited ([] (Bytes& b) { putWord (b, 56, 1360); }), 1592 },
        { "L wraps", edited ([] (Bytes& b) { putWord (b, 56, 0xFFFFFF1Cu); }), 1592 },
        { "enabled word 2", edited ([block] (Bytes& b) { putWord (b, block, 2); }), 1592 },
        { "mute word 2", edited ([block] (Bytes& b) { putWord (b, block + 8 + 20 * 5 + 16, 2); }), 1592 },
        { "two lanes on one input", edited ([block] (Bytes& b) { putWord (b, block + 8 + 20, 0); }), 1592 },
    };
    // The same damage inside a version-2 container that is otherwise intact.
    Bytes v2 (v3.begin(), v3.begin() + 56);
    // Copies the header and record, then the blob from v3 without its length word, and rewrites
    // the version to 2 and the size to 1420.
    v2.insert (v2.end(), v3.begin() + 60, v3.begin() + 60 + 1364);
    putWord (v2, 4, 2);
    putWord (v2, 8, 1420);
    // Both undamaged bases are accepted, so each refusal below comes from its edit alone.
    ASSERT_TRUE (accepts (processor, v2));
    ASSERT_TRUE (accepts (processor, v3));
    // Flips the top bit of the last blob byte (56 + 1363) in the version-2 container.
    cases.push_back ({ "version 2 blob byte", [&] { Bytes b = v2; b[56 + 1363] ^= 0x80; return b; }(), 1420 });

    HostNotifications host;
    processor.addListener (&host);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The null case passes nullptr with a size of 1592.
        const void* data = c.null ? nullptr : c.bytes.data();
        const auto before = stateOf (processor);
        // The generations and the lane-mixer sequence are recorded too, so a refused restore that
        // moved internal state is caught even when the saved bytes still match.
        const auto interfaceGeneration = processor.interfaceGeneration.load();
        const auto sceneGeneration = processor.sceneGeneration.load();
        const auto sequence = processor.laneMixerSequence.load();
        // The validity check and the restore must agree on every case.
        EXPECT_FALSE (processor.validStateInformation (data, c.size));
        processor.setStateInformation (data, c.size);
        EXPECT_EQ (stateOf (processor), before);
        EXPECT_EQ (processor.interfaceGeneration.load(), interfaceGeneration);
        EXPECT_EQ (processor.sceneGeneration.load(), sceneGeneration);
        EXPECT_EQ (processor.laneMixerSequence.load(), sequence);
    }
    EXPECT_EQ (host.changes, 0);
    EXPECT_EQ (host.parameterChanges, 0);
    processor.removeListener (&host);
}

// Seeded mutations of valid containers: a refused one changes nothing; an
// accepted one leaves a state that is itself valid and round-trips.
TEST (ProcessorStateContainer, SurvivesSeededMutations)
{
    Processor donor;
    std::vector<Bytes> seeds;
    // One seed of each accepted form: default version 2, version 3 with a scene, a hand-built
    // version 1 and a bare record.
    seeds.push_back (stateOf (donor));
    donor.setFoundationParameters ({ -6.5f, 1.0f, true });
    donor.storeMultiPersonSettings (threeLaneScene());
    seeds.push_back (stateOf (donor));
    seeds.push_back (container (1, {}, versionOneBlob()));
    const auto record = encodeState ({ 2.0f, -2.0f, false });
    seeds.emplace_back (record.begin(), record.end());

    Processor processor;
    // The fixed seed makes every run identical, and each assertion prints i to locate the failing
    // mutation.
    std::mt19937 random (20261214);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i)
    {
        Bytes m = seeds[static_cast<std::size_t> (i) % seeds.size()];
        // Each mutation makes one to three edits.
        const int edits = 1 + static_cast<int> (random() % 3);
        for (int e = 0; e < edits; ++e)
        {
            // random() % m.size() needs a non-empty m, which the break on an empty vector below
            // keeps.
            const auto at = random() % m.size();
            switch (random() % 6)
            {
                // The edits are: flip one bit, replace a byte, truncate at at, or insert a byte
                // before at.
                case 0: m[at] ^= static_cast<std::uint8_t> (1u << (random() % 8)); break;
                case 1: m[at] = static_cast<std::uint8_t> (random()); break;
                case 2: m.resize (at); break;
                case 3: m.insert (m.begin() + static_cast<std::ptrdiff_t> (at), static_cast<std::uint8_t> (random())); break;
                case 4:
                    // A scene-block word: unchecksummed, so the likeliest to be accepted.
                    if (m.size() == 1592)
                        putWord (m, 1424 + 4 * (random() % 42), random() % 4 == 0 ? random() : random() % 9);
                    break;
                default:
                    // Writes a random value in [-30, 30) into a lane's trim (+8) or second float
                    // (+12).
                    if (m.size() == 1592)
                        putWord (m, 1424 + 8 + 20 * (random() % 8) + 8 + 4 * (random() % 2), bitsOf (std::uniform_real_distribution<float> (-30.0f, 30.0f) (random)));
                    break;
            }
            if (m.empty())
                break;
        }
        const auto before = stateOf (processor);
        const auto generation = processor.interfaceGeneration.load();
        const auto sceneGeneration = processor.sceneGeneration.load();
        // The verdict is taken before restoring, since the restore may change the processor.
        const bool valid = accepts (processor, m);
        restore (processor, m);
        const auto after = stateOf (processor);
        if (! valid)
        {
            // A refused mutation must leave both the saved bytes and the generations untouched.
            ASSERT_EQ (after, before) << i;
            ASSERT_EQ (processor.interfaceGeneration.load(), generation) << i;
            ASSERT_EQ (processor.sceneGeneration.load(), sceneGeneration) << i;
            continue;
        }
        ++accepted;
        // An accepted mutation must leave a state that is valid and a fixed point of restore then
        // save.
        ASSERT_TRUE (accepts (processor, after)) << i;
        restore (processor, after);
        ASSERT_EQ (stateOf (processor), after) << i;
    }
    // Both bounds require the mutations to reach both outcomes.
    EXPECT_GT (accepted, 100);
    EXPECT_LT (accepted, 3000);
}
} // namespace
} // namespace talvery
