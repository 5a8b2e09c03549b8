// The voice mix runs some of its per-voice arithmetic side by side in vector
// lanes. Each lane form is checked bit for bit against the one-at-a-time
// arithmetic it stands for, over every scene kind and awkward values (signed
// zeros, subnormals, out-of-range and non-finite samples).
#include "engine/ConsonantProtector.h"
#include "engine/DelayLine.h"
#include "engine/Noise.h"
#include "engine/SampleGuard.h"
#include "engine/VoiceMixLanes.h"

#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace
{
using namespace talvery;
using dsp::FourLanes;
using dsp::FourMasks;

// The scene voices one at a time, as the voice mix used to form them.
dsp::SceneSums sceneVoiceByVoice (const std::array<std::pair<float, float>, 4>& o,
                                  const std::array<std::pair<float, float>, 4>& p, const std::array<int, 4>& kinds,
                                  bool smoothEngine, float leadLeft, float leadRight, const std::array<float, 8>& taps,
                                  const std::array<float, 4>& w)
{
    dsp::SceneSums sums;
    for (std::size_t m = 1; m <= 4; ++m)
    {
        const int k = kinds[m - 1];
        const auto om = o[m - 1];
        const auto pm = p[m - 1];
        auto e = om;
        if (k == 1 || k == 2 || k == 4 || k == 7)
        {
            const float b = smoothEngine && k == 1 ? 0.3f : 0.65f;
            e = { om.first + (pm.first - om.first) * b, om.second + (pm.second - om.second) * b };
        }
        if (k == 3)
            e = { (e.first + leadLeft) * 0.5f, (e.second + leadRight) * 0.5f };
        const float tapLeft = taps[m - 1];
        const float tapRight = taps[m + 3];
        sums.echoFrame[m - 1] = e.first + 0.35f * tapLeft;
        sums.echoFrame[m + 3] = e.second + 0.35f * tapRight;
        const float outLeft = k == 7 ? e.first + 0.3f * tapLeft : e.first;
        const float outRight = k == 7 ? e.second + 0.3f * tapRight : e.second;
        const float wm = w[m - 1];
        sums.left += outLeft * wm;
        sums.right += outRight * wm;
        sums.power += 0.5f * wm * (outLeft * outLeft + outRight * outRight);
    }
    return sums;
}

// Bit for bit, except that any NaN matches any NaN: which operand's NaN an
// addition hands on is the compiler's choice of operand order, in either form.
bool same (float a, float b) { return test::sameBits (a, b) || (std::isnan (a) && std::isnan (b)); }

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float tiny = std::numeric_limits<float>::denorm_min();

TEST (VoiceMixLanes, SceneLanesMatchTheVoiceByVoiceMixBitForBit)
{
    // Sample values the lanes must treat exactly as the scalar form does.
    const std::array<float, 16> values { 0.0f, -0.0f, 0.25f, -0.7f, 1.0e-30f, -tiny, 16.0f, -16.0f,
                                         3.0e38f, -3.0e38f, 0.123456f, -0.5f, 1.0f, inf, -inf, nan };
    const std::array<float, 5> weightRows[] = { { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                                                { 0.25f, 0.25f, 0.25f, 0.25f, 0.0f },
                                                { 0.06f, 0.14f, 0.24f, 0.56f, 0.0f } };
    std::size_t pick = 0;
    const auto next = [&] { return values[(pick = (pick * 7 + 3) % 101) % values.size()]; };
    int compared = 0;
    for (const bool smoothEngine : { false, true })
        for (int first = -1; first <= 8; ++first)
            for (const auto& w5 : weightRows)
                for (int round = 0; round < 40; ++round)
                {
                    // Every kind passes through every lane, next to different kinds.
                    const std::array<int, 4> kinds { first, (first + 2) % 9, (first + 4 + round) % 9,
                                                     (first + 7 + round / 3) % 9 };
                    std::array<std::pair<float, float>, 4> o, p;
                    for (std::size_t m = 0; m < 4; ++m)
                    {
                        o[m] = { next(), next() };
                        // Half the rounds, the character passes its input on (vector off).
                        p[m] = round % 2 == 0 ? o[m] : std::pair { next(), next() };
                    }
                    std::array<float, 8> taps;
                    for (auto& t : taps)
                        t = next();
                    const float leadLeft = next(), leadRight = next();
                    const std::array<float, 4> w { w5[0], w5[1], w5[2], w5[3] };

                    const auto want = sceneVoiceByVoice (o, p, kinds, smoothEngine, leadLeft, leadRight, taps, w);
                    const auto got = dsp::mixSceneLanes (
                        FourLanes { o[0].first, o[1].first, o[2].first, o[3].first },
                        FourLanes { o[0].second, o[1].second, o[2].second, o[3].second },
                        FourLanes { p[0].first, p[1].first, p[2].first, p[3].first },
                        FourLanes { p[0].second, p[1].second, p[2].second, p[3].second },
                        FourMasks { kinds[0], kinds[1], kinds[2], kinds[3] }, smoothEngine, leadLeft, leadRight,
                        taps.data(), FourLanes { w[0], w[1], w[2], w[3] });

                    SCOPED_TRACE (testing::Message() << "kinds " << kinds[0] << " " << kinds[1] << " " << kinds[2] << " " << kinds[3]
                                                     << " smooth " << smoothEngine << " round " << round);
                    for (std::size_t i = 0; i < 8; ++i)
                        ASSERT_TRUE (same (got.echoFrame[i], want.echoFrame[i]))
                            << "echo line " << i << ": " << got.echoFrame[i] << " against " << want.echoFrame[i];
                    ASSERT_TRUE (same (got.left, want.left)) << got.left << " against " << want.left;
                    ASSERT_TRUE (same (got.right, want.right)) << got.right << " against " << want.right;
                    ASSERT_TRUE (same (got.power, want.power)) << got.power << " against " << want.power;
                    ++compared;
                }
    EXPECT_EQ (compared, 2 * 10 * 4 * 40);
}
TEST (VoiceMixLanes, FourSamplesSumTheirVoicesAsOneSampleDoes)
{
    // Every four voices drawn from values with signed zeros (+0 + -0 is +0,
    // -0 + -0 is -0), a subnormal, overflowing and cancelling values,
    // infinities and a NaN, as the first sample; the other three samples
    // hold the same voices rotated. Each lane of the four-sample sum must be
    // the one-sample sum of its own sample.
    const float values[] = { 0.0f, -0.0f, -tiny, 1.0f, -1.0f, 3.0e38f, -inf, nan };
    constexpr std::size_t n = std::size (values);
    std::size_t compared = 0;
    for (std::size_t t = 0; t < n * n * n * n; ++t)
    {
        const std::array<float, 4> v { values[t % n], values[t / n % n], values[t / (n * n) % n], values[t / (n * n * n)] };
        std::array<FourLanes, 4> parts;
        for (std::size_t i = 0; i < 4; ++i)
            parts[i] = FourLanes { v[i % 4], v[(i + 1) % 4], v[(i + 2) % 4], v[(i + 3) % 4] };
        const FourLanes sums = dsp::sumVoicesOfFour (parts[0], parts[1], parts[2], parts[3]);
        for (std::size_t i = 0; i < 4; ++i, ++compared)
            ASSERT_TRUE (same (sums[i], dsp::sumVoices (parts[i]))) << t << " sample " << i;
    }
    EXPECT_EQ (compared, 4 * n * n * n * n);
    // The one-sample sum adds from +0 in voice order.
    EXPECT_TRUE (test::sameBits (dsp::sumVoices (FourLanes { -0.0f, -0.0f, -0.0f, -0.0f }), 0.0f));
    EXPECT_EQ (dsp::sumVoices (FourLanes { 3.0e38f, 3.0e38f, -3.0e38f, 1.0f }), inf);
}

TEST (VoiceMixLanes, QuietMixEndOfFourIsEachSamplesEnd)
{
    // The end of a quiet mix four samples at once against one sample's end
    // written out as the mix forms it (nothing vocoded, fallback at 0, the
    // colour chain resting, no breath draws, no width taps), over mix values
    // with signed zeros, subnormals, values the guard flushes or holds at 16,
    // with and without the voice, a vocoder amount and breath levels of +-0
    // and NaN. A side that is not finite must leave all four untouched.
    const float mixes[] = { 0.25f, -0.0f, 0.0f, tiny, -1.0e-21f, 40.0f, -17.5f, 0.7f, -0.3f, 3.0e38f, inf, nan };
    const float levels[] = { 0.0f, -0.0f, 0.0f, nan };
    constexpr std::size_t n = std::size (mixes);
    int fours = 0, refused = 0;
    for (const float voiceWeight : { 0.0f, 1.0f, 0.4f })
        for (const float width : { 1.0f, 0.0f, 2.3f })
            for (const float amount : { 0.0f, 0.3f })
                for (std::size_t a = 0; a < n; ++a)
                    for (std::size_t b = 0; b < n; ++b)
                    {
                        std::array<float, 4> left, right, amounts, breath, octaveLeft, octaveRight;
                        for (std::size_t i = 0; i < 4; ++i)
                        {
                            left[i] = mixes[(a + i) % n];
                            right[i] = mixes[(b + 5 * i) % n];
                            amounts[i] = amount;
                            breath[i] = levels[(a + b + i) % 4];
                            octaveLeft[i] = i == 2 ? -0.0f : 0.01f * static_cast<float> (i);
                            octaveRight[i] = 0.0f;
                        }
                        std::array<float, 4> wetLeft, wetRight;
                        wetLeft.fill (99.0f);
                        wetRight.fill (99.0f);
                        const bool four = dsp::quietMixEndOfFour (left.data(), right.data(), amounts.data(), breath.data(),
                                                                  octaveLeft.data(), octaveRight.data(), voiceWeight,
                                                                  width, wetLeft.data(), wetRight.data());
                        bool finite = true;
                        for (std::size_t i = 0; i < 4; ++i)
                        {
                            // One sample's end.
                            const float vocoded = 0.0f;
                            std::array<float, 2> pair { left[i], right[i] };
                            for (float& xc : pair)
                                xc += (vocoded - xc) * amounts[i];
                            finite = finite && std::isfinite (pair[0]) && std::isfinite (pair[1]);
                            for (float& xc : pair)
                                xc = xc + (dsp::guardSample (xc) + breath[i] - xc) * voiceWeight;
                            const float mid = (pair[0] + pair[1]) * 0.5f, side = (pair[0] - pair[1]) * 0.5f;
                            const float endLeft = mid + side * width + octaveLeft[i];
                            const float endRight = mid - side * width + octaveRight[i];
                            if (four)
                                ASSERT_TRUE (test::sameBits (wetLeft[i], endLeft) && test::sameBits (wetRight[i], endRight))
                                    << a << " " << b << " " << i << " " << voiceWeight << " " << width << " " << amount
                                    << ": " << wetLeft[i] << ", " << wetRight[i] << " against " << endLeft << ", " << endRight;
                        }
                        ASSERT_EQ (four, finite) << a << " " << b;
                        if (! four)
                        {
                            ++refused;
                            for (std::size_t i = 0; i < 4; ++i)
                                ASSERT_TRUE (wetLeft[i] == 99.0f && wetRight[i] == 99.0f);
                        }
                        fours += four;
                    }
    EXPECT_GT (fours, 500);
    EXPECT_GT (refused, 500);
}

TEST (VoiceMixLanes, HarmonyGatesStepAsFourGlides)
{
    // Each gate's own step: a 10 ms glide toward open or shut, flushed below 1e-20.
    const auto glide = [] (float g, float target, float step)
    {
        const float x = g + (target - g) * step;
        return std::abs (x) < 1.0e-20f ? 0.0f : x;
    };
    const std::array<float, 9> gateValues { 0.0f, -0.0f, 1.0f, 0.5f, 0.99999994f, 1.0e-20f, 2.0e-20f, tiny, nan };
    const std::array<float, 4> hzValues { 0.0f, -0.0f, 220.0f, -1.0f };
    int compared = 0;
    for (const float step : { 0.0020811f, 1.0f })
        for (const bool voiced : { false, true })
            for (const bool chordBound : { false, true })
                for (const float hz : hzValues)
                    for (int notes = -1; notes <= 5; ++notes)
                        for (std::size_t first = 0; first < gateValues.size(); ++first)
                        {
                            std::array<float, 4> gates;
                            for (std::size_t h = 0; h < 4; ++h)
                                gates[h] = gateValues[(first + 2 * h) % gateValues.size()];
                            std::array<float, 4> want;
                            for (int h = 1; h <= 4; ++h)
                            {
                                const bool open = voiced && (! chordBound || (hz > 0.0f && notes >= h));
                                want[h - 1] = glide (gates[h - 1], open ? 1.0f : 0.0f, step);
                            }
                            dsp::stepHarmonyGates (gates, voiced, chordBound, hz, notes, step);
                            for (std::size_t h = 0; h < 4; ++h)
                                ASSERT_TRUE (same (gates[h], want[h]))
                                    << "gate " << h + 1 << " voiced " << voiced << " bound " << chordBound << " hz " << hz
                                    << " notes " << notes << ": " << gates[h] << " against " << want[h];
                            ++compared;
                        }
    EXPECT_EQ (compared, 2 * 2 * 2 * 4 * 7 * 9);
}

TEST (VoiceMixLanes, ColourSectionRestsOnlyWithBothStatesZeroAndFiniteInputs)
{
    constexpr double dinf = std::numeric_limits<double>::infinity();
    constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
    constexpr double dtiny = std::numeric_limits<double>::denorm_min();
    const std::array<double, 7> states { 0.0, -0.0, dtiny, -1.0e-25, 0.5, dinf, dnan };
    const std::array<double, 8> inputs { 0.0, -0.0, dtiny, 0.25, -16.0, std::numeric_limits<double>::max(), -dinf,
                                         dnan };
    int resting = 0;
    for (const double z1l : states)
        for (const double z2r : states)
            for (const double xl : inputs)
                for (const double xr : inputs)
                    for (const bool onLeft : { false, true })
                    {
                        dsp::BiquadPair sections;
                        // One state of each lane under test, the others at +0 or -0.
                        sections.z1 = onLeft ? dsp::StereoLanes { z1l, -0.0 } : dsp::StereoLanes { 0.0, z1l };
                        sections.z2 = onLeft ? dsp::StereoLanes { -0.0, z2r } : dsp::StereoLanes { z2r, 0.0 };
                        const dsp::StereoLanes x { xl, xr };
                        const bool want = sections.z1[0] == 0.0 && sections.z1[1] == 0.0 && sections.z2[0] == 0.0
                                          && sections.z2[1] == 0.0 && std::isfinite (xl) && std::isfinite (xr);
                        ASSERT_EQ (dsp::colourRests (sections, x), want)
                            << "z1 " << z1l << " z2 " << z2r << " x " << xl << ", " << xr << " left " << onLeft;
                        resting += want ? 1 : 0;
                    }
    EXPECT_EQ (resting, 2 * 2 * 2 * 6 * 6); // both states +-0, both inputs finite, either lane layout
}
// The consonant protector one channel at a time, as it used to step.
struct ChannelByChannelProtector
{
    float dryLow[2] = { 0.0f, 0.0f }, wetLow[2] = { 0.0f, 0.0f };
    float split = 0.0f, envelopeStep = 0.0f;
    float dryFull = 0.0f, dryHigh = 0.0f, blendValue = 0.0f, wetHigh = 0.0f, highGain = 1.0f;

    void tick (float& wetLeft, float& wetRight, float dryLeft, float dryRight, float amountPercent, bool gate)
    {
        float* wet[2] = { &wetLeft, &wetRight };
        const float dry[2] = { dryLeft, dryRight };
        float full = 0.0f, dryHighPower = 0.0f, wetHighPower = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            dryLow[c] = dsp::flushTiny (dryLow[c] + (dry[c] - dryLow[c]) * split);
            wetLow[c] = dsp::flushTiny (wetLow[c] + (*wet[c] - wetLow[c]) * split);
            const float dh = dry[c] - dryLow[c];
            const float wh = *wet[c] - wetLow[c];
            full += dry[c] * dry[c];
            dryHighPower += dh * dh;
            wetHighPower += wh * wh;
        }
        dryFull = dsp::flushTiny (dryFull + (0.5f * full - dryFull) * envelopeStep);
        dryHigh = dsp::flushTiny (dryHigh + (0.5f * dryHighPower - dryHigh) * envelopeStep);
        wetHigh = dsp::flushTiny (wetHigh + (0.5f * wetHighPower - wetHigh) * envelopeStep);
        float share = 1.0f;
        if (gate)
            share = std::clamp ((dryHigh / std::max (dryFull, 1.0e-12f) - 0.12f) / 0.38f, 0.0f, 1.0f);
        blendValue += (amountPercent * share * 0.01f - blendValue) * envelopeStep;
        if (blendValue < 1.0e-6f)
            blendValue = 0.0f;
        const float target = (dryHigh > 1.0e-12f && wetHigh > 1.0e-12f)
                                 ? std::clamp (std::sqrt (dryHigh / wetHigh), 0.5f, 2.0f)
                                 : 1.0f;
        highGain += (target - highGain) * (envelopeStep * 0.25f);
        if (blendValue == 0.0f)
            return;
        const float scale = (highGain - 1.0f) * blendValue;
        for (int c = 0; c < 2; ++c)
            *wet[c] = *wet[c] + (*wet[c] - wetLow[c]) * scale;
    }
};

TEST (VoiceMixLanes, ConsonantProtectorStepsBothSidesAsChannelByChannel)
{
    // Stretches of protection on and off, voiced and not, over noise of
    // different levels, a dry high band alone, signed zeros, values that
    // decay into the flush and the guard's limits.
    struct Stretch
    {
        int samples;
        float amount;
        bool gate;
        float dryLevel, wetLevel;
    };
    const Stretch stretches[] = { { 2000, 100.0f, false, 0.5f, 0.05f }, { 1500, 50.0f, true, 0.2f, 0.4f },
                                  { 3000, 0.0f, true, 0.3f, 0.3f },     { 800, 100.0f, true, 0.0f, 0.2f },
                                  { 4000, 0.0f, false, 1.0e-19f, 0.0f }, { 500, 75.0f, false, 16.0f, 16.0f },
                                  { 3000, 25.0f, true, 0.01f, 1.0f } };
    for (const double rate : test::rates)
    {
        dsp::ConsonantProtector lanes;
        lanes.prepare (rate);
        ChannelByChannelProtector reference;
        reference.split = lanes.splitCoefficient();
        reference.envelopeStep = lanes.envelopeCoefficient();
        dsp::Noise noise;
        int at = 0;
        for (const auto& stretch : stretches)
            for (int i = 0; i < stretch.samples; ++i, ++at)
            {
                const float dryLeft = noise.draw() * stretch.dryLevel;
                const float dryRight = i % 97 == 3 ? -0.0f : noise.draw() * stretch.dryLevel;
                float wetLeft = noise.draw() * stretch.wetLevel;
                float wetRight = i % 89 == 5 ? -0.0f : noise.draw() * stretch.wetLevel;
                float refLeft = wetLeft, refRight = wetRight;
                lanes.tick (wetLeft, wetRight, dryLeft, dryRight, stretch.amount, stretch.gate);
                reference.tick (refLeft, refRight, dryLeft, dryRight, stretch.amount, stretch.gate);
                ASSERT_TRUE (test::sameBits (wetLeft, refLeft) && test::sameBits (wetRight, refRight))
                    << "sample " << at << " at " << rate << " Hz: " << wetLeft << ", " << wetRight << " against "
                    << refLeft << ", " << refRight;
                ASSERT_TRUE (test::sameBits (lanes.blend(), reference.blendValue)) << at;
                ASSERT_TRUE (test::sameBits (lanes.highBandGain(), reference.highGain)) << at;
            }
        EXPECT_EQ (lanes.blend(), reference.blendValue);
    }
}
TEST (VoiceMixLanes, ConsonantProtectorRestsOnlyWhereItsStepsWould)
{
    // Runs at amount +-0 from a blend of +0, resting steps against steps:
    // wherever restedExactly accepts the run's end, every output and every
    // state must be what the steps give. Huge, infinite and NaN dry input
    // (a share that is not finite would make the blend NaN) must be refused.
    struct Run
    {
        float amount;
        float dryLevel;
        float special; // put on the dry left at sample 100
        float swing;   // both dry sides at -swing over samples 100-149, then +swing for three
        bool expectedExact;
    };
    // A swing of 1.2e19 keeps the full dry power finite but overflows the
    // dry high band's (the low state stands opposite the input): the high
    // envelope alone goes inf, then NaN.
    const Run runs[] = { { 0.0f, 0.3f, 0.0f, 0.0f, true },     { -0.0f, 0.05f, 0.0f, 0.0f, true },
                         { 0.0f, 16.0f, -0.0f, 0.0f, true },   { 0.0f, 1.0e-19f, 0.0f, 0.0f, true },
                         { 0.0f, 0.3f, nan, 0.0f, false },     { 0.0f, 0.3f, inf, 0.0f, false },
                         { 0.0f, 0.3f, 2.0e19f, 0.0f, false }, { 0.0f, 0.3f, 0.0f, 1.2e19f, false } };
    const auto sameLanes = [] (FourLanes a, FourLanes b)
    {
        for (int i = 0; i < 4; ++i)
            if (! test::sameBits (a[i], b[i]))
                return false;
        return true;
    };
    dsp::ConsonantProtector protector;
    protector.prepare (48000.0);
    int refused = 0, nanBlends = 0;
    for (const auto& run : runs)
    {
        dsp::Noise noise;
        auto stepped = protector.running(), rested = stepped;
        ASSERT_TRUE (dsp::ConsonantProtector::rests (rested, run.amount));
        bool same = true;
        for (int i = 0; i < 3000; ++i)
        {
            const float swing = i >= 100 && i < 150 ? -run.swing : i >= 150 && i < 153 ? run.swing : 0.0f;
            const float dryLeft = (i == 100 ? run.special : 0.0f) + swing + noise.draw() * run.dryLevel;
            const float dryRight = swing + noise.draw() * run.dryLevel;
            float wetLeft = noise.draw() * 0.2f, wetRight = i % 7 == 0 ? -0.0f : noise.draw() * 0.4f;
            float restLeft = wetLeft, restRight = wetRight;
            const bool gate = (i / 50) % 3 != 0;
            protector.step (stepped, wetLeft, wetRight, dryLeft, dryRight, run.amount, gate);
            protector.step<true> (rested, restLeft, restRight, dryLeft, dryRight, run.amount, gate);
            same = same && test::sameBits (wetLeft, restLeft) && test::sameBits (wetRight, restRight)
                   && sameLanes (stepped.lows, rested.lows) && sameLanes (stepped.envelopes, rested.envelopes)
                   && test::sameBits (stepped.blend, rested.blend) && test::sameBits (stepped.highGain, rested.highGain);
        }
        const bool exact = dsp::ConsonantProtector::restedExactly (rested);
        EXPECT_EQ (exact, run.expectedExact) << run.dryLevel << " " << run.special;
        if (exact)
            EXPECT_TRUE (same) << run.dryLevel << " " << run.special;
        else
            ++refused;
        // Where the steps' blend went NaN, resting must have been refused.
        if (std::isnan (stepped.blend))
        {
            EXPECT_FALSE (exact) << run.special;
            ++nanBlends;
        }
    }
    EXPECT_EQ (refused, 4);
    EXPECT_GE (nanBlends, 3); // the refusal matters: there the steps' blend went NaN
    EXPECT_FALSE (dsp::ConsonantProtector::rests (protector.running(), 10.0f));
}

TEST (VoiceMixLanes, GuardedSamplesCrossARestingSectionUnchanged)
{
    // The colour chain skips guarding again after a section at rest: that
    // holds because the guard never gives -0 and keeps what it already held.
    const std::array<float, 18> values { 0.0f, -0.0f, nan, -nan, 1.0e-20f, -1.0e-20f, 9.99e-21f, tiny, -tiny,
                                         16.0f, -16.0f, 16.000002f, -17.0f, std::numeric_limits<float>::max(),
                                         inf, -inf, 0.3f, -0.7f };
    for (const float x : values)
    {
        const float guarded = dsp::guardSample (x);
        EXPECT_FALSE (guarded == 0.0f && std::signbit (guarded)) << x;
        const auto rested = static_cast<float> (static_cast<double> (guarded) + 0.0);
        EXPECT_TRUE (test::sameBits (dsp::guardSample (rested), guarded)) << x;
        EXPECT_TRUE (test::sameBits (rested, guarded)) << x;
    }
}
// The colour chain as it stepped each section in turn, guarding every output.
dsp::StereoLanes stepOneColourSection (dsp::BiquadPair& sections, bool flat, dsp::StereoLanes x)
{
    if (flat && sections.z1[0] == 0.0 && sections.z1[1] == 0.0 && sections.z2[0] == 0.0 && sections.z2[1] == 0.0
        && std::isfinite (x[0]) && std::isfinite (x[1]))
        return x + 0.0;
    return sections.step (x);
}

dsp::ColourOutputs colourSectionBySection (std::array<dsp::BiquadPair, 3>& sections, const std::array<bool, 3>& flat,
                                           dsp::StereoLanes x, bool coloured)
{
    const auto guarded = [] (dsp::StereoLanes v)
    { return std::array<float, 2> { dsp::guardSample (static_cast<float> (v[0])), dsp::guardSample (static_cast<float> (v[1])) }; };
    dsp::ColourOutputs out;
    out.brightened = guarded (stepOneColourSection (sections[0], flat[0], x));
    const auto body = guarded (stepOneColourSection (sections[1], flat[1], dsp::StereoLanes { out.brightened[0], out.brightened[1] }));
    const auto toned = stepOneColourSection (sections[2], flat[2], dsp::StereoLanes { body[0], body[1] });
    if (coloured)
        out.toned = guarded (toned);
    return out;
}

// Colour section designs: 0 the identity, 1 a 0 dB section with resonant
// poles (passes at rest, but a state left in it rings down), 2 a boost.
dsp::BiquadPair colourDesign (int kind)
{
    dsp::BiquadPair d;
    if (kind == 1)
    {
        d.a1 = d.b1 = dsp::StereoLanes { -1.6, -1.5 };
        d.a2 = d.b2 = dsp::StereoLanes { 0.7, 0.65 };
    }
    else if (kind == 2)
    {
        d.b0 = dsp::StereoLanes { 1.2, 1.1 };
        d.b1 = dsp::StereoLanes { -1.5, -1.45 };
        d.b2 = dsp::StereoLanes { 0.6, 0.62 };
        d.a1 = dsp::StereoLanes { -1.6, -1.5 };
        d.a2 = dsp::StereoLanes { 0.7, 0.65 };
    }
    return d;
}

TEST (VoiceMixLanes, ColourChainMatchesSectionBySection)
{
    // Designs: the identity, a 0 dB section with resonant poles (flat: passes
    // at rest, but a state left over from a boost rings down through it) and
    // a boost. A section switches from a boost to flat midway, as when the
    // colour returns to 0 dB, so that its state decays through the flush.
    const auto design = colourDesign;
    const auto take = [] (dsp::BiquadPair& into, const dsp::BiquadPair& from)
    {
        into.b0 = from.b0;
        into.b1 = from.b1;
        into.b2 = from.b2;
        into.a1 = from.a1;
        into.a2 = from.a2;
    };
    const auto sameLanes = [] (dsp::StereoLanes a, dsp::StereoLanes b)
    { return std::memcmp (&a, &b, sizeof a) == 0; };
    int rested = 0;
    for (int kinds = 0; kinds < 27; ++kinds)
        for (const bool coloured : { false, true })
        {
            const std::array<int, 3> kind { kinds % 3, kinds / 3 % 3, kinds / 9 };
            std::array<dsp::BiquadPair, 3> lanes, reference;
            std::array<bool, 3> flat;
            for (std::size_t i = 0; i < 3; ++i)
            {
                lanes[i] = reference[i] = design (kind[i]);
                flat[i] = kind[i] != 2;
            }
            dsp::Noise noise;
            for (int n = 0; n < 12000; ++n)
            {
                if (n == 3000) // every boost returns to 0 dB with its state left ringing
                    for (std::size_t i = 0; i < 3; ++i)
                        if (! flat[i])
                        {
                            take (lanes[i], design (1));
                            take (reference[i], design (1));
                            flat[i] = true;
                        }
                // Noise, then silence long enough for the states to reach rest,
                // then noise again with signed zeros, values past the guard and
                // a lone infinity at the end.
                float l = n < 2000 || n >= 9000 ? noise.draw() * 0.5f : 0.0f;
                float r = n % 7 == 0 ? -0.0f : l * 0.75f;
                if (n == 9500)
                    l = 40.0f;
                if (n == 9600)
                    r = tiny;
                if (n == 11999)
                    l = inf;
                const dsp::StereoLanes x { l, r };
                const bool resting = flat[1] && lanes[1].z1[0] == 0.0 && lanes[1].z1[1] == 0.0
                                     && lanes[1].z2[0] == 0.0 && lanes[1].z2[1] == 0.0;
                const auto got = dsp::stepColourChain (lanes, flat, x, coloured);
                const auto want = colourSectionBySection (reference, flat, x, coloured);
                SCOPED_TRACE (testing::Message() << "kinds " << kind[0] << kind[1] << kind[2] << " coloured "
                                                 << coloured << " sample " << n);
                for (std::size_t ch = 0; ch < 2; ++ch)
                {
                    ASSERT_TRUE (test::sameBits (got.brightened[ch], want.brightened[ch]));
                    ASSERT_TRUE (test::sameBits (got.toned[ch], want.toned[ch]))
                        << got.toned[ch] << " against " << want.toned[ch];
                }
                for (std::size_t i = 0; i < 3; ++i)
                    ASSERT_TRUE (sameLanes (lanes[i].z1, reference[i].z1) && sameLanes (lanes[i].z2, reference[i].z2))
                        << "section " << i;
                rested += resting && coloured ? 1 : 0;
            }
        }
    EXPECT_GT (rested, 100000) << "the body section's rest is where the guard is skipped";
}
} // namespace

namespace
{
// The colour run's rest against the chain stepped on every sample: designs
// that pass at rest (the identity, a resonant 0 dB section) or not (a boost),
// states at rest or left ringing, and pairs that are finite, signed zeros,
// past the guard or not finite (which must end the rest for the run).
TEST (VoiceMixLanes, ColourRunRestsExactlyWhileTheChainWould)
{
    const auto design = colourDesign;
    const auto sameLanes = [] (dsp::StereoLanes a, dsp::StereoLanes b) { return std::memcmp (&a, &b, sizeof a) == 0; };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Case
    {
        const char* name;
        std::array<int, 3> kinds;
        double leftState; // a state left in the body section's left lane (0: at rest, -0: a signed rest)
        float odd;        // a value dropped into the run at sample 40
        bool rests;       // whether the run starts at rest
    };
    const Case cases[] = {
        { "identity, finite", { 0, 0, 0 }, 0.0, 0.25f, true },
        { "resonant flat, signed zero state", { 1, 1, 1 }, -0.0, -0.0f, true },
        { "flat, past the guard", { 0, 1, 0 }, 0.0, 40.0f, true },
        { "flat, subnormal", { 1, 0, 1 }, 0.0, tiny, true },
        { "flat, infinity ends the rest", { 1, 1, 0 }, 0.0, inf, true },
        { "flat, NaN ends the rest", { 0, 0, 1 }, 0.0, nan, true },
        { "flat, state ringing", { 1, 1, 1 }, 1.0e-3, 0.5f, false },
        { "boost in the middle", { 0, 2, 0 }, 0.0, 0.5f, false },
    };
    for (const auto& c : cases)
        for (const bool coloured : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.name << ", coloured " << coloured);
            std::array<dsp::BiquadPair, 3> run, reference;
            std::array<bool, 3> flat;
            for (std::size_t i = 0; i < 3; ++i)
            {
                run[i] = reference[i] = design (c.kinds[i]);
                flat[i] = c.kinds[i] != 2;
            }
            run[1].z1[0] = reference[1].z1[0] = c.leftState;
            bool resting = dsp::colourChainRests (run, flat);
            ASSERT_EQ (resting, c.rests);
            dsp::Noise noise;
            for (int n = 0; n < 400; ++n)
            {
                float l = noise.draw() * 0.5f;
                float r = n % 5 == 0 ? -0.0f : (n % 7 == 0 ? 0.0f : l * -0.75f);
                if (n == 40)
                    l = c.odd;
                if (n == 41)
                    r = c.odd;
                const dsp::StereoLanes x { l, r };
                const auto got = dsp::stepColourRun (run, flat, x, coloured, resting);
                const auto want = dsp::stepColourChain (reference, flat, x, coloured);
                SCOPED_TRACE (testing::Message() << "sample " << n);
                for (std::size_t ch = 0; ch < 2; ++ch)
                {
                    ASSERT_TRUE (test::sameBits (got.brightened[ch], want.brightened[ch]));
                    ASSERT_TRUE (test::sameBits (got.toned[ch], want.toned[ch]));
                }
                for (std::size_t i = 0; i < 3; ++i)
                    ASSERT_TRUE (sameLanes (run[i].z1, reference[i].z1) && sameLanes (run[i].z2, reference[i].z2))
                        << "section " << i;
            }
            const bool endsRest = ! std::isfinite (c.odd);
            EXPECT_EQ (resting, c.rests && ! endsRest);
        }
}
} // namespace
