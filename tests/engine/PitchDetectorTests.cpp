#include "engine/PitchDetector.h"

#include "engine/PitchTestSignals.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace talvery::dsp
{
namespace
{
PitchConfig engineConfig (double sampleRate)
{
    PitchConfig c;
    c.sampleRate = sampleRate;
    return c;
}

std::vector<PitchFrame> run (PitchDetector& detector, const std::vector<float>& signal)
{
    std::vector<PitchFrame> frames;
    frames.reserve (signal.size() / 40 + 1);
    PitchFrame frame;
    for (const float s : signal)
        if (detector.push (s, frame))
            frames.push_back (frame);
    return frames;
}

std::vector<PitchFrame> analyse (const std::vector<float>& signal, double sampleRate)
{
    PitchDetector detector;
    EXPECT_TRUE (detector.prepare (engineConfig (sampleRate)));
    return run (detector, signal);
}

double nan() { return std::numeric_limits<double>::quiet_NaN(); }
} // namespace

TEST (PitchDetector, PrepareValidatesEveryField)
{
    struct Case
    {
        const char* what;
        void (*edit) (PitchConfig&);
        bool accepted;
    };
    const Case cases[] = {
        { "engine configuration", [] (PitchConfig&) {}, true },
        { "rate 7999", [] (PitchConfig& c) { c.sampleRate = 7999.0; }, false },
        { "rate 192001", [] (PitchConfig& c) { c.sampleRate = 192001.0; }, false },
        { "rate NaN", [] (PitchConfig& c) { c.sampleRate = nan(); }, false },
        { "rate infinite", [] (PitchConfig& c) { c.sampleRate = std::numeric_limits<double>::infinity(); }, false },
        { "minimum 39.9", [] (PitchConfig& c) { c.minimumHz = 39.9; }, false },
        { "minimum 40", [] (PitchConfig& c) { c.minimumHz = 40.0; }, true },
        { "minimum NaN", [] (PitchConfig& c) { c.minimumHz = nan(); }, false },
        { "maximum = 0.2 x 8000", [] (PitchConfig& c) { c.sampleRate = 8000.0; c.maximumHz = 1600.0; }, false },
        { "maximum 1500 at 8000", [] (PitchConfig& c) { c.sampleRate = 8000.0; c.maximumHz = 1500.0; }, true },
        { "maximum 1500.1", [] (PitchConfig& c) { c.maximumHz = 1500.1; }, false },
        { "maximum = minimum", [] (PitchConfig& c) { c.maximumHz = c.minimumHz; }, false },
        { "maximum NaN", [] (PitchConfig& c) { c.maximumHz = nan(); }, false },
        { "interval 1.9", [] (PitchConfig& c) { c.intervalMs = 1.9; }, false },
        { "interval 2", [] (PitchConfig& c) { c.intervalMs = 2.0; }, true },
        { "interval 20", [] (PitchConfig& c) { c.intervalMs = 20.0; }, true },
        { "interval 20.1", [] (PitchConfig& c) { c.intervalMs = 20.1; }, false },
        { "silence -5", [] (PitchConfig& c) { c.silenceDb = -5.0f; }, false },
        { "silence -6", [] (PitchConfig& c) { c.silenceDb = -6.0f; }, true },
        { "silence -100", [] (PitchConfig& c) { c.silenceDb = -100.0f; }, true },
        { "silence -100.5", [] (PitchConfig& c) { c.silenceDb = -100.5f; }, false },
        { "silence NaN", [] (PitchConfig& c) { c.silenceDb = std::numeric_limits<float>::quiet_NaN(); }, false },
        { "onset 0.995", [] (PitchConfig& c) { c.onsetClarity = 0.995f; }, false },
        { "onset 0.99", [] (PitchConfig& c) { c.onsetClarity = 0.99f; }, true },
        { "onset 0.59", [] (PitchConfig& c) { c.onsetClarity = 0.59f; c.holdClarity = 0.5f; }, false },
        { "hold 0.49", [] (PitchConfig& c) { c.holdClarity = 0.49f; }, false },
        { "hold above onset", [] (PitchConfig& c) { c.holdClarity = 0.86f; }, false },
        { "hold equal to onset", [] (PitchConfig& c) { c.holdClarity = c.onsetClarity; }, true },
        { "hold NaN", [] (PitchConfig& c) { c.holdClarity = std::numeric_limits<float>::quiet_NaN(); }, false },
    };
    for (const auto& c : cases)
    {
        PitchConfig config;
        c.edit (config);
        PitchDetector detector;
        ASSERT_TRUE (detector.prepare (engineConfig (48000.0)));
        EXPECT_EQ (detector.prepare (config), c.accepted) << c.what;
        EXPECT_EQ (detector.isPrepared(), c.accepted) << c.what;
        // A refused configuration leaves the detector unprepared.
        PitchFrame frame;
        if (! c.accepted)
        {
            EXPECT_EQ (detector.supportSamples(), 0u) << c.what;
            EXPECT_FALSE (detector.push (0.1f, frame)) << c.what;
        }
    }

    PitchDetector detector;
    for (double rate = 8000.0; rate <= 192000.0; rate += 250.0)
        EXPECT_TRUE (detector.prepare (engineConfig (rate))) << rate;
    EXPECT_TRUE (detector.prepare (engineConfig (44100.0)));
    EXPECT_TRUE (detector.prepare (engineConfig (88200.0)));
    EXPECT_TRUE (detector.prepare (engineConfig (176400.0)));
}

TEST (PitchDetector, NewDetectorIsUnpreparedWithEngineDefaults)
{
    PitchDetector detector;
    EXPECT_FALSE (detector.isPrepared());
    EXPECT_EQ (detector.supportSamples(), 0u);
    EXPECT_EQ (detector.decimation(), 1u);
    EXPECT_EQ (detector.config().sampleRate, 48000.0);
    EXPECT_EQ (detector.config().minimumHz, 55.0);
    EXPECT_EQ (detector.config().maximumHz, 1000.0);
    EXPECT_EQ (detector.config().intervalMs, 5.0);
    EXPECT_EQ (detector.config().silenceDb, -60.0f);
    EXPECT_EQ (detector.config().onsetClarity, 0.75f);
    EXPECT_EQ (detector.config().holdClarity, 0.75f);
    PitchFrame frame;
    EXPECT_FALSE (detector.push (0.5f, frame));
    EXPECT_EQ (frame.levelDb, -120.0f);
}

TEST (PitchDetector, WorkedValuesAndFrameTiming)
{
    struct Row
    {
        double rate;
        std::uint64_t d;
        double r;
        std::uint64_t m, l, w, s, t, hopDecimated, hopInput, support, centreOffset, firstAfter;
    };
    const Row rows[] = {
        { 8000.0, 1, 8000.0, 146, 440, 73, 220, 25, 40, 40, 464, 231, 464 },
        { 44100.0, 3, 14700.0, 268, 806, 134, 403, 73, 74, 222, 2488, 1243, 2490 },
        { 48000.0, 4, 12000.0, 219, 659, 110, 329, 97, 60, 240, 2729, 1364, 2732 },
        { 96000.0, 8, 12000.0, 219, 659, 110, 329, 193, 60, 480, 5457, 2728, 5464 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        PitchDetector detector;
        ASSERT_TRUE (detector.prepare (engineConfig (row.rate)));
        EXPECT_EQ (detector.decimation(), row.d);
        EXPECT_EQ (detector.analysisRate(), row.r);
        EXPECT_EQ (detector.longestLag(), row.m);
        EXPECT_EQ (detector.ringLength(), row.l);
        EXPECT_EQ (detector.halfWindow(), row.w);
        EXPECT_EQ (detector.secondHalfStart(), row.s);
        EXPECT_EQ (detector.firLength(), row.t);
        EXPECT_EQ (detector.hop(), row.hopDecimated);
        EXPECT_EQ (detector.supportSamples(), row.support);
        EXPECT_EQ (detector.centreOffset(), row.centreOffset);

        // Frames arrive at the first decimation instant with full support,
        // then every hop; twice, to show a reset restarts the count.
        const auto signal = test::sine (220.0, row.rate, row.firstAfter + 5 * row.hopInput + 3);
        for (int pass = 0; pass < 2; ++pass)
        {
            std::vector<std::uint64_t> arrivals;
            PitchFrame frame;
            for (std::size_t i = 0; i < signal.size(); ++i)
            {
                if (detector.push (signal[i], frame))
                {
                    arrivals.push_back (i + 1);
                    EXPECT_EQ (frame.newestSample, i);
                    EXPECT_EQ (frame.newestSample - frame.centreSample, row.centreOffset);
                    EXPECT_EQ (frame.supportStart, i + 1 - row.support);
                }
            }
            ASSERT_EQ (arrivals.size(), 6u);
            for (std::size_t k = 0; k < arrivals.size(); ++k)
                EXPECT_EQ (arrivals[k], row.firstAfter + k * row.hopInput);
            detector.reset();
        }
    }

    // The worked example at 48 kHz: newest 2731, support from 3, centre 1367.
    PitchDetector detector;
    ASSERT_TRUE (detector.prepare (engineConfig (48000.0)));
    const auto frames = run (detector, test::sine (220.0, 48000.0, 2732));
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0].newestSample, 2731u);
    EXPECT_EQ (frames[0].supportStart, 3u);
    EXPECT_EQ (frames[0].centreSample, 1367u);
}

TEST (PitchDetector, SilenceIsMinus120AndUnvoiced)
{
    const auto frames = analyse (std::vector<float> (48000, 0.0f), 48000.0);
    ASSERT_FALSE (frames.empty());
    for (const auto& f : frames)
    {
        EXPECT_EQ (f.levelDb, -120.0f);
        EXPECT_FALSE (f.voiced);
        EXPECT_FALSE (f.unstable);
        EXPECT_EQ (f.rawHz, 0.0f);
        EXPECT_EQ (f.hz, 0.0f);
        EXPECT_EQ (f.clarity, 0.0f);
    }
    // A constant offset is removed with the mean: still silent.
    for (const auto& f : analyse (std::vector<float> (24000, 0.25f), 48000.0))
        EXPECT_EQ (f.levelDb, -120.0f);
}

TEST (PitchDetector, LevelIsPowerOfTheAnalysedStretch)
{
    // A 0.5 sine has power 0.125 (-9.03 dB); the decimating filter passes 220 Hz at unity.
    const auto frames = analyse (test::sine (220.0, 48000.0, 24000, 0.5f), 48000.0);
    ASSERT_GT (frames.size(), 5u);
    EXPECT_NEAR (frames.back().levelDb, 10.0 * std::log10 (0.125), 0.1);
    // A -70 dB sine is below the -60 dB gate: silent, no estimate.
    for (const auto& f : analyse (test::sine (220.0, 48000.0, 24000, 0.0003f), 48000.0))
    {
        EXPECT_LT (f.levelDb, -60.0f);
        EXPECT_FALSE (f.voiced);
        EXPECT_EQ (f.rawHz, 0.0f);
    }
}

// Each frame's level is the power of its decimated history with the mean
// taken off, as the plain serial sums give it, bit for bit: at rates whose
// history lengths do and do not fill whole lanes of four, with an offset
// that gives the mean something to remove.
TEST (PitchDetector, LevelIsTheSerialPowerOfTheHistoryBitForBit)
{
    for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        PitchDetector detector;
        ASSERT_TRUE (detector.prepare (engineConfig (rate)));
        auto signal = test::voice (190.0, rate, static_cast<std::size_t> (rate * 0.5));
        for (std::size_t i = 0; i < signal.size(); ++i)
            signal[i] = signal[i] * (0.2f + static_cast<float> (i) / static_cast<float> (signal.size())) + 0.03f;
        std::vector<float> y (detector.ringLength());
        int frames = 0;
        for (const float x : signal)
        {
            PitchFrame f;
            if (! detector.push (x, f))
                continue;
            detector.copyDecimatedHistory (y);
            double sum = 0.0;
            for (const float v : y)
                sum += static_cast<double> (v);
            const float mean = static_cast<float> (sum / static_cast<double> (y.size()));
            double power = 0.0;
            for (float v : y)
            {
                v -= mean;
                power += static_cast<double> (v * v);
            }
            power /= static_cast<double> (y.size());
            const auto level = static_cast<float> (10.0 * std::log10 (std::max (power, 1e-12)));
            ASSERT_EQ (std::bit_cast<std::uint32_t> (f.levelDb), std::bit_cast<std::uint32_t> (level)) << frames;
            ++frames;
        }
        EXPECT_GT (frames, 10);
    }
}

TEST (PitchDetector, SineOnsetTakesTwoPassingFrames)
{
    const auto frames = analyse (test::sine (220.0, 48000.0, 24000), 48000.0);
    ASSERT_GT (frames.size(), 3u);
    // Steady input: every frame passes, the first is the onset, the second is voiced.
    EXPECT_FALSE (frames[0].voiced);
    EXPECT_EQ (frames[0].hz, 0.0f);
    EXPECT_NEAR (frames[0].rawHz, 220.0f, 0.5f);
    EXPECT_GE (frames[0].clarity, 0.85f);
    EXPECT_FALSE (frames[0].unstable);
    for (std::size_t i = 1; i < frames.size(); ++i)
    {
        EXPECT_TRUE (frames[i].voiced) << i;
        EXPECT_NEAR (centsBetween (frames[i].hz, 220.0), 0.0, 2.0) << i;
        EXPECT_LT (frames[i].spreadCents, 2.0f) << i;
    }
}

TEST (PitchDetector, TracksSinesAndVoicesAcrossTheRange)
{
    // Below 300 Hz within 2 cents; up to 1000 Hz within 15 cents (the
    // parabolic refinement on a 12 kHz lag grid limits the top). Voices whose
    // periods exceed the half windows are judged by the full window alone, so
    // they voice as steadily as the rest.
    const double pitches[] = { 58.0, 82.4, 110.0, 146.8, 196.0, 261.6, 299.0, 349.2, 440.0, 523.3, 659.3, 783.99, 880.0, 987.8 };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const double hz : pitches)
        {
            const double limit = hz < 300.0 ? 2.0 : 15.0;
            const std::size_t length = static_cast<std::size_t> (rate * 0.3);
            for (int source = 0; source < 2; ++source)
            {
                if (source == 1 && hz > 700.0)
                    continue; // a vowel has no harmonics left below the formants up there
                SCOPED_TRACE (testing::Message() << rate << " Hz rate, F0 " << hz << (source == 0 ? " sine" : " voice"));
                const auto signal = source == 0 ? test::sine (hz, rate, length) : test::voice (hz, rate, length);
                const auto frames = analyse (signal, rate);
                ASSERT_GT (frames.size(), 20u);
                int voiced = 0;
                double worst = 0.0;
                for (std::size_t i = 2; i < frames.size(); ++i)
                {
                    if (! frames[i].voiced)
                        continue;
                    ++voiced;
                    worst = std::max (worst, std::abs (centsBetween (frames[i].hz, hz)));
                }
                EXPECT_EQ (voiced, static_cast<int> (frames.size()) - 2);
                EXPECT_LE (worst, limit);
            }
        }
    }
}

TEST (PitchDetector, SweptVoiceIsTrackedWithoutGrossErrors)
{
    // A voice gliding 100 -> 400 Hz over 3 s (800 cents/s) with a 5.5 Hz,
    // +-30 cent vibrato; each frame is scored against the F0 at its centre
    // sample. The full window reaches lag samples past its start only, so its
    // estimate sits a few ms before the ring's centre: on this glide that reads
    // about 6 cents flat, hence the bound on the mean.
    const double rate = 48000.0;
    auto f0 = [] (double t)
    {
        return 100.0 * std::pow (4.0, t / 3.0) * std::pow (2.0, 0.3 / 12.0 * std::sin (2.0 * std::numbers::pi * 5.5 * t));
    };
    const auto signal = test::voice (f0, 420.0, rate, static_cast<std::size_t> (3.0 * rate));
    const auto frames = analyse (signal, rate);
    int voiced = 0, gross = 0;
    double cents = 0.0;
    for (const auto& f : frames)
    {
        if (! f.voiced)
            continue;
        ++voiced;
        const double truth = f0 (static_cast<double> (f.centreSample) / rate);
        if (std::abs (f.hz / truth - 1.0) > 0.2)
            ++gross;
        cents += std::abs (centsBetween (f.hz, truth));
    }
    ASSERT_GT (voiced, 0);
    const double grossRate = static_cast<double> (gross) / voiced;
    const double meanCents = cents / voiced;
    std::printf ("[ swept voice ] frames %zu, voiced %d, gross pitch errors %.2f %%, mean error %.2f cents\n",
                 frames.size(), voiced, 100.0 * grossRate, meanCents);
    EXPECT_GT (voiced, static_cast<int> (frames.size() * 9 / 10));
    EXPECT_EQ (gross, 0);
    EXPECT_LT (meanCents, 10.0);
}

TEST (PitchDetector, PitchJumpInsideTheWindowIsUnstable)
{
    // 150 Hz jumping to 300 Hz: while the jump is inside the window the
    // halves disagree, so those frames are unstable and unvoiced.
    const double rate = 48000.0;
    const std::size_t jump = 24000;
    auto signal = test::sine (150.0, rate, jump);
    const auto second = test::sine (300.0, rate, 24000);
    signal.insert (signal.end(), second.begin(), second.end());
    const auto frames = analyse (signal, rate);
    int unstable = 0, split = 0;
    for (const auto& f : frames)
    {
        if (f.unstable)
        {
            ++unstable;
            EXPECT_FALSE (f.voiced);
            EXPECT_EQ (f.hz, 0.0f);
            EXPECT_TRUE (f.supportStart < jump && f.newestSample > jump) << f.newestSample;
        }
        // The first half (oldest data) lies wholly before the jump and the
        // second half (from the ring's centre on) wholly after it.
        if (f.centreSample > jump + 60 && f.centreSample < jump + 480)
        {
            ++split;
            EXPECT_TRUE (f.unstable) << f.centreSample;
            EXPECT_NEAR (f.spreadCents, 1200.0f, 20.0f) << f.centreSample;
        }
    }
    EXPECT_GE (split, 1);
    EXPECT_GE (unstable, 3);
    // Both sides are tracked away from the jump; the detector re-voices at
    // the new pitch through the onset rule.
    EXPECT_NEAR (frames[20].hz, 150.0f, 0.2f);
    EXPECT_NEAR (frames.back().hz, 300.0f, 0.3f);
}

TEST (PitchDetector, PitchAboveTheRangeIsNeverVoiced)
{
    const auto frames = analyse (test::sine (1500.0, 48000.0, 24000), 48000.0);
    ASSERT_FALSE (frames.empty());
    for (const auto& f : frames)
    {
        EXPECT_FALSE (f.voiced);
        EXPECT_EQ (f.hz, 0.0f);
        EXPECT_FALSE (f.unstable);
        EXPECT_NEAR (f.rawHz, 1500.0f, 30.0f);
        EXPECT_GT (f.levelDb, -20.0f);
    }
}

TEST (PitchDetector, NoiseIsNotVoiced)
{
    std::vector<float> signal (48000);
    test::Noise noise;
    for (auto& s : signal)
        s = noise.next (0.3f);
    int voiced = 0;
    for (const auto& f : analyse (signal, 48000.0))
        voiced += f.voiced ? 1 : 0;
    EXPECT_EQ (voiced, 0);
}

TEST (PitchDetector, NonFiniteInputIsCountedAndAnalysedAsZero)
{
    const double rate = 48000.0;
    auto clean = test::sine (220.0, rate, 12000);
    auto dirty = clean;
    dirty[100] = std::numeric_limits<float>::quiet_NaN();
    dirty[5000] = std::numeric_limits<float>::infinity();
    clean[100] = 0.0f;
    clean[5000] = 0.0f;
    const auto a = analyse (clean, rate);
    const auto b = analyse (dirty, rate);
    ASSERT_EQ (a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i].rawHz, b[i].rawHz);
        EXPECT_EQ (a[i].levelDb, b[i].levelDb);
        EXPECT_EQ (a[i].nonFiniteCount, 0u);
        EXPECT_EQ (b[i].nonFiniteCount, b[i].newestSample >= 5000 ? 2u : 1u);
    }

    // A reset clears the count.
    PitchDetector detector;
    ASSERT_TRUE (detector.prepare (engineConfig (rate)));
    run (detector, dirty);
    detector.reset();
    for (const auto& f : run (detector, clean))
        EXPECT_EQ (f.nonFiniteCount, 0u);
}

TEST (PitchDetector, InputIsLimitedToPlusMinusEight)
{
    // A square wave of +-100 is analysed exactly as one of +-8.
    std::vector<float> big (12000), limited (12000);
    for (std::size_t i = 0; i < big.size(); ++i)
    {
        const bool high = (i / 109) % 2 == 0;
        big[i] = high ? 100.0f : -100.0f;
        limited[i] = high ? 8.0f : -8.0f;
    }
    const auto a = analyse (big, 48000.0);
    const auto b = analyse (limited, 48000.0);
    ASSERT_EQ (a.size(), b.size());
    ASSERT_FALSE (a.empty());
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i].levelDb, b[i].levelDb);
        EXPECT_EQ (a[i].rawHz, b[i].rawHz);
        EXPECT_EQ (a[i].hz, b[i].hz);
    }
    EXPECT_NEAR (a.back().levelDb, 10.0 * std::log10 (64.0), 0.5);
}

TEST (PitchDetector, SilentFrameReturnsToTheOnsetRule)
{
    // A 220 Hz sine whose level dips by 6 dB (a slow raised-cosine, so the
    // pitch stays clear throughout). With the gate just above the quietest
    // frame's level exactly that frame is silent; it ends the voicing, and two
    // passing frames are needed again.
    const double rate = 48000.0;
    auto signal = test::sine (220.0, rate, 72000, 0.2f);
    for (std::size_t i = 24000; i < 33600; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * static_cast<double> (i - 24000) / 9600.0;
        signal[i] *= static_cast<float> (std::pow (10.0, -3.0 * (1.0 - std::cos (phase)) / 20.0));
    }

    PitchConfig config = engineConfig (rate);
    config.silenceDb = -100.0f;
    PitchDetector detector;
    ASSERT_TRUE (detector.prepare (config));
    const auto open = run (detector, signal);
    std::size_t quietest = 0;
    for (std::size_t i = 0; i < open.size(); ++i)
    {
        EXPECT_EQ (open[i].voiced, i > 0) << i;
        if (open[i].levelDb < open[quietest].levelDb)
            quietest = i;
    }
    ASSERT_GT (quietest, 10u);
    ASSERT_LT (quietest + 3, open.size());

    config.silenceDb = open[quietest].levelDb + 0.001f;
    ASSERT_TRUE (detector.prepare (config));
    const auto gated = run (detector, signal);
    ASSERT_EQ (gated.size(), open.size());
    for (std::size_t i = 0; i < gated.size(); ++i)
    {
        if (i == quietest)
        {
            EXPECT_FALSE (gated[i].voiced);
            EXPECT_EQ (gated[i].rawHz, 0.0f);
            EXPECT_EQ (gated[i].clarity, 0.0f);
        }
        else if (i == quietest + 1)
        {
            // Passes (clear, stable, in range) but is only the onset.
            EXPECT_FALSE (gated[i].voiced);
            EXPECT_FALSE (gated[i].unstable);
            EXPECT_GE (gated[i].clarity, config.onsetClarity);
            EXPECT_NEAR (gated[i].rawHz, 220.0f, 0.5f);
        }
        else
        {
            EXPECT_EQ (gated[i].voiced, open[i].voiced) << i;
            EXPECT_EQ (gated[i].hz, open[i].hz) << i;
        }
    }
}

TEST (PitchDetector, HoldClarityKeepsAVoiceThatOnsetWouldRefuse)
{
    // A voice in noise whose clarity lies between the hold and onset
    // thresholds keeps a voiced detector voiced but never starts one.
    const double rate = 48000.0;
    PitchConfig config = engineConfig (rate);
    config.onsetClarity = 0.97f;
    config.holdClarity = 0.6f;
    const auto clean = test::voice (180.0, rate, 48000, 0.5f);
    auto noisy = clean;
    test::Noise noise (7);
    for (auto& s : noisy)
        s += noise.next (0.2f);

    PitchDetector detector;
    ASSERT_TRUE (detector.prepare (config));
    const auto noisyFrames = run (detector, noisy);
    float minClarity = 1.0f, maxClarity = 0.0f;
    for (const auto& f : noisyFrames)
    {
        minClarity = std::min (minClarity, f.clarity);
        maxClarity = std::max (maxClarity, f.clarity);
        EXPECT_FALSE (f.voiced);
    }
    // The scenario only means something when the noise puts the clarity in the band.
    ASSERT_GT (minClarity, 0.6f) << "noise too strong for this scenario";
    ASSERT_LT (maxClarity, 0.97f) << "noise too weak for this scenario";

    // Clean onset, then the noisy continuation: stays voiced.
    std::vector<float> joined (clean.begin(), clean.begin() + 12000);
    joined.insert (joined.end(), noisy.begin() + 12000, noisy.end());
    detector.reset();
    int checked = 0;
    for (const auto& f : run (detector, joined))
    {
        if (f.supportStart <= 12000)
            continue;
        EXPECT_TRUE (f.voiced) << f.newestSample;
        EXPECT_NEAR (centsBetween (f.hz, 180.0), 0.0, 10.0);
        ++checked;
    }
    EXPECT_GT (checked, 100);
}

TEST (PitchDetector, ProcessDeliversTheSameFramesAsPush)
{
    const auto signal = test::voice (140.0, 48000.0, 20000);
    const auto expected = analyse (signal, 48000.0);

    PitchDetector detector;
    ASSERT_TRUE (detector.prepare (engineConfig (48000.0)));
    std::vector<PitchFrame> got;
    got.reserve (expected.size());
    detector.process (std::span<const float> (signal.data(), 7000), [] (void* user, const PitchFrame& f) noexcept
                      { static_cast<std::vector<PitchFrame>*> (user)->push_back (f); },
                      &got);
    detector.process (std::span<const float> (signal.data() + 7000, signal.size() - 7000), [] (void* user, const PitchFrame& f) noexcept
                      { static_cast<std::vector<PitchFrame>*> (user)->push_back (f); },
                      &got);
    detector.process (std::span<const float> (signal.data(), 100), nullptr, nullptr); // no callback: no crash
    ASSERT_EQ (got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ (got[i].newestSample, expected[i].newestSample);
        EXPECT_EQ (got[i].hz, expected[i].hz);
        EXPECT_EQ (got[i].clarity, expected[i].clarity);
    }
}

// Pushing a run until a frame completes is pushing each sample: at rates
// with decimation factors of 1 to 8, in runs shorter and longer than a
// decimation and a hop, with samples that are zero, tiny, huge or not
// finite. The same frames at the same samples, every field the same bits,
// and the same history and counts after.
TEST (PitchDetector, PushUntilFrameEqualsPushes)
{
    const float specials[] = { 0.0f, -0.0f, 1.0e-30f, 30.0f, -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN() };
    for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        auto signal = test::voice (170.0, rate, static_cast<std::size_t> (rate * 0.6));
        for (std::size_t i = 500; i < signal.size(); i += 613)
            signal[i] = specials[(i / 613) % 6];
        for (const std::size_t run : { 1u, 3u, 32u, 1000u })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, runs of " + std::to_string (run));
            PitchDetector one, many;
            ASSERT_TRUE (one.prepare (engineConfig (rate)));
            ASSERT_TRUE (many.prepare (engineConfig (rate)));
            std::vector<std::pair<std::size_t, PitchFrame>> expected, got;
            for (std::size_t i = 0; i < signal.size(); ++i)
                if (PitchFrame f; one.push (signal[i], f))
                    expected.emplace_back (i, f);
            for (std::size_t i = 0; i < signal.size();)
            {
                PitchFrame f;
                bool framed = false;
                const std::size_t n = std::min (run, signal.size() - i);
                const std::size_t taken = many.pushUntilFrame (signal.data() + i, n, f, framed);
                ASSERT_TRUE (taken == n || (framed && taken >= 1 && taken < n)) << i;
                i += taken;
                if (framed)
                    got.emplace_back (i - 1, f);
            }
            ASSERT_GT (expected.size(), 10u);
            ASSERT_EQ (got.size(), expected.size());
            for (std::size_t j = 0; j < got.size(); ++j)
            {
                const PitchFrame& a = expected[j].second;
                const PitchFrame& b = got[j].second;
                ASSERT_EQ (got[j].first, expected[j].first) << j;
                ASSERT_EQ (b.newestSample, a.newestSample) << j;
                ASSERT_EQ (b.supportStart, a.supportStart) << j;
                ASSERT_EQ (b.centreSample, a.centreSample) << j;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (b.hz), std::bit_cast<std::uint32_t> (a.hz)) << j;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (b.rawHz), std::bit_cast<std::uint32_t> (a.rawHz)) << j;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (b.clarity), std::bit_cast<std::uint32_t> (a.clarity)) << j;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (b.levelDb), std::bit_cast<std::uint32_t> (a.levelDb)) << j;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (b.spreadCents), std::bit_cast<std::uint32_t> (a.spreadCents)) << j;
                ASSERT_EQ (b.voiced, a.voiced) << j;
                ASSERT_EQ (b.unstable, a.unstable) << j;
                ASSERT_EQ (b.nonFiniteCount, a.nonFiniteCount) << j;
            }
            EXPECT_GT (expected.back().second.nonFiniteCount, 0u);
            std::vector<float> historyOne (one.ringLength()), historyMany (many.ringLength());
            one.copyDecimatedHistory (historyOne);
            many.copyDecimatedHistory (historyMany);
            EXPECT_EQ (std::memcmp (historyOne.data(), historyMany.data(), historyOne.size() * sizeof (float)), 0);
            // Sample by sample after: the decimation's phase and the counts carry on alike.
            PitchFrame a, b;
            for (std::size_t i = 0; i < 3 * one.hop() * one.decimation(); ++i)
            {
                bool framed = false;
                const float x = 0.1f * std::sin (0.01f * static_cast<float> (i));
                const bool pushed = one.push (x, a);
                EXPECT_EQ (many.pushUntilFrame (&x, 1, b, framed), 1u);
                ASSERT_EQ (pushed, framed) << i;
            }
        }
    }
}

namespace
{
// Exact difference sums of one window from the decimated history.
double exactSum (const std::vector<float>& y, std::uint64_t start, std::uint64_t length, std::uint64_t lag)
{
    long double sum = 0.0L;
    for (std::uint64_t j = start; j < start + length; ++j)
    {
        const auto d = static_cast<long double> (y[j] - y[j + lag]);
        sum += d * d;
    }
    return static_cast<double> (sum);
}

struct Drift
{
    double relative = 0.0; // worst |running - exact| / exact
    double absolute = 0.0; // worst |running - exact|
    double largest = 0.0;  // largest exact sum
};

Drift drift (const PitchDetector& detector)
{
    std::vector<float> y (detector.ringLength());
    detector.copyDecimatedHistory (y);
    const std::uint64_t m = detector.longestLag();
    const std::uint64_t w = detector.halfWindow();
    Drift worst;
    for (std::uint64_t lag = 1; lag <= m + 1; ++lag)
    {
        const double exact[] = { exactSum (y, 0, 2 * m, lag), exactSum (y, 0, w, lag), exactSum (y, detector.secondHalfStart(), w, lag) };
        const PitchDetector::Window windows[] = { PitchDetector::Window::full, PitchDetector::Window::firstHalf, PitchDetector::Window::secondHalf };
        for (int k = 0; k < 3; ++k)
        {
            const double running = detector.differenceSums (windows[k])[lag];
            const double error = std::abs (running - exact[k]);
            worst.relative = std::max (worst.relative, error / std::max (exact[k], 1e-300));
            worst.absolute = std::max (worst.absolute, error);
            worst.largest = std::max (worst.largest, exact[k]);
        }
    }
    return worst;
}
} // namespace

TEST (PitchDetector, RunningSumsMatchRecomputationAfterTenMinutesOfNoise)
{
    // Ten minutes at 48 kHz of loud noise with an offset, then a quiet
    // stretch 100 dB down.
    const double rate = 48000.0;
    PitchDetector detector;
    ASSERT_TRUE (detector.prepare (engineConfig (rate)));
    test::Noise noise (99);
    PitchFrame frame;
    const std::uint64_t total = static_cast<std::uint64_t> (600.0 * rate);
    for (std::uint64_t i = 0; i < total; ++i)
        detector.push (noise.next (4.0f) + 2.0f, frame);
    const Drift loud = drift (detector);
    EXPECT_LT (loud.relative, 1e-13);

    // Right after the loud passage has left the window, most lags have not
    // been recomputed since; their error stays at the rounding of the loud
    // terms, far below anything the normalisation could notice.
    for (std::uint64_t i = 0; i < detector.supportSamples() + 48; ++i)
        detector.push (noise.next (4e-5f), frame);
    const Drift quiet = drift (detector);
    EXPECT_LT (quiet.absolute, 1e-14 * loud.largest);

    // One full cycle of exact recomputation later the quiet sums are exact
    // relative to their own size again.
    const std::uint64_t cycle = (detector.longestLag() + 1) * detector.hop() * detector.decimation();
    for (std::uint64_t i = 0; i < cycle; ++i)
        detector.push (noise.next (4e-5f), frame);
    EXPECT_LT (drift (detector).relative, 1e-12);
}

TEST (PitchDetector, RunningSumsFollowTheCompensatedRecurrenceExactly)
{
    // Lag by lag, in the stated order, the compensated sums are reproduced
    // bit for bit (the vectorised loop must not change a single rounding).
    const double rate = 48000.0;
    PitchDetector detector;
    ASSERT_TRUE (detector.prepare (engineConfig (rate)));
    const std::uint64_t m = detector.longestLag(), w = detector.halfWindow(), s = detector.secondHalfStart();
    const std::uint64_t l = detector.ringLength();
    std::vector<double> sum (3 * (m + 2), 0.0), comp (3 * (m + 2), 0.0);
    auto add = [&] (std::size_t idx, double u)
    {
        const double v = u - comp[idx];
        const double t = sum[idx] + v;
        comp[idx] = (t - sum[idx]) - v;
        sum[idx] = t;
    };
    auto sq = [] (float a, float b)
    {
        const double d = static_cast<double> (a - b);
        return d * d;
    };

    const auto signal = test::voice (173.0, rate, 4 * 2700);
    std::vector<float> before (l), y (l);
    PitchFrame frame;
    std::uint64_t frames = 0;
    for (std::size_t i = 0; i < signal.size(); ++i)
    {
        detector.copyDecimatedHistory (before);
        frames += detector.push (signal[i], frame) ? 1 : 0;
        if ((i + 1) % detector.decimation() != 0)
            continue;
        detector.copyDecimatedHistory (y);
        const float e = before[0];
        for (std::uint64_t t = 1; t <= m + 1; ++t)
        {
            add (t, -sq (e, y[t - 1]));
            add (t, sq (y[2 * m - 1], y[2 * m - 1 + t]));
            add ((m + 2) + t, -sq (e, y[t - 1]));
            add ((m + 2) + t, sq (y[w - 1], y[w - 1 + t]));
            add (2 * (m + 2) + t, -sq (y[s - 1], y[s - 1 + t]));
            add (2 * (m + 2) + t, sq (y[s + w - 1], y[s + w - 1 + t]));
        }
    }
    ASSERT_GT (frames, 2u);
    // Lags 1..frames were rebased (one per frame); the rest run untouched.
    int compared = 0;
    for (std::uint64_t t = frames + 1; t <= m + 1; ++t)
    {
        EXPECT_EQ (detector.differenceSums (PitchDetector::Window::full)[t], sum[t]) << t;
        EXPECT_EQ (detector.differenceSums (PitchDetector::Window::firstHalf)[t], sum[(m + 2) + t]) << t;
        EXPECT_EQ (detector.differenceSums (PitchDetector::Window::secondHalf)[t], sum[2 * (m + 2) + t]) << t;
        ++compared;
    }
    EXPECT_GT (compared, 100);
}

namespace
{
// Every published field of a frame, as bits.
std::vector<std::uint64_t> frameBits (const PitchFrame& f)
{
    return { f.newestSample,
             f.supportStart,
             f.centreSample,
             std::bit_cast<std::uint32_t> (f.hz),
             std::bit_cast<std::uint32_t> (f.rawHz),
             std::bit_cast<std::uint32_t> (f.clarity),
             std::bit_cast<std::uint32_t> (f.levelDb),
             std::bit_cast<std::uint32_t> (f.spreadCents),
             static_cast<std::uint64_t> (f.voiced),
             static_cast<std::uint64_t> (f.unstable),
             f.nonFiniteCount };
}

bool sameSums (const PitchDetector& a, const PitchDetector& b)
{
    for (const auto window : { PitchDetector::Window::full, PitchDetector::Window::firstHalf, PitchDetector::Window::secondHalf })
    {
        const auto x = a.differenceSums (window), y = b.differenceSums (window);
        if (x.size() != y.size() || std::memcmp (x.data(), y.data(), x.size() * sizeof (double)) != 0)
            return false;
    }
    return true;
}
} // namespace

// Lags a frame did not read may put off their slides until read or
// recomputed: the frames, and the sums a later reader sees, are bit for bit
// those of a detector that slides every lag every sample. Voices whose
// period moves the read lags up and down, noise (every lag read), silence
// (none read), a reset, at rates with decimation factors 1 to 8, and with
// short and the longest put-off spans.
TEST (PitchDetector, PutOffSlidesGiveTheSameFramesAndSums)
{
    for (const double rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        const auto part = [rate] (double seconds) { return static_cast<std::size_t> (seconds * rate); };
        std::vector<float> signal;
        const auto append = [&signal] (const std::vector<float>& x) { signal.insert (signal.end(), x.begin(), x.end()); };
        append (test::voice (300.0, rate, part (0.5)));
        append (test::voice (110.0, rate, part (0.4)));
        test::Noise noise (7);
        for (std::size_t i = 0; i < part (0.2); ++i)
            signal.push_back (noise.next (0.3f));
        signal.resize (signal.size() + part (0.3), 0.0f);
        append (test::voice (60.0, rate, part (0.6)));
        append (test::voice ([] (double t) { return t < 0.3 ? 180.0 : 260.0; }, 260.0, rate, part (0.8)));
        for (std::size_t i = 0; i < part (0.15); ++i)
            signal.push_back (noise.next (0.05f));
        append (test::voice (140.0, rate, part (1.2)));

        for (const std::uint64_t frames : { std::uint64_t { 12 }, PitchDetector::deferralFrames })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, put off within " + std::to_string (frames) + " frames");
            PitchDetector plain, deferring;
            ASSERT_TRUE (plain.prepare (engineConfig (rate)));
            ASSERT_TRUE (deferring.prepare (engineConfig (rate)));
            plain.deferForTesting (0);
            deferring.deferForTesting (frames);
            std::size_t compared = 0;
            auto input = signal;
            for (int pass = 0; pass < 2; ++pass)
            {
                for (std::size_t i = 0; i < input.size(); ++i)
                {
                    PitchFrame a, b;
                    const bool framed = plain.push (input[i], a);
                    ASSERT_EQ (deferring.push (input[i], b), framed) << i;
                    if (framed)
                    {
                        ASSERT_EQ (frameBits (b), frameBits (a)) << "frame at " << i;
                        ++compared;
                    }
                    // A reader between frames, now and then.
                    if (i % part (0.7) == part (0.7) / 2)
                        ASSERT_TRUE (sameSums (plain, deferring)) << i;
                }
                ASSERT_TRUE (sameSums (plain, deferring));
                plain.reset();
                deferring.reset();
                input.resize (input.size() / 2);
            }
            EXPECT_GT (compared, 1000u);
        }
    }
}

// The decimated history is, bit for bit, the anti-alias filter: float
// products summed in double from the newest to the oldest, at every rate and so
// at every number of taps; a voice in the pass band and a loud one beyond it.
// The taps are read back from impulses, one per input phase.
TEST (PitchDetector, DecimatedSamplesAreTheFilterOutputAtEveryRate)
{
    for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        PitchDetector detector;
        ASSERT_TRUE (detector.prepare (engineConfig (rate)));
        const std::uint64_t d = detector.decimation();
        const std::uint64_t taps = detector.firLength();
        const std::uint64_t l = detector.ringLength();
        std::vector<float> y (l);
        std::vector<float> tap (taps, 0.0f);
        PitchFrame frame;
        // An impulse at input p reaches output n (n + 1 a multiple of d) through tap n - p.
        for (std::uint64_t p = 0; p < d; ++p)
        {
            detector.reset();
            const std::uint64_t outputs = (taps + p) / d + 1;
            for (std::uint64_t i = 0; i < outputs * d; ++i)
                detector.push (i == p ? 1.0f : 0.0f, frame);
            detector.copyDecimatedHistory (y);
            for (std::uint64_t k = 0; k < outputs; ++k)
            {
                const std::uint64_t n = (k + 1) * d - 1;
                if (n >= p && n - p < taps)
                    tap[n - p] = y[l - outputs + k];
            }
        }

        const auto length = static_cast<std::size_t> (l * d + taps);
        for (const auto& signal : { test::voice (173.0, rate, length), test::voice (1.7 * rate / 12.0, rate, length, 7.5f) })
        {
            detector.reset();
            const std::uint64_t pushed = (signal.size() / d) * d;
            for (std::uint64_t i = 0; i < pushed; ++i)
                detector.push (signal[i], frame);
            detector.copyDecimatedHistory (y);
            int compared = 0;
            for (std::uint64_t k = 0; k < l; ++k)
            {
                const std::uint64_t n = pushed - 1 - (l - 1 - k) * d;
                if (n + 1 < taps)
                    continue;
                double acc = 0.0;
                for (std::uint64_t j = 0; j < taps; ++j)
                    acc += static_cast<double> (tap[j] * signal[n - j]);
                ASSERT_EQ (y[k], static_cast<float> (acc)) << "output " << k;
                ++compared;
            }
            EXPECT_GT (compared, 100);
        }
    }
}

TEST (PitchDetector, PushAndResetAllocateNothing)
{
    PitchDetector detector;
    ASSERT_TRUE (detector.prepare (engineConfig (44100.0)));
    const auto signal = test::voice (200.0, 44100.0, 30000);
    PitchFrame frame;
    std::vector<PitchFrame> sink (1);
    test::AllocationScope scope;
    int frames = 0;
    for (const float s : signal)
        frames += detector.push (s, frame) ? 1 : 0;
    detector.reset();
    detector.process (signal, [] (void* user, const PitchFrame& f) noexcept { (*static_cast<std::vector<PitchFrame>*> (user))[0] = f; }, &sink);
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_GT (frames, 100);
    EXPECT_TRUE (sink[0].voiced);
}

TEST (PitchDetector, CentsBetween)
{
    EXPECT_DOUBLE_EQ (centsBetween (880.0, 440.0), 1200.0);
    EXPECT_DOUBLE_EQ (centsBetween (440.0, 880.0), -1200.0);
    EXPECT_NEAR (centsBetween (std::pow (2.0, 1.0 / 12.0), 1.0), 100.0, 1e-9);
    EXPECT_TRUE (std::isnan (centsBetween (0.0, 440.0)));
    EXPECT_TRUE (std::isnan (centsBetween (440.0, -1.0)));
    EXPECT_TRUE (std::isnan (centsBetween (nan(), 440.0)));
    EXPECT_TRUE (std::isnan (centsBetween (440.0, std::numeric_limits<double>::infinity())));
}
} // namespace talvery::dsp
