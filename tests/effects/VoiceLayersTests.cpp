/*
 * Tests VoiceLayers, a stereo effect with five modes. It fades toward mixTarget through mix and
 * crossfades between modes through per-mode weights while switching is nonzero, and it counts
 * renders per mode. switchOn prepares a module, sets the mode and the targets, and resets it. The
 * tests then drive tick on the left and right samples in place, or call render for one mode
 * directly. The checks cover the sine lookup, bit-exact bypass once faded out, the swarm's (mode
 * 3) and subharmonic's (mode 2) dry shares, the period tracker and its voiced gate, crossfades
 * that render only audible modes and clear silent ones, the engine's control of the layer,
 * recovery from extreme input and running without allocation.
 */
#include "effects/VoiceLayers.h"
#include "engine/Noise.h"
#include "engine/VocalEngine.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using namespace talvery;
using dsp::VoiceLayers;

using talvery::test::rates;

using talvery::test::sameBits;

std::size_t samples (double rate, double seconds)
{
    // Rounds to the nearest sample, so 44100 Hz for 0.008 s gives 352.8, which rounds to 353.
    return static_cast<std::size_t> (std::llround (rate * seconds));
}

float voiceSample (std::size_t i, double rate, dsp::Noise& noise, float scale = 0.4f)
{
    // A 170 Hz fundamental at 0.7 and a 1210 Hz partial at 0.25, plus 0.05 of the noise
    // generator's draw, all scaled by scale. The noise object carries state across calls.
    const double t = static_cast<double> (i) / rate;
    return scale * static_cast<float> (0.7 * std::sin (2.0 * std::numbers::pi * 170.0 * t)
                                       + 0.25 * std::sin (2.0 * std::numbers::pi * 1210.0 * t))
           + 0.05f * scale * noise.draw();
}

// A 200 Hz train of rectangular pulses, 10 % duty.
float pulseTrain (std::size_t i, double rate, float amplitude)
{
    // The position within the 5 ms cycle is high for its first tenth; at 48 kHz that is 24 of
    // every 240 samples.
    const double position = std::fmod (static_cast<double> (i) * 200.0 / rate, 1.0);
    return position < 0.1 ? amplitude : 0.0f;
}

// A layer module switched on in one mode and settled at full mix.
void switchOn (VoiceLayers& layers, double rate, int mode, float mix = 1.0f, float tone = 0.5f, float response = 0.5f)
{
    // prepare runs before the targets are set, and reset runs last, after the mode and targets are
    // in place.
    layers.prepare (rate);
    layers.mode = mode;
    layers.mixTarget = mix;
    layers.toneTarget = tone;
    layers.responseTarget = response;
    layers.reset();
}

// The amplitude of the component at f in x (projection over the whole
// window; choose windows of whole cycles).
double amplitudeAt (const std::vector<float>& x, double rate, double f)
{
    // Correlates x with a sine and a cosine at f; 2 / N times the magnitude gives the component's
    // peak. A 0.3 sine over whole cycles gives s = 0.15 N, so the result is 0.3.
    double s = 0.0, c = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double phase = 2.0 * std::numbers::pi * f * static_cast<double> (i) / rate;
        s += x[i] * std::sin (phase);
        c += x[i] * std::cos (phase);
    }
    return 2.0 * std::hypot (s, c) / static_cast<double> (x.size());
}

// ---------------------------------------------------------------------------

TEST (VoiceLayers, SineTableAndLookup)
{
    // The table holds 1024 steps per cycle: index 256 is a quarter cycle (1) and 768 is three
    // quarters (-1), and index 1024 closes the cycle at zero.
    EXPECT_EQ (VoiceLayers::sineTable[0], 0.0f);
    EXPECT_EQ (VoiceLayers::sineTable[256], 1.0f);
    EXPECT_EQ (VoiceLayers::sineTable[768], -1.0f);
    EXPECT_NEAR (VoiceLayers::sineTable[1024], 0.0f, 1.0e-6f);
    // sine takes its phase in cycles and wraps values below 0 and above 1, with an error below
    // 2e-5.
    for (const float p : { 0.0f, 0.1f, 0.37f, 0.9999f, 1.25f, 3.13f, -0.2f })
        EXPECT_NEAR (VoiceLayers::sine (p), std::sin (2.0 * std::numbers::pi * p), 2.0e-5) << p;
}

// Disabled and settled: the pair passes bit for bit and no mode renders,
// also after the layer was on and has faded out.
TEST (VoiceLayers, DisabledAndSettledPassesUntouched)
{
    for (const double rate : rates)
        for (int mode = 0; mode < VoiceLayers::modeCount; ++mode)
        {
            VoiceLayers layers;
            switchOn (layers, rate, mode);
            dsp::Noise noise;
            std::size_t i = 0;
            // 0.1 s at full mix, then 0.5 s with mixTarget at 0, after which mix must have reached
            // exactly 0.
            for (; i < samples (rate, 0.1); ++i)
            {
                float l = voiceSample (i, rate, noise), r = -l;
                layers.tick (l, r);
            }
            layers.mixTarget = 0.0f;
            for (; i < samples (rate, 0.6); ++i)
            {
                float l = voiceSample (i, rate, noise), r = 0.5f * l;
                layers.tick (l, r);
            }
            ASSERT_EQ (layers.mix, 0.0f) << "the fade-out settles";
            const auto renders = layers.renders;
            bool same = true;
            // sameBits is needed because NaN never compares equal and -0 compares equal to +0; the
            // tiny value 1e-30 must pass unchanged as well.
            for (const float v : { 0.3f, -0.0f, 1.0e-30f, 40.0f, std::numeric_limits<float>::quiet_NaN() })
            {
                float l = v, r = -v;
                layers.tick (l, r);
                same = same && sameBits (l, v) && sameBits (r, -v);
            }
            EXPECT_TRUE (same) << rate << " Hz, mode " << mode;
            // While faded out, no mode's render counter advances.
            EXPECT_EQ (layers.renders, renders);
        }
}

// Right after a reset the swarm carries only its 0.43 dry share until its
// voices' delays have filled, then the voices join.
TEST (VoiceLayers, SwarmStartsWithItsDryShare)
{
    for (const double rate : rates)
    {
        VoiceLayers layers;
        switchOn (layers, rate, 3, 1.0f, 0.0f, 0.0f);
        dsp::Noise noise;
        // The shortest delay any voice can have at tone 0 and response 0.
        const auto quiet = static_cast<std::size_t> ((0.66 * 0.0075 - 0.0011) * rate);
        bool exact = true, joined = false;
        for (std::size_t i = 0; i < samples (rate, 0.05); ++i)
        {
            const float l = voiceSample (i, rate, noise), r = 0.7f * l;
            // render is called directly, so the mix does not scale the output and the 0.43 share
            // can be compared exactly.
            const auto out = layers.render (3, { l, r });
            if (i < quiet)
                exact = exact && out.first == 0.43f * l && out.second == 0.43f * r;
            else
                joined = joined || out.first != 0.43f * l;
        }
        EXPECT_TRUE (exact) << rate;
        EXPECT_TRUE (joined) << rate;
    }
}

// Without an accepted period the subharmonic render is exactly 0.64 of each
// side: here a 2 kHz tone, far above the tracker's range, at a level whose
// envelope keeps the detector's threshold above what passes its filters.
TEST (VoiceLayers, SubharmonicWithoutPeriodKeepsItsDryShare)
{
    for (const double rate : rates)
    {
        VoiceLayers layers;
        switchOn (layers, rate, 2);
        // Presetting the envelope raises the detector's threshold from the first sample, as the
        // comment above describes.
        layers.envelope = 0.5f;
        bool exact = true;
        for (std::size_t i = 0; i < samples (rate, 0.3); ++i)
        {
            const float l = 0.5f * static_cast<float> (std::sin (2.0 * std::numbers::pi * 2000.0 * static_cast<double> (i) / rate));
            const float r = -0.3f * l;
            const auto out = layers.render (2, { l, r });
            // Each sample must give exactly 0.64 of each side, with no period ever accepted.
            exact = exact && out.first == 0.64f * l && out.second == 0.64f * r && layers.tracker.period == 0.0f;
        }
        EXPECT_TRUE (exact) << rate;
    }
}

// A 200 Hz pulse train: the tracker finds its period, the undertone sits at
// 100 Hz and its level follows the input's envelope.
TEST (VoiceLayers, SubharmonicTracksAnOctaveBelow)
{
    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        VoiceLayers layers;
        switchOn (layers, rate, 2, 1.0f, 0.0f, 0.5f);
        // The 0.2 s window also holds 40 whole cycles of 200 Hz, so both projections fall on whole
        // cycles.
        const auto settle = samples (rate, 0.3), window = samples (rate, 0.2); // 20 cycles of 100 Hz
        std::array<double, 2> fundamental {}, octave {};
        std::size_t i = 0;
        for (std::size_t part = 0; part < 2; ++part)
        {
            // The second part halves the input level, to test that the undertone's level follows
            // the envelope.
            const float amplitude = part == 0 ? 0.4f : 0.2f;
            std::vector<float> undertone;
            for (std::size_t n = 0; n < settle + window; ++n, ++i)
            {
                const float x = pulseTrain (i, rate, amplitude);
                float l = x, r = x;
                layers.tick (l, r);
                if (n >= settle)
                    undertone.push_back (l - 0.64f * x);
            }
            // The accepted period must be within 1 % of rate / 200, which is 240 samples at 48
            // kHz.
            EXPECT_NEAR (layers.tracker.period, rate / 200.0, rate / 200.0 * 0.01);
            EXPECT_EQ (layers.tracker.gate, 1.0f);
            fundamental[part] = amplitudeAt (undertone, rate, 100.0);
            octave[part] = amplitudeAt (undertone, rate, 200.0);
        }
        EXPECT_GT (fundamental[0], 0.01);
        EXPECT_GT (fundamental[0], 10.0 * octave[0]);
        // Halving the input must halve the 100 Hz component, to within 0.05 of the ratio.
        EXPECT_NEAR (fundamental[1] / fundamental[0], 0.5, 0.05);
    }
}

// The voiced gate holds for 2 x trunc (rate / 55) samples after the last
// accepted period, then starts to fall.
TEST (VoiceLayers, SubharmonicGateFallsAfterTwoMaximumPeriods)
{
    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        VoiceLayers layers;
        switchOn (layers, rate, 2);
        // At 44100 Hz this is 2 * trunc (801.8) = 1602 samples.
        const auto limit = 2 * static_cast<std::int64_t> (std::trunc (rate / 55.0));
        if (rate == 48000.0)
            EXPECT_EQ (limit, 1744);
        std::int64_t lastAccepted = -1, firstFall = -1;
        const auto voiced = static_cast<std::int64_t> (samples (rate, 0.3));
        for (std::int64_t i = 0; i < voiced + limit + static_cast<std::int64_t> (0.2 * rate); ++i)
        {
            const float x = i < voiced ? pulseTrain (static_cast<std::size_t> (i), rate, 0.4f) : 0.0f;
            const float gateBefore = layers.tracker.gate;
            float l = x, r = x;
            layers.tick (l, r);
            // A zero sinceAccepted marks the sample on which a period was accepted.
            if (layers.tracker.sinceAccepted == 0)
                lastAccepted = i;
            if (i >= voiced && firstFall < 0 && gateBefore == 1.0f && layers.tracker.gate < 1.0f)
                firstFall = i;
        }
        // The last accepted period must fall within 10 ms of the end of the pulses, so the hold
        // measured from it is the one that follows voicing.
        ASSERT_GE (lastAccepted, voiced - static_cast<std::int64_t> (rate / 100.0));
        // The gate first drops one sample after the hold of limit samples has run out.
        EXPECT_EQ (firstFall - lastAccepted, limit + 1);
        EXPECT_EQ (layers.tracker.gate, 0.0f);
        EXPECT_EQ (layers.tracker.period, 0.0f);
    }
}

// A second switch during a fade keeps every mode with a non-zero weight
// rendering until one mode holds weight 1; a mode whose weight reaches 0 is
// cleared and renders no more.
TEST (VoiceLayers, SwitchDuringAFadeRendersEveryAudibleMode)
{
    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        VoiceLayers layers;
        switchOn (layers, rate, 0);
        dsp::Noise noise;
        std::size_t i = 0;
        auto tick = [&] {
            float l = voiceSample (i, rate, noise), r = 0.8f * l;
            ++i;
            const auto before = layers.renders;
            layers.tick (l, r);
            int rendering = 0;
            for (std::size_t m = 0; m < 5; ++m)
            {
                const auto count = layers.renders[m] - before[m];
                // A mode must render on a tick exactly when its weight after that tick is nonzero.
                EXPECT_EQ (count, layers.weights[m] != 0.0f ? 1u : 0u) << "mode " << m << " at " << i;
                rendering += static_cast<int> (count);
            }
            return rendering;
        };
        for (std::size_t n = 0; n < samples (rate, 0.1); ++n)
            tick();
        ASSERT_EQ (layers.switching, 0);
        ASSERT_EQ (layers.weights[0], 1.0f);

        // Setting mode and switching by hand starts a crossfade from mode 0 to mode 2; 8 ms later
        // a switch to mode 3 starts while mode 0 still has weight.
        layers.mode = 2;
        layers.switching = 1;
        for (std::size_t n = 0; n < samples (rate, 0.008); ++n)
            tick();
        layers.mode = 3;
        layers.switching = 1;
        int most = 0;
        bool metalCleared = false, subCleared = false;
        std::size_t guard = 0;
        // The guard stops the loop after 2 s of samples if switching never settles, and the checks
        // that follow then fail.
        while (layers.switching != 0 && guard++ < samples (rate, 2.0))
        {
            most = std::max (most, tick());
            if (layers.weights[0] == 0.0f && ! metalCleared)
            {
                metalCleared = true;
                // When mode 0's weight reaches 0, every channel's metal sections have zero state.
                for (const auto& channel : layers.channels)
                    for (const auto& section : channel.metal)
                        EXPECT_TRUE (section.z1 == 0.0 && section.z2 == 0.0);
            }
            if (layers.weights[2] == 0.0f && ! subCleared)
            {
                subCleared = true;
                // When mode 2's weight reaches 0, its tracker and both of its filters are cleared.
                EXPECT_EQ (layers.tracker.sinceCrossing, 0);
                EXPECT_EQ (layers.tracker.candidate, 0.0f);
                EXPECT_EQ (layers.subHighPass.z1, 0.0);
                EXPECT_EQ (layers.subLowPass.z1, 0.0);
            }
        }
        EXPECT_EQ (layers.switching, 0);
        // For at least one tick, all three modes (0, 2 and 3) rendered together.
        EXPECT_EQ (most, 3);
        EXPECT_TRUE (metalCleared);
        EXPECT_TRUE (subCleared);
        EXPECT_EQ (layers.weights, (std::array<float, 5> { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f }));
        const auto renders = layers.renders;
        for (int n = 0; n < 100; ++n)
            EXPECT_EQ (tick(), 1);
        EXPECT_EQ (layers.renders[3], renders[3] + 100);
        EXPECT_EQ (layers.renders[0], renders[0]);
    }
}

// At full mix in steady state the dry signal is replaced by the layer.
TEST (VoiceLayers, FullMixIsTheLayer)
{
    for (int mode = 0; mode < VoiceLayers::modeCount; ++mode)
    {
        VoiceLayers layers, twin;
        switchOn (layers, 48000.0, mode);
        switchOn (twin, 48000.0, mode);
        dsp::Noise noise;
        bool same = true;
        for (std::size_t i = 0; i < 14400; ++i)
        {
            const float x = voiceSample (i, 48000.0, noise);
            float l = x, r = 0.5f * x;
            // The twin's envelope follows the same input; its render is the layer.
            float tl = l, tr = r;
            layers.tick (l, r);
            const float peak = std::max (std::fabs (tl), std::fabs (tr));
            // The twin's envelope follows the peak of both sides with coefficient c3 while rising
            // and c45 while falling, and flushes to zero below 1e-20. This reproduces the envelope
            // tick feeds, so twin.render at mix 1 gives the layer.
            twin.envelope += (peak - twin.envelope) * (peak > twin.envelope ? twin.c3 : twin.c45);
            if (twin.envelope < 1.0e-20f)
                twin.envelope = 0.0f;
            twin.mix = 1.0f;
            const auto layer = twin.render (mode, { tl, tr });
            // The mix settles within 12 time constants of 14 ms.
            if (i > 9600)
                same = same && l == dsp::sanitise (layer.first) && r == dsp::sanitise (layer.second);
        }
        EXPECT_TRUE (same) << mode;
    }
}

// Through the engine: switching the layer on makes it sound, and a mode
// change through setState crossfades.
TEST (VoiceLayers, EngineSwitchesTheLayer)
{
    ui::State off;
    // Both engines share this latency setting and start with the layer off; the twin stays off and
    // serves as the dry reference.
    off.set (ui::engineLatencyMode, 1.0f);
    auto engine = std::make_unique<dsp::VocalEngine>();
    auto twin = std::make_unique<dsp::VocalEngine>();
    ASSERT_TRUE (engine->prepare (48000.0, off, {}));
    ASSERT_TRUE (twin->prepare (48000.0, off, {}));

    ui::State on = off;
    on.set (ui::voiceLayerEnabled, 1.0f);
    on.set (ui::voiceLayerMode, 4.0f);
    on.set (ui::voiceLayerMix, 100.0f);
    engine->setState (on, {});
    twin->setState (off, {});
    // setState maps the 100 % mix to a target of exactly 1.
    EXPECT_EQ (engine->layers.mixTarget, 1.0f);

    dsp::Noise noise;
    std::size_t i = 0;
    double difference = 0.0, level = 0.0;
    auto run = [&] (std::size_t count, bool measure) {
        for (std::size_t n = 0; n < count; ++n, ++i)
        {
            float l = voiceSample (i, 48000.0, noise), r = l;
            float tl = l, tr = r;
            engine->tick (l, r, 0.0f, false, false);
            twin->tick (tl, tr, 0.0f, false, false);
            if (measure)
            {
                difference += static_cast<double> (l - tl) * (l - tl);
                level += static_cast<double> (tl) * tl;
            }
        }
    };
    run (9600, false);
    // 0.2 s is enough for mix to land exactly on 1.
    EXPECT_EQ (engine->layers.mix, 1.0f);
    run (9600, true);
    // The squared difference from the dry twin must exceed 1 % of the twin's energy.
    EXPECT_GT (difference, 0.01 * level) << "the pulse layer sounds";

    on.set (ui::voiceLayerMode, 1.0f);
    engine->setState (on, {});
    // A mode change through setState starts a crossfade, as setting switching by hand did in the
    // crossfade test.
    EXPECT_EQ (engine->layers.switching, 1);
    // 336 samples at 48 kHz is 7 ms; both the outgoing mode 4 and the incoming mode 1 must still
    // have more than 0.2 weight.
    run (336, false); // 7 ms
    EXPECT_GT (engine->layers.weights[4], 0.2f);
    EXPECT_GT (engine->layers.weights[1], 0.2f);
    run (24000, false);
    EXPECT_EQ (engine->layers.switching, 0);
    EXPECT_EQ (engine->layers.weights[1], 1.0f);
    EXPECT_EQ (engine->layers.weights[4], 0.0f);
}

// While active, NaN, infinities and huge values give finite output, and
// every mode recovers to its normal level on ordinary input.
TEST (VoiceLayers, ExtremeInputStaysFiniteAndRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const double rate : rates)
        for (int mode = 0; mode < VoiceLayers::modeCount; ++mode)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, mode " << mode);
            VoiceLayers layers, reference;
            switchOn (layers, rate, mode, 0.8f);
            switchOn (reference, rate, mode, 0.8f);
            bool finite = true;
            for (const float bad : { nan, inf, -inf, 1.0e6f, -1.0e6f })
                for (int n = 0; n < 256; ++n)
                {
                    // The right side alternates between the negated bad value and an ordinary 0.2,
                    // so the two sides also see different inputs.
                    float l = bad, r = n % 2 == 0 ? -bad : 0.2f;
                    layers.tick (l, r);
                    finite = finite && std::isfinite (l) && std::isfinite (r);
                }
            dsp::Noise a, b;
            double level = 0.0, referenceLevel = 0.0;
            // Levels are compared over the last 0.3 s of 0.8 s, against a reference module that
            // never saw bad input.
            const auto settle = samples (rate, 0.5), total = samples (rate, 0.8);
            for (std::size_t i = 0; i < total; ++i)
            {
                float l = voiceSample (i, rate, a), r = l;
                float rl = voiceSample (i, rate, b), rr = rl;
                layers.tick (l, r);
                reference.tick (rl, rr);
                finite = finite && std::isfinite (l) && std::isfinite (r);
                if (i >= settle)
                {
                    level += static_cast<double> (l) * l + static_cast<double> (r) * r;
                    referenceLevel += static_cast<double> (rl) * rl + static_cast<double> (rr) * rr;
                }
            }
            EXPECT_TRUE (finite);
            ASSERT_GT (referenceLevel, 0.0);
            // The RMS level of the recovered module must be within 20 % of the reference's.
            EXPECT_NEAR (std::sqrt (level / referenceLevel), 1.0, 0.2);
        }
}

TEST (VoiceLayers, TickRenderAndResetAllocateNothing)
{
    VoiceLayers layers;
    switchOn (layers, 48000.0, 0);
    dsp::Noise noise;
    test::AllocationScope scope;
    for (int mode = 0; mode < VoiceLayers::modeCount; ++mode)
    {
        // Each pass switches to the mode two ahead, so every mode is crossfaded in once, and every
        // mode is also rendered directly.
        layers.mode = (mode + 2) % VoiceLayers::modeCount;
        layers.switching = 1;
        for (std::size_t i = 0; i < 2400; ++i)
        {
            float l = voiceSample (i, 48000.0, noise), r = -l;
            layers.tick (l, r);
            layers.render (mode, { l, r });
        }
        layers.reset();
    }
    // Only allocations are checked here; deallocations are not.
    EXPECT_EQ (scope.allocations(), 0u);
}
} // namespace
