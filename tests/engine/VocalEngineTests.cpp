/*
 * Tests of the delay line, the spectral voice and the vocal engine, each driven one sample at a
 * time. An engine is prepared with a rate, a State and Parameters, then ticked, with setState,
 * deliverMidi, panic and reset called between ticks. The tests check the reported latency three
 * ways: against per-mode tables, against where a bypassed impulse lands, and against the lag of
 * the strongest cross-correlation. They also check which keys glide, gain clamping, tempo and
 * noise-profile intake, MIDI panic, skipping of settled work, running without allocation, and
 * silencing of non-finite input. Engines are held through make_unique, and stateFor builds the
 * five engine configurations the tests share.
 */
#include "engine/DelayLine.h"
#include "engine/NoiseReducer.h"
#include "engine/SpectralVoice.h"
#include "engine/VocalEngine.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace
{
using namespace talvery;
using namespace talvery::ui;
using dsp::VocalEngine;

// A quiet NaN, used to feed non-finite values into states, gains, delay-line writes and engine
// inputs.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A state the validator refuses: State::set would repair the value.
State invalidState()
{
    State s;
    // Writing through the raw data pointer gets past State::set's repair, so the NaN is stored;
    // prepare and setState below are expected to refuse such a state.
    const_cast<float*> (s.data())[voicePitch] = nan;
    return s;
}

// The engine configurations stateFor can build. The latency test relies on this order: it treats
// every mode from spectral120 on as spectral, so the spectral modes must stay last.
enum class Mode
{
    live,
    studioPulse,
    spectral120,
    spectral60,
    spectral40,
};

// Maps a mode onto three keys: latency mode 1 only for live, pitch method 0 for live and
// studioPulse and 1 otherwise, and studio window 0, 1 or 2. For example, spectral40 gives latency
// mode 0, pitch method 1 and window 2, while spectral60 and the two pulse modes get window 1.
State stateFor (Mode mode, bool guard, bool noise)
{
    State s;
    s.set (engineLatencyMode, mode == Mode::live ? 1.0f : 0.0f);
    s.set (enginePitchMethod, mode == Mode::live || mode == Mode::studioPulse ? 0.0f : 1.0f);
    s.set (engineStudioWindow, mode == Mode::spectral120 ? 0.0f : mode == Mode::spectral40 ? 2.0f : 1.0f);
    s.set (masterPeakGuard, guard ? 1.0f : 0.0f);
    s.set (inputNoiseEnabled, noise ? 1.0f : 0.0f);
    return s;
}

// ---------------------------------------------------------------------------

TEST (DelayLine, WholeTapPositionDelaysByOneLess)
{
    // After each write the test reads whole taps 3 and 1, so each read sees exactly the samples
    // written so far.
    dsp::DelayLine line;
    line.resize (16);
    std::vector<float> out3, out1;
    for (int i = 0; i < 12; ++i)
    {
        line.write (static_cast<float> (i + 1));
        out3.push_back (line.read (3.0));
        out1.push_back (line.read (1.0));
    }
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ (out1[static_cast<std::size_t> (i)], static_cast<float> (i + 1)) << "tap 1 is the sample just written";
        // Tap 3 lags by two writes: at i = 4 the value 5 was just written and tap 3 gives 3.
        // Before two older writes exist, it reads the zeros of the fresh buffer.
        EXPECT_EQ (out3[static_cast<std::size_t> (i)], i >= 2 ? static_cast<float> (i - 1) : 0.0f) << i;
    }
}

TEST (DelayLine, FractionalReadsClampsAndSanitisedWrites)
{
    dsp::DelayLine line;
    line.resize (8);
    for (float x : { 0.1f, 0.2f, 0.3f })
        line.write (x);
    // A fractional tap interpolates between neighbouring whole taps: 1.25 lies a quarter of the
    // way from tap 1 (0.3) to tap 2 (0.2), which gives 0.275.
    EXPECT_FLOAT_EQ (line.read (1.25), 0.3f + (0.2f - 0.3f) * 0.25f);
    EXPECT_EQ (line.read (0.5), line.read (1.0)); // below 1 reads as 1
    // With a size of 8 the longest tap is 6, so a tap of 50 reads the same as tap 6.
    EXPECT_EQ (line.read (50.0), line.read (6.0)); // beyond n - 2
    // back(2) is one write before the latest, the same sample tap 2 reads.
    EXPECT_EQ (line.back (2), 0.2f);

    // Writes are sanitised before they are stored: NaN becomes 0, a value as tiny as 1e-21 becomes
    // 0, and -20 is clamped to -16.
    line.write (nan);
    EXPECT_EQ (line.read (1.0), 0.0f);
    line.write (1.0e-21f);
    EXPECT_EQ (line.read (1.0), 0.0f);
    line.write (-20.0f);
    EXPECT_EQ (line.read (1.0), -16.0f);

    // clear rewinds the write index and zeroes the contents, so a tap that held data reads 0
    // again.
    line.clear();
    EXPECT_EQ (line.writeIndex, 0u);
    EXPECT_EQ (line.read (3.0), 0.0f);
    // A line that was never resized takes writes without storing anything and reads 0.
    dsp::DelayLine empty;
    empty.write (1.0f);
    EXPECT_EQ (empty.read (1.0), 0.0f);
}

// ---------------------------------------------------------------------------

TEST (SpectralVoice, UnshiftedOutputIsTheInputExactlyNLate)
{
    // Each case pairs a rate and a latency n with the analysis latency prepare is expected to
    // report, for example 2304 samples for 5760 at 48000 Hz.
    struct Case
    {
        double rate;
        int n;
        int analysis;
    };
    for (const Case c : { Case { 48000.0, 5760, 2304 }, Case { 44100.0, 1764, 704 } })
    {
        dsp::SpectralVoice voice;
        // Before prepare the voice reports no analysis latency.
        EXPECT_EQ (voice.analysisLatency(), 0);
        ASSERT_TRUE (voice.prepare (c.rate, c.n, 3));
        EXPECT_EQ (voice.analysisLatency(), c.analysis);
        // An impulse at sample 7, with opposite signs on the two sides, must come back unchanged
        // on exactly sample 7 + n, with every other sample exactly zero. The loop runs 200 samples
        // past n so that samples after the impulse are checked too.
        for (int i = 0; i < c.n + 200; ++i)
        {
            float l = i == 7 ? 0.5f : 0.0f, r = i == 7 ? -0.25f : 0.0f;
            voice.tick (l, r, 0.0, 0.0, 0.0f, false);
            EXPECT_EQ (l, i == 7 + c.n ? 0.5f : 0.0f) << i;
            EXPECT_EQ (r, i == 7 + c.n ? -0.25f : 0.0f) << i;
        }
    }
    dsp::SpectralVoice voice;
    // Rates just below 8000 and just above 192000 Hz are refused, and the voice left unprepared
    // then zeroes whatever it is given.
    EXPECT_FALSE (voice.prepare (7999.0, 1920, 0));
    EXPECT_FALSE (voice.prepare (192001.0, 1920, 0));
    float l = 1.0f, r = 1.0f;
    voice.tick (l, r, 0.0, 0.0, 0.0f, false);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
}

// ---------------------------------------------------------------------------

TEST (VocalEngine, LatencyPerModeRateAndStage)
{
    // Base latencies equal 20, 60, 120, 60 and 40 ms of samples for the five modes. For example,
    // 20 ms at 44100 Hz is 882 samples, and at 11025 Hz the 220.5 samples are expected as 221.
    struct Case
    {
        double rate;
        Mode mode;
        int base;
    };
    const Case cases[] = {
        { 48000.0, Mode::live, 960 },         { 48000.0, Mode::studioPulse, 2880 }, { 48000.0, Mode::spectral120, 5760 },
        { 48000.0, Mode::spectral60, 2880 },  { 48000.0, Mode::spectral40, 1920 },  { 44100.0, Mode::live, 882 },
        { 44100.0, Mode::studioPulse, 2646 }, { 44100.0, Mode::spectral120, 5292 }, { 44100.0, Mode::spectral60, 2646 },
        { 44100.0, Mode::spectral40, 1764 },  { 11025.0, Mode::live, 221 },
    };
    auto engine = std::make_unique<VocalEngine>();
    for (const auto& c : cases)
        for (bool guard : { false, true })
            for (bool noise : { false, true })
            {
                // The same engine is prepared again for every combination of guard and noise, so
                // each prepare must fully replace the previous configuration.
                ASSERT_TRUE (engine->prepare (c.rate, stateFor (c.mode, guard, noise), {}));
                // The peak guard adds ceil(3 ms × rate) samples, for example 144 at 48000 Hz and
                // 132.3 rounded up to 133 at 44100 Hz. The noise reducer adds its FFT size on top
                // of that.
                const int guardSamples = guard ? static_cast<int> (std::ceil (0.003 * c.rate)) : 0;
                const int noiseSamples = noise ? dsp::NoiseReducer::fftSizeFor (c.rate) : 0;
                // The latency field holds only the mode's base; latencySamples adds the guard and
                // the noise reducer.
                EXPECT_EQ (engine->latency, c.base);
                EXPECT_EQ (engine->latencySamples(), c.base + guardSamples + noiseSamples)
                    << c.rate << " Hz, mode " << static_cast<int> (c.mode) << ", guard " << guard << ", noise " << noise;
                EXPECT_EQ (engine->spectralMode, c.mode >= Mode::spectral120);
            }
    ASSERT_TRUE (engine->prepare (48000.0, stateFor (Mode::live, true, false), {}));
    EXPECT_EQ (engine->latencySamples(), 960 + 144);
    ASSERT_TRUE (engine->prepare (44100.0, stateFor (Mode::live, true, false), {}));
    EXPECT_EQ (engine->latencySamples(), 882 + 133);

    // Live with the smooth pitch engine chosen still runs the pulse shifters.
    State liveSmooth = stateFor (Mode::live, false, false);
    // The pitch method is set to 1 as in the spectral modes, but with latency mode live the base
    // stays 960 and spectral mode stays off.
    liveSmooth.set (enginePitchMethod, 1.0f);
    ASSERT_TRUE (engine->prepare (48000.0, liveSmooth, {}));
    EXPECT_EQ (engine->latencySamples(), 960);
    EXPECT_FALSE (engine->spectralMode);
}

TEST (VocalEngine, BypassedImpulseComesOutExactlyAtTheLatency)
{
    struct Case
    {
        double rate;
        Mode mode;
        bool guard;
        bool noise;
    };
    const Case cases[] = {
        { 48000.0, Mode::live, false, false },        { 48000.0, Mode::studioPulse, true, false },
        { 44100.0, Mode::spectral120, true, true },   { 48000.0, Mode::spectral40, false, true },
        { 44100.0, Mode::live, true, true },
    };
    auto engine = std::make_unique<VocalEngine>();
    for (const auto& c : cases)
    {
        Parameters bypassed;
        // Bypass is already set at prepare, so from the first tick the output must be the raw
        // input delayed by the full latency.
        bypassed.bypass = true;
        bypassed.inputGainDb = -12.0f; // the bypass path is the raw input, before any gain
        ASSERT_TRUE (engine->prepare (c.rate, stateFor (c.mode, c.guard, c.noise), bypassed));
        // This latency includes the guard and noise stages, so the bypass path must be delayed by
        // them as well.
        const int latency = engine->latencySamples();
        const int impulseAt = 37;
        int found = -1;
        int nonZero = 0;
        // The loop runs 400 samples past the expected arrival, so a second, late copy of the
        // impulse would also be counted.
        for (int i = 0; i < latency + impulseAt + 400; ++i)
        {
            float l = i == impulseAt ? 0.75f : 0.0f;
            float r = i == impulseAt ? -0.5f : 0.0f;
            engine->tick (l, r, 0.0f, false, false);
            if (l != 0.0f || r != 0.0f)
            {
                ++nonZero;
                found = i;
                EXPECT_EQ (l, 0.75f);
                EXPECT_EQ (r, -0.5f);
            }
        }
        // Exactly one nonzero output sample, carrying the input's own values, proves the bypass
        // neither repeats the impulse nor applies the input gain.
        EXPECT_EQ (nonZero, 1);
        EXPECT_EQ (found - impulseAt, latency) << c.rate << " Hz, mode " << static_cast<int> (c.mode);
    }
}

TEST (VocalEngine, ProcessedOutputLagsTheInputByTheLatency)
{
    // Broadband input; the lag of the strongest cross-correlation is what a
    // listener hears as the delay.
    auto engine = std::make_unique<VocalEngine>();
    for (const auto& [mode, guard, noise] : { std::tuple { Mode::live, true, false },
                                              std::tuple { Mode::studioPulse, false, true },
                                              std::tuple { Mode::spectral40, true, true } })
    {
        ASSERT_TRUE (engine->prepare (48000.0, stateFor (mode, guard, noise), {}));
        const int latency = engine->latencySamples();
        const int length = latency + 6000;
        std::vector<float> in (static_cast<std::size_t> (length)), out (in.size());
        // A xorshift generator with shifts 13, 17 and 5 gives reproducible noise. The top 24 bits
        // times 2^-23 land in [0, 2), minus 1 gives [-1, 1), and the 0.2 scale keeps the result
        // small. Only the first 4000 samples carry noise; the rest are silence, leaving room for
        // the delayed output.
        std::uint32_t x = 0x12345678u;
        for (int i = 0; i < length; ++i)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const float v = i < 4000 ? 0.2f * (static_cast<float> (x >> 8) * 0x1.0p-23f - 1.0f) : 0.0f;
            float l = v, r = v;
            in[static_cast<std::size_t> (i)] = v;
            engine->tick (l, r, 0.0f, false, false);
            out[static_cast<std::size_t> (i)] = l;
        }
        int best = -1;
        double bestValue = 0.0;
        // Lags run up to latency + 1999, so every window over i + lag stays inside the output.
        // Since bestValue starts at 0, only a positive correlation can set best.
        for (int lag = 0; lag < length - 4000; ++lag)
        {
            double c = 0.0;
            for (int i = 0; i < 4000; ++i)
                c += static_cast<double> (in[static_cast<std::size_t> (i)]) * out[static_cast<std::size_t> (i + lag)];
            if (c > bestValue)
            {
                bestValue = c;
                best = lag;
            }
        }
        EXPECT_EQ (best, latency) << "mode " << static_cast<int> (mode);
    }
}

TEST (VocalEngine, PrepareRefusesBadRatesAndStatesAndUnpreparedIsSilent)
{
    auto engine = std::make_unique<VocalEngine>();
    float l = 0.5f, r = 0.5f;
    // An engine that was never prepared silences its input, reports zero peaks and does not
    // advance its clock.
    auto peaks = engine->tick (l, r, 0.0f, false, false);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
    EXPECT_EQ (peaks.first, 0.0f);
    EXPECT_EQ (peaks.second, 0.0f);
    EXPECT_EQ (engine->sampleCounter, 0u);

    const State good;
    // The rates just outside 8000 to 192000 Hz, zero, negative, NaN and infinity must all be
    // refused.
    for (double rate : { 7999.99, 192000.01, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity() })
    {
        // Preparing at 48000 Hz first shows that a refused prepare also unprepares an engine that
        // was running: it goes silent and its clock reads 0.
        ASSERT_TRUE (engine->prepare (48000.0, good, {}));
        EXPECT_FALSE (engine->prepare (rate, good, {})) << rate;
        EXPECT_FALSE (engine->prepared);
        l = r = 0.5f;
        peaks = engine->tick (l, r, 0.0f, false, false);
        EXPECT_EQ (l, 0.0f);
        EXPECT_EQ (r, 0.0f);
        EXPECT_EQ (peaks.second, 0.0f);
        EXPECT_EQ (engine->sampleCounter, 0u);
    }
    EXPECT_FALSE (engine->prepare (48000.0, invalidState(), {}));
    // Both ends of the rate range are accepted.
    EXPECT_TRUE (engine->prepare (8000.0, good, {}));
    EXPECT_TRUE (engine->prepare (192000.0, good, {}));

    // After prepare: clock 0, smoothed state equal to the given one, nothing pending.
    State given;
    given.set (voicePitch, 5.0f);
    ASSERT_TRUE (engine->prepare (48000.0, given, {}));
    EXPECT_EQ (engine->sampleCounter, 0u);
    EXPECT_EQ (engine->smoothedState, given);
    EXPECT_EQ (engine->pendingCount, 0u);
    for (int i = 0; i < 10; ++i)
        engine->tick (l, r, 0.0f, false, false);
    EXPECT_EQ (engine->sampleCounter, 10u);
}

TEST (VocalEngine, GlideClassificationOfTheRegistry)
{
    auto engine = std::make_unique<VocalEngine>();
    const State start;
    ASSERT_TRUE (engine->prepare (48000.0, start, {}));

    // Move every key to the far end of its range.
    State moved;
    // Each key is moved to its maximum, or to its minimum where the maximum is its default, so
    // each row asks for a change.
    for (const auto& row : specifications())
        moved.set (row.key, row.defaultValue != row.maximum ? row.maximum : row.minimum);
    ASSERT_TRUE (moved.valid());
    engine->setState (moved, {});

    int gliding = 0, jumping = 0;
    for (const auto& row : specifications())
    {
        // Right after setState a gliding key still holds its old smoothed value, while a jumping
        // key already equals the target. The 164 gliding keys are exactly the ones counted as
        // pending.
        const bool pending = engine->smoothedState[row.key] != moved[row.key];
        pending ? ++gliding : ++jumping;
    }
    EXPECT_EQ (gliding, 164);
    EXPECT_EQ (jumping, 173);
    EXPECT_EQ (engine->pendingCount, 164u);

    EXPECT_NE (engine->smoothedState[pitchRetune], moved[pitchRetune]) << "ms with a whole step glides";
    EXPECT_NE (engine->smoothedState[harmony1Level], moved[harmony1Level]) << "dB with a whole step glides";
    EXPECT_NE (engine->smoothedState[voicePitch], moved[voicePitch]);
    EXPECT_EQ (engine->smoothedState[harmony1Interval], moved[harmony1Interval]);
    EXPECT_EQ (engine->smoothedState[pitchMode], moved[pitchMode]);
    EXPECT_EQ (engine->smoothedState[scenarioAmount], moved[scenarioAmount]) << "the scenario block jumps";
}

TEST (VocalEngine, GlidesFollowTheTenMillisecondOnePole)
{
    auto engine = std::make_unique<VocalEngine>();
    State s;
    // The interval starts at 3, so the later move to 7 is a real change that must jump at once.
    s.set (harmony1Interval, 3.0f);
    ASSERT_TRUE (engine->prepare (48000.0, s, {}));

    s.set (voicePitch, 12.0f);
    s.set (harmony1Interval, 7.0f);
    s.set (harmony1Level, -6.0f);
    engine->setState (s, {});
    EXPECT_EQ (engine->smoothedState[harmony1Interval], 7.0f);
    EXPECT_EQ (engine->smoothedState[voicePitch], 0.0f);
    // Only voicePitch and harmony1Level are pending; the interval has already jumped.
    EXPECT_EQ (engine->pendingCount, 2u);

    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < 240; ++i)
        engine->tick (l, r, 0.0f, false, false);

    // The same state again changes nothing, and neither does an invalid one.
    const State halfway = engine->smoothedState;
    // Sending the unchanged target again must not restart or re-time the glide, and a refused
    // state must leave both target and progress alone.
    engine->setState (s, {});
    EXPECT_EQ (engine->smoothedState, halfway);
    EXPECT_EQ (engine->pendingCount, 2u);
    engine->setState (invalidState(), {});
    EXPECT_EQ (engine->targetState, s);
    EXPECT_EQ (engine->smoothedState, halfway);
    EXPECT_EQ (engine->pendingCount, 2u);

    for (int i = 240; i < 480; ++i)
        engine->tick (l, r, 0.0f, false, false);
    // A one-pole with coefficient 1/480 per sample (10 ms at 48000 Hz) covers 1 − (1 − 1/480)^480,
    // about 63 %, of the step in 480 samples: about 7.58 of the 12 semitones.
    const double expected = 12.0 * (1.0 - std::pow (1.0 - 1.0 / 480.0, 480.0)); // about 63 %
    EXPECT_NEAR (engine->smoothedState[voicePitch], expected, 1.0e-3);
    EXPECT_NEAR (engine->smoothedState[voicePitch] / 12.0, 0.632, 0.002);

    // The loop stops after one second of samples, so a glide that never finishes fails the count
    // check instead of hanging.
    int ticks = 480;
    while (engine->pendingCount > 0 && ticks < 48000)
    {
        engine->tick (l, r, 0.0f, false, false);
        ++ticks;
    }
    EXPECT_EQ (engine->pendingCount, 0u);
    EXPECT_EQ (engine->smoothedState[voicePitch], 12.0f);
    EXPECT_EQ (engine->smoothedState[harmony1Level], -6.0f);
    // Single precision stalls about 2.3e-4 short of 12 (about 5220 samples
    // in); the glide then finishes instead of staying queued for ever.
    EXPECT_GT (ticks, 5000);
    EXPECT_LE (ticks, 6632);
}

TEST (VocalEngine, GainsAreClampedAndNonFiniteCountsAsZero)
{
    auto engine = std::make_unique<VocalEngine>();
    Parameters p;
    // Gains are clamped to ±24 dB, and a non-finite gain counts as 0 dB.
    p.inputGainDb = 30.0f;
    p.outputGainDb = nan;
    ASSERT_TRUE (engine->prepare (48000.0, State {}, p));
    EXPECT_EQ (engine->parameters.inputGainDb, 24.0f);
    EXPECT_EQ (engine->parameters.outputGainDb, 0.0f);
    // 24 dB is 10^(24/20), about 15.85 as a linear gain.
    EXPECT_NEAR (engine->inputGain, 15.848932f, 1.0e-4f);
    EXPECT_EQ (engine->outputGain, 1.0f);

    p.inputGainDb = -40.0f;
    p.outputGainDb = 6.0f;
    engine->setState (State {}, p);
    EXPECT_EQ (engine->parameters.inputGainDb, -24.0f);
    // After setState, −40 dB is clamped to −24 dB, giving a target of about 0.0631, and +6 dB
    // gives about 1.995.
    EXPECT_NEAR (engine->inputGainTarget, 0.0630957f, 1.0e-6f);
    EXPECT_NEAR (engine->outputGainTarget, 1.9952623f, 1.0e-6f);
    EXPECT_NEAR (engine->inputGain, 15.848932f, 1.0e-4f) << "the gain glides; only its target jumps";
}

TEST (VocalEngine, TempoAndNoiseProfileIntake)
{
    auto engine = std::make_unique<VocalEngine>();
    State s;
    s.set (fxTempo, 90.0f);
    // The ready flag and 32 band keys carry a stored noise profile; band b is set to −70 + b dB,
    // so band 5 reads −65 and band 31 reads −39.
    s.set (privateNoiseReady, 1.0f);
    for (int b = 0; b < 32; ++b)
        s.set (static_cast<Key> (privateNoiseBand0 + b), -70.0f + static_cast<float> (b));
    ASSERT_TRUE (engine->prepare (48000.0, s, {}));
    EXPECT_EQ (engine->tempoInUse, 90.0);
    EXPECT_TRUE (engine->noiseReducer.profileReady());
    EXPECT_EQ (engine->noiseReducer.bandLevels()[5], -65.0f);
    EXPECT_EQ (engine->noiseReducer.measurementState(), 2);
    EXPECT_FALSE (engine->noiseProfileStale);

    // The same state with a host tempo: only the tempo moves.
    engine->hostTempo = 128.0;
    engine->setState (s, {});
    EXPECT_EQ (engine->tempoInUse, 128.0);
    engine->hostTempo = 0.0;
    engine->setState (s, {});
    EXPECT_EQ (engine->tempoInUse, 90.0);

    // The owner cleared the profile directly; a stale mark brings the
    // accepted state's noise keys back even when the new state is refused.
    engine->noiseReducer.clearProfile();
    EXPECT_FALSE (engine->noiseReducer.profileReady());
    engine->noiseProfileStale = true;
    engine->setState (invalidState(), {});
    EXPECT_TRUE (engine->noiseReducer.profileReady());
    EXPECT_EQ (engine->noiseReducer.bandLevels()[31], -39.0f);
    EXPECT_FALSE (engine->noiseProfileStale);

    // Without the mark an unchanged state leaves the reducer alone.
    engine->noiseReducer.clearProfile();
    engine->setState (s, {});
    EXPECT_FALSE (engine->noiseReducer.profileReady());
}

TEST (VocalEngine, PanicEndsNotesOnEveryChannelAtTheEngineTime)
{
    for (bool noise : { false, true })
    {
        auto engine = std::make_unique<VocalEngine>();
        ASSERT_TRUE (engine->prepare (48000.0, stateFor (Mode::live, false, noise), {}));
        // With the noise reducer on, the chord timeline is read this many samples later: the
        // engine's time is sampleCounter plus this delay.
        const auto delay = static_cast<std::uint64_t> (noise ? dsp::NoiseReducer::fftSizeFor (48000.0) : 0);
        // A note on each of the 16 channels; after 100 ticks the chord at time `delay` is expected
        // to hold 8 notes.
        for (int channel = 0; channel < 16; ++channel)
            engine->deliverMidi (0x90 + channel, 48 + channel, 100);
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < 100; ++i)
            engine->tick (l, r, 0.0f, false, false);
        EXPECT_EQ (engine->midi.chordAt (static_cast<double> (delay)).count, 8);

        engine->panic();
        // Panic ends the notes at the current engine time, not at time zero, so the chord one
        // sample earlier is left intact.
        const double now = static_cast<double> (engine->sampleCounter + delay);
        EXPECT_EQ (engine->midi.chordAt (now - 1.0).count, 8) << "notes still sound before the engine time";
        EXPECT_EQ (engine->midi.chordAt (now).count, 0);
        EXPECT_EQ (engine->midi.liveChord().count, 0);

        // Changing the MIDI channel ends the notes too.
        for (int channel = 0; channel < 16; ++channel)
            engine->deliverMidi (0x90 + channel, 60, 100);
        EXPECT_GT (engine->midi.liveChord().count, 0);
        // Only midiChannel differs from the state the engine already holds, so the channel change
        // alone must clear the live chord.
        State s = stateFor (Mode::live, false, noise);
        s.set (midiChannel, 3.0f);
        engine->setState (s, {});
        EXPECT_EQ (engine->midi.liveChord().count, 0);
    }
}

TEST (VocalEngine, ModControllerChangeZeroesTheModulation)
{
    auto engine = std::make_unique<VocalEngine>();
    State s;
    ASSERT_TRUE (engine->prepare (48000.0, s, {}));
    // Controller 1 at 127 gives full modulation. Moving the mod controller to 11 resets the
    // modulation to 0, so a held value from the old controller does not linger.
    engine->deliverMidi (0xB0, 1, 127);
    EXPECT_FLOAT_EQ (engine->midi.liveChord().modulation, 1.0f);
    s.set (midiModCc, 11.0f);
    engine->setState (s, {});
    EXPECT_EQ (engine->midi.liveChord().modulation, 0.0f);
    EXPECT_EQ (engine->midi.modulationController(), 11);
}

// Settled smoother groups (gains, modulations, voice weights) skip their
// steps until their targets move, and the control update skips its designs
// while the state stands. Each script settles the engine, then moves those
// targets; a second engine that never skips (its marks cleared before every
// sample) must give the same bits throughout.
TEST (VocalEngine, SettledWorkIsSkippedOnlyWhereRepeatingItWouldChangeNothing)
{
    using Action = std::function<void (VocalEngine&, State&, Parameters&)>;
    struct Step
    {
        // The sample index at which a step runs, before that sample's tick.
        int at;
        Action act;
    };
    // Each action works on the engine's own State and Parameters copies and then calls setState,
    // so the edits build up across the script.
    auto set = [] (std::initializer_list<std::pair<Key, float>> values)
    {
        return [values] (VocalEngine& e, State& s, Parameters& p)
        {
            for (const auto& [key, value] : values)
                s.set (key, value);
            e.setState (s, p);
        };
    };
    auto gains = [] (float in, float out)
    {
        return [in, out] (VocalEngine& e, State& s, Parameters& p)
        {
            p.inputGainDb = in;
            p.outputGainDb = out;
            e.setState (s, p);
        };
    };
    auto midi = [] (int status, int a, int b)
    { return [status, a, b] (VocalEngine& e, State&, Parameters&) { e.deliverMidi (status, a, b); }; };

    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        { "gains", { { 6000, gains (-7.5f, 3.0f) }, { 9000, gains (-7.5f, -2.0f) }, { 19000, gains (-1.0f, -2.0f) } } },
        { "weights",
          { { 6000, set ({ { vectorEnabled, 1.0f }, { characterEnabled, 1.0f }, { characterBlend, 37.0f } }) },
            { 9000, set ({ { ensembleEnabled, 1.0f }, { ensembleTab, 1.0f }, { voiceEnabled, 0.0f } }) },
            { 12000, set ({ { ensembleTab, 0.0f }, { characterBlend, 0.0f } }) },
            { 17000, set ({ { vectorEnabled, 0.0f }, { ensembleEnabled, 0.0f }, { characterEnabled, 0.0f } }) } } },
        { "modulations",
          { { 6000, set ({ { mod1Source, 0.0f }, { mod1Target, 2.0f }, { mod1Amount, 50.0f } }) },
            { 9000, set ({ { mod1Amount, 0.0f }, { mod2Source, 3.0f }, { mod2Target, 4.0f }, { mod2Amount, 80.0f } }) },
            { 10000, midi (0xB0, 1, 100) },
            { 14000, midi (0xB0, 1, 0) },
            { 15000, set ({ { mod2Source, 4.0f }, { mod2Target, 5.0f } }) },
            { 16000, midi (0x90, 60, 90) },
            { 18000, midi (0x80, 60, 0) } } },
        { "designs",
          { { 6000, set ({ { voiceTimbreBody, 4.0f }, { voiceBrightness, 80.0f }, { commsEnabled, 1.0f } }) },
            { 9000, set ({ { voiceTimbreNasal, -3.0f }, { ensembleEnabled, 1.0f }, { ensembleTab, 1.0f }, { vocoderBands, 2.0f } }) },
            { 13000, set ({ { commsLowcut, 400.0f }, { vocoderBands, 0.0f }, { voiceBrightness, 50.0f } }) },
            { 17000, set ({ { commsEnabled, 0.0f }, { ensembleEnabled, 0.0f }, { voiceTimbreBody, 0.0f } }) } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        State base;
        base.set (engineLatencyMode, 1.0f);
        // Engine 0 may skip settled work, while engine 1 has its settle marks cleared before every
        // tick and so always does the full work. Both get identical steps and input.
        std::array<std::unique_ptr<VocalEngine>, 2> engines { std::make_unique<VocalEngine>(), std::make_unique<VocalEngine>() };
        std::array<State, 2> states { base, base };
        std::array<Parameters, 2> parameters {};
        for (auto& e : engines)
            ASSERT_TRUE (e->prepare (48000.0, base, {}));
        bool skipped = false;
        std::size_t next = 0;
        for (int i = 0; i < 24000; ++i)
        {
            // Only the step at `next` is compared with i, so steps must be listed in ascending
            // order; a step listed after a later one would never run.
            for (; next < c.steps.size() && c.steps[next].at == i; ++next)
                for (std::size_t k = 0; k < 2; ++k)
                    c.steps[next].act (*engines[k], states[k], parameters[k]);
            auto& full = *engines[1];
            full.gainsSettled = full.modulationsSettled = full.weightsSettled = full.controlsKnown = false;
            // This records whether engine 0 ever had all three groups settled at the same time.
            // Without that, matching output would prove nothing about skipping.
            skipped = skipped || (engines[0]->gainsSettled && engines[0]->modulationsSettled && engines[0]->weightsSettled);
            // A sine with a slow amplitude wobble, so levels and detectors keep moving.
            const float x = 0.3f * static_cast<float> (std::sin (i * 0.031) * (1.0 + 0.5 * std::sin (i * 0.0007)));
            std::array<std::array<float, 2>, 2> out {};
            for (std::size_t k = 0; k < 2; ++k)
            {
                out[k] = { x, -0.5f * x };
                engines[k]->tick (out[k][0], out[k][1], 0.0f, false, false);
            }
            // Outputs are compared as bit patterns, so even a difference in the last bit or in the
            // sign of zero fails at the sample where it appears.
            ASSERT_EQ (std::bit_cast<std::uint32_t> (out[0][0]), std::bit_cast<std::uint32_t> (out[1][0])) << i;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (out[0][1]), std::bit_cast<std::uint32_t> (out[1][1])) << i;
            const auto& a = *engines[0];
            // Beyond the audio, the smoothed gains, the modulations and every voice weight must
            // match exactly, so a skipped step cannot leave a hidden difference that would surface
            // later.
            ASSERT_TRUE (a.inputGain == full.inputGain && a.outputGain == full.outputGain && a.modulations == full.modulations
                         && a.vectorWeight == full.vectorWeight && a.harmonyWeight == full.harmonyWeight
                         && a.vocoderWeight == full.vocoderWeight && a.characterWeight == full.characterWeight
                         && a.voiceWeight == full.voiceWeight)
                << i;
        }
        EXPECT_TRUE (skipped) << "the script never settled";
    }
}

TEST (VocalEngine, RunningOperationsAllocateNothing)
{
    for (Mode mode : { Mode::live, Mode::studioPulse, Mode::spectral60 })
    {
        auto engine = std::make_unique<VocalEngine>();
        // Construction and prepare run before the allocation scope opens, so only the calls after
        // it are counted.
        ASSERT_TRUE (engine->prepare (48000.0, stateFor (mode, true, true), {}));
        State changed = stateFor (mode, true, true);
        changed.set (voicePitch, 7.0f);
        changed.set (midiChannel, 2.0f);
        changed.set (scenarioEnabled, 1.0f);
        changed.set (scenarioType, 4.0f);
        Parameters gains;
        gains.outputGainDb = -3.0f;

        test::AllocationScope scope;
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < 4800; ++i)
        {
            l = r = 0.3f * static_cast<float> (std::sin (i * 0.05));
            // The sidechain carries 0.1, and the fourth argument switches on after sample 2000, so
            // both of its values run inside the scope.
            engine->tick (l, r, 0.1f, i > 2000, false);
        }
        // Repeated, refused and tempo-changing setState calls, plus MIDI, reset and panic, are all
        // covered by the same zero-allocation check.
        engine->setState (changed, gains);
        engine->setState (changed, gains);
        engine->setState (invalidState(), gains);
        engine->hostTempo = 128.0;
        engine->setState (changed, gains);
        engine->deliverMidi (0x92, 60, 90);
        for (int i = 0; i < 1000; ++i)
            engine->tick (l, r, 0.0f, false, i % 2 == 0);
        engine->reset();
        engine->panic();
        engine->tick (l, r, 0.0f, false, false);
        EXPECT_EQ (scope.allocations(), 0u) << "mode " << static_cast<int> (mode);
        // No deallocation is allowed either, so nothing may be freed and rebuilt inside the scope.
        EXPECT_EQ (scope.deallocations(), 0u);
    }
}

TEST (VocalEngine, NonFiniteInputIsCountedOnceAndSilenced)
{
    auto engine = std::make_unique<VocalEngine>();
    Parameters bypassed;
    bypassed.bypass = true;
    ASSERT_TRUE (engine->prepare (48000.0, stateFor (Mode::live, false, false), bypassed));
    float l = nan, r = std::numeric_limits<float>::infinity();
    // Non-finite values on both sides and on the sidechain in one tick count as a single
    // non-finite input.
    engine->tick (l, r, nan, true, false);
    EXPECT_EQ (engine->nonFiniteInputs, 1u);
    // The 2000 silent ticks run past the 960-sample live latency, so any part of the bad sample
    // that had been stored would reach the output and fail the exact-zero checks.
    for (int i = 0; i < 2000; ++i)
    {
        l = r = 0.0f;
        engine->tick (l, r, 0.0f, false, false);
        ASSERT_EQ (l, 0.0f) << i;
        ASSERT_EQ (r, 0.0f) << i;
    }
}
} // namespace
