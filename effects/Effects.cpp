#include "effects/Effects.h"

#include "engine/FloatLanes.h"
#include "engine/Glide.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

// The eight-lane helpers are inline here; no call passes their vectors
// across an ABI boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace talvery::dsp
{
namespace
{
inline std::size_t ringLength (double samples) noexcept
{
    return std::max<std::size_t> (static_cast<std::size_t> (samples), 4);
}

inline float glideToward (float value, bool on, float step) noexcept
{
    value += ((on ? 1.0f : 0.0f) - value) * step;
    return value < 1.0e-20f ? 0.0f : value;
}

// Blend of an effect: its control plus the FX-blend modulation, within 0..1.
inline float blend (float offset, float control) noexcept
{
    return std::clamp (offset + control / 100.0f, 0.0f, 1.0f);
}

// ln cosh v, without overflow: |v| + ln(1 + e^-2|v|) - ln 2.
inline double logCosh (double v) noexcept
{
    const double a = std::abs (v);
    return a + std::log1p (std::exp (-2.0 * a)) - std::numbers::ln2;
}

inline double clampDelay (double d, std::size_t length) noexcept
{
    return std::clamp (d, 1.0, static_cast<double> (length - 2));
}

// Ring access for the tick. Every ring here is prepared (length at least 4)
// and its write index stays below its length: reset rewinds it to 0 and only
// `push` advances it. That spares the general ring's checks on the hot path.

// The sample `age` (1 .. length - 1) slots behind the write index.
inline float backOf (const DelayLine& line, std::size_t age) noexcept
{
    const auto w = static_cast<std::size_t> (line.writeIndex);
    return line.ring[w >= age ? w - age : w + line.ring.size() - age];
}

// Stores one guarded sample and advances the write index.
inline void push (DelayLine& line, float x) noexcept
{
    auto w = static_cast<std::size_t> (line.writeIndex);
    line.ring[w] = guardSample (x);
    line.writeIndex = ++w == line.ring.size() ? 0 : w;
}

// An interpolated read at a position already within 1 .. length - 2.
inline float readAt (const DelayLine& line, double position) noexcept
{
    const auto k = static_cast<std::size_t> (position);
    const auto fraction = static_cast<float> (position - static_cast<double> (k));
    const float newer = backOf (line, k);
    if (fraction == 0.0f)
        return newer;
    const float older = backOf (line, k + 1);
    return newer + (older - newer) * fraction;
}
} // namespace

float MusicalTap::read (const DelayLine& ring, std::uint64_t available) const noexcept
{
    const auto n = ring.size();
    if (n < 4)
        return 0.0f;
    const auto value = [&] (double delay) noexcept {
        const double d = clampDelay (delay, n);
        const auto i = static_cast<std::uint64_t> (d);
        if (available < i)
            return 0.0f;
        const auto fraction = static_cast<float> (d - static_cast<double> (i));
        const float newer = ring.back (i);
        const float older = i < available ? ring.back (i + 1) : 0.0f;
        return newer + (older - newer) * fraction;
    };
    const float a = value (from);
    if (progress >= 1.0)
        return value (to);
    const float b = value (to);
    return a + (b - a) * static_cast<float> (progress);
}

Effects::~Effects() = default;

void Effects::prepare (double rate)
{
    sampleRate = rate;
    const double fs = rate;
    for (std::size_t c = 0; c < 2; ++c)
    {
        chorusRings[c].resize (ringLength (std::trunc (0.05 * fs)));
        echoRings[c].resize (ringLength (std::trunc (12.1 * fs)));
        preDelayRings[c].resize (ringLength (std::trunc (0.16 * fs)));
        for (std::size_t k = 0; k < combSeconds.size(); ++k)
            combRings[c][k].resize (ringLength (std::trunc (fs * (combSeconds[k] + 0.0017 * static_cast<double> (c))) + 2.0));
        allPassRings[c][0].resize (ringLength (std::trunc (0.005 * fs) + 2.0));
        allPassRings[c][1].resize (ringLength (std::trunc (0.0017 * fs) + 2.0));
    }
    glideStep = static_cast<float> (1.0 / (0.01 * fs));
    duckAttack = static_cast<float> (1.0 / (0.005 * fs));
    duckRelease = static_cast<float> (1.0 / (0.25 * fs));
    tapStep = 1.0 / (0.02 * fs);
    polish.sampleRate = fs;
    for (auto& section : polish.sections)
        section.clear();
    for (auto& filter : toneFilters)
        filter.clear();
    reset();
}

void Effects::reset() noexcept
{
    for (std::size_t c = 0; c < 2; ++c)
    {
        chorusRings[c].clear();
        // Only the write index: reads never reach samples from before the reset.
        echoRings[c].writeIndex = 0;
        preDelayRings[c].clear();
        for (auto& ring : combRings[c])
            ring.clear();
        for (auto& ring : allPassRings[c])
            ring.clear();
        toneFilters[c].clear();
        repeatTone[c] = 0.0f;
        damping[c].fill (0.0f);
        previousDriven[c] = 0.0;
        previousAntiderivative[c] = 0.0;
        antiderivativeStale[c] = false;
    }
    chorusPhase = 0.0;
    counter = 0;
    saturationGlide = chorusGlide = echoGlide = reverbGlide = 0.0f;
    detailGlide = 0.0f;
    polish.reset();
    const double settled = 0.375 * sampleRate;
    tap = MusicalTap { settled, settled, settled, 1.0 };
    duckEnvelope = 0.0f;
    duckGain = 1.0f;
    duckTarget = 1.0f;
    syncGlide = 0.0f;
    syncUsed = false;
}

void Effects::configure (const ui::State& state) noexcept
{
    tempoInUse = hostTempo > 0.0 ? hostTempo : static_cast<double> (state[ui::fxTempo]);
    const auto division = static_cast<std::size_t> (std::clamp (std::trunc (state[ui::fxDelayDivision]), 0.0f, 8.0f));
    tap.target = sampleRate * 60.0 / tempoInUse * divisionBeats[division];
    tap.follow();
    polish.configure (state);
    const double toneHz = 1200.0 + 120.0 * static_cast<double> (state[ui::fxSatTone]);
    for (auto& filter : toneFilters)
        filter.designLimited (Biquad::lowPass, sampleRate, toneHz, 0.707, 0.0);
}

void Effects::tick (float& left, float& right, const ui::State& state, float offset) noexcept
{
    process (&left, &right, 1, state, &offset);
}

void Effects::process (float* left, float* right, std::int32_t count, const ui::State& state, const float* offsets) noexcept
{
    if (echoRings[0].size() == 0)
    {
        // Not prepared: nothing to run on.
        guardRun (left, left, static_cast<std::size_t> (count));
        guardRun (right, right, static_cast<std::size_t> (count));
        return;
    }
    for (std::int32_t start = 0; start < count;)
    {
        // A chunk ends before the next control sample, so the designs the
        // channels read (tone filters, tap) change only at a chunk's start.
        const auto toControl = static_cast<std::int32_t> (64 - counter % 64);
        const std::int32_t n = std::min ({ count - start, toControl, chunkLength });
        processChunk (left + start, right + start, n, state, offsets + start);
        start += n;
    }
}

namespace
{
// n ring samples, the first at index `from`: in place where they do not
// wrap, else copied to `spare`. Valid until the ring is next written.
inline const float* readRun (const DelayLine& line, std::size_t from, float* spare, std::size_t n) noexcept
{
    const std::size_t size = line.ring.size();
    const float* data = line.ring.data();
    if (from + n <= size)
        return data + from;
    const std::size_t first = size - from;
    std::copy (data + from, data + size, spare);
    std::copy (data, data + (n - first), spare + first);
    return spare;
}

// The sample `size - 2` behind write index w: the oldest a comb or diffuser reads.
inline std::size_t tailOf (std::size_t w, std::size_t size) noexcept
{
    const std::size_t r = w + 2;
    return r >= size ? r - size : r;
}

using CombRuns = std::array<std::array<float, Effects::chunkLength>, 4>;

// Eight floats: a four-lane row of each channel side by side, low half left.
using EightLanes = float __attribute__ ((vector_size (32)));
using EightMasks = std::int32_t __attribute__ ((vector_size (32)));

[[gnu::always_inline]] inline EightLanes joinLanes (FourLanes low, FourLanes high) noexcept
{
    return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}

[[gnu::always_inline]] inline FourLanes lowLanes (EightLanes v) noexcept { return __builtin_shufflevector (v, v, 0, 1, 2, 3); }
[[gnu::always_inline]] inline FourLanes highLanes (EightLanes v) noexcept { return __builtin_shufflevector (v, v, 4, 5, 6, 7); }

[[gnu::always_inline]] inline EightLanes loadEight (const float* p) noexcept
{
    EightLanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void storeEight (float* p, EightLanes v) noexcept { std::memcpy (p, &v, sizeof v); }

[[gnu::always_inline]] inline EightLanes flushedEight (EightLanes x) noexcept
{
    const EightMasks magnitude = reinterpret_cast<EightMasks> (x) & 0x7fffffff;
    return reinterpret_cast<EightLanes> (magnitude) < 1.0e-20f ? EightLanes {} : x;
}

// guardSample on each lane, bit for bit.
[[gnu::always_inline]] inline EightLanes guardedEight (EightLanes x) noexcept
{
    const auto a = reinterpret_cast<EightLanes> (reinterpret_cast<EightMasks> (x) & 0x7fffffff);
    const EightLanes held = x < -16.0f ? EightLanes {} - 16.0f : (16.0f < x ? EightLanes {} + 16.0f : x);
    return ((a >= 1.0e-20f) & (a <= std::numeric_limits<float>::max())) ? held : EightLanes {};
}

// transposeLanes on each half at once.
[[gnu::always_inline]] inline void transposeHalves (EightLanes& r0, EightLanes& r1, EightLanes& r2, EightLanes& r3) noexcept
{
    const EightLanes t0 = __builtin_shufflevector (r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
    const EightLanes t1 = __builtin_shufflevector (r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
    const EightLanes t2 = __builtin_shufflevector (r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
    const EightLanes t3 = __builtin_shufflevector (r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
    r0 = __builtin_shufflevector (t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    r1 = __builtin_shufflevector (t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    r2 = __builtin_shufflevector (t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    r3 = __builtin_shufflevector (t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}

// Lane j of each half, across its half.
template <int j>
[[gnu::always_inline]] inline EightLanes spreadHalves (EightLanes v) noexcept
{
    return __builtin_shufflevector (v, v, j, j, j, j, 4 + j, 4 + j, 4 + j, 4 + j);
}

// The slots a comb or diffuser writes over a run of n: in place where they
// do not wrap, else `spare`, which storeRun then copies in.
[[gnu::always_inline]] inline float* writeRun (DelayLine& line, float* spare, std::size_t n) noexcept
{
    const auto w = static_cast<std::size_t> (line.writeIndex);
    return w + n <= line.ring.size() ? line.ring.data() + w : spare;
}

// Advances the write index past a run that writeRun placed, copying it in
// when it was kept apart. The samples are guarded already.
[[gnu::always_inline]] inline void storeRun (DelayLine& line, const float* written, std::size_t n) noexcept
{
    const std::size_t size = line.ring.size();
    auto w = static_cast<std::size_t> (line.writeIndex);
    float* data = line.ring.data();
    if (written != data + w)
    {
        const std::size_t first = std::min (n, size - w);
        std::copy (written, written + first, data + w);
        std::copy (written + first, written + n, data);
    }
    w += n;
    line.writeIndex = w >= size ? w - size : w;
}

// Both channels' four damped combs over a run shorter than each: one comb
// per lane, each lane performing its comb's scalar steps in the same order,
// so every output, stored sample and damping state is bit for bit the
// scalar comb's. `sums` receives each channel's four outputs added in comb
// order from 0. A comb's write for sample k goes to the slot its read for
// sample k - 2 came from, so with the reads of each four samples made
// before their writes, the writes can go straight into the ring.
[[gnu::always_inline]] inline void runCombPair (std::array<std::array<DelayLine, 4>, 2>& combs,
                                                std::array<std::array<float, 4>, 2>& damping,
                                                const std::array<std::array<float, Effects::chunkLength>, 2>& inputs,
                                                std::array<std::array<float, Effects::chunkLength>, 2>& sums, std::size_t n,
                                                float feedback, std::array<CombRuns, 2>& spare,
                                                std::array<CombRuns, 2>& fed) noexcept
{
    std::array<std::array<const float*, 4>, 2> tail {};
    std::array<std::array<float*, 4>, 2> out {};
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < 4; ++i)
        {
            auto& comb = combs[c][i];
            tail[c][i] = readRun (comb, tailOf (static_cast<std::size_t> (comb.writeIndex), comb.ring.size()),
                                  spare[c][i].data(), n);
            out[c][i] = writeRun (comb, fed[c][i].data(), n);
        }
    const EightLanes pull = EightLanes {} + 0.3f;
    const EightLanes share = EightLanes {} + 0.18f;
    const EightLanes back = EightLanes {} + feedback;
    EightLanes damp = joinLanes (loadLanes (damping[0].data()), loadLanes (damping[1].data()));
    const float* in0 = inputs[0].data();
    const float* in1 = inputs[1].data();
    float* sum0 = sums[0].data();
    float* sum1 = sums[1].data();
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4)
    {
        // Rows are combs, lanes samples, each channel in its half: the sums run down the rows.
        EightLanes t0 = joinLanes (loadLanes (tail[0][0] + k), loadLanes (tail[1][0] + k));
        EightLanes t1 = joinLanes (loadLanes (tail[0][1] + k), loadLanes (tail[1][1] + k));
        EightLanes t2 = joinLanes (loadLanes (tail[0][2] + k), loadLanes (tail[1][2] + k));
        EightLanes t3 = joinLanes (loadLanes (tail[0][3] + k), loadLanes (tail[1][3] + k));
        const EightLanes sum = (((EightLanes {} + t0) + t1) + t2) + t3;
        storeLanes (sum0 + k, lowLanes (sum));
        storeLanes (sum1 + k, highLanes (sum));
        // Now rows are samples, lanes combs.
        transposeHalves (t0, t1, t2, t3);
        const EightLanes shared = share * joinLanes (loadLanes (in0 + k), loadLanes (in1 + k));
        damp = flushedEight (damp + (t0 - damp) * pull);
        EightLanes f0 = spreadHalves<0> (shared) + back * damp;
        damp = flushedEight (damp + (t1 - damp) * pull);
        EightLanes f1 = spreadHalves<1> (shared) + back * damp;
        damp = flushedEight (damp + (t2 - damp) * pull);
        EightLanes f2 = spreadHalves<2> (shared) + back * damp;
        damp = flushedEight (damp + (t3 - damp) * pull);
        EightLanes f3 = spreadHalves<3> (shared) + back * damp;
        transposeHalves (f0, f1, f2, f3);
        const std::array<EightLanes, 4> f { guardedEight (f0), guardedEight (f1), guardedEight (f2), guardedEight (f3) };
        for (std::size_t i = 0; i < 4; ++i)
        {
            storeLanes (out[0][i] + k, lowLanes (f[i]));
            storeLanes (out[1][i] + k, highLanes (f[i]));
        }
    }
    for (; k < n; ++k)
    {
        const EightLanes t { tail[0][0][k], tail[0][1][k], tail[0][2][k], tail[0][3][k],
                             tail[1][0][k], tail[1][1][k], tail[1][2][k], tail[1][3][k] };
        sum0[k] = (((0.0f + t[0]) + t[1]) + t[2]) + t[3];
        sum1[k] = (((0.0f + t[4]) + t[5]) + t[6]) + t[7];
        damp = flushedEight (damp + (t - damp) * pull);
        const EightLanes shared = share * EightLanes { in0[k], in0[k], in0[k], in0[k], in1[k], in1[k], in1[k], in1[k] };
        const EightLanes f = guardedEight (shared + back * damp);
        for (std::size_t i = 0; i < 4; ++i)
        {
            out[0][i][k] = f[i];
            out[1][i][k] = f[4 + i];
        }
    }
    storeLanes (damping[0].data(), lowLanes (damp));
    storeLanes (damping[1].data(), highLanes (damp));
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < 4; ++i)
            storeRun (combs[c][i], out[c][i], n);
}
} // namespace

TALVERY_WIDE_CLONES
void Effects::processChunk (float* left, float* right, std::int32_t count, const ui::State& state,
                            const float* offsets) noexcept
{
    const auto n = static_cast<std::size_t> (count);
    auto& z = chunk;
    const std::uint64_t first = counter;

    // The state stands still over the chunk: its readings once.
    const bool synced = state[ui::fxDelaySync] > 0.5f;
    const float duck = state[ui::fxWetDuck];
    const bool detailOn = state[ui::engineDetailMode] > 0.5f;
    const bool saturationOn = state[ui::fxSatEnabled] > 0.5f;
    const bool chorusOn = state[ui::fxChorusEnabled] > 0.5f;
    const bool echoOn = state[ui::fxDelayEnabled] > 0.5f;
    const bool reverbOn = state[ui::fxReverbEnabled] > 0.5f;
    const double phaseStep = (0.05 + 0.025 * static_cast<double> (state[ui::fxChorusRate])) / sampleRate;
    const float saturationBlend = state[ui::fxSatBlend];
    const float chorusBlend = state[ui::fxChorusBlend];
    const float echoBlend = state[ui::fxDelayBlend];
    const float reverbBlend = state[ui::fxReverbBlend];
    const float feedbackShare = state[ui::fxDelayFeedback] / 100.0f;
    // Saturation, chorus, echo and reverb off and faded, and the tempo sync
    // never used: every mix stays exactly 0 over the chunk, so the channels
    // need none of the per-sample blends, and a mix of 0 leaves each sample
    // as it was up to the sign of a zero, which every ring write and the
    // output guard erase.
    const bool quiet = ! saturationOn && ! chorusOn && ! echoOn && ! reverbOn && ! synced && ! syncUsed
                    && saturationGlide == 0.0f && chorusGlide == 0.0f && echoGlide == 0.0f && reverbGlide == 0.0f;

    // Sample by sample: the follower, the glides and the
    // chorus phase, each sample's blends kept for the channels.
    bool anySaturation = false, anyChorus = false;
    // The duck target and the tap's target move only at a control sample,
    // the chunk's first: once a step leaves the duck gain or the tap as it
    // was, every later step in the chunk does too.
    bool duckSettled = false, tapSettled = false;
    // A glide that one step leaves bit for bit where it is stays there over
    // the chunk: its steps are skipped.
    const auto moves = [] (float value, float next) noexcept { return ! bitEqual (value, next); };
    const bool syncMoves = moves (syncGlide, snapGlide (syncGlide, synced ? 1.0f : 0.0f, glideStep));
    const bool detailMoves = moves (detailGlide, snapGlide (detailGlide, detailOn ? 1.0f : 0.0f, glideStep));
    const bool saturationMoves = moves (saturationGlide, glideToward (saturationGlide, saturationOn, glideStep));
    const bool chorusMoves = moves (chorusGlide, glideToward (chorusGlide, chorusOn, glideStep));
    const bool echoMoves = moves (echoGlide, glideToward (echoGlide, echoOn, glideStep));
    const bool reverbMoves = moves (reverbGlide, glideToward (reverbGlide, reverbOn, glideStep));
    if (! quiet && ! saturationMoves)
        anySaturation = saturationGlide > 0.0f;
    // Once synced, the sync counts as used from the chunk's first sample on.
    syncUsed = syncUsed || synced;
    guardRun (left, z.x[0].data(), n);
    guardRun (right, z.x[1].data(), n);
    // Each follower's step, whichever loop below takes it.
    const auto follow = [this] (float envelope, float l, float r) noexcept {
        const float e = std::max (std::abs (l), std::abs (r));
        envelope += (e - envelope) * (e > envelope ? duckAttack : duckRelease);
        return envelope < 1.0e-20f ? 0.0f : envelope;
    };
    const auto aimDuck = [&] () noexcept {
        if (duck > 0.0f)
        {
            const double level = 20.0 * std::log10 (std::max (static_cast<double> (duckEnvelope), 1.0e-9));
            const double m = std::clamp ((level + 40.0) / 30.0, 0.0, 1.0);
            const double depth = static_cast<double> (duck) * 0.24 * m;
            duckTarget = static_cast<float> (std::pow (10.0, -depth / 20.0));
        }
        else
            duckTarget = 1.0f;
    };
    const auto stepDuck = [&] () noexcept {
        const float next = duckGain + (duckTarget - duckGain) * glideStep;
        duckSettled = bitEqual (next, duckGain);
        duckGain = next;
    };
    const auto turn = [phaseStep] (double phase) noexcept {
        phase += phaseStep;
        return phase >= 1.0 ? phase - 1.0 : phase; // the step is far below 1: one wrap is enough
    };
    const auto stepTap = [&] () noexcept {
        tap.progress = std::min (tap.progress + tapStep, 1.0);
        tap.follow();
        // Done, and no new crossfade started: the next step finds the same.
        tapSettled = tap.progress == 1.0;
    };
    if (quiet)
    {
        // Nothing reads the blends: each follower takes its steps over the
        // chunk on its own, in sample order. Only the chunk's first sample
        // can be a control sample.
        const bool controlSample = counter % 64 == 0;
        if (controlSample)
            configure (state);
        counter += n;
        if (syncMoves)
            for (std::size_t k = 0; k < n; ++k)
                syncGlide = snapGlide (syncGlide, synced ? 1.0f : 0.0f, glideStep);
        const float* x0 = z.x[0].data();
        const float* x1 = z.x[1].data();
        float envelope = follow (duckEnvelope, x0[0], x1[0]);
        if (controlSample)
        {
            duckEnvelope = envelope;
            aimDuck();
        }
        for (std::size_t k = 1; k < n; ++k)
            envelope = follow (envelope, x0[k], x1[k]);
        duckEnvelope = envelope;
        for (std::size_t k = 0; k < n && ! duckSettled; ++k)
            stepDuck();
        // A glide that does not move reads as itself: z.detail is filled only while it moves.
        if (detailMoves)
            for (std::size_t k = 0; k < n; ++k)
            {
                detailGlide = snapGlide (detailGlide, detailOn ? 1.0f : 0.0f, glideStep);
                z.detail[k] = detailGlide;
            }
        double phase = chorusPhase;
        for (std::size_t k = 0; k < n; ++k)
            phase = turn (phase);
        chorusPhase = phase;
        for (std::size_t k = 0; k < n && ! tapSettled; ++k)
            stepTap();
    }
    else
        for (std::size_t k = 0; k < n; ++k)
        {
            const std::array<float, 2> pair { z.x[0][k], z.x[1][k] };

            const std::uint64_t preceded = counter;
            const bool controlSample = preceded % 64 == 0;
            if (controlSample)
                configure (state);
            ++counter;

            if (syncMoves)
                syncGlide = snapGlide (syncGlide, synced ? 1.0f : 0.0f, glideStep);

            {
                duckEnvelope = follow (duckEnvelope, pair[0], pair[1]);
                if (controlSample)
                    aimDuck();
                if (! duckSettled)
                    stepDuck();
            }

            if (detailMoves)
                detailGlide = snapGlide (detailGlide, detailOn ? 1.0f : 0.0f, glideStep);
            z.detail[k] = detailGlide;
            chorusPhase = turn (chorusPhase);
            if (saturationMoves)
            {
                saturationGlide = glideToward (saturationGlide, saturationOn, glideStep);
                anySaturation = anySaturation || saturationGlide > 0.0f;
            }
            if (chorusMoves)
                chorusGlide = glideToward (chorusGlide, chorusOn, glideStep);
            if (echoMoves)
                echoGlide = glideToward (echoGlide, echoOn, glideStep);
            if (reverbMoves)
                reverbGlide = glideToward (reverbGlide, reverbOn, glideStep);
            z.chorusPhase[k] = chorusPhase;

            const float offset = offsets[k];
            z.saturation[k] = saturationGlide;
            z.saturationMix[k] = saturationGlide * blend (offset, saturationBlend);
            z.chorusMix[k] = chorusGlide * blend (offset, chorusBlend);
            z.echoMix[k] = echoGlide * blend (offset, echoBlend) * duckGain;
            z.reverbMix[k] = reverbGlide * blend (offset, reverbBlend);
            z.feedback[k] = feedbackShare * echoGlide;
            z.duckGain[k] = duckGain;
            if (syncUsed)
            {
                z.syncGlide[k] = syncGlide;
                z.tap[k] = tap;
            }
            anyChorus = anyChorus || z.chorusMix[k] > 0.0f;

            if (! tapSettled)
                stepTap();
        }

    // The polish, over the chunk: its designs change only at a control sample, the chunk's first.
    const bool polishRested = polish.process (z.x[0].data(), z.x[1].data(), count, state);
    // A quiet chunk leaves every sample as the polish gave it, so after a
    // polish at rest each is the guarded input: the rings and the output take
    // them as they are.
    const bool guarded = quiet && polishRested;
    const auto keep = [guarded] (DelayLine& ring, const float* samples, std::size_t count) noexcept {
        if (guarded && count <= ring.ring.size())
            storeRun (ring, samples, count);
        else
            ring.writeAll (samples, count);
    };

    const double fs = sampleRate;
    const double drive = 1.0 + 0.09 * static_cast<double> (state[ui::fxSatDrive]);
    const double driveNorm = 1.0 / std::sqrt (drive);
    const double chorusDepth = 0.005 * static_cast<double> (state[ui::fxChorusDepth]) / 100.0;
    const double echoTime = clampDelay (fs * static_cast<double> (state[ui::fxDelayTime]) / 1000.0, echoRings[0].size());
    const auto echoWhole = static_cast<std::uint64_t> (echoTime);
    const auto echoFraction = static_cast<float> (echoTime - static_cast<double> (echoWhole));
    const float predelayMs = state[ui::fxReverbPredelay];
    const double preDelay = clampDelay (fs * static_cast<double> (predelayMs) / 1000.0, preDelayRings[0].size());
    const float combFeedback = 0.4f + 0.0052f * state[ui::fxReverbDecay];

    // Echo reads that are older than the chunk and written since the reset
    // come as runs, and the repeat filter runs in a register.
    const bool echoRuns = ! syncUsed && echoWhole >= n && first > echoWhole;
    // The echo ring's run of reads from the sample `echoWhole` back, at the
    // delay's fraction; `newer` and `older` are spares for reads that wrap.
    const auto echoRun = [&] (const DelayLine& echoRing, float* newerSpare, float* olderSpare, float* interpolated) noexcept {
        const std::size_t size = echoRing.ring.size();
        const auto w = static_cast<std::size_t> (echoRing.writeIndex);
        const auto age = static_cast<std::size_t> (echoWhole);
        const std::size_t from = w >= age ? w - age : w + size - age;
        const float* newer = readRun (echoRing, from, newerSpare, n);
        // The ring holds only guarded samples (finite, never -0), so
        // at a whole delay the interpolation gives the newer exactly.
        if (echoFraction == 0.0f)
            return newer;
        const float* older = readRun (echoRing, from == 0 ? size - 1 : from - 1, olderSpare, n);
        for (std::size_t k = 0; k < n; ++k)
            interpolated[k] = newer[k] + (older[k] - newer[k]) * echoFraction;
        return static_cast<const float*> (interpolated);
    };
    if (quiet && echoRuns)
    {
        // Nothing feeds back and nothing is heard: the echo only reads, and
        // its repeat filter follows, both channels side by side in two lanes,
        // each lane performing its channel's steps. The rings then take the
        // chunk as it is (no other stage of a quiet chunk changes it).
        const float* echo0 = echoRun (echoRings[0], z.echoNewer[0].data(), z.echoOlder[0].data(), z.echoes[0].data());
        const float* echo1 = echoRun (echoRings[1], z.echoNewer[1].data(), z.echoOlder[1].data(), z.echoes[1].data());
        using TwoLanes = float __attribute__ ((vector_size (8)));
        using TwoMasks = std::int32_t __attribute__ ((vector_size (8)));
        TwoLanes repeat { repeatTone[0], repeatTone[1] };
        for (std::size_t k = 0; k < n; ++k)
        {
            const TwoLanes echo { echo0[k], echo1[k] };
            const TwoLanes tone = repeat + (echo - repeat) * 0.25f;
            const TwoMasks magnitude = reinterpret_cast<TwoMasks> (tone) & 0x7fffffff;
            repeat = reinterpret_cast<TwoLanes> (magnitude) < 1.0e-20f ? TwoLanes {} : tone;
        }
        repeatTone = { repeat[0], repeat[1] };
        keep (echoRings[0], z.x[0].data(), n);
        keep (echoRings[1], z.x[1].data(), n);
    }

    // Each channel through the chunk, stage by stage.
    for (std::size_t c = 0; c < 2; ++c)
    {
        float* x = z.x[c].data();

        // Saturation: tanh, or its antiderivative-smoothed form in detail mode.
        if (anySaturation)
        {
            for (std::size_t k = 0; k < n; ++k)
            {
                const double u = drive * static_cast<double> (x[k]);
                const float detail = z.detail[k];
                if (z.saturation[k] > 0.0f)
                {
                    const double plain = detail < 1.0f ? std::tanh (u) : 0.0;
                    double smooth = 0.0;
                    if (detail > 0.0f)
                    {
                        const double previous = previousDriven[c];
                        if (antiderivativeStale[c])
                        {
                            previousAntiderivative[c] = logCosh (previous);
                            antiderivativeStale[c] = false;
                        }
                        const double f = logCosh (u);
                        if (std::abs (u - previous) < (std::abs (u) + 1.0) * 1.0e-5)
                            smooth = std::tanh ((u + previous) / 2.0);
                        else
                            smooth = (f - previousAntiderivative[c]) / (u - previous);
                        previousDriven[c] = u;
                        previousAntiderivative[c] = f;
                    }
                    const double shaped = (plain + (smooth - plain) * static_cast<double> (detail)) * driveNorm;
                    const auto filtered = static_cast<float> (toneFilters[c].step (shaped));
                    x[k] += (guardSample (filtered) - x[k]) * z.saturationMix[k];
                }
                else
                {
                    if (detail > 0.0f)
                    {
                        previousDriven[c] = u;
                        antiderivativeStale[c] = true;
                    }
                    toneFilters[c].clear();
                }
            }
        }
        else
        {
            // At rest the shaper's history still follows, so it resumes
            // without a step. A detail glide that does not move is its value.
            for (std::size_t k = n; k-- > 0;)
                if ((detailMoves ? z.detail[k] : detailGlide) > 0.0f)
                {
                    previousDriven[c] = drive * static_cast<double> (x[k]);
                    antiderivativeStale[c] = true;
                    break;
                }
            toneFilters[c].clear();
        }

        // Chorus: the right sweep runs a quarter cycle ahead.
        auto& chorusRing = chorusRings[c];
        if (anyChorus)
        {
            for (std::size_t k = 0; k < n; ++k)
            {
                push (chorusRing, x[k]);
                if (z.chorusMix[k] > 0.0f)
                {
                    const double sweep
                        = std::sin (2.0 * std::numbers::pi * (z.chorusPhase[k] + 0.25 * static_cast<double> (c)));
                    const double d = clampDelay (fs * (0.015 + chorusDepth * sweep), chorusRing.size());
                    x[k] += (readAt (chorusRing, d) - x[k]) * z.chorusMix[k];
                }
            }
        }
        else
            keep (chorusRing, x, n);

        // Echo: read before writing; ages not written since the reset read 0.
        if (! (quiet && echoRuns))
        {
            auto& echoRing = echoRings[c];
            float repeat = repeatTone[c];
            if (echoRuns)
            {
                // The writes as one guarded run.
                const float* echo = echoRun (echoRing, z.y.data(), z.sum.data(), z.echo.data());
                float* fed = z.fed.data();
                for (std::size_t k = 0; k < n; ++k)
                {
                    float tone = repeat + (echo[k] - repeat) * 0.25f;
                    if (std::abs (tone) < 1.0e-20f)
                        tone = 0.0f;
                    repeat = tone;
                    fed[k] = x[k] + tone * z.feedback[k];
                }
                for (std::size_t k = 0; k < n; ++k)
                    x[k] += echo[k] * z.echoMix[k];
                keep (echoRing, fed, n);
            }
            else
            {
                static constexpr std::array<float, chunkLength> none {};
                const float* feedback = quiet ? none.data() : z.feedback.data();
                const float* echoMix = quiet ? none.data() : z.echoMix.data();
                for (std::size_t k = 0; k < n; ++k)
                {
                    const std::uint64_t preceded = first + k;
                    float echo = 0.0f;
                    if (preceded >= echoWhole)
                    {
                        const float newer = backOf (echoRing, echoWhole);
                        const float older = preceded > echoWhole ? backOf (echoRing, echoWhole + 1) : 0.0f;
                        echo = newer + (older - newer) * echoFraction;
                    }
                    if (syncUsed)
                        echo += (z.tap[k].read (echoRing, preceded) - echo) * z.syncGlide[k];
                    float tone = repeat + (echo - repeat) * 0.25f;
                    if (std::abs (tone) < 1.0e-20f)
                        tone = 0.0f;
                    repeat = tone;
                    push (echoRing, x[k] + tone * feedback[k]);
                    x[k] += echo * echoMix[k];
                }
            }
            repeatTone[c] = repeat;
        }

        // Reverb: pre-delay, four damped combs, two diffusers in series.
        auto& preRing = preDelayRings[c];
        float* input = z.reverbInput[c].data();
        if (predelayMs < 0.01f)
        {
            keep (preRing, x, n);
            std::copy (x, x + n, input);
        }
        else if (const auto whole = static_cast<std::size_t> (preDelay); whole > n)
        {
            // Every read, made once its own sample is stored, is older than
            // the chunk: the reads as runs, then the writes as one.
            const auto fraction = static_cast<float> (preDelay - static_cast<double> (whole));
            const std::size_t size = preRing.ring.size();
            const auto w = static_cast<std::size_t> (preRing.writeIndex) + 1;
            const std::size_t from = w >= whole ? w - whole : w + size - whole;
            const float* newer = readRun (preRing, from, z.y.data(), n);
            if (fraction == 0.0f)
                std::copy (newer, newer + n, input);
            else
            {
                const float* older = readRun (preRing, from == 0 ? size - 1 : from - 1, z.fed.data(), n);
                for (std::size_t k = 0; k < n; ++k)
                    input[k] = newer[k] + (older[k] - newer[k]) * fraction;
            }
            keep (preRing, x, n);
        }
        else
            for (std::size_t k = 0; k < n; ++k)
            {
                push (preRing, x[k]);
                input[k] = readAt (preRing, preDelay);
            }
    }

    // The combs: both channels at once where each comb is longer than the chunk.
    const auto shortest = [] (const std::array<DelayLine, 4>& combs) noexcept {
        return std::min ({ combs[0].ring.size(), combs[1].ring.size(), combs[2].ring.size(), combs[3].ring.size() });
    };
    if (n + 2 <= std::min (shortest (combRings[0]), shortest (combRings[1])))
        runCombPair (combRings, damping, z.reverbInput, z.combSum, n, combFeedback, z.combTails, z.combFed);
    else
        for (std::size_t c = 0; c < 2; ++c)
        {
            const float* input = z.reverbInput[c].data();
            float* sum = z.combSum[c].data();
            std::fill (sum, sum + n, 0.0f);
            for (std::size_t i = 0; i < 4; ++i)
            {
                auto& comb = combRings[c][i];
                const std::size_t size = comb.ring.size();
                float damp = damping[c][i];
                for (std::size_t k = 0; k < n; ++k)
                {
                    const float yk = backOf (comb, size - 2);
                    damp += (yk - damp) * 0.3f;
                    if (std::abs (damp) < 1.0e-20f)
                        damp = 0.0f;
                    push (comb, 0.18f * input[k] + combFeedback * damp);
                    sum[k] += yk;
                }
                damping[c][i] = damp;
            }
        }

    // The diffusers and the reverb's mix, channel by channel.
    for (std::size_t c = 0; c < 2; ++c)
    {
        float* x = z.x[c].data();
        float* y = z.y.data();
        float* diffused = z.combSum[c].data();
        for (auto& ring : allPassRings[c])
        {
            const std::size_t size = ring.ring.size();
            auto w = static_cast<std::size_t> (ring.writeIndex);
            if (n + 2 <= size)
            {
                // As the combs: each write lands where the read two samples before came from.
                const float* tail = readRun (ring, tailOf (w, size), y, n);
                float* fed = writeRun (ring, z.fed.data(), n);
                std::size_t k = 0;
                for (; k + 8 <= n; k += 8)
                {
                    const EightLanes d = loadEight (diffused + k), t = loadEight (tail + k);
                    storeEight (fed + k, guardedEight (d + 0.5f * t));
                    storeEight (diffused + k, t - 0.5f * d);
                }
                for (; k < n; ++k)
                {
                    const float d = diffused[k], t = tail[k];
                    fed[k] = guardSample (d + 0.5f * t);
                    diffused[k] = t - 0.5f * d;
                }
                storeRun (ring, fed, n);
            }
            else
                for (std::size_t k = 0; k < n; ++k)
                {
                    const float d = backOf (ring, size - 2);
                    push (ring, diffused[k] + 0.5f * d);
                    diffused[k] = d - 0.5f * diffused[k];
                }
        }
        if (! quiet)
            for (std::size_t k = 0; k < n; ++k)
                x[k] += (diffused[k] * z.duckGain[k] - x[k]) * z.reverbMix[k];
    }

    // The output, guarded.
    if (guarded)
    {
        std::copy (z.x[0].data(), z.x[0].data() + n, left);
        std::copy (z.x[1].data(), z.x[1].data() + n, right);
    }
    else
    {
        guardRun (z.x[0].data(), left, n);
        guardRun (z.x[1].data(), right, n);
    }
}
} // namespace talvery::dsp
