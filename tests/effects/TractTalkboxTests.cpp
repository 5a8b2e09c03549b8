/*
 * Tests a talk box that analyses the modulator into reflection coefficients and a gain, then
 * shapes the excitation with them, taking one modulator and one excitation sample per `tick`.
 * `prepare` sets the window, hop and order from the rate. No analysis exists until a full window
 * has been read, and `clear` returns the talk box to that state. Synthetic vowels made from pulse
 * trains and resonators feed the modulator. A seeded noise generator feeds the excitation. Results
 * are checked against a separately solved predictor and against spectral peaks, and for stability,
 * recovery and allocation.
 */
#include "effects/TractTalkbox.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using talvery::dsp::TractTalkbox;

using talvery::test::rates;

// Each instance starts from the same seed, so two `Noise` objects give identical excitation to
// twin talk boxes.
struct Noise
{
    std::uint32_t state = 0x2545f491u;
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The top 24 bits times 2^-23 minus 1 give a value in [-1, 1).
        return static_cast<float> (static_cast<double> (state >> 8) * 0x1.0p-23 - 1.0);
    }
};

// A synthetic vowel: a 120 Hz pulse train through two cascaded all-pole
// resonators (by default at 700 and 1200 Hz; bandwidths 90 and 110 Hz),
// scaled to 0.3 peak.
std::vector<float> vowel (double rate, double seconds, double f1 = 700.0, double f2 = 1200.0)
{
    // A two-pole resonator: the pole radius r sets the bandwidth and the pole angle 2 pi hz / rate
    // sets the centre frequency.
    struct Resonator
    {
        double c1, c2, y1 = 0.0, y2 = 0.0;
        Resonator (double hz, double bandwidth, double rate)
        {
            // For example, 90 Hz of bandwidth at 48 kHz gives r = exp(-0.00589), about 0.9941.
            const double r = std::exp (-std::numbers::pi * bandwidth / rate);
            c1 = 2.0 * r * std::cos (2.0 * std::numbers::pi * hz / rate);
            c2 = -r * r;
        }
        double step (double x)
        {
            const double y = x + c1 * y1 + c2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    Resonator first (f1, 90.0, rate), second (f2, 110.0, rate);
    std::vector<double> raw (static_cast<std::size_t> (seconds * rate));
    double phase = 0.0, peak = 0.0;
    for (auto& v : raw)
    {
        // A phase accumulator gives one unit pulse every 1/120 s, which is every 400 samples at 48
        // kHz.
        phase += 120.0 / rate;
        double pulse = 0.0;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            pulse = 1.0;
        }
        v = second.step (first.step (pulse));
        peak = std::max (peak, std::fabs (v));
    }
    std::vector<float> out (raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        out[i] = static_cast<float> (0.3 * raw[i] / peak);
    return out;
}

// Welch power spectrum (Hann segments of about 43 ms, half overlap) at the
// given frequencies, smoothed over +-2 bins.
std::vector<double> spectrum (const std::vector<float>& x, std::size_t from, double rate, const std::vector<double>& hz)
{
    // About 43 ms per segment, e.g. 2064 samples at 48 kHz, taken half-overlapped from `from`
    // while whole segments fit.
    const auto segment = static_cast<std::size_t> (0.043 * rate);
    std::vector<double> power (hz.size(), 0.0);
    for (std::size_t start = from; start + segment <= x.size(); start += segment / 2)
        for (std::size_t f = 0; f < hz.size(); ++f)
        {
            std::complex<double> acc = 0.0;
            // The probe turns by a phasor step, so each segment needs no trigonometry per sample
            // beyond the window.
            const std::complex<double> step = std::polar (1.0, -2.0 * std::numbers::pi * hz[f] / rate);
            std::complex<double> turn = 1.0;
            for (std::size_t i = 0; i < segment; ++i)
            {
                // A symmetric Hann window whose ends are exactly zero.
                const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * static_cast<double> (i) / static_cast<double> (segment - 1));
                acc += w * static_cast<double> (x[start + i]) * turn;
                turn *= step;
            }
            // Power is summed over all segments; only the relative level between frequencies
            // matters to the callers.
            power[f] += std::norm (acc);
        }
    std::vector<double> smooth (power.size(), 0.0);
    for (std::size_t f = 0; f < power.size(); ++f)
    {
        // The smoothing window is clamped at both ends of the grid, so edge bins average fewer
        // neighbours.
        const std::size_t lo = f < 2 ? 0 : f - 2, hi = std::min (power.size() - 1, f + 2);
        for (std::size_t g = lo; g <= hi; ++g)
            smooth[f] += power[g] / static_cast<double> (hi - lo + 1);
    }
    return smooth;
}

TEST (TractTalkbox, WindowHopAndOrderFollowTheRate)
{
    // The window is 24 ms and the hop is 10 ms of samples, e.g. 1058 and 441 at 44.1 kHz; the
    // order is listed for each rate rather than derived.
    const struct
    {
        double rate;
        int window, hop, order;
    } cases[] = { { 8000.0, 192, 80, 10 },      { 44100.0, 1058, 441, 22 },  { 48000.0, 1152, 480, 24 },
                  { 96000.0, 2304, 960, 32 },    { 192000.0, 4608, 1920, 32 }, { 16000.0, 384, 160, 10 } };
    auto t = std::make_unique<TractTalkbox>();
    // A fresh talk box holds the 48 kHz layout.
    EXPECT_EQ (t->windowLength(), 1152);
    EXPECT_EQ (t->hopLength(), 480);
    EXPECT_EQ (t->order(), 24);
    // One object is re-prepared through every rate, ending at 16 kHz after 192 kHz, so shrinking
    // the layout is also checked.
    for (const auto& c : cases)
    {
        t->prepare (c.rate);
        EXPECT_EQ (t->windowLength(), c.window) << c.rate;
        EXPECT_EQ (t->hopLength(), c.hop) << c.rate;
        EXPECT_EQ (t->order(), c.order) << c.rate;
    }
}

TEST (TractTalkbox, SilentUntilTheFirstAnalysisAndZeroExcitationIsExactlyZero)
{
    for (const double rate : rates)
    {
        const auto voice = vowel (rate, 0.5);
        auto t = std::make_unique<TractTalkbox>();
        t->prepare (rate);
        for (const bool afterClear : { false, true })
        {
            if (afterClear)
            {
                // Warming up with a vowel and noise ensures `clear` really has an analysis and a
                // gain to discard.
                Noise warm;
                for (const float v : voice)
                    t->tick (v, warm.next());
                ASSERT_TRUE (t->ready());
                t->clear();
                // After `clear` both the gain and its target are back at 1.
                EXPECT_EQ (t->gain(), 1.0);
                EXPECT_EQ (t->gainTarget(), 1.0);
            }
            // Zero excitation: exactly 0 whatever the voice, analysis or not.
            for (const float v : voice)
                ASSERT_EQ (t->tick (v, 0.0f), 0.0f) << rate;
            // Half a second of vowel is longer than a window, so an analysis exists even though
            // the output was zero.
            EXPECT_TRUE (t->ready());
            t->clear();

            // The first N samples give neither an analysis nor output.
            Noise noise;
            const int n = t->windowLength();
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (t->tick (voice[static_cast<std::size_t> (i)], noise.next()), 0.0f) << rate << " at " << i;
                ASSERT_FALSE (t->ready()) << rate << " at " << i;
            }
            // The first hop boundary at or after N analyses, and output follows.
            double power = 0.0;
            // Past sample N the first analysis arrives at a hop boundary, and the excitation then
            // reaches the output.
            for (std::size_t i = static_cast<std::size_t> (n); i < voice.size(); ++i)
            {
                const float y = t->tick (voice[i], noise.next());
                power += static_cast<double> (y) * y;
            }
            EXPECT_TRUE (t->ready()) << rate;
            EXPECT_GT (power, 1.0) << rate;
            t->clear();
        }
    }
}

// The analysis, solved independently: the last N inputs pre-emphasised, under
// the Hann window, autocorrelation with the white-noise correction, and the
// normal equations solved by Gaussian elimination. Returns the predictor
// a[0..order] (a[0] = 1) and the residual energy over r[0] in `gain2`.
std::vector<double> referencePredictor (const std::vector<float>& x, std::size_t end, int n, int order, double& gain2)
{
    // `q` holds the last `n` inputs before `end`, pre-emphasised and windowed; reading `x[at - 1]`
    // requires `end` to be greater than `n`.
    std::vector<double> q (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        const std::size_t at = end - static_cast<std::size_t> (n) + static_cast<std::size_t> (i);
        // The emphasis x[i] - 0.75 x[i - 1] is rounded to float before widening back to double.
        const double emphasised = static_cast<double> (static_cast<float> (static_cast<double> (x[at]) - 0.75 * static_cast<double> (x[at - 1])));
        q[static_cast<std::size_t> (i)] = emphasised * (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / (n - 1)));
    }
    std::vector<double> r (static_cast<std::size_t> (order + 1), 0.0);
    for (int lag = 0; lag <= order; ++lag)
        for (int i = 0; i + lag < n; ++i)
            r[static_cast<std::size_t> (lag)] += q[static_cast<std::size_t> (i)] * q[static_cast<std::size_t> (i + lag)];
    // Raising the zero-lag term by 0.3 percent is the white-noise correction; it also keeps the
    // Toeplitz matrix positive definite.
    r[0] *= 1.003;
    const auto p = static_cast<std::size_t> (order);
    // An augmented p x (p + 1) matrix: Toeplitz entries r[|i - j|] on the left, -r[i + 1] in the
    // last column.
    std::vector<std::vector<double>> m (p, std::vector<double> (p + 1));
    for (std::size_t i = 0; i < p; ++i)
    {
        for (std::size_t j = 0; j < p; ++j)
            m[i][j] = r[i > j ? i - j : j - i];
        m[i][p] = -r[i + 1];
    }
    // Forward elimination without pivoting; the pivots of a positive definite matrix stay
    // positive, so none is zero.
    for (std::size_t c = 0; c < p; ++c)
        for (std::size_t i = c + 1; i < p; ++i)
        {
            const double f = m[i][c] / m[c][c];
            for (std::size_t j = c; j <= p; ++j)
                m[i][j] -= f * m[c][j];
        }
    std::vector<double> a (p + 1, 0.0);
    a[0] = 1.0;
    // Back-substitution from the last row; unknown i is stored as a[i + 1] because a[0] is fixed
    // at 1.
    for (std::size_t i = p; i-- > 0;)
    {
        double v = m[i][p];
        for (std::size_t j = i + 1; j < p; ++j)
            v -= m[i][j] * a[j + 1];
        a[i + 1] = v / m[i][i];
    }
    // The sum a . r is the prediction error energy; divided by r[0] it gives the normalised
    // residual.
    double e = 0.0;
    for (std::size_t l = 0; l <= p; ++l)
        e += a[l] * r[l];
    gain2 = e / r[0];
    return a;
}

TEST (TractTalkbox, AnalysisSolvesTheNormalEquationsOfTheLastWindow)
{
    for (const double rate : rates)
    {
        // A vowel with some breath noise keeps every reflection coefficient
        // inside the limit, so the lattice is the exact solution.
        auto x = vowel (rate, 0.3);
        Noise breath;
        for (auto& v : x)
            v += 0.03f * breath.next();
        auto t = std::make_unique<TractTalkbox>();
        t->prepare (rate);
        const int n = t->windowLength(), order = t->order();
        // Run up to a hop boundary: the analysis then covers the last N inputs.
        const auto end = static_cast<std::size_t> (t->hopLength()) * (x.size() / static_cast<std::size_t> (t->hopLength()) - 1);
        for (std::size_t i = 0; i < end; ++i)
            t->tick (x[i], 0.0f);

        // The step-up recursion rebuilds the predictor from the reflection coefficients: a[l] += k
        // a[j - l] for l < j, then a[j] = k.
        std::vector<double> a (static_cast<std::size_t> (order + 1), 0.0), next (a.size());
        a[0] = 1.0;
        double residual = 1.0;
        for (int j = 1; j <= order; ++j)
        {
            const double k = t->reflectionTarget (j);
            // Every coefficient stays below the 0.97 limit, so the lattice can match the
            // unconstrained reference exactly.
            ASSERT_LT (std::fabs (k), 0.97) << rate;
            for (int l = 1; l < j; ++l)
                next[static_cast<std::size_t> (l)] = a[static_cast<std::size_t> (l)] + k * a[static_cast<std::size_t> (j - l)];
            for (int l = 1; l < j; ++l)
                a[static_cast<std::size_t> (l)] = next[static_cast<std::size_t> (l)];
            a[static_cast<std::size_t> (j)] = k;
            // Each stage scales the remaining error by 1 - k squared, so the product must equal
            // the reference's normalised residual.
            residual *= 1.0 - k * k;
        }
        double gain2 = 0.0;
        const auto reference = referencePredictor (x, end, n, order, gain2);
        for (int l = 1; l <= order; ++l)
            EXPECT_NEAR (a[static_cast<std::size_t> (l)], reference[static_cast<std::size_t> (l)], 1.0e-7) << rate << " a" << l;
        EXPECT_NEAR (residual, gain2, 1.0e-9) << rate;
        // The gain target is the square root of the normalised residual.
        EXPECT_NEAR (t->gainTarget(), std::sqrt (gain2), 1.0e-7) << rate;
    }
}

// Output of the talk box for a vowel on the modulator and white noise as the
// excitation, after a settling time of 0.2 s.
std::vector<float> talkboxOnVowel (double rate, double f1, double f2, double seconds = 1.2)
{
    // A fresh talk box and a fresh `Noise` on each call make the output repeatable;
    // `spectralPeaks` skips the first 0.2 s as settling time.
    const auto voice = vowel (rate, seconds, f1, f2);
    auto t = std::make_unique<TractTalkbox>();
    t->prepare (rate);
    Noise noise;
    std::vector<float> out (voice.size());
    for (std::size_t i = 0; i < voice.size(); ++i)
        out[i] = t->tick (voice[i], noise.next());
    return out;
}

// Frequencies of the local maxima of a smoothed spectrum, strongest first.
std::vector<double> spectralPeaks (const std::vector<float>& out, double rate, double from, double to, double step = 10.0)
{
    std::vector<double> hz;
    // The frequency grid runs from `from` to `to` in steps of `step` Hz.
    for (double f = from; f <= to; f += step)
        hz.push_back (f);
    const auto s = spectrum (out, static_cast<std::size_t> (0.2 * rate), rate, hz);
    std::vector<std::size_t> peaks;
    // Strictly above the left bin and at least the right one, so a flat top counts once, at its
    // left edge.
    for (std::size_t f = 1; f + 1 < s.size(); ++f)
        if (s[f] > s[f - 1] && s[f] >= s[f + 1])
            peaks.push_back (f);
    // Sorted by smoothed power, strongest first; the returned frequencies are the grid values of
    // those bins.
    std::sort (peaks.begin(), peaks.end(), [&] (auto a, auto b) { return s[a] > s[b]; });
    std::vector<double> result;
    for (const auto p : peaks)
        result.push_back (hz[p]);
    return result;
}

TEST (TractTalkbox, VowelResonancesAppearInTheOutputSpectrum)
{
    // Where a dark vowel's first reflection coefficient stays inside the 0.97
    // limit (low rates), the output shows both of its formants.
    for (const double rate : { 8000.0, 11025.0, 16000.0 })
    {
        // Peaks are searched from 300 Hz up to 0.45 of the rate, below Nyquist.
        const auto peaks = spectralPeaks (talkboxOnVowel (rate, 700.0, 1200.0), rate, 300.0, 0.45 * rate);
        ASSERT_GE (peaks.size(), 2u) << rate;
        // The two strongest peaks may come in either order; each must lie within 15 percent of its
        // formant.
        EXPECT_NEAR (std::min (peaks[0], peaks[1]), 700.0, 0.15 * 700.0) << rate;
        EXPECT_NEAR (std::max (peaks[0], peaks[1]), 1200.0, 0.15 * 1200.0) << rate;
    }
}

TEST (TractTalkbox, OutputSpectrumFollowsTheVowelAtStudioRates)
{
    for (const double rate : rates)
    {
        // Formants above the first reflection coefficient's limit come out
        // resolved.
        const auto high = spectralPeaks (talkboxOnVowel (rate, 1800.0, 2600.0, 0.7), rate, 200.0, 6000.0, 25.0);
        ASSERT_GE (high.size(), 2u) << rate;
        EXPECT_NEAR (std::min (high[0], high[1]), 1800.0, 0.15 * 1800.0) << rate;
        EXPECT_NEAR (std::max (high[0], high[1]), 2600.0, 0.15 * 2600.0) << rate;

        // A dark vowel drives the first reflection coefficient to the 0.97
        // limit, and its two formants merge into one resonance between them.
        const auto dark = spectralPeaks (talkboxOnVowel (rate, 700.0, 1200.0, 0.7), rate, 200.0, 6000.0, 25.0);
        ASSERT_FALSE (dark.empty()) << rate;
        // The merged resonance must fall between 595 Hz and 1380 Hz, i.e. within 15 percent of the
        // span between the two formants.
        EXPECT_GE (dark[0], 0.85 * 700.0) << rate;
        EXPECT_LE (dark[0], 1.15 * 1200.0) << rate;
    }
}

TEST (TractTalkbox, SilentVoiceKeepsTheAnalysisAndDecaysToExactZero)
{
    for (const double rate : rates)
    {
        const auto voice = vowel (rate, 0.5);
        auto t = std::make_unique<TractTalkbox>();
        t->prepare (rate);
        Noise noise;
        for (const float v : voice)
            t->tick (v, noise.next());
        ASSERT_TRUE (t->ready());
        // Once the window holds only silence the analysis stops changing.
        for (int i = 0; i < t->windowLength() + t->hopLength(); ++i)
            t->tick (0.0f, noise.next());
        std::vector<double> targets;
        for (int j = 1; j <= t->order(); ++j)
            targets.push_back (t->reflectionTarget (j));
        const double gainTarget = t->gainTarget();
        // The held gain target must stay below 1 rather than being reset to 1.
        EXPECT_LT (gainTarget, 1.0);

        const auto second = static_cast<std::size_t> (rate);
        std::size_t lastNonZero = 0;
        // Two seconds of excitation under a silent voice: the last nonzero output must come within
        // the first second, and every sample after it is exactly zero.
        for (std::size_t i = 0; i < 2 * second; ++i)
            if (t->tick (0.0f, noise.next()) != 0.0f)
                lastNonZero = i;
        EXPECT_LT (lastNonZero, second) << rate; // exactly 0 within a second, and stays there
        // Silence leaves the analysis untouched: every target equals the value held before.
        for (int j = 1; j <= t->order(); ++j)
            EXPECT_EQ (t->reflectionTarget (j), targets[static_cast<std::size_t> (j - 1)]) << rate << " k" << j;
        EXPECT_EQ (t->gainTarget(), gainTarget);
        EXPECT_TRUE (t->ready());
    }
}

TEST (TractTalkbox, DcAndFullScaleSquareKeepTheLatticeStable)
{
    for (const double rate : rates)
        for (const int shape : { 0, 1 }) // DC, 100 Hz full-scale square
        {
            auto t = std::make_unique<TractTalkbox>();
            t->prepare (rate);
            Noise noise;
            double largestTarget = 0.0;
            const auto n = static_cast<std::size_t> (0.5 * rate);
            for (std::size_t i = 0; i < n; ++i)
            {
                // The phase i x 100 / rate, wrapped to [0, 1), gives +1 on its first half and -1
                // on its second, a 100 Hz full-scale square.
                const float m = shape == 0 ? 1.0f : (std::fmod (static_cast<double> (i) * 100.0 / rate, 1.0) < 0.5 ? 1.0f : -1.0f);
                const float y = t->tick (m, noise.next());
                ASSERT_TRUE (std::isfinite (y));
                // Output must stay finite and no larger than 16 at every sample.
                ASSERT_LE (std::fabs (y), 16.0f);
                for (int j = 1; j <= t->order(); ++j)
                {
                    // Both the smoothed coefficients and their targets stay within plus or minus
                    // 0.97.
                    ASSERT_LE (std::fabs (t->reflection (j)), 0.97) << rate << " k" << j;
                    ASSERT_LE (std::fabs (t->reflectionTarget (j)), 0.97) << rate << " k" << j;
                    largestTarget = std::max (largestTarget, std::fabs (t->reflectionTarget (j)));
                }
            }
            EXPECT_TRUE (t->ready());
            // DC drives the first coefficient to the limit: the limit is what holds it.
            if (shape == 0)
                EXPECT_EQ (largestTarget, 0.97) << rate;
        }
}

TEST (TractTalkbox, ExtremeInputGivesFiniteOutputAndRecovers)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The bad values cycle on every sample: NaN, both infinities and plus or minus 1e6.
    const float bad[] = { std::nanf (""), inf, -inf, 1.0e6f, -1.0e6f };
    for (const double rate : rates)
    {
        const auto voice = vowel (rate, 1.0);
        for (const int which : { 0, 1 }) // modulator, excitation
        {
            auto hit = std::make_unique<TractTalkbox>();
            auto reference = std::make_unique<TractTalkbox>();
            hit->prepare (rate);
            reference->prepare (rate);
            Noise noise;
            // Half the vowel's length of bad samples, on the modulator or the excitation in turn.
            for (std::size_t i = 0; i < voice.size() / 2; ++i)
            {
                const float b = bad[i % std::size (bad)];
                const float y = which == 0 ? hit->tick (b, noise.next()) : hit->tick (voice[i], b);
                ASSERT_TRUE (std::isfinite (y));
                ASSERT_LE (std::fabs (y), 16.0f);
            }
            double hitPower = 0.0, refPower = 0.0;
            // Two passes of the vowel go to both talk boxes with the same excitation; only the
            // second is measured, so the damaged talk box has time to recover.
            for (int pass = 0; pass < 2; ++pass)
                for (std::size_t i = 0; i < voice.size(); ++i)
                {
                    const float e = noise.next();
                    const float y = hit->tick (voice[i], e);
                    const float r = reference->tick (voice[i], e);
                    ASSERT_TRUE (std::isfinite (y));
                    if (pass == 1)
                    {
                        hitPower += static_cast<double> (y) * y;
                        refPower += static_cast<double> (r) * r;
                    }
                }
            EXPECT_GT (refPower, 0.0);
            // Recovery means the second-pass power lies within 0.5 dB of the untouched twin's.
            EXPECT_NEAR (10.0 * std::log10 (hitPower / refPower), 0.0, 0.5) << rate << " input " << which;
        }
    }
}

TEST (TractTalkbox, PrepareTickAndClearAllocateNothing)
{
    auto t = std::make_unique<TractTalkbox>();
    const auto voice = vowel (48000.0, 0.3);
    Noise noise;
    // The scope opens before `prepare`, so moving up to 96 kHz and back must not allocate either.
    talvery::test::AllocationScope scope;
    t->prepare (96000.0);
    t->prepare (48000.0);
    // 0.3 s at 48 kHz is 14400 samples, which covers many 480-sample hops and so many analyses.
    for (const float v : voice) // several analyses
        t->tick (v, noise.next());
    t->clear();
    for (const float v : voice)
        t->tick (v, noise.next());
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_TRUE (t->ready());
}
} // namespace
