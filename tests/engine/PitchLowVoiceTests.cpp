// Low, male and speaking voices through the pitch detector and the engine:
// periods longer than the detector's half windows must still be tracked, and
// irregular speech must be voiced soon after every onset or dropped frame.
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

dsp::PitchConfig engineConfig (double rate) { return dsp::voicePitchConfig (rate); }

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

// ---------------------------------------------------------------------------
// Spoken syllables: irregular voices whose full-window clarity sits between
// the hold and the old onset values, with glides and onsets after silence or
// after a consonant-like burst.

namespace
{
struct SpeakingVoice
{
    const char* name;
    test::SpeechRecipe recipe;
};

std::vector<SpeakingVoice> speakingVoices (double rate)
{
    auto voice = [rate] (double low, double high, bool burst, std::uint32_t seed)
    {
        test::SpeechRecipe r;
        r.sampleRate = rate;
        r.lowHz = low;
        r.highHz = high;
        r.burstOnsets = burst;
        r.seed = seed;
        return r;
    };
    return {
        { "male, silent gaps", voice (85.0, 110.0, false, 0x1b873593u) },
        { "male, bursts", voice (85.0, 110.0, true, 0xcc9e2d51u) },
        { "female, silent gaps", voice (200.0, 260.0, false, 0x85ebca6bu) },
        { "female, bursts", voice (200.0, 260.0, true, 0xc2b2ae35u) },
    };
}

double truthAt (const test::Utterance& talk, const PitchFrame& f, double rate)
{
    return talk.f0 (static_cast<double> (f.centreSample) / rate);
}

// A voiced frame whose pitch lies more than 50 cents from every pitch the
// voice sang within the frame's support (its fades included); a frame with no
// voice in its support is off whatever it reports.
bool offPitch (const test::Utterance& talk, const PitchFrame& f, double rate)
{
    if (! f.voiced)
        return false;
    const auto fade = static_cast<std::uint64_t> (0.01 * rate);
    const auto step = static_cast<std::uint64_t> (0.001 * rate);
    for (const auto& [begin, end] : talk.syllables)
        for (std::uint64_t n = std::max<std::uint64_t> (f.supportStart, begin - fade); n <= f.newestSample && n < end + fade; n += step)
            if (std::abs (test::cents (f.hz, talk.f0 (static_cast<double> (n) / rate))) <= 50.0)
                return false;
    return true;
}

// The full window passes: clarity at the hold value, its estimate within 50
// cents of the voice.
bool fullWindowPasses (const test::Utterance& talk, const PitchFrame& f, double rate)
{
    return f.clarity >= 0.75f && std::abs (test::cents (f.rawHz, truthAt (talk, f, rate))) <= 50.0;
}

// From the first frame after a syllable starts whose full window passes to
// the first voiced frame, in frames; one per syllable.
std::vector<std::size_t> onsetDelays (const test::Utterance& talk, const std::vector<PitchFrame>& frames, double rate)
{
    std::vector<std::size_t> delays;
    for (const auto& [begin, end] : talk.syllables)
    {
        std::size_t k = 0;
        while (k < frames.size() && ! (frames[k].newestSample >= begin && fullWindowPasses (talk, frames[k], rate)))
            ++k;
        std::size_t voiced = k;
        while (voiced < frames.size() && ! frames[voiced].voiced)
            ++voiced;
        delays.push_back (voiced - k);
    }
    return delays;
}

// Share of the measurable frames inside syllables whose output F0 stays
// within 50 cents of the input pitch (not shifted).
struct ShiftShare
{
    int measured = 0, atInput = 0, shifted = 0;
    double unshifted() const { return measured > 0 ? static_cast<double> (atInput) / measured : 0.0; }
};

ShiftShare liveShiftShare (const test::Utterance& talk, double semitones, double rate)
{
    ui::State s = liveEngineState();
    s.set (ui::pitchEnabled, 0.0f);
    s.set (ui::voicePitch, static_cast<float> (semitones));
    const auto run = throughEngine (s, talk.samples, rate);
    ShiftShare share;
    for (const auto& f : run.frames)
    {
        if (! insideSyllable (f, talk))
            continue;
        const double truth = truthAt (talk, f, rate);
        const double measured = outputF0 (run, f, 960, rate);
        if (measured == 0.0)
            continue;
        ++share.measured;
        share.atInput += std::abs (test::cents (measured, truth)) < 50.0 ? 1 : 0;
        share.shifted += std::abs (test::cents (measured, truth * std::exp2 (semitones / 12.0))) < 50.0 ? 1 : 0;
    }
    return share;
}
} // namespace

namespace
{
// A sung 220 Hz vowel with a 5.5 Hz vibrato of +-50 cents.
double vibratoF0 (double t) { return 220.0 * std::exp2 (0.5 / 12.0 * std::sin (2.0 * std::numbers::pi * 5.5 * t)); }

struct ContourFit
{
    double lagMs = 0.0;       // the delay that best aligns the output contour with the target's
    double meanErrorCents = 0.0; // at the engine's latency
};

ContourFit vibratoThroughLive (double semitones)
{
    const double rate = 48000.0, seconds = 2.0;
    test::GlottalRecipe recipe;
    recipe.sampleRate = rate;
    recipe.length = static_cast<std::size_t> (seconds * rate);
    recipe.f0 = vibratoF0;
    recipe.highestF0 = 230.0;
    recipe.jitter = 0.003;
    recipe.shimmerDb = 0.3;
    recipe.breath = 0.02;
    recipe.hiss = [] (double) { return 1.0; };
    const auto input = test::glottalVoice (recipe);
    ui::State s = liveEngineState();
    s.set (ui::pitchEnabled, 0.0f);
    s.set (ui::voicePitch, static_cast<float> (semitones));
    const auto run = throughEngine (s, input, rate);
    const double ratio = std::exp2 (semitones / 12.0);
    // The output contour, every 2.5 ms from 0.4 s on, over 20 ms windows.
    const std::size_t length = 960, hop = 120;
    std::vector<std::pair<double, double>> contour; // (output time s, Hz)
    for (std::size_t start = static_cast<std::size_t> (0.4 * rate); start + length + 1000 < run.output.size(); start += hop)
    {
        const double hz = test::measureF0 (run.output, start, length, rate);
        if (hz > 0.0)
            contour.emplace_back ((static_cast<double> (start) + 0.5 * length) / rate, hz);
    }
    auto meanError = [&] (double delay)
    {
        double sum = 0.0;
        for (const auto& [t, hz] : contour)
            sum += std::abs (test::cents (hz, vibratoF0 (t - delay) * ratio));
        return sum / static_cast<double> (std::max<std::size_t> (contour.size(), 1));
    };
    ContourFit fit;
    double best = 1e9;
    for (double ms = 0.0; ms <= 60.0; ms += 0.25)
    {
        const double e = meanError (ms / 1000.0);
        if (e < best)
        {
            best = e;
            fit.lagMs = ms;
        }
    }
    fit.meanErrorCents = meanError (static_cast<double> (run.latency) / rate);
    return fit;
}
} // namespace

// Measurement, run by hand: per speaking voice, the frames voiced more than
// 50 cents off, the frames from a syllable's first passing full window to its
// first voiced frame, and the shares left unshifted in Live.
TEST (PitchSpeech, DISABLED_Measure)
{
    const double rate = 48000.0;
    for (const auto& v : speakingVoices (rate))
    {
        const auto talk = test::spokenSyllables (v.recipe);
        const auto frames = framesOf (talk.samples, rate);
        std::printf ("[ speech ] %s\n  off by more than 50 cents:", v.name);
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (offPitch (talk, frames[i], rate))
                std::printf (" %zu", i);
        {
            std::vector<float> c;
            for (const auto& f : frames)
                if (insideSyllable (f, talk))
                    c.push_back (f.clarity);
            std::sort (c.begin(), c.end());
            std::printf ("\n  clarity median %.3f, 10th %.3f, 90th %.3f", c[c.size() / 2], c[c.size() / 10], c[c.size() * 9 / 10]);
        }
        std::printf ("\n  onset delays:");
        for (const auto d : onsetDelays (talk, frames, rate))
            std::printf (" %zu", d);
        std::printf ("\n  unshifted:");
        for (const double semitones : { 5.0, -7.0, 12.0 })
        {
            const auto share = liveShiftShare (talk, semitones, rate);
            std::printf (" %+.0f: %d/%d", semitones, share.atInput, share.measured);
        }
        std::printf ("\n");
    }
    for (const double semitones : { 5.0 })
    {
        const auto fit = vibratoThroughLive (semitones);
        std::printf ("[ vibrato %+.0f ] lag %.2f ms, mean error %.2f cents\n", semitones, fit.lagMs, fit.meanErrorCents);
    }
}

TEST (PitchSpeech, SpeakingVoicesAreVoicedSoonAndNeverOffPitch)
{
    // Per voice: the frames today's main voiced more than 50 cents off (its
    // full window read a subharmonic with a clear dip; kept, not added to).
    const std::vector<std::size_t> offBefore[] = { {}, {}, {}, { 98, 101, 102, 103, 372 } };
    // The most frames from a syllable's first passing full window to its
    // first voiced frame (before: 137, 369, 16 and 10). After a burst the
    // older half still holds hiss, whose out-of-range estimate must not vote.
    const std::size_t slowestOnset = 3;
    const double rate = 48000.0;
    const auto voices = speakingVoices (rate);
    int recoveries = 0;
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        SCOPED_TRACE (voices[v].name);
        const auto talk = test::spokenSyllables (voices[v].recipe);
        const auto frames = framesOf (talk.samples, rate);
        std::vector<float> clarities;
        for (std::size_t i = 0; i < frames.size(); ++i)
        {
            const auto& f = frames[i];
            if (offPitch (talk, f, rate))
                EXPECT_NE (std::find (offBefore[v].begin(), offBefore[v].end(), i), offBefore[v].end()) << i << ": " << f.hz;
            if (! insideSyllable (f, talk))
                continue;
            clarities.push_back (f.clarity);
            // A dropped frame inside a syllable: two passing frames later the
            // voice is back.
            const auto passes = [&] (const PitchFrame& p) { return fullWindowPasses (talk, p, rate) && ! p.unstable; };
            if (! f.voiced && i + 2 < frames.size() && passes (frames[i + 1]) && passes (frames[i + 2]))
            {
                ++recoveries;
                EXPECT_TRUE (frames[i + 2].voiced) << i;
            }
        }
        // As irregular as recorded speech: the full window's clarity sits
        // between the hold value and 0.9.
        std::sort (clarities.begin(), clarities.end());
        EXPECT_GT (clarities[clarities.size() / 2], 0.75f);
        EXPECT_LT (clarities[clarities.size() / 2], 0.9f);
        for (const auto delay : onsetDelays (talk, frames, rate))
            EXPECT_LE (delay, slowestOnset);
    }
    std::printf ("[ speech ] %d recoveries after a dropped frame\n", recoveries);
    EXPECT_GE (recoveries, 10);
}

TEST (PitchSpeech, LiveShifterLeavesFewerFramesAtTheInputPitch)
{
    // Measurable frames inside syllables that come out within 50 cents of
    // the input pitch, pooled over the four voices, against today's main.
    const double rate = 48000.0;
    const struct
    {
        double semitones;
        int atInputBefore, measuredBefore;
    } cases[] = { { 5.0, 285, 665 }, { -7.0, 286, 658 }, { 12.0, 328, 665 } };
    std::vector<test::Utterance> talks;
    for (const auto& v : speakingVoices (rate))
        talks.push_back (test::spokenSyllables (v.recipe));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.semitones);
        ShiftShare pooled;
        for (const auto& talk : talks)
        {
            const auto share = liveShiftShare (talk, c.semitones, rate);
            pooled.measured += share.measured;
            pooled.atInput += share.atInput;
        }
        const double before = static_cast<double> (c.atInputBefore) / c.measuredBefore;
        std::printf ("[ speech %+.0f ] %d of %d frames left at the input pitch (before: %d of %d)\n", c.semitones,
                     pooled.atInput, pooled.measured, c.atInputBefore, c.measuredBefore);
        ASSERT_GT (pooled.measured, 600);
        EXPECT_LE (pooled.unshifted(), 0.5 * before);
    }
}

TEST (PitchSpeech, LiveVibratoFollowsCloser)
{
    // 220 Hz +-50 cents at 5.5 Hz, +5 semitones in Live. With each next mark
    // fixed when the grain before it started, the output contour lagged the
    // input by 44.25 ms (20 ms of it latency) with a mean error of 25.0 cents.
    const auto fit = vibratoThroughLive (5.0);
    std::printf ("[ vibrato +5 ] contour lag %.2f ms, mean error %.2f cents\n", fit.lagMs, fit.meanErrorCents);
    EXPECT_LE (fit.lagMs, 41.5);
    EXPECT_LE (fit.meanErrorCents, 22.5);
}
