// The offline render's contract: what it feeds the engine, what it keeps of
// the output, what it refuses and when, and that it shares nothing. What the
// engine does to the voice belongs to the engine's own tests.
#include "recording/AudioClip.h"

#include "ClipFixtures.h"
#include "engine/EngineAllocation.h"
#include "engine/VocalEngine.h"
#include "support/VoiceSignals.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

// Checks the offline render of a clip region through the voice engine against its contract. Each
// test fills a Call, passes it through run, and inspects the returned clip or error. The reference
// function builds a separate engine and ticks it over the same samples, so the render can be
// compared bit for bit using identical or sameBits. Refusals are checked against
// dsp::enginesAllocated before and after the call, so a refusal that allocated an engine would
// show. Cancel callbacks double as probes: they count polls and sample the floating-point mode
// from inside the render.
constexpr double rate = 48000.0;
// The exact error texts the render returns; tests compare them verbatim. regionMessage also covers
// a bad tail or scenario, as BadRegionTailOrScenarioIsRefusedBeforeAnyEngine shows.
const juce::String regionMessage = "Select audio and an effect tail between 0 and 180 seconds.";
const juce::String sidechainMessage = "Offline rendering requires an internal carrier; external DAW sidechain is unavailable.";
const juce::String liveMidiMessage = "This sound needs live MIDI. Record WET in the host, or choose a non-MIDI mode.";
const juce::String prepareMessage = "Could not prepare the offline voice engine.";
const juce::String limitMessage = "Rendered clip exceeds the 256 MiB editor limit.";

// The pieces of one render call; each test changes what it is about.
struct Call
{
    // Half-open sample range into the source; the render clamps it to the clip, and each test
    // overwrites this default as it needs.
    juce::Range<int> region { 0, 4800 };
    ui::State state;
    Parameters parameters;
    // Seconds of silence fed after the region; the render rounds it to samples with halves going
    // away from zero, and accepts values from 0 to 180.
    double tail = 0.0;
    // Left empty by most tests, which still render to completion; when set, returning true stops
    // the render with "Cancelled." and no clip.
    CancelCallback cancel;
    // Empty keeps the source name with "-FX" appended; any other text becomes the clip name
    // unchanged.
    juce::String name;
    game::ScenarioSettings scenario; // clear at full amount: bypassed
    // Only 20 to 300 BPM counts as a host tempo; 0 here, like NaN or any value outside that range,
    // leaves the echo on the state's own tempo.
    double tempo = 0.0;
};

struct Outcome
{
    std::shared_ptr<AudioClip> clip;
    juce::String error;
};

Outcome run (const AudioClip& source, const Call& c)
{
    Outcome out;
    // Seeded so that a success must clear the error and a refusal must overwrite it; if either
    // step is skipped, "stale" is left for the checks to catch.
    out.error = "stale";
    out.clip = render (source, c.region, c.state, c.parameters, c.tail, out.error, c.cancel, c.name, c.scenario, c.tempo);
    return out;
}

// A voice of its own: what the render must reproduce sample for sample. Built
// through the same helper and the same tempo rule, with denormals flushed,
// ticked over the region and then over zeros, and nothing dropped.
std::vector<std::pair<float, float>> reference (const AudioClip& source, int start, int end, const ui::State& state,
                                                Parameters parameters, std::int64_t tailSamples, double tempo)
{
    // Denormals are flushed here as in the render, so both paths round the same tiny values to
    // zero and the bit-for-bit comparison holds.
    const juce::ScopedNoDenormals noDenormals;
    auto engine = dsp::allocateEngine();
    // Both tempo fields take the tempo as given; the first test passes 96, which is inside the
    // range the render keeps.
    engine->hostTempo = tempo;
    engine->effects.hostTempo = tempo;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE (engine->prepare (source.sampleRate, state, parameters));
    // The reference keeps the engine's latency at the front while the render drops it, so the
    // first test reads the latency back as expected.size() minus the clip length; the 0.05 s tail
    // at 48 kHz makes tailSamples 2400.
    const std::int64_t total = (end - start) + tailSamples + engine->latencySamples();
    std::vector<std::pair<float, float>> out (static_cast<std::size_t> (total));
    // With one channel, last is 0, so a mono clip feeds the same sample to both sides.
    const int last = source.audio.getNumChannels() - 1;
    for (std::int64_t i = 0; i < total; ++i)
    {
        float left = 0.0f, right = 0.0f;
        // Past the region the engine hears silence, which lets echoes and reverb ring out into the
        // tail.
        if (i < end - start)
        {
            left = source.audio.getSample (0, start + static_cast<int> (i));
            right = source.audio.getSample (last, start + static_cast<int> (i));
        }
        // tick works on left and right in place, so the pair stored is the engine's output for
        // this sample.
        engine->tick (left, right, 0.0f, false, false);
        out[static_cast<std::size_t> (i)] = { left, right };
    }
    return out;
}

// Bit for bit, so that -0.0 against 0.0 or a NaN payload would show.
using talvery::test::sameBits;

::testing::AssertionResult identical (const AudioClip& a, const AudioClip& b)
{
    // Sizes are checked first so the sample loop never reads past the shorter buffer; a failure
    // names the first channel and sample that differ.
    if (a.audio.getNumChannels() != b.audio.getNumChannels() || a.audio.getNumSamples() != b.audio.getNumSamples())
        return ::testing::AssertionFailure() << "sizes differ";
    for (int c = 0; c < a.audio.getNumChannels(); ++c)
        for (int i = 0; i < a.audio.getNumSamples(); ++i)
            if (! sameBits (a.audio.getSample (c, i), b.audio.getSample (c, i)))
                return ::testing::AssertionFailure() << "channel " << c << " sample " << i;
    return ::testing::AssertionSuccess();
}

// A short two-channel voice whose channels differ: the right is the voice
// delayed and quieter, so a swapped or shared channel shows.
std::shared_ptr<AudioClip> voiceClip (int channels, double seconds, const juce::String& name = "line", double clipRate = rate)
{
    const auto voice = test::sungVoice (clipRate, seconds, 0.5, true);
    juce::AudioBuffer<float> audio (channels, static_cast<int> (voice.size()));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        audio.setSample (0, i, voice[static_cast<std::size_t> (i)]);
        if (channels > 1)
            audio.setSample (1, i, i >= 37 ? 0.6f * voice[static_cast<std::size_t> (i - 37)] : 0.0f);
    }
    return makeClip (std::move (audio), name, clipRate);
}

TEST (OfflineRender, EqualsAReferenceEngineWithItsLatencyDropped)
{
    // The telephone preset at amount 80 and distance 30 must not be bypassed, or the scenario case
    // would test nothing beyond the default.
    game::ScenarioSettings telephone = game::scenarioPreset (game::Scenario::telephone);
    telephone.amount = 80.0f;
    telephone.distance = 30.0f;
    ASSERT_FALSE (telephone.bypassed());

    struct Case
    {
        const char* what;
        int channels;
        juce::Range<int> region; // the end reaches past the clip: clamped
        game::ScenarioSettings scenario;
    };
    // Regions reaching past the clip's end or before its start check that the render clamps them
    // the same way start and end are clamped below.
    const Case cases[] = {
        { "stereo, distinct channels", 2, { 1000, 20000 }, {} },
        { "mono fed to both sides", 1, { -300, 7000 }, {} },
        { "scenario set into the state", 2, { 0, 9600 }, telephone },
    };
    for (const auto& c : cases)
    {
        const auto source = voiceClip (c.channels, 0.3);
        // The expected bounds: a start below 0 becomes 0, and an end beyond the clip becomes the
        // clip's length.
        const int start = std::max (c.region.getStart(), 0);
        const int end = std::min (source->audio.getNumSamples(), c.region.getEnd());
        Call call;
        call.region = c.region;
        // A shifted voice through the default studio chain, with a synced
        // echo that hears the tempo and the peak guard adding its look-ahead.
        call.state.set (ui::voicePitch, 3.0f);
        call.state.set (ui::fxDelayEnabled, 1.0f);
        call.state.set (ui::fxDelaySync, 1.0f);
        call.state.set (ui::masterPeakGuard, 1.0f);
        call.parameters.inputGainDb = -3.0f;
        call.tail = 0.05;
        call.scenario = c.scenario;
        call.tempo = 96.0;

        // The render must copy a non-bypassed scenario into these state keys; the reference gets
        // the state with them set by hand, and a bypassed scenario leaves the state as the call
        // has it.
        ui::State expectedState = call.state;
        if (! c.scenario.bypassed())
        {
            expectedState.set (ui::scenarioEnabled, 1.0f);
            expectedState.set (ui::scenarioType, static_cast<float> (c.scenario.type));
            expectedState.set (ui::scenarioAmount, c.scenario.amount);
            expectedState.set (ui::scenarioDistance, c.scenario.distance);
            expectedState.set (ui::scenarioOcclusion, c.scenario.occlusion);
            expectedState.set (ui::scenarioRoom, c.scenario.room);
            expectedState.set (ui::scenarioSignal, c.scenario.signal);
        }
        // 2400 is the 0.05 s tail at 48 kHz; the reference also ticks the engine's latency on top
        // of it.
        const auto expected = reference (*source, start, end, expectedState, call.parameters, 2400, 96.0);

        const auto out = run (*source, call);
        ASSERT_NE (out.clip, nullptr) << c.what << ": " << out.error;
        EXPECT_TRUE (out.error.isEmpty()) << c.what;
        ASSERT_EQ (out.clip->audio.getNumChannels(), 2) << c.what;
        const int length = out.clip->audio.getNumSamples();
        // The clip keeps the region plus the tail, with the latency samples removed.
        ASSERT_EQ (length, end - start + 2400) << c.what;
        const auto latency = static_cast<int> (expected.size()) - length;
        // A latency of 0 would leave the dropping untested, which is why the setup above switches
        // on the peak guard's look-ahead.
        EXPECT_GT (latency, 0) << c.what;

        int mismatches = 0;
        // At most five mismatches are reported per case, so a broken render cannot flood the log.
        for (int i = 0; i < length && mismatches < 5; ++i)
        {
            // Render sample i lines up with reference sample i + latency, because the render
            // discards its first latency outputs.
            const auto& want = expected[static_cast<std::size_t> (i + latency)];
            if (! sameBits (out.clip->audio.getSample (0, i), want.first) || ! sameBits (out.clip->audio.getSample (1, i), want.second))
            {
                ADD_FAILURE() << c.what << ": sample " << i;
                ++mismatches;
            }
        }
        // The voice came through: the check above is not one of silences.
        EXPECT_GT (out.clip->audio.getMagnitude (0, 0, length), 0.01f) << c.what;
        EXPECT_GT (out.clip->audio.getMagnitude (1, 0, length), 0.01f) << c.what;
    }
}

// A latency that misses a term leaves the result late (or early) against
// the region; with the voice unshifted and the studio stages off, the
// cross-correlation must peak at lag 0 both ways.
TEST (OfflineRender, ResultLinesUpWithTheRegion)
{
    const auto source = voiceClip (1, 1.0);
    const std::vector<float> input (source->audio.getReadPointer (0), source->audio.getReadPointer (0) + source->audio.getNumSamples());
    // Eight combinations: live latency mode or not, peak guard off or on, input noise off or on;
    // each may change the latency the render must drop.
    for (const float live : { 1.0f, 0.0f })
        for (const float guard : { 0.0f, 1.0f })
            for (const float noise : { 0.0f, 1.0f })
            {
                Call call;
                call.region = { 0, source->audio.getNumSamples() };
                call.state.set (ui::engineLatencyMode, live);
                call.state.set (ui::enginePitchMethod, 0.0f);
                call.state.set (ui::pitchEnabled, 0.0f);
                call.state.set (ui::voicePitch, 0.0f);
                // With pitch and these stages off, the output stays close enough to the input for
                // the correlation peak to sit at lag 0.
                for (const auto key : { ui::fxEqEnabled, ui::fxCompEnabled, ui::fxDeessEnabled, ui::fxReverbEnabled })
                    call.state.set (key, 0.0f);
                call.state.set (ui::masterPeakGuard, guard);
                call.state.set (ui::inputNoiseEnabled, noise);
                const auto out = run (*source, call);
                ASSERT_NE (out.clip, nullptr) << out.error;
                // The tail is 0 by default, so the clip is exactly as long as the region.
                ASSERT_EQ (out.clip->audio.getNumSamples(), source->audio.getNumSamples());
                for (int c = 0; c < 2; ++c)
                {
                    const std::vector<float> output (out.clip->audio.getReadPointer (c),
                                                     out.clip->audio.getReadPointer (c) + out.clip->audio.getNumSamples());
                    const auto where = ::testing::Message() << "live " << live << " guard " << guard << " noise " << noise << " channel " << c;
                    // Measured both ways round, so an output that is late or early shows up as a
                    // non-zero lag.
                    EXPECT_EQ (test::alignmentLag (input, output, 12000, 9600, 3000), 0) << where;
                    EXPECT_EQ (test::alignmentLag (output, input, 12000, 9600, 3000), 0) << where;
                }
            }
}

TEST (OfflineRender, LengthIsTheRegionPlusTheRoundedTail)
{
    // At 32768 Hz a tail of k / 65536 s is exactly k / 2 samples: halves
    // round away from zero (2.5 -> 3, where rounding to even would give 2).
    struct Case
    {
        double clipRate;
        int region;
        double tail;
        int length;
    };
    // 3 s at 48 kHz is 144000 samples, plus the 48000-sample region gives 192000; -0.0 is accepted
    // like 0. At 32768 Hz, 1/65536 s is 0.5 samples and rounds to 1, while 0.4999/32768 s is
    // 0.4999 samples and rounds to 0.
    const Case cases[] = {
        { 48000.0, 48000, 3.0, 192000 },
        { 48000.0, 48000, 0.0, 48000 },
        { 48000.0, 48000, -0.0, 48000 },
        { 32768.0, 1000, 1.0 / 65536.0, 1001 },
        { 32768.0, 1000, 5.0 / 65536.0, 1003 },
        { 32768.0, 1000, 0.4999 / 32768.0, 1000 },
    };
    for (const auto& c : cases)
    {
        const auto source = makeClip (testAudio (1, c.region, 0.2f), "take", c.clipRate);
        Call call;
        call.region = { 0, c.region };
        call.tail = c.tail;
        const auto out = run (*source, call);
        ASSERT_NE (out.clip, nullptr) << c.tail << ": " << out.error;
        EXPECT_EQ (out.clip->audio.getNumSamples(), c.length) << c.clipRate << " Hz, tail " << c.tail;
    }
}

TEST (OfflineRender, TailOf180SecondsIsAccepted)
{
    const auto source = makeClip (testAudio (2, 1000), "take");
    int calls = 0;
    Call call;
    call.region = { 0, 1000 };
    call.tail = 180.0;
    // The second poll cancels, so a 180 s tail passed validation and the size limit and reached
    // the loop that polls.
    call.cancel = [&calls] { return ++calls == 2; };
    const auto out = run (*source, call);
    EXPECT_EQ (out.clip, nullptr);
    EXPECT_EQ (out.error, "Cancelled.");
    EXPECT_EQ (calls, 2);
}

TEST (OfflineRender, BadRegionTailOrScenarioIsRefusedBeforeAnyEngine)
{
    const auto source = makeClip (testAudio (2, 1000), "take");
    game::ScenarioSettings loud;
    // Just above the 0 to 100 range for amount.
    loud.amount = 100.5f;
    game::ScenarioSettings unknown;
    // An environment value the render must treat as unknown.
    unknown.type = static_cast<game::Scenario> (10);
    game::ScenarioSettings nan;
    nan.room = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* what;
        juce::Range<int> region;
        double tail;
        game::ScenarioSettings scenario;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The source holds 1000 samples, so each region here clamps to nothing; each tail is NaN,
    // infinite, negative or above 180.
    const Case cases[] = {
        { "tail 180.5", { 0, 1000 }, 180.5, {} },
        { "tail -1", { 0, 1000 }, -1.0, {} },
        { "tail NaN", { 0, 1000 }, std::numeric_limits<double>::quiet_NaN(), {} },
        { "tail inf", { 0, 1000 }, inf, {} },
        { "tail -inf", { 0, 1000 }, -inf, {} },
        { "start at the end", { 1000, 1200 }, 0.0, {} },
        { "start past the end", { 1500, 2000 }, 0.0, {} },
        { "end before start", { 600, 500 }, 0.0, {} },
        { "end equal to start", { 500, 500 }, 0.0, {} },
        { "region before the clip", { -100, 0 }, 0.0, {} },
        { "amount above 100", { 0, 1000 }, 1.0, loud },
        { "unknown environment", { 0, 1000 }, 1.0, unknown },
        { "NaN room", { 0, 1000 }, 1.0, nan },
    };
    for (const auto& c : cases)
    {
        Call call;
        call.region = c.region;
        call.tail = c.tail;
        call.scenario = c.scenario;
        // An unchanged count proves the refusal came before any engine was allocated.
        const auto engines = dsp::enginesAllocated();
        const auto out = run (*source, call);
        EXPECT_EQ (out.clip, nullptr) << c.what;
        EXPECT_EQ (out.error, regionMessage) << c.what;
        EXPECT_EQ (dsp::enginesAllocated(), engines) << c.what;
    }
}

TEST (OfflineRender, SidechainAndLiveMidiSoundsAreRefusedBeforeAnyEngine)
{
    const auto source = makeClip (testAudio (1, 2400), "take");
    struct Case
    {
        const char* what;
        std::vector<std::pair<ui::Key, float>> keys;
        juce::String error; // empty: renders
    };
    // Each refusal needs all of its keys; each near miss below changes one key, and must then
    // render and allocate one engine.
    const Case cases[] = {
        { "vocoder on the host sidechain", { { ui::ensembleTab, 1 }, { ui::vocoderCarrier, 1 }, { ui::ensembleEnabled, 1 } }, sidechainMessage },
        { "MIDI pitch mode", { { ui::pitchEnabled, 1 }, { ui::pitchMode, 4 } }, liveMidiMessage },
        { "MIDI harmony", { { ui::ensembleTab, 0 }, { ui::ensembleEnabled, 1 }, { ui::harmonyMode, 2 } }, liveMidiMessage },
        { "sidechain is checked first",
          { { ui::ensembleTab, 1 }, { ui::vocoderCarrier, 1 }, { ui::ensembleEnabled, 1 }, { ui::pitchEnabled, 1 }, { ui::pitchMode, 4 } },
          sidechainMessage },
        // Near misses render.
        { "vocoder on an internal carrier", { { ui::ensembleTab, 1 }, { ui::vocoderCarrier, 0 }, { ui::ensembleEnabled, 1 } }, {} },
        { "sidechain vocoder switched off", { { ui::ensembleTab, 1 }, { ui::vocoderCarrier, 1 }, { ui::ensembleEnabled, 0 } }, {} },
        { "MIDI pitch mode with pitch off", { { ui::pitchEnabled, 0 }, { ui::pitchMode, 4 } }, {} },
        { "MIDI harmony behind the vocoder tab", { { ui::ensembleTab, 1 }, { ui::ensembleEnabled, 1 }, { ui::harmonyMode, 2 } }, {} },
    };
    for (const auto& c : cases)
    {
        Call call;
        call.region = { 0, 2400 };
        for (const auto& [key, value] : c.keys)
            call.state.set (key, value);
        const auto engines = dsp::enginesAllocated();
        const auto out = run (*source, call);
        EXPECT_EQ (out.error, c.error) << c.what;
        if (c.error.isEmpty())
        {
            EXPECT_NE (out.clip, nullptr) << c.what;
            // A render allocates exactly one engine.
            EXPECT_EQ (dsp::enginesAllocated(), engines + 1) << c.what;
        }
        else
        {
            EXPECT_EQ (out.clip, nullptr) << c.what;
            EXPECT_EQ (dsp::enginesAllocated(), engines) << c.what;
        }
    }
}

TEST (OfflineRender, RefusesAnEngineThatCannotBePrepared)
{
    // The expected message shows that a 7000 Hz clip passes the region checks and is refused when
    // the engine is prepared.
    const auto tooSlow = makeClip (testAudio (2, 700), "slow", 7000.0);
    Call call;
    call.region = { 0, 700 };
    auto out = run (*tooSlow, call);
    EXPECT_EQ (out.clip, nullptr);
    EXPECT_EQ (out.error, prepareMessage);

    const auto source = makeClip (testAudio (2, 700), "take");
    // Setting all twelve note keys to 0 leaves a scale with no notes, which the state itself
    // reports as not valid.
    call.state.set (ui::pitchScale, 5.0f); // custom, with every note switched off
    for (std::uint64_t k = 0; k < 12; ++k)
        call.state.set (static_cast<ui::Key> (ui::scaleNote0 + k), 0.0f);
    // Guards the setup: if the state stayed valid, the refusal below would have some other cause.
    ASSERT_FALSE (call.state.valid());
    out = run (*source, call);
    EXPECT_EQ (out.clip, nullptr);
    EXPECT_EQ (out.error, prepareMessage);
}

TEST (OfflineRender, RefusesMoreThan2To25SamplesBeforeAllocatingThem)
{
    const auto source = makeClip (testAudio (1, 4, 0.1f), "take", 192000.0);
    Call call;
    call.region = { 0, 1 };
    // 2^25 is 33,554,432, so one region sample plus this tail makes 33,554,433 samples, one over
    // the limit; 2^25 frames of two 4-byte floats come to 256 MiB.
    call.tail = 33554432.0 / 192000.0; // N = 1 + 33,554,432
    auto out = run (*source, call);
    EXPECT_EQ (out.clip, nullptr);
    EXPECT_EQ (out.error, limitMessage);

    // One sample fewer passes the limit and gets as far as the first poll.
    call.tail = 33554431.0 / 192000.0;
    // Cancelling at the first poll lets the test pass the limit check without ticking 2^25
    // samples.
    call.cancel = [] { return true; };
    out = run (*source, call);
    EXPECT_EQ (out.clip, nullptr);
    EXPECT_EQ (out.error, "Cancelled.");
}

TEST (OfflineRender, ResultCarriesTheNameRateAndOverview)
{
    // 3000 samples plus a 0.01 s tail at 44100 Hz (441 samples) gives the 3441 checked below.
    const auto source = makeClip (testAudio (2, 3000, 0.3f), "Guard line 4", 44100.0);
    Call call;
    call.region = { 0, 3000 };
    call.tail = 0.01;
    auto out = run (*source, call);
    ASSERT_NE (out.clip, nullptr) << out.error;
    EXPECT_EQ (out.clip->name, "Guard line 4-FX");
    EXPECT_EQ (out.clip->sampleRate, 44100.0);
    ASSERT_EQ (out.clip->audio.getNumSamples(), 3441);
    // Running peaks again on a copy must give the same 2048 values, so the render left the
    // overview exactly as peaks builds it.
    EXPECT_EQ (out.clip->overview.size(), 2048u);
    auto rebuilt = *out.clip;
    peaks (rebuilt);
    EXPECT_EQ (rebuilt.overview, out.clip->overview);

    call.name = "guard_04_wet";
    out = run (*source, call);
    ASSERT_NE (out.clip, nullptr) << out.error;
    EXPECT_EQ (out.clip->name, "guard_04_wet");
}

// The synced echo follows the host tempo only within 20..300 BPM; outside it
// the state's own tempo (90 here) sets the echo, as with no host tempo.
TEST (OfflineRender, TempoOutsideTheHostRangeMeansNoTempo)
{
    const auto source = voiceClip (1, 0.2);
    Call call;
    call.region = { 0, source->audio.getNumSamples() };
    // A 0.8 s tail leaves room for the echoes at either tempo to land inside the clip.
    call.tail = 0.8;
    call.state.set (ui::fxDelayEnabled, 1.0f);
    call.state.set (ui::fxDelaySync, 1.0f);
    call.state.set (ui::fxDelayBlend, 60.0f);
    call.state.set (ui::fxTempo, 90.0f);

    // The baseline has no host tempo, so the echo follows the fxTempo of 90.
    call.tempo = 0.0;
    const auto none = run (*source, call);
    ASSERT_NE (none.clip, nullptr) << none.error;
    // Tempos below 20, above 300, NaN and negative must all render bit for bit like the baseline.
    for (const double tempo : { 19.9, 300.1, std::numeric_limits<double>::quiet_NaN(), -120.0 })
    {
        call.tempo = tempo;
        const auto out = run (*source, call);
        ASSERT_NE (out.clip, nullptr) << tempo;
        EXPECT_TRUE (identical (*out.clip, *none.clip)) << tempo;
    }
    // 120 BPM is inside the range, so the echo moves and the output must differ; this shows the
    // tempo reaches the engine at all.
    call.tempo = 120.0;
    const auto synced = run (*source, call);
    ASSERT_NE (synced.clip, nullptr);
    EXPECT_FALSE (identical (*synced.clip, *none.clip));
}

TEST (OfflineRender, CancelIsPolledEvery4096Samples)
{
    const auto source = makeClip (testAudio (2, 9000, 0.2f), "take");
    Call call;
    call.region = { 0, 9000 };
    call.tail = 0.1;
    int calls = 0;
    // Cancels on the third poll; the call count then shows the render stopped polling once it was
    // told to stop.
    call.cancel = [&calls] { return ++calls == 3; };
    auto out = run (*source, call);
    EXPECT_EQ (out.clip, nullptr);
    EXPECT_EQ (out.error, "Cancelled.");
    EXPECT_EQ (calls, 3);

    calls = 0;
    call.cancel = [&calls] { ++calls; return false; };
    out = run (*source, call);
    ASSERT_NE (out.clip, nullptr) << out.error;
    // A separate engine prepared with the same state gives the latency the render adds to its tick
    // count.
    auto engine = dsp::allocateEngine();
    ASSERT_TRUE (engine->prepare (rate, call.state, call.parameters));
    // The 9000-sample region plus the 0.1 s tail (4800 samples at 48 kHz) plus the latency.
    const std::int64_t ticks = 9000 + 4800 + engine->latencySamples();
    // One poll at the start of each 4096-tick block, counting a partial last block: 13800 ticks
    // without latency would give 4 polls.
    EXPECT_EQ (calls, (ticks + 4095) / 4096);
}

TEST (OfflineRender, ConcurrentRendersShareNothing)
{
    const auto source = voiceClip (2, 0.3);
    Call call;
    call.region = { 0, source->audio.getNumSamples() };
    call.tail = 0.2;
    call.state.set (ui::voicePitch, -4.0f);
    call.state.set (ui::fxDelayEnabled, 1.0f);
    call.scenario = game::scenarioPreset (game::Scenario::cave);
    call.tempo = 132.0;

    // Copies taken before any render, so the test can prove afterwards that neither the source
    // audio nor the caller's state was written to.
    const auto sourceBefore = source->audio;
    const auto stateBefore = call.state;
    const auto alone = run (*source, call);
    ASSERT_NE (alone.clip, nullptr) << alone.error;

    Outcome a, b;
    // Both threads read the same source and Call at once, and each result must still match the
    // solo render bit for bit.
    std::thread first ([&] { a = run (*source, call); });
    std::thread second ([&] { b = run (*source, call); });
    first.join();
    second.join();
    ASSERT_NE (a.clip, nullptr) << a.error;
    ASSERT_NE (b.clip, nullptr) << b.error;
    EXPECT_TRUE (identical (*a.clip, *alone.clip));
    EXPECT_TRUE (identical (*b.clip, *alone.clip));

    // Whatever scenario keys the render sets, the caller's state must come back unchanged.
    EXPECT_TRUE (call.state == stateBefore);
    ASSERT_EQ (source->audio.getNumSamples(), sourceBefore.getNumSamples());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (0, std::memcmp (source->audio.getReadPointer (c), sourceBefore.getReadPointer (c),
                                   sizeof (float) * static_cast<std::size_t> (sourceBefore.getNumSamples())));
}

// Half the smallest normal float: a denormal result when the arithmetic keeps
// denormals, 0 when it flushes them. The operands are volatile, so the
// product is formed at run time in the mode of the moment.
float denormalProduct()
{
    volatile float smallest = std::numeric_limits<float>::min();
    volatile float half = 0.5f;
    const float product = smallest * half;
    return product;
}

// The render flushes denormals while it runs and leaves the caller's
// floating-point mode as it found it, whether flushing was on or off: seen
// in what the arithmetic gives, so it holds on every CPU.
TEST (OfflineRender, FlushesDenormalsOnlyForTheCall)
{
    using juce::FloatVectorOperations;
    const auto source = makeClip (testAudio (1, 2000, 0.2f), "take");
    // The mode the test started with, restored after each case.
    const bool saved = FloatVectorOperations::areDenormalsDisabled();
    const float denormal = std::numeric_limits<float>::min() * 0.5f;
    for (const bool callerFlushes : { false, true })
    {
        SCOPED_TRACE (callerFlushes ? "caller flushes" : "caller keeps denormals");
        // The caller's mode for this case; outsideBefore checks that it took effect.
        FloatVectorOperations::disableDenormalisedNumberSupport (callerFlushes);
        const float outsideBefore = denormalProduct();
        // The value stays -1 only if cancel was never polled, so the check below also proves the
        // render called it.
        float during = -1.0f;
        Call call;
        call.region = { 0, 2000 };
        // The cancel callback runs inside the render, so the product it computes shows the mode in
        // force during the call.
        call.cancel = [&during]
        {
            during = denormalProduct();
            return false;
        };
        const auto out = run (*source, call);
        const float outsideAfter = denormalProduct();
        // Restored before any ASSERT can return early, so a failure never leaves the mode changed
        // for later tests.
        FloatVectorOperations::disableDenormalisedNumberSupport (saved);
        ASSERT_NE (out.clip, nullptr) << out.error;
        EXPECT_EQ (outsideBefore, callerFlushes ? 0.0f : denormal);
        EXPECT_EQ (during, 0.0f);
        // After the call the mode must be the caller's own again, whether it was flushing or not.
        EXPECT_EQ (outsideAfter, outsideBefore);
    }
}
} // namespace
} // namespace talvery::recording
