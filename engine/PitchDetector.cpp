#include "engine/PitchDetector.h"
#include "engine/FloatLanes.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>

// The running sums must follow the stated operation order exactly: no
// contraction into fused multiply-adds, whatever the target flags.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// Serial sums keep their order; unrolling only spares the loop's own
// instructions between the additions.
#if defined(__GNUC__) && ! defined(__clang__)
#define TALVERY_UNROLL_SERIAL _Pragma ("GCC unroll 4")
#else
#define TALVERY_UNROLL_SERIAL
#endif

namespace talvery::dsp
{
namespace
{
// Below this a half window's estimate is not a pitch: the half holds
// silence or noise.
constexpr float halfPitchClarity = 0.3f;
// How close a shorter period's normalised difference must come to make an
// estimate without a clear dip ambiguous.
constexpr double shorterPeriodMargin = 0.1;

struct Estimate
{
    double hz = 0.0;
    float clarity = 0.0f;
    bool found = false;
};

bool validConfig (const PitchConfig& c) noexcept
{
    const bool finite = std::isfinite (c.sampleRate) && std::isfinite (c.minimumHz) && std::isfinite (c.maximumHz)
                        && std::isfinite (c.intervalMs) && std::isfinite (c.silenceDb)
                        && std::isfinite (c.onsetClarity) && std::isfinite (c.holdClarity);
    if (! finite)
        return false;
    return c.sampleRate >= 8000.0 && c.sampleRate <= 192000.0
           && c.minimumHz >= 40.0
           && c.maximumHz > c.minimumHz && c.maximumHz <= 1500.0 && c.maximumHz < 0.2 * c.sampleRate
           && c.intervalMs >= 2.0 && c.intervalMs <= 20.0
           && c.silenceDb >= -100.0f && c.silenceDb <= -6.0f
           && c.onsetClarity >= 0.6f && c.onsetClarity <= 0.99f
           && c.holdClarity >= 0.5f && c.holdClarity <= c.onsetClarity;
}

// One compensated (Kahan) addition of u to s with its running error c.
inline void kahanAdd (double& s, double& c, double u) noexcept
{
    const double v = u - c;
    const double t = s + v;
    c = (t - s) - v;
    s = t;
}

// The same for u = -q: v = -q - c is exactly -(q + c), so the negation folds
// into the operations without changing a rounding.
inline void kahanSubtract (double& s, double& c, double q) noexcept
{
    const double w = q + c;
    const double t = s - w;
    c = (t - s) + w;
    s = t;
}

inline double squaredDifference (float a, float b) noexcept
{
    const double d = static_cast<double> (a - b);
    return d * d;
}

// Slides the three difference sums of lags first..last by one decimated sample.
// Each lag is independent of the others, so the loop vectorises; every lane
// performs exactly the scalar operations in the scalar order, so the result is
// bit-identical to a lag-by-lag loop. (No FMA: contraction would change it.)
// The second half ends one sample after the full window (s + w = 2M + 1): the
// term entering the full window now is the one that entered the second half
// on the previous slide, kept per lag in `carried`.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_THREAD__)
__attribute__ ((target_clones ("avx512f", "avx2", "default")))
#endif
void slideSums (const float* __restrict y,
                float evicted,
                std::uint64_t first,
                std::uint64_t last,
                std::uint64_t w,
                std::uint64_t s,
                double* __restrict fullSum,
                double* __restrict fullComp,
                double* __restrict firstSum,
                double* __restrict firstComp,
                double* __restrict secondSum,
                double* __restrict secondComp,
                double* __restrict carried) noexcept
{
    const float firstTail = y[w - 1];
    const float secondHead = y[s - 1];
    const float secondTail = y[s + w - 1];
    const float* firstGain = y + w - 1;
    const float* secondLoss = y + s - 1;
    const float* secondGain = y + s + w - 1;
    const float* loss = y - 1;

    for (std::uint64_t t = first; t <= last; ++t)
    {
        const double lost = squaredDifference (evicted, loss[t]);

        double sum = fullSum[t], comp = fullComp[t];
        kahanSubtract (sum, comp, lost);
        kahanAdd (sum, comp, carried[t]);
        fullSum[t] = sum;
        fullComp[t] = comp;

        sum = firstSum[t];
        comp = firstComp[t];
        kahanSubtract (sum, comp, lost);
        kahanAdd (sum, comp, squaredDifference (firstTail, firstGain[t]));
        firstSum[t] = sum;
        firstComp[t] = comp;

        sum = secondSum[t];
        comp = secondComp[t];
        kahanSubtract (sum, comp, squaredDifference (secondHead, secondLoss[t]));
        const double entering = squaredDifference (secondTail, secondGain[t]);
        kahanAdd (sum, comp, entering);
        secondSum[t] = sum;
        secondComp[t] = comp;
        carried[t] = entering;
    }
}

// The anti-alias filter's output for one window of n samples, oldest first:
// the float products vectorise; the double sum runs from the newest product to
// the oldest, one addition after the other (the order is the filter's exact
// output), eight to a step so that each costs one instruction.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_THREAD__)
__attribute__ ((target_clones ("avx512f", "avx2", "default")))
#endif
double filterOutput (const float* __restrict oldest,
                     const float* __restrict tap,
                     double* __restrict products,
                     std::uint64_t n) noexcept
{
    for (std::uint64_t j = 0; j < n; ++j)
        products[j] = static_cast<double> (tap[j] * oldest[j]);
    double acc = 0.0;
    std::uint64_t j = n;
    for (; j >= 8; j -= 8)
    {
        const double* p = products + j - 8;
        acc += p[7];
        acc += p[6];
        acc += p[5];
        acc += p[4];
        acc += p[3];
        acc += p[2];
        acc += p[1];
        acc += p[0];
    }
    while (j-- > 0)
        acc += products[j];
    return acc;
}

// sum + v[0] + v[1] + v[2] + v[3], each lane widened to double, added in that order.
[[gnu::always_inline]] inline double addInOrder (double sum, FourLanes v) noexcept
{
    using TwoDoubles = double __attribute__ ((vector_size (16)));
    const TwoDoubles low = __builtin_convertvector (__builtin_shufflevector (v, v, 0, 1), TwoDoubles);
    const TwoDoubles high = __builtin_convertvector (__builtin_shufflevector (v, v, 2, 3), TwoDoubles);
    sum += low[0];
    sum += low[1];
    sum += high[0];
    sum += high[1];
    return sum;
}

// Cumulative-mean-normalised difference of one window, absolute threshold
// with walk-down, and parabolic refinement.
template <typename Ready>
Estimate estimate (const double* d, std::uint64_t m, double rate, float* n, Ready&& ready) noexcept
{
    // The normalised differences are formed a stretch of lags ahead of the
    // search: once it takes a dip, nothing reads the lags beyond the one
    // after it, so those are left as they are.
    n[0] = 1.0f;
    double total = 0.0;
    std::uint64_t formed = 0; // n[0 .. formed] hold this window's values
    const auto formTo = [&] (std::uint64_t last) noexcept
    {
        last = std::min (last, m + 1);
        ready (last);
        TALVERY_UNROLL_SERIAL
        for (std::uint64_t t = formed + 1; t <= last; ++t)
        {
            const double c = std::max (d[t], 0.0);
            total += c;
            n[t] = total > 1e-20 ? static_cast<float> (c * static_cast<double> (t) / total) : 1.0f;
        }
        formed = std::max (formed, last);
    };
    constexpr std::uint64_t ahead = 8;

    Estimate e;
    std::uint64_t best = 0;
    for (std::uint64_t t = 2; t <= m; ++t)
    {
        if (t + 1 > formed)
            formTo (t + ahead);
        if (n[t] < 0.15)
        {
            while (t < m && n[t + 1] < n[t])
            {
                ++t;
                if (t + 1 > formed)
                    formTo (t + ahead);
            }
            best = t;
            e.found = true;
            break;
        }
    }
    if (! e.found)
    {
        formTo (m + 1);
        best = 2;
        for (std::uint64_t t = 3; t <= m; ++t)
            if (n[t] < n[best])
                best = t;
    }

    const double a = n[best - 1];
    const double mid = n[best];
    const double c = n[best + 1];
    const double den = a - 2.0 * mid + c;
    double offset = 0.0;
    if (std::abs (den) > 1e-12)
        offset = std::clamp ((a - c) * 0.5 / den, -0.5, 0.5);
    e.hz = rate / (static_cast<double> (best) + offset);
    e.clarity = std::clamp (1.0f - n[best], 0.0f, 1.0f);
    return e;
}
// True when a period of 1/2, 1/3 or 1/4 of the estimate's has a normalised
// difference within shorterPeriodMargin of the chosen lag's.
bool shorterPeriodFits (const float* normalised, double rate, const Estimate& e) noexcept
{
    const double lag = rate / e.hz;
    const double chosen = 1.0 - static_cast<double> (e.clarity);
    for (int k = 2; k <= 4; ++k)
    {
        const auto t = static_cast<std::uint64_t> (std::lround (lag / k));
        if (t < 3)
            break;
        const double best = std::min ({ normalised[t - 1], normalised[t], normalised[t + 1] });
        if (best < chosen + shorterPeriodMargin)
            return true;
    }
    return false;
}
} // namespace

double centsBetween (double a, double b) noexcept
{
    if (! (a > 0.0 && b > 0.0 && std::isfinite (a) && std::isfinite (b)))
        return std::numeric_limits<double>::quiet_NaN();
    return 1200.0 * std::log2 (a / b);
}

bool PitchDetector::prepare (PitchConfig config)
{
    prepared = false;
    if (! validConfig (config))
        return false;

    configuration = config;
    decimationFactor = static_cast<std::uint64_t> (std::max (std::floor (config.sampleRate / 12000.0), 1.0));
    rate = config.sampleRate / static_cast<double> (decimationFactor);
    maxLag = static_cast<std::uint64_t> (std::ceil (rate / config.minimumHz));
    twiceMaxLag = 2 * maxLag;
    hopLength = static_cast<std::uint64_t> (std::max (std::round (rate * config.intervalMs / 1000.0), 1.0));
    const std::uint64_t ring = 3 * maxLag + 2;
    halfLength = (ring + 1) / 2 - maxLag - 1;
    secondStart = ring - (ring + 1) / 2;

    decimatedRing.assign (2 * ring, 0.0f);
    analysisCopy.assign (ring, 0.0f);
    fullNormalised.assign (maxLag + 2, 0.0f);
    halfNormalised.assign (maxLag + 2, 0.0f);
    for (auto* v : { &fullSums, &firstSums, &secondSums, &fullCompensation, &firstCompensation, &secondCompensation,
                     &carriedTerms })
        v->assign (maxLag + 2, 0.0);
    // A put-off lag is read or recomputed within deferralFrames frames of
    // hopLength samples, and a replay reaches back a ring and one sample more.
    historyLength = ring + (deferralFrames + 2) * hopLength;
    history.assign (2 * historyLength, 0.0f);
    slidTo.assign (maxLag + 2, 0);

    // Windowed-sinc low-pass, Blackman window, unit gain at DC.
    const std::uint64_t order = 24 * decimationFactor;
    const double cutoff = std::min (0.38 * rate, 3500.0) / config.sampleRate;
    const double pi = std::numbers::pi;
    taps.assign (order + 1, 0.0f);
    double tapSum = 0.0;
    for (std::uint64_t i = 0; i <= order; ++i)
    {
        const double x = static_cast<double> (i) - static_cast<double> (order / 2);
        const double sinc = x == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * x) / (pi * x);
        const double phase = static_cast<double> (i) / static_cast<double> (order);
        const double window = 0.42 - 0.5 * std::cos (2.0 * pi * phase) + 0.08 * std::cos (4.0 * pi * phase);
        taps[i] = static_cast<float> (sinc * window);
        tapSum += static_cast<double> (taps[i]);
    }
    for (auto& tap : taps)
        tap = static_cast<float> (static_cast<double> (tap) / tapSum);
    reversedTaps.assign (taps.rbegin(), taps.rend());
    firProducts.assign (taps.size(), 0.0);
    inputRing.assign (2 * taps.size(), 0.0f);

    prepared = true;
    reset();
    return true;
}

void PitchDetector::reset() noexcept
{
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (decimatedRing.begin(), decimatedRing.end(), 0.0f);
    inputWrite = 0;
    decimatedWrite = 0;
    decimationPhase = 0;
    sampleCount = 0;
    nonFiniteCount = 0;
    fillCount = 0;
    for (auto* v : { &fullSums, &firstSums, &secondSums, &fullCompensation, &firstCompensation, &secondCompensation,
                     &carriedTerms })
        std::fill (v->begin(), v->end(), 0.0);
    std::fill (history.begin(), history.end(), 0.0f);
    slides = 0;
    deferredFirst = 1;
    deferredLast = 0;
    onsetCount = 0;
    voicing = false;
    hopCountdown = hopLength;
    rebaseLag = 1;
}

std::uint64_t PitchDetector::supportSamples() const noexcept
{
    if (! prepared)
        return 0;
    return (ringLength() - 1) * decimationFactor + taps.size();
}

std::uint64_t PitchDetector::centreOffset() const noexcept
{
    if (! prepared)
        return 0;
    return (ringLength() - 1) * decimationFactor / 2 + (taps.size() - 1) / 2;
}

namespace
{
// The input as the detector takes it: non-finite samples to 0 (counted),
// held within +-8, below 1e-20 in magnitude to 0.
[[gnu::always_inline]] inline float detectorInput (float sample, std::uint64_t& nonFinite) noexcept
{
    if (! std::isfinite (sample))
    {
        ++nonFinite;
        sample = 0.0f;
    }
    sample = std::clamp (sample, -8.0f, 8.0f);
    if (std::abs (sample) < 1e-20f)
        sample = 0.0f;
    return sample;
}
} // namespace

bool PitchDetector::push (float sample, PitchFrame& frame) noexcept
{
    if (! prepared)
        return false;

    sample = detectorInput (sample, nonFiniteCount);

    // The input ring is stored twice in a row so the newest T samples are
    // always one contiguous stretch.
    const std::uint64_t firLen = taps.size();
    inputRing[inputWrite] = sample;
    inputRing[inputWrite + firLen] = sample;
    inputWrite = inputWrite + 1 == firLen ? 0 : inputWrite + 1;
    ++sampleCount;

    if (++decimationPhase < decimationFactor)
        return false;
    decimationPhase = 0;
    return decimate (frame);
}

// A decimated sample is due: filter it in, slide the sums, and analyse when
// the hop has passed.
bool PitchDetector::decimate (PitchFrame& frame) noexcept
{
    const std::uint64_t firLen = taps.size();
    // The window's samples, oldest first, each times its tap: the products
    // vectorise; the sum runs from the newest product to the oldest, in
    // double, the one order that gives the filter's exact output.
    const float decimated = static_cast<float> (
        filterOutput (inputRing.data() + inputWrite, reversedTaps.data(), firProducts.data(), firLen));

    const std::uint64_t ring = ringLength();
    const float evicted = decimatedRing[decimatedWrite];
    decimatedRing[decimatedWrite] = decimated;
    decimatedRing[decimatedWrite + ring] = decimated;
    decimatedWrite = decimatedWrite + 1 == ring ? 0 : decimatedWrite + 1;
    const std::uint64_t at = slides % historyLength;
    history[at] = decimated;
    history[at + historyLength] = decimated;
    ++slides;
    advanceDifferences (evicted);

    if (fillCount < ring)
    {
        ++fillCount;
        if (fillCount < ring)
            return false;
        hopCountdown = 0;
    }
    if (sampleCount < supportSamples())
        return false;
    if (hopCountdown != 0)
    {
        --hopCountdown;
        if (hopCountdown != 0)
            return false;
    }
    readBound = 0;
    frame = analyse();
    deferUnread();
    hopCountdown = hopLength;
    return true;
}

std::size_t PitchDetector::pushUntilFrame (const float* samples, std::size_t count, PitchFrame& frame,
                                           bool& framed) noexcept
{
    framed = false;
    if (! prepared)
        return count;
    // push's steps for the samples between decimations, with the ring's
    // position and the counts kept in registers.
    const std::uint64_t firLen = taps.size();
    const std::uint64_t factor = decimationFactor;
    float* input = inputRing.data();
    std::size_t k = 0;
    while (k < count)
    {
        std::uint64_t write = inputWrite, phase = decimationPhase, nonFinite = nonFiniteCount;
        const std::size_t from = k;
        bool due = false;
        while (k < count && ! due)
        {
            const float sample = detectorInput (samples[k++], nonFinite);
            input[write] = sample;
            input[write + firLen] = sample;
            write = write + 1 == firLen ? 0 : write + 1;
            due = ++phase >= factor;
        }
        inputWrite = write;
        nonFiniteCount = nonFinite;
        sampleCount += k - from;
        decimationPhase = due ? 0 : phase;
        if (due && decimate (frame))
        {
            framed = true;
            break;
        }
    }
    return k;
}

void PitchDetector::process (std::span<const float> samples, FrameCallback callback, void* user) noexcept
{
    PitchFrame frame;
    for (std::size_t k = 0; k < samples.size();)
    {
        bool framed = false;
        k += pushUntilFrame (samples.data() + k, samples.size() - k, frame, framed);
        if (framed && callback != nullptr)
            callback (user, frame);
    }
}

void PitchDetector::advanceDifferences (float evicted) noexcept
{
    const auto slide = [this, evicted] (std::uint64_t first, std::uint64_t last) noexcept
    {
        if (first <= last)
            slideSums (decimatedRing.data() + decimatedWrite, evicted, first, last, halfLength, secondStart,
                       fullSums.data(), fullCompensation.data(), firstSums.data(), firstCompensation.data(),
                       secondSums.data(), secondCompensation.data(), carriedTerms.data());
    };
    if (deferredFirst > deferredLast)
        slide (1, maxLag + 1);
    else
    {
        slide (1, deferredFirst - 1);
        slide (deferredLast + 1, maxLag + 1);
    }
}

// Replays the put-off slides of lags deferredFirst..lastLag, oldest first:
// slide j is the one taken when decimated sample j (0 after the reset) came
// in, over the ring that ended at it, so each lag goes through exactly the
// operations it would have gone through at the time.
void PitchDetector::catchUp (std::uint64_t lastLag) const noexcept
{
    if (deferredFirst > deferredLast || lastLag < deferredFirst)
        return;
    const std::uint64_t last = std::min (lastLag, deferredLast);
    const std::uint64_t ring = ringLength();
    const std::uint64_t h = historyLength;
    std::uint64_t end = deferredFirst; // lags deferredFirst..end - 1 take slide j
    for (std::uint64_t j = slidTo[deferredFirst]; j < slides; ++j)
    {
        while (end <= last && slidTo[end] <= j)
            ++end;
        // Samples before the reset are the zeros the history was cleared to.
        const float* y = history.data() + (j + 1 + h - ring) % h;
        const float evicted = history[(j + h - ring) % h];
        slideSums (y, evicted, deferredFirst, end - 1, halfLength, secondStart, fullSums.data(),
                   fullCompensation.data(), firstSums.data(), firstCompensation.data(), secondSums.data(),
                   secondCompensation.data(), carriedTerms.data());
    }
    deferredFirst = last + 1;
}

// After a frame: the lags it did not read that are recomputed within
// deferralFrames frames stop sliding until they are read.
void PitchDetector::deferUnread() noexcept
{
    // The lags above the put-off ones are slid in whole steps of the
    // vectorised loop (eight lags), so their run ends without scalar steps.
    std::uint64_t top = std::min (rebaseLag + deferFrames - 1, maxLag + 1);
    const std::uint64_t cut = (8 - (maxLag + 1 - top) % 8) % 8;
    top = top > cut ? top - cut : 0;
    if (deferredFirst > deferredLast)
    {
        deferredFirst = std::max (rebaseLag, readBound + 1);
        deferredLast = deferredFirst - 1;
    }
    for (std::uint64_t t = deferredLast + 1; t <= top; ++t)
        slidTo[t] = slides;
    deferredLast = std::max (deferredLast, top);
}

void PitchDetector::rebaseDifference() noexcept
{
    const float* y = analysisCopy.data();
    const std::uint64_t t = rebaseLag;
    double full = 0.0;
    TALVERY_UNROLL_SERIAL
    for (std::uint64_t j = 0; j < twiceMaxLag; ++j)
        full += squaredDifference (y[j], y[j + t]);
    double first = 0.0;
    double second = 0.0;
    TALVERY_UNROLL_SERIAL
    for (std::uint64_t j = 0; j < halfLength; ++j)
    {
        first += squaredDifference (y[j], y[j + t]);
        second += squaredDifference (y[secondStart + j], y[secondStart + j + t]);
    }
    fullSums[t] = full;
    firstSums[t] = first;
    secondSums[t] = second;
    fullCompensation[t] = 0.0;
    firstCompensation[t] = 0.0;
    secondCompensation[t] = 0.0;
    // A put-off lag is recomputed before any slide of it is read: it slides
    // on from here, with the term its last slide would have carried.
    if (t == deferredFirst && t <= deferredLast)
    {
        carriedTerms[t] = squaredDifference (y[twiceMaxLag], y[twiceMaxLag + t]);
        ++deferredFirst;
    }
    rebaseLag = rebaseLag == maxLag + 1 ? 1 : rebaseLag + 1;
}

void PitchDetector::unvoice() noexcept
{
    voicing = false;
    onsetCount = 0;
}

PitchFrame PitchDetector::analyse() noexcept
{
    PitchFrame frame;
    const std::uint64_t support = supportSamples();
    const std::uint64_t offset = centreOffset();
    frame.newestSample = sampleCount - 1;
    frame.supportStart = sampleCount >= support ? sampleCount - support : 0;
    frame.centreSample = sampleCount - 1 >= offset ? sampleCount - 1 - offset : 0;
    frame.nonFiniteCount = nonFiniteCount;

    const std::uint64_t ring = ringLength();
    const float* oldest = decimatedRing.data() + decimatedWrite;
    std::copy (oldest, oldest + ring, analysisCopy.begin());
    double sum = 0.0;
    TALVERY_UNROLL_SERIAL
    for (std::uint64_t i = 0; i < ring; ++i)
        sum += static_cast<double> (oldest[i]);
    rebaseDifference();

    // The mean comes off and the squares are formed four at a time in float
    // lanes; their double sum runs one term after another, as it would alone.
    const float mean = static_cast<float> (sum / static_cast<double> (ring));
    const FourLanes means { mean, mean, mean, mean };
    float* v = analysisCopy.data();
    double power = 0.0;
    std::uint64_t i = 0;
    for (; i + 4 <= ring; i += 4)
    {
        const FourLanes x = loadLanes (v + i) - means;
        storeLanes (v + i, x);
        power = addInOrder (power, x * x);
    }
    for (; i < ring; ++i)
    {
        v[i] -= mean;
        power += static_cast<double> (v[i] * v[i]);
    }
    power /= static_cast<double> (ring);
    frame.levelDb = static_cast<float> (10.0 * std::log10 (std::max (power, 1e-12)));

    if (frame.levelDb < configuration.silenceDb)
    {
        unvoice();
        return frame;
    }

    // Each window's estimate reads the lags it forms; put-off slides of those
    // are replayed first.
    const auto ready = [this] (std::uint64_t last) noexcept
    {
        readBound = std::max (readBound, last);
        catchUp (last);
    };
    const Estimate full = estimate (fullSums.data(), maxLag, rate, fullNormalised.data(), ready);
    frame.rawHz = static_cast<float> (full.hz);
    frame.clarity = full.clarity;
    const auto inRange = [this] (double hz)
    { return std::isfinite (hz) && hz >= 0.99 * configuration.minimumHz && hz <= 1.01 * configuration.maximumHz; };
    if (! inRange (full.hz))
    {
        unvoice();
        return frame;
    }

    const Estimate first = estimate (firstSums.data(), maxLag, rate, halfNormalised.data(), ready);
    const Estimate second = estimate (secondSums.data(), maxLag, rate, halfNormalised.data(), ready);
    const float threshold = voicing ? configuration.holdClarity : configuration.onsetClarity;

    // The halves judge the frame only when they can hold the period they
    // judge: the full estimate's, or else both of their own. A half window
    // shorter than the period lands on formant and sub-period dips, so below
    // about r / W (109 Hz) its verdict would refuse steady low voices; a pitch
    // step whose full estimate falls on a low common subharmonic (150 -> 225 Hz
    // reads 75 Hz) is still judged, because each half holds its own pitch.
    const double holdable = static_cast<double> (halfLength);
    if (rate / full.hz <= holdable || (rate / first.hz <= holdable && rate / second.hz <= holdable))
    {
        // The halves judge only whether they agree on the pitch: a half window
        // holds one or two periods, so its clarity is noisy. At a vowel onset
        // the older half still holds the silence before it, which has no pitch
        // to agree on: a half below halfPitchClarity does not vote, nor does an
        // older half whose estimate lies outside the range (a consonant's hiss
        // reads a "period" of a few samples), and a lone voting half must agree
        // with the full window. A newer half out of range still votes: the
        // sound is ending or turning to noise, and the pitch needs the newest
        // evidence.
        const bool firstVotes = first.clarity >= halfPitchClarity && inRange (first.hz);
        const bool secondVotes = second.clarity >= halfPitchClarity;
        const double spread = centsBetween (first.hz, second.hz);
        frame.spreadCents = std::abs (static_cast<float> (spread));
        if (firstVotes && secondVotes)
            frame.unstable = std::abs (spread) > 150.0
                             || std::abs (centsBetween (full.hz, std::sqrt (first.hz * second.hz))) > 250.0;
        else if (firstVotes || secondVotes)
            frame.unstable = std::abs (centsBetween (full.hz, firstVotes ? first.hz : second.hz)) > 150.0;
        if (frame.unstable)
        {
            unvoice();
            return frame;
        }
    }

    // The full window's clarity alone decides: asking for the estimate's own
    // dip test as well would keep a voice whose clarity sits just under it
    // unvoiced for many frames after a single dropped one. Without that dip
    // the smallest difference may lie on a multiple of the period, so such an
    // estimate is refused when a shorter period fits nearly as well.
    if (frame.clarity < threshold || (! full.found && shorterPeriodFits (fullNormalised.data(), rate, full)))
    {
        unvoice();
        return frame;
    }

    const bool onsetSeen = onsetCount > 0;
    onsetCount = onsetCount == 0 ? 1 : 2;
    frame.voiced = voicing || onsetSeen;
    frame.hz = frame.voiced ? static_cast<float> (full.hz) : 0.0f;
    voicing = frame.voiced;
    return frame;
}

std::span<const double> PitchDetector::differenceSums (Window window) const noexcept
{
    catchUp (maxLag + 1);
    switch (window)
    {
        case Window::firstHalf: return firstSums;
        case Window::secondHalf: return secondSums;
        case Window::full: break;
    }
    return fullSums;
}

void PitchDetector::copyDecimatedHistory (std::span<float> out) const noexcept
{
    const std::uint64_t ring = ringLength();
    const float* oldest = decimatedRing.data() + decimatedWrite;
    for (std::uint64_t i = 0; i < ring && i < out.size(); ++i)
        out[i] = oldest[i];
}
} // namespace talvery::dsp
