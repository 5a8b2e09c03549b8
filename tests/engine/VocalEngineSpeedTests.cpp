// The shortcuts the voice engine takes for speed must not change what it
// does: each is checked here against the long way round.
#include "engine/DelayLine.h"
#include "engine/DelayLineBank.h"
#include "engine/PitchSynchronous.h"
#include "engine/SampleGuard.h"
#include "engine/VocalEngine.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace talvery;
using namespace talvery::ui;
using dsp::PitchSynchronous;
using dsp::VocalEngine;

constexpr double rate = 48000.0;

float voiceSample (double hz, int i) { return talvery::test::voiceToneSample (hz, rate, i); }

// A callback shifting by a fifth, with its formant moving in steps.
PitchSynchronous::Control fifth (void*, double time, float)
{
    return { 7.0, std::fmod (std::floor (time / 4000.0), 3.0) - 1.0, true, true };
}

// Two shifters reading the rings of a third (which writes them first on each
// sample) give exactly what shifters with rings of their own give, through
// frames, gaps out of use and unvoiced stretches, in both profiles.
TEST (ShifterRingSharing, ReadersMatchShiftersWithTheirOwnRings)
{
    for (const auto profile : { PitchSynchronous::Profile::Live, PitchSynchronous::Profile::Studio })
    {
        auto shifters = std::make_unique<std::array<PitchSynchronous, 4>>();
        auto& [writer, reader, ownLeft, ownRight] = *shifters;
        for (auto& s : *shifters)
        {
            ASSERT_TRUE (s.prepare (rate, 0.0, 0.0, true, profile, 0));
            s.setCallback (&fifth, nullptr);
        }
        // The reader takes the writer's analysis ring and a second input ring: the right side.
        PitchSynchronous rightWriter;
        ASSERT_TRUE (rightWriter.prepare (rate, 0.0, 0.0, true, profile, 0));
        ASSERT_TRUE (rightWriter.shareRings (nullptr, &writer));
        ASSERT_TRUE (reader.shareRings (&rightWriter, &writer));
        PitchSynchronous unprepared;
        EXPECT_FALSE (reader.shareRings (&unprepared, nullptr));

        dsp::PitchDetector detector;
        ASSERT_TRUE (detector.prepare (dsp::voicePitchConfig (rate)));
        std::vector<float> rights;
        for (int i = 0; i < 48000; ++i)
        {
            const bool sounding = (i / 9000) % 4 != 3;
            const float left = sounding ? voiceSample (180.0, i) : 0.0f;
            const float right = sounding ? 0.5f * voiceSample (180.0, i + 7) : 0.0f;
            const float analysis = 0.5f * (left + right);
            dsp::PitchFrame frame;
            const bool fresh = detector.push (analysis, frame);
            const auto* given = fresh ? &frame : nullptr;
            const bool inUse = (i / 5000) % 3 != 1;
            reader.setInUse (inUse);
            ownRight.setInUse (inUse);
            writer.tick (left, analysis, given);
            rightWriter.tick (right, analysis, given);
            ownLeft.tick (left, analysis, given);
            const float shared = reader.tick (right, analysis, given);
            const float own = ownRight.tick (right, analysis, given);
            ASSERT_EQ (shared, own) << i;
            ASSERT_EQ (reader.sampleCount(), ownRight.sampleCount());
            rights.push_back (right);
            // Out of use, the (short) tick hands on the input one latency back.
            const int latency = reader.latency();
            if (! inUse && i >= latency)
                ASSERT_EQ (shared, rights[static_cast<std::size_t> (i - latency)]) << i;
        }
        EXPECT_EQ (reader.unavailableReads(), ownRight.unavailableReads());
        EXPECT_GT (ownRight.grainsAdded(), 0u);
    }
}

// The engine's inactive slots only advance their clocks and hand on the
// lead's delayed input: that is the clean input one shifter latency back.
TEST (ShifterRingSharing, InactiveEngineSlotsGiveTheDelayedCleanInput)
{
    State s;
    s.set (engineLatencyMode, 1.0f);
    s.set (voicePitch, 5.0f);
    auto engine = std::make_unique<VocalEngine>();
    ASSERT_TRUE (engine->prepare (rate, s, {}));
    const int latency = engine->voices[0].shifters[0].latency();
    std::vector<float> cleanLeft, cleanRight;
    for (int i = 0; i < 12000; ++i)
    {
        float l = voiceSample (200.0, i), r = 0.7f * voiceSample (200.0, i + 11);
        engine->tick (l, r, 0.0f, false, false);
        cleanLeft.push_back (engine->chain.cleanLeft);
        cleanRight.push_back (engine->chain.cleanRight);
        if (i < latency)
            continue;
        for (std::size_t slot = 1; slot < 10; ++slot)
        {
            ASSERT_EQ (engine->voiceOutputs[slot][0], cleanLeft[static_cast<std::size_t> (i - latency)]) << slot << " " << i;
            ASSERT_EQ (engine->voiceOutputs[slot][1], cleanRight[static_cast<std::size_t> (i - latency)]) << slot << " " << i;
        }
    }
    // The lead itself shifts, from the same rings.
    EXPECT_GT (engine->voices[0].shifters[0].grainsAdded(), 0u);
    EXPECT_GT (engine->voices[0].shifters[1].grainsAdded(), 0u);
}

// The branch-free guard equals sanitise bit for bit: every sign, exponent
// and a spread of mantissas, the edges around 1e-20 and 16 included.
TEST (DelayLineBank, GuardSampleIsSanitiseBitForBit)
{
    auto same = [] (float x)
    {
        const float a = dsp::sanitise (x), b = dsp::guardSample (x);
        return std::memcmp (&a, &b, sizeof a) == 0;
    };
    for (std::uint32_t bits = 0; bits < 0x1000000u; ++bits)
    {
        const std::uint32_t pattern = (bits << 8) | (bits * 2654435761u >> 24);
        float x;
        std::memcpy (&x, &pattern, sizeof x);
        ASSERT_TRUE (same (x)) << pattern;
    }
    for (const float x : { 1.0e-20f, std::nextafter (1.0e-20f, 0.0f), 16.0f, std::nextafter (16.0f, 17.0f), -16.0f, -0.0f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min() })
        ASSERT_TRUE (same (x)) << x;
}

// Every line of a bank reads as a delay line of its own would, at whole,
// fractional, clamped and non-finite tap positions.
TEST (DelayLineBank, EachLineReadsAsItsOwnDelayLine)
{
    constexpr std::size_t length = 50, lines = 3;
    dsp::DelayLineBank bank;
    bank.resize (length, lines);
    std::array<dsp::DelayLine, lines> single;
    for (auto& line : single)
        line.resize (length);
    const double positions[] = { 1.0, 2.0, 2.25, 17.5, 47.999, 48.0, 60.0, 0.3, -5.0,
                                 std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };
    for (int i = 0; i < 400; ++i)
    {
        for (const double p : positions)
        {
            std::array<float, lines> read {};
            bank.read (p, 0, lines, read.data());
            for (std::size_t k = 0; k < lines; ++k)
                ASSERT_EQ (read[k], single[k].read (p)) << i << " " << p << " " << k;
            float last = 0.0f;
            bank.read (p, 2, 1, &last);
            ASSERT_EQ (last, single[2].read (p));
        }
        // Values the lines sanitise: huge, tiny, non-finite.
        const float special = i % 50 == 3 ? 40.0f : i % 50 == 4 ? 1.0e-25f : i % 50 == 5 ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
        std::array<float, lines> frame { std::sin (0.1f * i) + special, 0.5f * std::cos (0.37f * i), -0.01f * i };
        bank.write (frame.data());
        for (std::size_t k = 0; k < lines; ++k)
            single[k].write (frame[k]);
    }
    bank.clear();
    float after = 1.0f;
    bank.read (3.0, 1, 1, &after);
    EXPECT_EQ (after, 0.0f);
}

// A register anchor at 180 Hz, half strength, and LFO 1 routed onto the
// pitch at 0 % for now.
void anchorAndPitchLfo (State& s)
{
    s.set (voiceRegisterHz, 180.0f);
    s.set (voiceRegisterAmount, 50.0f);
    s.set (mod1Source, 0.0f);
    s.set (static_cast<Key> (mod1Source + 1), 2.0f);
}

// A run followed through streams (the write slot and the tap frames moved
// frame by frame, the write index advanced once at the end) reads and stores
// what the walk's own reads and writes do, across many wraps of a short ring,
// at whole, fractional and the extreme tap ages; a run of frames written at
// once stores what one write per frame does.
TEST (DelayLineBank, StreamedRunsReadAndWriteAsTheWalk)
{
    constexpr std::size_t length = 7, lines = 8;
    dsp::DelayLineBank walked, streamed, framed, batched;
    walked.resize (length, lines);
    streamed.resize (length, lines);
    framed.resize (length, 2);
    batched.resize (length, 2);
    const dsp::DelayLineBank::Tap left = walked.tapAt (2.5), right = walked.tapAt (5.0);
    const double fractions[] = { 1.0, 1.75, 3.0, 4.25, 5.0 };
    const std::size_t runs[] = { 1, 3, 4, 9, 16, 2, 5 };
    int sample = 0;
    for (int pass = 0; pass < 6; ++pass)
        for (const std::size_t count : runs)
        {
            const auto tapLeft = pass % 2 == 0 ? left : walked.tapAt (fractions[static_cast<std::size_t> (pass) % 5]);
            auto walk = walked.walk();
            auto run = streamed.walk();
            auto written = run.stream<lines> (0);
            auto readLeft = run.tapStream<lines> (tapLeft, 0);
            auto readRight = run.tapStream<lines> (right, 4);
            std::array<float, 32> pairLeft {}, pairRight {};
            for (std::size_t k = 0; k < count; ++k, ++sample)
            {
                std::array<float, lines> taps;
                walk.read (tapLeft, 0, 4, taps.data());
                walk.read (right, 4, 4, taps.data() + 4);
                const dsp::FourLanes streamLeft = readLeft.read(), streamRight = readRight.read();
                for (std::size_t i = 0; i < 4; ++i)
                {
                    ASSERT_TRUE (test::sameBits (streamLeft[i], taps[i])) << sample << " line " << i;
                    ASSERT_TRUE (test::sameBits (streamRight[i], taps[4 + i])) << sample << " line " << 4 + i;
                }
                // Values the guard changes: huge, tiny, non-finite, -0.
                const float special = sample % 11 == 3   ? 40.0f
                                      : sample % 11 == 4 ? 1.0e-25f
                                      : sample % 11 == 5 ? std::numeric_limits<float>::quiet_NaN()
                                                         : -0.0f;
                std::array<float, lines> frame;
                for (std::size_t i = 0; i < lines; ++i)
                    frame[i] = std::sin (0.3f * static_cast<float> (sample) + static_cast<float> (i)) + (i == sample % 8 ? special : 0.0f);
                walk.write (frame);
                written.write (0, dsp::loadLanes (frame.data()));
                written.write (4, dsp::loadLanes (frame.data() + 4));
                written.advance();
                readLeft.advance();
                readRight.advance();
                pairLeft[k] = frame[0] + frame[1] * special;
                pairRight[k] = frame[2];
                framed.write (std::array<float, 2> { pairLeft[k], pairRight[k] });
            }
            walked.keep (walk);
            run.skip (count);
            streamed.keep (run);
            batched.writeRun<2> ({ pairLeft.data(), pairRight.data() }, count);
            for (std::size_t age = 1; age + 2 <= length; ++age)
            {
                std::array<float, lines> a, b;
                walked.readWhole (age, 0, lines, a.data());
                streamed.readWhole (age, 0, lines, b.data());
                for (std::size_t i = 0; i < lines; ++i)
                    ASSERT_TRUE (test::sameBits (a[i], b[i])) << sample << " age " << age << " line " << i;
                std::array<float, 2> c, d;
                framed.readWhole (age, 0, 2, c.data());
                batched.readWhole (age, 0, 2, d.data());
                ASSERT_TRUE (test::sameBits (c[0], d[0]) && test::sameBits (c[1], d[1])) << sample << " age " << age;
            }
        }
}

// A slot's shift is remembered across samples. Through glides, MIDI chords,
// a moving register anchor and then a pitch modulation that changes every
// sample, what the shifters were given is what the shift would be now.
TEST (ShiftMemo, RememberedShiftsEqualFreshOnes)
{
    State s;
    s.set (engineLatencyMode, 1.0f);
    s.set (vectorEnabled, 1.0f);
    s.set (sceneA, 6.0f);
    s.set (sceneB, 1.0f);
    s.set (ensembleEnabled, 1.0f);
    s.set (voiceDepth, 40.0f);
    s.set (voiceRegisterEnabled, 1.0f);
    anchorAndPitchLfo (s);
    auto engine = std::make_unique<VocalEngine>();
    ASSERT_TRUE (engine->prepare (rate, s, {}));
    int checked = 0, settled = 0;
    VocalEngine::Voice::ShiftMemo previous {};
    for (int i = 0; i < 45000; ++i)
    {
        if (i == 2000 || i == 12000 || i == 24000)
        {
            s.set (voicePitch, i == 2000 ? 3.0f : -2.0f);
            s.set (harmonyMode, i == 12000 ? 2.0f : 0.0f);
            s.set (static_cast<Key> (mod1Source + 2), i == 24000 ? 30.0f : 0.0f);
            engine->setState (s, {});
            engine->deliverMidi (0x90, 60 + i / 4000, 90);
        }
        float l = voiceSample (190.0 + 0.0005 * (i % 20000), i), r = l;
        engine->tick (l, r, 0.0f, false, false);
        for (std::size_t slot = 0; slot < 10; ++slot)
        {
            const auto& voice = engine->voices[slot];
            if (voice.memoTick + 1 != engine->sampleCounter)
                continue;
            const auto fresh = engine->shift (static_cast<std::int32_t> (slot), voice.memoTime, voice.memoHz);
            ASSERT_EQ (voice.memo.pitch, fresh.pitch) << slot << " " << i;
            ASSERT_EQ (voice.memo.formant, fresh.formant) << slot << " " << i;
            ASSERT_EQ (voice.memo.active, fresh.active) << slot << " " << i;
            ASSERT_EQ (voice.memo.shiftUnvoiced, fresh.shiftUnvoiced) << slot << " " << i;
            ++checked;
        }
        // Ticks on which the lead's remembered shift could be reused.
        const auto& memo = engine->voices[0].shiftMemo;
        settled += memo.stateVersion == previous.stateVersion && memo.semitones == previous.semitones && memo.hz == previous.hz
                   && memo.pitchModulation == previous.pitchModulation && memo.registerMedian == previous.registerMedian;
        previous = memo;
    }
    EXPECT_GT (checked, 200000);
    EXPECT_GT (settled, 5000);
    EXPECT_TRUE (engine->registerPrimed);
    EXPECT_NE (engine->modulations[2], 0.0f);
}
} // namespace

// A remembered shift that claims to hold is the shift the slot would get
// now for the pitch and correction it was formed with. Checked for every slot
// right after each change and after every sample, through a setting that
// switches at once, one that glides, a register anchor taking pitches (also
// between samples, where no slot asks again at once), a formant modulation
// and, after a reset so that it moves alone, a pitch modulation.
TEST (ShiftMemo, HoldsOnlyWhileEveryInputStands)
{
    const auto base = []
    {
        State b;
        b.set (engineLatencyMode, 1.0f);
        b.set (voiceEnabled, 1.0f);
        b.set (vectorEnabled, 1.0f);
        b.set (sceneA, 6.0f);
        b.set (sceneB, 1.0f);
        b.set (ensembleEnabled, 1.0f);
        b.set (voiceDepth, 40.0f);
        anchorAndPitchLfo (b);
        return b;
    };
    State s = base();
    auto engine = std::make_unique<VocalEngine>();
    ASSERT_TRUE (engine->prepare (rate, s, {}));

    // The memos that hold, each compared with a fresh shift.
    const auto check = [&engine] (const std::string& where)
    {
        int holding = 0;
        for (const auto& voice : engine->voices)
        {
            const auto& m = voice.shiftMemo;
            if (! m.holds (*engine, m.semitones))
                continue;
            dsp::CorrectionFrame c;
            c.semitones = m.semitones;
            const auto fresh = engine->shift (voice.index, 0.0, m.hz, c);
            EXPECT_EQ (std::bit_cast<std::uint64_t> (m.result.pitch), std::bit_cast<std::uint64_t> (fresh.pitch))
                << where << ", slot " << voice.index;
            EXPECT_EQ (std::bit_cast<std::uint64_t> (m.result.formant), std::bit_cast<std::uint64_t> (fresh.formant))
                << where << ", slot " << voice.index;
            EXPECT_EQ (m.result.active, fresh.active) << where << ", slot " << voice.index;
            EXPECT_EQ (m.result.shiftUnvoiced, fresh.shiftUnvoiced) << where << ", slot " << voice.index;
            ++holding;
        }
        return holding;
    };

    struct Phase
    {
        const char* name;
        bool reset;   // from the base state, after a reset
        bool anchors; // the register also takes a pitch between samples
        void (*change) (State&);
        bool (*reached) (const VocalEngine&); // at the phase's end: it moved what it is there for
    };
    const Phase phases[] = {
        { "rest", false, false, [] (State&) {}, [] (const VocalEngine&) { return true; } },
        { "a scene that switches at once", false, false, [] (State& t) { t.set (sceneC, 3.0f); },
          [] (const VocalEngine& e) { return e.smoothedState[sceneC] == 3.0f; } },
        { "a pitch that glides", false, false, [] (State& t) { t.set (voicePitch, 5.0f); },
          [] (const VocalEngine& e) { return e.smoothedState[voicePitch] == 5.0f && e.pendingCount == 0; } },
        { "a register anchor", false, true, [] (State& t) { t.set (voiceRegisterEnabled, 1.0f); },
          [] (const VocalEngine& e) { return e.registerPrimed && e.modulations == std::array<float, 6> {}; } },
        { "a formant modulation", false, false,
          [] (State& t)
          {
              t.set (static_cast<Key> (mod1Source + 3), 1.0f);
              t.set (static_cast<Key> (mod1Source + 4), 3.0f);
              t.set (static_cast<Key> (mod1Source + 5), 40.0f);
          },
          [] (const VocalEngine& e) { return e.modulations[3] != 0.0f && e.modulations[2] == 0.0f; } },
        { "a pitch modulation", true, false, [] (State& t) { t.set (static_cast<Key> (mod1Source + 2), 40.0f); },
          [] (const VocalEngine& e) { return e.modulations[2] != 0.0f && e.modulations[3] == 0.0f; } },
    };
    int i = 0;
    for (const auto& phase : phases)
    {
        if (phase.reset)
        {
            engine->reset();
            check (std::string (phase.name) + ", reset");
            s = base();
        }
        phase.change (s);
        engine->setState (s, {});
        check (std::string (phase.name) + ", as set");
        int holding = 0;
        for (const int end = i + 8000; i < end; ++i)
        {
            float l = voiceSample (190.0 + 0.0005 * (i % 20000), i), r = 0.7f * l;
            engine->tick (l, r, 0.0f, false, false);
            const std::string where = std::string (phase.name) + ", sample " + std::to_string (i);
            holding += check (where);
            if (phase.anchors && i % 101 == 0)
            {
                engine->anchorRegister (150.0f + static_cast<float> (i % 7));
                check (where + ", anchored");
            }
            if (testing::Test::HasFailure())
                return;
        }
        EXPECT_GT (holding, 8000) << phase.name;
        EXPECT_TRUE (phase.reached (*engine)) << phase.name;
    }
}

// While no correction is stored and its remembered shift holds, the lead's
// shifters take that shift as steady and ask for nothing. Through a pitch
// setting switching on and off, a moving register anchor, a pitch
// modulation and a correction switching on, the engine renders exactly as
// one whose lead asks on every sample, and the lead goes without asking for
// long stretches. Rendered block by block at rest, it allocates nothing.
TEST (SteadyLeadShift, RendersAsAskingOnEverySample)
{
    State s;
    s.set (engineLatencyMode, 1.0f);
    s.set (pitchEnabled, 0.0f);
    s.set (voiceEnabled, 1.0f);
    anchorAndPitchLfo (s);
    auto steady = std::make_unique<VocalEngine>();
    auto asking = std::make_unique<VocalEngine>();
    ASSERT_TRUE (steady->prepare (rate, s, {}));
    ASSERT_TRUE (asking->prepare (rate, s, {}));
    asking->leadAsksForTesting = true;
    int unasked = 0;
    for (int i = 0; i < 64000; ++i)
    {
        if (i % 8000 == 0 && i > 0)
        {
            const int phase = i / 8000;
            s.set (voicePitch, phase == 2 ? 3.0f : 0.0f);
            s.set (voiceEnabled, phase == 3 ? 0.0f : 1.0f);
            s.set (voiceRegisterEnabled, phase == 4 ? 1.0f : 0.0f);
            s.set (static_cast<Key> (mod1Source + 2), phase == 5 ? 20.0f : 0.0f);
            s.set (pitchEnabled, phase >= 6 ? 1.0f : 0.0f);
            steady->setState (s, {});
            asking->setState (s, {});
        }
        const bool sounding = (i / 3000) % 5 != 4;
        float l = sounding ? voiceSample (190.0 + 0.0005 * (i % 20000), i) : 0.0f, r = 0.7f * l;
        float al = l, ar = r;
        steady->tick (l, r, 0.0f, false, false);
        asking->tick (al, ar, 0.0f, false, false);
        ASSERT_EQ (std::bit_cast<std::uint32_t> (l), std::bit_cast<std::uint32_t> (al)) << i;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (r), std::bit_cast<std::uint32_t> (ar)) << i;
        for (std::size_t side = 0; side < 2; ++side)
        {
            const auto& a = steady->voices[0].shifters[side];
            const auto& b = asking->voices[0].shifters[side];
            ASSERT_EQ (a.nextMark(), b.nextMark()) << i;
            ASSERT_EQ (a.liveGrainCount(), b.liveGrainCount()) << i;
            ASSERT_EQ (a.grainsAdded(), b.grainsAdded()) << i;
        }
        unasked += steady->voices[0].memoTick + 1 != steady->sampleCounter ? 1 : 0;
    }
    EXPECT_GT (unasked, 10000);
    EXPECT_GT (steady->voices[0].shifters[0].grainsAdded(), 100u);
    EXPECT_GT (steady->voices[0].shifters[0].grainFade(), 0.0f); // the correction shifts at the end
    EXPECT_TRUE (steady->registerPrimed);

    // Block by block at rest, the lead going without asking: nothing allocates.
    s.set (pitchEnabled, 0.0f);
    s.set (voiceEnabled, 0.0f);
    auto atRest = std::make_unique<VocalEngine>();
    ASSERT_TRUE (atRest->prepare (rate, s, {}));
    std::array<float, 256> left {}, right {};
    int blocks = 0, restingBlocks = 0;
    {
        test::AllocationScope scope;
        for (int i = 0; blocks < 40; ++blocks)
        {
            for (std::size_t k = 0; k < left.size(); ++k, ++i)
                right[k] = 0.7f * (left[k] = voiceSample (190.0, i));
            atRest->process (left.data(), right.data(), nullptr, false, false, static_cast<std::int32_t> (left.size()), nullptr);
            restingBlocks += atRest->voices[0].memoTick + left.size() < atRest->sampleCounter ? 1 : 0;
        }
        EXPECT_EQ (scope.allocations(), 0u);
        EXPECT_EQ (scope.deallocations(), 0u);
    }
    EXPECT_GT (restingBlocks, 30);
}

namespace
{
// Out-of-use slots are parked and only their clocks move. Waking them with
// the scene voices, harmonies and octave, parking them again, and a reset in
// between must leave every slot on the lead's clock, and after the reset the
// engine plays exactly as a freshly prepared one.
TEST (ParkedSlots, WakeInStepAndResetAsNew)
{
    State off;
    off.set (engineLatencyMode, 1.0f);
    off.set (voicePitch, 4.0f);
    State on = off;
    on.set (vectorEnabled, 1.0f);
    on.set (ensembleEnabled, 1.0f);
    on.set (voiceDepth, 40.0f);

    auto engine = std::make_unique<VocalEngine>();
    ASSERT_TRUE (engine->prepare (rate, off, {}));
    auto fresh = std::make_unique<VocalEngine>();
    ASSERT_TRUE (fresh->prepare (rate, on, {}));

    auto inStep = [] (const VocalEngine& e)
    {
        const auto lead = e.voices[0].shifters[0].sampleCount();
        for (const auto& voice : e.voices)
            for (const auto& shifter : voice.shifters)
                if (shifter.sampleCount() != lead)
                    return false;
        return true;
    };
    int i = 0;
    for (; i < 20000; ++i)
    {
        if (i % 5000 == 0)
            engine->setState ((i / 5000) % 2 == 1 ? on : off, {});
        float l = voiceSample (200.0, i), r = l;
        engine->tick (l, r, 0.0f, false, false);
        ASSERT_TRUE (inStep (*engine)) << i;
    }
    EXPECT_GT (engine->voices[1].shifters[0].grainsAdded(), 0u);

    engine->setState (on, {});
    engine->reset();
    for (int k = 0; k < 8000; ++k, ++i)
    {
        float l = voiceSample (190.0, k), r = 0.8f * l;
        float fl = l, fr = r;
        engine->tick (l, r, 0.0f, false, false);
        fresh->tick (fl, fr, 0.0f, false, false);
        ASSERT_EQ (l, fl) << k;
        ASSERT_EQ (r, fr) << k;
        ASSERT_TRUE (inStep (*engine)) << k;
    }
}
} // namespace

namespace
{
// A live pair: the left side renders the right side's grains. Through
// frames, gaps out of use and unvoiced stretches, the pair gives exactly what
// two shifters rendering on their own give: outputs, grain counts, marks and
// unavailable reads. Unlike shifters refuse to pair.
TEST (ShifterPairing, PairedSidesMatchUnpairedOnes)
{
    auto shifters = std::make_unique<std::array<PitchSynchronous, 4>>();
    auto& [left, right, soloLeft, soloRight] = *shifters;
    PitchSynchronous::EpochCache cache, soloCache;
    for (auto& s : *shifters)
        ASSERT_TRUE (s.prepare (rate, 0.0, 0.0, true, PitchSynchronous::Profile::Live, 0));
    for (auto* s : { &left, &right })
    {
        s->setCallback (&fifth, nullptr);
        s->setEpochCache (&cache);
    }
    for (auto* s : { &soloLeft, &soloRight })
    {
        s->setCallback (&fifth, nullptr);
        s->setEpochCache (&soloCache);
    }
    // The right sides analyse the left sides' rings.
    ASSERT_TRUE (right.shareRings (nullptr, &left));
    ASSERT_TRUE (soloRight.shareRings (nullptr, &soloLeft));
    EXPECT_FALSE (soloLeft.pairWith (&right)); // another analysis ring and cache
    PitchSynchronous studio;
    ASSERT_TRUE (studio.prepare (rate, 0.0, 0.0, true, PitchSynchronous::Profile::Studio, 0));
    EXPECT_FALSE (studio.pairWith (&right));
    ASSERT_TRUE (left.pairWith (&right));

    dsp::PitchDetector detector;
    ASSERT_TRUE (detector.prepare (dsp::voicePitchConfig (rate)));
    for (int i = 0; i < 48000; ++i)
    {
        const bool sounding = (i / 9000) % 4 != 3;
        const float l = sounding ? voiceSample (i < 24000 ? 180.0 : 95.0, i) : 0.0f;
        const float r = sounding ? -0.6f * voiceSample (i < 24000 ? 180.0 : 95.0, i + 13) : 0.0f;
        const float analysis = 0.5f * (l + r);
        dsp::PitchFrame frame;
        const bool fresh = detector.push (analysis, frame);
        const auto* given = fresh ? &frame : nullptr;
        const bool inUse = (i / 5000) % 3 != 1;
        for (auto& s : *shifters)
            s.setInUse (inUse);
        const float pl = left.tick (l, analysis, given);
        const float pr = right.tick (r, analysis, given);
        const float sl = soloLeft.tick (l, analysis, given);
        const float sr = soloRight.tick (r, analysis, given);
        ASSERT_EQ (pl, sl) << i;
        ASSERT_EQ (pr, sr) << i;
        ASSERT_EQ (right.liveGrainCount(), soloRight.liveGrainCount()) << i;
        ASSERT_EQ (right.nextMark(), soloRight.nextMark()) << i;
    }
    EXPECT_GT (soloRight.grainsAdded(), 100u);
    EXPECT_EQ (right.grainsAdded(), soloRight.grainsAdded());
    EXPECT_EQ (right.unavailableReads(), soloRight.unavailableReads());
    EXPECT_EQ (left.unavailableReads(), soloLeft.unavailableReads());

    // Ending the pairing from the follower's side (a new prepare) leaves the leader rendering alone.
    ASSERT_TRUE (right.prepare (rate, 0.0, 0.0, true, PitchSynchronous::Profile::Live, 0));
    EXPECT_TRUE (left.pairWith (&right) == false); // no longer analyses the left side's ring
}
} // namespace

namespace
{
// A frame written as a fixed-size array is stored as the general write
// stores it, sanitising included; in a bank of more lines than the frame
// has, those beyond it read 0, and one of fewer takes the first lines.
// A whole tap position reads what read() gives at the same position: inside,
// at and past both clamps, with lines out of range, and on banks too short
// to read.
TEST (DelayLineBank, WholeReadsEqualReadsAtWholePositions)
{
    for (const std::size_t length : { 0u, 2u, 3u, 4u, 40u })
    {
        dsp::DelayLineBank bank;
        bank.resize (length, 3);
        for (int i = 0; i < 90; ++i)
        {
            const float special = i % 9 == 4 ? 1.0e-25f : i % 9 == 5 ? -0.0f : 0.0f;
            bank.write (std::array<float, 3> { std::sin (0.3f * i) + special, -0.02f * i, special });
            for (const std::size_t p : { 0u, 1u, 2u, 3u, 17u, 37u, 38u, 39u, 40u, 41u, 1000000u })
                for (const auto& [first, count] : { std::pair<std::size_t, std::size_t> { 0, 3 }, { 1, 2 }, { 2, 1 }, { 2, 2 } })
                {
                    std::array<float, 3> whole { 7.0f, 7.0f, 7.0f }, read { 7.0f, 7.0f, 7.0f };
                    bank.readWhole (p, first, count, whole.data());
                    bank.read (static_cast<double> (p), first, count, read.data());
                    ASSERT_EQ (std::memcmp (whole.data(), read.data(), sizeof whole), 0)
                        << length << " " << i << " " << p << " " << first << "+" << count;
                }
        }
    }
}

// `Lines` lines through a bank of `lines` in stretches against the same
// frames written and read one at a time; returns the first differing line
// and sample as text, or nothing.
template <std::size_t Lines, bool Guarded = false>
std::string stretchedBankDifference (std::size_t length, std::size_t lines, std::size_t position, std::size_t stretch)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = { 0.0f, -0.0f, 1.0e-25f, 40.0f, -inf, std::numeric_limits<float>::quiet_NaN(), 3.0e38f };
    constexpr std::size_t total = 300;
    dsp::DelayLineBank whole, single;
    whole.resize (length, lines);
    single.resize (length, lines);
    std::array<std::vector<float>, Lines> in, got, want;
    for (std::size_t i = 0; i < Lines; ++i)
    {
        in[i].resize (total);
        got[i].assign (total, 7.0f);
        want[i].assign (total, 7.0f);
        for (std::size_t k = 0; k < total; ++k)
        {
            in[i][k] = k % 13 == 3 + i ? specials[(k / 13 + i) % 7] : 20.0f * std::sin (0.3f * static_cast<float> (k + 5 * i));
            if (Guarded)
                in[i][k] = dsp::guardSample (in[i][k]);
        }
    }
    for (std::size_t k = 0; k < total;)
    {
        const std::size_t n = std::min (stretch, total - k);
        std::array<const float*, Lines> from;
        std::array<float*, Lines> to;
        for (std::size_t i = 0; i < Lines; ++i)
        {
            from[i] = in[i].data() + k;
            to[i] = got[i].data() + k;
        }
        whole.writeAndReadWhole<Lines, Guarded> (from, n, position, to);
        for (std::size_t j = k; j < k + n; ++j)
        {
            std::array<float, Lines> frame;
            for (std::size_t i = 0; i < Lines; ++i)
                frame[i] = in[i][j];
            single.write (frame);
            single.readWhole (position, 0, Lines, frame.data());
            for (std::size_t i = 0; i < Lines; ++i)
                want[i][j] = frame[i];
        }
        k += n;
    }
    for (std::size_t i = 0; i < Lines; ++i)
        for (std::size_t k = 0; k < total; ++k)
            if (std::bit_cast<std::uint32_t> (got[i][k]) != std::bit_cast<std::uint32_t> (want[i][k]))
                return "line " + std::to_string (i) + " sample " + std::to_string (k);
    // What is left in the rings: every age the bank can read.
    for (std::size_t age = 1; age + 2 <= length; ++age)
    {
        std::array<float, 4> a {}, b {};
        whole.readWhole (age, 0, lines, a.data());
        single.readWhole (age, 0, lines, b.data());
        if (std::memcmp (a.data(), b.data(), sizeof a) != 0)
            return "ring at age " + std::to_string (age);
    }
    return {};
}

// A stretch through the bank (writeAndReadWhole) against the same frames
// written and read one at a time: every read and every stored sample the
// same bits, whether the reads reach behind the stretch (taken first, the
// frames stored as a run) or into it, across the ring's wrap, on banks too
// short to read and of another width; and samples guarded beforehand,
// which the run stores without guarding again.
TEST (DelayLineBank, StretchesEqualFramesWrittenAndReadOneAtATime)
{
    struct Case
    {
        std::size_t length, lines, position;
    };
    const Case cases[] = { { 40, 3, 30 }, { 40, 3, 38 }, { 40, 3, 1000 }, { 40, 2, 9 }, { 40, 2, 3 },
                           { 40, 2, 0 },  { 7, 3, 5 },   { 2, 2, 5 },     { 0, 3, 4 },  { 40, 4, 20 } };
    for (const auto& c : cases)
        for (const std::size_t stretch : { 1u, 4u, 5u, 11u, 32u })
        {
            const std::string difference = c.lines == 2 ? stretchedBankDifference<2> (c.length, c.lines, c.position, stretch)
                                                         : stretchedBankDifference<3> (c.length, c.lines, c.position, stretch);
            EXPECT_EQ (difference, "") << c.length << " frames of " << c.lines << " at " << c.position << ", stretches of "
                                       << stretch;
            // Samples guarded beforehand, stored as they are.
            EXPECT_EQ ((stretchedBankDifference<3, true> (c.length, c.lines, c.position, stretch)), "")
                << "guarded, " << c.length << " frames of " << c.lines << " at " << c.position << ", stretches of " << stretch;
        }
}

TEST (DelayLineBank, FixedFrameWriteEqualsGeneralWrite)
{
    dsp::DelayLineBank fixed, general, wide, narrow;
    fixed.resize (40, 3);
    general.resize (40, 3);
    wide.resize (40, 5);
    narrow.resize (40, 2);
    for (int i = 0; i < 200; ++i)
    {
        const float special = i % 7 == 3 ? 40.0f : i % 7 == 4 ? 1.0e-25f : i % 7 == 5 ? std::numeric_limits<float>::infinity() : 0.0f;
        const std::array<float, 3> frame { std::sin (0.3f * i) + special, -special, 0.01f * i - 1.0f };
        fixed.write (frame);
        general.write (frame.data());
        const std::array<float, 4> four { frame[0], frame[1], frame[2], -frame[0] };
        wide.write (four);
        narrow.write (frame);
        for (const double p : { 1.0, 5.5, 37.0 })
        {
            std::array<float, 3> a {}, b {};
            std::array<float, 5> w {};
            std::array<float, 2> n {};
            fixed.read (p, 0, 3, a.data());
            general.read (p, 0, 3, b.data());
            wide.read (p, 0, 5, w.data());
            narrow.read (p, 0, 2, n.data());
            for (std::size_t k = 0; k < 3; ++k)
            {
                ASSERT_EQ (std::memcmp (&a[k], &b[k], sizeof (float)), 0) << i << " " << p << " " << k;
                ASSERT_EQ (std::memcmp (&w[k], &b[k], sizeof (float)), 0) << i << " " << p << " " << k;
                if (k < 2)
                    ASSERT_EQ (std::memcmp (&n[k], &b[k], sizeof (float)), 0) << i << " " << p << " " << k;
            }
            ASSERT_EQ (w[4], 0.0f);
        }
    }
}
} // namespace

namespace
{
using Shape = PitchSynchronous::Control (*) (double time, float hz);

// Flipped by the test between samples: a shift that changes at once for
// every time and pitch, as a new setting would.
int flipped = 0;

PitchSynchronous::Control askShape (void* context, double time, float hz)
{
    return (*static_cast<Shape*> (context)) (time, hz);
}

// Unheard grains keep their phasors standing and count no reads that cannot
// fall out of range, a follower takes its leader's grains only when it is
// left to render alone, the read position reuses the last mark's shift, and a
// resting pair ticked together takes its short path.
// Against the full path (each side rendering alone, every grain summed on
// every sample, every ask made), through rest, shifts switching on and off,
// voicing switches, fixed shifts, gaps out of use, reads out of range and a
// leader missing a sample, paired and alone: the same output bits, grains,
// marks and counts on every sample; and the delayed input each tick keeps is
// the one delayedInput() looks up.
TEST (ShifterUnheardShortcuts, MatchTheFullPathBitForBit)
{
    struct Row
    {
        const char* name;
        double rate;
        bool paired;
        double fixedPitch;  // with no shape: the fixed shift of prepare
        Shape shape;        // null: no callback
        float (*hzAt) (std::uint64_t sample);
        bool gaps;          // out of use for a stretch now and then
        bool readsOutOfRange;
        bool leaderSkips = false; // the leader misses a sample: its follower renders alone from then on
        // Now and then a frame centred on the one before, or further back
        // than it, one centred far beyond the clock, and no frames for 0.3 s.
        bool irregularFrames = false;
        // The pair ticks through tickWith (the plain ticks once the pairing ends).
        bool together = false;
        // Where the shape answers alike for every time and pitch the marks
        // can ask at (2,500 samples back from the read position on): that
        // answer, handed to tickWith as the steady one.
        bool (*steadyAt) (double read, PitchSynchronous::Control& answer) = nullptr;
        // Out of use for a single sample now and then.
        bool blinks = false;
    };
    static constexpr bool (*restSteady) (double, PitchSynchronous::Control&) = [] (double, PitchSynchronous::Control& c)
    {
        c = { 0.0, 0.0, true, false };
        return true;
    };
    static constexpr bool (*offSteady) (double, PitchSynchronous::Control&) = [] (double read, PitchSynchronous::Control& c)
    {
        c = { 0.0, 0.0, true, true };
        const double within = std::fmod (read, 7000.0);
        return within >= 2500.0 && within <= 4100.0;
    };
    static constexpr bool (*formantSteady) (double, PitchSynchronous::Control&) = [] (double, PitchSynchronous::Control& c)
    {
        c = { 0.0, 12.0, false, false };
        return true;
    };
    static constexpr bool (*liftSteady) (double, PitchSynchronous::Control&) = [] (double, PitchSynchronous::Control& c)
    {
        c = { 3.0, 0.0, true, false };
        return true;
    };
    static constexpr bool (*flippingSteady) (double, PitchSynchronous::Control&) = [] (double, PitchSynchronous::Control& c)
    {
        c = { flipped != 0 ? 0.5 : 0.0, flipped != 0 ? 6.0 : 0.0, false, false };
        return true;
    };
    static constexpr Shape rest = [] (double, float) { return PitchSynchronous::Control { 0.0, 0.0, true, false }; };
    // Switching on, the two-tap shifter fades in with the grains: its shift
    // follows the pitch asked with.
    static constexpr Shape onAndOff = [] (double time, float hz)
    {
        const bool on = std::fmod (time, 7000.0) > 4100.0;
        return PitchSynchronous::Control { on ? 5.0 + 0.01 * static_cast<double> (hz) : 0.0, on ? -2.0 : 0.0, true, true };
    };
    static constexpr Shape unvoicedToo = [] (double time, float hz)
    {
        const bool on = std::fmod (time, 9000.0) < 5000.0;
        return PitchSynchronous::Control { on ? -5.0 : 0.0, hz > 0.0f ? 0.0 : 1.0, time < 30000.0 || on, true };
    };
    // Formant up an octave on a pitch below the live latency, not in force (the
    // grains go unheard): grains near the clock's start read past the newest sample.
    // A shift that swings within a few samples (the marks move back and
    // forth) and follows the pitch asked with.
    static constexpr Shape wobble = [] (double time, float hz)
    { return PitchSynchronous::Control { 4.0 * std::sin (0.05 * time) + 0.01 * static_cast<double> (hz), 0.0, true, false }; };
    static constexpr Shape formantUp = [] (double, float) { return PitchSynchronous::Control { 0.0, 12.0, false, false }; };
    static constexpr Shape lift = [] (double, float) { return PitchSynchronous::Control { 3.0, 0.0, true, false }; };
    static constexpr Shape flipping = [] (double, float)
    { return PitchSynchronous::Control { flipped != 0 ? 0.5 : 0.0, flipped != 0 ? 6.0 : 0.0, false, false }; };
    static constexpr float (*glide) (std::uint64_t) = [] (std::uint64_t n)
    { return 95.0f + static_cast<float> (n % 20000) * 0.006f; };
    static constexpr float (*switching) (std::uint64_t) = [] (std::uint64_t n)
    { return (n / 3100) % 3 == 2 ? 0.0f : 180.0f; };
    static constexpr float (*veryLow) (std::uint64_t) = [] (std::uint64_t n) { return n < 6000 ? 21.0f : 140.0f; };

    const Row rows[] = {
        { "rest, paired", 48000.0, true, 0.0, rest, glide, false, false },
        { "rest, alone", 48000.0, false, 0.0, rest, switching, false, false },
        { "shift on and off, paired", 48000.0, true, 0.0, onAndOff, glide, false, false },
        { "shift on and off, out of use now and then", 48000.0, true, 0.0, onAndOff, switching, true, false },
        { "voicing switches with unvoiced shifts", 48000.0, true, 0.0, unvoicedToo, switching, false, false },
        { "fixed shift, no callback", 44100.0, true, 3.0, nullptr, switching, true, false },
        { "reads out of range", 8000.0, true, 0.0, formantUp, veryLow, false, true },
        { "leader misses a sample", 48000.0, true, 0.0, onAndOff, glide, false, false, true },
        { "frames out of order, far off and missing", 48000.0, true, 0.0, wobble, glide, false, false, false, true },
        { "frames out of order, alone", 44100.0, false, 0.0, unvoicedToo, switching, false, false, false, true },
        { "rest, together", 48000.0, true, 0.0, rest, glide, false, false, false, false, true },
        { "shift on and off, together, out of use now and then", 48000.0, true, 0.0, onAndOff, switching, true, false, false, false, true },
        { "voicing switches with unvoiced shifts, together", 48000.0, true, 0.0, unvoicedToo, switching, false, false, false, false, true },
        { "fixed shift, no callback, together", 44100.0, true, 3.0, nullptr, switching, true, false, false, false, true },
        { "reads out of range, together", 8000.0, true, 0.0, formantUp, veryLow, false, true, false, false, true },
        { "frames out of order, together", 48000.0, true, 0.0, wobble, glide, false, false, false, true, true },
        { "rest, steady", 48000.0, true, 0.0, rest, switching, false, false, false, false, true, restSteady },
        { "rest, steady, frames out of order", 44100.0, true, 0.0, rest, glide, false, false, false, true, true, restSteady },
        { "shift on and off, steady while off, out of use now and then", 48000.0, true, 0.0, onAndOff, glide, true, false, false, false, true, offSteady },
        { "reads out of range, steady", 8000.0, true, 0.0, formantUp, veryLow, false, true, false, false, true, formantSteady },
        { "a steady shift in force", 48000.0, true, 0.0, lift, switching, false, false, false, false, true, liftSteady },
        { "a steady answer changing at once", 48000.0, true, 0.0, flipping, glide, false, false, false, false, true, flippingSteady },
        { "rest, steady, out of use for a sample now and then", 48000.0, true, 0.0, rest, glide, false, false, false, false, true, restSteady, true },
        { "rest, steady, leader misses a sample", 48000.0, true, 0.0, rest, glide, false, false, true, false, true, restSteady },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto shifters = std::make_unique<std::array<PitchSynchronous, 4>>();
        auto& [left, right, fullLeft, fullRight] = *shifters;
        PitchSynchronous::EpochCache cache, fullCache;
        Shape shape = row.shape;
        for (auto* s : { &left, &right, &fullLeft, &fullRight })
        {
            ASSERT_TRUE (s->prepare (row.rate, row.fixedPitch, 0.0, true, PitchSynchronous::Profile::Live, 0));
            if (shape != nullptr)
                s->setCallback (&askShape, &shape);
            s->setEpochCache (s == &left || s == &right ? &cache : &fullCache);
        }
        fullLeft.setFullPathForTesting (true);
        fullRight.setFullPathForTesting (true);
        ASSERT_TRUE (right.shareRings (nullptr, &left));
        ASSERT_TRUE (fullRight.shareRings (nullptr, &fullLeft));
        // The full path renders each side on its own.
        if (row.paired)
            ASSERT_TRUE (left.pairWith (&right));

        // Frames every 5 ms from the first sample, centred 10 ms back (never
        // before the clock's start): the marks start with a pitch at once.
        const auto hop = static_cast<std::uint64_t> (0.005 * row.rate);
        const auto lag = static_cast<std::uint64_t> (0.01 * row.rate);
        const int count = static_cast<int> (1.5 * row.rate);
        // A follower left on its own renders from the grains it last took:
        // the pairing ends late, with grains live.
        bool pairedNow = row.paired;
        bool skipped = false;
        // Pair ticks from rest (both sides in use with every fade at 0 and
        // no shift latched), and those of them that leave it.
        int restingTicks = 0, leavingTicks = 0, steadyTicks = 0;
        auto resting = [] (const PitchSynchronous& s)
        { return s.inUse() && s.grainFade() == 0.0f && s.fallbackFade() == 0.0f && ! s.shifting(); };
        double phase = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const auto n = static_cast<std::uint64_t> (i);
            const float hz = row.hzAt (n);
            phase += (hz > 0.0f ? hz : 130.0f) / row.rate;
            const auto l = static_cast<float> (0.3 * std::sin (2.0 * std::numbers::pi * phase)
                                               + 0.1 * std::sin (6.0 * std::numbers::pi * phase));
            const float r = -0.6f * l + 0.05f * static_cast<float> (std::sin (0.37 * i));
            const float analysis = 0.5f * (l + r);
            dsp::PitchFrame frame;
            const auto k = n / hop;
            const auto third = static_cast<std::uint64_t> (count / 3);
            const bool gap = row.irregularFrames && n >= third && n < third + 60 * hop;
            const bool due = n % hop == 0 && ! gap;
            if (due)
            {
                const auto back = ! row.irregularFrames ? lag : k % 7 == 3 ? lag + hop : k % 11 == 4 ? 3 * lag : lag;
                frame.newestSample = n;
                frame.centreSample = row.irregularFrames && k % 23 == 5 ? n + (std::uint64_t { 1 } << 60)
                                     : n > back                          ? n - back
                                                                         : 0;
                // Frames centred alike need not agree on the pitch.
                frame.hz = row.hzAt (frame.centreSample) * (row.irregularFrames && k % 2 == 1 ? 1.02f : 1.0f);
                frame.voiced = frame.hz > 0.0f;
            }
            if (pairedNow && i >= count * 2 / 3 && right.liveGrainCount() >= 2)
            {
                pairedNow = false;
                left.pairWith (nullptr);
            }
            flipped = (i / 1700) % 2;
            const bool inUse = (! row.gaps || (i / 4000) % 5 != 3) && ! (row.blinks && i % 2000 == 1000);
            for (auto& s : *shifters)
                s.setInUse (inUse);
            // With grains live: the follower's next render starts from the grains it was left.
            const bool skip = row.leaderSkips && ! skipped && i >= count / 2 && right.liveGrainCount() >= 2;
            skipped = skipped || skip;
            std::array<float, 2> fast {};
            if (row.together && ! skip)
            {
                const bool fromRest = pairedNow && resting (left) && resting (right);
                PitchSynchronous::Control answer;
                const double read = static_cast<double> (left.sampleCount()) - left.latency();
                const bool steady = row.steadyAt != nullptr && row.steadyAt (read, answer);
                steadyTicks += steady ? 1 : 0;
                left.tickWith (right, l, r, analysis, due ? &frame : nullptr, fast, steady ? &answer : nullptr);
                restingTicks += fromRest ? 1 : 0;
                leavingTicks += fromRest && ! (resting (left) && resting (right)) ? 1 : 0;
            }
            else
            {
                fast[0] = skip ? 0.0f : left.tick (l, analysis, due ? &frame : nullptr);
                fast[1] = right.tick (r, analysis, due ? &frame : nullptr);
            }
            const float outs[4] = { fast[0], fast[1], skip ? 0.0f : fullLeft.tick (l, analysis, due ? &frame : nullptr),
                                    fullRight.tick (r, analysis, due ? &frame : nullptr) };
            ASSERT_EQ (std::bit_cast<std::uint32_t> (outs[0]), std::bit_cast<std::uint32_t> (outs[2])) << i;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (outs[1]), std::bit_cast<std::uint32_t> (outs[3])) << i;
            for (const auto* s : { &left, &right })
                ASSERT_EQ (std::bit_cast<std::uint32_t> (s->lastDelayed()), std::bit_cast<std::uint32_t> (s->delayedInput())) << i;
            ASSERT_EQ (right.liveGrainCount(), fullRight.liveGrainCount()) << i;
            ASSERT_EQ (right.nextMark(), fullRight.nextMark()) << i;
            ASSERT_EQ (left.futureReads(), fullLeft.futureReads()) << i;
            ASSERT_EQ (right.pastReads(), fullRight.pastReads()) << i;
        }
        for (auto [fast, full] : { std::pair { &left, &fullLeft }, std::pair { &right, &fullRight } })
        {
            EXPECT_EQ (fast->grainsAdded(), full->grainsAdded());
            EXPECT_EQ (fast->futureReads(), full->futureReads());
            EXPECT_EQ (fast->pastReads(), full->pastReads());
            EXPECT_EQ (fast->droppedGrains(), full->droppedGrains());
        }
        // Each row reaches what it is there for.
        EXPECT_GT (fullLeft.grainsAdded(), 50u);
        EXPECT_EQ (fullLeft.futureReads() > 0, row.readsOutOfRange);
        EXPECT_EQ (skipped, row.leaderSkips);
        if (row.together && row.shape != nullptr)
        {
            EXPECT_GT (restingTicks, 1000);
            // Only a shift in force (active) leaves the rest.
            EXPECT_EQ (leavingTicks > 0, row.shape != rest && row.shape != formantUp && row.shape != flipping);
        }
        EXPECT_EQ (steadyTicks > 10000, row.steadyAt != nullptr);
    }
}

// Two samples guarded at once are each guarded as sanitise guards it, bit
// for bit: every pair from a table of edge values, at two limits.
TEST (ShifterQuietPair, GuardIsSanitiseBitForBit)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = { 0.0f, -0.0f, 1.0e-21f, -1.0e-21f, 1.0e-20f, -1.0e-20f, 1.0e-40f, 0.5f, -0.5f,
                             7.99f, 8.0f, -8.0f, 8.01f, -9.0f, 15.9f, 16.5f, -16.5f, 3.0e38f, -3.0e38f,
                             inf, -inf, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN() };
    for (const float limit : { 8.0f, 16.0f })
        for (const float a : values)
            for (const float b : values)
            {
                const auto pair = dsp::sanitisedPair (a, b, limit);
                ASSERT_EQ (std::bit_cast<std::uint32_t> (pair[0]), std::bit_cast<std::uint32_t> (dsp::sanitise (a, limit)))
                    << a << " " << limit;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (pair[1]), std::bit_cast<std::uint32_t> (dsp::sanitise (b, limit)))
                    << b << " " << limit;
            }
}

// The quiet pass keeps its two bounds on the read position as one clock:
// for every clock from the latency on, below the limit exactly where the
// bounds hold, through whole and fractional bounds, bounds at or below 0,
// infinities, NaN and bounds too far to matter.
TEST (ShifterQuietLimit, IsTheFirstClockWhereTheBoundsFail)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double bounds[] = { -inf, -3.5, -1.0, -0.0, 0.0, 0.25, 1.0, 7.0, 7.5, 31.999, 40.0, 1.0e30, inf, nan };
    for (const std::uint64_t latency : { std::uint64_t { 0 }, std::uint64_t { 960 } })
        for (const double until : bounds)
            for (const double end : bounds)
            {
                const std::uint64_t limit = PitchSynchronous::quietLimit (until, end, latency);
                for (std::uint64_t clock = latency; clock < latency + 64; ++clock)
                {
                    const auto r = static_cast<double> (clock - latency);
                    ASSERT_EQ (clock < limit, r < until && ! (end < r))
                        << "until " << until << ", end " << end << ", latency " << latency << ", clock " << clock;
                }
                if (until > 1.0e29 && (end > 1.0e29 || std::isnan (end)))
                    EXPECT_GT (limit, std::uint64_t { 1 } << 60) << until << " " << end;
            }
}

// The read position's pitch look-up keeps what its last scan met and answers
// from it while the same frames would be met. Through frames that repeat a
// centre with another pitch, come out of order, lie far beyond the clock or
// stop for a while, at times moving forward and back, in fractions, onto
// centres and onto the 0.1 s edge: the answer of the full scan, bit for bit.
TEST (ShifterPitchSpans, AnswerAsTheFullScan)
{
    using Centre = std::uint64_t (*) (std::uint64_t k, std::uint64_t n, std::uint64_t lag);
    struct Row
    {
        const char* name;
        double rate;
        Centre centre;
        bool gap; // no frames for 0.4 s
    };
    static constexpr Centre behind = [] (std::uint64_t, std::uint64_t n, std::uint64_t lag) { return n > lag ? n - lag : 0; };
    static constexpr Centre repeated = [] (std::uint64_t k, std::uint64_t n, std::uint64_t lag)
    { return behind (k, k % 3 == 1 ? n - lag / 2 : n, lag); }; // on the one before (frames come every lag / 2)
    static constexpr Centre outOfOrder = [] (std::uint64_t k, std::uint64_t n, std::uint64_t lag)
    { return behind (k, n, k % 4 == 2 ? 3 * lag : lag); };
    static constexpr Centre farOff = [] (std::uint64_t k, std::uint64_t n, std::uint64_t lag)
    { return k % 6 == 1 ? n + (std::uint64_t { 1 } << 60) : behind (k, n, lag); };
    static constexpr Centre mixed = [] (std::uint64_t k, std::uint64_t n, std::uint64_t lag)
    { return k % 2 == 0 ? repeated (k, n, lag) : k % 5 == 1 ? farOff (k, n, lag) : outOfOrder (k, n, lag); };
    const Row rows[] = {
        { "in order", 48000.0, behind, false },
        { "a centre repeated", 48000.0, repeated, false },
        { "out of order", 48000.0, outOfOrder, true },
        { "far beyond the clock", 44100.0, farOff, false },
        { "all of these, with a gap", 8000.0, mixed, true },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto shifter = std::make_unique<PitchSynchronous>();
        ASSERT_TRUE (shifter->prepare (row.rate, 0.0, 0.0, true, PitchSynchronous::Profile::Live, 0));
        const auto hop = static_cast<std::uint64_t> (0.005 * row.rate);
        const auto lag = static_cast<std::uint64_t> (0.01 * row.rate);
        const double edge = 0.1 * row.rate;
        double lastCentre = 0.0;
        int compared = 0;
        for (std::uint64_t n = 0; n < static_cast<std::uint64_t> (row.rate); ++n)
        {
            dsp::PitchFrame frame;
            const auto k = n / hop;
            const bool due = n % hop == 0 && ! (row.gap && n >= 12 * hop && n < 12 * hop + static_cast<std::uint64_t> (0.4 * row.rate));
            if (due)
            {
                frame.newestSample = n;
                frame.centreSample = row.centre (k, n, lag);
                // Neighbours differ in pitch, and now and then one is unvoiced.
                frame.hz = k % 9 == 4 ? 0.0f : 100.0f + static_cast<float> (k % 5) * 13.0f;
                frame.voiced = frame.hz > 0.0f;
                if (frame.centreSample < n + hop)
                    lastCentre = static_cast<double> (frame.centreSample);
            }
            shifter->tick (0.1f, 0.1f, due ? &frame : nullptr);
            const double read = static_cast<double> (n) - 2.0 * static_cast<double> (lag);
            const double times[] = { read,       read + 0.37,       read - 3.0,         lastCentre,        lastCentre + edge,
                                     lastCentre + edge - 1.0, lastCentre + edge + 1.0, lastCentre - edge, read + 500.25,
                                     lastCentre - 0.5, read };
            for (const double t : times)
            {
                const float fast = shifter->pitchAtForTesting (t, false);
                const float full = shifter->pitchAtForTesting (t, true);
                ASSERT_EQ (std::bit_cast<std::uint32_t> (fast), std::bit_cast<std::uint32_t> (full)) << n << " at " << t;
                compared += full > 0.0f ? 1 : 0;
            }
        }
        EXPECT_GT (compared, static_cast<int> (row.rate));
    }
}
} // namespace

namespace
{
// The spectral engine leaves out-of-use slots alone once they hold what an
// out-of-use tick stores. Switching the scene voices, harmonies and octave on
// and off, with a reset in between, it plays exactly as when every slot goes
// through the loop on every sample, and every slot holds the same state.
TEST (SilentSpectralSlots, MatchEverySlotTickingBitForBit)
{
    State off;
    off.set (engineLatencyMode, 0.0f);
    off.set (enginePitchMethod, 1.0f);
    off.set (engineStudioWindow, 0.0f);
    off.set (voicePitch, 4.0f);
    State on = off;
    on.set (vectorEnabled, 1.0f);
    on.set (ensembleEnabled, 1.0f);
    on.set (voiceDepth, 40.0f);
    State octaveOnly = off;
    octaveOnly.set (voiceDepth, 40.0f);

    auto fast = std::make_unique<VocalEngine>();
    auto full = std::make_unique<VocalEngine>();
    ASSERT_TRUE (fast->prepare (rate, off, {}));
    ASSERT_TRUE (full->prepare (rate, off, {}));
    full->everySlotForTesting = true;

    const std::array<const State*, 6> plan { &off, &on, &off, &octaveOnly, &off, &on };
    int silentEntries = 0;
    bool wasSilent = false;
    for (int i = 0; i < 60000; ++i)
    {
        if (i % 10000 == 0)
        {
            const State& s = *plan[static_cast<std::size_t> (i / 10000)];
            fast->setState (s, {});
            full->setState (s, {});
        }
        if (i == 45000)
        {
            fast->reset();
            full->reset();
        }
        float l = voiceSample (180.0 + 40.0 * (i / 10000), i), r = 0.7f * l;
        float fl = l, fr = r;
        fast->tick (l, r, 0.0f, false, false);
        full->tick (fl, fr, 0.0f, false, false);
        ASSERT_EQ (std::bit_cast<std::uint32_t> (l), std::bit_cast<std::uint32_t> (fl)) << i;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (r), std::bit_cast<std::uint32_t> (fr)) << i;
        for (std::size_t v = 0; v < 10; ++v)
        {
            ASSERT_EQ (fast->voiceOutputs[v], full->voiceOutputs[v]) << i << " slot " << v;
            ASSERT_EQ (fast->voices[v].running, full->voices[v].running) << i << " slot " << v;
            ASSERT_EQ (fast->voices[v].runCount, full->voices[v].runCount) << i << " slot " << v;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (fast->voices[v].fadeGain),
                       std::bit_cast<std::uint32_t> (full->voices[v].fadeGain))
                << i << " slot " << v;
        }
        silentEntries += fast->othersSilent && ! wasSilent ? 1 : 0;
        wasSilent = fast->othersSilent;
    }
    // The shortcut is taken in each out-of-use stretch, and left in between.
    EXPECT_EQ (silentEntries, 3);
}
} // namespace
