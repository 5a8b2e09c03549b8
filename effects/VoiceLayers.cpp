/*
 * Adds colour to a stereo signal in place. render has cases for metal resonators (0),
 * envelope-shaped breath noise (1), a tracked subharmonic an octave down (2), a modulated
 * three-tap delay swarm (3), and an amplitude pulse for any other mode. tick glides mix, tone and
 * response, and follows the peak envelope that the layers read. It renders the current mode alone
 * or, while switching, every mode with a non-zero weight, clearing a mode's state when its weight
 * reaches 0. Each side has its own filters, noise and swarm ring, while both sides share the
 * subharmonic tracker and its filters. prepare must run before tick.
 */
#include "effects/VoiceLayers.h"

#include "engine/Glide.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvery::dsp
{
namespace
{
constexpr std::array<double, 5> metalCentres { 337.0, 703.0, 1267.0, 2179.0, 3151.0 };
constexpr std::array<double, 5> metalQ { 6.3, 7.2, 8.1, 9.0, 9.9 };
constexpr std::array<double, 5> breathCentres { 215.0, 535.0, 1120.0, 2140.0, 3730.0 };
constexpr double breathAnalysisQ = 0.85;
constexpr double breathNoiseQ = 1.15;

constexpr std::uint32_t rightSeed = 0x751cd7b9u;
constexpr std::array<float, 3> leftSwarmPhases { 0.0f, 0.37f, 0.71f };
constexpr std::array<float, 3> rightSwarmPhases { 0.0f, 0.57f, 0.71f };
constexpr std::array<float, 3> swarmRateFactors { 0.31f, 0.73f, 1.17f };
constexpr std::array<float, 3> swarmBaseFactors { 0.0075f, 0.015f, 0.025f };
constexpr std::array<float, 3> swarmWeights { 0.43f, 0.32f, 0.32f };

constexpr float snapDistance = 1.0e-5f;

// One glide step of a control value, snapping to its target when close. In
// float a step toward the target rounds away about 2^-25 / step short of it,
// farther than the snap distance at 48 kHz and up, so a step that changes
// nothing snaps as well.
inline void glide (float& value, float target, float step) noexcept
{
    value = snapGlide (value, target, step, snapDistance);
}

inline float wrapCycle (float phase) noexcept
{
    // Only phases at or above 1 are wrapped; negative phases pass through, and sine accepts them.
    return phase >= 1.0f ? phase - std::floor (phase) : phase;
}

inline float softClip (float x) noexcept
{
    // The output is bounded by 1 / 0.35, about 2.86; for example, an input of 2 maps to about
    // 1.18.
    return x / (1.0f + 0.35f * std::fabs (x));
}

inline float stepGuarded (Biquad& section, float x) noexcept
{
    return sanitise (static_cast<float> (section.step (x)));
}

inline float coefficient (double seconds, double rate) noexcept
{
    // For example, 14 ms at 48 kHz gives 1 - exp (-1/672), about 0.0015.
    return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * rate)));
}
} // namespace

// The extra last entry closes the cycle, so interpolating from entry 1023 needs no wrap.
const std::array<float, 1025> VoiceLayers::sineTable = [] {
    std::array<float, 1025> table {};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<float> (std::sin (2.0 * std::numbers::pi * static_cast<double> (i) / 1024.0));
    return table;
}();

float VoiceLayers::sine (float phase) noexcept
{
    const float position = phase * 1024.0f;
    const float whole = std::floor (position);
    // Masking wraps any phase. For example, -0.1 gives position -102.4, index 921 and fraction
    // 0.6, which is the same point as 0.9.
    const auto n = static_cast<std::size_t> (static_cast<std::int64_t> (whole) & 1023);
    const float fraction = position - whole;
    return sineTable[n] + (sineTable[n + 1] - sineTable[n]) * fraction;
}

void VoiceLayers::prepare (double rate)
{
    sampleRate = rate;
    c14 = coefficient (0.014, rate);
    c45 = coefficient (0.045, rate);
    c3 = coefficient (0.003, rate);
    // 1 at 48 kHz, about 1.41 at 96 kHz.
    noiseScale = static_cast<float> (std::sqrt (rate / 48000.0));
    // 40 ms plus two samples, which is 1922 at 48 kHz; prepare allocates these rings.
    const auto length = static_cast<std::size_t> (std::ceil (0.04 * rate)) + 2;
    for (auto& channel : channels)
    {
        channel.swarmRing.assign (length, 0.0f);
        for (std::size_t k = 0; k < 5; ++k)
        {
            channel.metal[k].designLimited (Biquad::bandPass, rate, metalCentres[k], metalQ[k], 0.0);
            channel.breathAnalysis[k].designLimited (Biquad::bandPass, rate, breathCentres[k], breathAnalysisQ, 0.0);
            channel.breathNoise[k].designLimited (Biquad::bandPass, rate, breathCentres[k], breathNoiseQ, 0.0);
        }
    }
    subHighPass.designLimited (Biquad::highPass, rate, 53.0, 0.707, 0.0);
    subLowPass.designLimited (Biquad::lowPass, rate, 420.0, 0.707, 0.0);
    // Periods for 55 to 450 Hz, which at 48 kHz is about 106.7 to 872 samples.
    tracker.minimumPeriod = static_cast<float> (rate / 450.0);
    tracker.maximumPeriod = static_cast<std::int32_t> (std::trunc (rate / 55.0));
    reset();
}

void VoiceLayers::clearTracker() noexcept
{
    tracker.period = 0.0f;
    tracker.candidate = 0.0f;
    tracker.phase = 0.0f;
    tracker.gate = 0.0f;
    tracker.sinceCrossing = 0;
    tracker.sinceAccepted = 0;
    tracker.armed = 0;
}

void VoiceLayers::clearMode (int index) noexcept
{
    // Clears one layer whose weight has just reached 0, so fading it back in starts fresh; the
    // swarm only forgets its fill.
    switch (index)
    {
        case 0:
            for (auto& channel : channels)
                for (auto& section : channel.metal)
                    section.clear();
            break;
        case 1:
            for (auto& channel : channels)
            {
                for (auto& section : channel.breathAnalysis)
                    section.clear();
                channel.breathEnvelopes.fill (0.0f);
            }
            break;
        case 2:
            subHighPass.clear();
            subLowPass.clear();
            clearTracker();
            break;
        case 3:
            for (auto& channel : channels)
                channel.swarmFill = 0;
            break;
        default:
            break;
    }
}

void VoiceLayers::reset() noexcept
{
    envelope = 0.0f;
    pulsePhase = 0.0f;
    mix = 0.0f;
    weights.fill (0.0f);
    tone = toneTarget;
    response = responseTarget;
    // With a non-zero mix target the mode is heard at full weight at once. Otherwise all weights
    // stay 0 and the switching path fades the mode in.
    if (mixTarget != 0.0f)
    {
        weights[static_cast<std::size_t> (std::clamp (mode, 0, modeCount - 1))] = 1.0f;
        switching = 0;
    }
    else
        switching = 1;

    for (std::size_t side = 0; side < channels.size(); ++side)
    {
        auto& channel = channels[side];
        for (auto* bank : { &channel.metal, &channel.breathAnalysis, &channel.breathNoise })
            for (auto& section : *bank)
                section.clear();
        channel.breathEnvelopes.fill (0.0f);
        // Different seeds give the two sides different noise sequences.
        channel.noise.seed (side == 0 ? Noise::defaultSeed : rightSeed);
        // The rings keep their old samples: the fill count hides them.
        channel.swarmIndex = 0;
        channel.swarmFill = 0;
        channel.swarmPhases = side == 0 ? leftSwarmPhases : rightSwarmPhases;
    }
    subHighPass.clear();
    subLowPass.clear();
    clearTracker();
}

void VoiceLayers::tick (float& left, float& right) noexcept
{
    if (resting())
        return;
    // At exactly 0 mix, all state is reset and the samples are left untouched.
    glide (mix, mixTarget, c14);
    if (mix == 0.0f)
    {
        reset();
        return;
    }
    glide (tone, toneTarget, c14);
    glide (response, responseTarget, c14);

    const float l = sanitise (left);
    const float r = sanitise (right);
    const float peak = std::max (std::fabs (l), std::fabs (r));
    // A peak follower with 3 ms attack and 45 ms release.
    envelope += (peak - envelope) * (peak > envelope ? c3 : c45);
    if (envelope < 1.0e-20f)
        envelope = 0.0f;

    float sumLeft = 0.0f, sumRight = 0.0f, u = 0.0f;
    if (switching == 0)
    {
        const auto layer = render (mode, { l, r });
        sumLeft = layer.first;
        sumRight = layer.second;
        u = 1.0f;
    }
    else
    {
        const int current = std::clamp (mode, 0, modeCount - 1);
        int rendered = 0;
        float lastWeight = 0.0f;
        for (int i = 0; i < modeCount; ++i)
        {
            auto& w = weights[static_cast<std::size_t> (i)];
            const float before = w;
            // Each weight glides toward 1 for the current mode and 0 for the rest, and a weight
            // that has just reached 0 clears its mode.
            glide (w, i == current ? 1.0f : 0.0f, c14);
            if (w != 0.0f)
            {
                const auto layer = render (i, { l, r });
                sumLeft += w * layer.first;
                sumRight += w * layer.second;
                u += w;
                ++rendered;
                lastWeight = w;
            }
            else if (before != 0.0f)
                clearMode (i);
        }
        // Returns to the single-mode path once only the current mode is left, at full weight.
        if (rendered == 1 && lastWeight == 1.0f)
            switching = 0;
    }

    // Weights above 1 in total are normalised. For example, 0.6 and 0.7 give k = mix / 1.3 and dry
    // = 1 - mix, while a lone weight of 0.5 gives dry = 1 - 0.5 mix.
    const float k = mix / std::max (u, 1.0f);
    const float dry = 1.0f - k * u;
    left = sanitise (l * dry + k * sumLeft);
    right = sanitise (r * dry + k * sumRight);
}

std::pair<float, float> VoiceLayers::render (int which, std::pair<float, float> input) noexcept
{
    const int m = std::clamp (which, 0, modeCount - 1);
    // Counts renders per mode.
    ++renders[static_cast<std::size_t> (m)];
    switch (m)
    {
        case 0: return { metal (channels[0], input.first), metal (channels[1], input.second) };
        case 1: return { breath (channels[0], input.first), breath (channels[1], input.second) };
        case 2:
        {
            // The subharmonic is built from the mono average and added equally to both sides, over
            // a dry level of 0.64.
            const float u = subharmonic ((input.first + input.second) * 0.5f);
            return { 0.64f * input.first + u, 0.64f * input.second + u };
        }
        case 3: return { swarm (channels[0], input.first, true), swarm (channels[1], input.second, false) };
        default: return pulse (input);
    }
}

float VoiceLayers::metal (Channel& channel, float s) noexcept
{
    const float t = tone, r = response;
    // Response raises the drive into the soft clip ahead of the resonators.
    const float d = s * (0.9f + 2.8f * r);
    const float q = softClip (d);
    float sum = 0.0f;
    for (std::size_t k = 0; k < 5; ++k)
    {
        const auto kf = static_cast<float> (k);
        // Tone tilts the band weights: at 0 they fall from 1.3 to 0.5 across the bands, and at 1
        // they rise from 0.65 to 1.55.
        const float weight = 1.3f - 0.2f * kf + t * (0.425f * kf - 0.65f);
        sum += stepGuarded (channel.metal[k], q) * weight;
    }
    return 0.41f * s + softClip (1.8f * sum);
}

float VoiceLayers::breath (Channel& channel, float s) noexcept
{
    const float t = tone, r = response;
    const float n = channel.noise.draw() * noiseScale;
    // Band envelopes rise at a response-scaled fraction of the 3 ms coefficient and fall at the 45
    // ms one.
    const float rise = c3 * (r + 0.55f);
    float sum = 0.0f;
    for (std::size_t k = 0; k < 5; ++k)
    {
        const float level = std::fabs (stepGuarded (channel.breathAnalysis[k], s));
        float& e = channel.breathEnvelopes[k];
        e += (level - e) * (level > e ? rise : c45);
        if (e < 1.0e-20f)
            e = 0.0f;
        const float shaped = stepGuarded (channel.breathNoise[k], n);
        // Tone 0.5 weights every band 0.82, while tone 1 gives 0.42 for the lowest band and 1.47
        // for the highest.
        sum += shaped * e * (0.82f + (t - 0.5f) * (0.525f * static_cast<float> (k) - 0.8f));
    }
    return (0.27f - 0.1f * r) * s + softClip (5.4f * sum);
}

float VoiceLayers::subharmonic (float s) noexcept
{
    auto& tr = tracker;
    // The tracker hears the input band-limited to 53 to 420 Hz.
    const float y = stepGuarded (subLowPass, stepGuarded (subHighPass, s));
    // A crossing counts only when the signal rises above this threshold after having been below
    // its negative.
    const float threshold = std::max (0.09f * envelope, 0.00025f);
    const std::int32_t limit = 2 * tr.maximumPeriod;

    ++tr.sinceCrossing;
    // sinceAccepted is capped at limit + 1, which is enough for the limit tests and cannot
    // overflow.
    tr.sinceAccepted = std::min (tr.sinceAccepted + 1, limit + 1);

    if (y < -threshold)
        tr.armed = 1;
    else if (y > threshold && tr.armed != 0)
    {
        const auto d = static_cast<float> (tr.sinceCrossing);
        // A crossing sooner than the minimum period only disarms the tracker, and the interval
        // keeps counting.
        if (d >= tr.minimumPeriod)
        {
            const bool inRange = tr.sinceCrossing <= tr.maximumPeriod;
            // For example, with candidate 200, d = 210 is within 19% and is accepted, while d =
            // 250 is not and becomes the next candidate.
            if (inRange && tr.candidate > 0.0f && std::fabs (tr.candidate - d) < 0.19f * d)
            {
                // A recent period moves 27% toward the new interval; a stale or missing one is
                // replaced outright.
                tr.period = tr.sinceAccepted <= limit && tr.period > 0.0f ? tr.period + (d - tr.period) * 0.27f : d;
                tr.sinceAccepted = 0;
            }
            tr.candidate = inRange ? d : 0.0f;
            tr.sinceCrossing = 0;
        }
        tr.armed = 0;
    }

    // After two maximum periods without a crossing the candidate is dropped, so two fresh matching
    // intervals are needed.
    if (tr.sinceCrossing > limit)
    {
        tr.sinceCrossing = limit;
        tr.candidate = 0.0f;
    }

    // When the gate closes fully, the period is forgotten.
    glide (tr.gate, tr.period > 0.0f && tr.sinceAccepted <= limit ? 1.0f : 0.0f, c14);
    if (tr.gate == 0.0f)
    {
        tr.period = 0.0f;
        return 0.0f;
    }

    // The phase runs at half the tracked frequency. For example, a period of 218 samples, about
    // 220 Hz at 48 kHz, steps the phase by 1/436, giving about 110 Hz.
    tr.phase = wrapCycle (tr.phase + 1.0f / (2.0f * tr.period));
    return envelope * tr.gate * (0.9f + 2.3f * response)
           * (0.77f * sine (tr.phase) + 0.28f * tone * sine (3.0f * tr.phase));
}

float VoiceLayers::swarm (Channel& channel, float s, bool left) noexcept
{
    auto& ring = channel.swarmRing;
    const auto n = static_cast<std::uint64_t> (ring.size());
    // With an empty ring, as before prepare, the input passes through.
    if (n == 0)
        return s;

    // Keeps the index inside a ring whose size has changed.
    if (channel.swarmIndex >= n)
        channel.swarmIndex %= n;
    ring[static_cast<std::size_t> (channel.swarmIndex)] = s;
    const std::uint64_t newest = channel.swarmIndex;
    channel.swarmIndex = newest + 1 == n ? 0 : newest + 1;
    channel.swarmFill = std::min (channel.swarmFill + 1, n);

    const auto rate = static_cast<float> (sampleRate);
    const float t = tone, r = response;
    // For example, an envelope of 0.08 gives a level of 0.5.
    const float level = envelope / (envelope + 0.08f);
    const float depth = 0.0011f + 0.0034f * r;
    const float spread = 0.66f + 0.63f * t;
    const float offset = left ? 0.0f : 0.32f;
    // Each voice's LFO runs at speed times its factor in hertz, and the right side reads 0.32
    // cycle later.
    const float speed = r + 0.6f + 0.8f * level;

    std::array<float, 3> voices {};
    for (std::size_t j = 0; j < 3; ++j)
    {
        float& phase = channel.swarmPhases[j];
        phase = wrapCycle (phase + speed * swarmRateFactors[j] / rate);
        // For example, at 48 kHz with tone and response 0, voice 0 sits at 237.6 samples, swinging
        // by up to 52.8.
        const float delay = (depth * sine (phase + offset) + spread * swarmBaseFactors[j]) * rate;
        const float whole = std::floor (delay);
        const auto age = static_cast<std::int64_t> (whole);
        // Ages `age` and `age + 1` must both have been written since the reset.
        if (age < 0 || channel.swarmFill <= static_cast<std::uint64_t> (age) + 1)
            continue;
        // a + 1 < fill <= n: one wrap at most, no division.
        const auto a = static_cast<std::uint64_t> (age);
        const std::uint64_t newerSlot = newest >= a ? newest - a : newest + n - a;
        const std::uint64_t olderSlot = newerSlot == 0 ? n - 1 : newerSlot - 1;
        const float newer = ring[static_cast<std::size_t> (newerSlot)];
        const float older = ring[static_cast<std::size_t> (olderSlot)];
        // The tap lies age to age + 1 samples back; a voice that is skipped stays 0.
        voices[j] = newer + (older - newer) * (delay - whole);
    }
    return 0.43f * s + 0.78f * (swarmWeights[0] * voices[0] + swarmWeights[1] * voices[1] + swarmWeights[2] * voices[2]);
}

std::pair<float, float> VoiceLayers::pulse (std::pair<float, float> input) noexcept
{
    const float t = tone, r = response;
    const float level = envelope / (envelope + 0.08f);
    // The rate is 17 Hz at tone and response 0, and 65 Hz at tone 0.5.
    pulsePhase = wrapCycle (pulsePhase + (17.0f + 96.0f * t + 83.0f * r * level) / static_cast<float> (sampleRate));
    const float p = pulsePhase;
    const float depth = 0.48f + 0.46f * r;
    const float waveLeft = 0.71f * sine (p) + 0.29f * sine (0.13f + 3.0f * p);
    // The right side runs 0.41 cycle later with its own third-harmonic phase.
    const float waveRight = 0.71f * sine (p + 0.41f) + 0.29f * sine (0.48f + 3.0f * p);
    return { softClip (input.first * (1.0f + depth * waveLeft)), softClip (input.second * (1.0f + depth * waveRight)) };
}
} // namespace talvery::dsp
