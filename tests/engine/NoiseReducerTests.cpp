/*
 * Tests NoiseReducer, a stereo spectral noise reducer fed sample by sample through tick. prepare
 * picks an FFT frame size from the sample rate, and a one-second measurement builds a 32-band
 * noise profile. applyState or the setters then turn the profile, floor gain and sensitivity into
 * per-bin noise powers. Helpers generate white noise, scaled pink noise and a synthetic voice, and
 * run the reducer over buffers in place. The tests cover frame size and latency, bypass, the
 * measurement states, attenuation limits, speech SNR gains, allocation-free processing and
 * non-finite input.
 */
#include "engine/NoiseReducer.h"

#include "core/State.h"
#include "engine/Biquad.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

using talvery::dsp::Biquad;
using talvery::dsp::NoiseReducer;

namespace
{
struct Stereo
{
    std::vector<float> left, right;
};

// Gaussian white noise with standard deviation rms, so its RMS lands close to rms. The seed makes
// each call repeatable.
std::vector<float> whiteNoise(std::size_t n, float rms, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, rms);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// Pink noise (Kellet's refined filter on white noise), scaled to the given RMS.
std::vector<float> pinkNoise(std::size_t n, float rms, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> dist(0.0, 1.0);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    std::vector<double> raw(n);
    for (auto& x : raw)
    {
        const double w = dist(rng);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        // b6 is added before it is updated, so it contributes the previous sample's white-noise
        // term.
        x = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
    }
    double sum = 0.0;
    for (double x : raw)
        sum += x * x;
    // Rescales the whole buffer so its measured RMS is exactly rms.
    const double scale = rms / std::sqrt(sum / static_cast<double>(n));
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(raw[i] * scale);
    return v;
}

// A speech-like voice: a glottal harmonic source with a moving pitch through
// three formants that change vowel every syllable, syllabic envelopes with
// pauses, and short unvoiced fricatives between syllables.
std::vector<float> syntheticVoice(std::size_t n, double rate)
{
    // Formant centre frequencies in Hz, one row per vowel, cycled one vowel per syllable.
    const double vowels[3][3] = {{700, 1220, 2600}, {270, 2290, 3010}, {300, 870, 2240}};
    Biquad formant[3];
    Biquad fricative;
    fricative.design(Biquad::highPass, rate, 4000.0, 0.707, 0.0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    std::vector<float> v(n);
    double phase = 0.0;
    const double syllable = 0.25; // seconds
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        // Pitch centred on 125 Hz, with a slow drift of up to 25 Hz and a faster wobble of up to 8
        // Hz.
        const double f0 = 125.0 + 25.0 * std::sin(2.0 * M_PI * 0.6 * t) + 8.0 * std::sin(2.0 * M_PI * 3.1 * t);
        phase += f0 / rate;
        // Keeps phase in 0..1, so the sine arguments stay small over long signals.
        phase -= std::floor(phase);
        double source = 0.0;
        // Harmonics with 1 / h amplitude up to about 4.5 kHz; at f0 = 125 that is 36 harmonics.
        const int harmonics = static_cast<int>(4500.0 / f0);
        for (int h = 1; h <= harmonics; ++h)
            source += std::sin(2.0 * M_PI * h * phase) / h;

        const auto index = static_cast<std::size_t>(t / syllable);
        const double* f = vowels[index % 3];
        for (int k = 0; k < 3; ++k)
            formant[k].design(Biquad::bandPass, rate, f[k], 6.0, 0.0);
        const double voiced = formant[0].step(source) + 0.6 * formant[1].step(source) + 0.3 * formant[2].step(source);

        // Syllables inside phrases of 1.5 s followed by 0.5 s of pause.
        const double inPhrase = std::fmod(t, 2.0) < 1.5 ? 1.0 : 0.0;
        const double pos = std::fmod(t, syllable) / syllable;
        // The envelope rises and falls over the first 80% of each syllable and is zero afterwards,
        // because sin(pi) = 0 once pos / 0.8 reaches 1. The 0.7 power widens the hump.
        const double envelope = inPhrase * std::pow(std::sin(M_PI * std::min(pos / 0.8, 1.0)), 0.7);
        // Hiss fills the silent tail of every other syllable inside a phrase. At other times the
        // filter is stepped with 0, so its state decays instead of freezing.
        const double hiss = (pos > 0.82 && inPhrase > 0.0 && index % 2 == 0) ? fricative.step(uni(rng)) : fricative.step(0.0);

        v[i] = static_cast<float>(0.25 * envelope * voiced + 0.08 * hiss);
    }
    return v;
}

// RMS over the half-open range [from, to), with to clipped to the buffer size.
float rms(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    to = std::min(to, v.size());
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i)
        s += static_cast<double>(v[i]) * v[i];
    return static_cast<float>(std::sqrt(s / static_cast<double>(to - from)));
}

// Processes both buffers in place; right is indexed with left's length.
void run(NoiseReducer& r, std::vector<float>& left, std::vector<float>& right)
{
    for (std::size_t i = 0; i < left.size(); ++i)
        r.tick(left[i], right[i]);
}

// Sends each sample as an identical left and right pair and keeps the processed left, so mono
// input takes the reducer's identical-channel path.
void runMono(NoiseReducer& r, std::vector<float>& samples)
{
    for (auto& x : samples)
    {
        float right = x;
        r.tick(x, right);
    }
}

// Measures a profile of the given noise (enough of it for one second).
void measure(NoiseReducer& r, const std::vector<float>& noise)
{
    // startMeasurement must come before the samples. A copy is processed, so the caller's noise
    // stays untouched.
    r.startMeasurement();
    auto copy = noise;
    runMono(r, copy);
}
} // namespace

TEST(NoiseReducer, FrameSizeAndLatencyFollowTheRate)
{
    // Expected FFT size per rate: 128 up to 12.8 kHz, then doubling with rate up to 2048 at 176.4
    // and 192 kHz. The hop is a quarter frame. Latency is one frame when enabled and zero when
    // disabled.
    const struct
    {
        double rate;
        int n;
    } cases[] = {{8000, 128}, {12800, 128}, {16000, 256}, {22050, 256}, {44100, 512},
                 {48000, 512}, {96000, 1024}, {176400, 2048}, {192000, 2048}};
    for (const auto& c : cases)
    {
        NoiseReducer on, off;
        on.prepare(c.rate, true);
        off.prepare(c.rate, false);
        EXPECT_EQ(on.fftSize(), c.n) << c.rate;
        EXPECT_EQ(on.hop(), c.n / 4);
        EXPECT_EQ(on.latency(), c.n);
        EXPECT_EQ(off.latency(), 0);
    }
}

TEST(NoiseReducer, DisabledPassesEverySampleUnchangedAndUndelayed)
{
    NoiseReducer r;
    r.prepare(48000.0, false);
    auto left = whiteNoise(4096, 0.3f, 1);
    auto right = whiteNoise(4096, 0.3f, 2);
    left[100] = std::numeric_limits<float>::quiet_NaN(); // nothing at all is touched while off
    right[5] = -0.0f;
    const auto inL = left, inR = right;
    run(r, left, right);
    // memcmp compares bit patterns, so the NaN and the sign of -0.0 must survive too, which ==
    // could not check.
    EXPECT_EQ(std::memcmp(left.data(), inL.data(), left.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(right.data(), inR.data(), right.size() * sizeof(float)), 0);
}

TEST(NoiseReducer, EnabledWithoutProfileIsTheInputDelayedByOneFrame)
{
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0})
    {
        NoiseReducer r;
        r.prepare(rate, true);
        const int n = r.fftSize();
        // Six frames plus an odd remainder, so the run ends partway through a frame.
        const std::size_t length = static_cast<std::size_t>(6 * n + 37);
        auto left = whiteNoise(length, 0.25f, 3);
        auto right = whiteNoise(length, 0.25f, 4);
        const auto inL = left, inR = right;
        run(r, left, right);
        float worst = 0.0f;
        for (std::size_t i = 0; i < length; ++i)
        {
            // The first n outputs must be zero, then each output equals the input n samples
            // earlier.
            const float expectL = i >= static_cast<std::size_t>(n) ? inL[i - n] : 0.0f;
            const float expectR = i >= static_cast<std::size_t>(n) ? inR[i - n] : 0.0f;
            worst = std::max({worst, std::fabs(left[i] - expectL), std::fabs(right[i] - expectR)});
        }
        // The tolerance allows only float rounding: without a profile the reducer changes nothing
        // but the delay, and reports no reduction.
        EXPECT_LT(worst, 2.0e-6f) << "rate " << rate;
        EXPECT_EQ(r.reductionDb(), 0.0f);
    }
}

TEST(NoiseReducer, MonoSourceIsProcessedOnceUntilTheChannelsDiffer)
{
    NoiseReducer r;
    r.prepare(48000.0, true);
    r.receiveProfile({}, true); // a 0 dB profile: everything gated toward the floor
    r.setFloorGain(0.1f);
    // Recomputes the noise powers after the profile and floor change, as the later tests also do
    // after setters.
    r.refreshNoisePowers();

    auto mono = whiteNoise(8192, 0.2f, 5);
    std::vector<float> left = mono, right = mono;
    run(r, left, right);
    EXPECT_TRUE(r.channelsIdentical());
    // Bitwise-equal outputs show that the single mono result is written to both sides.
    EXPECT_EQ(std::memcmp(left.data(), right.data(), left.size() * sizeof(float)), 0);

    // One differing pair switches to separate processing for good; each side
    // then carries its own signal.
    auto l2 = whiteNoise(8192, 0.2f, 6);
    auto r2 = std::vector<float>(8192, 0.0f);
    run(r, l2, r2);
    EXPECT_FALSE(r.channelsIdentical());
    // From sample 1024 on, well past the 512-sample latency at 48 kHz, the silent right side stays
    // silent while the left carries its reduced noise.
    EXPECT_LT(rms(r2, 1024), 1.0e-7f);
    EXPECT_GT(rms(l2, 1024), 1.0e-3f);
}

TEST(NoiseReducer, WhiteNoiseMeasurementGivesAFlatProfile)
{
    NoiseReducer r;
    r.prepare(48000.0, true);
    EXPECT_EQ(r.measurementState(), NoiseReducer::idle);
    // -40 dBFS RMS, 0.01 linear.
    const float rmsLevel = std::pow(10.0f, -40.0f / 20.0f);
    r.startMeasurement();
    // One sample short of the 48000 needed at this rate, so the measurement is still running; 200
    // more samples finish it.
    auto noise = whiteNoise(47999, rmsLevel, 11);
    runMono(r, noise);
    EXPECT_EQ(r.measurementState(), NoiseReducer::measuring);
    EXPECT_NEAR(r.measuringProgress(), 47999.0f / 48000.0f, 1e-6f);
    auto more = whiteNoise(200, rmsLevel, 12);
    runMono(r, more);
    ASSERT_EQ(r.measurementState(), NoiseReducer::measured);
    EXPECT_EQ(r.measurementNumber(), 1u);
    EXPECT_TRUE(r.profileReady());

    const auto& levels = r.bandLevels();
    // Flat means all bands lie within 1.5 dB of each other.
    const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_LT(*hi - *lo, 1.5f);
    // A windowed bin of white noise at power s holds s x sum(w^2) / N = s / 2.
    const float expected = -40.0f + 10.0f * std::log10(0.5f);
    for (float level : levels)
        EXPECT_NEAR(level, expected, 1.0f);

    // Noise powers follow the levels and the sensitivity.
    EXPECT_NEAR(r.noisePowers()[3], std::pow(10.0f, 0.1f * levels[3]), 1e-12f);
    // sensitivityForDb(6) scales the noise powers by 10^0.6, about 3.98, once refreshNoisePowers
    // applies it.
    EXPECT_TRUE(r.setSensitivity(NoiseReducer::sensitivityForDb(6.0f)));
    r.refreshNoisePowers();
    EXPECT_NEAR(r.noisePowers()[3] / std::pow(10.0f, 0.1f * levels[3]), std::pow(10.0f, 0.6f), 1e-4f);

    // A second measurement raises the number again.
    measure(r, whiteNoise(48100, rmsLevel, 13));
    EXPECT_EQ(r.measurementNumber(), 2u);
}

TEST(NoiseReducer, FailedAndCancelledMeasurementsKeepThePreviousProfile)
{
    NoiseReducer r;
    r.prepare(48000.0, false); // measuring works while reduction is off
    measure(r, whiteNoise(48100, 0.01f, 21));
    ASSERT_EQ(r.measurementState(), NoiseReducer::measured);
    const auto profile = r.bandLevels();

    struct Case
    {
        const char* name;
        std::vector<float> input;
        int state;
    };
    std::vector<float> loud = whiteNoise(48100, 0.01f, 22);
    // One 0.3 spike in otherwise quiet noise is enough for the measurement to report tooLoud.
    loud[30000] = 0.3f;
    // Each case must fail with its own state. The earlier profile, measurement number and ready
    // flag must stay as they were.
    const Case cases[] = {
        {"silence", std::vector<float>(48100, 0.0f), NoiseReducer::nothingMeasurable},
        {"too loud", loud, NoiseReducer::tooLoud},
    };
    for (const auto& c : cases)
    {
        auto input = c.input;
        const auto before = input;
        r.startMeasurement();
        runMono(r, input);
        EXPECT_EQ(r.measurementState(), c.state) << c.name;
        EXPECT_EQ(r.bandLevels(), profile) << c.name;
        EXPECT_EQ(r.measurementNumber(), 1u) << c.name;
        EXPECT_TRUE(r.profileReady());
        EXPECT_EQ(input, before) << c.name << ": disabled reducer must pass the signal while measuring";
    }

    r.startMeasurement();
    auto part = whiteNoise(20000, 0.05f, 23);
    runMono(r, part);
    // Cancelled after 20000 samples. The following 40000 would have completed a new measurement,
    // but they are not taken.
    r.cancelMeasurement();
    EXPECT_EQ(r.measurementState(), NoiseReducer::cancelled);
    part = whiteNoise(40000, 0.05f, 24);
    runMono(r, part);
    EXPECT_EQ(r.measurementState(), NoiseReducer::cancelled);
    EXPECT_EQ(r.bandLevels(), profile);
    r.cancelMeasurement(); // only a running measurement is cancelled
    EXPECT_EQ(r.measurementState(), NoiseReducer::cancelled);

    // Reset ends a running measurement without result.
    r.startMeasurement();
    // After reset the state reads measured, not the cancelled state that came before the start.
    r.reset();
    EXPECT_EQ(r.measurementState(), NoiseReducer::measured);

    r.clearProfile();
    EXPECT_EQ(r.measurementState(), NoiseReducer::idle);
    EXPECT_FALSE(r.profileReady());
    // -120 dB is the level every band takes when there is no profile.
    for (float level : r.bandLevels())
        EXPECT_EQ(level, -120.0f);
    r.prepare(48000.0, true);
    EXPECT_EQ(r.measurementState(), NoiseReducer::idle);
    EXPECT_EQ(r.measurementNumber(), 1u); // never reset
}

TEST(NoiseReducer, StateIntakeSetsFloorSensitivityAndProfile)
{
    using namespace talvery;
    NoiseReducer r;
    r.prepare(48000.0, true);
    ui::State s;
    // Amount 12 dB gives a floor gain of 10^(-12/20), about 0.2512. Sensitivity -6 dB gives the
    // same factor as the power ratio 10^(-6/10).
    s.set(ui::inputNoiseAmount, 12.0f);
    s.set(ui::inputNoiseSensitivity, -6.0f);
    s.set(ui::privateNoiseReady, 1.0f);
    for (int b = 0; b < 32; ++b)
        s.set(static_cast<ui::Key>(ui::privateNoiseBand0 + b), -70.0f + b);
    EXPECT_TRUE(r.applyState(s));
    EXPECT_NEAR(r.floorGain(), 0.25118864f, 1e-7f);
    EXPECT_NEAR(r.sensitivity(), 0.25118864f, 1e-7f);
    EXPECT_TRUE(r.profileReady());
    EXPECT_EQ(r.measurementState(), NoiseReducer::measured);
    EXPECT_EQ(r.bandLevels()[5], -65.0f);
    EXPECT_NEAR(r.noisePowers()[5], std::pow(10.0f, -6.5f) * 0.25118864f, 1e-12f);
    EXPECT_FALSE(r.applyState(s)); // nothing changed

    // A measurement in progress keeps running when a profile arrives.
    r.startMeasurement();
    s.set(ui::privateNoiseBand0, -80.0f);
    EXPECT_TRUE(r.applyState(s));
    EXPECT_EQ(r.measurementState(), NoiseReducer::measuring);

    // floorGainForAmount clamps the amount to 0..30 dB: -1 gives 1, and 31 gives 10^-1.5.
    // sensitivityForDb clamps to plus or minus 12 dB as a power ratio, so -20 gives 10^-1.2 and 20
    // gives 10^1.2.
    EXPECT_EQ(NoiseReducer::floorGainForAmount(-1.0f), 1.0f);
    EXPECT_EQ(NoiseReducer::floorGainForAmount(31.0f), 0.031622775f);
    EXPECT_NEAR(NoiseReducer::sensitivityForDb(-20.0f), 0.063095726f, 1e-9f);
    EXPECT_NEAR(NoiseReducer::sensitivityForDb(20.0f), 15.848932f, 1e-4f);
}

TEST(NoiseReducer, NoBinIsAttenuatedBeyondTheAmount)
{
    using namespace talvery;
    NoiseReducer r;
    r.prepare(48000.0, true);
    measure(r, whiteNoise(48100, 0.01f, 31));
    ui::State s;
    s.set(ui::inputNoiseAmount, 12.0f);
    s.set(ui::inputNoiseSensitivity, 6.0f);
    // The engine hands the measured profile back through the state.
    s.set(ui::privateNoiseReady, 1.0f);
    for (int b = 0; b < 32; ++b)
        s.set(static_cast<ui::Key>(ui::privateNoiseBand0 + b), r.bandLevels()[static_cast<std::size_t>(b)]);
    r.applyState(s);
    const float floor = r.floorGain();

    // Pure noise, a little quieter than measured: every bin sinks to the floor and no further.
    auto noise = whiteNoise(48000, 0.008f, 32);
    auto in = noise;
    runMono(r, noise);
    // Bins 0..N/2 span DC to Nyquist. Each gain must sit between the floor and 5% above it.
    for (int k = 0; k <= r.fftSize() / 2; ++k)
    {
        EXPECT_GE(r.binGain(k), floor) << k;
        EXPECT_LT(r.binGain(k), floor * 1.05f) << k;
    }
    // Output from sample 24000 on is compared with the input 512 samples earlier, which is the
    // latency at 48 kHz, so both spans hold the same noise.
    const float attenuationDb = 20.0f * std::log10(rms(noise, 24000) / rms(in, 24000 - 512, 48000 - 512));
    EXPECT_NEAR(attenuationDb, -12.0f, 0.5f);
    // reductionDb reports the attenuation as a positive number of dB.
    EXPECT_NEAR(r.reductionDb(), 12.0f, 0.3f);
}

TEST(NoiseReducer, ReducesStationaryPinkNoiseUnderSpeech)
{
    // Speech-like voice in stationary pink noise at two signal-to-noise
    // ratios; the profile is measured on a separate stretch of the noise alone.
    const double rate = 48000.0;
    const std::size_t length = static_cast<std::size_t>(6 * rate);
    const auto voice = syntheticVoice(length, rate);
    const struct
    {
        float noiseRms;
        // The minimum gains in dB that the reducer must add to global and segmental SNR at each
        // noise level.
        double minGlobalGain, minSegmentalGain;
    } cases[] = {{0.012f, 1.5, 1.0}, {0.035f, 2.5, 2.0}};

    for (const auto& c : cases)
    {
        const auto noise = pinkNoise(length, c.noiseRms, 41);
        // A different seed, so the profile comes from noise with the same spectrum and level but
        // not the noise that is mixed in.
        const auto noiseAlone = pinkNoise(static_cast<std::size_t>(1.2 * rate), c.noiseRms, 42);

        NoiseReducer r;
        r.prepare(rate, true);
        r.setFloorGain(NoiseReducer::floorGainForAmount(12.0f));
        measure(r, noiseAlone);
        ASSERT_EQ(r.measurementState(), NoiseReducer::measured);
        // Reset before processing the mix; the profile outlives reset, as the measurement test
        // checks.
        r.reset();

        std::vector<float> mix(length);
        for (std::size_t i = 0; i < length; ++i)
            mix[i] = voice[i] + noise[i];
        auto out = mix;
        runMono(r, out);

        // Aligned by the latency and compared with the clean voice; segmental
        // SNR over the 20 ms frames that hold voice (above -50 dBFS), clamped
        // to -10..35 dB per frame.
        const int n = r.fftSize();
        // The first half second is left out, which also keeps the output's leading n zeroes out of
        // the comparison.
        const std::size_t skip = static_cast<std::size_t>(0.5 * rate);
        auto snr = [&](const std::vector<float>& y, int delay, double& segmental) {
            double signal = 0.0, error = 0.0, segSum = 0.0;
            int segments = 0;
            const std::size_t frame = static_cast<std::size_t>(0.02 * rate);
            // Frames stop where the delayed output would run past the end of the buffer.
            for (std::size_t start = skip; start + frame + static_cast<std::size_t>(delay) <= length; start += frame)
            {
                double fs = 0.0, fe = 0.0;
                for (std::size_t i = start; i < start + frame; ++i)
                {
                    const double s = voice[i];
                    // The error is everything in the aligned output that is not clean voice:
                    // residual noise plus distortion.
                    const double e = y[i + static_cast<std::size_t>(delay)] - s;
                    fs += s * s;
                    fe += e * e;
                }
                signal += fs;
                error += fe;
                // A mean power of 1e-5 is -50 dBFS, so pause frames stay out of the segmental
                // average.
                if (fs > 1.0e-5 * static_cast<double>(frame))
                {
                    segSum += std::clamp(10.0 * std::log10(fs / std::max(fe, 1e-20)), -10.0, 35.0);
                    ++segments;
                }
            }
            // The max with 1 keeps the division defined when no frame holds voice.
            segmental = segSum / std::max(segments, 1);
            return 10.0 * std::log10(signal / error);
        };
        double segIn = 0.0, segOut = 0.0;
        // The unprocessed mix is compared without delay, and the output is shifted by the frame
        // latency n.
        const double globalIn = snr(mix, 0, segIn);
        const double globalOut = snr(out, n, segOut);

        // The noise in a pause between phrases (3.5 .. 4.0 s).
        const std::size_t pause = static_cast<std::size_t>(3.6 * rate);
        const float pauseIn = rms(mix, pause, pause + 9000);
        // The output span is shifted by n, so it holds the same stretch of noise as the input
        // span.
        const float pauseOut = rms(out, pause + n, pause + n + 9000);
        const double pauseDb = 20.0 * std::log10(pauseOut / pauseIn);

        std::printf("[ noise reduction ] pink noise, amount 12 dB: global SNR %.2f -> %.2f dB (%+.2f), "
                    "segmental %.2f -> %.2f dB (%+.2f), noise in pauses %+.2f dB\n",
                    globalIn, globalOut, globalOut - globalIn, segIn, segOut, segOut - segIn, pauseDb);
        EXPECT_GT(globalOut - globalIn, c.minGlobalGain);
        EXPECT_GT(segOut - segIn, c.minSegmentalGain);
        EXPECT_LT(pauseDb, -4.0);
        // The 12 dB amount bounds the pause attenuation; the 0.5 dB margin allows for spread in
        // the measurement.
        EXPECT_GT(pauseDb, -12.5); // never beyond the amount
    }
}

TEST(NoiseReducer, TickAndCommandsDoNotAllocate)
{
    NoiseReducer r;
    r.prepare(48000.0, true);
    auto a = whiteNoise(60000, 0.01f, 51);
    auto b = whiteNoise(60000, 0.01f, 52);
    // The scope opens after prepare and the buffer fills, so only commands and tick are counted.
    talvery::test::AllocationScope scope;
    r.startMeasurement();
    // 60000 samples, more than a second at 48 kHz, so the measurement completes inside the scope.
    run(r, a, b);
    r.cancelMeasurement();
    r.clearProfile();
    r.refreshNoisePowers();
    r.reset();
    run(r, b, a);
    EXPECT_EQ(scope.allocations(), 0u);
}

TEST(NoiseReducer, NonFiniteInputIsSanitised)
{
    NoiseReducer r;
    r.prepare(48000.0, true);
    // The inputs carry an infinity, a NaN and a spike of 1e6.
    std::vector<float> left(4096, 0.1f), right(4096, 0.1f);
    left[10] = std::numeric_limits<float>::infinity();
    right[20] = std::numeric_limits<float>::quiet_NaN();
    left[30] = 1.0e6f;
    run(r, left, right);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
        ASSERT_LE(std::fabs(left[i]), 16.0f + 1e-4f);
    }
    // One frame later, the 1e6 spike comes out limited to 16 while the infinity comes out as 0:
    // huge samples are clamped and non-finite ones zeroed.
    EXPECT_NEAR(left[512 + 30], 16.0f, 1e-4f);
    EXPECT_NEAR(left[512 + 10], 0.0f, 1e-6f);
}

TEST(NoiseReducer, UnpreparedReducerPassesTheSignal)
{
    // Without prepare, tick passes samples through unchanged, and startMeasurement leaves the band
    // levels at -120.
    NoiseReducer r;
    EXPECT_EQ(r.measurementState(), NoiseReducer::idle);
    r.startMeasurement();
    float l = 0.25f, rr = -0.5f;
    r.tick(l, rr);
    EXPECT_EQ(l, 0.25f);
    EXPECT_EQ(rr, -0.5f);
    for (float level : r.bandLevels())
        EXPECT_EQ(level, -120.0f);
}
