/*
 * Checks the vocoder's carrier stage in pieces: the band-limited oscillator, measured by DFT bins
 * over whole periods; the carrier designer, driven tick by tick through a ui::State; the
 * pulse-formant burst carrier; and the articulated excitation that mixes noise into the carrier.
 * Several tests loop over test::rates and read results off the output or the classes' accessors.
 * Noise sources use fixed seeds, so every run feeds identical input and bit-exact comparisons
 * repeat.
 */
#include "core/ControlRegistry.h"
#include "core/State.h"
#include "effects/CarrierDesigner.h"
#include "engine/Biquad.h"
#include "engine/MidiControl.h"
#include "engine/Noise.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using namespace talvery;
using dsp::ArticulatedExcitation;
using dsp::CarrierDesigner;
using dsp::oscillator;
using dsp::PulseFormantCarrier;

using talvery::test::rates;
constexpr double pi = std::numbers::pi;

// Magnitude of DFT bin k of one period of samples.
double binMagnitude (const std::vector<double>& x, int k)
{
    std::complex<double> sum {};
    const auto n = static_cast<double> (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        sum += x[i] * std::polar (1.0, -2.0 * pi * k * static_cast<double> (i) / n);
    return 2.0 * std::abs (sum) / n;
}

using talvery::test::sameBits;

TEST (Oscillator, TriangleSumsOddHarmonicsBelowTheLimit)
{
    // One period of phases: harmonic k of the triangle is 8 / (pi^2 k^2).
    constexpr int n = 256;
    struct Case
    {
        double increment;
        int highest; // the last odd harmonic present
    };
    for (const Case c : { Case { 0.1, 3 }, Case { 0.01, 31 } })
    {
        std::vector<double> period (n);
        // The phase steps by exactly 1/256, so the buffer holds one period and every harmonic
        // falls on an integer bin with no leakage; the increment argument is passed separately and
        // only decides which harmonics are kept.
        for (int i = 0; i < n; ++i)
            period[static_cast<std::size_t> (i)] = oscillator (static_cast<double> (i) / n, c.increment, 2);
        int present = 0;
        // Bins up to 41 also cover odd harmonics above 31, which must be absent in the 0.01 case.
        for (int k = 1; k <= 41; ++k)
        {
            const double m = binMagnitude (period, k);
            if (k % 2 == 1 && k <= c.highest)
            {
                EXPECT_NEAR (m, 8.0 / (pi * pi * k * k), 1e-6) << c.increment << " harmonic " << k;
                ++present;
            }
            else
                EXPECT_LT (m, 1e-6) << c.increment << " harmonic " << k;
        }
        // Odd harmonics up to 3 are 1 and 3, two of them; odd ones up to 31 are sixteen.
        EXPECT_EQ (present, c.highest == 3 ? 2 : 16);
    }
}

TEST (Oscillator, SawAndSquareKeepAliasesWellBelowTheFundamental)
{
    // 1875 Hz at 48 kHz: the phase repeats after 128 samples holding five
    // cycles, so harmonics land on bins 5k and every other bin is an alias.
    constexpr int n = 128;
    constexpr double increment = 5.0 / 128.0;
    // Returns the fundamental (bin 5) over the loudest non-harmonic bin, in dB; a larger value
    // means weaker aliasing.
    auto worstAliasDb = [] (auto wave) {
        std::vector<double> x (n);
        for (int i = 0; i < n; ++i)
        {
            const double phase = std::fmod (increment * i, 1.0);
            x[static_cast<std::size_t> (i)] = wave (phase);
        }
        double worst = 0.0;
        // Bins 1 to n / 2 cover every positive frequency up to Nyquist; multiples of 5 are the
        // true harmonics and are skipped.
        for (int k = 1; k <= n / 2; ++k)
            if (k % 5 != 0)
                worst = std::max (worst, binMagnitude (x, k));
        return 20.0 * std::log10 (binMagnitude (x, 5) / worst);
    };
    const double naive = worstAliasDb ([] (double p) { return 2.0 * p - 1.0; });
    const double saw = worstAliasDb ([] (double p) { return oscillator (p, increment, 0); });
    const double square = worstAliasDb ([] (double p) { return oscillator (p, increment, 1); });
    // If the naive saw did not alias this badly, the 26 dB floor below would prove nothing about
    // the band-limiting.
    EXPECT_LT (naive, 24.0); // the yardstick: a naive saw aliases at about 22 dB
    EXPECT_GE (saw, 26.0);
    EXPECT_GE (square, 26.0);
    // Away from the discontinuities the saw is the plain ramp.
    EXPECT_FLOAT_EQ (oscillator (0.25, 0.01, 0), -0.5f);
    EXPECT_FLOAT_EQ (oscillator (0.25, 0.01, 1), 1.0f);
    EXPECT_FLOAT_EQ (oscillator (0.75, 0.01, 1), -1.0f);
}

struct DesignerFixture
{
    std::unique_ptr<CarrierDesigner> designer = std::make_unique<CarrierDesigner>();
    ui::State state;
    dsp::Noise noise { 0x2468aceu };

    // prepare runs before any tick, at the rate the test loops over.
    explicit DesignerFixture (double rate) { designer->prepare (rate); }

    // Half-scale noise from the seeded generator serves as the incoming carrier.
    float carrier() { return 0.5f * noise.draw(); }
};

TEST (CarrierDesigner, LegacyStylePassesTheCarrierBitExactlyAndReturnsToIt)
{
    for (double rate : rates)
    {
        DesignerFixture f (rate);
        for (int i = 0; i < 4096; ++i)
        {
            const float c = f.carrier();
            // The designer must return the carrier's exact bits, not only a close value, while the
            // style is 0.
            ASSERT_TRUE (sameBits (f.designer->tick (c, f.state, 200.0f, nullptr), c)) << rate << " " << i;
        }
        // Shaped noise for 0.1 s: the carrier is replaced.
        f.state.set (ui::vocoderCarrierStyle, 1.0f);
        double difference = 0.0;
        for (int i = 0; i < static_cast<int> (0.1 * rate); ++i)
        {
            const float c = f.carrier();
            difference += std::abs (f.designer->tick (c, f.state, 200.0f, nullptr) - c);
        }
        EXPECT_GT (difference, 10.0) << rate;

        // Back to the legacy style: bit-exact again within 0.3 s, and it stays so.
        f.state.set (ui::vocoderCarrierStyle, 0.0f);
        // -1 stays if no sample differs after switching back.
        int lastDifferent = -1;
        const int total = static_cast<int> (0.5 * rate);
        for (int i = 0; i < total; ++i)
        {
            const float c = f.carrier();
            if (! sameBits (f.designer->tick (c, f.state, 200.0f, nullptr), c))
                lastDifferent = i;
        }
        EXPECT_LT (lastDifferent, static_cast<int> (0.3 * rate)) << rate;
        // A last difference later than 50 ms shows the return was a glide rather than a jump, and
        // one before 300 ms bounds its length.
        EXPECT_GT (lastDifferent, static_cast<int> (0.05 * rate)) << rate; // it did glide
        EXPECT_EQ (f.designer->styleWeight (0), 1.0f);
    }
}

TEST (CarrierDesigner, ImplausibleMelodyFrequenciesLeaveTheFollowedPitch)
{
    DesignerFixture f (48000.0);
    f.state.set (ui::carrierFollowVoice, 1.0f);
    // Half a second at 48 kHz lets the followed pitch settle on 300 Hz.
    for (int i = 0; i < 24000; ++i)
        f.designer->tick (0.0f, f.state, 300.0f, nullptr);
    EXPECT_EQ (f.designer->melodyHz(), 300.0);
    // Too low, too high and non-finite melody values are each fed for 64 ticks; the followed pitch
    // must not move off 300 Hz for any of them.
    for (float bad : { 30.0f, 2000.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        for (int i = 0; i < 64; ++i)
            f.designer->tick (0.0f, f.state, bad, nullptr);
        EXPECT_EQ (f.designer->melodyHz(), 300.0) << bad;
    }
    // Fully following, the main oscillator runs at the melody.
    EXPECT_NEAR (f.designer->mainIncrement() * 48000.0, 300.0, 0.01);
    // Not following, the drone root (default C2 from A4 440) sets it.
    f.state.set (ui::carrierFollowVoice, 0.0f);
    for (int i = 0; i < 24000; ++i)
        f.designer->tick (0.0f, f.state, 300.0f, nullptr);
    EXPECT_EQ (f.designer->followBlend(), 0.0f);
    // MIDI note to Hz with A4 = 440; for C2, note 36, this is 440 x 2^(-33/12), about 65.4 Hz.
    const double drone = 440.0 * std::exp2 ((f.state[ui::vocoderDroneRoot] - 69.0) / 12.0);
    EXPECT_NEAR (f.designer->droneHz(), drone, 1e-9);
}

TEST (CarrierDesigner, DronesAndPulseModelsGiveBoundedTones)
{
    // Every style with a held chord and each pulse model: finite, bounded, not silent.
    dsp::MidiChord chord;
    chord.notes = { 60, 64, 67 };
    chord.count = 3;
    for (double rate : rates)
        for (int style = 1; style <= 4; ++style)
            for (int model = 0; model <= 2; ++model)
            {
                DesignerFixture f (rate);
                f.state.set (ui::vocoderCarrierStyle, static_cast<float> (style));
                f.state.set (ui::carrierModel, static_cast<float> (model));
                f.state.set (ui::vocoderDroneMotion, 60.0f);
                f.state.set (ui::vocoderDroneNoise, 30.0f);
                double power = 0.0;
                float peak = 0.0f;
                const int total = static_cast<int> (0.2 * rate);
                for (int i = 0; i < total; ++i)
                {
                    const float y = f.designer->tick (0.0f, f.state, 220.0f, &chord);
                    ASSERT_TRUE (std::isfinite (y));
                    peak = std::max (peak, std::abs (y));
                    power += static_cast<double> (y) * y;
                }
                // An RMS above 0.02 rules out silence, and a peak of at most 16 bounds the tone,
                // for every rate, style and model.
                EXPECT_GT (std::sqrt (power / total), 0.02) << rate << " style " << style << " model " << model;
                EXPECT_LE (peak, 16.0f);
            }
}

TEST (PulseFormantCarrier, BurstCyclesAndGainFollowTheFormantToPitchRatio)
{
    struct Case
    {
        double pitch, formant;
        int cycles;
        double gain;
    };
    // The cases fit cycles as the formant-to-pitch ratio rounded down and held between 1 and 3,
    // and gain as sqrt (ratio / cycles) once the ratio reaches 1: 800 / 200 = 4 gives 3 cycles and
    // sqrt (4 / 3); 500 / 200 = 2.5 gives 2 cycles and sqrt (1.25).
    const Case cases[] = {
        { 400.0, 300.0, 1, 1.0 },                 // formant below the pitch: one cycle
        { 200.0, 600.0, 3, 1.0 },                 // three times the pitch
        { 200.0, 800.0, 3, std::sqrt (4.0 / 3.0) }, // four times: still three cycles, louder
        { 200.0, 500.0, 2, std::sqrt (1.25) },
    };
    for (double rate : rates)
        for (const auto& c : cases)
            for (int model : { 1, 2 })
            {
                PulseFormantCarrier p;
                p.prepare (rate);
                double power = 0.0;
                // 50 ms of output must carry a summed power above 1.
                for (int i = 0; i < static_cast<int> (0.05 * rate); ++i)
                {
                    const float y = p.tick (c.pitch, c.formant, model);
                    power += static_cast<double> (y) * y;
                }
                EXPECT_EQ (p.cycles(), c.cycles) << rate << " " << c.formant;
                EXPECT_NEAR (p.gain(), c.gain, 1e-12) << rate << " " << c.formant;
                EXPECT_GT (power, 1.0) << rate;
            }
    // Non-finite requests fall back to 110 Hz and 1200 Hz.
    PulseFormantCarrier p;
    p.prepare (48000.0);
    const float y = p.tick (std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1);
    EXPECT_TRUE (std::isfinite (y));
    EXPECT_EQ (p.pitch(), 110.0);
    // The ratio comes from the fallback pitch and formant, 1200 / 110.
    EXPECT_NEAR (p.ratio(), 1200.0 / 110.0, 1e-12);
}

TEST (PulseFormantCarrier, OutputRepeatsAtThePitch)
{
    // The burst train is periodic at the pitch: the autocorrelation peaks at one period.
    constexpr double rate = 48000.0;
    PulseFormantCarrier p;
    p.prepare (rate);
    // 9600 samples is 0.2 s at 48 kHz.
    std::vector<float> y (9600);
    for (auto& v : y)
        v = p.tick (240.0, 1500.0, 1);
    auto correlation = [&] (int lag) {
        double sum = 0.0;
        // The first 4800 samples, 0.1 s, are skipped so start-up does not weigh in.
        for (std::size_t i = 4800; i + static_cast<std::size_t> (lag) < y.size(); ++i)
            sum += static_cast<double> (y[i]) * y[i + static_cast<std::size_t> (lag)];
        return sum;
    };
    // At 240 Hz one period is 48000 / 240 = 200 samples; lag 100 is half a period, where a
    // periodic burst train must correlate less.
    const double atPeriod = correlation (200);
    EXPECT_GT (atPeriod, 0.9 * correlation (0));
    EXPECT_GT (atPeriod, correlation (100));
}

struct ExcitationFixture
{
    ArticulatedExcitation excitation;
    dsp::Noise noise { 0x13579bdu };
    dsp::Biquad hiss[2];
    double rate;

    explicit ExcitationFixture (double r) : rate (r)
    {
        excitation.prepare (rate);
        for (auto& h : hiss)
            h.design (dsp::Biquad::highPass, rate, 4000.0, 0.707, 0.0);
    }
    // Two cascaded 4 kHz high-pass sections leave noise with only high content, scaled to 0.3, as
    // a hissing modulator.
    float hissy() { return static_cast<float> (0.3 * hiss[1].step (hiss[0].step (noise.draw()))); }
    // The carrier is recomputed from i, so the value passed to tick and the one compared against
    // are the same bits.
    float carrier (int i) const { return static_cast<float> (0.5 * std::sin (2.0 * pi * 200.0 * i / rate)); }
};

TEST (ArticulatedExcitation, PassesTheCarrierUnlessTheModulatorHisses)
{
    for (double rate : rates)
    {
        // At 0 % with no residual amount, even a hissy modulator leaves the carrier untouched.
        {
            ExcitationFixture f (rate);
            for (int i = 0; i < 4800; ++i)
                ASSERT_TRUE (sameBits (f.excitation.tick (f.hissy(), f.carrier (i), 0.0f), f.carrier (i))) << i;
        }
        // A silent modulator adds no noise at any percentage.
        for (float percent : { 1.0f, 50.0f, 100.0f })
        {
            ExcitationFixture f (rate);
            for (int i = 0; i < 4800; ++i)
                ASSERT_TRUE (sameBits (f.excitation.tick (0.0f, f.carrier (i), percent), f.carrier (i))) << percent;
        }
        // Hiss at 100 %: the carrier is replaced by noise of its own RMS.
        ExcitationFixture f (rate);
        // The first 0.1 s is left out of the sums while the amount rises.
        const int settle = static_cast<int> (0.1 * rate), total = static_cast<int> (0.6 * rate);
        double outPower = 0.0, carrierPower = 0.0, cross = 0.0;
        for (int i = 0; i < total; ++i)
        {
            const float c = f.carrier (i);
            const float y = f.excitation.tick (f.hissy(), c, 100.0f);
            if (i >= settle)
            {
                outPower += static_cast<double> (y) * y;
                carrierPower += static_cast<double> (c) * c;
                cross += static_cast<double> (y) * c;
            }
        }
        EXPECT_GT (f.excitation.amount(), 0.99) << rate;
        // Equal RMS within 8 %: the noise takes over the carrier's level.
        EXPECT_NEAR (std::sqrt (outPower / carrierPower), 1.0, 0.08) << rate;
        // A normalised cross-correlation under 0.05 shows the output no longer contains the sine,
        // so the carrier was replaced rather than merely mixed with noise.
        EXPECT_LT (std::abs (cross) / std::sqrt (outPower * carrierPower), 0.05) << rate;
    }
}
} // namespace
