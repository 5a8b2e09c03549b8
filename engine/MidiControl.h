#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace talvery::dsp
{
// The sounding MIDI notes at one sample time: up to eight, most recently
// started first.
struct MidiChord
{
    std::array<std::int32_t, 8> notes {}; // entries at and beyond count are 0
    std::int32_t count = 0;               // 0..8
    std::int32_t newest = -1;             // notes[0], -1 when no note sounds
    float velocity = 0.0f;                // of the newest note, 0..1
    float modulation = 0.0f;              // modulation controller value, 0..1
};

// MIDI state of one voice engine: notes and sustain per channel, one
// modulation controller, and a memory of the chords in force at past sample
// times so that delayed audio sees the notes held when it entered.
// One thread at a time; event, chordAt and reset never allocate.
class MidiControl
{
public:
    static constexpr int channelCount = 16;
    static constexpr int noteCount = 128;
    static constexpr int chordSize = 8;
    static constexpr std::uint64_t snapshotCapacity = 32768;

    MidiControl();
    MidiControl (const MidiControl&) = delete;
    MidiControl& operator= (const MidiControl&) = delete;
    MidiControl (MidiControl&&) noexcept = default;
    MidiControl& operator= (MidiControl&&) noexcept = default;

    // Ends every note and forgets the chord memory; keeps the modulation
    // controller number.
    void reset() noexcept;

    // One channel message (status byte, two data bytes) taking effect at
    // sample `time` on the engine's clock.
    void event (std::uint64_t time, int status, int data1, int data2) noexcept;

    // The chord of the newest snapshot at or before `time`; the empty chord
    // when there is none.
    MidiChord chordAt (double time) const noexcept;

    // The state after the latest handled message.
    const MidiChord& liveChord() const noexcept { return live; }

    // Which controller drives the chord's modulation (clamped to 0..119);
    // a change of number zeroes the live modulation.
    void setModulationController (int controller) noexcept;
    std::int32_t modulationController() const noexcept { return modulationCc; }

    // Snapshots currently held in the chord memory, 0..snapshotCapacity.
    std::uint64_t snapshotCount() const noexcept { return ringCount; }

private:
    struct Slot
    {
        std::uint64_t stamp = 0;
        bool held = false;
        bool sounding = false;
        float velocity = 0.0f;
        std::int32_t listIndex = -1;
    };

    struct Snapshot
    {
        std::uint64_t time = 0;
        MidiChord chord;
    };

    static constexpr int slotCount = channelCount * noteCount;

    void addSounding (int slot) noexcept;
    void removeSounding (int slot) noexcept;
    void rebuildChord() noexcept;
    void recordSnapshot (std::uint64_t time) noexcept;
    const Snapshot& entry (std::uint64_t k) const noexcept;

    std::int32_t modulationCc = 1;
    std::array<Slot, slotCount> slots {};
    std::array<std::int32_t, slotCount> soundingList {};
    std::uint64_t soundingLength = 0;
    std::array<bool, channelCount> sustain {};
    std::unique_ptr<Snapshot[]> ring; // snapshotCapacity entries, allocated once
    std::uint64_t ringWrite = 0;
    std::uint64_t ringCount = 0;
    std::uint64_t noteOnCounter = 0;
    MidiChord live;
};
} // namespace talvery::dsp
