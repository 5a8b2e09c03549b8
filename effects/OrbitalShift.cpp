/*
 * Runs a stereo frequency shifter inside a feedback loop, one sample per `tick`. Each tick glides
 * the mix and the shift, delay and feedback controls, saturates and low-passes the input plus the
 * last shifted output, delays it in a ring, and pushes the delayed pair into a shared Hilbert
 * history. A weighted sum over that history and its centre tap give the quadrature and direct
 * signals, which the per-side oscillator phases turn into the shifted output. `prepare` must run
 * before `tick`, and `reset` returns to the stopped state.
 */
#include "effects/OrbitalShift.h"

#include "engine/Glide.h"
#include "engine/Phase.h"
#include "engine/PortableMath.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvery::dsp
{
namespace
{
// A non-finite control falls back to that control's default, so a NaN never reaches the clamps
// below.
inline double finiteOr (float value, double fallback) noexcept
{
    return std::isfinite (value) ? static_cast<double> (value) : fallback;
}
} // namespace

void OrbitalShift::prepare (double rate)
{
    sampleRate = rate;
    const auto length = std::max<std::size_t> (static_cast<std::size_t> (std::floor (0.55 * rate)) + 259, 4);
    for (auto& ring : rings)
        ring.resize (length);

    // A Blackman-windowed Hilbert transformer centred on tap 127.
    const double pi = std::numbers::pi;
    for (int b = 0; b < hilbertTaps; ++b)
    {
        const int n = b - hilbertDelay;
        // Even distances weigh 0; odd ones weigh 2/(pi n) under the window, e.g. b = 128, n = 1:
        // window about 1.0, weight about 0.637.
        hilbert[static_cast<std::size_t> (b)] =
            n % 2 == 0 ? 0.0
                       : (0.42 - 0.5 * std::cos (2.0 * pi * b / 254.0) + 0.08 * std::cos (4.0 * pi * b / 254.0)) * 2.0 / (pi * n);
    }
    reset();
}

void OrbitalShift::reset() noexcept
{
    for (auto& ring : rings)
        ring.clear();
    for (auto& section : loopFilters)
        section.clear();
    histories.fill (Pair {});
    historyIndex = 0;
    feedback = {};
    phases = {};
    mix = 0.0;
    currentShift = 70.0;
    currentDelay = 0.08 * sampleRate;
    currentFeedback = 0.25;
    tickCounter = 0;
    started = false;
}

double OrbitalShift::mixTarget (const OrbitalShiftParameters& p) noexcept
{
    // Enabled with a non-finite mix aims at 30 %; disabled always aims at 0.
    return p.enabled ? std::clamp (finiteOr (p.mixPercent, 30.0), 0.0, 100.0) / 100.0 : 0.0;
}

bool OrbitalShift::resting (const OrbitalShiftParameters& p) const noexcept
{
    return mix == 0.0 && ! started && mixTarget (p) == 0.0;
}

void OrbitalShift::tick (float& left, float& right, const OrbitalShiftParameters& p) noexcept
{
    const double rate = sampleRate;
    const double target = mixTarget (p);
    mix = snapGlide (mix, target, 1.0 / (0.02 * rate), 1.0e-8);
    // Here the pair passes untouched: the first such tick after running clears everything, later
    // ones change nothing.
    if (target == 0.0 && mix == 0.0)
    {
        if (started)
            reset();
        return;
    }

    const double shiftTarget = std::clamp (finiteOr (p.shiftHz, 70.0), -2000.0, 2000.0);
    const double delayTarget = rate * std::clamp (finiteOr (p.delayMs, 80.0), 20.0, 500.0) * 0.001;
    const double feedbackTarget = std::clamp (finiteOr (p.feedbackPercent, 25.0), 0.0, 80.0) / 100.0;
    if (! started)
    {
        currentShift = shiftTarget;
        currentDelay = delayTarget;
        currentFeedback = feedbackTarget;
        started = true;
    }
    // One-pole glides with 30, 60 and 30 ms time constants: at 48 kHz the delay closes 1/2880 of
    // its gap per sample.
    currentShift += (shiftTarget - currentShift) / (0.03 * rate);
    currentDelay += (delayTarget - currentDelay) / (0.06 * rate);
    currentFeedback += (feedbackTarget - currentFeedback) / (0.03 * rate);

    if (tickCounter == 0)
    {
        // The cutoff drops by the shift's size, floored at 200 Hz: at 48 kHz and 2000 Hz, 20640 -
        // 2000 = 18640 Hz.
        const double cutoff = std::max (0.43 * rate - std::abs (currentShift), 200.0);
        for (auto& section : loopFilters)
            section.designLimited (Biquad::lowPass, rate, cutoff, 0.707, 0.0);
    }
    tickCounter = (tickCounter + 1) & 31;

    // The loop: saturate, low-pass, delay, into the Hilbert history.
    const int h = historyIndex;
    // Held at 1 sample or more whatever the glide gives.
    const double readDelay = std::max (currentDelay - 126.0, 1.0);
    const float in[2] = { guardSample (left), guardSample (right) };
    double delayed[2];
    for (std::size_t c = 0; c < 2; ++c)
    {
        // The loop input is the dry sample plus the last shifted output, guarded before the tanh.
        const float u = portableTanh (guardSample (static_cast<float> (in[c] + feedback[c] * currentFeedback)));
        rings[c].write (static_cast<float> (loopFilters[c].step (u)));
        delayed[c] = rings[c].read (readDelay);
    }
    const Pair newest = { delayed[0], delayed[1] };
    histories[static_cast<std::size_t> (h)] = newest;
    histories[static_cast<std::size_t> (h + hilbertTaps)] = newest;

    // The Hilbert pair: only the 128 odd distances from the centre (even
    // ages) carry weight. Four partial sums keep the additions from waiting
    // on each other.
    const Pair* history = histories.data() + h;
    Pair s0 {}, s1 {}, s2 {}, s3 {};
    // Ages 0..246 go into four interleaved sums and 248..254 follow, so all 128 even ages are
    // weighed.
    for (int age = 0; age < 248; age += 8)
    {
        const double* k = hilbert.data() + age;
        s0 += k[0] * history[age];
        s1 += k[2] * history[age + 2];
        s2 += k[4] * history[age + 4];
        s3 += k[6] * history[age + 6];
    }
    s0 += hilbert[248] * history[248] + hilbert[252] * history[252];
    s1 += hilbert[250] * history[250] + hilbert[254] * history[254];
    const Pair sum = (s0 + s1) + (s2 + s3);
    // The direct arm is the pair 127 samples old, the transformer's centre, so both arms share one
    // delay.
    const Pair centre = history[hilbertDelay];
    const double quadrature[2] = { sum[0], sum[1] };
    const double direct[2] = { centre[0], centre[1] };

    const double twoPi = 2.0 * std::numbers::pi;
    float* out[2] = { &left, &right };
    for (std::size_t c = 0; c < 2; ++c)
    {
        const double angle = twoPi * phases[c];
        // direct cos minus quadrature sin moves every partial by the phase rate; a negative shift
        // moves down.
        const float shifted = guardSample (static_cast<float> (direct[c] * std::cos (angle) - quadrature[c] * std::sin (angle)));
        feedback[c] = shifted;
        *out[c] = in[c] + (shifted - in[c]) * static_cast<float> (mix);
    }

    const double spread = std::min (finiteOr (p.spreadPercent, 100.0), 100.0);
    // Spread 0 gives factor 1 (both sides alike), 50 gives 0 (right unshifted), 100 gives -1
    // (right shifts the other way); a negative spread counts as 0.
    const double rightFactor = spread < 0.0 ? 1.0 : 1.0 - 2.0 * spread / 100.0;
    phases[0] = wrapCycle (phases[0] + currentShift / rate);
    phases[1] = wrapCycle (phases[1] + currentShift / rate * rightFactor);
    // Stepping the index down puts the next pair one place lower, so every stored pair's offset
    // grows by one per tick.
    historyIndex = h == 0 ? hilbertTaps - 1 : h - 1;
}
} // namespace talvery::dsp
