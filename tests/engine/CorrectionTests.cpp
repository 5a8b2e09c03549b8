#include "engine/Correction.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace talvery::dsp
{
namespace
{
constexpr double rate = 48000.0;
constexpr std::uint32_t cMajor = (1u << 0) | (1u << 2) | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 9) | (1u << 11);
const double hardTune = 1.0 - std::exp (-1.0);

float hzOf (double note, double a4 = 440.0)
{
    return static_cast<float> (a4 * std::pow (2.0, (note - 69.0) / 12.0));
}

PitchFrame voicedFrame (double note, std::uint64_t centre)
{
    PitchFrame f;
    f.voiced = true;
    f.hz = hzOf (note);
    f.rawHz = f.hz;
    f.clarity = 0.95f;
    f.levelDb = -20.0f;
    f.centreSample = centre;
    return f;
}

PitchFrame unvoicedFrame (std::uint64_t centre)
{
    PitchFrame f;
    f.centreSample = centre;
    return f;
}

// A state that corrects plainly: full amount, no tolerance, hysteresis,
// expression or humanize; the scale as given.
ui::State plainState (int mode, int scale = 4, int root = 0)
{
    ui::State s;
    s.set (ui::pitchMode, static_cast<float> (mode));
    s.set (ui::pitchScale, static_cast<float> (scale));
    s.set (ui::pitchRoot, static_cast<float> (root));
    s.set (ui::pitchAmount, 100.0f);
    s.set (ui::pitchTolerance, 0.0f);
    s.set (ui::pitchHysteresis, 0.0f);
    s.set (ui::pitchExpression, 0.0f);
    s.set (ui::pitchHumanize, 0.0f);
    s.set (ui::pitchRetune, 0.0f);
    s.set (ui::pitchEnabled, 1.0f);
    return s;
}

ui::State emptyScale (int mode)
{
    ui::State s = plainState (mode, 5);
    for (int n = 0; n < 12; ++n)
        s.set (static_cast<ui::Key> (ui::scaleNote0 + n), 0.0f);
    return s;
}

// Feeds one voiced frame per 240 samples at the given notes; returns the
// correction after each.
std::vector<double> feed (Correction& c, const ui::State& s, const MidiControl& midi, const std::vector<double>& notes, std::uint64_t start = 1000)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        c.frame (voicedFrame (notes[i], start + 240 * i), s, midi, rate);
        out.push_back (c.correction());
    }
    return out;
}
} // namespace

TEST (Correction, NearestScaleNote)
{
    struct Case
    {
        double pitch;
        std::uint32_t mask;
        int expected;
    };
    const Case cases[] = {
        { 60.4, cMajor, 60 },
        { 61.0, cMajor, 60 },   // tie: lower
        { 61.01, cMajor, 62 },
        { 61.3, 0, 61 },        // empty mask: every class
        { 66.0, cMajor, 65 },   // F# between F and G: lower
        { -20.0, cMajor, 0 },
        { -0.4, cMajor, 0 },
        { 200.0, cMajor, 127 }, // 127 is a G
        { 139.0, 1u, 120 },     // only C: the highest C
        { 127.0, 1u << 1, 121 },
        { std::numeric_limits<double>::quiet_NaN(), cMajor, 60 },
        { std::numeric_limits<double>::infinity(), cMajor, 60 },
        { -std::numeric_limits<double>::infinity(), cMajor, 60 },
        { 64.0, 1u << 12, 60 }, // no pitch class among the twelve
    };
    for (const auto& c : cases)
        EXPECT_EQ (nearestScaleNote (c.pitch, c.mask), c.expected) << c.pitch << " mask " << c.mask;
}

TEST (Correction, DiatonicNote)
{
    const std::uint32_t dMajor = ((0xAB5u << 2) | (0xAB5u >> 10)) & 0xFFFu;
    struct Case
    {
        int note, interval, root;
        std::uint32_t mask;
        int expected;
        const char* what;
    };
    const Case cases[] = {
        { 62, 4, 0, cMajor, 65, "a third above D is F" },
        { 62, 3, 0, cMajor, 64, "3 semitones snap down to D: one step" },
        { 64, 4, 0, cMajor, 67, "E up a third is G" },
        { 71, 4, 0, cMajor, 74, "B up a third crosses the octave" },
        { 60, 12, 0, cMajor, 72, "octave" },
        { 64, -3, 0, cMajor, 60, "third below E is C" },
        { 61, 4, 0, cMajor, 64, "a non-scale note snaps first (C# -> C)" },
        { 64, 4, 2, dMajor, 67, "D major: E up a third is G" },
        { 66, 4, 2, dMajor, 69, "D major: F# up a third is A" },
        { 125, 12, 0, cMajor, 127, "clamped at 127" },
        { 0, -12, 0, cMajor, 0, "negative degree" },
        { 5, -24, 0, cMajor, 0, "far below" },
        { 60, 4, 0, 0u, 127, "empty mask" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (diatonicNote (c.note, c.interval, c.root, c.mask), c.expected) << c.what;
}

TEST (Correction, RetuneSpeedAndHardTuneFactor)
{
    MidiControl midi;
    // 30 cents sharp of A4 on the chromatic scale: wanted -0.3 every frame.
    const std::vector<double> notes (6, 69.3);
    struct Case
    {
        int mode;
        float retune;
        double k;
    };
    const Case cases[] = {
        { 2, 250.0f, hardTune }, // Hard Tune ignores the retune time
        { 2, 0.0f, hardTune },
        { 1, 35.0f, 1.0 - std::exp (-5.0 / 35.0) },
        { 1, 0.0f, hardTune }, // times shorter than a frame act as one frame
        { 1, 250.0f, 1.0 - std::exp (-5.0 / 250.0) },
        { 3, 100.0f, 1.0 - std::exp (-5.0 / 100.0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " retune " << c.retune);
        ui::State s = plainState (c.mode);
        s.set (ui::pitchRetune, c.retune);
        s.set (ui::pitchFixed, 69.0f);
        Correction corr;
        const auto out = feed (corr, s, midi, notes);
        for (std::size_t n = 0; n < out.size(); ++n)
            EXPECT_NEAR (out[n], -0.3 * (1.0 - std::pow (1.0 - c.k, static_cast<double> (n + 1))), 1e-5) << n;
        EXPECT_EQ (corr.targetNote(), 69);
        // The same at every sample rate: frames count as 5 ms.
        Correction other;
        for (std::size_t n = 0; n < notes.size(); ++n)
            other.frame (voicedFrame (notes[n], 1000 + 441 * n), s, midi, 88200.0);
        EXPECT_NEAR (other.correction(), out.back(), 1e-12);
    }
}

TEST (Correction, AmountToleranceAndClamp)
{
    MidiControl midi;
    struct Case
    {
        const char* what;
        double pitch;
        float amount, tolerance;
        int scale;
        double wanted;
    };
    const Case cases[] = {
        { "30 cents off, no tolerance", 69.3, 100.0f, 0.0f, 4, -0.3 },
        { "30 cents off within 50 cents", 69.3, 100.0f, 50.0f, 4, 0.0 },
        { "70 cents off, 50 cents tolerance", 61.3, 100.0f, 50.0f, 1, 0.2 }, // C major: C#+30 -> D
        { "half amount", 69.3, 50.0f, 0.0f, 4, -0.15 },
        { "amount 0", 69.3, 0.0f, 0.0f, 4, 0.0 },
        { "exactly in tune", 69.0, 100.0f, 0.0f, 4, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ui::State s = plainState (2, c.scale);
        s.set (ui::pitchAmount, c.amount);
        s.set (ui::pitchTolerance, c.tolerance);
        Correction corr;
        const auto out = feed (corr, s, midi, std::vector<double> (40, c.pitch));
        EXPECT_NEAR (out.back(), c.wanted, 1e-5);
    }

    // A fixed target far away is limited to two octaves.
    ui::State s = plainState (3);
    s.set (ui::pitchFixed, 127.0f);
    Correction corr;
    const auto out = feed (corr, s, midi, std::vector<double> (60, 40.0));
    EXPECT_NEAR (out.back(), 24.0, 1e-9);
}

TEST (Correction, HysteresisHoldsTheTargetAcrossTheMidpoint)
{
    MidiControl midi;
    ui::State s = plainState (2, 1); // C major: E (64) and F (65) are neighbours
    s.set (ui::pitchHysteresis, 15.0f);
    struct Step
    {
        double pitch;
        int target;
    };
    const Step steps[] = {
        { 64.0, 64 },
        { 64.56, 64 }, // nearer F, but not by 0.15 more
        { 64.59, 65 }, // now 0.18 nearer F
        { 64.44, 65 }, // back toward E: F held
        { 64.41, 64 },
    };
    Correction corr;
    std::uint64_t t = 1000;
    for (const auto& step : steps)
    {
        corr.frame (voicedFrame (step.pitch, t += 240), s, midi, rate);
        EXPECT_EQ (corr.targetNote(), step.target) << step.pitch;
    }

    // Without hysteresis the nearest note wins at once.
    s.set (ui::pitchHysteresis, 0.0f);
    Correction plain;
    plain.frame (voicedFrame (64.0, 1000), s, midi, rate);
    plain.frame (voicedFrame (64.56, 1240), s, midi, rate);
    EXPECT_EQ (plain.targetNote(), 65);

    // An unvoiced frame forgets the target.
    s.set (ui::pitchHysteresis, 15.0f);
    corr.frame (voicedFrame (64.0, t += 240), s, midi, rate);
    corr.frame (unvoicedFrame (t += 240), s, midi, rate);
    EXPECT_EQ (corr.targetNote(), -1);
    corr.frame (voicedFrame (64.56, t += 240), s, midi, rate);
    EXPECT_EQ (corr.targetNote(), 65);
}

TEST (Correction, EmptyMaskAllowsEveryNoteButHoldsNone)
{
    MidiControl midi;
    ui::State s = emptyScale (2);
    ASSERT_EQ (s.noteMask(), 0);
    s.set (ui::pitchHysteresis, 100.0f);
    Correction corr;
    corr.frame (voicedFrame (61.2, 1000), s, midi, rate);
    EXPECT_EQ (corr.targetNote(), 61); // C# is a candidate with no scale
    corr.frame (voicedFrame (61.6, 1240), s, midi, rate);
    EXPECT_EQ (corr.targetNote(), 62); // and a whole semitone of hysteresis holds nothing
}

TEST (Correction, TargetsByMode)
{
    MidiControl midi;
    midi.event (5000, 0x90, 72, 100);
    midi.event (9000, 0x80, 72, 0);
    struct Case
    {
        const char* what;
        int mode, fallback;
        std::uint64_t time;
        int target;
        bool corrects; // toward the target (else the wanted correction is 0)
    };
    const Case cases[] = {
        { "scale lock", 1, 0, 6000, 62, true },
        { "hard tune", 2, 0, 6000, 62, true },
        { "fixed", 3, 0, 6000, 57, true },
        { "natural", 0, 0, 6000, 62, true },
        { "MIDI note held at the frame's time", 4, 0, 6000, 72, true },
        { "MIDI, note played after the frame's time", 4, 1, 4000, 62, true },
        { "MIDI, fallback fixed", 4, 2, 9500, 57, true },
        { "MIDI, fallback scale", 4, 1, 9500, 62, true },
        { "MIDI, fallback off", 4, 0, 9500, 62, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ui::State s = plainState (c.mode, 1);
        s.set (ui::midiFallback, static_cast<float> (c.fallback));
        s.set (ui::pitchFixed, 57.0f);
        Correction corr;
        const double pitch = 62.3;
        for (int n = 0; n < 40; ++n)
            corr.frame (voicedFrame (pitch, c.time + static_cast<std::uint64_t> (n)), s, midi, rate);
        EXPECT_EQ (corr.targetNote(), c.target);
        EXPECT_NEAR (corr.correction(), c.corrects ? c.target - pitch : 0.0, 1e-4);
        EXPECT_NEAR (corr.at (static_cast<double> (c.time) + 39.0).semitones, corr.correction(), 1e-12);
    }
}

TEST (Correction, MidiFallbackOffGlidesToZeroAtTheRetuneSpeed)
{
    MidiControl midi;
    midi.event (0, 0x90, 67, 100);
    midi.event (100000, 0x80, 67, 0);
    ui::State s = plainState (4, 4);
    s.set (ui::midiFallback, 0.0f);
    s.set (ui::pitchRetune, 50.0f);
    const double k = 1.0 - std::exp (-5.0 / 50.0);
    Correction corr;
    std::uint64_t t = 1000;
    for (; t < 100000; t += 240)
        corr.frame (voicedFrame (69.0, t), s, midi, rate);
    EXPECT_NEAR (corr.correction(), -2.0, 1e-3);
    double previous = corr.correction();
    for (int n = 0; n < 10; ++n, t += 240)
    {
        corr.frame (voicedFrame (69.0, t), s, midi, rate);
        EXPECT_NEAR (corr.correction(), previous * (1.0 - k), 1e-9);
        EXPECT_EQ (corr.targetNote(), 69);
        previous = corr.correction();
    }

    // Pitch switched off behaves the same: glide to 0, the target still shown.
    ui::State off = plainState (2, 4);
    Correction other;
    other.frame (voicedFrame (69.3, 1000), off, midi, rate);
    const double first = other.correction();
    off.set (ui::pitchEnabled, 0.0f);
    other.frame (voicedFrame (69.3, 1240), off, midi, rate);
    EXPECT_NEAR (other.correction(), first * (1.0 - hardTune), 1e-12);
    EXPECT_EQ (other.targetNote(), 69);
}

TEST (Correction, UnvoicedFramesClearAndRestartTheGlide)
{
    MidiControl midi;
    const ui::State s = plainState (2);
    Correction corr;
    feed (corr, s, midi, std::vector<double> (10, 69.3));
    EXPECT_NEAR (corr.correction(), -0.3, 1e-4);

    PitchFrame second = voicedFrame (70.0, 0);
    corr.frame (unvoicedFrame (4000), s, midi, rate, &second);
    EXPECT_EQ (corr.correction(), 0.0);
    EXPECT_EQ (corr.targetNote(), -1);
    const CorrectionFrame stored = corr.at (4000.0);
    EXPECT_EQ (stored.time, 4000.0);
    EXPECT_EQ (stored.semitones, 0.0);
    EXPECT_FALSE (stored.voiced);
    EXPECT_EQ (stored.hz, 0.0f);
    EXPECT_TRUE (stored.secondVoiced);
    EXPECT_EQ (stored.secondHz, second.hz);

    // A voiced frame with hz 0 or NaN takes the unvoiced path too.
    PitchFrame broken = voicedFrame (69.0, 4240);
    broken.hz = std::numeric_limits<float>::quiet_NaN();
    corr.frame (broken, s, midi, rate);
    EXPECT_EQ (corr.correction(), 0.0);
    EXPECT_EQ (corr.at (4240.0).semitones, 0.0);

    // The glide restarts from 0.
    corr.frame (voicedFrame (69.3, 4480), s, midi, rate);
    EXPECT_NEAR (corr.correction(), -0.3 * hardTune, 1e-5);
    EXPECT_EQ (corr.at (4480.0).secondHz, corr.at (4480.0).hz);
}

namespace
{
// Standard deviation of the corrected pitch (detected + correction) over the
// last frames of a 6 Hz, +-40 cent vibrato around A4.
double correctedVibrato (ui::State s)
{
    MidiControl midi;
    Correction corr;
    std::vector<double> corrected;
    for (int n = 0; n < 400; ++n)
    {
        const double note = 69.0 + 0.4 * std::sin (2.0 * std::numbers::pi * 6.0 * n * 0.005);
        corr.frame (voicedFrame (note, 1000 + 240 * static_cast<std::uint64_t> (n)), s, midi, rate);
        if (n >= 200)
            corrected.push_back (note + corr.correction());
    }
    double mean = 0.0, var = 0.0;
    for (double v : corrected)
        mean += v;
    mean /= static_cast<double> (corrected.size());
    for (double v : corrected)
        var += (v - mean) * (v - mean);
    return std::sqrt (var / static_cast<double> (corrected.size()));
}
} // namespace

TEST (Correction, ExpressionAndHumanizeKeepVibrato)
{
    const double input = 0.4 / std::sqrt (2.0);
    ui::State hard = plainState (2);
    EXPECT_LT (correctedVibrato (hard), 0.2 * input); // hard tune flattens it

    ui::State expression = hard;
    expression.set (ui::pitchExpression, 100.0f);
    EXPECT_NEAR (correctedVibrato (expression), input, 0.1 * input);

    ui::State natural = plainState (0);
    natural.set (ui::pitchHumanize, 100.0f);
    EXPECT_GT (correctedVibrato (natural), 0.9 * input);
    natural.set (ui::pitchHumanize, 0.0f);
    EXPECT_LT (correctedVibrato (natural), 0.2 * input);
}

TEST (Correction, JumpRestartsTheSmoothedPitch)
{
    // With expression retain at 100 % only the smoothed pitch is corrected.
    MidiControl midi;
    ui::State s = plainState (2);
    s.set (ui::pitchExpression, 100.0f);

    // A jump of a whole tone lands in tune: smoothing restarts there, no correction.
    Correction jump;
    feed (jump, s, midi, std::vector<double> (30, 69.0));
    jump.frame (voicedFrame (71.0, 20000), s, midi, rate);
    EXPECT_NEAR (jump.correction(), 0.0, 1e-5);

    // A step of 0.4 is followed slowly (150 ms): the smoothed pitch is still
    // near 69, so the wanted correction toward 69 is tiny.
    Correction step;
    feed (step, s, midi, std::vector<double> (30, 69.0));
    step.frame (voicedFrame (69.4, 20000), s, midi, rate);
    const double smoothed = 69.0 + 0.4 * (1.0 - std::exp (-240.0 / (0.15 * rate)));
    EXPECT_NEAR (step.correction(), (69.0 - smoothed) * hardTune, 1e-5);
}

TEST (Correction, AtReturnsTheNearestFrame)
{
    MidiControl midi;
    const ui::State s = plainState (2);
    Correction corr;
    EXPECT_EQ (corr.at (0.0).time, 0.0);
    EXPECT_FALSE (corr.at (123.0).voiced);

    // Entries at 1000, 1240, ... each with a distinct hz.
    for (int n = 0; n < 10; ++n)
        corr.frame (voicedFrame (60.0 + n, 1000 + 240 * static_cast<std::uint64_t> (n)), s, midi, rate);
    struct Probe
    {
        double time, expected;
    };
    const Probe probes[] = {
        { 0.0, 1000.0 },     // before the first: the oldest
        { 1000.0, 1000.0 },
        { 1119.9, 1000.0 },
        { 1120.0, 1240.0 },  // exactly between: the later one
        { 1120.1, 1240.0 },
        { 1360.0, 1480.0 },
        { 3160.0, 3160.0 },
        { 99999.0, 3160.0 }, // after the last: the newest
        { 1e95, 3160.0 },
        { 1600.0, 1720.0 },
        { 1599.0, 1480.0 },
    };
    for (const auto& p : probes)
        EXPECT_EQ (corr.at (p.time).time, p.expected) << p.time;
    EXPECT_EQ (corr.at (std::numeric_limits<double>::quiet_NaN()).time, 0.0);
    EXPECT_EQ (corr.at (std::numeric_limits<double>::infinity()).time, 0.0);

    // The cache gives the same answers as a full search, whatever the order of queries.
    std::uint32_t seed = 99;
    for (int i = 0; i < 5000; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double t = 800.0 + static_cast<double> (seed >> 8) / 16777216.0 * 2600.0;
        const double expected = std::clamp (1000.0 + 240.0 * std::floor ((t - 1000.0) / 240.0 + 0.5), 1000.0, 3160.0);
        ASSERT_EQ (corr.at (t).time, expected) << t;
        ASSERT_EQ (corr.at (t + 1.0).time, std::clamp (1000.0 + 240.0 * std::floor ((t + 1.0 - 1000.0) / 240.0 + 0.5), 1000.0, 3160.0));
    }
}

// A whole-number time walking up one at a time gets the same frame from at()
// through sameThrough's bound and a different one right after it (unless the
// bound is open): frame gaps with odd and even sums (a tie at the midpoint
// goes to the later frame), gaps of 1 and 2, a lone frame, an out-of-order
// ring (no promise), and a frame added mid-walk (a new revision).
TEST (Correction, SameThroughBoundsTheWalkExactly)
{
    MidiControl midi;
    const ui::State s = plainState (2);
    const std::vector<std::vector<std::uint64_t>> rings = {
        { 1000, 1240, 1481, 1482, 1484, 1725, 2000 },
        { 5000 },
        { 10, 11, 13, 16, 20, 25 },
        { 1000, 2000, 1500, 3000 },
    };
    for (const auto& times : rings)
    {
        Correction corr;
        for (std::size_t i = 0; i < times.size(); ++i)
            corr.frame (voicedFrame (60.0 + static_cast<double> (i), times[i]), s, midi, rate);
        const double first = static_cast<double> (times.front()) - 20.0;
        const double last = static_cast<double> (times.back()) + 20.0;
        int promised = 0;
        for (double t = first; t <= last; t += 1.0)
        {
            const CorrectionFrame here = corr.at (t);
            const double through = corr.sameThrough (t);
            ASSERT_GE (through, t);
            for (double u = t + 1.0; u <= std::min (through, last + 5.0); u += 1.0)
            {
                Correction fresh; // no cursor left over from the walk
                for (std::size_t i = 0; i < times.size(); ++i)
                    fresh.frame (voicedFrame (60.0 + static_cast<double> (i), times[i]), s, midi, rate);
                ASSERT_EQ (fresh.at (u).time, here.time) << t << " through " << through << " at " << u;
                ASSERT_EQ (fresh.at (u).hz, here.hz) << u;
                ++promised;
            }
            if (through < 1e15 && through > t)
                ASSERT_NE (corr.at (through + 1.0).time, here.time) << t << " through " << through;
        }
        const bool ordered = std::is_sorted (times.begin(), times.end());
        if (ordered)
            EXPECT_GT (promised, 0);
        else
            EXPECT_EQ (promised, 0);
    }

    // A new frame changes the revision; a reset too.
    Correction corr;
    corr.frame (voicedFrame (60.0, 1000), s, midi, rate);
    const std::uint64_t before = corr.revision();
    EXPECT_EQ (corr.at (1500.0).time, 1000.0);
    EXPECT_GT (corr.sameThrough (1500.0), 1e15);
    corr.frame (voicedFrame (61.0, 2000), s, midi, rate);
    EXPECT_NE (corr.revision(), before);
    EXPECT_EQ (corr.at (1500.0).time, 2000.0);
    const std::uint64_t added = corr.revision();
    corr.reset();
    EXPECT_NE (corr.revision(), added);
    // Times that are not whole numbers get no promise.
    corr.frame (voicedFrame (60.0, 1000), s, midi, rate);
    corr.frame (voicedFrame (61.0, 2000), s, midi, rate);
    EXPECT_EQ (corr.at (1200.5).time, 1000.0);
    EXPECT_EQ (corr.sameThrough (1200.5), 1200.5);
    // Nor does a time nearer another frame than the last one looked up.
    corr.frame (voicedFrame (62.0, 3000), s, midi, rate);
    EXPECT_EQ (corr.at (2000.0).time, 2000.0);
    EXPECT_EQ (corr.sameThrough (2000.0), 2499.0);
    EXPECT_EQ (corr.sameThrough (1100.0), 1100.0);
}

TEST (Correction, RingKeepsTheNewest256)
{
    MidiControl midi;
    const ui::State s = plainState (2);
    Correction corr;
    for (std::uint64_t n = 0; n < 300; ++n)
        corr.frame (voicedFrame (69.0, 1000 + 240 * n), s, midi, rate);
    EXPECT_EQ (corr.frameCount(), 256u);
    EXPECT_EQ (corr.at (0.0).time, 1000.0 + 240.0 * 44);
    EXPECT_EQ (corr.at (1e12).time, 1000.0 + 240.0 * 299);
    EXPECT_EQ (corr.at (1000.0 + 240.0 * 150 + 100).time, 1000.0 + 240.0 * 150);

    corr.reset();
    EXPECT_EQ (corr.frameCount(), 0u);
    EXPECT_EQ (corr.at (1000.0).time, 0.0);
    EXPECT_EQ (corr.targetNote(), -1);
    EXPECT_EQ (corr.correction(), 0.0);
}

// correctsNothing holds exactly while every frame the ring keeps corrects by
// 0: through in-tune and off-key frames, unvoiced ones, a glide to 0 that
// leaves older corrections in the ring until they are overwritten, and a reset.
TEST (Correction, CorrectsNothingWhileEveryKeptFrameIsZero)
{
    MidiControl midi;
    ui::State s = plainState (2);
    Correction corr;
    EXPECT_TRUE (corr.correctsNothing());
    std::vector<double> kept; // the semitones of every frame fed, newest last
    int nothing = 0, something = 0;
    for (std::uint64_t n = 0; n < 1400; ++n)
    {
        const std::uint64_t centre = 1000 + 240 * n;
        s.set (ui::pitchEnabled, n >= 500 ? 0.0f : 1.0f);
        if (n < 100 || (n >= 1300 && n % 3 == 0))
            corr.frame (voicedFrame (69.0, centre), s, midi, rate); // in tune
        else if (n % 50 == 7)
            corr.frame (unvoicedFrame (centre), s, midi, rate);
        else
            corr.frame (voicedFrame (69.3, centre), s, midi, rate);
        kept.push_back (corr.at (static_cast<double> (centre)).semitones);
        bool zero = true;
        for (std::size_t k = kept.size() > 256 ? kept.size() - 256 : 0; k < kept.size(); ++k)
            zero = zero && kept[k] == 0.0;
        ASSERT_EQ (corr.correctsNothing(), zero) << n;
        (zero ? nothing : something) += 1;
    }
    EXPECT_GT (nothing, 200);
    EXPECT_GT (something, 200);
    corr.frame (voicedFrame (69.3, 1000000), plainState (2), midi, rate);
    EXPECT_FALSE (corr.correctsNothing());
    corr.reset();
    EXPECT_TRUE (corr.correctsNothing());
}

TEST (Correction, OutOfOrderTimesSwitchToTheBackwardScan)
{
    MidiControl midi;
    const ui::State s = plainState (2);
    Correction corr;
    // 1000, 2000, 3000, then 2500 (out of order), then 4000.
    const std::uint64_t times[] = { 1000, 2000, 3000, 2500, 4000 };
    for (std::size_t i = 0; i < 5; ++i)
        corr.frame (voicedFrame (60.0 + static_cast<double> (i), times[i]), s, midi, rate);
    struct Probe
    {
        double time;
        float hzOfNote;
    };
    // The scan runs from the newest back and stops after the first entry not
    // later than the time.
    const Probe probes[] = {
        { 3900.0, 64.0f },
        { 2600.0, 63.0f }, // 2500 is the first not later: the scan stops there
        { 2900.0, 63.0f }, // 2500 is not later; 3000 (nearer) lies before it in the ring but after it in the scan
        { 2100.0, 61.0f }, // 2500, then 3000 later, then 2000: nearest among those
        { 0.0, 60.0f },
    };
    for (const auto& p : probes)
        EXPECT_FLOAT_EQ (corr.at (p.time).hz, hzOf (p.hzOfNote)) << p.time;

    // An equal time also counts as out of order; a reset restores the search.
    corr.reset();
    corr.frame (voicedFrame (60.0, 1000), s, midi, rate);
    corr.frame (voicedFrame (61.0, 1000), s, midi, rate);
    corr.frame (voicedFrame (62.0, 2000), s, midi, rate);
    EXPECT_FLOAT_EQ (corr.at (1000.0).hz, hzOf (61.0)); // the scan meets the newer of the two first
    corr.reset();
    corr.frame (voicedFrame (60.0, 1000), s, midi, rate);
    corr.frame (voicedFrame (61.0, 2000), s, midi, rate);
    EXPECT_FLOAT_EQ (corr.at (1500.0).hz, hzOf (61.0));
}

TEST (Correction, FrameAndAtAllocateNothing)
{
    auto midi = std::make_unique<MidiControl>();
    midi->event (0, 0x90, 64, 100);
    ui::State s = plainState (4);
    auto corr = std::make_unique<Correction>();
    test::AllocationScope scope;
    double sum = 0.0;
    for (std::uint64_t n = 0; n < 2000; ++n)
    {
        corr->frame (voicedFrame (63.7, 1000 + 240 * n), s, *midi, rate);
        for (int k = 0; k < 240; k += 16)
            sum += corr->at (static_cast<double> (1000 + 240 * n + static_cast<std::uint64_t> (k)) - 3000.0).semitones;
    }
    corr->reset();
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_NE (sum, 0.0);
}
} // namespace talvery::dsp

namespace talvery::dsp
{
TEST (Correction, LongGlideToZeroEndsAtZeroNotInDenormals)
{
    MidiControl midi;
    ui::State s = plainState (2);
    Correction corr;
    corr.frame (voicedFrame (69.3, 1000), s, midi, rate);
    s.set (ui::pitchEnabled, 0.0f);
    int subnormal = 0;
    for (std::uint64_t n = 1; n < 2000; ++n)
    {
        corr.frame (voicedFrame (69.3, 1000 + 240 * n), s, midi, rate);
        subnormal += std::fpclassify (corr.correction()) == FP_SUBNORMAL ? 1 : 0;
    }
    EXPECT_EQ (subnormal, 0);
    EXPECT_EQ (corr.correction(), 0.0);
    EXPECT_EQ (std::fpclassify (corr.at (1e12).semitones), FP_ZERO);
}
} // namespace talvery::dsp
