/*
 * Checks MidiControl, which turns timed MIDI messages into a live chord of at most eight notes,
 * newest first, with velocity and modulation. It also keeps a time-ordered memory of chord
 * snapshots that chordAt answers from. Table-driven cases feed messages through event and compare
 * liveChord and chordAt with expected results. Further tests cover when a snapshot is recorded,
 * the memory's capacity, panic and reset, the choice of modulation controller, random traffic
 * checked against a plain model, and allocation-free real-time calls.
 */
#include "engine/MidiControl.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace talvery::dsp
{
namespace
{
// One message as handed to MidiControl::event. The data bytes are ints so that out-of-range values
// can be sent and their clamping checked.
struct Msg
{
    std::uint64_t time;
    int status, data1, data2;
};

// Copies only the first count entries of the fixed note array, so comparisons ignore unused slots.
std::vector<int> notesOf (const MidiChord& chord)
{
    return std::vector<int> (chord.notes.begin(), chord.notes.begin() + chord.count);
}

// Checks the invariants every chord must keep: count within 0..8, unused slots zeroed, and newest
// equal to the first note or -1 when empty. An empty chord must also have zero velocity. A failing
// ASSERT here returns only from this helper, so the calling test goes on.
void checkWellFormed (const MidiChord& chord)
{
    ASSERT_GE (chord.count, 0);
    ASSERT_LE (chord.count, 8);
    for (int k = chord.count; k < 8; ++k)
        EXPECT_EQ (chord.notes[static_cast<std::size_t> (k)], 0);
    EXPECT_EQ (chord.newest, chord.count > 0 ? chord.notes[0] : -1);
    if (chord.count == 0)
        EXPECT_EQ (chord.velocity, 0.0f);
}

// Status bytes for channel 0; a channel is OR-ed into the low nibble, as in on | 5.
constexpr int on = 0x90, off = 0x80, cc = 0xB0;
} // namespace

TEST (MidiControl, NoteChannelAndControllerRules)
{
    // Each case runs on a fresh MidiControl, so no notes, pedal or modulation carry over between
    // cases.
    struct Case
    {
        const char* what;
        std::vector<Msg> messages;
        std::vector<int> notes;  // live chord afterwards, newest first
        float velocity;          // of the newest note
        float modulation;
    };
    // Velocities are expected as data2 / 127 of the newest note. In the clamping case, note 300
    // with velocity 500 becomes note 127 at 127, then note -5 becomes 0 at velocity 64, giving {
    // 0, 127 } and 64 / 127. A pedal value of 64 counts as down and 63 as up. With nine notes the
    // oldest is pushed out but comes back when one is released. Controller 121 drops pedal-held
    // notes and modulation, but keeps keys still down.
    const Case cases[] = {
        { "notes stack newest first", { { 0, on, 60, 100 }, { 1, on, 64, 90 }, { 2, on, 67, 127 } }, { 67, 64, 60 }, 1.0f, 0.0f },
        { "note off removes", { { 0, on, 60, 100 }, { 1, on, 64, 90 }, { 2, off, 64, 0 } }, { 60 }, 100.0f / 127.0f, 0.0f },
        { "release velocity ignored", { { 0, on, 60, 100 }, { 1, off, 60, 127 } }, {}, 0.0f, 0.0f },
        { "velocity 0 is a note off", { { 0, on, 60, 100 }, { 1, on, 62, 50 }, { 2, on, 62, 0 } }, { 60 }, 100.0f / 127.0f, 0.0f },
        { "re-strike moves to front without duplicate", { { 0, on, 60, 100 }, { 1, on, 64, 90 }, { 2, on, 60, 20 } }, { 60, 64 }, 20.0f / 127.0f, 0.0f },
        { "note off on another channel leaves the note", { { 0, on | 0, 60, 100 }, { 1, off | 1, 60, 0 } }, { 60 }, 100.0f / 127.0f, 0.0f },
        { "same note on two channels listed twice", { { 0, on | 0, 60, 100 }, { 1, on | 5, 60, 80 } }, { 60, 60 }, 80.0f / 127.0f, 0.0f },
        { "pedal keeps released notes", { { 0, cc, 64, 127 }, { 1, on, 60, 100 }, { 2, off, 60, 0 }, { 3, on, 64, 90 } }, { 64, 60 }, 90.0f / 127.0f, 0.0f },
        { "pedal up at 63 removes exactly the released notes",
          { { 0, cc, 64, 64 }, { 1, on, 60, 100 }, { 2, on, 64, 90 }, { 3, off, 60, 0 }, { 4, on, 67, 80 }, { 5, cc, 64, 63 } },
          { 67, 64 }, 80.0f / 127.0f, 0.0f },
        { "re-strike of a pedal-held note", { { 0, cc, 64, 127 }, { 1, on, 60, 100 }, { 2, off, 60, 0 }, { 3, on, 64, 90 }, { 4, on, 60, 70 } }, { 60, 64 }, 70.0f / 127.0f, 0.0f },
        { "pedal is per channel", { { 0, cc | 1, 64, 127 }, { 1, on, 60, 100 }, { 2, off, 60, 0 } }, {}, 0.0f, 0.0f },
        { "nine notes keep the eight newest",
          { { 0, on, 60, 1 }, { 1, on, 61, 1 }, { 2, on, 62, 1 }, { 3, on, 63, 1 }, { 4, on, 64, 1 }, { 5, on, 65, 1 }, { 6, on, 66, 1 }, { 7, on, 67, 1 }, { 8, on, 68, 1 } },
          { 68, 67, 66, 65, 64, 63, 62, 61 }, 1.0f / 127.0f, 0.0f },
        { "releasing one of nine brings the oldest back",
          { { 0, on, 60, 1 }, { 1, on, 61, 1 }, { 2, on, 62, 1 }, { 3, on, 63, 1 }, { 4, on, 64, 1 }, { 5, on, 65, 1 }, { 6, on, 66, 1 }, { 7, on, 67, 1 }, { 8, on, 68, 1 }, { 9, off, 64, 0 } },
          { 68, 67, 66, 65, 63, 62, 61, 60 }, 1.0f / 127.0f, 0.0f },
        { "121 keeps held notes, drops pedal-held, zeroes modulation",
          { { 0, cc, 1, 100 }, { 1, cc, 64, 127 }, { 2, on, 60, 100 }, { 3, on, 64, 90 }, { 4, off, 60, 0 }, { 5, cc, 121, 0 }, { 6, on, 67, 80 }, { 7, off, 67, 0 } },
          { 64 }, 90.0f / 127.0f, 0.0f },
        { "120 ends held notes and the pedal", { { 0, cc, 64, 127 }, { 1, on, 60, 100 }, { 2, cc, 120, 0 }, { 3, on, 62, 100 }, { 4, off, 62, 0 } }, {}, 0.0f, 0.0f },
        { "123 ends held notes of its channel only", { { 0, on | 2, 60, 100 }, { 1, on | 3, 64, 90 }, { 2, cc | 2, 123, 0 } }, { 64 }, 90.0f / 127.0f, 0.0f },
        { "modulation controller", { { 0, cc, 1, 127 }, { 1, on, 60, 100 } }, { 60 }, 100.0f / 127.0f, 1.0f },
        { "other controllers ignored", { { 0, cc, 7, 127 }, { 1, cc, 11, 3 } }, {}, 0.0f, 0.0f },
        { "data bytes clamped", { { 0, on, 300, 500 }, { 1, on, -5, 64 } }, { 0, 127 }, 64.0f / 127.0f, 0.0f },
        { "other message types ignored", { { 0, on, 60, 100 }, { 1, 0xE0, 0, 127 }, { 2, 0xC0, 5, 0 }, { 3, 0xA0, 60, 0 }, { 4, 0xD0, 0, 0 }, { 5, 0xF0, 60, 0 } }, { 60 }, 100.0f / 127.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MidiControl midi;
        for (const auto& m : c.messages)
            midi.event (m.time, m.status, m.data1, m.data2);
        // Read after the last message, so it shows the final state of the sequence.
        const MidiChord& live = midi.liveChord();
        EXPECT_EQ (notesOf (live), c.notes);
        EXPECT_FLOAT_EQ (live.velocity, c.velocity);
        EXPECT_FLOAT_EQ (live.modulation, c.modulation);
        checkWellFormed (live);
        // The memory holds the live chord from the last message on.
        const MidiChord remembered = midi.chordAt (1e9);
        // Velocity is not compared here; only the notes and modulation of the remembered snapshot
        // must match the live chord.
        EXPECT_EQ (notesOf (remembered), notesOf (live));
        EXPECT_EQ (remembered.modulation, live.modulation);
    }
}

TEST (MidiControl, SnapshotsAreRecordedOnlyForHandledMessages)
{
    struct Case
    {
        const char* what;
        Msg message;
        bool records;
    };
    // Each case sends one message at time 10 to a fresh controller. A snapshot is expected for
    // every message the controller acts on, even when the chord does not change, as for the note
    // off of a note never struck. Pitch bend, program change, channel pressure and unhandled
    // controllers leave the memory empty.
    const Case cases[] = {
        { "note on", { 10, on, 60, 100 }, true },
        { "note off of a silent note", { 10, off, 61, 0 }, true },
        { "pitch bend", { 10, 0xE0, 0, 64 }, false },
        { "program change", { 10, 0xC0, 3, 0 }, false },
        { "channel pressure", { 10, 0xD0, 3, 0 }, false },
        { "volume controller", { 10, cc, 7, 100 }, false },
        { "sustain pedal", { 10, cc, 64, 127 }, true },
        { "all notes off", { 10, cc, 123, 0 }, true },
        // With no note sounding, a modulation change still records a snapshot.
        { "modulation controller", { 10, cc, 1, 90 }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MidiControl midi;
        midi.event (c.message.time, c.message.status, c.message.data1, c.message.data2);
        EXPECT_EQ (midi.snapshotCount(), c.records ? 1u : 0u);
    }

    // Two modulation changes give snapshots at 100 and 200. chordAt takes the snapshot at or
    // before the asked time, so 199.5 still sees the value set at 100, and 99 sees the empty
    // default with modulation 0.
    MidiControl midi;
    midi.event (100, cc, 1, 127);
    midi.event (200, cc, 1, 0);
    EXPECT_EQ (midi.chordAt (99).modulation, 0.0f);
    EXPECT_EQ (midi.chordAt (100).modulation, 1.0f);
    EXPECT_EQ (midi.chordAt (199.5).modulation, 1.0f);
    EXPECT_EQ (midi.chordAt (200).modulation, 0.0f);
    EXPECT_EQ (midi.chordAt (150).count, 0);
}

TEST (MidiControl, ChordMemoryAnswersForPastSampleTimes)
{
    MidiControl midi;
    // Before any message the memory answers with an empty chord whose newest is -1.
    EXPECT_EQ (midi.chordAt (0).newest, -1);
    midi.event (1000, on, 60, 100);
    midi.event (2000, on, 64, 100);
    midi.event (3000, off, 60, 0);
    midi.event (3000, on, 67, 100); // same time: one snapshot, the later message's chord
    midi.event (2500, on, 72, 100); // earlier than the newest: rewrites it under time 3000
    // Messages at 1000, 2000 and 3000 give three snapshots. The second message at 3000 and the
    // late one at 2500 both fold into the last snapshot, so its chord is { 72, 67, 64 }.
    EXPECT_EQ (midi.snapshotCount(), 3u);

    struct Probe
    {
        double time;
        std::vector<int> notes;
    };
    // Times between snapshots take the earlier one, including fractional times. Times before the
    // first snapshot, and negative times, give an empty chord.
    const Probe probes[] = {
        { 0.0, {} },
        { 999.999, {} },
        { 1000.0, { 60 } },
        { 1999.0, { 60 } },
        { 2000.0, { 64, 60 } },
        { 2500.0, { 64, 60 } },
        { 2999.5, { 64, 60 } },
        { 3000.0, { 72, 67, 64 } },
        { 1e12, { 72, 67, 64 } },
        { -5.0, {} },
    };
    for (const auto& p : probes)
        EXPECT_EQ (notesOf (midi.chordAt (p.time)), p.notes) << p.time;
}

TEST (MidiControl, MemoryKeepsTheNewest32768Snapshots)
{
    // Message i arrives at time 10 + 2i with note i % 128, so each even time has its own snapshot
    // and odd times fall between two. Velocity 1 + i % 127 is never 0, so no message turns into a
    // note off. With 100 messages beyond capacity, the first 100 snapshots are overwritten.
    MidiControl midi;
    const std::uint64_t extra = 100;
    const std::uint64_t total = MidiControl::snapshotCapacity + extra;
    for (std::uint64_t i = 0; i < total; ++i)
        midi.event (10 + 2 * i, on, static_cast<int> (i % 128), 1 + static_cast<int> (i % 127));
    EXPECT_EQ (midi.snapshotCount(), MidiControl::snapshotCapacity);
    // Earlier than the oldest kept snapshot: empty, as if nothing was known.
    EXPECT_EQ (midi.chordAt (10.0 + 2.0 * (extra - 1)).newest, -1);
    EXPECT_EQ (midi.chordAt (10.0 + 2.0 * extra).newest, static_cast<int> (extra % 128));
    EXPECT_EQ (midi.chordAt (10.0 + 2.0 * extra + 1.0).newest, static_cast<int> (extra % 128));
    // Spot checks every 997th kept snapshot, at its own time and one sample later.
    for (std::uint64_t i = extra; i < total; i += 997)
    {
        EXPECT_EQ (midi.chordAt (static_cast<double> (10 + 2 * i)).newest, static_cast<int> (i % 128)) << i;
        EXPECT_EQ (midi.chordAt (static_cast<double> (11 + 2 * i)).newest, static_cast<int> (i % 128)) << i;
    }
    EXPECT_EQ (midi.chordAt (1e18).newest, static_cast<int> ((total - 1) % 128));
}

TEST (MidiControl, PanicRecordsAnEmptyChord)
{
    // The pedal is down on channel 0 only. Sixteen notes on sixteen channels leave the eight
    // newest in the chord.
    MidiControl midi;
    midi.event (0, cc | 0, 64, 127);
    for (int ch = 0; ch < 16; ++ch)
        midi.event (static_cast<std::uint64_t> (ch), on | ch, 40 + ch, 100);
    EXPECT_EQ (midi.liveChord().count, 8);
    for (int ch = 0; ch < 16; ++ch)
        midi.event (500, cc | ch, 120, 0);
    EXPECT_EQ (midi.liveChord().count, 0);
    EXPECT_EQ (midi.chordAt (500).newest, -1);
    EXPECT_EQ (midi.chordAt (499).count, 8);
    // The pedal went up with the panic: a new note ends at its note off.
    midi.event (600, on, 50, 100);
    midi.event (700, off, 50, 0);
    EXPECT_EQ (midi.liveChord().count, 0);
}

TEST (MidiControl, ModulationControllerNumber)
{
    MidiControl midi;
    EXPECT_EQ (midi.modulationController(), 1);
    midi.event (0, cc, 1, 127);
    EXPECT_EQ (midi.liveChord().modulation, 1.0f);

    midi.setModulationController (1); // unchanged: value kept
    EXPECT_EQ (midi.liveChord().modulation, 1.0f);
    midi.setModulationController (11); // changed: value restarts at 0
    EXPECT_EQ (midi.liveChord().modulation, 0.0f);
    midi.event (1, cc, 1, 127);
    EXPECT_EQ (midi.liveChord().modulation, 0.0f);
    EXPECT_EQ (midi.snapshotCount(), 1u); // controller 1 is now an ordinary one
    midi.event (2, cc, 11, 127);
    EXPECT_EQ (midi.liveChord().modulation, 1.0f);

    // Controller numbers are clamped to 0..119: 500 becomes 119 and -3 becomes 0.
    midi.setModulationController (500);
    EXPECT_EQ (midi.modulationController(), 119);
    midi.setModulationController (-3);
    EXPECT_EQ (midi.modulationController(), 0);

    // The pedal number as modulation source drives both.
    midi.setModulationController (64);
    midi.event (3, on, 60, 100);
    // Controller 64 at 127 sets modulation to 1.0 and also puts the pedal down, so the note off at
    // time 5 leaves note 60 sounding.
    midi.event (4, cc, 64, 127);
    midi.event (5, off, 60, 0);
    EXPECT_EQ (midi.liveChord().modulation, 1.0f);
    EXPECT_EQ (midi.liveChord().count, 1);

    // reset ends everything but keeps the number.
    midi.reset();
    EXPECT_EQ (midi.modulationController(), 64);
    EXPECT_EQ (midi.snapshotCount(), 0u);
    EXPECT_EQ (midi.liveChord().count, 0);
    EXPECT_EQ (midi.liveChord().newest, -1);
    EXPECT_EQ (midi.liveChord().modulation, 0.0f);
    EXPECT_EQ (midi.chordAt (1e9).newest, -1);
    // A note off after the reset finds no pedal and no note.
    midi.event (0, off, 60, 0);
    EXPECT_EQ (midi.liveChord().count, 0);
}

TEST (MidiControl, RandomTrafficKeepsTheChordConsistent)
{
    // Random notes, pedals and controllers on four channels, checked against
    // a plain model of who sounds.
    MidiControl midi;
    // Per channel and note: held while the key is down, and sounding while held or kept by the
    // pedal. stamp counts strikes so that the newest sort first.
    struct Model
    {
        bool held = false, sounding = false;
        std::uint64_t stamp = 0;
    };
    // Indexed as channel * 128 + note, matching the slot lookup below.
    std::vector<Model> model (16 * 128);
    bool pedal[16] = {};
    std::uint64_t counter = 0;
    std::uint32_t seed = 12345;
    // Linear congruential generator with a fixed seed, so every run replays the same traffic. The
    // shift discards the low bits before the modulo.
    auto rnd = [&seed] (std::uint32_t n)
    {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (std::uint64_t t = 0; t < 20000; ++t)
    {
        const int ch = static_cast<int> (rnd (4));
        const int note = 48 + static_cast<int> (rnd (24));
        // kind 0..8 is a note on, 9..17 a note off and 18..19 a pedal change, so note traffic
        // dominates.
        const auto kind = rnd (20);
        auto& slot = model[static_cast<std::size_t> (ch * 128 + note)];
        if (kind < 9)
        {
            // Velocity is 1..127, never 0, so every strike is a real note on and not a disguised
            // note off.
            midi.event (t, on | ch, note, 1 + static_cast<int> (rnd (127)));
            slot.held = slot.sounding = true;
            slot.stamp = ++counter;
        }
        else if (kind < 18)
        {
            midi.event (t, off | ch, note, 0);
            slot.held = false;
            if (! pedal[ch])
                slot.sounding = false;
        }
        else
        {
            const bool down = rnd (2) == 0;
            midi.event (t, cc | ch, 64, down ? 127 : 0);
            pedal[ch] = down;
            // Pedal up on a channel silences every note of that channel whose key is no longer
            // held.
            if (! down)
                for (int n = 0; n < 128; ++n)
                    if (! model[static_cast<std::size_t> (ch * 128 + n)].held)
                        model[static_cast<std::size_t> (ch * 128 + n)].sounding = false;
        }
        // Expected chord: the sounding notes sorted by descending stamp using reverse iterators,
        // then cut to eight. Stamps are unique, so there are no ties.
        std::vector<std::pair<std::uint64_t, int>> sounding;
        for (std::size_t i = 0; i < model.size(); ++i)
            if (model[i].sounding)
                sounding.emplace_back (model[i].stamp, static_cast<int> (i % 128));
        std::sort (sounding.rbegin(), sounding.rend());
        std::vector<int> expected;
        for (std::size_t k = 0; k < sounding.size() && k < 8; ++k)
            expected.push_back (sounding[k].second);
        ASSERT_EQ (notesOf (midi.liveChord()), expected) << t;
        checkWellFormed (midi.liveChord());
    }
}

TEST (MidiControl, EventAndChordAtAllocateNothing)
{
    // Created before the scope opens, so its own construction is not counted.
    auto midi = std::make_unique<MidiControl>();
    test::AllocationScope scope;
    int found = 0;
    for (std::uint64_t t = 0; t < 40000; ++t)
    {
        // One message in three is a note on and the rest are note offs, spread over all channels
        // and notes. chordAt looks back to half the current time, so it reads older snapshots.
        midi->event (t, (t % 3 == 0 ? on : off) | static_cast<int> (t % 16), static_cast<int> (t % 128), 100);
        found += midi->chordAt (static_cast<double> (t / 2)).count;
    }
    midi->reset();
    midi->setModulationController (7);
    EXPECT_EQ (scope.allocations(), 0u);
    // Shows that the lookups returned sounding notes, so the allocation count covered real work.
    EXPECT_GT (found, 0);
}
} // namespace talvery::dsp
