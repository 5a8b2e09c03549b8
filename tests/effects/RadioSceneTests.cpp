// The radio scene measured from outside: when its gate opens and closes, what
// its cues and beds add to the voice and at what level, how suspension fades
// it, and what extreme input does to it.
#include "effects/RadioScene.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using namespace talvery;
using namespace talvery::ui;
using dsp::RadioScene;

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

// Compares bit patterns, so NaN matches itself and +0 differs from -0, unlike ==.
bool sameBits (float a, float b)
{
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}

int liveLatency (double rate)
{
    // 20 ms rounded up: 960 samples at 48 kHz, 882 at 44.1 kHz and 1920 at 96 kHz.
    return static_cast<int> (std::ceil (0.02 * rate));
}

State sceneOn()
{
    State s;
    s.set (radioSceneEnabled, 1.0f);
    return s;
}

float threshold (const State& s)
{
    // Converts the state's threshold key from dB to a linear amplitude.
    return std::pow (10.0f, s[radioSceneThreshold] / 20.0f);
}

// Ticks the scene with a constant trigger and a silent voice n times;
// returns the last added sample (left).
float run (RadioScene& scene, const State& s, float trigger, std::size_t n, int latency = 960)
{
    // The default latency of 960 samples is liveLatency at 48 kHz. Left and right are zeroed on
    // every tick, so the returned value is only what the scene added.
    float l = 0.0f, r = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
    {
        l = r = 0.0f;
        scene.tick (l, r, trigger, s, false, latency);
    }
    return l;
}

RadioScene preparedAt (double rate)
{
    RadioScene scene;
    scene.prepare (rate);
    return scene;
}

// ---------------------------------------------------------------------------

TEST (RadioSceneGate, OpensWithin1MsOfATriggerStep)
{
    for (double rate : rates)
    {
        auto scene = preparedAt (rate);
        const auto s = sceneOn();
        run (scene, s, 0.0f, 1000);
        EXPECT_EQ (scene.gateState(), RadioScene::idle);
        std::size_t n = 0;
        // Feeds the step one sample at a time and stops on the first sample where an opening has
        // started, giving up after one second.
        while (scene.openingsStarted() == 0 && n < static_cast<std::size_t> (rate))
        {
            run (scene, s, 4.0f * threshold (s), 1);
            ++n;
        }
        // 1 ms is 48 samples at 48 kHz and 44.1 at 44.1 kHz, so at most 44 samples there.
        EXPECT_LE (static_cast<double> (n), 0.001 * rate) << rate;
        EXPECT_EQ (scene.gateState(), RadioScene::speaking);
        // The opening cue must play on voice 0, as an opening and not a closing.
        EXPECT_TRUE (scene.cueVoice (0).active);
        EXPECT_FALSE (scene.cueVoice (0).closing);
        EXPECT_GE (scene.lastOpeningVariant(), 0);
    }
}

// Between 0.65 and 1.35 x threshold the gate keeps whatever state it is in.
TEST (RadioSceneGate, HysteresisKeepsTheGateState)
{
    const auto s = sceneOn();
    const float t = threshold (s);
    auto scene = preparedAt (48000.0);

    // 1.3 x threshold is under the 1.35 opening bound, so half a second of it leaves the gate
    // idle.
    run (scene, s, 1.3f * t, 24000);
    EXPECT_EQ (scene.gateState(), RadioScene::idle);
    EXPECT_EQ (scene.openingsStarted(), 0u);

    run (scene, s, 1.5f * t, 4800);
    EXPECT_EQ (scene.gateState(), RadioScene::speaking);
    // 0.7 is above the 0.65 bound, so speaking continues and no quiet samples are counted.
    run (scene, s, 0.7f * t, 24000);
    EXPECT_EQ (scene.gateState(), RadioScene::speaking);
    EXPECT_EQ (scene.quietSamples(), 0u);

    run (scene, s, 0.5f * t, 4800);
    EXPECT_EQ (scene.gateState(), RadioScene::holding);
    const auto quiet = scene.quietSamples();
    // During the hold, 1.3 does not count as speech either: the quiet count keeps growing by
    // exactly one per tick.
    run (scene, s, 1.3f * t, 4800);
    EXPECT_EQ (scene.gateState(), RadioScene::holding);
    EXPECT_EQ (scene.quietSamples(), quiet + 4800);
    EXPECT_EQ (scene.openingsStarted(), 1u);
}

// Speaking again during the hold plays neither a closing nor a new opening.
TEST (RadioSceneGate, SpeakingDuringTheHoldPlaysNoCue)
{
    const auto s = sceneOn();
    const float t = threshold (s);
    auto scene = preparedAt (48000.0);
    run (scene, s, 4.0f * t, 4800);
    for (int k = 0; k < 3; ++k)
    {
        run (scene, s, 0.0f, 48000); // one second of a two-second hold
        EXPECT_EQ (scene.gateState(), RadioScene::holding);
        run (scene, s, 4.0f * t, 4800);
        EXPECT_EQ (scene.gateState(), RadioScene::speaking);
    }
    // Three returns during the hold still leave one opening and no closing.
    EXPECT_EQ (scene.openingsStarted(), 1u);
    EXPECT_EQ (scene.closingsStarted(), 0u);
}

// The closing cue starts on quiet sample ceil (hold x rate + latency).
TEST (RadioSceneGate, ClosingCueStartsAfterHoldPlusLatency)
{
    struct Case
    {
        double rate;
        float shortHold;
        std::uint64_t due;
    };
    // The due sample is ceil(hold x rate + latency): 2 x 48000 + 960 = 96960, 2 x 44100 + 882 =
    // 89082, 2 x 96000 + 1920 = 193920, and with the short hold 0.25 x 48000 + 960 = 12960.
    const Case cases[] = { { 48000.0, 0.0f, 96960 }, { 44100.0, 0.0f, 89082 }, { 96000.0, 0.0f, 193920 },
                           { 48000.0, 1.0f, 12960 } };
    for (const auto& c : cases)
    {
        auto s = sceneOn();
        s.set (radioSceneShortHold, c.shortHold);
        s.set (radioSceneVariation, 3.0f);
        auto scene = preparedAt (c.rate);
        const int latency = liveLatency (c.rate);
        run (scene, s, 0.3f, 4800, latency);
        // Ticks one sample at a time up to the sample before the due one, checking that no closing
        // starts early.
        while (scene.quietSamples() + 1 < c.due)
        {
            run (scene, s, 0.0f, 1, latency);
            ASSERT_EQ (scene.closingsStarted(), 0u) << c.rate;
        }
        EXPECT_EQ (scene.gateState(), RadioScene::holding);
        // This tick brings the quiet count to due. It must start the closing cue and move the gate
        // to closed.
        run (scene, s, 0.0f, 1, latency);
        EXPECT_EQ (scene.quietSamples(), c.due) << c.rate;
        EXPECT_EQ (scene.closingsStarted(), 1u) << c.rate;
        EXPECT_EQ (scene.gateState(), RadioScene::closed);
        // Variation 3 must select closing variant 2, one less than the key.
        EXPECT_EQ (scene.lastClosingVariant(), 2);
        const bool closingPlays = scene.cueVoice (0).closing || scene.cueVoice (1).closing;
        EXPECT_TRUE (closingPlays);

        // Once the cue has played the transmission is over.
        run (scene, s, 0.0f, static_cast<std::size_t> (c.rate));
        EXPECT_EQ (scene.gateState(), RadioScene::idle);
        // The quiet count must stop growing once the gate has closed.
        EXPECT_EQ (scene.quietSamples(), c.due);
    }
}

// Empty variant masks mute the cues; the gate and the beds run on.
TEST (RadioSceneGate, EmptyMasksPlayNoCueButGateAndBedsRun)
{
    auto s = sceneOn();
    // Zero masks leave no variant to choose, which the scene must report as -1.
    s.set (radioSceneOpenVariants, 0.0f);
    s.set (radioSceneCloseVariants, 0.0f);
    s.set (radioSceneBackgroundEnabled, 1.0f);
    s.set (radioSceneShortHold, 1.0f);
    auto scene = preparedAt (48000.0);
    run (scene, s, 0.3f, 48000);
    EXPECT_EQ (scene.gateState(), RadioScene::speaking);
    EXPECT_EQ (scene.openingsStarted(), 1u);
    EXPECT_EQ (scene.lastOpeningVariant(), -1);
    // After a second of speech, bed 1 must have reached nearly full level.
    EXPECT_GT (scene.bedLevel (1), 0.99f);
    // Half a second of quiet passes the short hold's 12960 samples, so the closing is counted even
    // though there is no cue to play.
    run (scene, s, 0.0f, 24000);
    EXPECT_EQ (scene.closingsStarted(), 1u);
    EXPECT_EQ (scene.lastClosingVariant(), -1);
    for (int v = 0; v < RadioScene::cueVoices; ++v)
        EXPECT_FALSE (scene.cueVoice (v).active);
    // The bed fades out after the close, then the gate is idle again.
    run (scene, s, 0.0f, 96000);
    // The bed's level must reach exactly zero by the time the gate reports idle.
    EXPECT_EQ (scene.gateState(), RadioScene::idle);
    EXPECT_EQ (scene.bedLevel (1), 0.0f);
}

// ---------------------------------------------------------------------------

// What the scene adds is the cue, at the cue level relative to the voice peak,
// scaled by the scene gain, through the cue filter when it is on; on both
// sides, with the voice passing through.
TEST (RadioSceneLevels, CueFollowsTheVoicePeakAndLevels)
{
    struct Case
    {
        float cueLevel, boost;
        bool filter;
    };
    // Combined gains of -14 dB, +1 dB and 0 dB; the last case runs through the cue filter.
    const Case cases[] = { { -20.0f, 6.0f, false }, { -11.0f, 12.0f, false }, { -12.0f, 12.0f, true } };
    for (double rate : rates)
        for (const auto& c : cases)
        {
            auto s = sceneOn();
            s.set (radioSceneVariation, 5.0f);
            s.set (radioSceneStart, 2.0f);
            s.set (radioSceneCueLevel, c.cueLevel);
            s.set (radioSceneBeepBoost, c.boost);
            s.set (radioSceneBeepFilter, c.filter ? 1.0f : 0.0f);
            const float peak = 0.25f;
            auto scene = preparedAt (rate);
            dsp::RadioCue reference;
            // A standalone cue started with fixed arguments is the model the scene's added signal
            // is compared against.
            reference.start (rate, 2, 4, false, true);
            dsp::RadioCueFilter filter;
            filter.sampleRate = rate;
            // The cue level plus the beep boost as a linear gain; for the first case 10^(-14/20)
            // is about 0.2.
            const double gain = std::pow (10.0, (c.cueLevel + c.boost) / 20.0);
            bool started = false;
            double worst = 0.0, loudest = 0.0;
            for (int i = 0; i < static_cast<int> (0.3 * rate); ++i)
            {
                const float voice = 0.1f * static_cast<float> (std::sin (0.05 * i));
                float l = voice, r = -voice;
                scene.tick (l, r, peak, s, false, 960);
                if (i % 64 == 0)
                    filter.configure (s);
                started = started || scene.openingsStarted() > 0;
                // The reference cue starts on the tick where the scene first reports an opening,
                // so both begin on the same sample.
                const float cue = started ? reference.tick (rate, true) : 0.0f;
                const double expected = scene.gain() * peak * gain * filter.tick (c.filter, cue);
                worst = std::max (worst, std::abs ((l - voice) - expected));
                // The right input is -voice, so this checks that the same amount is added to both
                // channels.
                EXPECT_NEAR (r + voice, l - voice, 1.0e-7);
                loudest = std::max (loudest, std::abs (expected));
            }
            EXPECT_GT (loudest, 0.01) << rate;
            // The added signal must match the model to within 1e-6 on every sample.
            EXPECT_LT (worst, 1.0e-6) << rate << " " << c.cueLevel + c.boost << " dB";
        }
}

// A reset scene renders the same input exactly as a freshly prepared one.
TEST (RadioSceneLevels, ResetRendersLikeFresh)
{
    auto s = sceneOn();
    s.set (radioSceneBackgroundEnabled, 1.0f);
    s.set (radioSceneBackground, 2.0f);
    s.set (radioSceneBeepFilter, 1.0f);
    s.set (radioSceneShortHold, 1.0f);
    const auto render = [&s] (RadioScene& scene) {
        std::vector<float> out;
        for (int i = 0; i < 40000; ++i)
        {
            const float x = i < 12000 ? 0.3f * static_cast<float> (std::sin (0.03 * i)) : 0.0f;
            float l = x, r = x;
            scene.tick (l, r, x, s, false, 960);
            out.push_back (l);
        }
        return out;
    };
    auto fresh = preparedAt (48000.0);
    const auto first = render (fresh);
    auto used = preparedAt (48000.0);
    render (used);
    for (int i = 0; i < 3000; ++i) // stop mid-cue, the filter ringing
    {
        float l = 0.3f, r = 0.3f;
        used.tick (l, r, 0.3f, s, false, 960);
    }
    used.reset();
    // Requires exact float equality for all 40000 left samples.
    EXPECT_EQ (render (used), first);
}

TEST (RadioSceneBeds, Bed9EventRateFollowsDensityAndVariant)
{
    struct Case
    {
        float variation;
        double perSecond;
    };
    for (const Case c : { Case { 1.0f, 26.5 }, Case { 6.0f, 37.0 } })
    {
        auto s = sceneOn();
        s.set (radioSceneBackgroundEnabled, 1.0f);
        s.set (radioSceneBackground, 9.0f);
        s.set (radioSceneDensity, 100.0f);
        s.set (radioSceneVariation, c.variation);
        auto scene = preparedAt (48000.0);
        // One minute of loud trigger keeps the gate speaking, so the bed keeps running the whole
        // time.
        run (scene, s, 0.3f, 60 * 48000);
        // The background variant must be the variation key minus one.
        EXPECT_EQ (scene.backgroundVariant(), static_cast<int> (c.variation) - 1);
        // Events over the minute, averaged per second, must fall within 2 of the expected rate for
        // each variant.
        EXPECT_NEAR (static_cast<double> (scene.bedEvents (9)) / 60.0, c.perSecond, 2.0) << c.variation;
        // Beds are numbered from 1 to bedCount; only the selected bed 9 may produce events.
        for (int b = 1; b <= RadioScene::bedCount; ++b)
            if (b != 9)
                EXPECT_EQ (scene.bedEvents (b), 0u);
    }
}

// A bed's level rises with an 80 ms time constant; ducking at 100 % takes
// 24 dB off the bed while the voice speaks.
TEST (RadioSceneBeds, LevelRiseAndDucking)
{
    for (double rate : rates)
    {
        auto s = sceneOn();
        s.set (radioSceneBackgroundEnabled, 1.0f);
        s.set (radioSceneBackground, 4.0f);
        s.set (radioSceneStart, 0.0f);
        s.set (radioSceneEnd, 0.0f);
        auto ducked = s, plain = s;
        ducked.set (radioSceneDuck, 100.0f);
        plain.set (radioSceneDuck, 0.0f);
        auto a = preparedAt (rate), b = preparedAt (rate);
        // 80 ms in samples. After this span a first-order rise from 0 should stand at 1 - e^-1,
        // about 0.632.
        const auto tau = static_cast<std::size_t> (0.08 * rate);
        run (a, ducked, 0.3f, tau);
        run (b, plain, 0.3f, tau);
        // The bed starts running on the first loud sample, a few samples in.
        EXPECT_NEAR (a.bedLevel (4), 1.0 - std::exp (-1.0), 0.01) << rate;

        // One more second lets the level and the duck settle before the outputs are compared.
        run (a, ducked, 0.3f, static_cast<std::size_t> (rate));
        run (b, plain, 0.3f, static_cast<std::size_t> (rate));
        double worst = 0.0;
        for (int i = 0; i < 2000; ++i)
        {
            // The two scenes were prepared and fed alike, so the ratio of their outputs isolates
            // the duck gain.
            const float x = run (a, ducked, 0.3f, 1);
            const float y = run (b, plain, 0.3f, 1);
            if (std::abs (y) > 1.0e-4f)
                worst = std::max (worst, std::abs (20.0 * std::log10 (std::abs (x / y)) + 24.0));
        }
        // Wherever the plain output is above 1e-4, the ducked scene must be 24 dB lower, within
        // 0.001 dB.
        EXPECT_LT (worst, 1.0e-3) << rate;

        // No ducking once the voice is quiet: the gain glides back to 1.
        run (a, ducked, 0.0f, static_cast<std::size_t> (rate));
        run (b, plain, 0.0f, static_cast<std::size_t> (rate));
        // Exact equality means the ducked scene's gain has returned to exactly 1.
        EXPECT_EQ (run (a, ducked, 0.0f, 1), run (b, plain, 0.0f, 1));
    }
}

// ---------------------------------------------------------------------------

TEST (RadioSceneSuspend, DisabledAndFadedAddsNothing)
{
    auto scene = preparedAt (48000.0);
    const State off;
    dsp::Noise noise (3);
    for (int i = 0; i < 1000; ++i)
    {
        // A single NaN on the right at sample 500 must also pass through untouched.
        const float x = noise.draw(), y = i == 500 ? std::numeric_limits<float>::quiet_NaN() : noise.draw();
        float l = x, r = y;
        // A default State leaves the scene disabled, so even a trigger of 1.0 must add nothing.
        scene.tick (l, r, 1.0f, off, false, 960);
        ASSERT_TRUE (sameBits (l, x) && sameBits (r, y));
    }
    EXPECT_EQ (scene.gateState(), RadioScene::idle);
    // The gain must stay at zero while the scene is disabled.
    EXPECT_EQ (scene.gain(), 0.0f);
}

// Suspension fades the scene with a 20 ms time constant, then clears it;
// afterwards the scene adds nothing, and resuming starts from idle.
TEST (RadioSceneSuspend, FadesThenClearsAndResumesFromIdle)
{
    for (double rate : rates)
    {
        auto s = sceneOn();
        s.set (radioSceneBackgroundEnabled, 1.0f);
        auto scene = preparedAt (rate);
        run (scene, s, 0.3f, static_cast<std::size_t> (0.5 * rate));
        // Half a second of speech must leave the scene gain at exactly 1.
        ASSERT_EQ (scene.gain(), 1.0f);

        const auto tau = static_cast<std::size_t> (0.02 * rate);
        float l = 0.0f, r = 0.0f;
        for (std::size_t i = 0; i < tau; ++i)
            scene.tick (l = 0.0f, r = 0.0f, 0.3f, s, true, 960);
        // After one 20 ms time constant of suspension the gain must be within 0.005 of e^-1, and
        // the gate must already be back at idle.
        EXPECT_NEAR (scene.gain(), std::exp (-1.0), 0.005) << rate;
        EXPECT_EQ (scene.gateState(), RadioScene::idle);

        // Runs until the gain reaches exactly zero, for at most one second.
        for (std::size_t i = 0; i < static_cast<std::size_t> (rate) && scene.gain() > 0.0f; ++i)
            scene.tick (l = 0.0f, r = 0.0f, 0.3f, s, true, 960);
        EXPECT_EQ (scene.gain(), 0.0f);
        EXPECT_EQ (scene.bedLevel (1), 0.0f);
        for (int v = 0; v < RadioScene::cueVoices; ++v)
            EXPECT_FALSE (scene.cueVoice (v).active);
        for (int i = 0; i < 100; ++i)
        {
            // Once the scene is cleared, suspended ticks must pass the input bit for bit.
            l = 0.125f, r = -0.5f;
            scene.tick (l, r, 0.3f, s, true, 960);
            ASSERT_TRUE (sameBits (l, 0.125f) && sameBits (r, -0.5f));
        }

        const auto openings = scene.openingsStarted();
        // Resuming with the same loud trigger must count a new opening within 100 samples.
        run (scene, s, 0.3f, 100);
        EXPECT_EQ (scene.gateState(), RadioScene::speaking);
        EXPECT_EQ (scene.openingsStarted(), openings + 1);
    }
}

// ---------------------------------------------------------------------------

TEST (RadioSceneRobustness, ExtremeInputStaysFiniteAndRecovers)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1.0e6f, -1.0e6f };
    auto s = sceneOn();
    s.set (radioSceneBackgroundEnabled, 1.0f);
    s.set (radioSceneShortHold, 1.0f);
    for (float x : bad)
    {
        for (bool onTrigger : { false, true })
        {
            auto scene = preparedAt (48000.0);
            // Half a second at 0.3 first, so the gate is speaking when the bad values arrive.
            run (scene, s, 0.3f, 4800);
            bool finite = true;
            for (int i = 0; i < 14400; ++i)
            {
                float l = onTrigger ? 0.1f : x, r = onTrigger ? -0.1f : x;
                // The bad value goes either into the voice, with a steady 0.3 trigger, or into the
                // trigger, under a small voice.
                scene.tick (l, r, onTrigger ? x : 0.3f, s, false, 960);
                finite = finite && std::isfinite (l) && std::isfinite (r);
            }
            EXPECT_TRUE (finite) << x << " " << onTrigger;
            // A non-finite trigger is silence; a huge one is loud.
            if (onTrigger && ! std::isfinite (x))
                EXPECT_EQ (scene.gateState(), RadioScene::holding) << x;
            else
                EXPECT_EQ (scene.gateState(), RadioScene::speaking) << x;

            // Recovery: the transmission closes and a new one opens as usual.
            run (scene, s, 0.0f, 96000);
            // Two seconds of quiet must close the transmission and return the gate to idle.
            EXPECT_EQ (scene.gateState(), RadioScene::idle) << x;
            const auto openings = scene.openingsStarted();
            // The voice peak the levels follow decays back to the new voice's.
            bool sane = true;
            for (int i = 0; i < 48000; ++i)
            {
                float l = 0.2f, r = 0.2f;
                scene.tick (l, r, 0.2f, s, false, 960);
                // Output must stay finite and within 16 throughout, and fall below 0.5 from 0.8 s
                // on, once the peak that the levels follow has decayed.
                sane = sane && std::isfinite (l) && std::abs (l) <= 16.0f && (i < 38400 || std::abs (l) < 0.5f);
            }
            EXPECT_TRUE (sane) << x;
            EXPECT_EQ (scene.openingsStarted(), openings + 1) << x;
        }
    }
}

TEST (RadioSceneRealtime, TickAndResetAllocateNothing)
{
    auto s = sceneOn();
    s.set (radioSceneBackgroundEnabled, 1.0f);
    s.set (radioSceneBeepFilter, 1.0f);
    s.set (radioSceneShortHold, 1.0f);
    auto scene = preparedAt (48000.0);
    // Counting starts after prepare, so only tick and reset are measured.
    test::AllocationScope scope;
    for (int k = 0; k < 3; ++k)
    {
        // Background 3, 4 and 5 in turn, so switching beds is also counted.
        s.set (radioSceneBackground, static_cast<float> (3 + k));
        run (scene, s, 0.3f, 9600);
        run (scene, s, 0.0f, 24000);
        float l = 0.1f, r = 0.1f;
        // Each round ends with suspended ticks and then a reset.
        for (int i = 0; i < 4800; ++i)
            scene.tick (l, r, 0.3f, s, true, 960);
        scene.reset();
    }
    EXPECT_EQ (scope.allocations(), 0u);
}
} // namespace
