#pragma once

#include "core/State.h"
#include "engine/MidiControl.h"
#include "engine/PitchDetector.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace talvery::dsp
{
// The pitch correction in force from one detector frame on.
struct CorrectionFrame
{
    double time = 0.0;         // the detector frame's centreSample
    double semitones = 0.0;    // correction to apply there; 0 when unvoiced
    float hz = 0.0f;           // the frame's hz
    bool voiced = false;       // the frame's voicing
    float secondHz = 0.0f;     // hz of the second frame, else the frame's own
    bool secondVoiced = false; // voicing of the second frame, else the frame's own
};

// Turns detector frames into a correction in semitones (scale lock, hard tune,
// fixed note or MIDI note, with hysteresis, tolerance, amount, expression
// retain, humanize and retune speed) and keeps the last 256 results by sample
// time for the delayed stages that apply them. Engine thread only; at() updates
// a lookup cache, so it is not safe from two threads at once.
class Correction
{
public:
    static constexpr std::uint64_t ringCapacity = 256;

    Correction() noexcept;

    // Back to the empty ring and the initial pitch state.
    void reset() noexcept;

    // One detector frame. `second`, when given, is recorded alongside (the
    // engine passes its ungated frame there).
    void frame (const PitchFrame& frame,
                const ui::State& state,
                const MidiControl& midi,
                double sampleRate,
                const PitchFrame* second = nullptr) noexcept;

    // The stored frame nearest to `time` (an exact tie goes to the later one);
    // the empty frame when none is stored.
    CorrectionFrame at (double time) const noexcept
    {
        // Most look-ups land near the last one: answered here while it stays
        // nearest. A missing neighbour stands at infinity, never nearer; a
        // time that is not finite or beyond 1e90 fails the first test.
        if (cursorValid && std::abs (time) < 1e90)
        {
            const double distance = std::abs (cursorTimes[1] - time);
            if (distance <= std::abs (cursorTimes[0] - time) && distance < std::abs (cursorTimes[2] - time))
                return cursorFrame;
        }
        return find (time);
    }

    // After at (time), for a time that is a whole number: the latest whole
    // number through which at() gives that same frame at every whole number
    // from `time` on, while the ring stays as it is (`revision`); `time`
    // itself when nothing more is known. Frame times and these times are
    // whole sample counts, so the distances are exact and the nearest frame
    // changes only where twice the time reaches the sum of two frame times.
    double sameThrough (double time) const noexcept;

    // Changes whenever the stored frames do (a frame or a reset).
    std::uint64_t revision() const noexcept { return revisionCount; }

    // Readouts: the note chosen for the last voiced frame (-1 none) and the
    // smoothed correction in semitones.
    std::int32_t targetNote() const noexcept { return target; }
    double correction() const noexcept { return correctionSemitones; }

    std::uint64_t frameCount() const noexcept { return count; }

    // No stored frame corrects: every at() answers 0 semitones.
    bool correctsNothing() const noexcept { return correcting == 0; }

private:
    const CorrectionFrame& entry (std::uint64_t k) const noexcept;
    // at() away from the last frame found: searches the ring.
    CorrectionFrame find (double time) const noexcept;

    std::array<CorrectionFrame, ringCapacity> ring {};
    std::uint64_t writeIndex = 0;
    std::uint64_t count = 0;
    // Ring slots whose semitones are not 0.
    std::uint64_t correcting = 0;
    std::int32_t target = -1;
    double slowPitch = 69.0;   // 80 ms smoothing, note number
    double smoothPitch = 69.0; // 150 ms smoothing, restarted on jumps
    double correctionSemitones = 0.0;
    bool active = false;
    bool ordered = true;
    std::uint64_t revisionCount = 0;
    // The last frame found and the times of it and its two neighbours: while a
    // look-up stays nearest to it, at() answers without touching the ring.
    mutable bool cursorValid = false;
    mutable std::array<double, 3> cursorTimes {};
    mutable CorrectionFrame cursorFrame {};
};

// The note of the 12-bit pitch-class mask nearest to a (fractional) note
// number; lower on a tie; a mask of 0 allows every class; 60 for NaN.
int nearestScaleNote (double pitch, std::uint32_t mask) noexcept;

// Moves `note` by the number of scale steps that `interval` semitones span
// above root + 60 in the mask; 0..127.
int diatonicNote (int note, int interval, int root, std::uint32_t mask) noexcept;
} // namespace talvery::dsp
