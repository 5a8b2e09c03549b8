/*
 * Checks VocalEngine stage by stage and as a whole at 48 kHz. engineOn prepares an engine from a
 * State and Parameters. tick takes the left and right samples by reference, runs one sample
 * through the chain, writes the output back into them and leaves intermediate signals in chain.
 * Many tests set members such as voiceOutputs, harmonyGates, sampleCounter or chain.aligned by
 * hand and then call mixVoices, gateFrame or shift directly, so they rely on those members being
 * read on the next call. Audio results are measured with a fresh PitchDetector, a Hann-weighted
 * single-frequency sum or a cross-correlation.
 */
#include "engine/PitchDetector.h"
#include "engine/VocalEngine.h"
#include "effects/VoicePolish.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using namespace talvery;
using namespace talvery::ui;
using dsp::VocalEngine;

// Sample rate for the engines, the detector and every conversion between time, frequency and
// samples below.
constexpr double rate = 48000.0;

// The studio stages the default state switches on (EQ, compressor, de-esser,
// reverb) colour and delay the voice; the checks here are about the engine.
void withoutStudioEffects (State& s)
{
    // Setting these four keys to 0 turns those stages off.
    for (const Key k : { fxEqEnabled, fxCompEnabled, fxDeessEnabled, fxReverbEnabled })
        s.set (k, 0.0f);
}

State liveState()
{
    State s;
    // liveState and studioPulseState differ only in engineLatencyMode, 1 against 0.
    s.set (engineLatencyMode, 1.0f);
    s.set (enginePitchMethod, 0.0f);
    withoutStudioEffects (s);
    return s;
}

State studioPulseState()
{
    State s;
    s.set (engineLatencyMode, 0.0f);
    s.set (enginePitchMethod, 0.0f);
    withoutStudioEffects (s);
    return s;
}

std::unique_ptr<VocalEngine> engineOn (const State& s, Parameters p = {})
{
    auto engine = std::make_unique<VocalEngine>();
    // A failed prepare is reported, but the engine is still returned, so the test carries on and
    // fails later.
    EXPECT_TRUE (engine->prepare (rate, s, p));
    return engine;
}

// A voice-like tone: ten harmonics falling at 6 dB per octave.
float voiceSample (double hz, int i) { return talvery::test::voiceToneSample (hz, rate, i); }

// Median F0 of the voiced frames a fresh detector finds in a signal.
double medianF0 (const std::vector<float>& signal)
{
    dsp::PitchDetector detector;
    EXPECT_TRUE (detector.prepare (dsp::voicePitchConfig (rate)));
    std::vector<double> found;
    for (float x : signal)
    {
        dsp::PitchFrame frame {};
        // push returns true when a frame is complete, and only voiced frames are kept.
        if (detector.push (x, frame) && frame.voiced)
            found.push_back (frame.hz);
    }
    // No voiced frames gives 0, which cents turns into minus infinity, so a test that uses the
    // result fails rather than passes.
    if (found.empty())
        return 0.0;
    std::sort (found.begin(), found.end());
    // With an even count this takes the upper of the two middle values.
    return found[found.size() / 2];
}

double cents (double hz, double reference)
{
    // Interval in cents; 440 Hz against 220 Hz gives 1200.
    return 1200.0 * std::log2 (hz / reference);
}

// ---------------------------------------------------------------------------
// Stage one: input, analysis and control rate.

TEST (VocalEngineChain, NanOnTheLeftAloneCountsOnceAndIsZeroOnEveryPath)
{
    // Twin engines, one fed a NaN where the other gets 0: every path must
    // carry exactly the same values, so the NaN became 0 everywhere.
    auto withNan = engineOn (liveState());
    auto withZero = engineOn (liveState());
    // The bypass path delays the input by latency samples, so the zeroed NaN must show up there
    // that many ticks later.
    const int latency = withNan->latency;
    const int nanAt = 300;
    for (int i = 0; i < nanAt + latency + 400; ++i)
    {
        const float x = voiceSample (180.0, i);
        // tick overwrites l1, r1, l2 and r2 with its output, so the assertions on them below
        // compare the two outputs.
        float l1 = i == nanAt ? std::numeric_limits<float>::quiet_NaN() : x, r1 = 0.5f * x;
        float l2 = i == nanAt ? 0.0f : x, r2 = 0.5f * x;
        withNan->tick (l1, r1, 0.0f, false, false);
        withZero->tick (l2, r2, 0.0f, false, false);
        const auto& a = withNan->chain;
        const auto& b = withZero->chain;
        ASSERT_EQ (a.rawLeft, b.rawLeft) << i;
        ASSERT_EQ (a.cleanLeft, b.cleanLeft) << i;
        ASSERT_EQ (a.dryLeft, b.dryLeft) << i;
        ASSERT_EQ (a.bypassLeft, b.bypassLeft) << i;
        ASSERT_EQ (a.detection, b.detection) << i;
        ASSERT_EQ (l1, l2) << i;
        ASSERT_EQ (r1, r2) << i;
        if (i == nanAt)
            EXPECT_EQ (a.rawLeft, 0.0f);
        if (i == nanAt + latency)
            EXPECT_EQ (a.bypassLeft, 0.0f);
    }
    // Only the engine fed the NaN counts it, and it counts it once.
    EXPECT_EQ (withNan->nonFiniteInputs, 1u);
    EXPECT_EQ (withZero->nonFiniteInputs, 0u);
}

TEST (VocalEngineChain, DetectionIsTheMidUnlessTheSidesCancel)
{
    auto engine = engineOn (liveState());
    // Right only: the mid (half the right sample) carries the analysis.
    for (int i = 0; i < 2000; ++i)
    {
        float l = 0.0f, r = voiceSample (200.0, i);
        engine->tick (l, r, 0.0f, false, false);
        // Exact equality: the detection signal is the sum of the clean sides times 0.5.
        ASSERT_EQ (engine->chain.detection, (engine->chain.cleanLeft + engine->chain.cleanRight) * 0.5f) << i;
    }
    // Anti-phase: the mid cancels, the left is analysed.
    engine->reset();
    for (int i = 0; i < 2000; ++i)
    {
        const float x = voiceSample (200.0, i);
        float l = x, r = -x;
        engine->tick (l, r, 0.0f, false, false);
        // In anti-phase the mid is zero on every sample, and the left channel is used instead.
        ASSERT_EQ (engine->chain.detection, engine->chain.cleanLeft) << i;
    }
}

TEST (VocalEngineChain, EngineDetectsTheInputPitchThroughTick)
{
    auto engine = engineOn (liveState());
    std::vector<float> hz;
    for (int i = 0; i < 24000; ++i)
    {
        float l = voiceSample (196.0, i), r = l;
        engine->tick (l, r, 0.0f, false, false);
        // The first 4800 samples (0.1 s) let the detector settle; after that every new frame must
        // pass the gate with status 1.
        if (engine->chain.newFrame && i > 4800)
        {
            ASSERT_EQ (engine->pitchStatus, 1) << i;
            hz.push_back (engine->latestFrame.hz);
        }
    }
    // More than 50 frames must arrive, each within 5 cents of 196 Hz.
    ASSERT_GT (hz.size(), 50u);
    for (float f : hz)
        ASSERT_NEAR (cents (f, 196.0), 0.0, 5.0);
    EXPECT_GT (engine->latestFrame.clarity, 0.85f);
}

TEST (VocalEngineChain, ControlUpdateRunsEveryThirtyTwoSamplesFromTheReset)
{
    // The envelope moves every sample; its modulation sum only at updates.
    State s = liveState();
    // modulationSums is indexed by target, so target 4 is read at index 4 below.
    s.set (mod1Source, 2.0f);  // envelope
    s.set (mod1Target, 4.0f);  // FX blend
    s.set (mod1Amount, 100.0f);
    auto engine = engineOn (s);
    for (int round = 0; round < 2; ++round)
    {
        // Each round starts from a fresh or reset engine whose sum is 0.
        float previous = engine->modulationSums[4];
        EXPECT_EQ (previous, 0.0f);
        for (int i = 0; i < 160; ++i)
        {
            // The input rises by 0.001 per sample, so each update gives a new sum; updates are
            // expected at i = 0, 32, 64, 96 and 128.
            float l = 0.05f + 0.001f * static_cast<float> (i), r = l;
            engine->tick (l, r, 0.0f, false, false);
            const float now = engine->modulationSums[4];
            if (i % 32 == 0)
                ASSERT_NE (now, previous) << "update due at " << i;
            else
                ASSERT_EQ (now, previous) << "no update at " << i;
            previous = now;
        }
        // After reset the count restarts, so the second round expects updates at the same i.
        engine->reset();
    }
}

TEST (VocalEngineChain, ModulationSumsSaturate)
{
    struct Case
    {
        float first, second, expected;
    };
    // Two pitch modulations on one target add as percentages and clamp to −1…1: 100 + 100 gives 1,
    // −100 − 100 gives −1, and 50 + 30 gives 0.8.
    for (const Case c : { Case { 100.0f, 100.0f, 1.0f }, Case { -100.0f, -100.0f, -1.0f }, Case { 50.0f, 30.0f, 0.8f } })
    {
        State s = liveState();
        s.set (mod1Source, 4.0f); // velocity
        s.set (mod1Target, 2.0f); // pitch
        s.set (mod1Amount, c.first);
        s.set (mod2Source, 4.0f);
        s.set (mod2Target, 2.0f);
        s.set (mod2Amount, c.second);
        auto engine = engineOn (s);
        // A MIDI note-on (status 0x90) for note 60 at velocity 127 feeds the velocity source.
        engine->deliverMidi (0x90, 60, 127);
        float l = 0.0f, r = 0.0f;
        // One tick is enough, because the control update runs on the first sample after a reset.
        engine->tick (l, r, 0.0f, false, false);
        EXPECT_FLOAT_EQ (engine->modulationSums[2], c.expected);
        // The targets other than 2 stay at 0.
        for (std::size_t t : { 0u, 1u, 3u, 4u, 5u })
            EXPECT_EQ (engine->modulationSums[t], 0.0f);
    }
}

TEST (VocalEngineChain, ConfidenceGateHasHysteresisAndFocusRejects)
{
    State s = liveState();
    s.set (pitchFocusConfidence, 50.0f);
    auto engine = engineOn (s);
    // Builds a frame with only voiced, clarity and hz set.
    auto frame = [] (bool voiced, float clarity, float hz) {
        dsp::PitchFrame f {};
        f.voiced = voiced;
        f.clarity = clarity;
        f.hz = hz;
        return f;
    };
    struct Step
    {
        bool voiced;
        float clarity;
        bool expected;
        // status is the pitchStatus the engine must report: 1 when passed, 3 when clarity fails, 0
        // for an unvoiced frame, and 2 (below) when the frame is outside the focus range.
        int status;
    };
    // Closed: 0.45 opens nothing; 0.6 opens; open: down to 0.40 stays; 0.38 closes;
    // closed again: 0.45 fails; an unvoiced frame closes an open gate.
    const Step steps[] = { { true, 0.45f, false, 3 }, { true, 0.60f, true, 1 },  { true, 0.45f, true, 1 },
                           { true, 0.40f, true, 1 },  { true, 0.38f, false, 3 }, { true, 0.45f, false, 3 },
                           { true, 0.90f, true, 1 },  { false, 0.0f, false, 0 }, { true, 0.45f, false, 3 } };
    for (const auto& step : steps)
    {
        auto f = frame (step.voiced, step.clarity, 220.0f);
        EXPECT_EQ (engine->gateFrame (f), step.expected) << step.clarity;
        EXPECT_EQ (engine->pitchStatus, step.status) << step.clarity;
        EXPECT_EQ (engine->gateOpen, step.expected) << step.clarity;
        // A rejected frame is rewritten as unvoiced with hz 0; a passed frame keeps its 220 Hz.
        EXPECT_EQ (f.voiced, step.expected);
        EXPECT_EQ (f.hz, step.expected ? 220.0f : 0.0f);
    }

    // Full focus range: no pitch is out of focus.
    auto wide = frame (true, 0.95f, 1500.0f);
    // With the default focus range even 1500 Hz passes.
    EXPECT_TRUE (engine->gateFrame (wide));
    // A narrowed focus (given either way round) rejects outside it and closes the gate.
    s.set (pitchFocusLow, 300.0f);
    s.set (pitchFocusHigh, 100.0f);
    // setState applies the new range to the running engine.
    engine->setState (s, {});
    for (float hz : { 90.0f, 320.0f })
    {
        auto f = frame (true, 0.95f, hz);
        EXPECT_FALSE (engine->gateFrame (f));
        EXPECT_EQ (engine->pitchStatus, 2);
        EXPECT_FALSE (engine->gateOpen);
    }
    auto inside = frame (true, 0.95f, 200.0f);
    EXPECT_TRUE (engine->gateFrame (inside));
}

TEST (VocalEngineChain, RegisterAnchorFirstValueAndMedian)
{
    auto engine = engineOn (liveState());
    // Converts a MIDI note to Hz with note 69 at 440 Hz.
    auto hzOf = [] (double note) { return static_cast<float> (440.0 * std::exp2 ((note - 69.0) / 12.0)); };
    // The first anchor primes the register and sets the median directly.
    engine->anchorRegister (hzOf (40.0));
    EXPECT_TRUE (engine->registerPrimed);
    EXPECT_NEAR (engine->registerMedian, 40.0, 1e-4); // taken as it is
    // Two notes: the median entry is the upper one (count / 2), glided toward.
    engine->anchorRegister (hzOf (60.0));
    // Glide factor per call: 0.005 · 48000 = 240, divided by 1.5 · 48000 = 72000, gives 1/300, so
    // k ≈ 0.00333 and the median moves from 40 to about 40.067.
    const double k = 1.0 - std::exp (-std::max (0.005 * rate, 1.0) / (1.5 * rate));
    EXPECT_NEAR (engine->registerMedian, 40.0 + 20.0 * k, 1e-4);
    // The store holds the last 101 notes.
    for (int i = 0; i < 150; ++i)
        engine->anchorRegister (hzOf (50.0));
    // 150 further calls push both earlier notes out of the 101-entry store.
    EXPECT_EQ (engine->registerCount, 101u);
    for (double n : engine->registerNotes)
        EXPECT_NEAR (n, 50.0, 1e-4);
}

// ---------------------------------------------------------------------------
// shift() with crafted states.

struct ShiftCase
{
    // edit changes a fresh liveState; slot is the voice slot passed to shift; hz is the detected
    // pitch; pitch and formant are the expected shifts in semitones; active says whether the slot
    // sounds.
    const char* name;
    void (*edit) (State&);
    int slot;
    float hz;
    double pitch;
    double formant;
    bool active;
};

TEST (VocalEngineChain, ShiftTable)
{
    // The cases pair slot 0 with the lead, slots 1–4 with scenes A–D, 5–8 with harmonies 1–4 and
    // slot 9 with the octave role. 220 Hz is note 57, so fixed note 60 in scene type 1 gives +3.
    const ShiftCase cases[] = {
        { "voice off: lead keeps only the correction",
          [] (State& s) {
              s.set (voiceEnabled, 0.0f);
              s.set (voicePitch, 7.0f);
              s.set (voiceFormant, 3.0f);
              s.set (voiceFormantLift, 6.0f);
          },
          0, 220.0f, 0.0, 0.0, true },
        { "voice off: octave keeps its role offsets",
          [] (State& s) {
              s.set (voiceEnabled, 0.0f);
              s.set (voicePitch, 7.0f);
              s.set (voiceFormantLift, 6.0f);
          },
          9, 220.0f, -12.0, -2.0, true },
        { "voice off: scene type 3 keeps +7",
          [] (State& s) {
              s.set (voiceEnabled, 0.0f);
              s.set (voicePitch, 5.0f);
              s.set (sceneA, 3.0f);
          },
          1, 220.0f, 7.0, 0.0, true },
        { "scene type 3, slot 1", [] (State& s) { s.set (sceneA, 3.0f); }, 1, 220.0f, 7.0, 0.0, true },
        { "scene type 3, slot 2", [] (State& s) { s.set (sceneB, 3.0f); }, 2, 220.0f, -5.0, 0.0, true },
        { "scene type 2", [] (State& s) { s.set (sceneC, 2.0f); }, 3, 220.0f, -5.0, -3.0, true },
        { "scene type 5", [] (State& s) { s.set (sceneD, 5.0f); }, 4, 220.0f, 0.0, 2.0, true },
        { "scene type 7", [] (State& s) { s.set (sceneA, 7.0f); }, 1, 220.0f, -2.0, -1.0, true },
        { "scene type 1: fixed note 60 over A3", [] (State& s) { s.set (sceneA, 1.0f); }, 1, 220.0f, 3.0, 0.0,
          true },
        { "scene type 1 without a pitch", [] (State& s) { s.set (sceneA, 1.0f); }, 1, 0.0f, 0.0, 0.0, true },
        { "scene type 6 snaps to C major",
          [] (State& s) {
              s.set (sceneA, 6.0f);
              s.set (pitchScale, 1.0f);
          },
          1, 440.0f * std::exp2f (0.6f / 12.0f), -0.6, 0.0, true }, // note 69.6 snaps to 69
        { "fine spread 25, harmony 1",
          [] (State& s) {
              // Equal spreads with alternating signs: harmonies 1 and 2 get −0.225 and +0.225,
              // harmonies 3 and 4 the smaller −0.0925 and +0.0925.
              s.set (harmonyMode, 1.0f);
              s.set (harmony1Interval, 0.0f);
              s.set (harmonyFineSpread, 25.0f);
          },
          5, 220.0f, -0.225, 0.0, true },
        { "fine spread 25, harmony 2",
          [] (State& s) {
              s.set (harmonyMode, 1.0f);
              s.set (harmony2Interval, 0.0f);
              s.set (harmonyFineSpread, 25.0f);
          },
          6, 220.0f, 0.225, 0.0, true },
        { "fine spread 25, harmony 3",
          [] (State& s) {
              s.set (harmonyMode, 1.0f);
              s.set (harmony3Interval, 0.0f);
              s.set (harmonyFineSpread, 25.0f);
          },
          7, 220.0f, -0.0925, 0.0, true },
        { "fine spread 25, harmony 4",
          [] (State& s) {
              s.set (harmonyMode, 1.0f);
              s.set (harmony4Interval, 0.0f);
              s.set (harmonyFineSpread, 25.0f);
          },
          8, 220.0f, 0.0925, 0.0, true },
        { "MIDI harmony without a chord is inactive", [] (State& s) { s.set (harmonyMode, 2.0f); }, 5, 220.0f, 0.0,
          0.0, false },
        { "diatonic without a pitch is chromatic",
          [] (State& s) {
              // With hz 0 there is no pitch to place in the scale, so an interval of 3 is applied
              // as 3 semitones.
              s.set (harmonyMode, 0.0f);
              s.set (pitchScale, 1.0f);
              s.set (harmony1Interval, 3.0f);
          },
          5, 0.0f, 3.0, 0.0, true },
        { "diatonic third above D in C major",
          [] (State& s) {
              s.set (harmonyMode, 0.0f);
              s.set (pitchScale, 1.0f);
              // 440 · 2^(−7/12) is note 62, and the expected +3 lands on note 65.
              s.set (harmony1Interval, 4.0f);
          },
          5, 440.0f * std::exp2f (-7.0f / 12.0f), 3.0, 0.0, true },
        { "formant capped at 12 with full lift",
          [] (State& s) {
              // Profile and lift would push the formant past 12, where it is capped.
              s.set (voiceFormant, 6.0f);
              s.set (voiceProfile, 5.0f);
              s.set (voiceFormantLift, 6.0f);
          },
          0, 220.0f, 0.0, 12.0, true },
        { "formant follows the pitch without preserve",
          [] (State& s) {
              // With preserve off the formant follows the pitch: 4 + (−1) = 3.
              s.set (voicePreserve, 0.0f);
              s.set (voicePitch, 4.0f);
              s.set (voiceFormant, -1.0f);
          },
          0, 220.0f, 4.0, 3.0, true },
        { "formant follows a large pitch, clamped before the lift",
          [] (State& s) {
              s.set (voicePreserve, 0.0f);
              // Pitch 12 with lift 2 gives 8, so the pitch's share of the formant is limited
              // before the lift is added.
              s.set (voicePitch, 12.0f);
              s.set (voiceFormantLift, 2.0f);
          },
          0, 220.0f, 12.0, 8.0, true },
        { "performance mode 0 raises the formant",
          [] (State& s) {
              // Mode 0 at amount 40 gives a formant of +2.
              s.set (performanceEnabled, 1.0f);
              s.set (performanceMode, 0.0f);
              s.set (performanceAmount, 40.0f);
          },
          0, 220.0f, 0.0, 2.0, true },
    };
    for (const auto& c : cases)
    {
        State s = liveState();
        c.edit (s);
        auto engine = engineOn (s);
        // Each case gets its own engine, so no state carries over between cases.
        const auto control = engine->shift (c.slot, 100.0, c.hz);
        EXPECT_NEAR (control.pitch, c.pitch, 1e-4) << c.name;
        EXPECT_NEAR (control.formant, c.formant, 1e-4) << c.name;
        EXPECT_EQ (control.active, c.active) << c.name;
        // None of these states turns on unvoiced shifting.
        EXPECT_FALSE (control.shiftUnvoiced) << c.name;
    }
}

TEST (VocalEngineChain, ShiftWithChordRegisterAndStrictCharacter)
{
    State s = liveState();
    s.set (harmonyMode, 2.0f);
    s.set (voiceStrictCharacter, 1.0f);
    auto engine = engineOn (s);
    // Note-ons for 64 and then 67, both at velocity 100.
    engine->deliverMidi (0x90, 64, 100);
    engine->deliverMidi (0x90, 67, 100);
    // Newest note first: harmony 1 takes 67, harmony 2 takes 64, 3 and 4 have none.
    const float a3 = 220.0f;
    // Shifts are counted from 220 Hz, note 57: 67 − 57 = 10 and 64 − 57 = 7.
    EXPECT_NEAR (engine->shift (5, 10.0, a3).pitch, 10.0, 1e-4);
    EXPECT_NEAR (engine->shift (6, 10.0, a3).pitch, 7.0, 1e-4);
    EXPECT_FALSE (engine->shift (7, 10.0, a3).active);
    // Without a detected pitch the harmony is inactive.
    EXPECT_FALSE (engine->shift (5, 10.0, 0.0f).active);
    // Strict character sets shiftUnvoiced on the lead.
    EXPECT_TRUE (engine->shift (0, 10.0, a3).shiftUnvoiced);

    // Register anchor: half strength toward 220 Hz (note 57) from a median of 63,
    // with the tract following by half of it.
    s = liveState();
    s.set (voiceRegisterEnabled, 1.0f);
    s.set (voiceRegisterHz, 220.0f);
    s.set (voiceRegisterAmount, 50.0f);
    s.set (voiceIdentityTract, 100.0f);
    engine = engineOn (s);
    // Until the register is primed, the anchor adds nothing.
    EXPECT_NEAR (engine->shift (0, 10.0, a3).pitch, 0.0, 1e-9); // not primed yet
    // Priming and the median are set by hand so the test skips the anchoring.
    engine->registerPrimed = true;
    engine->registerMedian = 63.0;
    const auto anchored = engine->shift (0, 10.0, a3);
    // (57 − 63) · 0.5 = −3 semitones, and the tract follows by half of that, −1.5.
    EXPECT_NEAR (anchored.pitch, -3.0, 1e-4);
    EXPECT_NEAR (anchored.formant, -1.5, 1e-4);
    // 57 − 90 = −33 is limited to −18 before the half strength, giving −9.
    engine->registerMedian = 90.0; // clamped at 18 semitones
    EXPECT_NEAR (engine->shift (0, 10.0, a3).pitch, -9.0, 1e-4);

    // Voice pitch, a full pitch modulation and a fifth: clamped at 24.
    s = liveState();
    s.set (voicePitch, 12.0f);
    s.set (sceneA, 3.0f);
    engine = engineOn (s);
    // Pitch modulation is set directly; with the 12-semitone voice pitch and the scene's +7 on
    // slot 1, the total passes 24 and is clamped.
    engine->modulations[2] = 1.0f;
    EXPECT_EQ (engine->shift (1, 10.0, a3).pitch, 24.0);
    engine->modulations[2] = -2.0f;
    EXPECT_EQ (engine->shift (9, 10.0, a3).pitch, -24.0); // 12 - 24 - 12
}

TEST (VocalEngineChain, NearestAllowedNote)
{
    const std::uint32_t cMajor = 0xAB5u;
    EXPECT_EQ (VocalEngine::nearest (61.0, cMajor), 60); // tie between 60 and 62: the lower
    EXPECT_EQ (VocalEngine::nearest (61.2, cMajor), 62);
    // A mask of 0 returns the value itself, with 61.5 going to 61.
    EXPECT_EQ (VocalEngine::nearest (61.5, 0u), 61);
    // Values below the note range come back as note 0.
    EXPECT_EQ (VocalEngine::nearest (-20.0, cMajor), 0);
    EXPECT_EQ (VocalEngine::nearest (std::numeric_limits<double>::quiet_NaN(), cMajor), 60);
    // With only bit 1 set, the answer 121 = 10 · 12 + 1 is the nearest note of that form that does
    // not exceed 127.
    EXPECT_EQ (VocalEngine::nearest (127.9, 1u << 1), 121);
}

// ---------------------------------------------------------------------------
// Stage two: the ensemble mix on crafted voice outputs.

// An engine whose voice outputs are written by the test before mixVoices.
std::unique_ptr<VocalEngine> mixingEngine (State s)
{
    auto engine = engineOn (s);
    // Empties every slot, so only the outputs a test writes reach the mix.
    engine->voiceOutputs = {};
    return engine;
}

void setVector (VocalEngine& engine, double weight)
{
    // Sets both the double weight and its float copy so that they agree.
    engine.vectorWeight = weight;
    engine.vectorWeightValue = static_cast<float> (weight);
}

TEST (VocalEngineChain, VectorMixWeights)
{
    State s = liveState();
    // Level compensation is off so the mix shows the raw weights, and every scene type is 0.
    s.set (vectorLevelComp, 0.0f);
    for (Key k : { sceneA, sceneB, sceneC, sceneD })
        s.set (k, 0.0f);
    struct Case
    {
        float x, y;
        double weight;
        std::array<float, 4> expected; // share of scenes 1-4
    };
    // Weights follow x and y bilinearly: at x = 0.2, y = 0.7, scene 1 gets 0.8 · 0.3 = 0.24, scene
    // 2 0.2 · 0.3 = 0.06, scene 3 0.8 · 0.7 = 0.56 and scene 4 0.2 · 0.7 = 0.14.
    const Case cases[] = { { 0.0f, 0.0f, 1.0, { 1.0f, 0.0f, 0.0f, 0.0f } },
                           { 50.0f, 50.0f, 1.0, { 0.25f, 0.25f, 0.25f, 0.25f } },
                           { 100.0f, 0.0f, 1.0, { 0.0f, 1.0f, 0.0f, 0.0f } },
                           { 20.0f, 70.0f, 1.0, { 0.24f, 0.06f, 0.56f, 0.14f } } };
    // Each scene level sits in its own decimal place, so every weight shows separately in the sum.
    const std::array<float, 4> scene { 0.1f, 0.02f, 0.003f, 0.0004f };
    for (const auto& c : cases)
    {
        State t = s;
        t.set (vectorX, c.x);
        t.set (vectorY, c.y);
        auto engine = mixingEngine (t);
        setVector (*engine, c.weight);
        // The lead carries signal too, but at weight 1 it is absent from the vector output.
        engine->voiceOutputs[0] = { 0.7f, -0.6f };
        for (std::size_t m = 0; m < 4; ++m)
            engine->voiceOutputs[m + 1] = { scene[m], -scene[m] };
        engine->mixVoices();
        float expected = 0.0f;
        for (std::size_t m = 0; m < 4; ++m)
            expected += c.expected[m] * scene[m];
        EXPECT_NEAR (engine->chain.vectorLeft, expected, 1e-6f) << c.x << ", " << c.y;
        // The right scene outputs are negated, so the right mix is the negated left.
        EXPECT_NEAR (engine->chain.vectorRight, -expected, 1e-6f) << c.x << ", " << c.y;
    }

    // Weight 0: the lead, bit for bit, whatever the scenes carry.
    auto engine = mixingEngine (s);
    setVector (*engine, 0.0);
    engine->voiceOutputs[0] = { 0.3141f, -0.2718f };
    engine->voiceOutputs[1] = { 0.9f, 0.9f };
    engine->mixVoices();
    EXPECT_EQ (engine->chain.vectorLeft, engine->chain.leadLeft);
    EXPECT_EQ (engine->chain.vectorRight, engine->chain.leadRight);
    EXPECT_EQ (engine->chain.leadLeft, 0.3141f); // consonant guard at 0 leaves the lead alone
}

TEST (VocalEngineChain, HarmonyGatesAndNormalisation)
{
    // MIDI control with a two-note chord: harmonies 1 and 2 open, 3 and 4 close.
    State s = liveState();
    s.set (ensembleEnabled, 1.0f);
    s.set (ensembleTab, 0.0f);
    s.set (harmonyMode, 2.0f);
    s.set (harmony1Level, 0.0f);
    s.set (harmony2Level, 0.0f);
    s.set (harmony3Level, 0.0f);
    s.set (harmony4Level, 0.0f);
    for (Key k : { harmony1Pan, harmony2Pan, harmony3Pan, harmony4Pan })
        s.set (k, 0.0f);
    auto engine = mixingEngine (s);
    engine->deliverMidi (0x90, 64, 100);
    engine->deliverMidi (0x90, 67, 100);
    // mixVoices reads sampleCounter and the aligned frame, so they are set to a voiced 220 Hz
    // frame past the latency.
    engine->sampleCounter = static_cast<std::uint64_t> (engine->latency) + 10;
    engine->chain.aligned.voiced = true;
    engine->chain.aligned.hz = 220.0f;
    // 4800 calls (0.1 s) let the gates settle.
    for (int i = 0; i < 4800; ++i)
        engine->mixVoices();
    EXPECT_NEAR (engine->harmonyGates[0], 1.0f, 1e-4f);
    EXPECT_NEAR (engine->harmonyGates[1], 1.0f, 1e-4f);
    EXPECT_EQ (engine->harmonyGates[2], 0.0f);
    EXPECT_EQ (engine->harmonyGates[3], 0.0f);

    // Fully open at 0 dB: S = 2, so lead plus harmonies divided by sqrt(5);
    // centred pans put sqrt(1/2) of each harmony's mono on each side.
    engine->harmonyGates = { 1.0f, 1.0f, 0.0f, 0.0f };
    engine->voiceOutputs[0] = { 0.4f, 0.2f };
    // A harmony's mono is the mean of its sides: (0.1 + 0.3) / 2 = 0.2.
    engine->voiceOutputs[5] = { 0.1f, 0.3f };  // mono 0.2
    engine->voiceOutputs[6] = { -0.1f, 0.0f }; // mono -0.05
    engine->voiceOutputs[7] = { 0.9f, 0.9f };  // closed
    engine->mixVoices();
    const float h = std::sqrt (0.5f) * (0.2f - 0.05f);
    EXPECT_NEAR (engine->chain.ensembleLeft, (0.4f + h) / std::sqrt (5.0f), 1e-6f);
    EXPECT_NEAR (engine->chain.ensembleRight, (0.2f + h) / std::sqrt (5.0f), 1e-6f);

    // Without a chord every gate closes.
    engine->panic();
    engine->sampleCounter += 100000;
    for (int i = 0; i < 4800; ++i)
        engine->mixVoices();
    for (float g : engine->harmonyGates)
        EXPECT_LT (g, 1e-4f);
}

TEST (VocalEngineChain, HarmonyPanLawAndLevel)
{
    State s = liveState();
    s.set (ensembleEnabled, 1.0f);
    s.set (harmonyMode, 1.0f);
    s.set (harmony1Level, -6.0f);
    // Pan 100 is hard right, so the left side gets nothing.
    s.set (harmony1Pan, 100.0f);
    for (Key k : { harmony2Level, harmony3Level, harmony4Level })
        s.set (k, -36.0f);
    auto engine = mixingEngine (s);
    // The harmony weight is forced to 1 so the ensemble mix is fully in.
    engine->harmonyWeight = 1.0;
    engine->harmonyWeightValue = 1.0f;
    engine->chain.aligned.voiced = true;
    engine->harmonyGates = { 1.0f, 0.0f, 0.0f, 0.0f };
    engine->voiceOutputs[5] = { 0.5f, 0.5f };
    // Harmonies 2-4 at -36 dB carry no signal here but their gates open one step.
    engine->mixVoices();
    // 10^(−6/20) ≈ 0.501; harmony 1's mono of 0.5 reaches the right side as g · 0.5 divided by
    // sqrt(1 + sum²).
    const float g = std::pow (10.0f, -6.0f / 20.0f);
    // Gates 2-4 followed one step up from 0.
    float sum = g;
    // Gates move 1/480 per call, so one call opens each closed gate to 1/480.
    const float step = 1.0f / 480.0f;
    for (int h = 0; h < 3; ++h)
        sum += std::pow (10.0f, -36.0f / 20.0f) * step;
    EXPECT_NEAR (engine->chain.ensembleLeft, 0.0f, 1e-7f);
    EXPECT_NEAR (engine->chain.ensembleRight, g * 0.5f / std::sqrt (1.0f + sum * sum), 1e-6f);
}

TEST (VocalEngineChain, WidthOctaveAndColourOnAPair)
{
    State s = liveState();
    s.set (masterWidth, 100.0f);
    s.set (voiceDepth, 100.0f);
    auto engine = mixingEngine (s);
    // voicedFollower at 1 lets the octave voice in fully.
    engine->voicedFollower = 1.0f;
    engine->voiceOutputs[0] = { 1.0f, 0.0f };
    engine->voiceOutputs[9] = { 0.2f, 0.4f };
    engine->mixVoices();
    // Width 2: mid 0.5, side 1.0; octave 0.15 of voice 9.
    EXPECT_NEAR (engine->chain.wetLeft, 1.5f + 0.03f, 1e-6f);
    EXPECT_NEAR (engine->chain.wetRight, -0.5f + 0.06f, 1e-6f);

    // Voice off: the voice share of the width and the octave fade; master width stays.
    s.set (voiceEnabled, 0.0f);
    s.set (voiceWidth, 85.0f);
    engine = mixingEngine (s);
    // voiceWeight 0 removes the voice's share of width and the octave at once, while masterWidth
    // still doubles the side, so the pair stays 1.5 and −0.5.
    engine->voiceWeight = 0.0f;
    engine->voicedFollower = 1.0f;
    engine->voiceOutputs[0] = { 1.0f, 0.0f };
    engine->voiceOutputs[9] = { 0.2f, 0.4f };
    engine->mixVoices();
    EXPECT_NEAR (engine->chain.wetLeft, 1.5f, 1e-6f);
    EXPECT_NEAR (engine->chain.wetRight, -0.5f, 1e-6f);
}

TEST (VocalEngineChain, MissingCarrierFallsBackToTheLeadOrSilence)
{
    for (bool strict : { false, true })
    {
        State s = liveState();
        s.set (ensembleEnabled, 1.0f);
        s.set (ensembleTab, 1.0f);
        // With vocoderCarrier 1 and the fourth tick argument false, carrierMissing must hold and
        // the fallback must be fully in on every tick.
        s.set (vocoderCarrier, 1.0f);
        s.set (voiceStrictCharacter, strict ? 1.0f : 0.0f);
        auto engine = engineOn (s);
        // The fallback is expected to hold for exactly latency ticks once the carrier arrives.
        const int limit = engine->latency + 0;
        std::vector<float> wet, lead;
        for (int i = 0; i < 3000; ++i)
        {
            float l = voiceSample (200.0, i), r = l;
            engine->tick (l, r, 0.3f, false, false);
            ASSERT_TRUE (engine->carrierMissing);
            ASSERT_EQ (engine->fallbackFade, 1.0f);
        }
        // Strict character gives silence in place of the lead.
        if (strict)
            EXPECT_NEAR (engine->chain.wetLeft, 0.0f, 1e-6f);
        else
            EXPECT_NEAR (engine->chain.wetLeft, engine->chain.leadLeft, 1e-6f);

        // The carrier arrives: not missing at once; the fallback holds until
        // the carrier has filled the delay, then fades out over 10 ms.
        for (int i = 0; i < limit; ++i)
        {
            float l = 0.1f, r = 0.1f;
            // The fourth argument, now true, marks the carrier as present.
            engine->tick (l, r, 0.3f, true, false);
            ASSERT_FALSE (engine->carrierMissing);
            ASSERT_EQ (engine->fallbackFade, 1.0f) << i;
        }
        int ticks = 0;
        while (engine->fallbackFade > 0.0f && ticks < 2000)
        {
            float l = 0.1f, r = 0.1f;
            engine->tick (l, r, 0.3f, true, false);
            ++ticks;
        }
        // The fade takes 10 ms, 480 samples at 48 kHz, within 2 samples.
        EXPECT_NEAR (ticks, 480, 2);
    }

    // Following the voice: never missing, no fallback.
    State s = liveState();
    s.set (ensembleEnabled, 1.0f);
    s.set (ensembleTab, 1.0f);
    s.set (vocoderCarrier, 1.0f);
    // When the carrier follows the voice it is never missing, and no fallback starts.
    s.set (carrierFollowVoice, 1.0f);
    auto engine = engineOn (s);
    float l = 0.1f, r = 0.1f;
    engine->tick (l, r, 0.0f, false, false);
    EXPECT_FALSE (engine->carrierMissing);
    EXPECT_EQ (engine->fallbackFade, 0.0f);
}

// ---------------------------------------------------------------------------
// Whole-engine audio.

TEST (VocalEngineChain, OctaveUpComesOutAt440)
{
    // Both latency modes must give the same octave.
    for (const State& base : { liveState(), studioPulseState() })
    {
        State s = base;
        s.set (pitchEnabled, 0.0f);
        s.set (voicePitch, 12.0f);
        auto engine = engineOn (s);
        std::vector<float> left, right;
        for (int i = 0; i < 48000; ++i)
        {
            float l = voiceSample (220.0, i), r = l;
            engine->tick (l, r, 0.0f, false, false);
            // Only the second half-second is measured, after the engine has settled.
            if (i >= 24000)
            {
                left.push_back (l);
                right.push_back (r);
            }
        }
        const double f = medianF0 (left);
        EXPECT_NEAR (cents (f, 440.0), 0.0, 5.0) << "live " << s[engineLatencyMode] << ": " << f << " Hz";
        EXPECT_NEAR (cents (medianF0 (right), 440.0), 0.0, 5.0);
        // No shifter read may come up unavailable.
        EXPECT_EQ (engine->unavailableReads(), 0u);
        // The level stays that of a voice, not a whisper or a blast.
        double power = 0.0;
        for (float x : left)
            power += static_cast<double> (x) * x;
        // The RMS of the measured half-second must exceed 0.1.
        EXPECT_GT (std::sqrt (power / left.size()), 0.1);
    }
}

// The studio mode's spectral shifter at each window: the stretch takes the
// detector's pitch as its hint.
TEST (VocalEngineChain, SpectralOctaveUpComesOutAt440AtEachWindow)
{
    for (const float window : { 0.0f, 1.0f, 2.0f })
    {
        State s = studioPulseState();
        // Pitch method 1 selects the spectral shifter, which is asserted below through
        // spectralMode.
        s.set (enginePitchMethod, 1.0f);
        s.set (engineStudioWindow, window);
        // The peak guard and the noise stage are off, so only the shifter shapes the level.
        s.set (masterPeakGuard, 0.0f);
        s.set (inputNoiseEnabled, 0.0f);
        s.set (pitchEnabled, 0.0f);
        s.set (voicePitch, 12.0f);
        auto engine = engineOn (s);
        ASSERT_TRUE (engine->spectralMode);
        std::vector<float> left, right;
        for (int i = 0; i < 48000; ++i)
        {
            float l = voiceSample (220.0, i), r = l;
            engine->tick (l, r, 0.0f, false, false);
            if (i >= 24000)
            {
                left.push_back (l);
                right.push_back (r);
            }
        }
        const double f = medianF0 (left);
        EXPECT_NEAR (cents (f, 440.0), 0.0, 5.0) << "window " << window << ": " << f << " Hz";
        EXPECT_NEAR (cents (medianF0 (right), 440.0), 0.0, 5.0) << "window " << window;
        double power = 0.0;
        for (float x : left)
            power += static_cast<double> (x) * x;
        EXPECT_GT (std::sqrt (power / left.size()), 0.1) << "window " << window;
    }
}

TEST (VocalEngineChain, BypassCrossfadesToTheDelayedInput)
{
    auto engine = engineOn (liveState());
    // latencySamples is the delay the bypassed output must show.
    const int latency = engine->latencySamples();
    std::vector<float> input;
    std::uint32_t x = 0x2468aceu;
    const int switchAt = 4800;
    const int total = switchAt + 60000;
    for (int i = 0; i < total; ++i)
    {
        // xorshift32 noise from a fixed seed, the same on every run.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The top 24 bits times 2^−23 span 0 to 2; subtracting 1 and scaling by 0.3 gives −0.3 to
        // 0.3.
        const float v = 0.3f * (static_cast<float> (x >> 8) * 0x1.0p-23f - 1.0f);
        input.push_back (v);
        float l = v, r = -v;
        // The last argument switches bypass on from switchAt onward.
        engine->tick (l, r, 0.0f, false, i >= switchAt);
        if (i == switchAt + 480) // one time constant: 37 % of the wet left
            EXPECT_NEAR (engine->wetGate, std::exp (-1.0), 0.01);
        // After 50000 samples the output must equal the input from latency samples earlier,
        // exactly, with the right side still negated.
        if (i >= switchAt + 50000)
        {
            ASSERT_EQ (l, input[static_cast<std::size_t> (i - latency)]) << i;
            ASSERT_EQ (r, -input[static_cast<std::size_t> (i - latency)]) << i;
        }
    }
}

TEST (VocalEngineChain, BleepIsATonePastGainAndMix)
{
    Parameters quiet;
    // A −12 dB output gain and a mix of 0, neither of which may change the tone.
    quiet.outputGainDb = -12.0f;
    State s = liveState();
    s.set (masterMix, 0.0f);
    auto engine = engineOn (s, quiet);
    engine->bleep = true;
    // Phase step of a 1 kHz tone at 48 kHz.
    const double step = 2.0 * M_PI * 1000.0 / rate;
    for (int i = 0; i < 2000; ++i)
    {
        float l = voiceSample (150.0, i), r = l * 0.5f;
        engine->tick (l, r, 0.0f, false, false);
        // Checking starts at sample 145, leaving time for the tone to come in.
        if (i >= 145)
        {
            // The tone is checked at amplitude 0.125 and must be identical on both sides.
            const float tone = static_cast<float> (0.125 * std::sin (std::fmod (i * step, 2.0 * M_PI)));
            ASSERT_NEAR (l, tone, 1e-5f) << i;
            ASSERT_EQ (l, r) << i;
        }
    }
    // Off: it fades out in 3 ms and the phase rewinds.
    engine->bleep = false;
    // 200 samples are more than the 144 (3 ms) that the fade-out takes.
    for (int i = 0; i < 200; ++i)
    {
        float l = 0.0f, r = 0.0f;
        engine->tick (l, r, 0.0f, false, false);
    }
    EXPECT_EQ (engine->bleepFade, 0.0f);
    // The phase rewinds, so the next bleep starts from 0.
    EXPECT_EQ (engine->bleepPhase, 0.0);
}

TEST (VocalEngineChain, TalkReplacesTheEffectButNotWhileBypassed)
{
    State s = liveState();
    s.set (voicePitch, 7.0f);
    Parameters gain;
    gain.outputGainDb = -6.0f;
    auto talking = engineOn (s, gain);
    talking->talk = true;
    for (int i = 0; i < 4000; ++i)
    {
        float l = voiceSample (200.0, i), r = l;
        talking->tick (l, r, 0.0f, false, false);
        // After 700 samples the output must be the dry voice times the output gain.
        if (i > 700)
        {
            ASSERT_NEAR (l, talking->chain.dryLeft * talking->outputGain, 1e-6f) << i;
        }
    }

    // Bypassed: Talk changes nothing at all.
    Parameters bypassed;
    bypassed.bypass = true;
    // Two bypassed engines, only one of them talking; their outputs must match on every sample.
    auto a = engineOn (s, bypassed);
    auto b = engineOn (s, bypassed);
    a->talk = true;
    for (int i = 0; i < 4000; ++i)
    {
        float l1 = voiceSample (200.0, i), r1 = l1, l2 = l1, r2 = l1;
        a->tick (l1, r1, 0.0f, false, false);
        b->tick (l2, r2, 0.0f, false, false);
        ASSERT_EQ (l1, l2) << i;
        ASSERT_EQ (r1, r2) << i;
    }
    // talkFade never rises while bypassed.
    EXPECT_EQ (a->talkFade, 0.0f);
}

// With the polish on, Talk is the engine's own polish run on the dry voice:
// a separate polish fed the same dry pair, configured when Talk starts and on
// every 64th engine sample, gives the same output.
TEST (VocalEngineChain, TalkIsThePolishedDryVoice)
{
    // The default state keeps the studio effects on; the compressor threshold and presence are set
    // so the polish clearly changes the voice.
    State s;
    s.set (engineLatencyMode, 1.0f);
    s.set (voicePitch, 7.0f);
    s.set (fxCompThreshold, -30.0f);
    s.set (fxEqPresence, 6.0f);
    auto engine = engineOn (s);
    dsp::VoicePolish twin;
    twin.sampleRate = rate;
    twin.reset();
    // 400 samples run before talk starts, so the twin begins mid-stream, as the engine does.
    for (int i = 0; i < 400; ++i)
    {
        float l = voiceSample (200.0, i), r = l;
        engine->tick (l, r, 0.0f, false, false);
    }
    engine->talk = true;
    bool started = false;
    double difference = 0.0;
    for (int i = 400; i < 6000; ++i)
    {
        // The counter is read before the tick, and the twin is reconfigured when that value is a
        // multiple of 64.
        const auto counter = engine->sampleCounter;
        float l = voiceSample (200.0, i), r = 0.5f * l;
        engine->tick (l, r, 0.0f, false, false);
        // On the first talk sample the twin is reset and configured from the engine's smoothed
        // state.
        if (! started)
        {
            twin.reset();
            twin.configure (engine->smoothedState);
            started = true;
        }
        else if (counter % 64 == 0)
            twin.configure (engine->smoothedState);
        // The twin processes the same dry pair that the engine left in chain.
        std::array<float, 2> pair { engine->chain.dryLeft, engine->chain.dryRight };
        twin.tick (pair, engine->smoothedState);
        // Outputs are compared exactly only once the talk fade has reached 1.
        if (engine->talkFade == 1.0f)
        {
            ASSERT_EQ (l, pair[0] * engine->outputGain) << i;
            ASSERT_EQ (r, pair[1] * engine->outputGain) << i;
            difference = std::max (difference, static_cast<double> (std::abs (pair[0] - engine->chain.dryLeft)));
        }
    }
    EXPECT_EQ (engine->talkFade, 1.0f);
    EXPECT_GT (difference, 1e-3); // the polish really worked on the voice
}

TEST (VocalEngineChain, PeakGuardHoldsTheCeiling)
{
    State s = liveState();
    s.set (masterPeakGuard, 1.0f);
    s.set (masterPeakCeiling, -3.0f);
    Parameters loud;
    loud.inputGainDb = 12.0f;
    loud.outputGainDb = 12.0f;
    auto engine = engineOn (s, loud);
    // −3 dB is 10^(−0.15), about 0.708, and one float step above it is allowed.
    const float ceiling = std::pow (10.0f, -3.0f * 0.05f);
    const float limit = std::nextafter (ceiling, 2.0f);
    float peak = 0.0f;
    for (int i = 0; i < 24000; ++i)
    {
        // Double level plus 12 dB of input and output gain drive the output into the guard.
        float l = 2.0f * voiceSample (300.0, i), r = -l;
        engine->tick (l, r, 0.0f, false, false);
        ASSERT_LE (std::abs (l), limit) << i;
        ASSERT_LE (std::abs (r), limit) << i;
        peak = std::max (peak, std::abs (l));
    }
    // The peak must still come close to the ceiling, so the guard does not simply mute the signal.
    EXPECT_GT (peak, 0.9f * ceiling);
}

TEST (VocalEngineChain, HostileInputsGiveBoundedFiniteOutput)
{
    State s = liveState();
    s.set (vectorEnabled, 1.0f);
    s.set (ensembleEnabled, 1.0f);
    s.set (voiceDepth, 50.0f);
    Parameters loud;
    loud.outputGainDb = 24.0f;
    // Runs once with ensemble, vector and octave depth on, and once with the plain live state.
    for (const State& state : { s, liveState() })
    {
        auto engine = engineOn (state, loud);
        const float inf = std::numeric_limits<float>::infinity();
        const float values[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e6f, -1.0e6f, 0.5f };
        for (int i = 0; i < 9600; ++i)
        {
            // Left, right and the third argument cycle through the values at different rates, so
            // the combinations keep changing; the carrier flag stays true throughout.
            float l = values[i % 6], r = values[(i / 7) % 6];
            engine->tick (l, r, values[(i / 3) % 6], true, false);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
            // Even at +24 dB output gain, every sample stays within ±16.
            ASSERT_LE (std::abs (l), 16.0f);
            ASSERT_LE (std::abs (r), 16.0f);
        }
    }
}

TEST (VocalEngineChain, TenActiveSlotsAllocateNothing)
{
    State s = liveState();
    s.set (vectorEnabled, 1.0f);
    s.set (ensembleEnabled, 1.0f);
    s.set (voiceDepth, 60.0f);
    s.set (characterEnabled, 1.0f);
    State studio = s;
    // Three modes are tested: live, studio, and studio with the spectral shifter.
    studio.set (engineLatencyMode, 0.0f);
    State spectral = studio;
    spectral.set (enginePitchMethod, 1.0f);
    for (const State& base : { s, studio, spectral })
    {
        auto engine = engineOn (base);
        // A held note gives the MIDI-driven paths something to play.
        engine->deliverMidi (0x90, 62, 90);
        // AllocationScope counts the allocations made while it exists, covering every tick below,
        // including the talk and bleep toggles.
        test::AllocationScope scope;
        for (int i = 0; i < 9600; ++i)
        {
            float l = voiceSample (210.0, i), r = l;
            engine->talk = i > 3000 && i < 5000;
            engine->bleep = i > 6000 && i < 7000;
            engine->tick (l, r, 0.0f, false, false);
        }
        EXPECT_EQ (scope.allocations(), 0u);
        // Every slot must be prepared one way or the other: spectral ready, or its pulse shifter
        // in use.
        for (std::size_t i = 0; i < 10; ++i)
            EXPECT_TRUE (engine->voices[i].spectral.isReady() || engine->voices[i].shifters[0].inUse()) << i;
    }
}
} // namespace

namespace
{
TEST (VocalEngineChainSlots, PulseSlotsTickWhileInactive)
{
    // Only the lead is active in the live state.
    auto engine = engineOn (liveState()); // lead only
    for (int i = 0; i < 1000; ++i)
    {
        float l = voiceSample (200.0, i), r = l;
        engine->tick (l, r, 0.0f, false, false);
    }
    EXPECT_TRUE (engine->voices[0].shifters[0].inUse());
    for (std::size_t i = 1; i < 10; ++i)
    {
        EXPECT_FALSE (engine->voices[i].shifters[0].inUse()) << i;
        EXPECT_FALSE (engine->voices[i].shifters[1].inUse()) << i;
        // Inactive slots' shifters are not in use, yet they still count all 1000 samples.
        EXPECT_EQ (engine->voices[i].shifters[0].sampleCount(), 1000u) << i;
        EXPECT_EQ (engine->voices[i].shifters[1].sampleCount(), 1000u) << i;
    }
}

TEST (VocalEngineChainSlots, SpectralSlotFadesInAfterTheLatency)
{
    State s;
    s.set (engineLatencyMode, 0.0f);
    s.set (enginePitchMethod, 1.0f);
    auto engine = engineOn (s);
    ASSERT_TRUE (engine->spectralMode);
    // A reset engine plays every active slot at once.
    EXPECT_EQ (engine->voices[0].fadeGain, 1.0f);
    // runCount already equals the latency, the same value the fading slot below ends at.
    EXPECT_EQ (engine->voices[0].runCount, engine->latency);
    float l = 0.1f, r = 0.1f;
    engine->tick (l, r, 0.0f, false, false);
    EXPECT_EQ (engine->voices[1].fadeGain, 0.0f); // inactive
    EXPECT_EQ (engine->voices[1].runCount, 0);
    EXPECT_EQ (engine->voices[0].fadeGain, 1.0f);

    s.set (vectorEnabled, 1.0f);
    // Enabling the vector makes slot 1 active on the running engine.
    engine->setState (s, {});
    const int latency = engine->latency;
    int first = -1, full = -1;
    for (int i = 0; i < latency + 1000; ++i)
    {
        l = r = 0.1f;
        engine->tick (l, r, 0.0f, false, false);
        const float g = engine->voices[1].fadeGain;
        if (first < 0 && g > 0.0f)
            first = i;
        if (full < 0 && g == 1.0f)
            full = i;
    }
    // Slot 1 starts fading in exactly latency ticks after it is activated and reaches 1 about 480
    // samples later.
    EXPECT_EQ (first, latency);
    EXPECT_NEAR (full - first, 479, 2);
    EXPECT_TRUE (engine->voices[1].running);
    // runCount stops at the latency instead of counting on.
    EXPECT_EQ (engine->voices[1].runCount, latency);
}
} // namespace

namespace
{
TEST (VocalEngineChainMix, LevelCompensationRestoresCancellingScenes)
{
    // Scenes 1 and 2 in opposite phase at x = 0.5, y = 0: their weighted sum
    // cancels, so the compensation climbs to its ceiling of 2; in phase it is 1.
    for (const auto& [sign, expected] : { std::pair { -1.0f, 2.0f }, std::pair { 1.0f, 1.0f } })
    {
        State s = liveState();
        // x = 0.5 and y = 0 give scenes 1 and 2 half the weight each.
        s.set (vectorX, 50.0f);
        s.set (vectorY, 0.0f);
        for (Key k : { sceneA, sceneB, sceneC, sceneD })
            s.set (k, 0.0f);
        auto engine = engineOn (s);
        setVector (*engine, 1.0);
        engine->voiceOutputs[1] = { 0.2f, 0.2f };
        engine->voiceOutputs[2] = { sign * 0.2f, sign * 0.2f };
        // One second of mix calls lets the compensation settle.
        for (int i = 0; i < 48000; ++i)
            engine->mixVoices();
        EXPECT_NEAR (engine->levelCompensation, expected, 1e-3f) << sign;
    }
}

TEST (VocalEngineChainMix, VocoderTakesTheDryVoiceOrTheMixAsModulator)
{
    // The modulator is the dry mean (0.2) or the voice mix (-0.3); the vocoder
    // path carries what a twin vocoder makes of that modulator.
    for (float source : { 0.0f, 1.0f })
    {
        State s = liveState();
        s.set (ensembleEnabled, 1.0f);
        s.set (ensembleTab, 1.0f);
        s.set (vocoderCarrier, 2.0f); // noise: a carrier without held notes
        s.set (vocoderSource, source);
        auto engine = engineOn (s);
        // vocoderWeight is 1 straight after prepare, with no ramp to wait for.
        ASSERT_EQ (engine->vocoderWeight, 1.0);
        // Set by hand: the dry mean is (0.3 + 0.1) / 2 = 0.2 and the voice mix mean is (−0.2 −
        // 0.4) / 2 = −0.3.
        engine->chain.dryLeft = 0.3f;
        engine->chain.dryRight = 0.1f;
        engine->voiceOutputs[0] = { -0.2f, -0.4f };
        engine->mixVoices();
        const float expected = source == 0.0f ? 0.2f : -0.3f;
        EXPECT_NEAR (engine->chain.modulator, expected, 1e-6f) << source;

        // A fresh vocoder given the same settings and the engine's modulator and carrier must
        // produce the same first sample.
        auto twin = std::make_unique<dsp::Vocoder>();
        twin->prepare (rate);
        twin->configure (24, s[vocoderAttack], s[vocoderRelease]);
        const float v = twin->tick (engine->chain.modulator, engine->chain.carrier, 2, static_cast<int> (s[vocoderWave]),
                                    s[vocoderNoise] / 100.0f, std::pow (10.0f, s[vocoderLevel] / 20.0f),
                                    dsp::MidiChord {}, s[tuningA4], &s, 0.0f);
        EXPECT_NE (v, 0.0f);
        EXPECT_NEAR (engine->chain.vocoderSignal, v, 1e-7f) << source;
        EXPECT_TRUE (engine->vocoderRunning);
        // Both wet sides carry the vocoder signal.
        EXPECT_NEAR (engine->chain.wetLeft, engine->chain.vocoderSignal, 1e-6f);
        EXPECT_NEAR (engine->chain.wetRight, engine->chain.vocoderSignal, 1e-6f);
        EXPECT_FALSE (engine->carrierMissing);
    }
}

TEST (VocalEngineChainMix, VocoderOnAHeldNoteSingsAtTheNotesPitch)
{
    // Internal synth on a held A3 (220 Hz) with a voice at 150 Hz: the output
    // takes the note's pitch, not the voice's.
    State s = liveState();
    s.set (ensembleEnabled, 1.0f);
    s.set (ensembleTab, 1.0f);
    s.set (vocoderCarrier, 0.0f);
    auto engine = engineOn (s);
    // Note 57 is A3, 220 Hz.
    engine->deliverMidi (0x90, 57, 100);
    const int total = static_cast<int> (1.5 * rate);
    std::vector<float> out;
    out.reserve (static_cast<std::size_t> (rate));
    for (int i = 0; i < total; ++i)
    {
        float l = voiceSample (150.0, i), r = l;
        engine->tick (l, r, 0.0f, false, false);
        // Only the last second of the 1.5 s is measured.
        if (i >= total - static_cast<int> (rate))
            out.push_back (l);
    }
    EXPECT_GT (*std::max_element (out.begin(), out.end()), 0.01f);
    // The result must be within 2 Hz of the note, well away from the voice's 150 Hz.
    EXPECT_NEAR (medianF0 (out), 220.0, 2.0);
}
} // namespace

namespace
{
TEST (VocalEngineChainOutput, FinalMonoSinceTheResetGivesIdenticalSides)
{
    State s = liveState();
    s.set (masterFinalMono, 1.0f);
    auto engine = engineOn (s);
    for (int i = 0; i < 4000; ++i)
    {
        float l = voiceSample (200.0, i), r = -0.3f * voiceSample (310.0, i);
        engine->tick (l, r, 0.0f, false, false);
        // The sides are exactly equal from the first sample after prepare.
        ASSERT_EQ (l, r) << i;
    }
    // Switched off while running, the sides part again with a 10 ms glide.
    s.set (masterFinalMono, 0.0f);
    engine->setState (s, {});
    float l = 0.0f, r = 0.0f;
    // 480 samples, one 10 ms time constant, leave finalMono near e^−1.
    for (int i = 0; i < 480; ++i)
    {
        l = 0.5f;
        r = -0.5f;
        engine->tick (l, r, 0.0f, false, false);
    }
    EXPECT_NEAR (engine->finalMono, std::exp (-1.0f), 0.01f);
}
} // namespace

namespace
{
// Amplitude of the component at hz in a signal (a windowless DFT bin over a
// whole number of periods is not needed: the Hann window keeps leakage low).
double amplitudeAt (const std::vector<float>& x, double hz)
{
    // Correlates the Hann-weighted signal with a cosine and a sine at hz; dividing by the window
    // sum and doubling gives the amplitude, so a sine of amplitude A at hz reads close to A.
    double re = 0.0, im = 0.0, norm = 0.0;
    const auto n = x.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * static_cast<double> (i) / static_cast<double> (n));
        const double phase = 2.0 * M_PI * hz * static_cast<double> (i) / rate;
        re += w * x[i] * std::cos (phase);
        im += w * x[i] * std::sin (phase);
        norm += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / norm;
}

std::vector<float> render (const State& s, double hz, int skip, int keep)
{
    // Runs a fresh engine on a voice tone and keeps the left output after skip samples.
    auto engine = engineOn (s);
    std::vector<float> out;
    for (int i = 0; i < skip + keep; ++i)
    {
        float l = voiceSample (hz, i), r = l;
        engine->tick (l, r, 0.0f, false, false);
        if (i >= skip)
            out.push_back (l);
    }
    return out;
}

TEST (VocalEngineChainAudio, OctaveAndHarmonyVoicesAddTheirPitches)
{
    // Pure sine-sum input at 220 Hz: nothing at 110 Hz or at a fifth up
    // (329.6 Hz) unless the octave voice or a harmony puts it there.
    State plain = liveState();
    plain.set (pitchEnabled, 0.0f);
    const double fifth = 220.0 * std::exp2 (7.0 / 12.0);
    const auto dry = render (plain, 220.0, 24000, 24000);
    EXPECT_LT (amplitudeAt (dry, 110.0), 0.002);
    EXPECT_LT (amplitudeAt (dry, fifth), 0.002);
    const double fundamental = amplitudeAt (dry, 220.0);
    // The fundamental of the input tone reads about 0.25.
    EXPECT_NEAR (fundamental, 0.25, 0.03);

    // The same shifts on the lead give each added voice's own level (a
    // formant-keeping shift follows the input's spectral envelope).
    State leadDown = plain;
    leadDown.set (voicePitch, -12.0f);
    leadDown.set (voiceFormant, -2.0f);
    // The lead shifted an octave down gives the reference level at 110 Hz for the octave voice.
    const double down = amplitudeAt (render (leadDown, 220.0, 24000, 24000), 110.0);
    State leadUp = plain;
    leadUp.set (voicePitch, 7.0f);
    const double up = amplitudeAt (render (leadUp, 220.0, 24000, 24000), fifth);
    EXPECT_GT (down, 0.05);
    EXPECT_GT (up, 0.05);

    // Octave voice at full depth: 0.15 of the voice an octave down.
    State octave = plain;
    octave.set (voiceDepth, 100.0f);
    const auto low = render (octave, 220.0, 24000, 24000);
    // At full depth the octave voice is 0.15 of that reference.
    EXPECT_NEAR (amplitudeAt (low, 110.0) / down, 0.15, 0.015);
    // The lead stays; the octave voice's own second harmonic adds a little at 220 Hz.
    EXPECT_NEAR (amplitudeAt (low, 220.0) / fundamental, 1.0, 0.1);

    // One chromatic harmony a fifth up at 0 dB, centred: the lead and the
    // harmony, divided by sqrt(1 + S^2), the harmony at sqrt(1/2) per side.
    State harmony = plain;
    harmony.set (ensembleEnabled, 1.0f);
    harmony.set (harmonyMode, 1.0f);
    harmony.set (harmony1Interval, 7.0f);
    harmony.set (harmony1Level, 0.0f);
    harmony.set (harmony1Pan, 0.0f);
    for (Key k : { harmony2Level, harmony3Level, harmony4Level })
        harmony.set (k, -36.0f);
    const auto chord = render (harmony, 220.0, 24000, 24000);
    // Three harmonies at −36 dB add about 3 · 0.0158 to S, making it about 1.047, so norm ≈ 1.448;
    // the harmony then reads sqrt(0.5)/1.448 ≈ 0.488 of up, and the lead 1/1.448 ≈ 0.69 of
    // fundamental.
    const double sum = 1.0 + 3.0 * std::pow (10.0, -36.0 / 20.0);
    const double norm = std::sqrt (1.0 + sum * sum);
    EXPECT_NEAR (amplitudeAt (chord, fifth) / up, std::sqrt (0.5) / norm, 0.03);
    EXPECT_NEAR (amplitudeAt (chord, 220.0) / fundamental, 1.0 / norm, 0.03);
}
} // namespace

namespace
{
TEST (VocalEngineChainAudio, UnshiftedVoiceLagsByTheReportedLatency)
{
    // A gliding, swelling voice: voiced all along, so the shifters run their
    // grains, and with no period-long repeats the correlation peak is unique.
    for (const State& base : { liveState(), studioPulseState() })
    {
        State s = base;
        s.set (pitchEnabled, 0.0f);
        auto engine = engineOn (s);
        const int latency = engine->latencySamples();
        const int length = 24000;
        // Zeros follow the input, so out[i + lag] stays in range for lags up to latency + 600.
        std::vector<float> in (static_cast<std::size_t> (length + latency + 2000)), out (in.size());
        double phase = 0.0;
        for (std::size_t i = 0; i < in.size(); ++i)
        {
            const double t = static_cast<double> (i) / rate;
            // The frequency rises from 170 Hz by 90 Hz per second and is integrated into a phase
            // counted in cycles.
            phase += (170.0 + 90.0 * t) / rate;
            double v = 0.0;
            // Eight harmonics, each at 1/k amplitude.
            for (int k = 1; k <= 8; ++k)
                v += std::sin (2.0 * M_PI * k * phase) / k;
            // A 2.3 Hz swell between 0.2 and 1.0.
            const double swell = 0.6 + 0.4 * std::sin (2.0 * M_PI * 2.3 * t);
            in[i] = i < static_cast<std::size_t> (length) ? static_cast<float> (0.2 * swell * v) : 0.0f;
            float l = in[i], r = in[i];
            engine->tick (l, r, 0.0f, false, false);
            out[i] = l;
        }
        int best = -1;
        double bestValue = 0.0;
        // Lags within 600 samples of the reported latency are searched, correlating from sample
        // 4800 onward.
        for (int lag = latency - 600; lag <= latency + 600; ++lag)
        {
            double c = 0.0;
            for (int i = 4800; i < length; ++i)
                c += static_cast<double> (in[static_cast<std::size_t> (i)]) * out[static_cast<std::size_t> (i + lag)];
            // Only positive correlations count, starting from 0, so best stays −1 if none is
            // found.
            if (c > bestValue)
            {
                bestValue = c;
                best = lag;
            }
        }
        // The best lag must equal latencySamples exactly.
        EXPECT_EQ (best, latency) << "live " << s[engineLatencyMode];
    }
}
} // namespace
