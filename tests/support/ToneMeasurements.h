#pragma once

// Adaptive-tone measurements made by hand: a phrase of voiced frames and a
// pause of room noise, with every spectral ratio chosen, so a test can put the
// suggestion's quantiles exactly where it needs them. No JUCE.

#include "engine/AdaptiveToneCapture.h"

#include <algorithm>
#include <cstdint>

namespace talvery::test
{
struct PhraseAndPause
{
    int voiced = 150;              // phrase frames; the rest of the 250 are the pause
    float voiceDb = -20.0f;        // centre of the phrase levels
    float voiceSpreadDb = 10.0f;   // phrase levels run evenly over this span
    float peakAboveDb = 10.0f;     // each frame's peak over its level
    float lowRatioDb = -30.0f;     // low band minus level
    float presenceRatioDb = -20.0f;
    float airRatioDb = -25.0f;
    int sibilantFrames = 0;        // phrase frames whose air ratio is sibilantAirRatioDb
    float sibilantAirRatioDb = -8.0f;
    float noiseDb = -60.0f;        // centre of the pause levels
    float noiseSpreadDb = 2.0f;
    double sampleRate = 48000.0;

    dsp::AdaptiveToneCapture::Measurement make() const
    {
        dsp::AdaptiveToneCapture::Measurement m;
        m.complete = true;
        m.sampleRate = sampleRate;
        const int n = dsp::AdaptiveToneCapture::frameCount;
        for (int i = 0; i < n; ++i)
        {
            auto& f = m.frames[(std::size_t) i];
            if (i < voiced)
            {
                const float t = voiced > 1 ? (float) i / (float) (voiced - 1) : 0.5f;
                f.level = voiceDb + voiceSpreadDb * (t - 0.5f);
                f.peak = f.level + peakAboveDb;
                f.low = f.level + lowRatioDb;
                f.presence = f.level + presenceRatioDb;
                // Sibilant frames spread through the phrase.
                const bool sibilant = sibilantFrames > 0 && (i * sibilantFrames) / voiced != ((i + 1) * sibilantFrames) / voiced;
                f.air = f.level + (sibilant ? sibilantAirRatioDb : airRatioDb);
            }
            else
            {
                const int k = i - voiced;
                const int pause = n - voiced;
                const float t = pause > 1 ? (float) k / (float) (pause - 1) : 0.5f;
                f.level = noiseDb + noiseSpreadDb * (t - 0.5f);
                f.peak = f.level + 6.0f;
                f.low = f.level - 6.0f;
                f.presence = f.level - 10.0f;
                f.air = f.level - 12.0f;
            }
        }
        return m;
    }
};

// A seeded phrase-and-pause measurement with every frame's values jittered,
// for comparisons with an independent reading over many cases.
inline dsp::AdaptiveToneCapture::Measurement randomPhraseAndPause (std::uint32_t seed)
{
    std::uint32_t x = seed * 2654435761u + 1u;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return (float) (x >> 8) / 16777216.0f;  // [0, 1)
    };
    const auto between = [&] (float lo, float hi) { return lo + (hi - lo) * next(); };

    PhraseAndPause shape;
    shape.voiced = 20 + (int) (next() * 200.0f);
    shape.voiceDb = between (-50.0f, -3.0f);
    shape.voiceSpreadDb = between (0.0f, 22.0f);
    shape.peakAboveDb = between (2.0f, 16.0f);
    shape.lowRatioDb = between (-40.0f, 2.0f);
    shape.presenceRatioDb = between (-40.0f, 6.0f);
    shape.airRatioDb = between (-40.0f, -5.0f);
    shape.sibilantFrames = (int) (next() * 40.0f);
    shape.sibilantAirRatioDb = between (-25.0f, 2.0f);
    shape.noiseDb = between (-95.0f, -30.0f);
    shape.noiseSpreadDb = between (0.0f, 12.0f);
    const double rates[] { 16000.0, 22050.0, 44100.0, 48000.0, 96000.0 };
    shape.sampleRate = rates[(int) (next() * 5.0f)];

    auto m = shape.make();
    for (auto& f : m.frames)
    {
        const float j = between (-1.5f, 1.5f);
        f.level += j;
        f.peak = std::min (f.peak + between (-2.0f, 2.0f), 0.0f);
        f.low += between (-3.0f, 3.0f);
        f.presence += between (-3.0f, 3.0f);
        f.air += between (-3.0f, 3.0f);
    }
    return m;
}
} // namespace talvery::test
