/*
 * Bit-depth and sample-rate reducer that works one stereo sample per call. process glides the mix
 * and the reduced rate, and redesigns all four low-passes every 32 samples. It advances a hold
 * phase; each time the phase wraps, it quantises the anti-aliased pair into the held samples. The
 * held staircase then passes through the reconstruction low-passes and is crossfaded with the
 * guarded dry pair. When a fade-out reaches 0, stop restores the stopped values; reset also
 * recomputes the glides from sampleRate.
 */
#include "effects/DigitalVoice.h"

#include "engine/PortableMath.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvery::dsp
{
namespace
{
// Used as the reduced rate when rateHz is not finite, and as the rate held while stopped.
constexpr double stoppedRate = 12000.0;
} // namespace

float DigitalVoice::quantise (double filtered, float bits, bool companding) noexcept
{
    constexpr double log256 = 8.0 * std::numbers::ln2;
    double v = std::clamp (filtered, -1.0, 1.0);
    if (companding)
        v = std::copysign (std::log1p (255.0 * std::abs (v)) / log256, v);
    const double b = std::isfinite (bits) ? static_cast<double> (bits) : 8.0;
    // 8 bits gives 128 levels per polarity. Below 4 bits, the value is fixed at 8 levels, the same
    // as 4 bits.
    const double levels = b < 4.0 ? 8.0 : portableExp2 (std::min (b, 24.0) - 1.0);
    // Asymmetric range: 1.0 at 128 levels rounds to 128 and is held at 127, giving 0.9921875.
    const double q = std::clamp (std::round (v * levels), -levels, levels - 1.0);
    v = q / levels;
    if (companding)
        v = std::copysign ((std::pow (256.0, std::abs (v)) - 1.0) / 255.0, v);
    return static_cast<float> (v);
}

void DigitalVoice::process (float& left, float& right, const DigitalVoiceParameters& p) noexcept
{
    double targetMix = 0.0;
    // A mix that is not finite counts as full.
    if (p.enabled)
        targetMix = std::isfinite (p.mixPercent) ? std::clamp (static_cast<double> (p.mixPercent), 0.0, 100.0) / 100.0
                                                 : 1.0;
    // Stopped and staying stopped (a tiny positive mix that rounds to 0):
    // nothing to do, the glide would leave 0 at 0.
    if (targetMix == 0.0 && currentMix == 0.0)
        return;

    double mix = currentMix + (targetMix - currentMix) * mixGlide;
    if (std::abs (targetMix - mix) <= 1.0e-8)
        mix = targetMix;
    currentMix = mix;

    if (targetMix == 0.0 && mix == 0.0)
    {
        stop();
        return;
    }

    const double rate = sampleRate;
    // Limited to 500 Hz up to the host rate.
    const double targetRate = std::clamp (std::isfinite (p.rateHz) ? static_cast<double> (p.rateHz) : stoppedRate,
                                          500.0, rate);
    if (startedFlag == 0)
    {
        // The first sample after a stop takes the target rate at once instead of gliding from
        // 12000 Hz.
        currentRate = targetRate;
        startedFlag = 1;
    }
    else
    {
        currentRate += (targetRate - currentRate) * rateGlide;
    }

    // The reduced rate glides per sample; the filters follow it every 32.
    if (tickCounter == 0)
    {
        // For a reduced rate of 8000 Hz the cutoff is 3440 Hz. The cap is 0.44 of the host rate,
        // 21120 Hz at 48 kHz.
        const double cutoff = std::min (0.43 * currentRate, 0.44 * rate);
        for (auto& filter : filters)
            filter.designLimited (Biquad::lowPass, rate, cutoff, 0.707, 0.0);
    }
    tickCounter = (tickCounter + 1) & 31;

    const double dry[2] = { sanitise (static_cast<double> (left)), sanitise (static_cast<double> (right)) };
    const double filtered[2] = { sanitise (filters[0].step (dry[0])), sanitise (filters[1].step (dry[1])) };

    // At 12000 Hz and 48 kHz the phase gains 0.25 per sample, so the held pair renews every 4
    // samples. A phase of 1 after a stop renews on the first sample.
    phase += currentRate / rate;
    if (phase >= 1.0)
    {
        phase -= std::floor (phase);
        heldSamples[0] = quantise (filtered[0], p.bits, p.companding);
        heldSamples[1] = quantise (filtered[1], p.bits, p.companding);
        ++renewalCount;
    }

    float* const out[2] = { &left, &right };
    for (std::size_t i = 0; i < 2; ++i)
    {
        const double wet = sanitise (filters[2 + i].step (static_cast<double> (heldSamples[i])));
        *out[i] = static_cast<float> (dry[i] + (wet - dry[i]) * mix);
    }
}

void DigitalVoice::stop() noexcept
{
    for (auto& filter : filters)
        filter.clear();
    heldSamples = {};
    currentMix = 0.0;
    phase = 1.0;
    currentRate = stoppedRate;
    tickCounter = 0;
    startedFlag = 0;
    renewalCount = 0;
}

void DigitalVoice::reset() noexcept
{
    stop();
    // At 48 kHz the mix moves 1/720 and the rate 1/1200 of the remaining distance per sample.
    mixGlide = 1.0 / (0.015 * sampleRate);
    rateGlide = 1.0 / (0.025 * sampleRate);
}
} // namespace talvery::dsp
