#include "effects/VoicePolish.h"

#include "engine/DelayLine.h"
#include "engine/FloatLanes.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

// The four-lane sections are inline here; no call passes their vectors
// across an ABI boundary (see BiquadPair.h).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace talvery::dsp
{
namespace
{
// One switch glide: a 10 ms one-pole step toward 1 or 0; vanishing values become 0.
inline float glide (float value, bool on, float step) noexcept
{
    value += ((on ? 1.0f : 0.0f) - value) * step;
    return value < 1.0e-20f ? 0.0f : value;
}

inline float follow (float envelope, float target, float rise, float fall) noexcept
{
    envelope += (target - envelope) * (target > envelope ? rise : fall);
    return envelope < 1.0e-20f ? 0.0f : envelope;
}
} // namespace

void VoicePolish::configure (const ui::State& state) noexcept
{
    const double fs = sampleRate;
    const double lowCut = state[ui::fxEqLowcut];
    const double presence = state[ui::fxEqPresence];
    const double air = state[ui::fxEqAir];
    const double detector = state[ui::fxDeessFrequency];
    const double airFrequency = std::min (0.35 * fs, 10000.0);
    for (std::size_t c = 0; c < 2; ++c)
    {
        sections[lowCutLeft + c].designLimited (Biquad::highPass, fs, lowCut, 0.707, 0.0);
        sections[presenceLeft + c].designLimited (Biquad::peaking, fs, 3200.0, 0.8, presence);
        sections[airLeft + c].designLimited (Biquad::peaking, fs, airFrequency, 0.6, air);
        sections[detectorLeft + c].designLimited (Biquad::highPass, fs, detector, 0.707, 0.0);
    }
    this->lowCut.take (sections[lowCutLeft], sections[lowCutRight]);
    this->presence.take (sections[presenceLeft], sections[presenceRight]);
    this->air.take (sections[airLeft], sections[airRight]);
    this->detector.take (sections[detectorLeft], sections[detectorRight]);

    const float release = state[ui::fxCompRelease];
    if (fs != releaseSampleRate || release != releaseTime)
    {
        releaseSampleRate = fs;
        releaseTime = release;
        releaseCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (fs * release / 1000.0)));
    }
}

void VoicePolish::refreshCompressorLaw (float threshold, float ratio) noexcept
{
    lawThreshold = threshold;
    lawRatio = ratio;
    thresholdLinear = static_cast<float> (std::pow (10.0, static_cast<double> (threshold) / 20.0));
    // gain = 10^(-over (1 - 1/ratio) / 20) = (envelope / threshold)^-(1 - 1/ratio)
    compressorExponent = static_cast<float> (-(1.0 - 1.0 / static_cast<double> (ratio)));
}

void VoicePolish::refreshDeEsserLaw (float amount, float range) noexcept
{
    lawAmount = amount;
    lawRange = range;
    const double fullDb = static_cast<double> (amount) * static_cast<double> (range) / 100.0;
    fullReductionGain = static_cast<float> (std::pow (10.0, -fullDb / 20.0));
    reductionLogGain = static_cast<float> (-fullDb / 20.0 * std::numbers::ln10);
}

void VoicePolish::tick (std::array<float, 2>& pair, const ui::State& state) noexcept
{
    process (&pair[0], &pair[1], 1, state);
}

TALVERY_WIDE_CLONES
bool VoicePolish::process (float* lefts, float* rights, std::int32_t count, const ui::State& state) noexcept
{
    if (sampleRate != stepRate)
    {
        stepRate = sampleRate;
        glideStep = static_cast<float> (1.0 / (0.01 * sampleRate));
        attackStep = static_cast<float> (1.0 / (0.005 * sampleRate));
        deEsserRise = static_cast<float> (1.0 / (0.001 * sampleRate));
        deEsserFall = static_cast<float> (1.0 / (0.05 * sampleRate));
    }

    // The state stands still over the run; the sections, envelopes and
    // glides run in locals and are stored back after it.
    const bool equaliserOn = state[ui::fxEqEnabled] > 0.5f;
    const bool compressorOn = state[ui::fxCompEnabled] > 0.5f;
    const bool deEsserOn = state[ui::fxDeessEnabled] > 0.5f;
    const float threshold = state[ui::fxCompThreshold];
    const float ratio = state[ui::fxCompRatio];
    const float amount = state[ui::fxDeessAmount];
    const float range = state[ui::fxDeessRange];
    // The gain laws depend on these controls alone: refreshed once here, not at every sample.
    if (compressorOn || compressorGlide > 0.0f)
        if (threshold != lawThreshold || ratio != lawRatio)
            refreshCompressorLaw (threshold, ratio);
    if (deEsserOn || deEsserGlide > 0.0f)
        if (amount != lawAmount || range != lawRange)
            refreshDeEsserLaw (amount, range);
    BiquadPair lowCutPair = lowCut, presencePair = presence, airPair = air, detectorPair = detector;
    float equaliser = equaliserGlide, compressor = compressorGlide, deEsser = deEsserGlide;
    float compressorLevel = compressorEnvelope, deEsserLevel = deEsserEnvelope;
    // A glide that one step leaves bit for bit where it is stays there over the run.
    const bool equaliserMoves = ! bitEqual (glide (equaliser, equaliserOn, glideStep), equaliser);
    const bool compressorMoves = ! bitEqual (glide (compressor, compressorOn, glideStep), compressor);
    const bool deEsserMoves = ! bitEqual (glide (deEsser, deEsserOn, glideStep), deEsser);

    // A non-finite input would poison the section states and envelopes for good.
    guardRun (lefts, lefts, static_cast<std::size_t> (std::max (count, 0)));
    guardRun (rights, rights, static_cast<std::size_t> (std::max (count, 0)));
    // Each sample in turn: the equaliser's three sections, their blend and
    // the compressor (`compress`), then the detector section and the
    // de-esser (`deEss`). Every glide and envelope advances once per sample,
    // in sample order, wherever its step is taken.
    const auto input = [&] (std::int32_t k) noexcept { return StereoLanes { lefts[k], rights[k] }; };
    // Equaliser blend and compressor for sample k, from the air section's output.
    // The equaliser's sections always run, so switching it back on never clicks.
    // At rest (`rest` true: every module's glide settled, the equaliser's at 0 and
    // neither gain applied) a sample leaves as it came: the input is guarded
    // (never -0) and the air output finite, so the blend adds a zero to it.
    // Only the sections and the two envelopes then run.
    const auto compress = [&] [[gnu::always_inline]] (auto rest, std::int32_t k, StereoLanes equalised) noexcept {
        if constexpr (decltype (rest)::value)
        {
            const double left = lefts[k], right = rights[k];
            compressorLevel = follow (compressorLevel, static_cast<float> (std::max (std::abs (left), std::abs (right))),
                                      attackStep, releaseCoefficient);
            return StereoLanes { left, right };
        }
        if (equaliserMoves)
            equaliser = glide (equaliser, equaliserOn, glideStep);
        if (compressorMoves)
            compressor = glide (compressor, compressorOn, glideStep);
        double left = lefts[k], right = rights[k];
        const double e = equaliser;
        left += (equalised[0] - left) * e;
        right += (equalised[1] - right) * e;

        // Stereo-linked, hard knee, no make-up gain.
        const auto level = static_cast<float> (std::max (std::abs (left), std::abs (right)));
        compressorLevel = follow (compressorLevel, level, attackStep, releaseCoefficient);
        if (compressor > 0.0f)
        {
            // The gain scales float samples: a float power is precise enough and far cheaper.
            const float envelope = std::max (compressorLevel, 1.0e-9f);
            if (envelope > thresholdLinear && compressorExponent != 0.0f)
            {
                const float gain = std::pow (envelope / thresholdLinear, compressorExponent);
                const double applied = 1.0 + static_cast<double> ((gain - 1.0f) * compressor);
                left *= applied;
                right *= applied;
            }
        }
        return StereoLanes { left, right };
    };
    // De-esser for sample k: only the band above the detector frequency is turned down.
    const auto deEss = [&] [[gnu::always_inline]] (auto rest, std::int32_t k, StereoLanes compressed, StereoLanes high) noexcept {
        if constexpr (decltype (rest)::value)
        {
            deEsserLevel = follow (deEsserLevel, static_cast<float> (std::max (std::abs (high[0]), std::abs (high[1]))),
                                   deEsserRise, deEsserFall);
            return;
        }
        if (deEsserMoves)
            deEsser = glide (deEsser, deEsserOn, glideStep);
        double left = compressed[0], right = compressed[1];
        const double highLeft = high[0];
        const double highRight = high[1];
        const auto highLevel = static_cast<float> (std::max (std::abs (highLeft), std::abs (highRight)));
        deEsserLevel = follow (deEsserLevel, highLevel, deEsserRise, deEsserFall);
        if (deEsser > 0.0f)
        {
            if (fullReductionGain != 1.0f)
            {
                // 12 x envelope >= 1 gives the full amount x range / 100 dB.
                const float depth = 12.0f * deEsserLevel;
                const float g = depth >= 1.0f ? fullReductionGain : std::exp (reductionLogGain * depth);
                const double cut = static_cast<double> ((1.0f - g) * deEsser);
                left -= cut * highLeft;
                right -= cut * highRight;
            }
        }
        lefts[k] = static_cast<float> (left);
        rights[k] = static_cast<float> (right);
    };

    // The skewed run of two or more samples, in full or at rest.
    const auto runSkewed = [&] [[gnu::always_inline]] (auto rest) noexcept {
        // Skewed by a sample per section pair, so that two sections step in
        // one four-lane vector: low cut and presence, air and detector. Each
        // section still takes its own samples in order.
        StereoLanes lowCut0 = guardedLanes (lowCutPair.step (input (0)));
        const StereoLanes presence0 = guardedLanes (presencePair.step (lowCut0));
        StereoLanes lowCutNewer = guardedLanes (lowCutPair.step (input (1)));
        StereoLanes compressedOlder = compress (rest, 0, guardedLanes (airPair.step (presence0)));
        StereoLanes compressedNewer {};
        {
            BiquadQuad front (lowCutPair, presencePair), back (airPair, detectorPair);
            for (std::int32_t j = 2; j < count; ++j)
            {
                // low cut takes sample j, presence j - 1; air j - 1, detector j - 2.
                const QuadLanes first = guardedLanes (front.step (BiquadQuad::join (input (j), lowCutNewer)));
                lowCutNewer = BiquadQuad::low (first);
                const QuadLanes second = guardedLanes (back.step (BiquadQuad::join (BiquadQuad::high (first), compressedOlder)));
                deEss (rest, j - 2, compressedOlder, BiquadQuad::high (second));
                compressedOlder = compress (rest, j - 1, BiquadQuad::low (second));
            }
            front.split (lowCutPair, presencePair);
            back.split (airPair, detectorPair);
        }
        // The last sample through presence and air, the last two through the detector.
        const std::int32_t last = count - 1;
        const StereoLanes presenceLast = guardedLanes (presencePair.step (lowCutNewer));
        const StereoLanes airLast = guardedLanes (airPair.step (presenceLast));
        deEss (rest, last - 1, compressedOlder, guardedLanes (detectorPair.step (compressedOlder)));
        compressedNewer = compress (rest, last, airLast);
        deEss (rest, last, compressedNewer, guardedLanes (detectorPair.step (compressedNewer)));
    };
    // The one-sample path always takes the full steps, so the runs at rest are checked against it.
    const bool resting = count > 1 && ! equaliserMoves && ! compressorMoves && ! deEsserMoves && equaliser == 0.0f
                         && ! (compressor > 0.0f) && ! (deEsser > 0.0f);
    if (count == 1)
    {
        StereoLanes v = guardedLanes (lowCutPair.step (input (0)));
        v = guardedLanes (presencePair.step (v));
        v = guardedLanes (airPair.step (v));
        const StereoLanes compressed = compress (std::false_type {}, 0, v);
        deEss (std::false_type {}, 0, compressed, guardedLanes (detectorPair.step (compressed)));
    }
    else if (resting)
        runSkewed (std::true_type {});
    else if (count > 1)
        runSkewed (std::false_type {});

    lowCut = lowCutPair;
    presence = presencePair;
    air = airPair;
    detector = detectorPair;
    equaliserGlide = equaliser;
    compressorGlide = compressor;
    deEsserGlide = deEsser;
    compressorEnvelope = compressorLevel;
    deEsserEnvelope = deEsserLevel;
    return resting;
}

void VoicePolish::reset() noexcept
{
    compressorEnvelope = 0.0f;
    deEsserEnvelope = 0.0f;
    equaliserGlide = 0.0f;
    compressorGlide = 0.0f;
    deEsserGlide = 0.0f;
    for (auto& section : sections)
        section.clear();
    for (auto* pair : { &lowCut, &presence, &air, &detector })
        pair->clear();
}
} // namespace talvery::dsp
