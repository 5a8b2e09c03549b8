// The studio effects stage as a listener would measure it: where echoes and
// reverb tails land, how much the duck takes off, and what the blends and
// switches leave of the polished voice.
#include "effects/Effects.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using namespace talvery;
using namespace talvery::ui;
using dsp::Effects;

using talvery::test::rates;

// Every stage off, then the listed switches on.
State only (std::initializer_list<Key> on)
{
    State s;
    for (const Key k : { fxEqEnabled, fxCompEnabled, fxDeessEnabled, fxSatEnabled, fxChorusEnabled, fxDelayEnabled,
                         fxReverbEnabled })
        s.set (k, 0.0f);
    for (const Key k : on)
        s.set (k, 1.0f);
    return s;
}

State syncedEcho (float division, float tempo)
{
    State s = only ({ fxDelayEnabled });
    s.set (fxDelaySync, 1.0f);
    // A lone tempo-synced echo with no feedback, so each impulse gives exactly one repeat; the
    // blend of 100 still lets the dry signal through, which is why the tests only look after the
    // impulse's own sample or subtract the input.
    s.set (fxDelayDivision, division);
    s.set (fxTempo, tempo);
    s.set (fxDelayFeedback, 0.0f);
    s.set (fxDelayBlend, 100.0f);
    return s;
}

// Each stage is prepared for its rate before the first tick; the ring-size test below shows these
// buffers grow with the rate.
std::unique_ptr<Effects> effectsAt (double rate)
{
    auto fx = std::make_unique<Effects>();
    fx->prepare (rate);
    return fx;
}

struct Stereo
{
    // One output vector per channel, each the same length as the input.
    std::vector<float> left, right;
};

// Runs the signal on both channels (the right at half level).
Stereo run (Effects& fx, const State& s, const std::vector<float>& input, float offset = 0.0f)
{
    Stereo out { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        // `tick` works in place on `l` and `r`; feeding the right channel at half level keeps the
        // two channels distinct.
        float l = input[i], r = 0.5f * input[i];
        fx.tick (l, r, s, offset);
        out.left[i] = l;
        out.right[i] = r;
    }
    return out;
}

using talvery::test::sineWave;

std::vector<float> noise (std::size_t n, float amplitude)
{
    std::vector<float> x (n);
    // A fixed seed makes every call return the same sequence, so twin stages fed `noise` see
    // identical input.
    std::uint32_t state = 0x7619ac41u;
    for (auto& v : x)
    {
        // A 32-bit xorshift step; the state never reaches zero from a nonzero seed.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The top 24 bits times 2^-23 give [0, 2); subtracting 1 centres this on [-1, 1) before
        // scaling by `amplitude`.
        v = amplitude * (static_cast<float> (state >> 8) * 0x1.0p-23f - 1.0f);
    }
    return x;
}

using talvery::test::rms;

// An impulse after `settle` seconds of silence, then silence to `length` samples.
std::vector<float> impulseAfter (double rate, double settle, std::size_t length)
{
    std::vector<float> x (length, 0.0f);
    // The index is truncated, e.g. 0.5 s at 44100 Hz lands on sample 22050.
    x[static_cast<std::size_t> (settle * rate)] = 1.0f;
    return x;
}

TEST (StudioEffects, SyncedQuarterNoteEchoLandsExactlyHalfASecondLaterAt120Bpm)
{
    for (const double rate : rates)
    {
        auto fx = effectsAt (rate);
        // The impulse sample is truncated while the expected delay is rounded; at every tested
        // rate 0.5 s is a whole number of samples, so the two agree.
        const auto at = static_cast<std::size_t> (0.5 * rate);
        const auto expected = static_cast<std::size_t> (std::lround (0.5 * rate)); // 22050, 24000, 48000
        // The 200 extra samples after the echo would catch a second repeat or any smear past it.
        const auto out = run (*fx, syncedEcho (2.0f, 120.0f), impulseAfter (rate, 0.5, at + expected + 200));
        EXPECT_EQ (fx->tempoInUse, 120.0);
        EXPECT_EQ (fx->syncGlide, 1.0f); // landed: no trace of the free echo is left
        // The echo glide is a float one-pole: it rests a few ulps short of 1.
        EXPECT_NEAR (out.left[at + expected], 1.0f, 1e-4f) << rate;
        // Apart from the one echo, every sample after the impulse must be exactly zero: no
        // feedback, no interpolation spread and nothing left of a crossfade.
        for (std::size_t i = at + 1; i < out.left.size(); ++i)
            if (i != at + expected)
                ASSERT_EQ (out.left[i], 0.0f) << rate << " at " << i - at << " of " << expected;
    }
}

TEST (StudioEffects, HostTempoLeadsAndTheFallbackTempoStandsInForNone)
{
    // `host` is the host tempo (0 for none), `fallback` is the tempo control, `division` selects
    // the note value and `delay` is the expected echo in samples at 48 kHz.
    struct Case
    {
        double host;
        float fallback;
        float division;
        std::size_t delay;
    };
    const double rate = 48000.0;
    // Traced at 48 kHz: division 2 at 90 BPM is 60/90 s = 32000 samples; division 3 at 60 BPM is
    // half a beat = 24000; division 8 at 120 BPM is a third of a beat = 8000; division 6 at 120
    // BPM is 1.5 beats = 36000; division 0 at 20 BPM is 4 beats = 576000.
    for (const Case c : { Case { 0.0, 120.0f, 2.0f, 24000 }, Case { 90.0, 120.0f, 2.0f, 32000 },
                          Case { 0.0, 60.0f, 3.0f, 24000 }, Case { 0.0, 120.0f, 8.0f, 8000 },
                          Case { 0.0, 120.0f, 6.0f, 36000 }, Case { 0.0, 20.0f, 0.0f, 576000 } })
    {
        auto fx = effectsAt (rate);
        fx->hostTempo = c.host;
        const auto at = static_cast<std::size_t> (0.2 * rate);
        const auto out = run (*fx, syncedEcho (c.division, c.fallback), impulseAfter (rate, 0.2, at + c.delay + 2));
        // A host tempo above zero wins over the control; otherwise the control's tempo is used.
        EXPECT_EQ (fx->tempoInUse, c.host > 0.0 ? c.host : c.fallback);
        EXPECT_NEAR (out.left[at + c.delay], 1.0f, 1e-4f) << c.delay; // "1/1" at 20 BPM: 12 s
        // Both neighbours of the echo must be exactly zero, so the tap lands on a whole sample
        // with no spread.
        EXPECT_EQ (out.left[at + c.delay - 1], 0.0f) << c.delay;
        EXPECT_EQ (out.left[at + c.delay + 1], 0.0f) << c.delay;
    }
}

TEST (StudioEffects, ANewDivisionCrossfadesTheTwoTapsOverTwentyMilliseconds)
{
    const double rate = 48000.0;
    auto fx = effectsAt (rate);
    const State quarter = syncedEcho (2.0f, 120.0f);
    const State eighth = syncedEcho (3.0f, 120.0f);
    // The switch comes after 1 s, well after the quarter-note tap has settled on 24000 samples.
    const std::size_t change = 48000, length = 60000;
    std::vector<float> ramp (length), echo (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        // On a ramp the echo value reveals the tap: a delay of d reads (i - d) x 1e-5, so the
        // 24000- and 12000-sample taps differ by 0.12.
        ramp[i] = static_cast<float> (i) * 1.0e-5f;
        float l = ramp[i], r = l;
        fx->tick (l, r, i < change ? quarter : eighth, 0.0f);
        // The dry ramp still passes at blend 100, so subtracting it leaves the echo alone.
        echo[i] = l - ramp[i];
    }
    EXPECT_NEAR (echo[change - 1], ramp[change - 1 - 24000], 1e-5f);
    std::size_t between = 0;
    for (std::size_t i = change; i < length; ++i)
    {
        ASSERT_GE (echo[i], echo[i - 1] - 1e-6f) << i; // the crossfade moves one way, without a jump
        // The step is capped at 1.5 times a linear 0.12 / 960 per sample, plus 1e-5 for the ramp's
        // own slope, so the fade cannot jump.
        ASSERT_LE (echo[i] - echo[i - 1], 0.12f / 960.0f * 1.5f + 1e-5f) << i;
        // Counts samples strictly between the old and new taps' values, i.e. those in the middle
        // of the crossfade.
        if (echo[i] > ramp[i - 24000] + 1e-3f && echo[i] < ramp[i - 12000] - 1e-3f)
            ++between;
    }
    EXPECT_GE (between, 900u); // 20 ms = 960 samples, less the ends within 1e-3
    EXPECT_LE (between, 960u);
    EXPECT_NEAR (echo.back(), ramp[length - 1 - 12000], 1e-5f);
    // The crossfade has finished: the tap is now the eighth note at 12000 samples.
    EXPECT_EQ (fx->tap.to, 12000.0);
    EXPECT_EQ (fx->tap.progress, 1.0);
}

TEST (StudioEffects, ATempoMoveUnderHalfASampleStartsNoCrossfade)
{
    auto fx = effectsAt (48000.0);
    const State s = syncedEcho (2.0f, 120.0f);
    const std::vector<float> silence (2048, 0.0f);
    run (*fx, s, silence); // the reset's 375 ms tap crossfades to 24000 samples first
    EXPECT_EQ (fx->tap.to, 24000.0);
    // 60 / 120.002 x 48000 is 23999.6 samples; the target moves but stays within half a sample of
    // the current tap, so `to` and `progress` must not change.
    fx->hostTempo = 120.002; // 23999.6 samples
    run (*fx, s, silence);
    EXPECT_NE (fx->tap.target, 24000.0);
    EXPECT_EQ (fx->tap.to, 24000.0);
    EXPECT_EQ (fx->tap.progress, 1.0);
    // 60 / 120.1 x 48000 is about 23980 samples, 20 away, so a crossfade starts from 24000; 128
    // samples are far short of the 960-sample fade, so `progress` stays below 1.
    fx->hostTempo = 120.1; // 23980 samples
    run (*fx, s, std::vector<float> (128, 0.0f));
    EXPECT_EQ (fx->tap.from, 24000.0);
    EXPECT_EQ (fx->tap.to, fx->tap.target);
    EXPECT_LT (fx->tap.progress, 1.0);
}

TEST (StudioEffects, AfterAResetNoEchoReachesAudioFromBeforeIt)
{
    for (const float sync : { 0.0f, 1.0f })
    {
        State s; // the polish and the reverb on
        for (const Key k : { fxSatEnabled, fxChorusEnabled, fxDelayEnabled })
            s.set (k, 1.0f);
        s.set (fxDelaySync, sync);
        // High feedback keeps echoes ringing long after the noise stops, so the reset has a full
        // echo to clear.
        s.set (fxDelayFeedback, 85.0f);
        s.set (fxDelayBlend, 100.0f);
        auto fx = effectsAt (48000.0);
        const auto loud = run (*fx, s, noise (96000, 0.9f));
        // The loud pass must really have produced output; otherwise a silent result after the
        // reset would prove nothing.
        EXPECT_GT (rms (loud.left, 48000), 0.1);
        fx->reset();
        const auto out = run (*fx, s, std::vector<float> (30000, 0.0f));
        // Every sample after `reset` must be exactly zero on both channels, in both free and
        // synced modes.
        for (std::size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_EQ (out.left[i], 0.0f) << sync << " at " << i;
            ASSERT_EQ (out.right[i], 0.0f) << sync << " at " << i;
        }
    }
}

// The duck takes `fx.wet.duck` x 0.24 dB off the echo and reverb returns at
// -10 dBFS and louder, scaled down to nothing at -40 dBFS.
TEST (StudioEffects, WetDuckTurnsTheReturnsDownUnderALoudVoice)
{
    struct Case
    {
        // `levelDb` is the square wave's level, `duckDb` is the expected reduction and `tolerance`
        // is the allowed error in dB.
        double levelDb, duckDb, tolerance;
    };
    const double rate = 48000.0;
    // Worked values: -3 and -10 dBFS take the full 100 x 0.24 = 24 dB; -25 dBFS lies halfway from
    // -40 to -10, giving 12 dB; -45 dBFS is below -40, giving none.
    for (const Case c : { Case { -3.0, 24.0, 0.01 }, Case { -10.0, 24.0, 0.01 }, Case { -25.0, 12.0, 0.01 },
                          Case { -45.0, 0.0, 0.0 } })
    {
        // A square wave: its envelope is its level.
        auto input = sineWave (rate, 220.0, 1.0, 1.5);
        for (auto& x : input)
            x = std::copysign (static_cast<float> (std::pow (10.0, c.levelDb / 20.0)), x);
        // Only the last 0.3 s is measured, after the envelope and the returns have settled.
        const auto tail = input.size() - static_cast<std::size_t> (0.3 * rate);
        // Reverb at full blend: the output is the ducked return alone.
        State reverb = only ({ fxReverbEnabled });
        reverb.set (fxReverbBlend, 100.0f);
        State echo = only ({ fxDelayEnabled });
        // A 50 ms echo repeats several times within the 1.5 s signal.
        echo.set (fxDelayTime, 50.0f);
        for (const State& base : { reverb, echo })
        {
            State ducked = base;
            ducked.set (fxWetDuck, 100.0f);
            auto a = effectsAt (rate);
            auto b = effectsAt (rate);
            auto wet = run (*a, ducked, input).left;
            auto plain = run (*b, base, input).left;
            // The echo's output still holds the dry voice, so the input is subtracted to compare
            // the returns alone; the reverb at full blend needs no subtraction.
            if (base[fxDelayEnabled] > 0.5f)
                for (std::size_t i = 0; i < input.size(); ++i)
                {
                    wet[i] -= input[i];
                    plain[i] -= input[i];
                }
            EXPECT_NEAR (20.0 * std::log10 (rms (wet, tail) / rms (plain, tail)), -c.duckDb, c.tolerance + 0.01)
                << c.levelDb;
            // The reported duck gain, in dB, must match the expected reduction independently of
            // the measured levels.
            EXPECT_NEAR (-20.0 * std::log10 (a->wetDuckGain()), c.duckDb, c.tolerance) << c.levelDb;
            if (c.duckDb == 0.0)
            {
                // With no duck the gain must be exactly 1 and the two outputs bitwise equal.
                EXPECT_EQ (a->wetDuckGain(), 1.0f);
                EXPECT_EQ (wet, plain);
            }
        }
    }
}

// A separate polish, configured on the same samples, fed the guarded input.
std::vector<float> polishedLeft (double rate, const State& s, const std::vector<float>& input)
{
    // The polish runs on its own, outside the effects stage, as the reference that the
    // switched-off or silenced effects must reproduce.
    dsp::VoicePolish polish;
    polish.sampleRate = rate;
    polish.reset();
    std::vector<float> out (input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        // Configuring only on every 64th sample matches when the stage reconfigures, so the
        // reference's smoothed parameters move on the same samples.
        if (i % 64 == 0)
            polish.configure (s);
        // The reference guards both its input and its output, so it matches the stage's handling
        // of out-of-range samples.
        std::array<float, 2> pair { dsp::guardSample (input[i]), dsp::guardSample (0.5f * input[i]) };
        polish.tick (pair, s);
        out[i] = dsp::guardSample (pair[0]);
    }
    return out;
}

TEST (StudioEffects, SilencedOrSwitchedOffEffectsLeaveThePolishOutput)
{
    State allOn; // the polish on
    for (const Key k : { fxSatEnabled, fxChorusEnabled, fxDelayEnabled, fxReverbEnabled })
        allOn.set (k, 1.0f);
    // Sync and feedback are set so that a live echo would leave a clearly audible difference.
    allOn.set (fxDelaySync, 1.0f);
    allOn.set (fxDelayFeedback, 60.0f);
    State allOff = allOn;
    for (const Key k : { fxSatEnabled, fxChorusEnabled, fxDelayEnabled, fxReverbEnabled })
        allOff.set (k, 0.0f);
    auto input = sineWave (48000.0, 330.0, 0.7, 0.5);
    // A 0.1 s noise burst starting at 0.2 s adds broadband energy for the chorus, echo and reverb
    // to react to if they were active.
    const auto burst = noise (4800, 0.5f);
    for (std::size_t i = 0; i < burst.size(); ++i)
        input[i + 9600] += burst[i];
    struct Case
    {
        const State* state;
        float offset;
    };
    // An offset of -1 must silence effects that are switched on, and no offset must bring back
    // effects that are switched off.
    for (const Case c : { Case { &allOn, -1.0f }, Case { &allOff, 0.0f }, Case { &allOff, 1.0f } })
    {
        auto fx = effectsAt (48000.0);
        const auto out = run (*fx, *c.state, input, c.offset);
        const auto expected = polishedLeft (48000.0, *c.state, input);
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (out.left[i], expected[i]) << c.offset << " at " << i;
    }
}

TEST (StudioEffects, OffsetOfPlusOneGivesEachEffectItsFullBlend)
{
    const auto input = sineWave (48000.0, 150.0, 0.6, 0.4);
    for (const auto [enable, blend] : { std::pair { fxSatEnabled, fxSatBlend }, std::pair { fxChorusEnabled, fxChorusBlend },
                                        std::pair { fxDelayEnabled, fxDelayBlend },
                                        std::pair { fxReverbEnabled, fxReverbBlend } })
    {
        State byOffset = only ({ enable });
        // A blend of 0 with an offset of +1 must equal a blend of 100 with no offset, bit for bit
        // on both channels.
        byOffset.set (blend, 0.0f);
        State byControl = byOffset;
        byControl.set (blend, 100.0f);
        auto a = effectsAt (48000.0);
        auto b = effectsAt (48000.0);
        const auto modulated = run (*a, byOffset, input, 1.0f);
        const auto full = run (*b, byControl, input, 0.0f);
        EXPECT_EQ (modulated.left, full.left) << enable;
        EXPECT_EQ (modulated.right, full.right) << enable;
        float change = 0.0f; // the effect really changed the voice
        for (std::size_t i = 0; i < input.size(); ++i)
            change = std::max (change, std::abs (full.left[i] - input[i]));
        EXPECT_GT (change, 0.01f) << enable;
    }
}

TEST (StudioEffects, ReverbTailStartsAfterThePreDelayAndTheShortestComb)
{
    for (const double rate : rates)
        for (const float predelay : { 0.0f, 150.0f })
        {
            State s = only ({ fxReverbEnabled });
            s.set (fxReverbBlend, 100.0f);
            s.set (fxReverbPredelay, predelay);
            auto fx = effectsAt (rate);
            const auto at = static_cast<std::size_t> (0.1 * rate);
            // 0.3 s after the impulse covers the 150 ms pre-delay plus the first comb read at
            // every rate.
            const auto out = run (*fx, s, impulseAfter (rate, 0.1, at + static_cast<std::size_t> (0.3 * rate)));
            std::size_t first = 0;
            // `first` is the offset of the first sample above 1e-3; the loop stops once it is
            // found.
            for (std::size_t i = at + 1; i < out.left.size() && first == 0; ++i)
                if (std::abs (out.left[i]) > 1e-3f)
                    first = i - at;
            // The pre-delay reads P - 1 behind the newest sample; the comb reads trunc(0.0297 fs) back.
            const auto p = static_cast<std::size_t> (std::lround (rate * predelay / 1000.0));
            const auto comb = static_cast<std::size_t> (std::trunc (rate * 0.0297));
            EXPECT_EQ (first, (p > 0 ? p - 1 : 0) + comb) << rate << " " << predelay;
            EXPECT_NEAR (out.left[at + first], 0.18f * 0.25f, 1e-4f); // through both diffusers: 0.18 x 0.5 x 0.5
        }
}

TEST (StudioEffects, ChorusReadsFifteenMillisecondsBackAtDepthZero)
{
    State s = only ({ fxChorusEnabled });
    // Depth 0 removes the sweep, leaving one fixed tap at 15 ms, which is 720 samples at 48 kHz.
    s.set (fxChorusDepth, 0.0f);
    s.set (fxChorusBlend, 100.0f);
    auto fx = effectsAt (48000.0);
    const auto at = static_cast<std::size_t> (0.1 * 48000.0);
    const auto out = run (*fx, s, impulseAfter (48000.0, 0.1, at + 2000));
    std::size_t peak = at + 1;
    for (std::size_t i = at + 1; i < out.left.size(); ++i)
        if (std::abs (out.left[i]) > std::abs (out.left[peak]))
            peak = i;
    EXPECT_EQ (peak - at, 719u); // D = 720, read D - 1 behind the newest sample
    EXPECT_NEAR (out.left[peak], 1.0f, 1e-4f);
}

TEST (StudioEffects, SaturationLimitsALoudVoiceInBothDetailModes)
{
    for (const float detail : { 0.0f, 1.0f })
    {
        State s = only ({ fxSatEnabled });
        // Both detail modes must give the same limiting.
        s.set (engineDetailMode, detail);
        // 100 percent tone sits at 13.2 kHz, leaving a 100 Hz fundamental and its square-like
        // harmonics mostly intact.
        s.set (fxSatDrive, 100.0f); // g = 10
        s.set (fxSatTone, 100.0f);  // 13.2 kHz
        s.set (fxSatBlend, 100.0f);
        auto fx = effectsAt (48000.0);
        const auto out = run (*fx, s, sineWave (48000.0, 100.0, 1.0, 0.3));
        float peak = 0.0f;
        // The first 0.1 s is skipped while the filters settle.
        for (std::size_t i = 4800; i < out.left.size(); ++i)
            peak = std::max (peak, std::abs (out.left[i]));
        // tanh(10 x) / sqrt(10) of a full-scale sine is nearly a square of 0.316.
        EXPECT_NEAR (peak, 1.0 / std::sqrt (10.0), 0.03) << detail;
        // The tanh of a driven sine has rounded edges, so its RMS falls slightly below that of an
        // ideal square at the same peak.
        EXPECT_NEAR (rms (out.left, 4800), 0.95 / std::sqrt (10.0), 0.03) << detail;
    }
}

TEST (StudioEffects, NonFiniteInputMatchesATwinFedZeroAndHugeInputStaysFinite)
{
    State s;
    for (const Key k : { fxSatEnabled, fxChorusEnabled, fxDelayEnabled, fxReverbEnabled })
        s.set (k, 1.0f);
    s.set (fxDelaySync, 1.0f);
    s.set (fxWetDuck, 100.0f);
    // NaN and both infinities must each behave like a zero on that sample.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        auto poisoned = effectsAt (48000.0);
        auto twin = effectsAt (48000.0);
        auto input = sineWave (48000.0, 440.0, 0.5, 0.5);
        auto clean = input;
        // Only sample 2000 differs: the poisoned stage gets the bad value and its twin gets 0.
        input[2000] = bad;
        clean[2000] = 0.0f;
        const auto out = run (*poisoned, s, input);
        const auto expected = run (*twin, s, clean);
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
            // Bitwise equality shows that no trace of the bad sample reaches any filter, ring or
            // envelope.
            ASSERT_EQ (out.left[i], expected.left[i]) << bad << " at " << i;
            ASSERT_EQ (out.right[i], expected.right[i]) << bad << " at " << i;
        }
    }
    auto fx = effectsAt (48000.0);
    // A 1e6 amplitude input must still give finite output no larger than 16.
    const auto out = run (*fx, s, sineWave (48000.0, 440.0, 1.0e6, 0.3));
    for (std::size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::abs (out.left[i]) <= 16.0f) << i;
}

TEST (StudioEffects, TickConfigureAndResetAllocateNothing)
{
    State s;
    for (const Key k : { fxSatEnabled, fxChorusEnabled, fxDelayEnabled, fxReverbEnabled })
        s.set (k, 1.0f);
    s.set (fxWetDuck, 50.0f);
    auto fx = effectsAt (48000.0);
    const auto input = noise (4800, 0.8f);
    // Allocations are counted from here on, after `prepare` has sized every buffer.
    test::AllocationScope scope;
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        // The division cycles through 0 to 8 every 500 samples, sync toggles every 1000 samples
        // and tone sweeps 0 to 99, all forcing retargeting on the fly.
        s.set (fxDelayDivision, static_cast<float> (i / 500 % 9));
        s.set (fxDelaySync, static_cast<float> (i / 1000 % 2));
        s.set (fxSatTone, static_cast<float> (i % 100));
        // The right channel is the inverse of the left, so the channels differ.
        float l = input[i], r = -input[i];
        fx->tick (l, r, s, 0.0f);
        // `configure` is called between ticks every 100 samples, so it is counted too.
        if (i % 100 == 0)
            fx->configure (s);
    }
    fx->reset();
    EXPECT_EQ (scope.allocations(), 0u);
}

TEST (StudioEffects, RingsHoldWhatTheLongestSettingsAsk)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto fx = effectsAt (rate);
        // 12 s of "1/1" at 20 BPM, 20 ms of chorus sweep, 150 ms of pre-delay, each with room.
        EXPECT_GE (static_cast<double> (fx->echoRings[0].size() - 2), 12.0 * rate) << rate;
        EXPECT_GE (static_cast<double> (fx->chorusRings[1].size() - 2), 0.02 * rate) << rate;
        EXPECT_GE (static_cast<double> (fx->preDelayRings[0].size() - 2), 0.15 * rate) << rate;
        // The longest comb holds exactly trunc(rate x 0.0454) + 2 samples; at 48 kHz that is
        // trunc(2179.2) + 2 = 2181.
        EXPECT_EQ (fx->combRings[1][3].size(), static_cast<std::size_t> (std::trunc (rate * (0.0437 + 0.0017))) + 2);
    }
}
} // namespace
