// The aftervoice driven as the engine drives it: a trigger level that follows
// the speaker and the processed pair. The phrase audio carries a unique value
// per sample (or a tone) so what the memory holds and how it plays can be
// read off the output.
#include "effects/Aftervoice.h"
#include "support/AllocationCounter.h"
#include "ToneMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using namespace talvery;
using dsp::Aftervoice;
using dsp::AftervoiceParameters;

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::unique_ptr<Aftervoice> aftervoiceAt (double rate)
{
    auto aftervoice = std::make_unique<Aftervoice>();
    aftervoice->setSampleRate (rate);
    return aftervoice;
}

AftervoiceParameters memoryWith (float window, float pitch, float decay, float orbit)
{
    return { true, 100.0f, window, pitch, decay, -40.0f, orbit };
}

// Ticks the aftervoice over `audio` (both sides) with a constant trigger
// level; returns the left output.
std::vector<float> feed (Aftervoice& a, const AftervoiceParameters& p, const std::vector<float>& audio, float trigger,
                         std::vector<float>* right = nullptr)
{
    std::vector<float> out (audio.size());
    if (right != nullptr)
        right->resize (audio.size());
    for (std::size_t i = 0; i < audio.size(); ++i)
    {
        float l = audio[i], r = audio[i];
        a.tick (l, r, trigger, p);
        out[i] = l;
        if (right != nullptr)
            (*right)[i] = r;
    }
    return out;
}

std::vector<float> silence (double rate, double seconds) { return std::vector<float> (static_cast<std::size_t> (seconds * rate), 0.0f); }

TEST (Aftervoice, APhraseThenSilenceStartsOneMemoryOfItsLastWindow)
{
    for (const double rate : rates)
    {
        auto a = aftervoiceAt (rate);
        const auto p = memoryWith (240.0f, 0.0f, 1.6f, 0.0f);
        // One second of phrase, each sample its own value.
        std::vector<float> phrase (static_cast<std::size_t> (rate));
        for (std::size_t i = 0; i < phrase.size(); ++i)
            phrase[i] = 0.05f + static_cast<float> (i) * 1.0e-6f;
        feed (*a, p, phrase, 0.5f);
        ASSERT_TRUE (a->loud);

        const auto hundredMs = static_cast<std::size_t> (std::floor (0.1 * rate));
        const float quietBelow = static_cast<float> (0.65 * std::pow (10.0, -40.0 / 20.0));
        std::size_t lastLoud = 0, firstQuiet = 0, started = 0;
        for (std::size_t i = 1; started == 0; ++i)
        {
            ASSERT_LT (i, static_cast<std::size_t> (rate));
            float l = 0.0f, r = 0.0f;
            a->tick (l, r, 0.0f, p);
            if (a->loud)
                lastLoud = i;
            if (firstQuiet == 0 && a->envelope <= quietBelow)
                firstQuiet = i;
            if (a->playing)
                started = i;
        }
        // The floor(0.1 R)-th sample whose envelope is below 0.65 x threshold.
        EXPECT_EQ (started, firstQuiet + hundredMs - 1) << rate;
        EXPECT_EQ (lastLoud + 1, firstQuiet) << rate;
        EXPECT_EQ (a->replayCount, 1u);

        // Only the last window before the mark, oldest first: the phrase's
        // tail and the quiet samples captured while the envelope fell.
        const auto n = static_cast<std::size_t> (std::floor (0.24 * rate));
        ASSERT_EQ (a->memoryLength, n) << rate;
        for (std::size_t j = 0; j < n; ++j)
        {
            const auto at = phrase.size() + lastLoud - n + j; // input sample index, phrase first
            const float expected = at < phrase.size() ? phrase[at] : 0.0f;
            ASSERT_EQ (a->memory[0][j], expected) << rate << " at " << j;
            ASSERT_EQ (a->memory[1][j], expected) << rate << " at " << j;
        }

        // The memory plays once; more silence starts nothing.
        feed (*a, p, silence (rate, 2.0), 0.0f);
        EXPECT_FALSE (a->playing);
        EXPECT_EQ (a->replayCount, 1u);
    }
}

TEST (Aftervoice, ALevelBetweenTheHysteresisBoundsKeepsTheState)
{
    const double rate = 48000.0;
    const auto p = memoryWith (240.0f, 0.0f, 1.6f, 0.0f);
    const auto threshold = static_cast<float> (std::pow (10.0, -40.0 / 20.0));
    auto quiet = aftervoiceAt (rate), loud = aftervoiceAt (rate);
    const auto audio = silence (rate, 1.0);
    feed (*quiet, p, audio, threshold);
    EXPECT_FALSE (quiet->loud);
    EXPECT_FALSE (quiet->armed);
    feed (*loud, p, silence (rate, 0.2), 10.0f * threshold);
    ASSERT_TRUE (loud->loud);
    feed (*loud, p, audio, threshold);
    EXPECT_TRUE (loud->loud);
    EXPECT_FALSE (loud->playing);
    EXPECT_EQ (loud->replayCount, 0u);
}

// A blip whose envelope just passes 1.35 x threshold: the envelope then
// takes 25 ms x ln(1.35 / 0.65), 18.3 ms, to fall back below 0.65 x.
std::vector<float> blipTrigger (double rate, float threshold)
{
    const std::size_t k = static_cast<std::size_t> (std::lround (3.0 * rate / 48000.0));
    const double alpha = 1.0 / (rate * 0.002);
    const auto v = static_cast<float> (1.003 * 1.35 * threshold / (1.0 - std::pow (1.0 - alpha, static_cast<double> (k))));
    std::vector<float> trigger (static_cast<std::size_t> (0.3 * rate), 0.0f);
    std::fill (trigger.begin(), trigger.begin() + static_cast<std::ptrdiff_t> (k), v);
    return trigger;
}

TEST (Aftervoice, TwentyMillisecondsMustBeCapturedSinceSwitchingOn)
{
    for (const double rate : rates)
    {
        const AftervoiceParameters p { true, 100.0f, 240.0f, 0.0f, 1.6f, -12.0f, 0.0f };
        const auto trigger = blipTrigger (rate, static_cast<float> (std::pow (10.0, -12.0 / 20.0)));
        for (const double onBefore : { 0.0, 0.5 })
        {
            auto a = aftervoiceAt (rate);
            feed (*a, p, silence (rate, onBefore), 0.0f);
            for (const float level : trigger)
            {
                float l = 0.1f, r = 0.1f;
                a->tick (l, r, level, p);
            }
            ASSERT_EQ (a->armed, false) << rate;
            if (onBefore == 0.0)
            {
                EXPECT_LT (static_cast<double> (a->markFill), 0.02 * rate) << rate;
                EXPECT_EQ (a->replayCount, 0u) << rate;
            }
            else
            {
                // The blip was as short, but the ring had been filling for half a second.
                EXPECT_EQ (a->replayCount, 1u) << rate;
                EXPECT_EQ (a->memoryLength, static_cast<std::uint64_t> (std::floor (0.24 * rate))) << rate;
            }
        }
    }
}

TEST (Aftervoice, SpeakingAgainFadesTheMemoryOutAndTheNextPauseStartsANewOne)
{
    for (const double rate : rates)
    {
        auto a = aftervoiceAt (rate);
        const auto p = memoryWith (200.0f, 0.0f, 5.0f, 0.0f);
        // DC audio throughout, so the memory is DC and the output above the
        // input is the memory's gain itself.
        const std::vector<float> dc (static_cast<std::size_t> (0.5 * rate), 0.3f);
        feed (*a, p, dc, 0.5f);
        feed (*a, p, dc, 0.0f);
        ASSERT_TRUE (a->playing);
        ASSERT_EQ (a->replayCount, 1u);

        // The voice comes back: from that tick the memory sounds for 20 ms,
        // fading linearly to nothing.
        const auto fade = static_cast<std::size_t> (std::floor (0.02 * rate));
        std::size_t rose = 0, stopped = 0;
        std::vector<float> out;
        for (std::size_t i = 1; i < static_cast<std::size_t> (0.4 * rate); ++i)
        {
            float l = 0.3f, r = 0.3f;
            a->tick (l, r, 0.5f, p);
            if (rose == 0 && a->loud)
                rose = i;
            if (rose != 0)
                out.push_back (l - 0.3f);
            if (rose != 0 && stopped == 0 && ! a->playing)
                stopped = i;
        }
        ASSERT_NE (rose, 0u);
        EXPECT_EQ (stopped - rose + 1, fade) << rate;
        for (std::size_t j = 0; j + 1 < fade; ++j)
            ASSERT_LT (out[j + 1], out[j]) << rate << " at " << j;
        EXPECT_NEAR (out[fade / 2] / out[0], 0.5, 0.01) << rate;
        for (std::size_t j = fade; j < out.size(); ++j)
            ASSERT_EQ (out[j], 0.0f) << rate << " at " << j;

        // The new phrase's own audio, then 100 ms of quiet, gives a second memory.
        feed (*a, p, std::vector<float> (static_cast<std::size_t> (0.3 * rate), -0.2f), 0.5f);
        feed (*a, p, silence (rate, 0.3), 0.0f);
        EXPECT_TRUE (a->playing);
        EXPECT_EQ (a->replayCount, 2u);
        EXPECT_EQ (a->memory[0][0], -0.2f);
    }
}

// Plays a memory of a 1 kHz tone; returns the left output of the memory alone.
std::vector<float> playedTone (double rate, const AftervoiceParameters& p, std::vector<float>* right = nullptr)
{
    auto a = aftervoiceAt (rate);
    feed (*a, p, test::sineWave (rate, 1000.0, 0.5, 0.6), 0.5f);
    auto out = feed (*a, p, silence (rate, 1.0), 0.0f, right);
    EXPECT_EQ (a->replayCount, 1u);
    return out;
}

TEST (Aftervoice, PitchPlaysTheMemoryAtHalfOrDoubleSpeed)
{
    struct Case
    {
        float pitch;
        double hz;
    };
    for (const double rate : rates)
        for (const Case c : { Case { -12.0f, 500.0 }, Case { 12.0f, 2000.0 }, Case { 0.0f, 1000.0 }, Case { -40.0f, 500.0 } })
        {
            // A 240 ms memory holds 240 whole cycles, so it loops seamlessly.
            const auto out = playedTone (rate, memoryWith (240.0f, c.pitch, 5.0f, 0.0f));
            const auto from = static_cast<std::size_t> (0.3 * rate), to = static_cast<std::size_t> (0.7 * rate);
            EXPECT_NEAR (test::crossingHz (out, from, to, rate), c.hz, 0.002 * c.hz) << rate << " " << c.pitch;
        }
}

TEST (Aftervoice, OrbitZeroCentresTheMemoryAndFullOrbitKeepsItsPower)
{
    for (const double rate : rates)
    {
        std::vector<float> right;
        const auto centred = playedTone (rate, memoryWith (240.0f, 0.0f, 5.0f, 0.0f), &right);
        const auto from = static_cast<std::size_t> (0.2 * rate);
        for (std::size_t i = from; i < centred.size(); ++i)
            ASSERT_NEAR (centred[i], right[i], 1.0e-5f) << rate << " at " << i;

        // DC memory at orbit 100 %: left^2 + right^2 = 2 (g x 0.5)^2 while the pan swings.
        auto a = aftervoiceAt (rate), b = aftervoiceAt (rate);
        const auto orbiting = memoryWith (240.0f, 0.0f, 5.0f, 100.0f), still = memoryWith (240.0f, 0.0f, 5.0f, 0.0f);
        const std::vector<float> dc (static_cast<std::size_t> (0.5 * rate), 0.5f), after (static_cast<std::size_t> (1.5 * rate), 0.5f);
        feed (*a, orbiting, dc, 0.5f);
        feed (*b, still, dc, 0.5f);
        std::vector<float> ar, br;
        auto al = feed (*a, orbiting, after, 0.0f, &ar);
        auto bl = feed (*b, still, after, 0.0f, &br);
        for (auto* v : { &al, &ar, &bl, &br })
            for (auto& y : *v)
                y -= 0.5f;
        float widest = 0.0f;
        for (std::size_t i = from; i < al.size(); ++i)
        {
            ASSERT_NEAR (al[i] * al[i] + ar[i] * ar[i], 2.0f * bl[i] * bl[i], 1.0e-5f) << rate << " at " << i;
            ASSERT_EQ (bl[i], br[i]) << rate << " at " << i;
            widest = std::max (widest, std::abs (al[i] - ar[i]) / (std::abs (bl[i]) + 1.0e-9f));
        }
        EXPECT_GT (widest, 1.0f) << rate;
    }
}

TEST (Aftervoice, DecayGivesTheMemoryItsLengthFadeInAndFadeOut)
{
    for (const double rate : rates)
        for (const float decay : { 0.2f, 1.0f })
        {
            auto a = aftervoiceAt (rate);
            const auto p = memoryWith (240.0f, 0.0f, decay, 0.0f);
            // DC audio throughout: the memory is DC 0.5 and the output above
            // the input is the memory's gain times 0.5.
            feed (*a, p, std::vector<float> (static_cast<std::size_t> (0.5 * rate), 0.5f), 0.5f);
            std::vector<float> out;
            std::size_t begin = 0;
            for (std::size_t i = 0; i < static_cast<std::size_t> (1.5 * rate); ++i)
            {
                float l = 0.5f, r = 0.5f;
                a->tick (l, r, 0.0f, p);
                if (a->playing && begin == 0)
                    begin = i;
                if (begin != 0)
                    out.push_back (l - 0.5f);
            }
            const auto length = static_cast<std::size_t> (std::floor (rate * decay));
            // Its first sample is silent (the fade-in starts at 0), its last
            // within the lifetime, and nothing after.
            EXPECT_EQ (out[0], 0.0f);
            EXPECT_GT (out[length - 1], 0.0f) << rate << " " << decay;
            for (std::size_t j = length; j < out.size(); ++j)
                ASSERT_EQ (out[j], 0.0f) << rate << " at " << j;
            // 60 dB over the decay time, 15 ms in, 20 ms out; tap 0.5.
            const double d = decay;
            for (const double seconds : { 0.0075, 0.5 * d, d - 0.01 })
            {
                const auto j = static_cast<std::size_t> (std::lround (seconds * rate));
                const double t = static_cast<double> (j) / rate;
                const double in = std::min (t / 0.015, 1.0), out20 = std::min ((std::floor (d * rate) - static_cast<double> (j)) / (0.02 * rate), 1.0);
                EXPECT_NEAR (out[j], 0.5 * std::exp (-6.907755 * t / d) * in * out20, 1.0e-6) << rate << " " << d << " at " << t;
            }
        }
}

TEST (Aftervoice, ControlsTakeTheirDefaultsWhenNotFiniteAndThenTheirRanges)
{
    const AftervoiceParameters defaults { true, 35.0f, 240.0f, 7.0f, 1.6f, -55.0f, 70.0f };
    struct Case
    {
        AftervoiceParameters given, meant;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { { true, nan, nan, nan, nan, nan, nan }, defaults },
        { { true, inf, -inf, inf, -inf, inf, -inf }, defaults },
        { { true, 150.0f, 10.0f, -30.0f, 9.0f, 0.0f, 200.0f }, { true, 100.0f, 80.0f, -12.0f, 5.0f, -12.0f, 100.0f } },
        { { true, -5.0f, 900.0f, 30.0f, 0.01f, -120.0f, -8.0f }, { true, 0.0f, 400.0f, 12.0f, 0.2f, -80.0f, 0.0f } },
    };
    const double rate = 48000.0;
    const auto phrase = test::sineWave (rate, 300.0, 0.4, 0.8);
    for (const auto& c : cases)
    {
        auto a = aftervoiceAt (rate), b = aftervoiceAt (rate);
        std::vector<float> ar, br;
        const auto given = feed (*a, c.given, phrase, 0.5f, &ar), meant = feed (*b, c.meant, phrase, 0.5f, &br);
        EXPECT_EQ (given, meant) << c.given.mixPercent;
        EXPECT_EQ (ar, br) << c.given.mixPercent;
        EXPECT_EQ (feed (*a, c.given, silence (rate, 1.0), 0.0f), feed (*b, c.meant, silence (rate, 1.0), 0.0f)) << c.given.mixPercent;
        EXPECT_EQ (a->replayCount, b->replayCount);
    }
}

TEST (Aftervoice, EnabledOutputIsAlwaysSanitisedAndOffAndFadedIsUntouched)
{
    auto a = aftervoiceAt (48000.0);
    auto p = memoryWith (240.0f, 0.0f, 1.6f, 50.0f);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float in, out;
    };
    for (const Case c : { Case { nan, 0.0f }, Case { inf, 0.0f }, Case { -inf, 0.0f }, Case { 1.0e6f, 16.0f },
                          Case { -1.0e6f, -16.0f }, Case { 1.0e-30f, 0.0f }, Case { 0.25f, 0.25f } })
    {
        float l = c.in, r = -c.in;
        a->tick (l, r, c.in, p);
        EXPECT_EQ (l, c.out) << c.in;
        EXPECT_EQ (r, c.out == 0.0f ? 0.0f : -c.out) << c.in;
    }
    // A memory plays through extreme input and the detector recovers from it.
    feed (*a, p, test::sineWave (48000.0, 200.0, 0.5, 0.4), 0.5f);
    feed (*a, p, silence (48000.0, 0.3), 0.0f);
    ASSERT_TRUE (a->playing);
    for (const float x : { nan, inf, -inf, 1.0e6f })
    {
        float l = x, r = x;
        a->tick (l, r, x, p);
        EXPECT_TRUE (std::isfinite (l) && std::abs (l) <= 16.0f);
    }
    EXPECT_TRUE (std::isfinite (a->envelope));
    feed (*a, p, silence (48000.0, 0.5), 0.0f);
    EXPECT_FALSE (a->loud);

    // Off: the mix fades over 20 ms, then everything clears but the rings.
    p.enabled = false;
    feed (*a, p, silence (48000.0, 0.5), 0.0f);
    EXPECT_FALSE (a->active);
    EXPECT_EQ (a->writeIndex, 0u);
    EXPECT_EQ (a->replayCount, 0u);
    EXPECT_FALSE (a->playing);
    for (const float x : { nan, inf, 1.0e6f, 1.0e-30f })
    {
        float l = x, r = x;
        a->tick (l, r, 1.0f, p);
        EXPECT_EQ (std::memcmp (&l, &x, sizeof x), 0) << x;
        EXPECT_EQ (std::memcmp (&r, &x, sizeof x), 0) << x;
    }
}

TEST (Aftervoice, TickAllocatesNothingEvenWhenAMemoryStarts)
{
    auto a = aftervoiceAt (48000.0);
    const auto p = memoryWith (400.0f, 5.0f, 1.0f, 70.0f);
    const auto phrase = test::sineWave (48000.0, 220.0, 0.5, 0.6);
    test::AllocationScope scope;
    for (int round = 0; round < 2; ++round)
    {
        for (const float x : phrase)
        {
            float l = x, r = x;
            a->tick (l, r, 0.5f, p);
        }
        for (std::size_t i = 0; i < 24000; ++i)
        {
            float l = 0.0f, r = 0.0f;
            a->tick (l, r, 0.0f, p);
        }
    }
    EXPECT_EQ (a->replayCount, 2u);
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.deallocations(), 0u);
}
} // namespace
