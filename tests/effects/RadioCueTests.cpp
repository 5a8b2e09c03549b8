// The radio cues, their filter and the variant pools: the segment lists the
// recipes build, what a cue sounds like sample by sample, and the shuffle.
#include "effects/RadioCue.h"
#include "effects/RadioCueFilter.h"
#include "effects/RadioVariantPool.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <set>
#include <vector>

namespace
{
using namespace talvery;
using dsp::RadioCue;

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

// Holds one expected segment: its kind, its duration in seconds and its two frequencies, with b at
// 0 for single tones and silences.
struct Expected
{
    int kind;
    float duration, a, b;
};

// Compares a cue's segments with the list in order; the count check is an ASSERT, so a length
// mismatch stops before expected is indexed past its end.
void expectSegments (const RadioCue& cue, const std::vector<Expected>& expected, const char* what)
{
    ASSERT_EQ (cue.size(), static_cast<int> (expected.size())) << what;
    int i = 0;
    for (const auto& s : cue)
    {
        // i is incremented here, so segment numbers in failure messages count from 1.
        const auto& e = expected[static_cast<std::size_t> (i++)];
        EXPECT_EQ (s.kind, e.kind) << what << " segment " << i;
        EXPECT_FLOAT_EQ (s.duration, e.duration) << what << " segment " << i;
        EXPECT_NEAR (s.frequencyA, e.a, 1.0e-3f) << what << " segment " << i;
        EXPECT_NEAR (s.frequencyB, e.b, 1.0e-3f) << what << " segment " << i;
    }
}

// Ticks until the cue goes idle; limit (2^20 samples, about 22 s at 48 kHz) stops a cue that would
// never end.
std::vector<float> render (RadioCue& cue, double rate, bool clean, std::size_t limit = 1 << 20)
{
    std::vector<float> out;
    while (cue.active && out.size() < limit)
        out.push_back (cue.tick (rate, clean));
    return out;
}

// Magnitude of the component at hz over x (a single DFT bin).
double magnitudeAt (const std::vector<float>& x, std::size_t from, std::size_t to, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double> (i) / rate;
        re += x[i] * std::cos (w);
        im += x[i] * std::sin (w);
    }
    // Dividing by the count makes a sine of amplitude A read about A/2, so thresholds of 0.2 and
    // 0.02 below mean amplitudes of 0.4 and 0.04.
    return std::hypot (re, im) / static_cast<double> (to - from);
}

// Runs of exact zeros and of sound, in samples, in order.
std::vector<std::size_t> runs (const std::vector<float>& x)
{
    std::vector<std::size_t> lengths;
    bool sounding = false;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const bool s = x[i] != 0.0f;
        // A new run starts on the first sample and at each change between zero and nonzero; for
        // example, 0, 0, 0.3, 0.1, 0 gives 2, 2, 1, and empty input gives no runs.
        if (lengths.empty() || s != sounding)
        {
            lengths.push_back (0);
            sounding = s;
        }
        ++lengths.back();
    }
    return lengths;
}

// ---------------------------------------------------------------------------

TEST (RadioCueRecipes, WorkedSegmentLists)
{
    RadioCue cue;
    cue.start (48000.0, 1, 2, false, true);
    expectSegments (cue,
                    { { RadioCue::tone, 0.026f, 920.0f, 0.0f }, { RadioCue::silence, 0.036f, 0.0f, 0.0f },
                      { RadioCue::tone, 0.026f, 690.0f, 0.0f }, { RadioCue::silence, 0.036f, 0.0f, 0.0f },
                      { RadioCue::tone, 0.061f, 920.0f, 0.0f }, { RadioCue::silence, 0.036f, 0.0f, 0.0f } },
                    "signal 1 opening variant 2");

    cue.start (48000.0, 3, 1, false, true);
    expectSegments (cue,
                    { { RadioCue::tone, 0.059f, 770.0f, 1336.0f }, { RadioCue::silence, 0.028f, 0.0f, 0.0f },
                      { RadioCue::tone, 0.059f, 852.0f, 1209.0f }, { RadioCue::silence, 0.028f, 0.0f, 0.0f },
                      { RadioCue::tone, 0.059f, 941.0f, 1477.0f }, { RadioCue::silence, 0.028f, 0.0f, 0.0f } },
                    "signal 3 opening variant 1");

    cue.start (48000.0, 3, 1, true, true);
    expectSegments (cue,
                    { { RadioCue::tone, 0.059f, 480.0f, 620.0f }, { RadioCue::silence, 0.028f, 0.0f, 0.0f },
                      { RadioCue::tone, 0.059f, 480.0f, 620.0f }, { RadioCue::silence, 0.028f, 0.0f, 0.0f },
                      { RadioCue::tone, 0.059f, 480.0f, 620.0f }, { RadioCue::silence, 0.028f, 0.0f, 0.0f } },
                    "signal 3 closing variant 1");

    // Signal 14 gives the same falling three-tone list whether opening or closing.
    for (bool closing : { false, true })
    {
        cue.start (48000.0, 14, 2, closing, true);
        expectSegments (cue,
                        { { RadioCue::tone, 0.075f, 1950.0f, 0.0f }, { RadioCue::silence, 0.018f, 0.0f, 0.0f },
                          { RadioCue::tone, 0.075f, 1780.0f, 0.0f }, { RadioCue::silence, 0.018f, 0.0f, 0.0f },
                          { RadioCue::tone, 0.075f, 1610.0f, 0.0f } },
                        "signal 14 variant 2");
    }

    // The multitone ID: seven digit tones, a gap after the fourth from variant 7 on.
    cue.start (48000.0, 13, 7, false, true);
    // Seven digit tones plus one silence make eight segments, with the silence at index 4, after
    // the fourth tone.
    ASSERT_EQ (cue.size(), 8);
    EXPECT_EQ (cue.begin()[4].kind, RadioCue::silence);
    // Digit tones sit at 487.5 + 150 × digit: 1237.5 Hz for the first tone's 5 and 637.5 Hz for
    // the last tone's 1.
    EXPECT_FLOAT_EQ (cue.begin()[0].frequencyA, 487.5f + 150.0f * 5.0f);
    EXPECT_FLOAT_EQ (cue.begin()[7].frequencyA, 487.5f + 150.0f * 1.0f);

    // Talk permit variant 1: 910 Hz, two and five semitones up.
    cue.start (48000.0, 11, 1, false, true);
    ASSERT_EQ (cue.size(), 5);
    EXPECT_NEAR (cue.begin()[2].frequencyA, 910.0 * std::exp2 (2.0 / 12.0), 1.0e-3);
    EXPECT_NEAR (cue.begin()[4].frequencyA, 910.0 * std::exp2 (5.0 / 12.0), 1.0e-3);
    // The last tone lasts 0.057 s in all, the sum of these three parts.
    EXPECT_FLOAT_EQ (cue.begin()[4].duration, 0.041f + 0.005f + 0.011f);
}

TEST (RadioCueRecipes, OnlyFourSignalsDifferBetweenOpeningAndClosingAndOthersStayIdle)
{
    // Covers every signal from 1 to 18 with variants 0 to 9, and each cue must start active with
    // between one and maxSegments segments.
    for (int signal = 1; signal <= 18; ++signal)
    {
        bool anyDiffers = false;
        for (int v = 0; v < 10; ++v)
        {
            RadioCue opening, closing;
            opening.start (48000.0, signal, v, false, true);
            closing.start (48000.0, signal, v, true, true);
            EXPECT_TRUE (opening.active && closing.active);
            EXPECT_GE (opening.size(), 1);
            EXPECT_LE (opening.size(), RadioCue::maxSegments);
            // Two cues count as the same only when every field of every segment matches exactly.
            bool same = opening.size() == closing.size();
            for (int i = 0; same && i < opening.size(); ++i)
            {
                const auto& a = opening.begin()[i];
                const auto& b = closing.begin()[i];
                same = a.kind == b.kind && a.duration == b.duration && a.frequencyA == b.frequencyA
                       && a.frequencyB == b.frequencyB && a.rate == b.rate;
            }
            anyDiffers = anyDiffers || ! same;
            // No oscillator of any recipe reaches the 0.3 x rate cap at 8 kHz and up.
            for (const auto* cue : { &opening, &closing })
                for (const auto& s : *cue)
                    if (s.kind == RadioCue::tone || s.kind == RadioCue::chirp || s.kind == RadioCue::ringTone)
                        EXPECT_LE (std::max (s.frequencyA, s.frequencyB), 2110.0f) << signal << " " << v;
        }
        // Only these four signals may differ in some variant; every other signal must give
        // identical opening and closing lists.
        const bool differs = signal == 1 || signal == 2 || signal == 3 || signal == 6;
        EXPECT_EQ (anyDiffers, differs) << "signal " << signal;
    }

    for (int signal : { 0, 19, -1 })
    {
        RadioCue cue;
        // A valid cue is started first, so the test shows that an out-of-range signal also stops a
        // playing cue.
        cue.start (48000.0, 2, 0, false, true);
        cue.start (48000.0, signal, 0, false, true);
        EXPECT_FALSE (cue.active) << signal;
        // An idle cue ticks out exact silence.
        EXPECT_EQ (cue.tick (48000.0, true), 0.0f);
    }
}

// Segments end on the sample their duration says: signal 1 opening variant 2
// renders sound and silence runs of the recipe's lengths at every rate.
TEST (RadioCueRender, SegmentsLastTheirDurations)
{
    for (double rate : rates)
    {
        RadioCue cue;
        cue.start (rate, 1, 2, false, true);
        const auto out = render (cue, rate, true);
        // The whole cue lasts 0.221 s, within 3 samples, which is 10608 samples at 48 kHz; the
        // 0.061 s tone is written here as 0.026 + 0.035.
        EXPECT_NEAR (static_cast<double> (out.size()), (3 * 0.026 + 0.035 + 3 * 0.036) * rate, 3.0) << rate;
        const auto lengths = runs (out);
        // Each tone starts with one zero sample (its 2 ms edge at time 0).
        ASSERT_EQ (lengths.size(), 7u) << rate;
        // One leading zero, then alternating sound and silence for the six segments, gives the
        // seven runs.
        EXPECT_EQ (lengths[0], 1u);
        const double expected[] = { 0.026, 0.036, 0.026, 0.036, 0.061, 0.036 };
        // Each later run must be within 2 samples of its segment's length; at 48 kHz the first
        // tone is 1248 samples.
        for (std::size_t i = 1; i < lengths.size(); ++i)
            EXPECT_NEAR (static_cast<double> (lengths[i]), expected[i - 1] * rate, 2.0) << rate << " run " << i;
    }
}

TEST (RadioCueRender, SameCueTwiceIsSampleIdenticalAndFinite)
{
    for (int signal = 1; signal <= 18; ++signal)
        for (int v = 0; v < 10; v += 3)
            for (bool closing : { false, true })
            {
                RadioCue a, b;
                // Clean is off here, so the noise-based segments play too and the determinism
                // check covers them.
                a.start (48000.0, signal, v, closing, false);
                b.start (48000.0, signal, v, closing, false);
                const auto first = render (a, 48000.0, false);
                const auto second = render (b, 48000.0, false);
                ASSERT_EQ (first.size(), second.size());
                bool identical = true, finite = true, loud = false;
                for (std::size_t i = 0; i < first.size(); ++i)
                {
                    // Comparing bit patterns keeps the check exact even where == would not, as
                    // with NaN.
                    identical = identical && std::bit_cast<std::uint32_t> (first[i]) == std::bit_cast<std::uint32_t> (second[i]);
                    // A sample also fails this check if it goes beyond ±16.
                    finite = finite && std::isfinite (first[i]) && std::abs (first[i]) <= 16.0f;
                    loud = loud || std::abs (first[i]) > 0.05f;
                }
                EXPECT_TRUE (identical) << signal << " " << v;
                EXPECT_TRUE (finite) << signal << " " << v;
                EXPECT_TRUE (loud) << signal << " " << v;
            }

    // Restarting a playing voice replaces its cue from the beginning.
    RadioCue fresh, reused;
    reused.start (48000.0, 12, 4, false, false);
    // The first cue plays for 700 ticks before it is restarted with a different signal.
    for (int i = 0; i < 700; ++i)
        reused.tick (48000.0, false);
    reused.start (48000.0, 16, 2, false, false);
    fresh.start (48000.0, 16, 2, false, false);
    // Whole renders are compared, so the restarted voice may carry nothing over from the earlier
    // cue.
    EXPECT_EQ (render (reused, 48000.0, false), render (fresh, 48000.0, false));
}

// Clean beeps: the hiss of bursts and clicks is silent, tones and chirps play;
// switching clean off mid-cue fades the hiss in with a 12 ms time constant.
TEST (RadioCueRender, CleanSilencesHissButNotTones)
{
    for (double rate : rates)
    {
        for (int signal : { 9, 15 }) // clicks only, noise bursts only
        {
            RadioCue cue;
            cue.start (rate, signal, 4, false, true);
            const auto out = render (cue, rate, true);
            // Both cues last longer than 0.1 s, yet every sample is exactly zero while clean is
            // on.
            EXPECT_GT (out.size(), static_cast<std::size_t> (0.1 * rate));
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return x == 0.0f; })) << signal;
        }

        // Street: a noise burst then a dual tone; clean keeps the tone only.
        RadioCue cue;
        cue.start (rate, 5, 0, false, true);
        const auto out = render (cue, rate, true);
        // The burst lasts 0.17 s: all but its last two samples must be silent, and the tone after
        // it must peak above 0.3.
        const auto burst = static_cast<std::size_t> (0.17 * rate);
        EXPECT_TRUE (std::all_of (out.begin(), out.begin() + static_cast<std::ptrdiff_t> (burst) - 2,
                                  [] (float x) { return x == 0.0f; }));
        EXPECT_GT (*std::max_element (out.begin() + static_cast<std::ptrdiff_t> (burst), out.end()), 0.3f);

        // Chirps play with clean on.
        cue.start (rate, 16, 0, false, true);
        const auto chirp = render (cue, rate, true);
        EXPECT_GT (*std::max_element (chirp.begin(), chirp.end()), 0.4f);

        // Hiss fading in: the same clicks with clean off from the start and
        // switched off at n0 differ exactly by the hiss gain.
        RadioCue full, switched;
        // full plays with clean off throughout, while switched is ticked with clean on for the
        // first 50 ms and off from then on.
        full.start (rate, 9, 9, false, false);
        switched.start (rate, 9, 9, false, true);
        const auto n0 = static_cast<std::size_t> (0.05 * rate);
        // The hiss gain closes this fraction of its distance to 1 on each sample, for example
        // 1/576 at 48 kHz.
        const double step = 1.0 / (0.012 * rate);
        int checked = 0;
        for (std::size_t i = 0; full.active; ++i)
        {
            const float reference = full.tick (rate, false);
            const float y = switched.tick (rate, i < n0);
            if (i < n0)
                ASSERT_EQ (y, 0.0f);
            else if (std::abs (reference) > 1.0e-3f && i < n0 + static_cast<std::size_t> (0.03 * rate))
            {
                // After k samples from n0 the gain is 1 - (1 - step)^k; at 48 kHz that is about
                // 0.0017 on the first sample and about 0.63 after 576 samples, and only samples
                // where the reference is large enough to divide by, within 30 ms, are checked.
                const double expectedGain = 1.0 - std::pow (1.0 - step, static_cast<double> (i - n0 + 1));
                EXPECT_NEAR (y / reference, expectedGain, 1.0e-3) << rate << " at " << i - n0;
                ++checked;
            }
        }
        EXPECT_GT (checked, 5) << rate;
    }
}

// The 0.3 x rate cap: at 4 kHz signal 14 variant 4's 2106 Hz tone plays at
// 1200 Hz; at 8 kHz and up it plays at its own frequency.
TEST (RadioCueRender, FrequencyCapAtLowRates)
{
    RadioCue cue;
    cue.start (4000.0, 14, 4, false, true);
    // Variant 4 is a single tone of about 2106.1 Hz.
    ASSERT_EQ (cue.size(), 1);
    EXPECT_NEAR (cue.begin()->frequencyA, 2106.1f, 0.2f);
    auto out = render (cue, 4000.0, true);
    // At 4 kHz the tone must play at 1200 Hz, which is 0.3 × 4000; the first 10 and last 14
    // samples are left out of the measure.
    EXPECT_GT (magnitudeAt (out, 10, out.size() - 14, 1200.0, 4000.0), 0.2);
    // The 1893.9 Hz component that an uncapped 2106.1 Hz tone would alias to at 4 kHz must be
    // nearly absent.
    EXPECT_LT (magnitudeAt (out, 10, out.size() - 14, 4000.0 - 2106.1, 4000.0), 0.02);

    for (double rate : { 8000.0, 48000.0 })
    {
        cue.start (rate, 14, 4, false, true);
        out = render (cue, rate, true);
        // Skips 4 ms at each end, which keeps the tone's 2 ms edges out of the measure.
        const auto edge = static_cast<std::size_t> (0.004 * rate);
        EXPECT_GT (magnitudeAt (out, edge, out.size() - edge, 2106.1, rate), 0.2) << rate;
        EXPECT_LT (magnitudeAt (out, edge, out.size() - edge, 1200.0, rate), 0.02) << rate;
    }
}

// A release fades the voice out linearly over 12 ms, then it goes idle.
TEST (RadioCueRender, ReleaseEndsTheVoiceIn12Ms)
{
    for (double rate : rates)
    {
        RadioCue cue;
        cue.start (rate, 12, 3, false, true);
        // The cue is still playing 1000 ticks in, when the release is requested.
        for (int i = 0; i < 1000; ++i)
            cue.tick (rate, true);
        cue.releaseRequested = true;
        std::size_t n = 0;
        while (cue.active && n < 100000)
        {
            cue.tick (rate, true);
            ++n;
        }
        // The release lasts 576 samples at 48 kHz, checked within 1.5.
        EXPECT_NEAR (static_cast<double> (n), 0.012 * rate, 1.5) << rate;
    }
}

// ---------------------------------------------------------------------------

TEST (RadioCueFilter, BypassesExactlyWhenDisabledAndFaded)
{
    for (double rate : rates)
    {
        dsp::RadioCueFilter filter;
        // The rate is set directly on the field before configure is called with a default State.
        filter.sampleRate = rate;
        filter.configure (ui::State {});
        dsp::Noise noise (7);
        // Runs 256 noise samples through the disabled filter and asks for bit-identical output;
        // the generator is shared, so each call tests fresh samples.
        const auto exact = [&] {
            bool same = true;
            for (int i = 0; i < 256; ++i)
            {
                const float x = noise.draw() * 0.5f;
                same = same && std::bit_cast<std::uint32_t> (filter.tick (false, x)) == std::bit_cast<std::uint32_t> (x);
            }
            return same;
        };
        EXPECT_TRUE (exact()) << rate;

        // On: a 100 Hz tone is cut by the 300 Hz low cut once faded in.
        double in = 0.0, outEnergy = 0.0;
        // Plays half a second of a 100 Hz tone and measures only the last quarter second, after
        // the fade-in and the filter have settled.
        for (int i = 0; i < static_cast<int> (rate / 2); ++i)
        {
            const float x = 0.5f * static_cast<float> (std::sin (2.0 * std::numbers::pi * 100.0 * i / rate));
            const float y = filter.tick (true, x);
            if (i > rate / 4)
            {
                in += x * x;
                outEnergy += y * y;
            }
        }
        // Keeping under a tenth of the input energy means at least 10 dB of cut.
        EXPECT_LT (outEnergy, 0.1 * in) << rate;
        EXPECT_EQ (filter.onAmount, 1.0f);

        // Off again: after the 10 ms fade the input comes back bit for bit.
        for (int i = 0; i < static_cast<int> (rate / 4); ++i)
            filter.tick (false, 0.25f);
        // A quarter second off, far past the 10 ms fade, must bring onAmount to exactly 0.
        EXPECT_EQ (filter.onAmount, 0.0f);
        EXPECT_TRUE (exact()) << rate;
    }
}

// ---------------------------------------------------------------------------

TEST (RadioVariantPool, FixedChoicesAndEmptyMasks)
{
    dsp::RadioVariantPool pool;
    dsp::Noise noise;
    // An empty mask gives -1.
    EXPECT_EQ (pool.choose (0, 0, noise), -1);
    EXPECT_EQ (pool.choose (1024, 0, noise), -1); // only the low ten bits count
    // A nonzero second argument picks that variant counting from 1, so 10 gives index 9 and 25 is
    // held at 10; if that bit is missing from the mask the result is -1, as for 511 (bit 9 clear)
    // or 0b1011 with 3 (bit 2 clear).
    EXPECT_EQ (pool.choose (1023, 10, noise), 9);
    EXPECT_EQ (pool.choose (1023, 25, noise), 9);
    EXPECT_EQ (pool.choose (511, 10, noise), -1);
    EXPECT_EQ (pool.choose (1023, 3, noise), 2);
    EXPECT_EQ (pool.choose (0b1011, 3, noise), -1);
    EXPECT_EQ (pool.choose (0b1011, 4, noise), 3);
}

TEST (RadioVariantPool, ShuffleBagPlaysEachOncePerPassAndNeverRepeats)
{
    dsp::Noise noise;
    {
        dsp::RadioVariantPool pool;
        // A single-bit mask returns its one index every time.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (pool.choose (1u << 6, 0, noise), 6);
    }
    {
        dsp::RadioVariantPool pool;
        // With two variants, no choice may repeat the one before, so the pool must alternate
        // between 2 and 5.
        int previous = pool.choose (0b100100, 0, noise);
        for (int i = 0; i < 40; ++i)
        {
            const int next = pool.choose (0b100100, 0, noise);
            EXPECT_TRUE (next == 2 || next == 5);
            EXPECT_NE (next, previous);
            previous = next;
        }
    }
    for (std::uint32_t mask : { 0b111u, 0b1010110010u, 1023u })
    {
        dsp::RadioVariantPool pool;
        // Each pass draws as many choices as the mask has bits.
        const int count = std::popcount (mask);
        int previous = -1;
        std::set<std::vector<int>> orders;
        for (int pass = 0; pass < 60; ++pass)
        {
            std::vector<int> order;
            for (int i = 0; i < count; ++i)
            {
                const int v = pool.choose (mask, 0, noise);
                ASSERT_GE (v, 0);
                // previous carries across passes, so the first choice of a pass may not repeat the
                // last choice of the pass before.
                EXPECT_NE (v, previous) << "mask " << mask << " pass " << pass;
                EXPECT_NE (mask & (1u << v), 0u);
                previous = v;
                order.push_back (v);
            }
            orders.insert (order);
            std::sort (order.begin(), order.end());
            // Sorting and then unique exposes any variant drawn twice within one pass.
            EXPECT_EQ (std::unique (order.begin(), order.end()), order.end()) << "mask " << mask << " pass " << pass;
        }
        // Sixty passes must give more than two distinct orders; for 0b111 there are only six
        // possible.
        EXPECT_GT (orders.size(), 2u) << "mask " << mask; // it does shuffle
    }

    // A changed mask starts a new bag at once.
    dsp::RadioVariantPool pool;
    // The first bag is drawn from 0b11, and the next call with a different mask must return bit 8
    // at once.
    pool.choose (0b11, 0, noise);
    EXPECT_EQ (pool.choose (1u << 8, 0, noise), 8);
}

TEST (RadioCueRealtime, StartTickAndChooseAllocateNothing)
{
    RadioCue cue;
    dsp::RadioVariantPool pool;
    dsp::RadioCueFilter filter;
    dsp::Noise noise;
    const ui::State state;
    float sum = 0.0f;
    test::AllocationScope scope;
    for (int signal = 1; signal <= 18; ++signal)
    {
        // Variants are drawn from the full ten-bit mask, and closing alternates from one signal to
        // the next.
        cue.start (48000.0, signal, pool.choose (1023, 0, noise), signal % 2 == 0, false);
        filter.configure (state);
        // Cue and filter run in series for 2000 samples per signal, all under the allocation
        // scope.
        for (int i = 0; i < 2000; ++i)
            sum += filter.tick (true, cue.tick (48000.0, false));
    }
    EXPECT_EQ (scope.allocations(), 0u);
    // The sum only has to be finite, which also keeps every tick's result in use.
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace
