/*
 * Tracks note and sustain state for 16 channels of 128 notes and turns each handled message into a
 * chord snapshot. event updates the slots and the sounding list, rebuildChord derives the live
 * chord from the eight most recently started sounding notes, and recordSnapshot appends that chord
 * to a fixed ring, stamped with the event time. chordAt binary-searches the ring for the chord in
 * force at a past time. The search relies on snapshot times that only increase: an event at the
 * same or an earlier time is folded into the newest snapshot.
 */
#include "engine/MidiControl.h"

#include <algorithm>

namespace talvery::dsp
{
MidiControl::MidiControl()
    : ring (std::make_unique<Snapshot[]> (snapshotCapacity))
{
    reset();
}

void MidiControl::reset() noexcept
{
    slots.fill (Slot {});
    soundingLength = 0;
    sustain.fill (false);
    ringWrite = 0;
    ringCount = 0;
    noteOnCounter = 0;
    // Clearing live also zeroes the modulation value; modulationCc is left as it is.
    live = MidiChord {};
}

void MidiControl::setModulationController (int controller) noexcept
{
    const auto cc = static_cast<std::int32_t> (std::clamp (controller, 0, 119));
    // Setting the same number keeps the value. No snapshot is recorded here, so chordAt returns
    // the old modulation until the next recorded event.
    if (cc != modulationCc)
        live.modulation = 0.0f;
    modulationCc = cc;
}

void MidiControl::addSounding (int slot) noexcept
{
    // Callers check sounding first, because adding a slot twice would list it twice. The list has
    // room for every slot, so it cannot overflow.
    Slot& s = slots[static_cast<std::size_t> (slot)];
    s.listIndex = static_cast<std::int32_t> (soundingLength);
    s.sounding = true;
    soundingList[soundingLength++] = slot;
}

void MidiControl::removeSounding (int slot) noexcept
{
    Slot& s = slots[static_cast<std::size_t> (slot)];
    if (! s.sounding)
        return;
    // This is a constant-time swap-remove: the last entry moves into the freed index and its
    // listIndex follows it. When the slot is itself last, both writes hit the same entry, so
    // clearing listIndex must come after them.
    const auto index = static_cast<std::size_t> (s.listIndex);
    const std::int32_t last = soundingList[soundingLength - 1];
    soundingList[index] = last;
    slots[static_cast<std::size_t> (last)].listIndex = static_cast<std::int32_t> (index);
    --soundingLength;
    s.sounding = false;
    s.listIndex = -1;
}

void MidiControl::event (std::uint64_t time, int status, int data1, int data2) noexcept
{
    const int channel = status & 0x0F;
    const int type = status & 0xF0;
    const int d1 = std::clamp (data1, 0, 127);
    const int d2 = std::clamp (data2, 0, 127);
    // Slots are indexed as channel * 128 + note. For example, channel 2, note 60 is slot 316.
    const int base = channel * noteCount;

    if (type == 0xB0)
    {
        // This is tested before the other controllers, so a modulation number of 64 also works the
        // pedal.
        const bool modulationChange = d1 == modulationCc;
        if (modulationChange)
            live.modulation = static_cast<float> (d2) / 127.0f;

        if (d1 == 64)
        {
            sustain[static_cast<std::size_t> (channel)] = d2 > 63;
            // Lifting the pedal ends only the notes whose keys are already up; keys still down
            // keep sounding.
            if (d2 <= 63)
                for (int n = 0; n < noteCount; ++n)
                    if (slots[static_cast<std::size_t> (base + n)].sounding && ! slots[static_cast<std::size_t> (base + n)].held)
                        removeSounding (base + n);
        }
        else if (d1 == 120 || d1 == 123)
        {
            // All notes off (120) and all sound off (123) end every note on the channel, whether
            // its key is down or not.
            for (int n = 0; n < noteCount; ++n)
            {
                slots[static_cast<std::size_t> (base + n)].held = false;
                removeSounding (base + n);
            }
            sustain[static_cast<std::size_t> (channel)] = false;
        }
        else if (d1 == 121)
        {
            sustain[static_cast<std::size_t> (channel)] = false;
            live.modulation = 0.0f;
            // Reset all controllers ends sustained notes but leaves notes whose keys are down.
            for (int n = 0; n < noteCount; ++n)
                if (slots[static_cast<std::size_t> (base + n)].sounding && ! slots[static_cast<std::size_t> (base + n)].held)
                    removeSounding (base + n);
        }
        else if (! modulationChange)
        {
            return;
        }
        // A modulation change alone still records a snapshot, so delayed
        // readers see the new value from its time on.
    }
    else if (type == 0x90 && d2 >= 1)
    {
        const int index = base + d1;
        Slot& s = slots[static_cast<std::size_t> (index)];
        // A re-struck note keeps its place in the list but gets a fresh stamp, so it becomes the
        // newest note.
        if (! s.sounding)
            addSounding (index);
        s.stamp = ++noteOnCounter;
        s.held = true;
        s.velocity = static_cast<float> (d2) / 127.0f;
    }
    else if (type == 0x80 || type == 0x90)
    {
        // This handles note-off and note-on with velocity 0. While sustained, the slot stays
        // sounding with held false until the pedal lifts.
        const int index = base + d1;
        slots[static_cast<std::size_t> (index)].held = false;
        if (! sustain[static_cast<std::size_t> (channel)])
            removeSounding (index);
    }
    else
    {
        return;
    }

    rebuildChord();
    recordSnapshot (time);
}

void MidiControl::rebuildChord() noexcept
{
    // Ordered top eight by stamp, kept by insertion in one pass.
    std::array<std::uint64_t, chordSize> stamps {};
    std::array<int, chordSize> kept {};
    int keptCount = 0;
    for (std::uint64_t i = 0; i < soundingLength; ++i)
    {
        const int slot = soundingList[i];
        const std::uint64_t stamp = slots[static_cast<std::size_t> (slot)].stamp;
        // Stamps come from an incrementing counter and never repeat. Once eight are kept, a stamp
        // not above the smallest is older than all of them.
        if (keptCount == chordSize && stamp <= stamps[chordSize - 1])
            continue;
        // When the array is full, the smallest (last) entry is overwritten, and the loop shifts
        // entries down so stamps stay in descending order.
        int pos = keptCount < chordSize ? keptCount++ : chordSize - 1;
        while (pos > 0 && stamps[static_cast<std::size_t> (pos - 1)] < stamp)
        {
            stamps[static_cast<std::size_t> (pos)] = stamps[static_cast<std::size_t> (pos - 1)];
            kept[static_cast<std::size_t> (pos)] = kept[static_cast<std::size_t> (pos - 1)];
            --pos;
        }
        stamps[static_cast<std::size_t> (pos)] = stamp;
        kept[static_cast<std::size_t> (pos)] = slot;
    }

    const float modulation = live.modulation;
    live = MidiChord {};
    live.modulation = modulation;
    for (int k = 0; k < keptCount; ++k)
        live.notes[static_cast<std::size_t> (k)] = kept[static_cast<std::size_t> (k)] % noteCount;
    live.count = keptCount;
    if (keptCount > 0)
    {
        live.newest = live.notes[0];
        live.velocity = slots[static_cast<std::size_t> (kept[0])].velocity;
    }
}

const MidiControl::Snapshot& MidiControl::entry (std::uint64_t k) const noexcept
{
    // k = 0 is the oldest snapshot held. For example, with ringWrite 5 and a full ring, entry 0 is
    // at index 5.
    return ring[(ringWrite + snapshotCapacity - ringCount + k) % snapshotCapacity];
}

void MidiControl::recordSnapshot (std::uint64_t time) noexcept
{
    if (ringCount > 0)
    {
        Snapshot& newest = ring[(ringWrite + snapshotCapacity - 1) % snapshotCapacity];
        // An event at the same or an earlier time replaces the newest chord instead of appending,
        // which keeps snapshot times strictly increasing.
        if (newest.time >= time)
        {
            newest.chord = live;
            return;
        }
    }
    ring[ringWrite] = Snapshot { time, live };
    ringWrite = (ringWrite + 1) % snapshotCapacity;
    // Once the ring is full, each append overwrites the oldest snapshot.
    ringCount = std::min (ringCount + 1, snapshotCapacity);
}

MidiChord MidiControl::chordAt (double time) const noexcept
{
    const std::uint64_t n = ringCount;
    if (n == 0)
        return {};
    std::uint64_t lo = 0;
    std::uint64_t hi = n;
    // The loop finds the first snapshot later than time; the one before it is the last snapshot at
    // or before time.
    while (lo < hi)
    {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (time < static_cast<double> (entry (mid).time))
            hi = mid;
        else
            lo = mid + 1;
    }
    // Here time precedes every snapshot still held, including when older ones have been
    // overwritten.
    if (lo == 0)
        return {};
    return entry (lo - 1).chord;
}
} // namespace talvery::dsp
