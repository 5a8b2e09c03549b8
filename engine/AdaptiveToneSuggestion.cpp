#include "engine/AdaptiveToneSuggestion.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvery::dsp
{
namespace
{
    constexpr int frames = AdaptiveToneCapture::frameCount;

    // Up to one value per frame; fixed storage, so the function never allocates.
    struct Values
    {
        std::array<float, frames> data{};
        int count = 0;

        void add(float v) noexcept { data[(std::size_t)count++] = v; }

        // The value of 0-based rank trunc(float(n - 1) * p) in ascending order.
        // Reorders the held values (nth-element), never changes the set.
        float quantile(float p) noexcept
        {
            const int rank = (int)((float)(count - 1) * p);
            auto* first = data.data();
            std::nth_element(first, first + rank, first + count);
            return first[rank];
        }
    };

    float clamp(float x, float lo, float hi) noexcept { return x > hi ? hi : (x < lo ? lo : x); }
} // namespace

AdaptiveToneSuggestion suggestAdaptiveTone(const AdaptiveToneCapture::Measurement& m, float g) noexcept
{
    // The loudest frame's peak.
    AdaptiveToneSuggestion s;
    for (const auto& f : m.frames)
        s.peakDb = std::max(s.peakDb, f.peak);

    // Too near clipping to judge the tone.
    if (s.peakDb >= -0.3f)
    {
        s.status = AdaptiveToneSuggestion::nearClipping;
        return s;
    }

    // Too quiet, or too little between the loud and the quiet frames: no suggestion.
    Values levels;
    for (const auto& f : m.frames)
        levels.add(f.level);
    auto* first = levels.data.data();
    std::nth_element(first, first + 211, first + frames);
    const float loud = first[211];
    std::nth_element(first, first + 37, first + frames);
    const float quiet = first[37];
    if (loud < -48.0f || loud - quiet < 12.0f)
        return s;

    // Voiced frames near the loud level; noise frames well under it.
    const float voiceGate = std::max(loud - 18.0f, -54.0f);
    const float noiseGate = loud - 20.0f;
    Values voiced, peaks, lowRatio, presenceRatio, airRatio, air, noise;
    for (const auto& f : m.frames)
    {
        if (f.level >= voiceGate)
        {
            voiced.add(f.level);
            peaks.add(f.peak);
            lowRatio.add(f.low - f.level);
            presenceRatio.add(f.presence - f.level);
            airRatio.add(f.air - f.level);
            air.add(f.air);
        }
        else if (f.level <= noiseGate)
        {
            noise.add(f.level);
        }
    }

    // Too few of either to measure.
    if (voiced.count < 25 || noise.count < 15)
        return s;

    // A suggestion, with the trim that moves the peak toward -9 dB.
    s.status = AdaptiveToneSuggestion::madeSuggestion;
    s.trimDb = clamp(-9.0f - s.peakDb - g, -6.0f, 6.0f);

    // The quantiles the rules below read.
    const float v65 = voiced.quantile(0.65f);
    const float v90 = voiced.quantile(0.9f);
    const float v25 = voiced.quantile(0.25f);
    const float lr75 = lowRatio.quantile(0.75f);
    const float pr55 = presenceRatio.quantile(0.55f);
    const float ar55 = airRatio.quantile(0.55f);
    const float ar90 = airRatio.quantile(0.9f);
    const float a90 = air.quantile(0.9f);

    // Sibilance: the air's 90th percentile well over its 55th, audible, at a rate that carries it.
    const bool sibilance =
        ar90 > -18.0f && ar90 - ar55 > 5.0f && (float)m.sampleRate >= 22050.0f && g + a90 > -38.0f;

    // EQ: a low cut for low-end excess, presence toward -20 dB, an air cut with sibilance.
    const float lowCut = clamp(4.0f * (lr75 + 20.0f) + 25.0f, 25.0f, 88.0f);
    const float presence = clamp(0.17f * (-20.0f - pr55), -1.6f, 1.8f);
    const float airCut = sibilance ? -0.7f : 0.0f;
    if (lowCut >= 40.0f || std::fabs(presence) >= 0.5f || sibilance)
        s.eq = AdaptiveToneSuggestion::Eq{lowCut, presence, airCut};

    // A compressor for a wide spread of voiced levels.
    const float spread = v90 - v25;
    if (spread >= 5.0f)
    {
        const float p60 = peaks.quantile(0.6f);
        s.compressor = AdaptiveToneSuggestion::Compressor{clamp(g + p60 - 2.0f, -43.0f, -8.0f),
                                                          clamp(1.35f + 0.11f * spread, 1.7f, 2.8f),
                                                          clamp(90.0f + 4.0f * spread, 110.0f, 165.0f)};
    }

    // A de-esser with sibilance.
    if (sibilance)
        s.deEsser = AdaptiveToneSuggestion::DeEsser{6500.0f, clamp(35.0f + 2.0f * (ar90 + 18.0f), 35.0f, 60.0f),
                                                    clamp(5.0f + 0.2f * (ar90 + 18.0f), 5.0f, 8.0f)};

    // An expander for steady noise well under the voice.
    const float n50 = noise.quantile(0.5f);
    const float n85 = noise.quantile(0.85f);
    const float n15 = noise.quantile(0.15f);
    if (n50 > -68.0f && n85 - n15 <= 6.0f && v65 - n50 >= 20.0f)
        s.expander = AdaptiveToneSuggestion::Expander{clamp(g + n50 + 8.0f, -75.0f, -20.0f), 12.0f, 180.0f};

    return s;
}

} // namespace talvery::dsp
