/*
 * Turns detected pitch frames into a per-frame correction in semitones and keeps the results in a
 * ring for lookup by sample time. The free functions snap a pitch to a note allowed by a
 * twelve-bit pitch-class mask, or move a note by scale degrees. Correction::frame picks a target
 * note from the scale, a MIDI note or a fixed note, depending on the mode, and glides the
 * correction toward it. Each call writes one ring entry and invalidates the cursor that find
 * caches and sameThrough reads.
 */
#include "engine/Correction.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace talvery::dsp
{
namespace
{
bool classAllowed (std::uint32_t mask, int note) noexcept
{
    // Tests bit note % 12; note 61, for example, tests bit 1.
    return ((mask >> (note % 12)) & 1u) != 0;
}

// Exact, monotonic linear interpolation from a to b (a at 0, b at 1).
double interpolate (double a, double b, double t) noexcept
{
    // With opposite signs or a zero, the weighted sum gives exactly a at t 0 and b at t 1.
    if ((a <= 0.0 && b >= 0.0) || (a >= 0.0 && b <= 0.0))
        return t * b + (1.0 - t) * a;
    if (t == 1.0)
        return b;
    const double x = a + t * (b - a);
    // Clamping against b keeps rounding from stopping short of b or passing it.
    return (t > 1.0) == (b > a) ? std::max (x, b) : std::min (x, b);
}

// Scale degree counted from note 0: set bits of the mask below the note's
// pitch class plus K per octave.
int degreeIndex (int note, std::uint32_t mask, int perOctave) noexcept
{
    if (note < 1)
        return 0;
    // In C major (bits 0, 2, 4, 5, 7, 9 and 11), note 64 has two scale classes below it, so its
    // degree is 2 + 7 x 5 = 37.
    const std::uint32_t below = mask & ((1u << (note % 12)) - 1u);
    return std::popcount (below) + perOctave * (note / 12);
}
} // namespace

int nearestScaleNote (double pitch, std::uint32_t mask) noexcept
{
    // An empty mask allows all twelve classes.
    const std::uint32_t allowed = mask == 0 ? 0xFFFu : mask;
    int low = 0;
    int high = 127;
    // The search covers the pitch's octave on either side, within 0..127: pitch 64.4 scans 52..76.
    // Pitches outside -12..139 scan the whole range.
    if (std::isfinite (pitch) && pitch >= -12.0 && pitch <= 139.0)
    {
        const int base = pitch < 0.0 ? 0 : static_cast<int> (std::floor (std::min (pitch, 127.0)));
        low = std::max (base, 12) - 12;
        high = std::min (base, 115) + 12;
    }
    // Non-finite pitches find nothing strictly nearer than infinity: 60.
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int i = low; i <= high; ++i)
    {
        if (! classAllowed (allowed, i))
            continue;
        const double distance = std::abs (pitch - static_cast<double> (i));
        // The strict comparison gives ties to the lower note: at 61.5, 61 wins over 62.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = i;
        }
    }
    return best < 0 ? 60 : best;
}

int diatonicNote (int note, int interval, int root, std::uint32_t mask) noexcept
{
    const int perOctave = std::popcount (mask & 0xFFFu);
    // The steps are the scale degrees from the root (placed at 60) to the scale note nearest root
    // + interval. In C major, with root 0 and interval 4, that is 37 - 35 = 2.
    const int steps = degreeIndex (nearestScaleNote (static_cast<double> (root + 60 + interval), mask), mask, perOctave)
                      - degreeIndex (root + 60, mask, perOctave);
    // For note 64 this gives r = 2 + 37 = 39.
    const int r = steps + degreeIndex (nearestScaleNote (static_cast<double> (note), mask), mask, perOctave);
    if (r < 0)
        return 0;
    if (perOctave == 0)
        return 127;
    // Degree 39 with seven classes is octave 5, index 4. The fifth set bit is class 7, so the
    // result is 67.
    const int octave = r / perOctave;
    int j = r % perOctave;
    int pitchClass = 0;
    for (int bit = 0; bit < 12; ++bit)
    {
        if ((mask & (1u << bit)) == 0)
            continue;
        if (j-- == 0)
        {
            pitchClass = bit;
            break;
        }
    }
    return std::min (12 * octave + pitchClass, 127);
}

Correction::Correction() noexcept
{
    reset();
}

void Correction::reset() noexcept
{
    ring.fill (CorrectionFrame {});
    writeIndex = 0;
    count = 0;
    correcting = 0;
    target = -1;
    // Both followers restart from the raw pitch on the first voiced frame, because active is
    // false.
    slowPitch = 69.0;
    smoothPitch = 69.0;
    correctionSemitones = 0.0;
    active = false;
    ordered = true;
    cursorValid = false;
    // The revision counter changes whenever the ring contents do, reset included.
    ++revisionCount;
}

void Correction::frame (const PitchFrame& pitchFrame,
                        const ui::State& state,
                        const MidiControl& midi,
                        double sampleRate,
                        const PitchFrame* second) noexcept
{
    // A voiced flag with no positive frequency counts as unvoiced.
    const bool voiced = pitchFrame.voiced && pitchFrame.hz > 0.0f;
    if (voiced)
    {
        const float a4 = state[ui::tuningA4];
        // 440 Hz with A4 at 440 gives 69, and each semitone adds 1.
        double p = static_cast<double> (12.0f * std::log2 (pitchFrame.hz / a4) + 69.0f);

        // The hop is 5 ms in samples, at least 1. At 48000 Hz that is 240, so the smoothing steps
        // below do not depend on the rate.
        const double hop = std::max (0.005 * sampleRate, 1.0);
        // Within 0.75 semitone, the smooth pitch follows with a 150 ms time constant (a step of
        // about 0.033). A larger jump, or a first voiced frame, resets it.
        if (active && std::abs (p - smoothPitch) <= 0.75)
            smoothPitch += (p - smoothPitch) * (1.0 - std::exp (-hop / (0.15 * sampleRate)));
        else
            smoothPitch = p;
        const double slowStart = active ? slowPitch : p;
        // The slow pitch uses 80 ms, a step of about 0.061.
        slowPitch = slowStart + (p - slowStart) * (1.0 - std::exp (-hop / (0.08 * sampleRate)));

        const int midiNote = midi.chordAt (static_cast<double> (pitchFrame.centreSample)).newest;
        const auto mask = static_cast<std::uint32_t> (state.noteMask());
        int candidate = nearestScaleNote (p, mask);
        // Hysteresis keeps the previous target while it is allowed and no more than the hysteresis
        // value (in hundredths of a semitone) farther than the new candidate. At 30, with target
        // 60 and p 60.6, 0.6 <= 0.4 + 0.3 keeps 60.
        if (target >= 0 && classAllowed (mask, target)
            && std::abs (p - target) <= std::abs (p - candidate) + static_cast<double> (state[ui::pitchHysteresis]) / 100.0)
            candidate = target;

        bool suppress = false;
        int wanted = candidate;
        switch (static_cast<int> (state[ui::pitchMode]))
        {
            // Without a MIDI note, fallback 2 takes the fixed note, 1 keeps the scale candidate
            // and any other value suppresses the correction.
            case 4:
                if (midiNote >= 0)
                    wanted = midiNote;
                else
                {
                    const int fallback = static_cast<int> (state[ui::midiFallback]);
                    if (fallback == 2)
                        wanted = static_cast<int> (state[ui::pitchFixed]);
                    else if (fallback != 1)
                        suppress = true;
                }
                break;
            case 3:
                wanted = static_cast<int> (state[ui::pitchFixed]);
                break;
            case 0:
            {
                const double humanize = static_cast<double> (state[ui::pitchHumanize]) / 100.0;
                // Humanize 25 gives p = 0.75 p + 0.25 x slow pitch, and this blended p also feeds
                // q below.
                p = p * (1.0 - humanize) + slowPitch * humanize;
                break;
            }
            default:
                break;
        }
        // The next frame's hysteresis compares against this target, whatever mode chose it.
        target = wanted;

        // Expression 0 uses the raw (or humanized) pitch and 100 the smooth one.
        const double q = interpolate (p, smoothPitch, static_cast<double> (state[ui::pitchExpression]) / 100.0);
        if (state[ui::pitchEnabled] < 0.5f)
            suppress = true;

        double w = 0.0;
        if (! suppress)
        {
            const double d = static_cast<double> (wanted) - q;
            // The tolerance is a dead band in hundredths of a semitone. With wanted 60, q 60.3,
            // tolerance 10 and amount 100, w is -0.2, so the pull stops at the band's edge.
            const double magnitude = std::max (std::abs (d) - static_cast<double> (state[ui::pitchTolerance]) / 100.0, 0.0);
            const double sign = d > 0.0 ? 1.0 : (d < 0.0 ? -1.0 : 0.0);
            w = sign * magnitude * static_cast<double> (state[ui::pitchAmount]) / 100.0;
        }

        // The retune value gives k = 1 - exp(-5 / max(retune, 5)), at most 1 - 1/e. Mode 2 always
        // uses that top value; retune 50 gives about 0.095.
        const double k = static_cast<int> (state[ui::pitchMode]) == 2
                             ? 0.6321205588285577
                             : 1.0 - std::exp (-5.0 / std::max (static_cast<double> (state[ui::pitchRetune]), 5.0));
        const double start = active ? correctionSemitones : 0.0;
        // A suppressed frame still glides toward 0 at rate k, not at once.
        correctionSemitones = start + (std::clamp (w, -24.0, 24.0) - start) * k;
        // A long glide toward 0 would otherwise end in denormals.
        if (std::abs (correctionSemitones) < 1e-30)
            correctionSemitones = 0.0;
        active = true;
    }
    else
    {
        active = false;
        correctionSemitones = 0.0;
        target = -1;
    }

    const double time = static_cast<double> (pitchFrame.centreSample);
    // The ring counts as unordered from the first time that fails to rise, until reset. find then
    // scans instead of searching.
    if (count > 0 && ring[(writeIndex + ringCapacity - 1) % ringCapacity].time >= time)
        ordered = false;

    CorrectionFrame& out = ring[writeIndex];
    // The correcting count follows the non-zero entries in the ring: the overwritten entry's share
    // leaves before the new one's enters.
    correcting -= out.semitones != 0.0 ? 1 : 0;
    out.time = time;
    out.semitones = voiced ? correctionSemitones : 0.0;
    correcting += out.semitones != 0.0 ? 1 : 0;
    out.hz = pitchFrame.hz;
    out.voiced = pitchFrame.voiced;
    out.secondHz = second != nullptr ? second->hz : pitchFrame.hz;
    out.secondVoiced = second != nullptr ? second->voiced : pitchFrame.voiced;
    writeIndex = (writeIndex + 1) % ringCapacity;
    count = std::min (count + 1, ringCapacity);
    // Writing shifts the ring, so the cached neighbours no longer hold.
    cursorValid = false;
    ++revisionCount;
}

double Correction::sameThrough (double time) const noexcept
{
    // Whole numbers below 2^52: differences and sums of them are exact.
    constexpr double exactBelow = 4503599627370496.0;
    const auto whole = [] (double x) noexcept { return std::abs (x) < exactBelow && x == std::floor (x); };
    if (! cursorValid || ! whole (time) || ! whole (cursorTimes[1]))
        return time;
    // The cursor answers for `time` (the test at() makes). The ring is
    // ordered while the cursor is valid, so the earlier neighbour only falls
    // further behind as the time rises; the cursor stays nearest while
    // |c1 - t| < |c2 - t|, that is while 2t < c1 + c2.
    const double distance = std::abs (cursorTimes[1] - time);
    if (! (distance <= std::abs (cursorTimes[0] - time) && distance < std::abs (cursorTimes[2] - time)))
        return time;
    // The cursor is valid only on equal distances to the earlier neighbour, or when it is strictly
    // nearer than the later one. That matches find, where the earlier entry wins only when
    // strictly nearer.
    const double next = cursorTimes[2];
    if (next == std::numeric_limits<double>::infinity())
        return exactBelow;
    if (! whole (next) || ! whole (cursorTimes[1] + next))
        return time;
    const double sum = cursorTimes[1] + next;
    // With neighbours 1000 and 1240, the sum 2240 gives 1119. At 1120 the tie goes to 1240.
    const double last = std::floor ((sum - 1.0) / 2.0); // the largest whole t with 2t < sum
    return std::max (time, last);
}

const CorrectionFrame& Correction::entry (std::uint64_t k) const noexcept
{
    // k counts from the oldest entry (0) to the newest (count - 1).
    return ring[(writeIndex + ringCapacity - count + k) % ringCapacity];
}

CorrectionFrame Correction::find (double time) const noexcept
{
    const std::uint64_t n = count;
    if (n == 0)
        return {};

    if (ordered && std::isfinite (time) && std::abs (time) < 1e90)
    {
        std::uint64_t lo = 0;
        std::uint64_t hi = n;
        while (lo < hi)
        {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (entry (mid).time > time)
                hi = mid;
            else
                lo = mid + 1;
        }
        std::uint64_t found = lo == n ? n - 1 : lo;
        // The earlier entry wins only when strictly nearer; a tie goes to the later one.
        if (lo > 0 && lo < n && std::abs (entry (lo - 1).time - time) < std::abs (entry (lo).time - time))
            found = lo - 1;
        constexpr double far = std::numeric_limits<double>::infinity();
        cursorFrame = entry (found);
        // Infinite neighbours at either end let sameThrough treat the first and last frames like
        // any other.
        cursorTimes = { found == 0 ? -far : entry (found - 1).time, cursorFrame.time,
                        found + 1 >= n ? far : entry (found + 1).time };
        cursorValid = true;
        return cursorFrame;
    }

    // Out-of-order ring or an unusable time: nearest by a backward scan.
    std::uint64_t best = n;
    double bestDistance = 1e99;
    // The scan runs from newest to oldest and stops at the first entry at or before the time. The
    // strict comparison keeps the newest among equal distances.
    for (std::uint64_t k = n; k-- > 0;)
    {
        const CorrectionFrame& e = entry (k);
        const double distance = std::abs (e.time - time);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = k;
        }
        if (e.time <= time)
            break;
    }
    // A NaN time, or distances of at least 1e99, match nothing and give an empty frame.
    return best < n ? entry (best) : CorrectionFrame {};
}
} // namespace talvery::dsp
