// Low and male voices through the pitch detector and the engine: periods
// longer than the detector's half windows must still be tracked.
#include "engine/PitchDetector.h"
#include "engine/VocalEngine.h"
#include "support/VoiceSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using namespace talvery;
using dsp::PitchDetector;
using dsp::PitchFrame;

dsp::PitchConfig engineConfig (double rate)
{
    return dsp::PitchConfig { rate, 55.0, 1000.0, 5.0, -60.0f, 0.85f, 0.75f };
}

std::vector<PitchFrame> framesOf (const std::vector<float>& signal, double rate)
{
    PitchDetector detector;
    EXPECT_TRUE (detector.prepare (engineConfig (rate)));
    std::vector<PitchFrame> frames;
    frames.reserve (signal.size() / 100 + 1);
    PitchFrame frame;
    for (const float s : signal)
        if (detector.push (s, frame))
            frames.push_back (frame);
    return frames;
}

std::vector<float> steadyVowel (double hz, double rate, double seconds)
{
    test::GlottalRecipe recipe;
    recipe.sampleRate = rate;
    recipe.length = static_cast<std::size_t> (seconds * rate);
    recipe.f0 = [hz] (double) { return hz; };
    recipe.highestF0 = hz;
    return test::glottalVoice (recipe);
}

// A voice with 1 % jitter, 0.5 dB shimmer and a 5.5 Hz, +-30 cent vibrato.
std::vector<float> livelyVowel (double hz, double rate, double seconds, std::uint32_t seed)
{
    test::GlottalRecipe recipe;
    recipe.sampleRate = rate;
    recipe.length = static_cast<std::size_t> (seconds * rate);
    recipe.f0 = [hz] (double t) { return hz * std::exp2 (0.3 / 12.0 * std::sin (2.0 * std::numbers::pi * 5.5 * t)); };
    recipe.highestF0 = hz * 1.02;
    recipe.jitter = 0.01;
    recipe.shimmerDb = 0.5;
    recipe.seed = seed;
    return test::glottalVoice (recipe);
}

double livelyF0 (double hz, double t) { return hz * std::exp2 (0.3 / 12.0 * std::sin (2.0 * std::numbers::pi * 5.5 * t)); }

bool gross (float hz, double truth) { return std::abs (static_cast<double> (hz) / truth - 1.0) > 0.2; }
} // namespace

// Measurement sweep, run by hand:
//   talvery_dsp_tests --gtest_also_run_disabled_tests --gtest_filter='PitchLowVoice.DISABLED_*'
TEST (PitchLowVoice, DISABLED_RecallPerRegister)
{
    struct Register
    {
        const char* name;
        std::vector<double> pitches;
    };
    const Register registers[] = {
        { "steady 55-110", { 55.0, 60.0, 70.0, 80.0, 90.0, 100.0, 110.0 } },
        { "male 70-120", { 70.0, 80.0, 90.0, 100.0, 110.0, 120.0 } },
        { "female 180-350", { 180.0, 220.0, 260.0, 300.0, 350.0 } },
        { "child 400-900", { 400.0, 500.0, 600.0, 750.0, 900.0 } },
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& reg : registers)
        {
            const bool steady = reg.name[0] == 's';
            for (const double snr : { 1000.0, 20.0, 10.0 })
            {
                if (steady && snr < 1000.0)
                    continue;
                int frames = 0, voiced = 0, grossCount = 0;
                double worst = 0.0;
                std::uint32_t seed = 11;
                for (const double hz : reg.pitches)
                {
                    auto signal = steady ? steadyVowel (hz, rate, 1.0) : livelyVowel (hz, rate, 1.5, ++seed);
                    if (snr < 1000.0)
                        test::addAtSnr (signal, test::pinkNoise (signal.size(), 0.1, seed * 7919u), snr);
                    const auto f = framesOf (signal, rate);
                    for (std::size_t i = 2; i < f.size(); ++i)
                    {
                        ++frames;
                        if (! f[i].voiced)
                            continue;
                        ++voiced;
                        const double truth = steady ? hz : livelyF0 (hz, static_cast<double> (f[i].centreSample) / rate);
                        grossCount += gross (f[i].hz, truth) ? 1 : 0;
                        if (steady)
                            worst = std::max (worst, std::abs (test::cents (f[i].hz, truth)));
                    }
                    if (steady)
                    {
                        int v = 0;
                        for (std::size_t i = 2; i < f.size(); ++i)
                            v += f[i].voiced ? 1 : 0;
                        std::printf ("    %6.0f Hz rate %6.0f: voiced %5.1f %%\n", hz, rate, 100.0 * v / static_cast<double> (f.size() - 2));
                    }
                }
                std::printf ("[ recall ] rate %6.0f %-15s snr %5s: voiced %5.1f %% of %5d, gross %.2f %%%s\n", rate, reg.name,
                             snr < 1000.0 ? (snr == 20.0 ? "20 dB" : "10 dB") : "clean", 100.0 * voiced / frames, frames,
                             100.0 * grossCount / std::max (voiced, 1),
                             steady ? (std::string (", worst ") + std::to_string (worst) + " cents").c_str() : "");
            }
        }
    }
}

namespace
{
// A steady vowel at `from` Hz stepping to `to` Hz at `step` seconds, the
// phase continuous.
std::vector<float> pitchStep (double from, double to, double step, double rate, double seconds)
{
    test::GlottalRecipe recipe;
    recipe.sampleRate = rate;
    recipe.length = static_cast<std::size_t> (seconds * rate);
    recipe.f0 = [=] (double t) { return t < step ? from : to; };
    recipe.highestF0 = std::max (from, to);
    return test::glottalVoice (recipe);
}

bool insideSyllable (const PitchFrame& f, const test::Utterance& talk)
{
    for (const auto& [begin, end] : talk.syllables)
        if (f.supportStart >= begin && f.newestSample < end)
            return true;
    return false;
}
} // namespace

TEST (PitchLowVoice, SteadyLowVowelsAreVoicedAtEveryRate)
{
    // Periods of 109 to 218 decimated samples, all longer than the half
    // windows (110 at 12 kHz, 134 at 14.7 kHz) but the last.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const double hz : { 55.0, 60.0, 70.0, 80.0, 90.0, 100.0, 110.0 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz rate, F0 " << hz);
            const auto frames = framesOf (steadyVowel (hz, rate, 0.6), rate);
            ASSERT_GT (frames.size(), 100u);
            EXPECT_FALSE (frames[0].voiced); // the onset
            int voiced = 0;
            double worst = 0.0;
            int judged = 0;
            for (std::size_t i = 1; i < frames.size(); ++i)
            {
                EXPECT_FALSE (frames[i].unstable) << i;
                judged += frames[i].spreadCents != 0.0f ? 1 : 0;
                if (! frames[i].voiced)
                    continue;
                ++voiced;
                worst = std::max (worst, std::abs (test::cents (frames[i].hz, hz)));
            }
            EXPECT_GE (voiced, 0.95 * static_cast<double> (frames.size() - 1));
            EXPECT_LE (worst, 5.0);
            // Periods beyond the half windows leave the halves out: no spread.
            if (hz <= 100.0)
                EXPECT_EQ (judged, 0);
        }
    }
}

TEST (PitchLowVoice, StepsTheHalvesCanHoldAreStillUnstable)
{
    // Both pitches fit the half windows; the full window reads the common
    // subharmonic (75 Hz for 150 -> 225) while the step crosses it. Those
    // frames stay unstable and nothing is voiced at a wrong pitch.
    const double rate = 48000.0, stepAt = 0.5;
    const auto step = static_cast<std::uint64_t> (stepAt * rate);
    const double pairs[][2] = { { 150.0, 225.0 }, { 225.0, 150.0 }, { 300.0, 450.0 }, { 150.0, 300.0 } };
    for (const auto& pair : pairs)
    {
        SCOPED_TRACE (testing::Message() << pair[0] << " -> " << pair[1] << " Hz");
        const auto frames = framesOf (pitchStep (pair[0], pair[1], stepAt, rate, 1.0), rate);
        int straddling = 0, unstable = 0, split = 0;
        for (const auto& f : frames)
        {
            if (f.supportStart >= step || f.newestSample < step)
                continue;
            ++straddling;
            if (f.unstable)
            {
                ++unstable;
                EXPECT_FALSE (f.voiced);
            }
            if (f.voiced)
                EXPECT_TRUE (! gross (f.hz, pair[0]) || ! gross (f.hz, pair[1])) << f.hz;
            // The first half ends and the second begins near the ring's centre.
            if (f.centreSample > step + 60 && f.centreSample < step + 480)
            {
                ++split;
                EXPECT_TRUE (f.unstable) << f.centreSample;
                EXPECT_FALSE (f.voiced) << f.centreSample;
            }
        }
        EXPECT_EQ (straddling, 11);
        EXPECT_GE (split, 1);
        EXPECT_GE (unstable, 5); // 5 to 7 of the 11, as before the half windows were limited
    }
}

TEST (PitchLowVoice, LowStepsAreNeverVoicedAtAWrongPitch)
{
    // Periods beyond the half windows: the full estimate decides. A frame
    // over the step is unstable, refused or voiced near one of the pitches,
    // and the new pitch is voiced within 60 ms of the step.
    const double rate = 48000.0, stepAt = 0.5;
    const auto step = static_cast<std::uint64_t> (stepAt * rate);
    const double pairs[][2] = { { 60.0, 90.0 }, { 90.0, 60.0 }, { 80.0, 120.0 }, { 100.0, 150.0 } };
    for (const auto& pair : pairs)
    {
        SCOPED_TRACE (testing::Message() << pair[0] << " -> " << pair[1] << " Hz");
        const auto frames = framesOf (pitchStep (pair[0], pair[1], stepAt, rate, 1.0), rate);
        std::uint64_t newPitchAt = 0;
        for (const auto& f : frames)
        {
            if (f.voiced)
                EXPECT_TRUE (! gross (f.hz, pair[0]) || ! gross (f.hz, pair[1])) << f.newestSample << ": " << f.hz;
            if (f.unstable)
                EXPECT_FALSE (f.voiced);
            if (newPitchAt == 0 && f.newestSample >= step && f.voiced && std::abs (test::cents (f.hz, pair[1])) < 20.0)
                newPitchAt = f.newestSample;
        }
        ASSERT_GT (newPitchAt, step);
        EXPECT_LE (static_cast<double> (newPitchAt - step), 0.060 * rate);
    }
}

TEST (PitchLowVoice, TalkerIsTrackedThroughItsSyllables)
{
    // Falling 140 -> 85 Hz with jitter, shimmer, moving formants and hiss
    // between syllables.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto talk = test::talker (rate);
        ASSERT_GE (talk.syllables.size(), 6u);
        int inside = 0, voicedInside = 0, voiced = 0, grossCount = 0;
        for (const auto& f : framesOf (talk.samples, rate))
        {
            if (f.voiced)
            {
                ++voiced;
                grossCount += gross (f.hz, talk.f0 (static_cast<double> (f.centreSample) / rate)) ? 1 : 0;
            }
            if (insideSyllable (f, talk))
            {
                ++inside;
                voicedInside += f.voiced ? 1 : 0;
            }
        }
        ASSERT_GT (inside, 200);
        EXPECT_GE (voicedInside, 0.9 * inside);
        EXPECT_EQ (grossCount, 0) << "of " << voiced;
    }
}

TEST (PitchLowVoice, RegistersInNoiseKeepZeroGrossErrors)
{
    // Jitter, shimmer and vibrato in pink noise at 10 dB SNR: nothing voiced
    // far from the truth, and the male register holds its pitch.
    const double rate = 48000.0;
    const std::vector<double> registers[] = { { 70.0, 85.0, 100.0, 120.0 }, { 180.0, 260.0, 350.0 }, { 400.0, 650.0, 900.0 } };
    std::uint32_t seed = 3;
    for (std::size_t r = 0; r < 3; ++r)
    {
        int frames = 0, voiced = 0;
        for (const double hz : registers[r])
        {
            SCOPED_TRACE (hz);
            auto signal = livelyVowel (hz, rate, 0.5, ++seed);
            test::addAtSnr (signal, test::pinkNoise (signal.size(), 0.1, seed * 7919u), 10.0);
            const auto f = framesOf (signal, rate);
            for (std::size_t i = 2; i < f.size(); ++i)
            {
                ++frames;
                if (! f[i].voiced)
                    continue;
                ++voiced;
                EXPECT_FALSE (gross (f[i].hz, livelyF0 (hz, static_cast<double> (f[i].centreSample) / rate))) << f[i].hz;
            }
        }
        EXPECT_GE (voiced, 0.9 * frames) << "register " << r;
    }
}

// ---------------------------------------------------------------------------
// Through the engine (Live mode, pitch-synchronous grains).

namespace
{
ui::State liveEngineState()
{
    ui::State s;
    s.set (ui::engineLatencyMode, 1.0f);
    s.set (ui::enginePitchMethod, 0.0f);
    return s;
}

struct EngineRun
{
    std::vector<float> output;
    std::vector<PitchFrame> frames;
    int latency = 0;
};

EngineRun throughEngine (const ui::State& state, const std::vector<float>& input, double rate)
{
    auto engine = std::make_unique<dsp::VocalEngine>();
    EngineRun run;
    EXPECT_TRUE (engine->prepare (rate, state, Parameters {}));
    run.latency = engine->latencySamples();
    run.output.reserve (input.size());
    for (const float x : input)
    {
        float l = x, r = x;
        engine->tick (l, r, 0.0f, false, false);
        run.output.push_back (l);
        if (engine->chain.newFrame)
            run.frames.push_back (engine->latestFrame);
    }
    return run;
}

// F0 of the output around the time the frame describes, 0 when it cannot be measured.
double outputF0 (const EngineRun& run, const PitchFrame& f, std::size_t length, double rate)
{
    const std::size_t centre = static_cast<std::size_t> (f.centreSample) + static_cast<std::size_t> (run.latency);
    if (centre < length / 2 || centre + length / 2 + static_cast<std::size_t> (rate / 60.0) + 2 >= run.output.size())
        return 0.0;
    return test::measureF0 (run.output, centre - length / 2, length, rate);
}
} // namespace

TEST (PitchLowVoice, EngineShiftsALowTalkerOnEverySyllable)
{
    // +5 semitones on the talker: frames inside syllables come out shifted,
    // not flipping between shifted and dry from syllable to syllable.
    const double rate = 48000.0;
    ui::State s = liveEngineState();
    s.set (ui::pitchEnabled, 0.0f);
    s.set (ui::voicePitch, 5.0f);
    const auto talk = test::talker (rate);
    const auto run = throughEngine (s, talk.samples, rate);
    int inside = 0, shifted = 0;
    for (const auto& f : run.frames)
    {
        if (! insideSyllable (f, talk))
            continue;
        const double expected = talk.f0 (static_cast<double> (f.centreSample) / rate) * std::exp2 (5.0 / 12.0);
        const double measured = outputF0 (run, f, 960, rate);
        if (measured == 0.0)
            continue;
        ++inside;
        shifted += std::abs (test::cents (measured, expected)) < 50.0 ? 1 : 0;
    }
    std::printf ("[ talker +5 ] %d of %d frames inside syllables come out shifted\n", shifted, inside);
    ASSERT_GT (inside, 200);
    EXPECT_GE (shifted, 0.9 * inside);
}

TEST (PitchLowVoice, HardTuneCorrectsASeventyHertzVoice)
{
    // 70 Hz lies 17 cents above C#2 (69.30 Hz); chromatic Hard Tune at full
    // amount pulls it there on every voiced frame.
    const double rate = 48000.0, target = 440.0 * std::exp2 ((37.0 - 69.0) / 12.0);
    ui::State s = liveEngineState();
    s.set (ui::pitchEnabled, 1.0f);
    s.set (ui::pitchMode, 2.0f);
    s.set (ui::pitchScale, 4.0f);
    s.set (ui::pitchAmount, 100.0f);
    const auto run = throughEngine (s, steadyVowel (70.0, rate, 1.5), rate);
    int voiced = 0, corrected = 0;
    for (const auto& f : run.frames)
    {
        if (! f.voiced || static_cast<double> (f.centreSample) < 0.1 * rate)
            continue;
        const double measured = outputF0 (run, f, 2048, rate);
        if (measured == 0.0)
            continue;
        ++voiced;
        corrected += std::abs (test::cents (measured, target)) <= 10.0 ? 1 : 0;
    }
    std::printf ("[ hard tune 70 Hz ] %d of %d voiced frames within 10 cents of C#2\n", corrected, voiced);
    ASSERT_GT (voiced, 150);
    EXPECT_GE (corrected, 0.9 * voiced);
}

// Measurement, run by hand: how far before `centreSample` lies the moment
// whose pitch a frame reports, on slow exponential glides per register.
TEST (PitchLowVoice, DISABLED_EstimateAgeAgainstCentreSample)
{
    struct Glide
    {
        const char* name;
        double from, to;
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const Glide g : { Glide { "male", 70.0, 140.0 }, Glide { "female", 180.0, 350.0 }, Glide { "child", 400.0, 900.0 } })
        {
            const double seconds = 2.0;
            test::GlottalRecipe recipe;
            recipe.sampleRate = rate;
            recipe.length = static_cast<std::size_t> (seconds * rate);
            recipe.f0 = [g, seconds] (double t) { return g.from * std::pow (g.to / g.from, t / seconds); };
            recipe.highestF0 = g.to;
            std::vector<double> ages;
            for (const auto& f : framesOf (test::glottalVoice (recipe), rate))
            {
                if (! f.voiced)
                    continue;
                // The glide is exponential: the reported pitch names its moment.
                const double when = seconds * std::log (f.hz / g.from) / std::log (g.to / g.from);
                ages.push_back (1000.0 * (static_cast<double> (f.centreSample) / rate - when));
            }
            std::sort (ages.begin(), ages.end());
            std::printf ("[ estimate age ] rate %6.0f %-6s %3.0f-%3.0f Hz: median %.2f ms before centreSample (10th %.2f, 90th %.2f) over %zu frames\n",
                         rate, g.name, g.from, g.to, ages[ages.size() / 2], ages[ages.size() / 10], ages[ages.size() * 9 / 10], ages.size());
        }
    }
}
