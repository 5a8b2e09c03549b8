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
} // namespace

TEST (PitchLowVoice, PitchStepsInsideTheWindow)
{
    const double rate = 48000.0, stepAt = 0.5;
    const auto step = static_cast<std::uint64_t> (stepAt * rate);
    struct Case
    {
        double from, to;
    };
    for (const Case c : { Case { 150.0, 225.0 }, Case { 300.0, 450.0 }, Case { 225.0, 150.0 }, Case { 100.0, 150.0 }, Case { 60.0, 90.0 }, Case { 90.0, 60.0 }, Case { 80.0, 120.0 } })
    {
        const auto frames = framesOf (pitchStep (c.from, c.to, stepAt, rate, 1.0), rate);
        int inside = 0, unstable = 0, voicedNear = 0, voicedWrong = 0;
        std::uint64_t firstNew = 0, firstNewCentre = 0;
        for (const auto& f : frames)
        {
            const bool straddles = f.supportStart < step && f.newestSample >= step;
            if (straddles)
            {
                ++inside;
                unstable += f.unstable ? 1 : 0;
                if (f.voiced)
                {
                    const bool near = ! gross (f.hz, c.from) || ! gross (f.hz, c.to);
                    (near ? voicedNear : voicedWrong) += 1;
                }
            }
            if (firstNew == 0 && f.newestSample >= step && f.voiced && std::abs (test::cents (f.hz, c.to)) < 50.0)
            {
                firstNew = f.newestSample;
                firstNewCentre = f.centreSample;
            }
        }
        std::printf ("[ step ] %5.0f -> %5.0f Hz: %d frames straddle, %d unstable, %d voiced near, %d voiced wrong; "
                     "new pitch voiced %.1f ms after the step (newest), %.1f ms (centre)\n",
                     c.from, c.to, inside, unstable, voicedNear, voicedWrong, (static_cast<double> (firstNew) - step) / rate * 1000.0,
                     (static_cast<double> (firstNewCentre) - step) / rate * 1000.0);
    }
}

TEST (PitchLowVoice, TalkerIsTrackedThroughItsSyllables)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto talk = test::talker (rate);
        const auto frames = framesOf (talk.samples, rate);
        int inside = 0, voiced = 0, grossCount = 0, voicedAll = 0;
        for (const auto& f : frames)
        {
            if (f.voiced)
            {
                ++voicedAll;
                grossCount += gross (f.hz, talk.f0 (static_cast<double> (f.centreSample) / rate)) ? 1 : 0;
            }
            for (const auto& [begin, end] : talk.syllables)
            {
                if (f.supportStart >= begin && f.newestSample < end)
                {
                    ++inside;
                    voiced += f.voiced ? 1 : 0;
                }
            }
        }
        std::printf ("[ talker ] rate %6.0f: %zu syllables, %d frames inside, voiced %.1f %%, %d voiced in all, gross %d\n", rate,
                     talk.syllables.size(), inside, 100.0 * voiced / std::max (inside, 1), voicedAll, grossCount);
    }
}
