/*
 * Runs the talk box one sample at a time. tick pre-emphasises the modulator into a ring and tracks
 * its power. Once per hop, after a full window has been written, it calls analyse, which windows
 * the ring, autocorrelates it and runs Levinson-Durbin to set reflection and gain targets. tick
 * then glides the lattice coefficients and gain toward those targets, drives the all-pole lattice
 * and two biquads with the scaled excitation, and matches the result to the modulator's level.
 * prepare must run before tick, since it sizes window, hop and order and then calls clear.
 */
#include "effects/TractTalkbox.h"

#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace talvery::dsp
{
namespace
{
constexpr double preEmphasis = 0.75;
constexpr double whiteNoiseCorrection = 1.003; // keeps the normal equations well conditioned
constexpr double reflectionLimit = 0.97;       // keeps the lattice stable
constexpr double latticeStateLimit = 8.0;
} // namespace

TractTalkbox::TractTalkbox()
    : ring (static_cast<std::size_t> (ringLength), 0.0f),
      hann (static_cast<std::size_t> (maxWindow), 0.0),
      frame (static_cast<std::size_t> (maxWindow), 0.0)
{
    prepare (48000.0);
}

void TractTalkbox::prepare (double sampleRate) noexcept
{
    rate = sampleRate;
    // Window, hop and order scale with the rate: 1152, 480 and 24 at 48 kHz, and 1058, 441 and 22
    // at 44.1 kHz. At 8 kHz the window and order sit at their floors of 192 and 10, and at 192 kHz
    // the order sits at its cap of 32.
    window = std::clamp (static_cast<std::int32_t> (std::floor (0.024 * rate)), 192, maxWindow);
    hop = std::max (static_cast<std::int32_t> (std::floor (0.01 * rate)), 1);
    lpcOrder = std::clamp (static_cast<std::int32_t> (std::floor (rate / 2000.0)), 10, maxOrder);

    // A symmetric Hann over window - 1, so both ends are exactly 0; only the first window entries
    // are written or read.
    for (int i = 0; i < window; ++i)
        hann[static_cast<std::size_t> (i)] =
            0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / static_cast<double> (window - 1));

    // Each step is 1 / (seconds x rate). At 48 kHz that is 1/384 for modulator power, 1/1440 for
    // output power, 1/576 for the coefficient and gain glide, and 1/720 for the ready blend.
    modulatorPowerStep = 1.0 / (0.008 * rate);
    outputPowerStep = 1.0 / (0.03 * rate);
    glideStep = 1.0 / (0.012 * rate);
    readyStep = 1.0 / (0.015 * rate);

    // The low-pass sits at 8500 Hz, or at 0.42 x rate for rates below about 20.2 kHz.
    lowPass.designLimited (Biquad::lowPass, rate, std::fmin (0.42 * rate, 8500.0), 0.707, 0.0);
    highPass.designLimited (Biquad::highPass, rate, 65.0, 0.707, 0.0);
    clear();
}

void TractTalkbox::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    std::fill (std::begin (k), std::end (k), 0.0);
    std::fill (std::begin (kTarget), std::end (kTarget), 0.0);
    std::fill (std::begin (b), std::end (b), 0.0);
    writeIndex = 0;
    fill = 0;
    hopCounter = 0;
    previous = 0.0;
    modulatorPower = 0.0;
    outputPower = 0.0;
    lowPass.clear();
    highPass.clear();
    readyFlag = false;
    blend = 0.0;
    gainValue = 1.0;
    gainTargetValue = 1.0;
}

float TractTalkbox::tick (float modulator, float excitation) noexcept
{
    // History: the pre-emphasised modulator.
    const double mc = sanitise (modulator);
    // Stores x - 0.75 x the previous raw sample, since previous keeps the unemphasised value. The
    // index wraps at window, so only that many ring slots are used, and after the increment it
    // points at the oldest sample.
    ring[static_cast<std::size_t> (writeIndex)] = static_cast<float> (mc - preEmphasis * previous);
    previous = mc;
    if (++writeIndex >= window)
        writeIndex = 0;
    // Analysis waits for a full window, so at 48 kHz the first one runs at sample 1440, the first
    // hop boundary past 1152.
    fill = std::min (fill + 1, window);

    // Power flushed where the output it sets is already exactly 0, so a
    // silent voice never leaves denormals behind.
    modulatorPower += (mc * mc - modulatorPower) * modulatorPowerStep;
    if (modulatorPower < 1.0e-30)
        modulatorPower = 0.0;

    if (++hopCounter >= hop)
    {
        hopCounter = 0;
        if (fill >= window)
            analyse();
    }

    // blend rises toward 1 only once analyse has set the ready flag, so the output stays silent
    // until the first analysis.
    gainValue += (gainTargetValue - gainValue) * glideStep;
    blend += ((readyFlag ? 1.0 : 0.0) - blend) * readyStep;

    const double level = std::sqrt (std::max (modulatorPower, 0.0));
    double f = static_cast<double> (sanitise (excitation)) * gainValue * level;

    // The top stage runs first so that each stage reads b[j - 1] before the stage below overwrites
    // it, which keeps b holding the previous sample's backward values.
    for (int j = lpcOrder; j >= 1; --j)
    {
        k[j] += (kTarget[j] - k[j]) * glideStep;
        f -= k[j] * b[j - 1];
        // Backward states are clamped to +-8 and flushed below 1e-25, so gliding coefficients
        // cannot run them away or leave denormals.
        const double bj = std::clamp (b[j - 1] + k[j] * f, -latticeStateLimit, latticeStateLimit);
        b[j] = std::fabs (bj) < 1.0e-25 ? 0.0 : bj;
    }
    const double b0 = std::clamp (f, -latticeStateLimit, latticeStateLimit);
    b[0] = std::fabs (b0) < 1.0e-25 ? 0.0 : b0;

    const float y = sanitise (static_cast<float> (lowPass.step (static_cast<float> (f))));
    const float z = sanitise (static_cast<float> (highPass.step (y)));

    outputPower += (static_cast<double> (z) * z - outputPower) * outputPowerStep;
    if (outputPower < 1.0e-30)
        outputPower = 0.0;

    // Output level follows the modulator's level, soft-limited at four
    // times its RMS.
    const double ceiling = modulatorPower > 0.0 ? 4.0 * level : 0.0;
    double out = 0.0;
    if (ceiling > 1.0e-12)
    {
        // match scales z to the modulator's RMS over the output RMS, and tanh keeps |out| below
        // the ceiling. For example, level 0.1 gives a ceiling of 0.4, and z x match = 0.2 then
        // gives 0.4 x tanh (0.5), about 0.185.
        const double match = std::clamp (std::sqrt (std::max (modulatorPower, 0.0) / (outputPower + 1.0e-12)), 0.05, 4.0);
        out = ceiling * std::tanh (z * match / ceiling);
    }
    return sanitise (static_cast<float> (out * blend));
}

void TractTalkbox::analyse() noexcept
{
    // Oldest sample first: the write index points at it.
    const auto n = static_cast<std::size_t> (window);
    const auto start = static_cast<std::size_t> (writeIndex);
    for (std::size_t i = 0; i < n; ++i)
    {
        // Unwraps the ring from oldest to newest without a modulo.
        const std::size_t at = start + i < n ? start + i : start + i - n;
        frame[i] = hann[i] * static_cast<double> (ring[at]);
    }

    // Autocorrelation, four lags per pass over the frame so they share the
    // loads and step in vector registers. Each lag still sums in ascending
    // order, so the result is the plain sum's, bit for bit.
    using Pair = double __attribute__ ((vector_size (16)));
    const double* q = frame.data();
    double r[maxOrder + 1];
    int lag = 0;
    for (; lag + 3 <= lpcOrder; lag += 4)
    {
        const auto l = static_cast<std::size_t> (lag);
        const std::size_t shared = n - l - 3; // where all four lags have a partner
        Pair low {}, high {};
        for (std::size_t i = 0; i < shared; ++i)
        {
            Pair p0, p1;
            // memcpy loads two neighbouring doubles into a vector without needing 16-byte
            // alignment.
            std::memcpy (&p0, q + i + l, sizeof (p0));
            std::memcpy (&p1, q + i + l + 2, sizeof (p1));
            const Pair v { q[i], q[i] };
            low += v * p0;
            high += v * p1;
        }
        // Past shared only the three shorter lags of a block still have partners. With order 24
        // the blocks cover lags 0 to 23 and the scalar loop handles lag 24; with order 22 the
        // blocks cover 0 to 19 and the loop handles 20 to 22.
        double acc[4] { low[0], low[1], high[0], high[1] };
        for (int m = 0; m < 3; ++m)
            for (std::size_t i = shared; i + l + static_cast<std::size_t> (m) < n; ++i)
                acc[m] += q[i] * q[i + l + static_cast<std::size_t> (m)];
        for (int m = 0; m < 4; ++m)
            r[lag + m] = acc[m];
    }
    for (; lag <= lpcOrder; ++lag)
    {
        double acc = 0.0;
        const auto l = static_cast<std::size_t> (lag);
        for (std::size_t i = 0; i + l < n; ++i)
            acc += q[i] * q[i + l];
        r[lag] = acc;
    }
    // A silent or NaN frame leaves the previous targets and the ready flag as they were, so the
    // lattice keeps gliding toward the last good analysis.
    if (! (r[0] >= 1.0e-12))
        return;
    r[0] *= whiteNoiseCorrection;

    double a[maxOrder + 1] {};
    double next[maxOrder + 1] {};
    a[0] = 1.0;
    double error = r[0];
    // The error floor keeps the division finite. Each reflection is clamped to +-0.97, so every
    // stage keeps at least about 5.9% of the error and it stays positive.
    const double errorFloor = r[0] * 1.0e-9;
    for (int j = 1; j <= lpcOrder; ++j)
    {
        double acc = r[j];
        for (int l = 1; l < j; ++l)
            acc += a[l] * r[j - l];
        const double kj = std::clamp (-acc / std::max (error, errorFloor), -reflectionLimit, reflectionLimit);
        // next holds the updated predictor, so every a[l] is computed from the previous order's
        // values before any of them is overwritten.
        for (int l = 1; l < j; ++l)
            next[l] = a[l] + kj * a[j - l];
        for (int l = 1; l < j; ++l)
            a[l] = next[l];
        a[j] = kj;
        kTarget[j] = kj;
        error *= 1.0 - kj * kj;
    }
    // The gain is the residual RMS over the noise-corrected frame RMS. For example, a single
    // reflection of 0.6 leaves an error of 0.64 x r[0] and a gain of 0.8.
    gainTargetValue = std::clamp (std::sqrt (error / r[0]), 0.015, 1.0);
    readyFlag = true;
}
} // namespace talvery::dsp
