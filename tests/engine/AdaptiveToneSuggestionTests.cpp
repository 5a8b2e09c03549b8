/*
 * Tests suggestAdaptiveTone, which turns a captured tone Measurement and a gain in dB into a
 * suggestion. The suggestion carries a status, a trim, optional eq, compressor, de-esser and
 * expander groups, and hasAdjustments(). Measurements come from PhraseAndPause, a voiced phrase
 * followed by a pause, or from runs(), which sets frames at fixed levels. The tests pin down the
 * clipping check and the conditions that refuse a suggestion for too little usable voice. They
 * also check when the de-esser and expander appear and every clamp bound the inputs can reach.
 * Most cases change one shape parameter from the default, so each expected value isolates one
 * rule.
 */
#include "engine/AdaptiveToneSuggestion.h"

#include "support/ToneMeasurements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using talvery::dsp::AdaptiveToneSuggestion;
using talvery::dsp::suggestAdaptiveTone;
using talvery::test::PhraseAndPause;

TEST(AdaptiveToneSuggestion, ClippingIsDecidedInSinglePrecision)
{
    auto m = PhraseAndPause{}.make();
    // -0.3f lies just below the double -0.3: a double comparison would pass it as clean.
    m.frames[200].peak = -0.3f;
    // The float nearest 0.3 is slightly above it, so -0.3f is slightly below the double -0.3.
    ASSERT_LT(static_cast<double>(m.frames[200].peak), -0.3);
    auto s = suggestAdaptiveTone(m, 0.0f);
    EXPECT_EQ(s.status, AdaptiveToneSuggestion::nearClipping);
    // The reported peak is the clipping frame's own -0.3f, and a near-clipping result carries no
    // adjustments.
    EXPECT_EQ(s.peakDb, -0.3f);
    EXPECT_FALSE(s.hasAdjustments());

    // One float step below -0.3f is no longer near clipping, so the boundary is inclusive at
    // -0.3f.
    m.frames[200].peak = std::nextafter(-0.3f, -1.0f);
    s = suggestAdaptiveTone(m, 0.0f);
    EXPECT_EQ(s.status, AdaptiveToneSuggestion::madeSuggestion);
}

// A measurement of runs of frames at fixed levels, in frame order: {count, level dB}.
talvery::dsp::AdaptiveToneCapture::Measurement runs(std::initializer_list<std::pair<int, float>> levels)
{
    auto m = PhraseAndPause{}.make();
    std::size_t i = 0;
    for (const auto& [count, level] : levels)
        for (int k = 0; k < count; ++k, ++i)
        {
            auto& f = m.frames[i];
            f.level = level;
            f.peak = level + 8.0f;
            f.low = level - 30.0f;
            f.presence = level - 20.0f;
            f.air = level - 25.0f;
        }
    EXPECT_EQ(i, 250u);
    return m;
}

TEST(AdaptiveToneSuggestion, TooLittleUsableVoice)
{
    struct Case
    {
        const char* name;
        talvery::dsp::AdaptiveToneCapture::Measurement m;
        int status;
    };
    // Voice at -20 dB sets the gates at -38 (voice) and -40 (noise); -39 is neither.
    const Case cases[] = {
        {"250 equal levels", runs({{250, -20.0f}}), 1},
        {"24 voiced frames over a pause", runs({{24, -20.0f}, {226, -70.0f}}), 1},
        {"loud rank under -48 dB", runs({{100, -48.5f}, {150, -90.0f}}), 1},
        {"loud rank 11.9 dB over rank 37", runs({{200, -30.0f}, {35, -41.9f}, {15, -70.0f}}), 1},
        {"loud rank 12 dB over rank 37", runs({{200, -30.0f}, {35, -42.0f}, {15, -70.0f}}), 0},
        {"14 noise frames", runs({{200, -20.0f}, {36, -39.0f}, {14, -70.0f}}), 1},
        {"15 noise frames", runs({{200, -20.0f}, {35, -39.0f}, {15, -70.0f}}), 0},
        {"phrase and pause", PhraseAndPause{}.make(), 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto s = suggestAdaptiveTone(c.m, 0.0f);
        EXPECT_EQ(s.status, c.status);
        // A refusal for too little voice leaves the trim at zero and suggests nothing.
        if (c.status == 1)
        {
            EXPECT_EQ(s.trimDb, 0.0f);
            EXPECT_FALSE(s.hasAdjustments());
        }
    }
}

TEST(AdaptiveToneSuggestion, SibilanceNeedsAirAndARateThatCarriesIt)
{
    PhraseAndPause shape;
    // The sibilant frames carry an air ratio of -8 dB against the phrase's default.
    shape.sibilantFrames = 30; // a fifth of the phrase: above rank 0.9 of the air ratios
    shape.sibilantAirRatioDb = -8.0f;
    const auto at48 = suggestAdaptiveTone(shape.make(), 0.0f);
    ASSERT_EQ(at48.status, 0);
    ASSERT_TRUE(at48.deEsser.has_value());
    EXPECT_EQ(at48.deEsser->frequencyHz, 6500.0f);
    EXPECT_FLOAT_EQ(at48.deEsser->amountPercent, 55.0f); // 35 + 2 x (-8 + 18)
    EXPECT_FLOAT_EQ(at48.deEsser->rangeDb, 7.0f);
    ASSERT_TRUE(at48.eq.has_value());
    // The air cut comes with the de-esser; in the cases below, where no de-esser is made, any eq
    // must leave air at 0.
    EXPECT_EQ(at48.eq->airDb, -0.7f);

    struct Case
    {
        const char* name;
        std::function<void(PhraseAndPause&)> change;
        float gainDb;
    };
    // Rates below 22050 Hz, an air ratio at -18 dB, bursts only 5 dB over the median and quiet air
    // at -5 dB gain each keep the de-esser away.
    const Case without[] = {
        {"16 kHz", [](PhraseAndPause& p) { p.sampleRate = 16000.0; }, 0.0f},
        {"just under 22050 Hz", [](PhraseAndPause& p) { p.sampleRate = 22049.0; }, 0.0f},
        {"air ratio at -18 dB", [](PhraseAndPause& p) { p.sibilantAirRatioDb = -18.0f; p.airRatioDb = -30.0f; }, 0.0f},
        {"bursts only 5 dB over the median", [](PhraseAndPause& p) { p.sibilantAirRatioDb = -12.0f; p.airRatioDb = -17.0f; }, 0.0f},
        {"quiet air at a low gain", [](PhraseAndPause& p) { p.voiceDb = -30.0f; p.noiseDb = -80.0f; p.sibilantAirRatioDb = -9.0f; }, -5.0f},
    };
    for (const auto& c : without)
    {
        SCOPED_TRACE(c.name);
        auto p = shape;
        c.change(p);
        const auto s = suggestAdaptiveTone(p.make(), c.gainDb);
        ASSERT_EQ(s.status, 0);
        EXPECT_FALSE(s.deEsser.has_value());
        if (s.eq)
            EXPECT_EQ(s.eq->airDb, 0.0f);
    }
    // At exactly 22050 Hz the de-esser is suggested.
    auto p = shape;
    // 22050 Hz is inclusive, while 22049 Hz above was excluded.
    p.sampleRate = 22050.0;
    EXPECT_TRUE(suggestAdaptiveTone(p.make(), 0.0f).deEsser.has_value());
}

// Every clamp bound that the inputs can reach, from inside and from beyond.
// The lower bounds of the ratio and release (spread >= 5) and of the de-esser
// (air ratio > -18) cannot be passed.
TEST(AdaptiveToneSuggestion, EveryReachableClampBoundHolds)
{
    using Read = std::function<float(const AdaptiveToneSuggestion&)>;
    // Each reader returns NaN when its group is absent, so EXPECT_NEAR fails instead of reading a
    // missing value.
    const Read trim = [](const AdaptiveToneSuggestion& s) { return s.trimDb; };
    const Read lowCut = [](const AdaptiveToneSuggestion& s) { return s.eq ? s.eq->lowCutHz : NAN; };
    const Read presence = [](const AdaptiveToneSuggestion& s) { return s.eq ? s.eq->presenceDb : NAN; };
    const Read threshold = [](const AdaptiveToneSuggestion& s) { return s.compressor ? s.compressor->thresholdDb : NAN; };
    const Read ratio = [](const AdaptiveToneSuggestion& s) { return s.compressor ? s.compressor->ratio : NAN; };
    const Read release = [](const AdaptiveToneSuggestion& s) { return s.compressor ? s.compressor->releaseMs : NAN; };
    const Read amount = [](const AdaptiveToneSuggestion& s) { return s.deEsser ? s.deEsser->amountPercent : NAN; };
    const Read range = [](const AdaptiveToneSuggestion& s) { return s.deEsser ? s.deEsser->rangeDb : NAN; };
    const Read gate = [](const AdaptiveToneSuggestion& s) { return s.expander ? s.expander->thresholdDb : NAN; };

    struct Case
    {
        const char* name;
        std::function<void(PhraseAndPause&)> shape;
        float gainDb;
        Read read;
        float expected;
    };
    const auto sibilant = [](PhraseAndPause& p, float airRatio) {
        p.sibilantFrames = 30;
        p.sibilantAirRatioDb = airRatio;
    };
    // A wide phrase of 80 frames: spread 32 x 52 / 79 dB, every frame voiced.
    const auto wide = [](PhraseAndPause& p) {
        p.voiced = 80;
        p.voiceSpreadDb = 32.0f;
        p.peakAboveDb = 2.0f;
        p.noiseDb = -70.0f;
    };
    // Reference phrase: 150 frames over -25..-15 dB, peaks 10 dB over (p60 -9.027),
    // spread 10 x 97 / 149; pause -61..-59 (median -60.0101).
    const Case cases[] = {
        {"trim above +6", [](PhraseAndPause& p) { p.voiceDb = -35.0f; p.peakAboveDb = 5.0f; }, -2.0f, trim, 6.0f},
        {"trim inside", [](PhraseAndPause&) {}, 0.0f, trim, -4.0f},
        {"trim below -6", [](PhraseAndPause& p) { p.voiceDb = -8.0f; p.peakAboveDb = 2.0f; }, 2.0f, trim, -6.0f},
        {"low cut below 25", [](PhraseAndPause& p) { p.lowRatioDb = -30.0f; p.presenceRatioDb = -30.0f; }, 0.0f, lowCut, 25.0f},
        {"low cut inside", [](PhraseAndPause& p) { p.lowRatioDb = -15.0f; }, 0.0f, lowCut, 45.0f},
        {"low cut above 88", [](PhraseAndPause& p) { p.lowRatioDb = 0.0f; }, 0.0f, lowCut, 88.0f},
        {"presence below -1.6", [](PhraseAndPause& p) { p.presenceRatioDb = 5.0f; }, 0.0f, presence, -1.6f},
        {"presence inside", [](PhraseAndPause& p) { p.presenceRatioDb = -30.0f; }, 0.0f, presence, 1.7f},
        {"presence above 1.8", [](PhraseAndPause& p) { p.presenceRatioDb = -40.0f; }, 0.0f, presence, 1.8f},
        {"threshold below -43", [](PhraseAndPause& p) { p.peakAboveDb = 2.0f; }, -30.0f, threshold, -43.0f},
        {"threshold inside", [](PhraseAndPause&) {}, -20.0f, threshold, -31.0268f},
        {"threshold above -8", [](PhraseAndPause&) {}, 10.0f, threshold, -8.0f},
        {"ratio inside", [](PhraseAndPause& p) { p.voiceSpreadDb = 12.5f; }, 0.0f, ratio, 2.2451f},
        {"ratio above 2.8", wide, 0.0f, ratio, 2.8f},
        {"release inside", [](PhraseAndPause& p) { p.voiceSpreadDb = 12.5f; }, 0.0f, release, 122.550f},
        {"release above 165", wide, 0.0f, release, 165.0f},
        {"de-esser amount inside", [&](PhraseAndPause& p) { sibilant(p, -10.0f); }, 0.0f, amount, 51.0f},
        {"de-esser amount above 60", [&](PhraseAndPause& p) { sibilant(p, -4.0f); }, 0.0f, amount, 60.0f},
        {"de-esser range inside", [&](PhraseAndPause& p) { sibilant(p, -10.0f); }, 0.0f, range, 6.6f},
        {"de-esser range above 8", [&](PhraseAndPause& p) { sibilant(p, 0.0f); }, 0.0f, range, 8.0f},
        {"expander below -75", [](PhraseAndPause&) {}, -30.0f, gate, -75.0f},
        {"expander inside", [](PhraseAndPause&) {}, 0.0f, gate, -52.0101f},
        {"expander above -20", [](PhraseAndPause& p) { p.noiseDb = -40.0f; p.voiceDb = -12.0f; p.voiceSpreadDb = 6.0f; p.peakAboveDb = 2.0f; }, 20.0f, gate, -20.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PhraseAndPause p;
        c.shape(p);
        const auto s = suggestAdaptiveTone(p.make(), c.gainDb);
        // Every case must give a made suggestion before its value is read.
        ASSERT_EQ(s.status, 0);
        // A tolerance of 0.001 dB, tight enough to pin derived values such as -31.0268.
        EXPECT_NEAR(c.read(s), c.expected, 1.0e-3f);
    }
}

TEST(AdaptiveToneSuggestion, GroupsAppearOnlyWhenAsked)
{
    // Quiet lows, centred presence, no sibilance, a steady phrase and an
    // uneven pause: a made suggestion with nothing to adjust.
    PhraseAndPause flat;
    flat.lowRatioDb = -40.0f;
    flat.voiceSpreadDb = 2.0f;
    flat.noiseSpreadDb = 10.0f;
    // This shape is a made suggestion in which no group is present.
    const auto s = suggestAdaptiveTone(flat.make(), 0.0f);
    ASSERT_EQ(s.status, 0);
    EXPECT_FALSE(s.hasAdjustments());

    // The expander needs a steady pause (rank 85 - rank 15 <= 6 dB) over -68 dB
    // and the voice's rank 65 at least 20 dB over its median.
    struct Case
    {
        const char* name;
        float noise, noiseSpread, voice, voiceSpread;
        bool present;
    };
    // 6 dB of pause spread passes and 9 fails; a pause at exactly -68 dB fails, so the pause must
    // be strictly above it.
    const Case cases[] = {
        {"steady pause", -60.0f, 6.0f, -20.0f, 2.0f, true},
        {"uneven pause", -60.0f, 9.0f, -20.0f, 2.0f, false},
        {"pause at -68 dB", -68.0f, 2.0f, -20.0f, 2.0f, false},
        {"voice 20.9 dB over the pause", -38.0f, 0.0f, -20.0f, 20.0f, true},
        {"voice 18.9 dB over the pause", -36.0f, 0.0f, -20.0f, 20.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PhraseAndPause p;
        p.noiseDb = c.noise;
        p.noiseSpreadDb = c.noiseSpread;
        p.voiceDb = c.voice;
        p.voiceSpreadDb = c.voiceSpread;
        // A small peak margin keeps each case a made suggestion, so only the expander rule varies.
        p.peakAboveDb = 2.0f;
        const auto e = suggestAdaptiveTone(p.make(), 0.0f);
        ASSERT_EQ(e.status, 0);
        EXPECT_EQ(e.expander.has_value(), c.present);
    }
}
