/*
 * Exercises the SpatialFX rack: its accepted sample rates, delay timing, ping-pong, ducking, the
 * queued crossfade of the cut filters, tail length, allocation-free realtime calls, configure
 * called repeatedly with the same settings, turning the rack off, and the reverb network's lines,
 * decay, pre-delay, width and size crossfade. delayOnly and reverbOnly build states that leave one
 * section audible, fully wet and without ducking. Rack wraps the prepare, configure, reset order
 * and runs silence so glides and fades finish before a test measures anything. firstEcho and
 * decayTime turn an impulse response into sample positions or seconds. Tests that loop over
 * test::rates repeat every check at each rate.
 */
#include "effects/SpatialFX.h"
#include "engine/Noise.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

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
using dsp::SpatialFX;

using talvery::test::rates;

using talvery::test::sameBits;

// The rack on with only the delay, in Stereo, cuts opened to 20 Hz / 20 kHz,
// fully wet and without ducking, so the output is the delay's return.
ui::State delayOnly()
{
    ui::State s;
    s.set (ui::spaceEnabled, 1.0f);
    s.set (ui::spaceReverbEnabled, 0.0f);
    s.set (ui::spaceDelayMode, 0.0f);
    s.set (ui::spaceDelayLowcut, 20.0f);
    s.set (ui::spaceDelayHighcut, 20000.0f);
    s.set (ui::spaceDelayMix, 100.0f);
    s.set (ui::spaceDelayDuck, 0.0f);
    return s;
}

// A prepared rack, configured, settled and faded in.
struct Rack
{
    // A Rack owns its processor; the tests reach its internals through fx.
    std::unique_ptr<SpatialFX> fx = std::make_unique<SpatialFX>();
    double rate;

    // Setup order is prepare, then configure, then reset, then 0.03 * rate samples of silence:
    // 1440 at 48 kHz, longer than the 25 ms crossfades measured below.
    Rack (double r, const ui::State& state, double tempo = 120.0) : rate (r)
    {
        EXPECT_TRUE (fx->prepare (rate));
        fx->configure (state, tempo);
        fx->reset();
        run (static_cast<std::size_t> (0.03 * rate));
    }

    std::array<float, 2> tick (float l, float r)
    {
        // tick works in place on l and r, so the processed pair is returned by value.
        fx->tick (l, r);
        return { l, r };
    }

    void run (std::size_t n, float l = 0.0f, float r = 0.0f)
    {
        for (std::size_t i = 0; i < n; ++i)
            tick (l, r);
    }

    // An impulse on both channels, then silence: the first sample of each
    // channel whose magnitude passes the threshold (n when none does).
    std::array<std::size_t, 2> firstEcho (std::size_t n, float threshold = 0.1f)
    {
        // n stands for no crossing, so a channel that never passes the threshold reports the full
        // length.
        std::array<std::size_t, 2> first { n, n };
        for (std::size_t i = 0; i < n; ++i)
        {
            // The impulse is sample 0 on both channels, so a returned index is the echo's delay in
            // samples.
            const auto out = tick (i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f);
            for (std::size_t c = 0; c < 2; ++c)
                if (first[c] == n && std::abs (out[c]) > threshold)
                    first[c] = i;
        }
        return first;
    }
};
} // namespace

TEST (SpatialFX, PrepareRefusesRatesOutsideTheRangeAndThenPassesAudio)
{
    // Rates just outside 8000 to 192000 Hz, NaN and infinity are all refused.
    for (const double rate : { 7999.0, 192001.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity() })
    {
        SpatialFX fx;
        EXPECT_FALSE (fx.prepare (rate)) << rate;
        EXPECT_FALSE (fx.prepared);
        // A refused prepare leaves the delay rings empty.
        EXPECT_EQ (fx.delayRings[0].size(), 0u);
        ui::State s = delayOnly();
        s.set (ui::spaceDriveEnabled, 1.0f);
        fx.configure (s, 120.0);
        fx.reset();
        for (int i = 0; i < 1000; ++i)
        {
            // The right channel is the negated signal, so any swap or mix of channels would break
            // the bitwise comparison.
            const float x = 0.7f * static_cast<float> (std::sin (0.03 * i));
            float l = x, r = -x;
            fx.tick (l, r);
            // An unprepared rack passes audio bit for bit, even with drive on and a configure and
            // reset already done.
            ASSERT_TRUE (sameBits (l, x));
            ASSERT_TRUE (sameBits (r, -x));
        }
    }
    SpatialFX edges;
    EXPECT_TRUE (edges.prepare (8000.0));
    // The same object can be prepared again at another rate; both range edges are accepted.
    EXPECT_TRUE (edges.prepare (192000.0));
    // At 192 kHz the delay ring holds ceil(15.1 * 192000) + 4 = 2899204 samples.
    EXPECT_EQ (edges.delayRings[0].size(), static_cast<std::size_t> (std::ceil (15.1 * 192000.0)) + 4);
}

TEST (SpatialFX, DelayTimesFollowTempoDivisionAndSpread)
{
    const struct
    {
        const char* name;
        float sync, division, tempo, timeMs, spread;
        // Expected times follow left = t * (1 - spread / 200) and right = t * (1 + spread / 200):
        // a synced quarter at 120 BPM is 0.5 s, so +20 % gives 0.45 and 0.55 s; free 10 ms at -50
        // % gives 12.5 and 7.5 ms; one bar at 20 BPM is 4 * 3 s = 12 s.
        double left, right; // seconds
    } cases[] = {
        { "1/4 at 120 BPM, +20 %", 1, 2, 120, 380, 20, 0.45, 0.55 },
        { "free 10 ms, -50 %", 0, 4, 120, 10, -50, 0.0125, 0.0075 },
        { "1 bar at 20 BPM", 1, 0, 20, 380, 0, 12.0, 12.0 },
    };
    for (const double rate : rates)
        for (const auto& c : cases)
        {
            ui::State s = delayOnly();
            s.set (ui::spaceDelaySync, c.sync);
            s.set (ui::spaceDelayDivision, c.division);
            s.set (ui::spaceDelayTime, c.timeMs);
            s.set (ui::spaceDelaySpread, c.spread);
            Rack rack (rate, s, c.tempo);
            const double left = c.left * rate, right = c.right * rate;
            // The capture runs 10 ms past the longer of the two expected echoes.
            const auto first = rack.firstEcho (static_cast<std::size_t> (std::max (left, right) + 0.01 * rate));
            // At 48 kHz every expected echo is a whole number of samples and must match exactly;
            // other rates may be off by one sample.
            if (rate == 48000.0)
            {
                EXPECT_EQ (first[0], static_cast<std::size_t> (std::llround (left))) << c.name;
                EXPECT_EQ (first[1], static_cast<std::size_t> (std::llround (right))) << c.name;
            }
            else
            {
                EXPECT_NEAR (static_cast<double> (first[0]), left, 1.0) << c.name << " " << rate;
                EXPECT_NEAR (static_cast<double> (first[1]), right, 1.0) << c.name << " " << rate;
            }
        }
}

TEST (SpatialFX, PingPongAlternatesTheRepeats)
{
    for (const double rate : rates)
    {
        ui::State s = delayOnly();
        s.set (ui::spaceDelayMode, 1.0f);
        s.set (ui::spaceDelayTime, 100.0f);
        s.set (ui::spaceDelaySpread, 0.0f);
        Rack rack (rate, s);
        // The extra 20 ms lets the rack's internal weights settle into ping-pong before the
        // impulse.
        rack.run (static_cast<std::size_t> (0.02 * rate)); // the character weights glide to ping-pong
        // d is one repeat period, 4800 samples at 48 kHz; the capture covers three and a half
        // repeats.
        const auto d = static_cast<std::size_t> (0.1 * rate);
        std::vector<float> left, right;
        for (std::size_t i = 0; i < 3 * d + d / 2; ++i)
        {
            const auto out = rack.tick (i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f);
            left.push_back (out[0]);
            right.push_back (out[1]);
        }
        const auto peak = [] (const std::vector<float>& v, std::size_t from, std::size_t to)
        {
            float m = 0.0f;
            for (std::size_t i = from; i < to; ++i)
                m = std::max (m, std::abs (v[i]));
            return m;
        };
        // Each window starts 2 samples before a repeat and spans a quarter period after it.
        const std::size_t w = d / 4;
        // First repeat: left only; second: right only; third: left again.
        EXPECT_GT (peak (left, d - 2, d + w), 0.3f) << rate;
        // The right channel must stay exactly silent until the second repeat.
        EXPECT_EQ (peak (right, 0, 2 * d - 2), 0.0f) << rate;
        EXPECT_GT (peak (right, 2 * d - 2, 2 * d + w), 0.05f) << rate;
        EXPECT_LT (peak (left, 2 * d - 2, 2 * d + w), 0.01f * peak (left, d - 2, d + w)) << rate;
        EXPECT_GT (peak (left, 3 * d - 2, 3 * d + w), 0.01f) << rate;
        EXPECT_LT (peak (right, 3 * d - 2, 3 * d + w), 0.05f * peak (right, 2 * d - 2, 2 * d + w)) << rate;
    }
}

TEST (SpatialFX, FullScaleInputDucksTheDelayToOneNinth)
{
    const double rate = 48000.0;
    // Renders a full-scale square wave through a 10 ms delay with the given duck amount and keeps
    // the left output from 0.5 s to 0.6 s.
    const auto returned = [rate] (float duck)
    {
        ui::State s = delayOnly();
        s.set (ui::spaceDelayTime, 10.0f);
        s.set (ui::spaceDelayDuck, duck);
        Rack rack (rate, s);
        std::vector<float> out;
        for (int i = 0; i < static_cast<int> (0.6 * rate); ++i)
        {
            // A ±1 square flips every 60 samples, a 120-sample period.
            const float square = (i / 60) % 2 == 0 ? 1.0f : -1.0f;
            const auto y = rack.tick (square, square);
            if (i >= static_cast<int> (0.5 * rate))
                out.push_back (y[0]);
        }
        return out;
    };
    const auto ducked = returned (100.0f);
    const auto open = returned (0.0f);
    double a = 0.0, b = 0.0;
    for (std::size_t i = 0; i < open.size(); ++i)
    {
        a += static_cast<double> (ducked[i]) * ducked[i];
        b += static_cast<double> (open[i]) * open[i];
    }
    // The open run must carry real energy, or the ratio below would mean nothing.
    ASSERT_GT (b, 1.0);
    // The RMS ratio of ducked to open output must be 1/9 within 1e-4.
    EXPECT_NEAR (std::sqrt (a / b), 1.0 / 9.0, 1.0e-4);
}

TEST (SpatialFX, CutChangesCrossfadeAndQueue)
{
    for (const double rate : rates)
    {
        ui::State s;
        s.set (ui::spaceEnabled, 1.0f);
        Rack rack (rate, s);
        auto& cuts = rack.fx->delayCuts;
        ASSERT_TRUE (cuts.initialised);
        // The default delay high cut is 7600 Hz.
        ASSERT_EQ (cuts.paths[static_cast<std::size_t> (cuts.active)].highCut, 7600.0f);
        const int first = cuts.active;
        const double n = 0.025 * rate;

        s.set (ui::spaceDelayHighcut, 4000.0f);
        rack.fx->configure (s, 120.0);
        // A change goes to the inactive path, 1 - first, and restarts the crossfade at progress 0.
        EXPECT_EQ (cuts.progress, 0.0);
        EXPECT_EQ (cuts.paths[static_cast<std::size_t> (1 - first)].highCut, 4000.0f);

        // Noise through the rack: halfway, a second change waits its turn.
        dsp::Noise noise;
        const auto half = static_cast<std::size_t> (n / 2);
        for (std::size_t i = 0; i < half; ++i)
            rack.tick (0.3f * noise.draw(), 0.3f * noise.draw());
        s.set (ui::spaceDelayHighcut, 2000.0f);
        rack.fx->configure (s, 120.0);
        // Halfway through, progress is half / n (600 / 1200 at 48 kHz), and the second change has
        // not replaced the incoming path.
        EXPECT_NEAR (cuts.progress, static_cast<double> (half) / n, 1.0e-9) << rate;
        EXPECT_EQ (cuts.paths[static_cast<std::size_t> (1 - first)].highCut, 4000.0f);

        // Together with half, this brings the total to floor(n) - 1 ticks, 1199 at 48 kHz, one
        // tick short of the end.
        const auto rest = static_cast<std::size_t> (std::floor (n)) - half - 1;
        rack.run (rest);
        EXPECT_EQ (cuts.active, first) << rate; // still crossfading
        rack.run (2);
        // Two more ticks finish the crossfade, and the 4000 Hz path becomes active.
        EXPECT_EQ (cuts.active, 1 - first) << rate;
        EXPECT_EQ (cuts.paths[static_cast<std::size_t> (cuts.active)].highCut, 4000.0f);
        // ... and the queued change starts at once.
        EXPECT_LT (cuts.progress, 1.0);
        // The queued 2000 Hz change then loads into the path just released and starts its own
        // crossfade.
        EXPECT_EQ (cuts.paths[static_cast<std::size_t> (first)].highCut, 2000.0f);
        rack.run (static_cast<std::size_t> (std::ceil (n)) + 1);
        EXPECT_EQ (cuts.progress, 1.0);
        EXPECT_EQ (cuts.paths[static_cast<std::size_t> (cuts.active)].highCut, 2000.0f);
    }
}

TEST (SpatialFX, TailLength)
{
    ui::State on;
    on.set (ui::spaceEnabled, 1.0f);
    ui::State parallel = on;
    parallel.set (ui::spaceRouting, 1.0f);
    ui::State more = on;
    more.set (ui::spaceDriveEnabled, 1.0f);
    more.set (ui::spaceModEnabled, 1.0f);
    more.set (ui::spaceModMode, 2.0f);
    more.set (ui::spaceModFeedback, 85.0f);
    ui::State synced = on;
    synced.set (ui::spaceReverbEnabled, 0.0f);
    synced.set (ui::spaceDelaySync, 1.0f);
    synced.set (ui::spaceDelayDivision, 2.0f);
    synced.set (ui::spaceDelayFeedback, 0.0f);
    ui::State dry = on;
    dry.set (ui::spaceDelayMix, 0.0f);
    dry.set (ui::spaceReverbMix, 0.0f);

    const struct
    {
        const char* name;
        ui::State state;
        double tempo, seconds;
    } cases[] = {
        { "off", ui::State {}, 120, 0.0 },
        { "defaults, series", on, 120, 0.380 * 1.06 * 8 + 5.424 },
        { "defaults, parallel", parallel, 120, 5.424 },
        { "drive and flanger at 85 %", more, 120, 8.6464 + 0.325 },
        { "a quarter at 90 BPM", synced, 90, 60.0 / 90.0 * 1.06 },
        { "a quarter without a valid tempo", synced, 0, 0.5 * 1.06 },
        { "both mixes at 0", dry, 120, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (SpatialFX::tailLength (c.state, c.tempo), c.seconds, 1.0e-9) << c.name;
}

TEST (SpatialFX, RealtimeCallsAllocateNothing)
{
    SpatialFX fx;
    ASSERT_TRUE (fx.prepare (48000.0));
    ui::State a, b;
    for (auto* s : { &a, &b })
    {
        s->set (ui::spaceEnabled, 1.0f);
        s->set (ui::spaceDriveEnabled, 1.0f);
        s->set (ui::spaceModEnabled, 1.0f);
    }
    b.set (ui::spaceReverbType, 5.0f);
    b.set (ui::spaceDelayHighcut, 3000.0f);
    b.set (ui::spaceModMode, 2.0f);
    dsp::Noise noise;
    // The scope starts after prepare, so only configure, tick and reset are counted.
    test::AllocationScope scope;
    for (int block = 0; block < 20; ++block)
    {
        // Alternating states differ in reverb type, delay high cut and modulation mode, and the
        // tempo changes every block, so every block starts new glides and crossfades.
        fx.configure (block % 2 == 0 ? a : b, 100.0 + block);
        for (int i = 0; i < 256; ++i)
        {
            float l = noise.draw(), r = noise.draw();
            fx.tick (l, r);
        }
        if (block == 10)
            fx.reset();
    }
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.deallocations(), 0u);
}

TEST (SpatialFX, UnchangedConfigureChangesNothing)
{
    ui::State s;
    s.set (ui::spaceEnabled, 1.0f);
    s.set (ui::spaceDriveEnabled, 1.0f);
    s.set (ui::spaceModEnabled, 1.0f);
    s.set (ui::spaceDelaySync, 1.0f);
    // Both racks receive the same preparation, state and noise sequence, because the two
    // default-constructed generators must draw identical values.
    SpatialFX once, twice;
    for (auto* fx : { &once, &twice })
    {
        ASSERT_TRUE (fx->prepare (48000.0));
        fx->configure (s, 120.0);
    }
    dsp::Noise a, b;
    for (int i = 0; i < 4000; ++i)
    {
        // Mid-glide, mid-ramp and mid-crossfade, the second rack hears the
        // same state and tempo again every 100 samples.
        if (i % 100 == 0)
            twice.configure (s, 120.0);
        float l1 = a.draw(), r1 = a.draw();
        float l2 = b.draw(), r2 = b.draw();
        once.tick (l1, r1);
        twice.tick (l2, r2);
        // Outputs must match bit for bit, so configure with an unchanged state and tempo must not
        // restart any glide, ramp or crossfade.
        ASSERT_TRUE (sameBits (l1, l2)) << i;
        ASSERT_TRUE (sameBits (r1, r2)) << i;
    }
}

TEST (SpatialFX, RackOffFadesTheTailsThenStartsFromSilence)
{
    for (const double rate : rates)
    {
        ui::State s;
        s.set (ui::spaceEnabled, 1.0f);
        s.set (ui::spaceDelayMix, 60.0f);
        s.set (ui::spaceDriveEnabled, 1.0f);
        s.set (ui::spaceModEnabled, 1.0f);
        Rack rack (rate, s);
        dsp::Noise noise;
        // Half a second of noise fills the delay and reverb before the rack is switched off.
        for (int i = 0; i < static_cast<int> (0.5 * rate); ++i)
            rack.tick (0.5f * noise.draw(), 0.5f * noise.draw());

        s.set (ui::spaceEnabled, 0.0f);
        rack.fx->configure (s, 120.0);
        // Silence in: while the glide falls the tails still sound, then the
        // rack resets and passes its input untouched.
        std::size_t sounding = 0;
        // sounding ends as one past the last nonzero left sample.
        for (std::size_t i = 0; i < static_cast<std::size_t> (0.05 * rate); ++i)
            if (rack.tick (0.0f, 0.0f)[0] != 0.0f)
                sounding = i + 1;
        // The tails keep sounding for about 12 ms (0.012 * rate, within 2 samples) before the rack
        // stops.
        EXPECT_NEAR (static_cast<double> (sounding), 0.012 * rate, 2.0) << rate;
        EXPECT_FALSE (rack.fx->running);
        // Once stopped, the rack is no longer running and its delay is marked unused.
        EXPECT_FALSE (rack.fx->delayUsed);

        s.set (ui::spaceEnabled, 1.0f);
        rack.fx->configure (s, 120.0);
        float loudest = 0.0f;
        for (std::size_t i = 0; i < static_cast<std::size_t> (1.0 * rate); ++i)
        {
            const auto out = rack.tick (0.0f, 0.0f);
            loudest = std::max ({ loudest, std::abs (out[0]), std::abs (out[1]) });
        }
        // After switching on again, silence in must give exact silence out, so stopping cleared
        // every delay and reverb state.
        EXPECT_EQ (loudest, 0.0f) << rate;
    }
}

namespace
{
// The rack on with only the reverb, in series, fully wet, without ducking.
ui::State reverbOnly()
{
    ui::State s;
    s.set (ui::spaceEnabled, 1.0f);
    s.set (ui::spaceDelayEnabled, 0.0f);
    s.set (ui::spaceRouting, 0.0f);
    s.set (ui::spaceReverbMix, 100.0f);
    s.set (ui::spaceReverbDuck, 0.0f);
    return s;
}

// Seconds after an impulse until the backward-integrated energy of both
// channels has fallen 60 dB.
double decayTime (Rack& rack, double seconds)
{
    // Backward integration: the remaining energy after sample i is the total minus everything up
    // to i, and the first sample where it falls to 1e-6 of the total (-60 dB) gives the result. It
    // returns seconds when that never happens.
    const auto n = static_cast<std::size_t> (seconds * rack.rate);
    std::vector<double> energy (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        // The impulse goes into the left channel only, but the energy of both outputs is counted.
        const auto out = rack.tick (i == 0 ? 1.0f : 0.0f, 0.0f);
        energy[i] = static_cast<double> (out[0]) * out[0] + static_cast<double> (out[1]) * out[1];
    }
    double total = 0.0;
    for (const double e : energy)
        total += e;
    double remaining = total;
    for (std::size_t i = 0; i < n; ++i)
    {
        remaining -= energy[i];
        if (remaining <= total * 1.0e-6)
            return static_cast<double> (i + 1) / rack.rate;
    }
    return seconds;
}

double correlation (const std::vector<float>& a, const std::vector<float>& b)
{
    // Normalised correlation of the two vectors; b must be at least as long as a, and a silent
    // vector makes the denominator zero, giving NaN.
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        ab += static_cast<double> (a[i]) * b[i];
        aa += static_cast<double> (a[i]) * a[i];
        bb += static_cast<double> (b[i]) * b[i];
    }
    return ab / std::sqrt (aa * bb);
}
} // namespace

TEST (SpatialReverb, LineLengthsAndGainsFollowTypeSizeAndDecay)
{
    const double hallMs[] = { 37.3, 46.6, 51.7, 54.9, 67.0, 77.5, 90.4, 100.2 };
    for (const double rate : rates)
    {
        Rack hall (rate, reverbOnly());
        for (int i = 0; i < SpatialFX::lineCount; ++i)
        {
            EXPECT_NEAR (hall.fx->lineSeconds (i) * 1000.0, hallMs[i], 0.05) << i;
            // After the fade-in no tap is mid-crossfade, so each tap's current length equals its
            // target.
            EXPECT_EQ (hall.fx->networkTaps[static_cast<std::size_t> (i)].to,
                       hall.fx->networkTaps[static_cast<std::size_t> (i)].target);
        }
        EXPECT_NEAR (hall.fx->gainTargets[0], 0.9497f, 1.0e-4f);
        EXPECT_NEAR (hall.fx->gainTargets[7], 0.8708f, 1.0e-4f);
        // Feedback gain targets fall strictly from line to line, from 0.9497 on the shortest line
        // to 0.8708 on the longest.
        for (std::size_t i = 1; i < hall.fx->gainTargets.size(); ++i)
            EXPECT_LT (hall.fx->gainTargets[i], hall.fx->gainTargets[i - 1]);
        EXPECT_FLOAT_EQ (hall.fx->diffusionTarget, 0.67f);
        EXPECT_EQ (hall.fx->gains[0], hall.fx->gainTargets[0]); // glided there while fading in

        ui::State room = reverbOnly();
        room.set (ui::spaceReverbType, 0.0f);
        room.set (ui::spaceReverbSize, 0.0f);
        room.set (ui::spaceReverbDecay, 0.2f);
        Rack small (rate, room);
        EXPECT_NEAR (small.fx->lineSeconds (0) * 1000.0, 9.4, 0.01);
        EXPECT_NEAR (small.fx->gainTargets[0], 0.7225f, 1.0e-4f);

        // The longest line, Ambient at 100 %, fits its ring.
        ui::State ambient = reverbOnly();
        ambient.set (ui::spaceReverbType, 5.0f);
        ambient.set (ui::spaceReverbSize, 100.0f);
        Rack large (rate, ambient);
        EXPECT_NEAR (large.fx->lineSeconds (7), 0.2376, 1.0e-4);
        EXPECT_LT (large.fx->lineSeconds (7) * rate, static_cast<double> (large.fx->networkRings[7].size()) - 2.0);
    }
}

TEST (SpatialReverb, EnergyFallsSixtyDecibelsInTheDecayTime)
{
    for (const double rate : rates)
        for (const float decay : { 1.0f, 4.0f })
        {
            ui::State s = reverbOnly();
            s.set (ui::spaceReverbDamping, 0.0f);
            s.set (ui::spaceReverbDecay, decay);
            Rack rack (rate, s);
            // With damping 0 the capture lasts 2 * decay + 0.5 s, and the measured T60 must fall
            // within 20 % of the set decay.
            const double t60 = decayTime (rack, 2.0 * decay + 0.5);
            RecordProperty ("t60_" + std::to_string (static_cast<int> (rate)) + "_" + std::to_string (static_cast<int> (decay)),
                            std::to_string (t60));
            EXPECT_NEAR (t60, decay, 0.2 * decay) << rate << " Hz, " << decay << " s";
        }
}

TEST (SpatialReverb, PreDelayShiftsTheOnset)
{
    for (const double rate : rates)
    {
        double firstLine = 0.0;
        const auto onset = [rate, &firstLine] (float ms)
        {
            ui::State s = reverbOnly();
            s.set (ui::spaceReverbPredelay, ms);
            // Opening the cuts to 20 Hz and 20 kHz keeps the filters from blurring the onset
            // measured at the 1e-3 threshold.
            s.set (ui::spaceReverbLowcut, 20.0f);
            s.set (ui::spaceReverbHighcut, 20000.0f);
            Rack rack (rate, s);
            firstLine = rack.fx->lineSeconds (0) * rate;
            return rack.firstEcho (static_cast<std::size_t> (0.5 * rate), 1.0e-3f)[0];
        };
        const auto none = onset (0.0f);
        const auto longest = onset (250.0f);
        // 250 ms of pre-delay moves the onset by 0.25 * rate - 1 samples, within one sample.
        EXPECT_NEAR (static_cast<double> (longest - none), 0.25 * rate - 1.0, 1.0) << rate;
        // Without pre-delay the shortest line answers first.
        EXPECT_NEAR (static_cast<double> (none), firstLine, 2.0) << rate;
    }
}

TEST (SpatialReverb, MonoInputGivesADecorrelatedTailAndWidthZeroAMonoOne)
{
    for (const double rate : rates)
        for (const float widthPercent : { 100.0f, 0.0f })
        {
            ui::State s = reverbOnly();
            s.set (ui::spaceReverbWidth, widthPercent);
            Rack rack (rate, s);
            dsp::Noise noise (0x1234u);
            std::vector<float> left, right;
            for (std::size_t i = 0; i < static_cast<std::size_t> (1.2 * rate); ++i)
            {
                // A 50 ms seeded noise burst feeds both channels alike; only the tail from 0.2 s
                // to 1.2 s is kept.
                const float x = i < static_cast<std::size_t> (0.05 * rate) ? 0.5f * noise.draw() : 0.0f;
                const auto out = rack.tick (x, x);
                if (i >= static_cast<std::size_t> (0.2 * rate))
                {
                    left.push_back (out[0]);
                    right.push_back (out[1]);
                }
            }
            if (widthPercent == 0.0f)
            {
                // At width 0 the two outputs must match bit for bit.
                for (std::size_t i = 0; i < left.size(); ++i)
                    ASSERT_TRUE (sameBits (left[i], right[i])) << i;
            }
            else
            {
                const double r = correlation (left, right);
                RecordProperty ("correlation_" + std::to_string (static_cast<int> (rate)), std::to_string (r));
                // At full width a mono input must give a tail whose channel correlation stays
                // below 0.5 in magnitude.
                EXPECT_LT (std::abs (r), 0.5) << rate;
            }
        }
}

TEST (SpatialReverb, SizeChangeCrossfadesEveryLineOver25Milliseconds)
{
    for (const double rate : rates)
    {
        ui::State s = reverbOnly();
        Rack rack (rate, s);
        std::array<double, SpatialFX::lineCount> before {};
        for (std::size_t i = 0; i < before.size(); ++i)
            before[i] = rack.fx->networkTaps[i].to;

        // Size 20 shortens every line by more than one sample, so every tap starts a crossfade.
        s.set (ui::spaceReverbSize, 20.0f);
        rack.fx->configure (s, 120.0);
        for (std::size_t i = 0; i < before.size(); ++i)
        {
            const auto& tap = rack.fx->networkTaps[i];
            EXPECT_EQ (tap.from, before[i]);
            EXPECT_NEAR (tap.to, rack.fx->lineSeconds (static_cast<int> (i)) * rate, 1.0e-9);
            EXPECT_LT (tap.to, before[i] - 1.0);
            EXPECT_EQ (tap.progress, 0.0);
        }
        dsp::Noise noise;
        const double n = 0.025 * rate;
        for (std::size_t k = 0; k < static_cast<std::size_t> (n / 2); ++k)
            rack.tick (0.3f * noise.draw(), 0.3f * noise.draw());
        for (const auto& tap : rack.fx->networkTaps)
            EXPECT_NEAR (tap.progress, std::floor (n / 2) / n, 1.0e-9);
        rack.run (static_cast<std::size_t> (std::ceil (n / 2)) + 1);
        for (const auto& tap : rack.fx->networkTaps)
        {
            EXPECT_EQ (tap.progress, 1.0);
            // One tick past the 25 ms, every tap has finished and holds its target length.
            EXPECT_EQ (tap.to, tap.target);
        }
    }
}

TEST (SpatialFX, ExtremeInputStaysFiniteAndRecovers)
{
    const double rate = 48000.0;
    ui::State s;
    s.set (ui::spaceEnabled, 1.0f);
    s.set (ui::spaceDriveEnabled, 1.0f);
    s.set (ui::spaceDriveMode, 1.0f);
    s.set (ui::spaceModEnabled, 1.0f);
    s.set (ui::spaceModMode, 1.0f);
    s.set (ui::spaceDelayTime, 50.0f);
    s.set (ui::spaceDelayFeedback, 0.0f);
    s.set (ui::spaceReverbDecay, 0.5f);
    // hit receives the extreme input; fresh gets the same number of silent ticks as a reference.
    Rack hit (rate, s), fresh (rate, s);

    const float extremes[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 1.0e6f, -1.0e6f };
    const auto blocks = static_cast<std::size_t> (0.02 * rate);
    dsp::Noise noise;
    for (std::size_t b = 0; b < 10; ++b)
        for (std::size_t i = 0; i < blocks; ++i)
        {
            // The extremes cycle through NaN, both infinities and ±1e6, and the offset b changes
            // which one starts each 20 ms block; every third right-channel sample is ordinary
            // noise instead.
            const float x = extremes[(b + i) % 5];
            const auto out = hit.tick (x, i % 3 == 0 ? 0.3f * noise.draw() : x);
            ASSERT_TRUE (std::isfinite (out[0]) && std::isfinite (out[1])) << b << " " << i;
            // Outputs must stay finite and within ±16 at every sample.
            ASSERT_LE (std::abs (out[0]), 16.0f);
            ASSERT_LE (std::abs (out[1]), 16.0f);
            fresh.tick (0.0f, 0.0f);
        }

    auto& fx = *hit.fx;
    // Folds isfinite over every argument, converted to double.
    const auto finiteAll = [] (auto... v) { return (std::isfinite (static_cast<double> (v)) && ...); };
    EXPECT_TRUE (finiteAll (fx.envelope, fx.drive.lowLeft1, fx.drive.lowLeft2, fx.drive.lowRight1, fx.drive.lowRight2,
                            fx.drive.smoothLeft, fx.drive.smoothRight, fx.modulation.phaserMemory[0],
                            fx.modulation.phaserMemory[1]));
    for (const auto& channel : fx.modulation.allpass)
        for (const float v : channel)
            EXPECT_TRUE (std::isfinite (v));
    for (const float v : fx.dampingStates)
        EXPECT_TRUE (std::isfinite (v));
    for (const auto* cuts : { &fx.delayCuts, &fx.reverbCuts })
        for (const auto& path : cuts->paths)
            for (const auto& section : path.sections)
                EXPECT_TRUE (finiteAll (section.z1, section.z2));

    // Once the tails and the envelope have decayed, both racks sound alike.
    hit.run (static_cast<std::size_t> (8.0 * rate));
    fresh.run (static_cast<std::size_t> (8.0 * rate));
    float worst = 0.0f;
    for (std::size_t i = 0; i < static_cast<std::size_t> (0.5 * rate); ++i)
    {
        const auto x = static_cast<float> (0.4 * std::sin (2.0 * std::numbers::pi * 220.0 * static_cast<double> (i) / rate));
        const auto a = hit.tick (x, x);
        const auto b = fresh.tick (x, x);
        worst = std::max ({ worst, std::abs (a[0] - b[0]), std::abs (a[1] - b[1]) });
    }
    EXPECT_LT (worst, 1.0e-4f);
}
