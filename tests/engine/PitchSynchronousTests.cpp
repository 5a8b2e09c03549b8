/*
 * Tests the PitchSynchronous shifter with gtest. The areas covered are preparation limits, the
 * exact delay path, pitch and formant shifting of harmonic sources, fades between voiced and
 * unvoiced sound, epoch sharing between two shifters, lifecycle, and real-time rules. Most tests
 * prepare a shifter, attach an Owner as its shift callback, and feed samples through drive, which
 * builds PitchFrames on the timing of pss::FrameClock. One test checks that clock against the real
 * PitchDetector. Results are compared with the delayed input, with F0 measured in cents, with
 * levels in dB, or with counters the shifter exposes such as grainsAdded, unavailableReads and
 * epochSearches.
 */
#include "engine/PitchSynchronous.h"
#include "engine/PssSignals.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using talvery::dsp::PitchFrame;
using talvery::dsp::PitchSynchronous;
using Profile = talvery::dsp::PitchSynchronous::Profile;
using Control = talvery::dsp::PitchSynchronous::Control;
namespace pss = talvery::test::pss;

namespace
{
// The owner's side of the callback: a settable shift, optionally recording
// the times it was asked at (storage reserved up front).
struct Owner
{
    // Defaults to no pitch or formant shift, active, and unvoiced sound left unshifted. The field
    // order is pitch, formant, active, shiftUnvoiced, which the Control { ... } literals below
    // also use.
    Control control { 0.0, 0.0, true, false };
    // Filled only while spare capacity remains, so a test must reserve before it sets record.
    // push_back within capacity never reallocates inside the callback.
    std::vector<double> times;
    bool record = false;
    bool marksOnly = false; // skip the per-sample request at the read position
    // drive sets this to n minus latency before each tick. With marksOnly, a request at exactly
    // this time is the per-sample one and is skipped, leaving only mark times.
    double read = -1.0;     // the read position of the tick in progress

    // Matches the shifter's callback signature. context is the Owner given to setCallback, and the
    // float argument is ignored.
    static Control callback (void* context, double time, float)
    {
        auto* owner = static_cast<Owner*> (context);
        // Records only when recording is on and capacity is left, and only if the time is not the
        // per-sample request at the read position when marksOnly is set.
        if (owner->record && owner->times.size() < owner->times.capacity()
            && ! (owner->marksOnly && time == owner->read))
            owner->times.push_back (time);
        // Every request gets the same Control, so the shift changes only when a test edits
        // owner->control between drive calls.
        return owner->control;
    }
};

using HzAt = std::function<float (double centreSample)>;

// Feeds x through the shifter with frames on the detector's timing; hzAt
// gives the frame pitch for a centre sample (0: unvoiced).
std::vector<float> drive (PitchSynchronous& shifter, const std::vector<float>& x, double rate, const HzAt& hzAt,
                          std::uint64_t clockStart = 0, Owner* owner = nullptr)
{
    // due and make take the absolute sample index, so a fresh clock with clockStart continues the
    // frame timing of an earlier call on the same shifter.
    const pss::FrameClock clock (rate);
    std::vector<float> y (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const std::uint64_t n = clockStart + i;
        PitchFrame frame;
        const bool due = clock.due (n);
        if (due)
            frame = clock.make (n, hzAt (static_cast<double> (n - clock.centreOffset)));
        if (owner != nullptr)
            owner->read = static_cast<double> (n) - shifter.latency();
        // The same sample serves as both the output signal and the analysis signal.
        y[i] = shifter.tick (x[i], x[i], due ? &frame : nullptr);
    }
    return y;
}

HzAt constantHz (float hz)
{
    // The centre sample is ignored; every frame gets the same pitch.
    return [hz] (double) { return hz; };
}

// Fixed pitch and formant are zero, so the shift comes only from the callback. true is the
// frame-source flag that the own-detector tests set to false. latencyOverride 0 keeps the
// profile's own latency. The callback is attached only after a successful prepare.
bool prepareShifter (PitchSynchronous& s, double rate, Profile profile, Owner* owner, int latencyOverride = 0)
{
    if (! s.prepare (rate, 0.0, 0.0, true, profile, latencyOverride))
        return false;
    if (owner != nullptr)
        s.setCallback (&Owner::callback, owner);
    return true;
}

// Any value other than Live is named Studio, matching how prepare treats unknown profiles further
// down.
const char* profileName (Profile p) { return p == Profile::Live ? "Live" : "Studio"; }
} // namespace

// ---------------------------------------------------------------------------
// Preparation

TEST (PitchSynchronousPrepare, SizesFollowTheRate)
{
    // Live latency is 2% of the rate and studio 6%, with halves rounded up: 220.5 becomes 221 and
    // 661.5 becomes 662 at 11025 Hz. Margin and ring size are the same for both profiles, and the
    // ring is a power of two.
    struct Row { double rate; int live, studio; double margin; std::size_t ring; };
    const Row rows[] = {
        { 8000.0, 160, 480, 208.0, 4096 },
        { 48000.0, 960, 2880, 1237.0, 32768 },
        { 192000.0, 3840, 11520, 4939.0, 131072 },
        { 44100.0, 882, 2646, 1136.0, 32768 },
        { 11025.0, 221, 662, 286.0, 8192 },
    };
    // The same two shifters are prepared again for every rate.
    PitchSynchronous live, studio;
    // Preparing the same objects again must also restart them: sampleCount is checked to be 0 for
    // each rate.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        ASSERT_TRUE (live.prepare (row.rate, 0.0, 0.0, true, Profile::Live, 0));
        ASSERT_TRUE (studio.prepare (row.rate, 0.0, 0.0, true, Profile::Studio, 0));
        EXPECT_EQ (live.latency(), row.live);
        EXPECT_EQ (studio.latency(), row.studio);
        EXPECT_EQ (live.margin(), row.margin);
        EXPECT_EQ (studio.margin(), row.margin);
        EXPECT_EQ (live.ringSize(), row.ring);
        EXPECT_EQ (studio.ringSize(), row.ring);
        for (auto* s : { &live, &studio })
        {
            EXPECT_EQ (s->sampleCount(), 0u);
            const auto latency = static_cast<std::size_t> (s->latency());
            // With no frames and no shift the output is the input delayed by exactly latency
            // samples. The ramp i % 97 × 0.01 gives neighbouring samples distinct values, so a
            // delay off by one fails. At 8000 Hz live, output 160 is input 0, which is 0.0.
            for (std::size_t i = 0; i < latency + 50; ++i)
            {
                const float y = s->tick (static_cast<float> (i % 97) * 0.01f, 0.0f, nullptr);
                ASSERT_EQ (y, i < latency ? 0.0f : static_cast<float> ((i - latency) % 97) * 0.01f) << i;
            }
        }
    }

    // Every profile value other than Live is the studio profile.
    PitchSynchronous other;
    // Any out-of-range profile value falls back to studio, so 48 kHz gets the studio latency of
    // 2880.
    ASSERT_TRUE (other.prepare (48000.0, 0.0, 0.0, true, static_cast<Profile> (7), 0));
    EXPECT_EQ (other.profile(), Profile::Studio);
    EXPECT_EQ (other.latency(), 2880);
}

TEST (PitchSynchronousPrepare, RefusesInvalidArgumentsAndStaysSilent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // ok is the expected result of prepare. Rates are accepted from 8000 to 192000 inclusive,
    // pitch up to +12 semitones, and formant down to −6. A non-zero override must be at least the
    // profile's latency and at most ceil(0.15 × rate): 7200 at 48 kHz and 1200 at 8 kHz. A
    // negative override is refused.
    struct Row { double rate, pitch, formant; Profile profile; int override; bool ok; };
    const Row rows[] = {
        { 7999.0, 0, 0, Profile::Live, 0, false },
        { 192001.0, 0, 0, Profile::Live, 0, false },
        { nan, 0, 0, Profile::Live, 0, false },
        { 48000.0, 12.01, 0, Profile::Live, 0, false },
        { 48000.0, nan, 0, Profile::Live, 0, false },
        { 48000.0, 0, -6.01, Profile::Live, 0, false },
        { 48000.0, 0, nan, Profile::Live, 0, false },
        { 48000.0, 12.0, -6.0, Profile::Live, 0, true },
        { 48000.0, 0, 0, Profile::Live, 7200, true },   // ceil(0.15 x rate)
        { 48000.0, 0, 0, Profile::Live, 7201, false },
        { 48000.0, 0, 0, Profile::Live, 959, false },   // below the profile's latency
        { 48000.0, 0, 0, Profile::Live, 960, true },
        { 48000.0, 0, 0, Profile::Studio, 2879, false },
        { 48000.0, 0, 0, Profile::Studio, 4000, true },
        { 48000.0, 0, 0, Profile::Live, -5, false },
        { 8000.0, 0, 0, Profile::Studio, 1200, true },
        { 8000.0, 0, 0, Profile::Studio, 1201, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << row.rate << " " << row.pitch << " " << row.formant << " "
                                           << row.override);
        PitchSynchronous s;
        EXPECT_EQ (s.prepare (row.rate, row.pitch, row.formant, true, row.profile, row.override), row.ok);
        EXPECT_EQ (s.isPrepared(), row.ok);
        // An impulse of 0.75 at tick 0 must appear at exactly tick override and nowhere before it.
        if (row.ok && row.override != 0)
        {
            // The override is the delay the output really has.
            EXPECT_EQ (s.latency(), row.override);
            for (int i = 0; i <= row.override; ++i)
            {
                const float y = s.tick (i == 0 ? 0.75f : 0.0f, 0.0f, nullptr);
                ASSERT_EQ (y, i == row.override ? 0.75f : 0.0f) << i;
            }
        }
        // A refused prepare reports latency 0 and yields silence whatever the input.
        if (! row.ok)
        {
            EXPECT_EQ (s.latency(), 0);
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ (s.tick (0.5f, 0.5f, nullptr), 0.0f);
        }
    }

    // A failed prepare after a good one leaves the shifter unprepared.
    PitchSynchronous s;
    ASSERT_TRUE (s.prepare (48000.0, 0.0, 0.0, true, Profile::Live, 0));
    // 99999 is above the 7200 cap for 48 kHz, so this prepare fails and drops the earlier good
    // state.
    EXPECT_FALSE (s.prepare (48000.0, 0.0, 0.0, true, Profile::Live, 99999));
    EXPECT_EQ (s.tick (0.5f, 0.5f, nullptr), 0.0f);
    // Ticks on an unprepared shifter are not counted.
    EXPECT_EQ (s.sampleCount(), 0u);

    // Released shifters are unprepared too.
    ASSERT_TRUE (s.prepare (48000.0, 0.0, 0.0, true, Profile::Live, 0));
    // After release the ring is freed (ringSize 0) and tick returns silence.
    s.release();
    EXPECT_FALSE (s.isPrepared());
    EXPECT_EQ (s.ringSize(), 0u);
    EXPECT_EQ (s.tick (0.5f, 0.5f, nullptr), 0.0f);
}

// ---------------------------------------------------------------------------
// Delay path

TEST (PitchSynchronousDelay, WithoutShiftTheOutputIsTheInputDelayedExactly)
{
    const double rate = 48000.0;
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-0.9f, 0.9f);
    // Small uniform noise keeps the voiced tone from being strictly periodic. The delayed output
    // is still compared bit for bit.
    auto voiced = pss::harmonicTone (rate, 200.0, 1.0);
    for (auto& v : voiced)
        v += 0.05f * uniform (random);

    for (const Profile profile : { Profile::Live, Profile::Studio })
    {
        for (const bool withCallback : { false, true })
        {
            SCOPED_TRACE (::testing::Message() << profileName (profile) << " callback " << withCallback);
            Owner owner; // zero shift, active
            PitchSynchronous s;
            // Run with and without a callback. A zero shift must leave the delay path exact in
            // both cases, even while the frames report voiced 200 Hz.
            ASSERT_TRUE (prepareShifter (s, rate, profile, withCallback ? &owner : nullptr));
            const auto y = drive (s, voiced, rate, constantHz (200.0f));
            const auto latency = static_cast<std::size_t> (s.latency());
            for (std::size_t i = 0; i < latency; ++i)
                ASSERT_EQ (y[i], 0.0f) << i;
            for (std::size_t i = latency; i < y.size(); ++i)
                ASSERT_EQ (y[i], voiced[i - latency]) << i;
            EXPECT_EQ (s.unavailableReads(), 0u);
            // Voiced frames with a zero shift never latch the shifting state.
            EXPECT_FALSE (s.shifting());
        }
    }
}

TEST (PitchSynchronousDelay, InputIsSanitisedAndResetRestartsTheClock)
{
    PitchSynchronous s;
    // 8000 Hz live gives a latency of 160 samples.
    ASSERT_TRUE (s.prepare (8000.0, 0.0, 0.0, true, Profile::Live, 0));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in { 0.25f, nan, 100.0f, -100.0f, inf, 1e-25f, -0.5f };
    // NaN and infinity become 0, ±100 is clamped to ±8, 1e-25 is flushed to 0, and ordinary values
    // pass unchanged.
    const std::vector<float> expected { 0.25f, 0.0f, 8.0f, -8.0f, 0.0f, 0.0f, -0.5f };
    std::vector<float> out;
    // 160 + 7 ticks, so the seven test inputs come out at outputs 160 to 166.
    for (int i = 0; i < 160 + 7; ++i)
        out.push_back (s.tick (i < 7 ? in[static_cast<std::size_t> (i)] : 0.0f, 0.0f, nullptr));
    for (int i = 0; i < 160; ++i)
        ASSERT_EQ (out[static_cast<std::size_t> (i)], 0.0f);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ (out[160 + i], expected[i]) << i;

    // After a reset the first latency samples are silent again and the old
    // ring contents never come back.
    s.reset();
    // reset returns the sample counter to zero as well as clearing the ring.
    EXPECT_EQ (s.sampleCount(), 0u);
    for (int i = 0; i < 160; ++i)
        ASSERT_EQ (s.tick (0.0f, 0.0f, nullptr), 0.0f);
    // Tick 160 after the reset reads the first post-reset input, a zero, rather than anything
    // written before the reset.
    EXPECT_EQ (s.tick (0.0f, 0.0f, nullptr), 0.0f);

    // process() ticks input as both signals; null input reads as silence.
    std::vector<float> block (200, 0.5f), result (200, -1.0f);
    s.reset();
    // 200 samples of 0.5: outputs 0 to 159 are the silent latency, and output 160 onward is 0.5.
    s.process (block.data(), result.data(), block.size());
    EXPECT_EQ (result[159], 0.0f);
    EXPECT_EQ (result[160], 0.5f);
    // The shifter is now at samples 200 to 399. Output 200 is input 40 and output 399 is input
    // 239.
    s.process (nullptr, result.data(), 200);
    EXPECT_EQ (result[0], 0.5f);     // input of sample 40, still 0.5
    EXPECT_EQ (result[199], 0.0f);   // input of sample 239, from the null block
    // With a null output pointer nothing is ticked, so the count stays at 400.
    s.process (block.data(), nullptr, 10); // nothing happens
    EXPECT_EQ (s.sampleCount(), 400u);
}

// ---------------------------------------------------------------------------
// Pitch shifting

struct PitchCase
{
    Profile profile;
    // Positive values shift up. The expected F0 is f0 × 2^(semitones/12).
    double semitones;
};

// Parameterised over profile and shift by the instantiation below.
class PitchSynchronousPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P (PitchSynchronousPitch, ShiftsTheF0OfAHarmonicSource)
{
    const auto param = GetParam();
    const double rate = 48000.0;
    const double f0 = 200.0;
    const auto x = pss::harmonicTone (rate, f0, 1.5);

    Owner owner;
    owner.control.pitch = param.semitones;
    PitchSynchronous s;
    ASSERT_TRUE (prepareShifter (s, rate, param.profile, &owner));
    const auto y = drive (s, x, rate, constantHz (static_cast<float> (f0)));

    // Measures the second half-second, well after the latency and the grain fade-in.
    const std::size_t start = 24000, length = 24000;
    // At f0 = 200 Hz: +12 gives 400 Hz, +7 gives 299.66 Hz and −5 gives 149.83 Hz.
    const double expected = f0 * std::exp2 (param.semitones / 12.0);
    const double measured = pss::estimateF0 (y, start, length, rate);
    // The measured F0 must lie within 5 cents of the target.
    EXPECT_NEAR (pss::cents (measured, expected), 0.0, 5.0) << measured;
    RecordProperty ("cents", std::to_string (pss::cents (measured, expected)));
    EXPECT_TRUE (s.shifting());
    // A grainFade of 1.0 means the grains are fully faded in while shifting.
    EXPECT_EQ (s.grainFade(), 1.0f);
    EXPECT_EQ (s.unavailableReads(), 0u);

    // The grains keep the window sum at unity, not the loudness: a pulse-like
    // source comes out lower going up. The level must be that of the ideal
    // overlap-add of the same source: Hann grains 2P long around its pulses,
    // scaled by 1 / pitch ratio, one every P / pitch ratio.
    const double levelDb = 20.0 * std::log10 (pss::rms (y, start, length) / pss::rms (x, start, length));
    // c is the pitch ratio. The ideal grains sit one every period / c samples. At 200 Hz and +12,
    // period = 240 and hop = 120.
    const double c = std::exp2 (param.semitones / 12.0);
    const double period = rate / f0, hop = period / c;
    const pss::HarmonicSource model (rate);
    std::vector<float> ideal (20000);
    for (std::size_t i = 0; i < ideal.size(); ++i)
    {
        const double t = static_cast<double> (i);
        double sum = 0.0;
        // Visits only grains whose centre, 0.3 + j × hop, lies within one period of t, since the
        // Hann window of half-width period is zero beyond that.
        for (auto j = static_cast<long> (std::floor ((t - period) / hop)); j * hop <= t + period; ++j)
        {
            const double u = t - (0.3 + static_cast<double> (j) * hop);
            if (std::abs (u) <= period)
                sum += model.valueAt (u / period, f0) * (0.5 + 0.5 * std::cos (std::numbers::pi * u / period)) / c;
        }
        ideal[i] = static_cast<float> (sum);
    }
    // Only the RMS of the ideal signal is used, so its own time axis need not line up with y.
    const double idealDb = 20.0 * std::log10 (pss::rms (ideal, 0, ideal.size()) / pss::rms (x, start, length));
    // The shifter's level must match the ideal overlap-add within 0.15 dB.
    EXPECT_NEAR (levelDb, idealDb, 0.15);
    if (param.semitones > 0.0)
        EXPECT_LT (levelDb, -1.0);
    RecordProperty ("levelDb", std::to_string (levelDb));
    RecordProperty ("idealDb", std::to_string (idealDb));
}

INSTANTIATE_TEST_SUITE_P (Shifts, PitchSynchronousPitch,
                          ::testing::Values (PitchCase { Profile::Live, 12.0 }, PitchCase { Profile::Live, 7.0 },
                                             PitchCase { Profile::Live, -5.0 }, PitchCase { Profile::Studio, 12.0 },
                                             PitchCase { Profile::Studio, 7.0 }, PitchCase { Profile::Studio, -5.0 }),
                          [] (const auto& info) {
                              // Names such as LiveUp12 or StudioDown5.
                              return std::string (profileName (info.param.profile))
                                   + (info.param.semitones < 0 ? "Down" : "Up")
                                   + std::to_string (static_cast<int> (std::abs (info.param.semitones)));
                          });

TEST (PitchSynchronousLevel, GrainWindowsSumToUnity)
{
    // A constant input marked voiced shows the overlap sum directly: each
    // output sample is 0.5 x sum of the Hann windows of the grains over it,
    // each scaled by formant ratio / pitch ratio.
    const double rate = 48000.0;
    // 200 Hz at 48 kHz is a 240-sample period.
    const double hz = 200.0, period = rate / hz;
    const std::vector<float> x (48000, 0.5f);

    struct Row { double pitch, formant; };
    for (const Row row : { Row { 12.0, 0.0 }, Row { 7.0, 0.0 }, Row { -5.0, 0.0 }, Row { 7.0, 3.0 }, Row { 0.0, -4.0 } })
    {
        SCOPED_TRACE (::testing::Message() << row.pitch << " " << row.formant);
        Owner owner;
        owner.control.pitch = row.pitch;
        owner.control.formant = row.formant;
        owner.record = true;
        // marksOnly keeps only the mark requests, which are the grain centres the expected sum is
        // built from.
        owner.marksOnly = true;
        owner.times.reserve (100000);
        PitchSynchronous s;
        ASSERT_TRUE (prepareShifter (s, rate, Profile::Studio, &owner));
        const auto y = drive (s, x, rate, constantHz (static_cast<float> (hz)), 0, &owner);

        // The studio profile asks for the shift at every mark.
        const auto& marks = owner.times;
        // c is the pitch ratio and k the formant ratio. The grain window's half-width is period /
        // k, so a formant shift up narrows it.
        const double c = std::exp2 (row.pitch / 12.0), k = std::exp2 (row.formant / 12.0);

        double worst = 0.0;
        for (std::size_t i = 20000; i < 40000; ++i)
        {
            // r is the read position that output i comes from.
            const double r = static_cast<double> (i) - s.latency();
            double sum = 0.0;
            for (const double m : marks)
                if (std::abs (r - m) <= period / k)
                    sum += std::clamp (0.5 + 0.5 * std::cos (std::numbers::pi * k * (r - m) / period), 0.0, 1.0);
            // Expected output is 0.5 × window sum × k / c. For +12 with no formant shift, windows
            // 480 samples wide every 120 samples sum to 2, giving 0.5 × 2 × 1 / 2 = 0.5.
            worst = std::max (worst, std::abs (y[i] - 0.5 * sum * k / c));
        }
        // Every sample must agree within 2e-5, so the shifter adds exactly these windows and
        // nothing else.
        EXPECT_LT (worst, 2e-5);
        // The windows' mean sum is unity: the mean level is kept whatever the overlap.
        double mean = 0.0;
        for (std::size_t i = 20000; i < 40000; ++i)
            mean += y[i] / 20000.0;
        // The mean must stay within 0.5% of 0.5 even when the window spacing does not divide the
        // width evenly.
        EXPECT_NEAR (mean, 0.5, 0.5 * 0.005);
    }
}

// Live octave up must hold each sample within 1e-5 of 0.25, not just the mean level.
TEST (PitchSynchronousLevel, LiveOctaveUpOfAConstantIsExactlyUnity)
{
    const double rate = 48000.0;
    const std::vector<float> x (24000, 0.25f);
    Owner owner;
    owner.control.pitch = 12.0;
    PitchSynchronous s;
    ASSERT_TRUE (prepareShifter (s, rate, Profile::Live, &owner));
    const auto y = drive (s, x, rate, constantHz (200.0f));
    for (std::size_t i = 12000; i < 24000; ++i)
        ASSERT_NEAR (y[i], 0.25f, 1e-5f) << i;
}

// A 240-sample period at 200 Hz, shifted up an octave, asks for a mark every 120 samples.
TEST (PitchSynchronousMarks, OctaveUpAt200HzPlacesMarksEvery120Samples)
{
    const double rate = 48000.0;
    Owner owner;
    owner.control.pitch = 12.0;
    owner.record = true;
    owner.marksOnly = true;
    owner.times.reserve (100000);
    PitchSynchronous s;
    ASSERT_TRUE (prepareShifter (s, rate, Profile::Studio, &owner));
    const auto x = pss::harmonicTone (rate, 200.0, 0.5);
    drive (s, x, rate, constantHz (200.0f), 0, &owner);

    // The studio profile asks for the shift at every mark.
    const auto& marks = owner.times;
    // At least 100 marks are needed for the spacing check to cover half a second.
    ASSERT_GE (marks.size(), 100u);
    for (std::size_t i = 1; i < marks.size(); ++i)
        ASSERT_DOUBLE_EQ (marks[i] - marks[i - 1], 120.0) << i;
}

TEST (PitchSynchronousMarks, LiveNextMarkFollowsTheNewestPeriod)
{
    // Octave up on frames whose pitch changes with every frame: each mark laid
    // lies half the newest period (at the tick it is laid) after the one
    // before, not half the period known when the grain before it started. An
    // unvoiced stretch and a restart forget the last mark.
    const double rate = 48000.0;
    Owner owner;
    owner.control.pitch = 12.0;
    PitchSynchronous s;
    ASSERT_TRUE (prepareShifter (s, rate, Profile::Live, &owner));
    const pss::FrameClock clock (rate);
    const auto x = pss::harmonicTone (rate, 200.0, 1.5);
    float newest = 0.0f;
    double lastMark = -1.0;
    int checked = 0, unvoicedFrames = 0;
    for (std::uint64_t n = 0; n < x.size(); ++n)
    {
        PitchFrame frame;
        const bool due = clock.due (n);
        if (due)
        {
            // 200 -> 300 Hz in steps of 2.5 Hz per frame, with 100 ms unvoiced from 0.8 s.
            const auto k = static_cast<float> ((n - clock.first) / clock.hop);
            const bool gap = n >= static_cast<std::uint64_t> (0.8 * rate) && n < static_cast<std::uint64_t> (0.9 * rate);
            // Pitch climbs from 200 to 300 Hz and wraps back to 200. From 38400 to 43200 samples,
            // 0.8 to 0.9 s, the frames are unvoiced.
            frame = clock.make (n, gap ? 0.0f : 200.0f + std::fmod (2.5f * k, 100.0f));
            newest = frame.hz;
            unvoicedFrames += gap ? 1 : 0;
        }
        // Taken before the tick, so a change afterwards shows that marks were laid during it.
        const auto added = s.grainsAdded();
        s.tick (x[n], x[n], due ? &frame : nullptr);
        // An unvoiced frame ends the chain of marks. The first mark after a restart is not
        // compared with the old ones.
        if (newest <= 0.0f)
            lastMark = -1.0;
        if (s.grainsAdded() == added || newest <= 0.0f)
            continue;
        // Catching up after a (re)start lays several marks in one tick.
        const double step = rate / static_cast<double> (newest) / 2.0;
        // After laying a mark, nextMark is that mark plus one step, so subtracting the step
        // recovers it.
        const double mark = s.nextMark() - step;
        // Only ticks that lay exactly one mark are compared. A catch-up tick lays several, and the
        // last one alone cannot be checked against lastMark.
        if (lastMark >= 0.0 && s.grainsAdded() == added + 1)
        {
            ASSERT_NEAR (mark - lastMark, step, 1e-6) << n;
            ++checked;
        }
        lastMark = mark;
    }
    // Over 500 single-mark ticks must have been checked.
    EXPECT_GT (checked, 500);
    EXPECT_GT (unvoicedFrames, 10);
}

TEST (PitchSynchronousFormant, FormantShiftMovesTheEnvelopeAndKeepsF0)
{
    const double rate = 48000.0;
    const double f0 = 100.0;
    auto x = pss::harmonicTone (rate, f0, 1.5, 6000.0, 0.0);
    auto x2 = x;
    // Two resonances, at 700 and 1800 Hz, are mixed at half level each to give an envelope with
    // two peaks.
    pss::resonate (x, rate, 700.0, 90.0);
    pss::resonate (x2, rate, 1800.0, 150.0, 0.7);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * (x[i] + x2[i]);

    for (const Profile profile : { Profile::Live, Profile::Studio })
    {
        SCOPED_TRACE (profileName (profile));
        Owner owner;
        // +3 semitones is a ratio of 1.189: the peaks should move to about 832 and 2141 Hz while
        // F0 stays at 100 Hz.
        owner.control.formant = 3.0;
        PitchSynchronous s;
        ASSERT_TRUE (prepareShifter (s, rate, profile, &owner));
        const auto y = drive (s, x, rate, constantHz (static_cast<float> (f0)));

        const std::size_t start = 28800, length = 19200; // whole periods of 480 samples
        EXPECT_NEAR (pss::cents (pss::estimateF0 (y, start, length, rate), f0), 0.0, 5.0);
        const double in1 = pss::envelopePeak (x, start, length, rate, f0, 400.0, 1200.0);
        // The output search bands reach higher than the input ones to take in the moved peaks.
        const double out1 = pss::envelopePeak (y, start, length, rate, f0, 400.0, 1300.0);
        const double in2 = pss::envelopePeak (x, start, length, rate, f0, 1400.0, 2600.0);
        const double out2 = pss::envelopePeak (y, start, length, rate, f0, 1500.0, 3000.0);
        // Each peak must move by 3 semitones, within 0.6.
        EXPECT_NEAR (12.0 * std::log2 (out1 / in1), 3.0, 0.6) << in1 << " -> " << out1;
        EXPECT_NEAR (12.0 * std::log2 (out2 / in2), 3.0, 0.6) << in2 << " -> " << out2;
        EXPECT_EQ (s.unavailableReads(), 0u);
    }
}

// ---------------------------------------------------------------------------
// Unvoiced sound and fades

TEST (PitchSynchronousUnvoiced, PassesDelayedAndAdvancesMarksWithoutGrains)
{
    const double rate = 48000.0;
    std::mt19937 random (3);
    std::normal_distribution<float> gauss (0.0f, 0.2f);
    std::vector<float> noise (24000);
    for (auto& v : noise)
        v = gauss (random);

    for (const Profile profile : { Profile::Live, Profile::Studio })
    {
        SCOPED_TRACE (profileName (profile));
        Owner owner;
        owner.control.pitch = 7.0;
        PitchSynchronous s;
        ASSERT_TRUE (prepareShifter (s, rate, profile, &owner));
        // A pitch of 0 on every frame marks the whole noise as unvoiced.
        const auto y = drive (s, noise, rate, constantHz (0.0f));
        const auto latency = static_cast<std::size_t> (s.latency());
        // Even with a +7 shift requested, unvoiced input comes out exactly delayed.
        for (std::size_t i = latency; i < y.size(); ++i)
            ASSERT_EQ (y[i], noise[i - latency]) << i;
        EXPECT_EQ (s.grainsAdded(), 0u);
        EXPECT_FALSE (s.shifting());

        // The mark walks in 2 ms steps from its start one margin behind the
        // first read position (0 here): to just past the read position (live)
        // or to just past one margin ahead of it (studio).
        const double read = static_cast<double> (s.sampleCount() - 1 - latency);
        const double mark = s.nextMark();
        // 96 samples is 2 ms at 48 kHz.
        EXPECT_DOUBLE_EQ (std::fmod (mark, 96.0), 0.0);
        // For live, the mark must lie in (23039, 23135].
        const double limit = profile == Profile::Live ? read : read + s.margin();
        EXPECT_GT (mark, limit);
        EXPECT_LE (mark, limit + 96.0);
    }
}

TEST (PitchSynchronousUnvoiced, TwoTapShifterShiftsWhenAsked)
{
    const double rate = 48000.0;
    std::vector<float> sine (48000);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.4f * static_cast<float> (std::sin (pss::twoPi * 500.0 * static_cast<double> (i) / rate));

    struct Row { double pitch, formant; };
    for (const Row row : { Row { 7.0, 0.0 }, Row { -5.0, 0.0 }, Row { 0.0, 4.0 } })
    {
        SCOPED_TRACE (::testing::Message() << row.pitch << " " << row.formant);
        Owner owner;
        // The fourth field set to true asks for unvoiced sound to be shifted, which takes the
        // two-tap fallback rather than grains.
        owner.control = Control { row.pitch, row.formant, true, true };
        PitchSynchronous s;
        ASSERT_TRUE (prepareShifter (s, rate, Profile::Live, &owner));
        const auto y = drive (s, sine, rate, constantHz (0.0f));
        EXPECT_EQ (s.fallbackFade(), 1.0f);
        EXPECT_EQ (s.grainsAdded(), 0u);
        // Whichever of pitch or formant is non-zero moves the sine: +7 gives 749.2 Hz, −5 gives
        // 374.6 Hz and a formant of +4 gives 630.0 Hz.
        const double z = row.pitch != 0.0 ? row.pitch : row.formant;
        const double expected = 500.0 * std::exp2 (z / 12.0);
        // Searched from 24000 over 19200 samples between 250 and 1000 Hz.
        const double peak = pss::peakFrequency (y, 24000, 19200, rate, 250.0, 1000.0);
        EXPECT_NEAR (peak, expected, 2.0);
        EXPECT_EQ (s.unavailableReads(), 0u);
    }

    // Without shiftUnvoiced the same input passes delayed and unshifted.
    Owner owner;
    owner.control = Control { 7.0, 0.0, true, false };
    PitchSynchronous s;
    ASSERT_TRUE (prepareShifter (s, rate, Profile::Live, &owner));
    const auto y = drive (s, sine, rate, constantHz (0.0f));
    // With shiftUnvoiced false the fallback never fades in.
    EXPECT_EQ (s.fallbackFade(), 0.0f);
    EXPECT_NEAR (pss::peakFrequency (y, 24000, 19200, rate, 250.0, 1000.0), 500.0, 1.0);
}

TEST (PitchSynchronousFades, VoicedToUnvoicedFadesOverFiveMilliseconds)
{
    const double rate = 48000.0;
    const auto x = pss::harmonicTone (rate, 200.0, 1.0);
    const double voicedUntil = 24000.0; // centre sample of the last voiced frame region
    // Frames centred before sample 24000 are voiced at 200 Hz; later ones are unvoiced.
    const HzAt hzAt = [&] (double centre) { return centre < voicedUntil ? 200.0f : 0.0f; };

    for (const Profile profile : { Profile::Live, Profile::Studio })
    {
        SCOPED_TRACE (profileName (profile));
        Owner owner;
        owner.control.pitch = 7.0;
        PitchSynchronous s;
        ASSERT_TRUE (prepareShifter (s, rate, profile, &owner));
        const pss::FrameClock clock (rate);
        std::vector<float> fades, y;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            PitchFrame frame;
            const bool due = clock.due (i);
            if (due)
                frame = clock.make (i, hzAt (static_cast<double> (i - clock.centreOffset)));
            y.push_back (s.tick (x[i], x[i], due ? &frame : nullptr));
            fades.push_back (s.grainFade());
        }
        // Find the fade-out: from full to nothing in 5 ms.
        std::size_t fall = 0;
        // Searching from 12000 skips the fade-in at the start, so the first drop found is the
        // fade-out.
        for (std::size_t i = 12000; i < fades.size(); ++i)
            if (fades[i] < fades[i - 1])
            {
                fall = i;
                break;
            }
        ASSERT_GT (fall, 0u);
        EXPECT_EQ (fades[fall - 1], 1.0f);
        std::size_t zero = fall;
        while (zero < fades.size() && fades[zero] > 0.0f)
            ++zero;
        // 240 samples is 5 ms at 48 kHz; one sample either way is allowed for where the count
        // starts.
        EXPECT_GE (zero - fall + 1, 239u);
        EXPECT_LE (zero - fall + 1, 241u);
        for (std::size_t i = fall; i < zero; ++i)
            ASSERT_LT (fades[i], fades[i - 1]);
        EXPECT_FALSE (s.shifting());
        // Once faded, the output is the delayed input again, exactly.
        const auto latency = static_cast<std::size_t> (s.latency());
        // From the sample after the fade ends, output is the delayed input, bit for bit.
        for (std::size_t i = zero + 1; i < y.size(); ++i)
            ASSERT_EQ (y[i], x[i - latency]) << i;
    }
}

TEST (PitchSynchronousFades, ZeroShiftWhileVoicedKeepsTheShiftingState)
{
    const double rate = 48000.0;
    const auto x = pss::harmonicTone (rate, 200.0, 1.0);
    Owner owner;
    owner.control.pitch = 12.0;
    PitchSynchronous s;
    ASSERT_TRUE (prepareShifter (s, rate, Profile::Live, &owner));
    std::vector<float> head (x.begin(), x.begin() + 12000), tail (x.begin() + 12000, x.end());
    drive (s, head, rate, constantHz (200.0f));
    // The octave-up shift has latched during the first quarter-second.
    ASSERT_TRUE (s.shifting());

    // A zero shift keeps the latch: grains continue at ratio 1, which for a
    // periodic source reproduces the delayed input closely but not exactly.
    owner.control.pitch = 0.0;
    // clockStart 12000 continues the frame timing of the head.
    const auto y = drive (s, tail, rate, constantHz (200.0f), 12000);
    EXPECT_TRUE (s.shifting());
    EXPECT_EQ (s.grainFade(), 1.0f);
    EXPECT_NEAR (pss::cents (pss::estimateF0 (y, 12000, 19200, rate), 200.0), 0.0, 5.0);

    // Inactive drops the latch and the grains fade out.
    owner.control.active = false;
    std::vector<float> rest (x.begin(), x.begin() + 2000);
    // 2000 samples are far longer than the 240-sample fade, so grainFade must already be 0.
    drive (s, rest, rate, constantHz (200.0f), 48000);
    EXPECT_FALSE (s.shifting());
    EXPECT_EQ (s.grainFade(), 0.0f);
}

// ---------------------------------------------------------------------------
// Duration

TEST (PitchSynchronousDuration, EnvelopeLagDoesNotDriftOverAMinute)
{
    const double rate = 48000.0;
    const double seconds = 62.0;
    const auto count = static_cast<std::size_t> (seconds * rate);
    pss::HarmonicSource source (rate);
    std::vector<float> x (count);
    for (std::size_t i = 0; i < count; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // Irregular syllable-like amplitude, never quite silent.
        const double am = 0.55 + 0.25 * std::sin (pss::twoPi * 1.3 * t) + 0.2 * std::sin (pss::twoPi * 2.9 * t + 1.0);
        x[i] = static_cast<float> (am) * source.next (200.0);
    }

    for (const Profile profile : { Profile::Live, Profile::Studio })
    {
        SCOPED_TRACE (profileName (profile));
        Owner owner;
        owner.control.pitch = 7.0;
        PitchSynchronous s;
        ASSERT_TRUE (prepareShifter (s, rate, profile, &owner));
        const auto y = drive (s, x, rate, constantHz (200.0f));
        const auto ex = pss::envelope (x, rate);
        const auto ey = pss::envelope (y, rate);
        const double early = pss::envelopeLagMs (ex, ey, 1000, 3000, 150);
        const double late = pss::envelopeLagMs (ex, ey, 58000, 3000, 150);
        // A resampler by 1.5 would have drifted by 20 s; grains keep time.
        EXPECT_NEAR (late - early, 0.0, 1.0) << early << " " << late;
        RecordProperty (std::string (profileName (profile)) + "LagMs", std::to_string (early) + " " + std::to_string (late));
        // The early lag must be near the latency in ms (latency / 48 at 48 kHz): 20 ms for live
        // and 60 ms for studio, within 12.
        EXPECT_NEAR (early, s.latency() / 48.0, 12.0);
        EXPECT_EQ (s.unavailableReads(), 0u);
    }
}

// ---------------------------------------------------------------------------
// Epoch sharing

TEST (PitchSynchronousEpochs, SecondShifterOfAVoiceReusesTheFirstOnesEpochs)
{
    const double rate = 48000.0;
    const auto x = pss::harmonicTone (rate, 180.0, 1.0);
    std::vector<float> right (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        right[i] = 0.5f * x[i];

    for (const Profile profile : { Profile::Live, Profile::Studio })
    {
        SCOPED_TRACE (profileName (profile));
        Owner owner;
        owner.control.pitch = 7.0;
        // Both shifters point at one cache. The test expects the right one to take its epochs from
        // it.
        PitchSynchronous::EpochCache cache;
        PitchSynchronous left, rightShifter;
        ASSERT_TRUE (prepareShifter (left, rate, profile, &owner));
        ASSERT_TRUE (prepareShifter (rightShifter, rate, profile, &owner));
        left.setEpochCache (&cache);
        rightShifter.setEpochCache (&cache);

        const pss::FrameClock clock (rate);
        std::uint64_t leftAtWarm = 0, rightAtWarm = 0;
        double worst = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            PitchFrame frame;
            const bool due = clock.due (i);
            if (due)
                frame = clock.make (i, 180.0f);
            // Both sides take the same analysis signal, as in a voice.
            const float l = left.tick (x[i], x[i], due ? &frame : nullptr);
            // The right side gets half the signal but the same analysis input as the left.
            const float r = rightShifter.tick (right[i], x[i], due ? &frame : nullptr);
            worst = std::max (worst, static_cast<double> (std::abs (r - 0.5f * l)));
            // Counts are taken at sample 12000, after warm-up, and compared at the end.
            if (i == 12000)
            {
                leftAtWarm = left.epochSearches();
                rightAtWarm = rightShifter.epochSearches();
            }
        }
        EXPECT_GT (left.epochSearches() - leftAtWarm, 100u);
        // After warm-up the right shifter runs no searches of its own.
        EXPECT_EQ (rightShifter.epochSearches(), rightAtWarm);
        EXPECT_EQ (rightShifter.grainsAdded(), left.grainsAdded());
        // Same epochs, so the right side is the left side at half level.
        EXPECT_LT (worst, 1e-6);
    }

    // Reset invalidates the shared cache.
    PitchSynchronous::EpochCache cache { 1, 2, 3, true };
    PitchSynchronous s;
    ASSERT_TRUE (s.prepare (48000.0, 0.0, 0.0, true, Profile::Live, 0));
    s.setEpochCache (&cache);
    // reset on any shifter that uses the cache clears its valid flag.
    s.reset();
    EXPECT_FALSE (cache.valid);
}

// ---------------------------------------------------------------------------
// Lifecycle

TEST (PitchSynchronousLifecycle, OutOfUseReturnsTheDelayedInputAndRestartsOnReturn)
{
    const double rate = 48000.0;
    const auto x = pss::harmonicTone (rate, 200.0, 1.0);
    for (const Profile profile : { Profile::Live, Profile::Studio })
    {
        SCOPED_TRACE (profileName (profile));
        Owner owner;
        owner.control.pitch = 12.0;
        owner.times.reserve (200000);
        PitchSynchronous s;
        ASSERT_TRUE (prepareShifter (s, rate, profile, &owner));
        const pss::FrameClock clock (rate);
        const auto latency = static_cast<std::size_t> (s.latency());
        // Out of use for samples 12000 to 19999.
        const std::size_t outAt = 12000, backAt = 20000;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            PitchFrame frame;
            const bool due = clock.due (i);
            if (due)
                frame = clock.make (i, 200.0f);
            // Set before every tick, so the switch takes effect on exactly those samples.
            s.setInUse (i < outAt || i >= backAt);
            // Records only at tick 20000, so times.front() is the first request after the shifter
            // returns to use.
            owner.record = i == backAt;
            const float y = s.tick (x[i], x[i], due ? &frame : nullptr);
            if (i == outAt - 1)
            {
                ASSERT_TRUE (s.shifting());
                // Just before going out of use the shifter is still shifting, so its output
                // differs from the delayed input.
                ASSERT_NE (y, x[i - latency]);
            }
            if (i >= outAt && i < backAt)
            {
                // While out of use, output is the delayed input exactly, with no grains alive and
                // no fade.
                ASSERT_EQ (y, x[i - latency]) << i;
                ASSERT_FALSE (s.shifting());
                ASSERT_EQ (s.grainFade(), 0.0f);
                ASSERT_EQ (s.liveGrainCount(), 0u);
            }
        }
        // Back in use: the first mark lies one margin behind the read position.
        ASSERT_FALSE (owner.times.empty());
        const double read = static_cast<double> (backAt - latency);
        // For live, the read position is 20000 − 960 = 19040, so the first mark is at 19040 − 1237
        // = 17803.
        EXPECT_DOUBLE_EQ (owner.times.front(), read - s.margin());
        EXPECT_TRUE (s.shifting());
        EXPECT_EQ (s.unavailableReads(), 0u);
    }
}

TEST (PitchSynchronousLifecycle, GenerationWrapClearsTheStamps)
{
    const double rate = 48000.0;
    const auto x = pss::harmonicTone (rate, 200.0, 0.5);
    Owner owner;
    owner.control.pitch = 7.0;
    PitchSynchronous a, b;
    ASSERT_TRUE (prepareShifter (a, rate, Profile::Studio, &owner));
    ASSERT_TRUE (prepareShifter (b, rate, Profile::Studio, &owner));
    // A freshly prepared shifter starts at generation 1.
    ASSERT_EQ (a.generation(), 1u);

    std::vector<float> head (x.begin(), x.begin() + 12000), tail (x.begin() + 12000, x.end());
    drive (a, head, rate, constantHz (200.0f));
    drive (b, head, rate, constantHz (200.0f));

    // a wraps from the last generation back to 1, the generation its grains
    // ahead of the read position were written with; b simply moves on.
    a.setGenerationForTesting (std::numeric_limits<std::uint32_t>::max());
    a.invalidateGrains();
    EXPECT_EQ (a.generation(), 1u);
    b.invalidateGrains();

    const auto ya = drive (a, tail, rate, constantHz (200.0f), 12000);
    const auto yb = drive (b, tail, rate, constantHz (200.0f), 12000);
    // Every output of a must equal that of b, whose generation moved on normally.
    for (std::size_t i = 0; i < ya.size(); ++i)
        ASSERT_EQ (ya[i], yb[i]) << i;
    // Right after the invalidation the pending grains are gone.
    EXPECT_EQ (ya[0], 0.0f);
}

// ---------------------------------------------------------------------------
// Real-time behaviour

TEST (PitchSynchronousRealtime, NoAllocationAfterPrepare)
{
    const double rate = 48000.0;
    const auto x = pss::harmonicTone (rate, 220.0, 0.5);
    for (const Profile profile : { Profile::Live, Profile::Studio })
    {
        for (const bool own : { false, true })
        {
            SCOPED_TRACE (::testing::Message() << profileName (profile) << " own detector " << own);
            Owner owner;
            owner.control = Control { 7.0, 2.0, true, true };
            PitchSynchronous::EpochCache cache;
            PitchSynchronous s;
            // own = true passes false, which has the shifter track pitch itself, so no frames are
            // sent.
            ASSERT_TRUE (s.prepare (rate, 0.0, 0.0, ! own, profile, 0));
            s.setCallback (&Owner::callback, &owner);
            s.setEpochCache (&cache);
            const pss::FrameClock clock (rate);
            // Counts allocations from here on, including the reset and invalidateGrains at the
            // end.
            talvery::test::AllocationScope scope;
            for (std::size_t i = 0; i < x.size(); ++i)
            {
                PitchFrame frame;
                const bool due = ! own && clock.due (i);
                if (due)
                    frame = clock.make (i, i % 4800 < 2400 ? 220.0f : 0.0f);
                // 1000 samples of every 10000 are out of use, which exercises the leave and return
                // paths.
                s.setInUse (i % 10000 < 9000);
                s.tick (x[i], x[i], due ? &frame : nullptr);
            }
            s.reset();
            s.invalidateGrains();
            EXPECT_EQ (scope.allocations(), 0u);
        }
    }
}

// ---------------------------------------------------------------------------
// Own pitch tracking

TEST (PitchSynchronousOwnDetector, SyntheticFramesFollowTheDetectorsTiming)
{
    // The frame clock the other tests use must match the real detector.
    for (const double rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        talvery::dsp::PitchDetector detector;
        // The detector is prepared with the voice configuration the shifter's own tracking is
        // tested against.
        ASSERT_TRUE (detector.prepare (talvery::dsp::voicePitchConfig (rate)));
        const pss::FrameClock clock (rate);
        const auto x = pss::harmonicTone (rate, 200.0, 0.3);
        int frames = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            PitchFrame frame;
            const bool produced = detector.push (x[i], frame);
            // The detector must produce a frame on exactly the ticks the clock marks as due.
            ASSERT_EQ (produced, clock.due (i)) << i;
            if (produced)
            {
                ++frames;
                // Its centre sample must lie centreOffset samples behind the tick that produced
                // it.
                EXPECT_EQ (frame.centreSample, i - clock.centreOffset);
            }
        }
        EXPECT_GT (frames, 5);
    }
}

struct OwnCase
{
    double rate;
    Profile profile;
    double semitones;
    // true means the shift arrives through the callback; false means it is fixed in prepare.
    bool viaCallback;
};

class PitchSynchronousOwnDetectorShift : public ::testing::TestWithParam<OwnCase> {};

TEST_P (PitchSynchronousOwnDetectorShift, ShiftsOnItsOwnPitchFrames)
{
    const auto param = GetParam();
    const double f0 = 200.0;
    const auto x = pss::harmonicTone (param.rate, f0, 1.5, std::min (5000.0, 0.4 * param.rate));
    Owner owner;
    owner.control.pitch = param.semitones;
    PitchSynchronous s;
    // Frames come from the shifter's own detector (false). The fixed pitch is 0 when the callback
    // provides the shift instead.
    ASSERT_TRUE (s.prepare (param.rate, param.viaCallback ? 0.0 : param.semitones, 0.0, false, param.profile, 0));
    if (param.viaCallback)
        s.setCallback (&Owner::callback, &owner);
    std::vector<float> y (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = s.tick (x[i], x[i], nullptr);

    // Measured over 0.5 to 1.0 s at each rate.
    const auto start = static_cast<std::size_t> (0.5 * param.rate);
    const auto length = static_cast<std::size_t> (0.5 * param.rate);
    const double expected = f0 * std::exp2 (param.semitones / 12.0);
    const double error = pss::cents (pss::estimateF0 (y, start, length, param.rate), expected);
    EXPECT_NEAR (error, 0.0, 5.0);
    RecordProperty ("cents", std::to_string (error));
    EXPECT_EQ (s.grainFade(), 1.0f);
    EXPECT_EQ (s.unavailableReads(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Rates, PitchSynchronousOwnDetectorShift,
                          ::testing::Values (OwnCase { 48000.0, Profile::Live, 12.0, false },
                                             OwnCase { 48000.0, Profile::Studio, 12.0, false },
                                             OwnCase { 48000.0, Profile::Live, 7.0, true },
                                             OwnCase { 48000.0, Profile::Studio, -5.0, true },
                                             OwnCase { 44100.0, Profile::Live, 7.0, true },
                                             OwnCase { 8000.0, Profile::Studio, 12.0, true },
                                             OwnCase { 96000.0, Profile::Live, -5.0, false }),
                          [] (const auto& info) {
                              const auto& c = info.param;
                              // Names such as Live48000Up12Fixed.
                              return std::string (profileName (c.profile)) + std::to_string (static_cast<int> (c.rate))
                                   + (c.semitones < 0 ? "Down" : "Up")
                                   + std::to_string (static_cast<int> (std::abs (c.semitones)))
                                   + (c.viaCallback ? "Callback" : "Fixed");
                          });

// ---------------------------------------------------------------------------
// Caps and robustness

TEST (PitchSynchronousMarks, AtMost256MarkStepsPerSample)
{
    // 4800 Hz shifted up two octaves asks for a mark every 2.5 samples; coming
    // back into use the studio profile must place them from one margin behind
    // the read position to one margin ahead, far more than 256 in one sample.
    const double rate = 48000.0;
    Owner owner;
    // At 4800 Hz the period is 10 samples; two octaves up (ratio 4) gives a mark every 2.5
    // samples.
    owner.control.pitch = 24.0;
    PitchSynchronous s;
    ASSERT_TRUE (prepareShifter (s, rate, Profile::Studio, &owner));
    const std::vector<float> x (6000, 0.1f);
    drive (s, x, rate, constantHz (4800.0f));
    // One tick out of use, then back in use, so the next tick must restart the marks from one
    // margin behind the read position.
    s.setInUse (false);
    drive (s, { 0.1f }, rate, constantHz (4800.0f), 6000);
    s.setInUse (true);
    const auto before = s.grainsAdded();
    drive (s, { 0.1f }, rate, constantHz (4800.0f), 6001);
    const double read = 6001.0 - s.latency();
    // The catch-up stops at 256 marks in one tick, although the 2 × 1237-sample span would need
    // about 990.
    EXPECT_EQ (s.grainsAdded() - before, 256u);
    // read = 6001 − 2880 = 3121, so nextMark = 3121 − 1237 + 640 = 2524.
    EXPECT_DOUBLE_EQ (s.nextMark(), read - s.margin() + 256 * 2.5);
}

TEST (PitchSynchronousRobustness, BadShiftsAndFramesDoNotStallTheMarks)
{
    const double rate = 48000.0;
    const auto x = pss::harmonicTone (rate, 200.0, 1.5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Profile profile : { Profile::Live, Profile::Studio })
    {
        SCOPED_TRACE (profileName (profile));
        Owner owner;
        // NaN pitch and formant from the callback.
        owner.control = Control { nan, nan, true, true };
        PitchSynchronous s;
        ASSERT_TRUE (prepareShifter (s, rate, profile, &owner));
        // Pitch frames a caller should never send: not finite, or absurdly low.
        const HzAt hzAt = [] (double centre) {
            if (centre < 6000.0)
                return std::numeric_limits<float>::quiet_NaN();
            if (centre < 12000.0)
                return 1e-20f;
            return 200.0f;
        };
        std::vector<float> head (x.begin(), x.begin() + 24000), tail (x.begin() + 24000, x.end());
        const auto y0 = drive (s, head, rate, hzAt);
        for (const float v : y0)
            ASSERT_TRUE (std::isfinite (v));
        // Valid controls, octave up with no unvoiced shifting, for the rest of the signal.
        owner.control = Control { 12.0, 0.0, true, false };
        const auto y = drive (s, tail, rate, hzAt, 24000);
        // The y used here is the tail output, so index 12000 is absolute sample 36000, well after
        // the frames turned good. The shift must reach 400 Hz.
        EXPECT_NEAR (pss::cents (pss::estimateF0 (y, 12000, 19200, rate), 400.0), 0.0, 5.0);
        EXPECT_TRUE (s.shifting());
    }
}

TEST (PitchSynchronousRealtime, NoUnavailableReadsAcrossTheVoiceRange)
{
    // Gliding voices from the lowest to the highest tracked pitch with the
    // extreme ratios: every grain must find its input inside the kept ring and
    // before the newest sample.
    struct Row { double lowHz, highHz, pitch, formant; };
    const Row rows[] = {
        { 150.0, 300.0, 7.0, 0.0 },
        { 56.0, 90.0, 12.0, -6.0 },
        { 56.0, 90.0, -24.0, 12.0 },
        { 600.0, 950.0, 24.0, -6.0 },
        { 600.0, 950.0, -12.0, 12.0 },
    };
    for (const double rate : { 48000.0, 8000.0 })
    {
        for (const Profile profile : { Profile::Live, Profile::Studio })
        {
            for (const Row& row : rows)
            {
                // Skipped when five times the top pitch exceeds 0.4 × rate: at 8 kHz the limit is
                // 3200 Hz, so the 600 to 950 Hz rows (4750) drop out.
                if (row.highHz * 5.0 > 0.4 * rate)
                    continue;
                SCOPED_TRACE (::testing::Message() << rate << " " << profileName (profile) << " " << row.lowHz
                                                   << ".." << row.highHz << " " << row.pitch << "/" << row.formant);
                pss::HarmonicSource source (rate, std::min (5000.0, 0.4 * rate));
                std::vector<float> x (static_cast<std::size_t> (2.0 * rate));
                for (std::size_t i = 0; i < x.size(); ++i)
                {
                    const double t = static_cast<double> (i) / rate;
                    // The exponent moves from 0 to 1 and back once per second, so f0 glides
                    // between lowHz and highHz geometrically.
                    const double f0 = row.lowHz * std::pow (row.highHz / row.lowHz, 0.5 - 0.5 * std::cos (pss::twoPi * t));
                    x[i] = source.next (f0);
                }
                Owner owner;
                owner.control = Control { row.pitch, row.formant, true, true };
                PitchSynchronous s;
                // The shifter tracks pitch itself here, so the glide tests its own frames across
                // the range.
                ASSERT_TRUE (s.prepare (rate, 0.0, 0.0, false, profile, 0));
                s.setCallback (&Owner::callback, &owner);
                for (const float v : x)
                    s.tick (v, v, nullptr);
                EXPECT_GT (s.grainsAdded(), 10u);
                // No grain may read ahead of the newest input or behind the kept ring, and none
                // may be dropped.
                EXPECT_EQ (s.futureReads(), 0u);
                EXPECT_EQ (s.pastReads(), 0u);
                EXPECT_EQ (s.droppedGrains(), 0u);
            }
        }
    }
}
