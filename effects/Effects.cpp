#include "effects/Effects.h"

#include "engine/Glide.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvery::dsp
{
namespace
{
inline std::size_t ringLength (double samples) noexcept
{
    return std::max<std::size_t> (static_cast<std::size_t> (samples), 4);
}

inline float glideToward (float value, bool on, float step) noexcept
{
    value += ((on ? 1.0f : 0.0f) - value) * step;
    return value < 1.0e-20f ? 0.0f : value;
}

// Blend of an effect: its control plus the FX-blend modulation, within 0..1.
inline float blend (float offset, float control) noexcept
{
    return std::clamp (offset + control / 100.0f, 0.0f, 1.0f);
}

// ln cosh v, without overflow: |v| + ln(1 + e^-2|v|) - ln 2.
inline double logCosh (double v) noexcept
{
    const double a = std::abs (v);
    return a + std::log1p (std::exp (-2.0 * a)) - std::numbers::ln2;
}

inline double clampDelay (double d, std::size_t length) noexcept
{
    return std::clamp (d, 1.0, static_cast<double> (length - 2));
}

// Ring access for the tick. Every ring here is prepared (length at least 4)
// and its write index stays below its length: reset rewinds it to 0 and only
// `push` advances it. That spares the general ring's checks on the hot path.

// The sample `age` (1 .. length - 1) slots behind the write index.
inline float backOf (const DelayLine& line, std::size_t age) noexcept
{
    const auto w = static_cast<std::size_t> (line.writeIndex);
    return line.ring[w >= age ? w - age : w + line.ring.size() - age];
}

// Stores one guarded sample and advances the write index.
inline void push (DelayLine& line, float x) noexcept
{
    auto w = static_cast<std::size_t> (line.writeIndex);
    line.ring[w] = guardSample (x);
    line.writeIndex = ++w == line.ring.size() ? 0 : w;
}

// An interpolated read at a position already within 1 .. length - 2.
inline float readAt (const DelayLine& line, double position) noexcept
{
    const auto k = static_cast<std::size_t> (position);
    const auto fraction = static_cast<float> (position - static_cast<double> (k));
    const float newer = backOf (line, k);
    if (fraction == 0.0f)
        return newer;
    const float older = backOf (line, k + 1);
    return newer + (older - newer) * fraction;
}
} // namespace

float MusicalTap::read (const DelayLine& ring, std::uint64_t available) const noexcept
{
    const auto n = ring.size();
    if (n < 4)
        return 0.0f;
    const auto value = [&] (double delay) noexcept {
        const double d = clampDelay (delay, n);
        const auto i = static_cast<std::uint64_t> (d);
        if (available < i)
            return 0.0f;
        const auto fraction = static_cast<float> (d - static_cast<double> (i));
        const float newer = ring.back (i);
        const float older = i < available ? ring.back (i + 1) : 0.0f;
        return newer + (older - newer) * fraction;
    };
    const float a = value (from);
    if (progress >= 1.0)
        return value (to);
    const float b = value (to);
    return a + (b - a) * static_cast<float> (progress);
}

Effects::~Effects() = default;

void Effects::prepare (double rate)
{
    sampleRate = rate;
    const double fs = rate;
    for (std::size_t c = 0; c < 2; ++c)
    {
        chorusRings[c].resize (ringLength (std::trunc (0.05 * fs)));
        echoRings[c].resize (ringLength (std::trunc (12.1 * fs)));
        preDelayRings[c].resize (ringLength (std::trunc (0.16 * fs)));
        for (std::size_t k = 0; k < combSeconds.size(); ++k)
            combRings[c][k].resize (ringLength (std::trunc (fs * (combSeconds[k] + 0.0017 * static_cast<double> (c))) + 2.0));
        allPassRings[c][0].resize (ringLength (std::trunc (0.005 * fs) + 2.0));
        allPassRings[c][1].resize (ringLength (std::trunc (0.0017 * fs) + 2.0));
    }
    glideStep = static_cast<float> (1.0 / (0.01 * fs));
    duckAttack = static_cast<float> (1.0 / (0.005 * fs));
    duckRelease = static_cast<float> (1.0 / (0.25 * fs));
    tapStep = 1.0 / (0.02 * fs);
    polish.sampleRate = fs;
    for (auto& section : polish.sections)
        section.clear();
    for (auto& filter : toneFilters)
        filter.clear();
    reset();
}

void Effects::reset() noexcept
{
    for (std::size_t c = 0; c < 2; ++c)
    {
        chorusRings[c].clear();
        // Only the write index: reads never reach samples from before the reset.
        echoRings[c].writeIndex = 0;
        preDelayRings[c].clear();
        for (auto& ring : combRings[c])
            ring.clear();
        for (auto& ring : allPassRings[c])
            ring.clear();
        toneFilters[c].clear();
        repeatTone[c] = 0.0f;
        damping[c].fill (0.0f);
        previousDriven[c] = 0.0;
        previousAntiderivative[c] = 0.0;
        antiderivativeStale[c] = false;
    }
    chorusPhase = 0.0;
    counter = 0;
    saturationGlide = chorusGlide = echoGlide = reverbGlide = 0.0f;
    detailGlide = 0.0f;
    polish.reset();
    const double settled = 0.375 * sampleRate;
    tap = MusicalTap { settled, settled, settled, 1.0 };
    duckEnvelope = 0.0f;
    duckGain = 1.0f;
    duckTarget = 1.0f;
    syncGlide = 0.0f;
    syncUsed = false;
}

void Effects::configure (const ui::State& state) noexcept
{
    tempoInUse = hostTempo > 0.0 ? hostTempo : static_cast<double> (state[ui::fxTempo]);
    const auto division = static_cast<std::size_t> (std::clamp (std::trunc (state[ui::fxDelayDivision]), 0.0f, 8.0f));
    tap.target = sampleRate * 60.0 / tempoInUse * divisionBeats[division];
    tap.follow();
    polish.configure (state);
    const double toneHz = 1200.0 + 120.0 * static_cast<double> (state[ui::fxSatTone]);
    for (auto& filter : toneFilters)
        filter.designLimited (Biquad::lowPass, sampleRate, toneHz, 0.707, 0.0);
}

void Effects::tick (float& left, float& right, const ui::State& state, float offset) noexcept
{
    // A non-finite input would poison the polish and the duck follower for good.
    std::array<float, 2> pair { guardSample (left), guardSample (right) };
    if (echoRings[0].size() == 0)
    {
        // Not prepared: nothing to run on.
        left = pair[0];
        right = pair[1];
        return;
    }

    // 1. Control period.
    const std::uint64_t preceded = counter;
    const bool controlSample = preceded % 64 == 0;
    if (controlSample)
        configure (state);
    ++counter;

    // 2. Sync glide.
    const bool synced = state[ui::fxDelaySync] > 0.5f;
    syncGlide = snapGlide (syncGlide, synced ? 1.0f : 0.0f, glideStep);
    syncUsed = syncUsed || synced;

    // 3. Duck follower on the stage input.
    {
        const float e = std::max (std::abs (pair[0]), std::abs (pair[1]));
        duckEnvelope += (e - duckEnvelope) * (e > duckEnvelope ? duckAttack : duckRelease);
        if (duckEnvelope < 1.0e-20f)
            duckEnvelope = 0.0f;
        if (controlSample)
        {
            const float duck = state[ui::fxWetDuck];
            if (duck > 0.0f)
            {
                const double level = 20.0 * std::log10 (std::max (static_cast<double> (duckEnvelope), 1.0e-9));
                const double m = std::clamp ((level + 40.0) / 30.0, 0.0, 1.0);
                const double depth = static_cast<double> (duck) * 0.24 * m;
                duckTarget = static_cast<float> (std::pow (10.0, -depth / 20.0));
            }
            else
                duckTarget = 1.0f;
        }
        duckGain += (duckTarget - duckGain) * glideStep;
    }

    // 4. Detail and enable glides.
    detailGlide = snapGlide (detailGlide, state[ui::engineDetailMode] > 0.5f ? 1.0f : 0.0f, glideStep);
    saturationGlide = glideToward (saturationGlide, state[ui::fxSatEnabled] > 0.5f, glideStep);
    chorusGlide = glideToward (chorusGlide, state[ui::fxChorusEnabled] > 0.5f, glideStep);
    echoGlide = glideToward (echoGlide, state[ui::fxDelayEnabled] > 0.5f, glideStep);
    reverbGlide = glideToward (reverbGlide, state[ui::fxReverbEnabled] > 0.5f, glideStep);

    // 5. The polish.
    polish.tick (pair, state);

    // 6. Chorus phase.
    chorusPhase += (0.05 + 0.025 * static_cast<double> (state[ui::fxChorusRate])) / sampleRate;
    if (chorusPhase >= 1.0) // the step is far below 1: one wrap is enough
        chorusPhase -= 1.0;

    const double fs = sampleRate;
    const float saturationMix = saturationGlide * blend (offset, state[ui::fxSatBlend]);
    const float chorusMix = chorusGlide * blend (offset, state[ui::fxChorusBlend]);
    const float echoMix = echoGlide * blend (offset, state[ui::fxDelayBlend]) * duckGain;
    const float reverbMix = reverbGlide * blend (offset, state[ui::fxReverbBlend]);
    const float feedback = state[ui::fxDelayFeedback] / 100.0f * echoGlide;
    const double drive = 1.0 + 0.09 * static_cast<double> (state[ui::fxSatDrive]);
    const double driveNorm = 1.0 / std::sqrt (drive);
    const double chorusDepth = 0.005 * static_cast<double> (state[ui::fxChorusDepth]) / 100.0;
    const double echoTime = clampDelay (fs * static_cast<double> (state[ui::fxDelayTime]) / 1000.0, echoRings[0].size());
    const auto echoWhole = static_cast<std::uint64_t> (echoTime);
    const auto echoFraction = static_cast<float> (echoTime - static_cast<double> (echoWhole));
    const float predelayMs = state[ui::fxReverbPredelay];
    const double preDelay = clampDelay (fs * static_cast<double> (predelayMs) / 1000.0, preDelayRings[0].size());
    const float combFeedback = 0.4f + 0.0052f * state[ui::fxReverbDecay];

    // 7. Per channel.
    for (std::size_t c = 0; c < 2; ++c)
    {
        float x = pair[c];

        // Saturation: tanh, or its antiderivative-smoothed form in detail mode.
        const double u = drive * static_cast<double> (x);
        if (saturationGlide > 0.0f)
        {
            const double plain = detailGlide < 1.0f ? std::tanh (u) : 0.0;
            double smooth = 0.0;
            if (detailGlide > 0.0f)
            {
                const double previous = previousDriven[c];
                if (antiderivativeStale[c])
                {
                    previousAntiderivative[c] = logCosh (previous);
                    antiderivativeStale[c] = false;
                }
                const double f = logCosh (u);
                if (std::abs (u - previous) < (std::abs (u) + 1.0) * 1.0e-5)
                    smooth = std::tanh ((u + previous) / 2.0);
                else
                    smooth = (f - previousAntiderivative[c]) / (u - previous);
                previousDriven[c] = u;
                previousAntiderivative[c] = f;
            }
            const double shaped = (plain + (smooth - plain) * static_cast<double> (detailGlide)) * driveNorm;
            const auto filtered = static_cast<float> (toneFilters[c].step (shaped));
            x += (guardSample (filtered) - x) * saturationMix;
        }
        else
        {
            // At rest the shaper's history still follows, so it resumes without a step.
            if (detailGlide > 0.0f)
            {
                previousDriven[c] = u;
                antiderivativeStale[c] = true;
            }
            toneFilters[c].clear();
        }

        // Chorus: the right sweep runs a quarter cycle ahead.
        auto& chorusRing = chorusRings[c];
        push (chorusRing, x);
        if (chorusMix > 0.0f)
        {
            const double sweep = std::sin (2.0 * std::numbers::pi * (chorusPhase + 0.25 * static_cast<double> (c)));
            const double d = clampDelay (fs * (0.015 + chorusDepth * sweep), chorusRing.size());
            x += (readAt (chorusRing, d) - x) * chorusMix;
        }

        // Echo: read before writing; ages not written since the reset read 0.
        auto& echoRing = echoRings[c];
        float echo = 0.0f;
        if (preceded >= echoWhole)
        {
            const float newer = backOf (echoRing, echoWhole);
            const float older = preceded > echoWhole ? backOf (echoRing, echoWhole + 1) : 0.0f;
            echo = newer + (older - newer) * echoFraction;
        }
        if (syncUsed)
            echo += (tap.read (echoRing, preceded) - echo) * syncGlide;
        float tone = repeatTone[c] + (echo - repeatTone[c]) * 0.25f;
        if (std::abs (tone) < 1.0e-20f)
            tone = 0.0f;
        repeatTone[c] = tone;
        push (echoRing, x + tone * feedback);
        x += echo * echoMix;

        // Reverb: pre-delay, four damped combs, two diffusers in series.
        auto& preRing = preDelayRings[c];
        push (preRing, x);
        const float input = predelayMs < 0.01f ? x : readAt (preRing, preDelay);
        float sum = 0.0f;
        for (std::size_t k = 0; k < 4; ++k)
        {
            auto& comb = combRings[c][k];
            const float y = backOf (comb, comb.size() - 2);
            float& damp = damping[c][k];
            damp += (y - damp) * 0.3f;
            if (std::abs (damp) < 1.0e-20f)
                damp = 0.0f;
            push (comb, 0.18f * input + combFeedback * damp);
            sum += y;
        }
        float diffused = sum;
        for (auto& ring : allPassRings[c])
        {
            const float d = backOf (ring, ring.size() - 2);
            push (ring, diffused + 0.5f * d);
            diffused = d - 0.5f * diffused;
        }
        x += (diffused * duckGain - x) * reverbMix;

        pair[c] = x;
    }

    // 8. The tap's crossfade.
    tap.progress = std::min (tap.progress + tapStep, 1.0);
    tap.follow();

    // 9.
    left = guardSample (pair[0]);
    right = guardSample (pair[1]);
}

void Effects::process (float* left, float* right, std::int32_t count, const ui::State& state, const float* offsets) noexcept
{
    for (std::int32_t k = 0; k < count; ++k)
        tick (left[k], right[k], state, offsets[k]);
}
} // namespace talvery::dsp
