/*
 * Tests the vocoder through a fixture that prepares it at one sample rate, with the ensemble
 * enabled on the vocoder tab, and then calls tick once per sample with a modulator, an optional
 * external carrier, a carrier kind, a noise level and a MIDI chord. The checks cover band layout
 * and envelope coefficients after configure, oscillator phase for chord notes, silence without
 * notes, where a sine modulator lands among the channels and in the output spectrum, the glides
 * between the classic and speech banks and between the two speech instances, the talk box fading
 * in and out, recovery from non-finite input, and running without allocation. The helpers build
 * test signals and measure spectral power.
 */
#include "core/ControlRegistry.h"
#include "core/State.h"
#include "effects/Vocoder.h"
#include "engine/MidiControl.h"
#include "engine/Noise.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using namespace talvery;
using dsp::MidiChord;
using dsp::Vocoder;

using talvery::test::rates;
constexpr double pi = std::numbers::pi;

// Sample i of a sine at hz for the given rate, with a default peak of 0.5; for example, 1000 Hz at
// 48000 Hz with i = 12 gives 0.5 * sin (pi / 2) = 0.5.
float sine (double hz, double rate, int i, double amplitude = 0.5)
{
    return static_cast<float> (amplitude * std::sin (2.0 * pi * hz * i / rate));
}

using talvery::test::voiceToneSample;

// Notes are stored in the order they are listed, and count rises once per note; newest is the
// first listed note, and an empty list leaves count at 0 and newest at -1.
MidiChord chordOf (std::initializer_list<int> notes)
{
    MidiChord c;
    for (int n : notes)
        c.notes[static_cast<std::size_t> (c.count++)] = n;
    c.newest = c.count > 0 ? c.notes[0] : -1;
    return c;
}

// A vocoder on the vocoder tab, as the engine drives it.
struct VocoderFixture
{
    std::unique_ptr<Vocoder> vocoder = std::make_unique<Vocoder>();
    ui::State state;
    double rate;
    MidiChord chord {};
    int kind = 2; // noise carrier
    float noise = 0.0f;

    // Both flags are set before prepare, so the vocoder starts on the vocoder tab; the talk-box
    // test later sets the tab to 0 to leave it.
    explicit VocoderFixture (double r) : rate (r)
    {
        state.set (ui::ensembleEnabled, 1.0f);
        state.set (ui::ensembleTab, 1.0f);
        vocoder->prepare (rate);
    }

    // Only the band count and the bank choice vary between tests; every other speech parameter is
    // fixed here.
    void configureSpeech (int bands, bool speechBank)
    {
        vocoder->configureSpeech (bands, 10.0f, 80.0f, 100.0f, 100.0f, 8000.0f, 0.0f, speechBank);
    }

    // Every tick uses the fixture's kind, noise level and chord, a 440 Hz reference and the
    // fixture's own state unless another state is passed; the last argument is fixed at 200.
    float tick (float modulator, float carrierInput = 0.0f, const ui::State* s = nullptr)
    {
        return vocoder->tick (modulator, carrierInput, kind, 0, noise, 1.0f, chord, 440.0, s != nullptr ? s : &state,
                              200.0f);
    }
};

TEST (VocoderLayout, ClassicBankSpacingAndQ)
{
    VocoderFixture f (48000.0);
    // Before any configure, prepare alone gives 24 bands.
    EXPECT_EQ (f.vocoder->bandCount(), 24); // prepare's layout
    f.vocoder->configure (4, 10.0f, 80.0f);
    // The band count is clamped to the range 8 to 32: a request for 4 gives 8 and a request for 40
    // gives 32.
    EXPECT_EQ (f.vocoder->bandCount(), 8);
    f.vocoder->configure (40, 10.0f, 80.0f);
    EXPECT_EQ (f.vocoder->bandCount(), 32);
    EXPECT_NEAR (f.vocoder->centreHz (0), 80.0, 1e-9);
    EXPECT_NEAR (f.vocoder->centreHz (31), 10000.0, 1e-6);

    f.vocoder->configure (24, 10.0f, 80.0f);
    EXPECT_NEAR (f.vocoder->centreHz (23), 10000.0, 1e-6);
    // The expected Q matches the spacing of the centres: 24 bands from 80 Hz to 10 kHz span log2
    // (125) = 6.966 octaves in 23 steps, or 0.3029 octaves each. With 2^0.3029 = 1.2336, sqrt
    // (1.2336) / (1.2336 - 1) = 4.755.
    EXPECT_NEAR (f.vocoder->bandQ(), 4.755, 5e-4);
    // The 10 and 80 passed to configure act as milliseconds at 48 kHz: 480 samples give the attack
    // time constant and 3840 samples give the release.
    EXPECT_NEAR (f.vocoder->attackCoefficient(), 1.0 - std::exp (-1.0 / 480.0), 1e-7);
    EXPECT_NEAR (f.vocoder->releaseCoefficient(), 1.0 - std::exp (-1.0 / 3840.0), 1e-7);

    VocoderFixture low (16000.0);
    // At 16 kHz the top centre falls to 6720 Hz, which is 0.42 of the rate, instead of 10 kHz; the
    // bottom centre stays at 80 Hz.
    EXPECT_NEAR (low.vocoder->centreHz (23), 6720.0, 1e-6);
    EXPECT_NEAR (low.vocoder->centreHz (0), 80.0, 1e-9);
}

// The oscillator increment per sample is the note frequency divided by the rate, capped at 0.4. At
// 22050 Hz, note 127 (12544 Hz) would need an increment of 0.569, so it plays at 0.4, which is
// 8820 Hz.
TEST (VocoderLayout, NotesAboveTheLimitPlayAtFourTenthsOfTheRate)
{
    struct Case
    {
        double rate;
        int note;
        double increment;
    };
    const Case cases[] = {
        { 22050.0, 127, 0.4 },                                            // 12544 Hz would be above 8820 Hz
        { 44100.0, 127, 440.0 * std::exp2 (58.0 / 12.0) / 44100.0 },     // below 17640 Hz: plays as asked
        { 48000.0, 69, 440.0 / 48000.0 },
    };
    for (const auto& c : cases)
    {
        VocoderFixture f (c.rate);
        f.kind = 0;
        f.chord = chordOf ({ c.note });
        f.tick (0.1f);
        // After one tick the phase equals one increment, and after two ticks it equals twice that,
        // wrapped into [0, 1); with 22050 Hz and the cap, that is 0.4 and then 0.8.
        EXPECT_NEAR (f.vocoder->oscillatorPhase (0), c.increment, 1e-12) << c.rate;
        f.tick (0.1f);
        EXPECT_NEAR (f.vocoder->oscillatorPhase (0), std::fmod (2.0 * c.increment, 1.0), 1e-12) << c.rate;
    }
}

// With the internal synth (kind 0) and an empty chord, every output sample over 0.2 s is exactly
// zero, even at full noise.
TEST (VocoderSignal, InternalSynthWithoutNotesIsSilentEvenWithNoise)
{
    for (double rate : rates)
    {
        VocoderFixture f (rate);
        f.kind = 0;
        f.noise = 1.0f;
        f.configureSpeech (24, false);
        for (int i = 0; i < static_cast<int> (0.2 * rate); ++i)
            ASSERT_EQ (f.tick (voiceToneSample (180.0, rate, i)), 0.0f) << rate << " " << i;
        // The same voice on the noise carrier is heard.
        f.kind = 2;
        float peak = 0.0f;
        for (int i = 0; i < static_cast<int> (0.2 * rate); ++i)
            peak = std::max (peak, std::abs (f.tick (voiceToneSample (180.0, rate, i))));
        EXPECT_GT (peak, 0.01f) << rate;
    }
}

// Mean power near a frequency: Hann-windowed DFT bins averaged over blocks.
double powerNear (const std::vector<float>& x, double hz, double rate)
{
    // Blocks of 2048 samples advance by half a block. Each block sums the power of five bins
    // around the bin nearest hz; for example, 1000 Hz at 48 kHz is bin 42.67, which rounds to 43,
    // so bins 41 to 45 are used. At 23.4 Hz per bin, that covers about ±47 Hz.
    constexpr int block = 2048;
    double sum = 0.0;
    int count = 0;
    for (std::size_t start = 0; start + block <= x.size(); start += block / 2)
    {
        const double centre = std::round (hz * block / rate);
        for (double bin = centre - 2.0; bin <= centre + 2.0; bin += 1.0)
        {
            double re = 0.0, im = 0.0;
            for (int i = 0; i < block; ++i)
            {
                // A Hann window keeps leakage from strong components out of the bins being
                // measured.
                const double w = 0.5 - 0.5 * std::cos (2.0 * pi * i / block);
                const double v = w * x[start + static_cast<std::size_t> (i)];
                re += v * std::cos (2.0 * pi * bin * i / block);
                im -= v * std::sin (2.0 * pi * bin * i / block);
            }
            sum += re * re + im * im;
            ++count;
        }
    }
    // The result is averaged over every block and bin, so signals of different lengths can be
    // compared.
    return sum / count;
}

TEST (VocoderSignal, SineModulatorOnNoiseShowsInItsChannelAndTheSpectrum)
{
    constexpr double rate = 48000.0;
    VocoderFixture f (rate);
    f.configureSpeech (24, false);
    // The first 0.3 s lets the envelopes settle; only the following 0.4 s is measured.
    const int settle = static_cast<int> (0.3 * rate), total = settle + static_cast<int> (0.4 * rate);
    std::vector<float> out;
    std::vector<double> envelopes (24, 0.0);
    for (int i = 0; i < total; ++i)
    {
        const float y = f.tick (sine (1000.0, rate, i));
        if (i >= settle)
        {
            out.push_back (y);
            for (int k = 0; k < 24; ++k)
                envelopes[static_cast<std::size_t> (k)] += f.vocoder->envelope (k);
        }
    }
    // Picks the channel whose centre is nearest to hz as a frequency ratio, by comparing absolute
    // log ratios; on a tie the lower index is kept.
    auto channelNear = [&] (double hz) {
        int best = 0;
        for (int k = 1; k < 24; ++k)
            if (std::abs (std::log (f.vocoder->centreHz (k) / hz)) < std::abs (std::log (f.vocoder->centreHz (best) / hz)))
                best = k;
        return static_cast<std::size_t> (best);
    };
    const double at1k = envelopes[channelNear (1000.0)];
    // 20 dB here means the summed envelope of the 1 kHz channel is at least ten times that of the
    // 250 Hz and 4 kHz channels.
    EXPECT_GE (20.0 * std::log10 (at1k / envelopes[channelNear (250.0)]), 20.0);
    EXPECT_GE (20.0 * std::log10 (at1k / envelopes[channelNear (4000.0)]), 20.0);

    const double peak = powerNear (out, 1000.0, rate);
    // 12 dB of power is a ratio of about 15.8 between the 1 kHz region and the 250 Hz and 4 kHz
    // regions of the output.
    EXPECT_GE (10.0 * std::log10 (peak / powerNear (out, 250.0, rate)), 12.0);
    EXPECT_GE (10.0 * std::log10 (peak / powerNear (out, 4000.0, rate)), 12.0);
    for (double hz : { 125.0, 500.0, 700.0, 1400.0, 2000.0, 8000.0 })
        EXPECT_GT (peak, powerNear (out, hz, rate)) << hz;
}

TEST (VocoderSignal, BankDesignSwitchGlidesWithBothBanksThenStopsTheOther)
{
    for (double rate : rates)
    {
        VocoderFixture f (rate);
        f.configureSpeech (24, false);
        for (int i = 0; i < 256; ++i)
            f.tick (voiceToneSample (180.0, rate, i));
        // While the classic bank alone is selected, the speech bank has never ticked.
        EXPECT_EQ (f.vocoder->speechTicks(), 0u);

        for (bool toSpeech : { true, false })
        {
            f.configureSpeech (24, toSpeech);
            const auto classicBefore = f.vocoder->classicTicks(), speechBefore = f.vocoder->speechTicks();
            const int tenMs = static_cast<int> (0.01 * rate);
            for (int i = 0; i < tenMs; ++i)
                f.tick (voiceToneSample (180.0, rate, i));
            // About one time constant in, both banks ran on every sample.
            const float expected = toSpeech ? 1.0f - std::exp (-1.0f) : std::exp (-1.0f);
            EXPECT_NEAR (f.vocoder->bankMix(), expected, 0.01f) << rate;
            EXPECT_EQ (f.vocoder->classicTicks() - classicBefore, static_cast<std::uint64_t> (tenMs));
            EXPECT_EQ (f.vocoder->speechTicks() - speechBefore, static_cast<std::uint64_t> (tenMs));
            // Within 0.3 s the mix lands exactly on its target and the other bank stops.
            for (int i = 0; i < static_cast<int> (0.3 * rate); ++i)
                f.tick (voiceToneSample (180.0, rate, i));
            EXPECT_EQ (f.vocoder->bankMix(), toSpeech ? 1.0f : 0.0f) << rate;
            const auto classicSettled = f.vocoder->classicTicks(), speechSettled = f.vocoder->speechTicks();
            for (int i = 0; i < 100; ++i)
                f.tick (voiceToneSample (180.0, rate, i));
            // Once the mix sits exactly on its target, only the selected bank ticks: 100 ticks on
            // it and none on the other.
            EXPECT_EQ (f.vocoder->classicTicks() - classicSettled, toSpeech ? 0u : 100u) << rate;
            EXPECT_EQ (f.vocoder->speechTicks() - speechSettled, toSpeech ? 100u : 0u) << rate;
        }
    }
}

// There are two speech instances, indexed heard and 1 - heard. A band-count change designs the new
// count into one of them and crossfades toward it, and the crossfade value is the weight of the
// new instance.
TEST (VocoderSignal, SecondBandCountChangeFadesFromTheDominantInstance)
{
    for (double rate : rates)
    {
        VocoderFixture f (rate);
        f.configureSpeech (24, true);
        for (int i = 0; i < static_cast<int> (0.2 * rate); ++i)
            f.tick (voiceToneSample (180.0, rate, i));
        const int heard = f.vocoder->activeSpeech();
        EXPECT_EQ (f.vocoder->speechCrossfade(), 1.0f);

        f.configureSpeech (48, true);
        // The first change designs 48 bands into the other instance and marks the one that was
        // playing as previous.
        EXPECT_EQ (f.vocoder->previousSpeech(), heard);
        for (int i = 0; i < static_cast<int> (0.005 * rate); ++i)
            f.tick (voiceToneSample (180.0, rate, i));
        // After 5 ms the new instance still has less than half the weight.
        EXPECT_LT (f.vocoder->speechCrossfade(), 0.5f);

        // 5 ms later the original instance still dominates: the fade starts from it again.
        f.configureSpeech (64, true);
        EXPECT_EQ (f.vocoder->previousSpeech(), heard) << rate;
        EXPECT_EQ (f.vocoder->activeSpeech(), 1 - heard) << rate;
        // The 24-band instance keeps its design, and the 64-band request replaces the 48-band
        // design in the other instance, with the crossfade restarted at 0.
        EXPECT_EQ (f.vocoder->speechBandCount (heard), 24);
        EXPECT_EQ (f.vocoder->speechBandCount (1 - heard), 64);
        EXPECT_EQ (f.vocoder->speech (1 - heard).bandCount(), 64);
        EXPECT_EQ (f.vocoder->speechCrossfade(), 0.0f);
        float envelope = 0.0f;
        for (int k = 0; k < 24; ++k)
            envelope += f.vocoder->speech (heard).channelEnvelope (k);
        EXPECT_GT (envelope, 0.0f) << rate; // its running state kept, not cleared

        // Past the middle of the fade, a change fades from the new instance.
        for (int i = 0; i < static_cast<int> (0.015 * rate); ++i)
            f.tick (voiceToneSample (180.0, rate, i));
        // 15 ms later the crossfade is past 0.5, so the 64-band instance becomes previous and the
        // formerly heard instance is redesigned to 32 bands.
        f.configureSpeech (32, true);
        EXPECT_EQ (f.vocoder->previousSpeech(), 1 - heard) << rate;
        EXPECT_EQ (f.vocoder->speechBandCount (heard), 32);
    }
}

TEST (VocoderSignal, TalkBoxJoinsAfterItsFirstAnalysisAndLeavesCleanly)
{
    constexpr double rate = 48000.0;
    VocoderFixture f (rate);
    f.configureSpeech (24, false);
    // A nonzero vocoderTract brings in the talk box, which the test expects to be active and
    // ready, at full mix, within 0.2 s.
    f.state.set (ui::vocoderTract, 100.0f);
    for (int i = 0; i < static_cast<int> (0.2 * rate); ++i)
        f.tick (voiceToneSample (180.0, rate, i));
    EXPECT_TRUE (f.vocoder->talkboxActive());
    EXPECT_TRUE (f.vocoder->talkbox().ready());
    EXPECT_NEAR (f.vocoder->talkboxMix(), 1.0f, 1e-3f);

    // Off the vocoder tab the talk box fades out, then is cleared and stops.
    f.state.set (ui::ensembleTab, 0.0f);
    for (int i = 0; i < static_cast<int> (0.5 * rate); ++i)
        f.tick (voiceToneSample (180.0, rate, i));
    EXPECT_FALSE (f.vocoder->talkboxActive());
    EXPECT_EQ (f.vocoder->talkboxMix(), 0.0f);
    // Leaving the tab clears the talk box's analysis as well as its mix, so it is no longer ready.
    EXPECT_FALSE (f.vocoder->talkbox().ready());
}

TEST (VocoderSignal, ExtremeInputsStayBoundedAndTheVocoderRecovers)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e6f, -1.0e6f };
    for (double rate : rates)
    {
        // Each run builds a fresh fixture, so the clean run and the recovered run differ only in
        // the stretch of bad input.
        auto run = [&] (bool withBadInput) {
            VocoderFixture f (rate);
            f.kind = 1; // external carrier, so the bad values reach the carrier path too
            f.configureSpeech (100, true);
            f.state.set (ui::vocoderTract, 60.0f);
            f.state.set (ui::carrierModel, 2.0f);
            f.state.set (ui::carrierArticulation, 50.0f);
            if (withBadInput)
                for (float b : bad)
                    for (int i = 0; i < 512; ++i)
                    {
                        // The vocoder is called directly so that the bad value also reaches the
                        // last argument, which the fixture otherwise fixes at 200; the noise level
                        // is 1 and the carrier kind is 1.
                        const float y = f.vocoder->tick (b, b, 1, 0, 1.0f, 1.0f, f.chord, 440.0, &f.state, b);
                        EXPECT_TRUE (std::isfinite (y));
                        // Each of the five bad values is held for 512 samples, and every output
                        // sample must be finite and within ±16.
                        EXPECT_LE (std::abs (y), 16.0f);
                    }
            f.state.set (ui::vocoderDesign, 0.0f);
            double power = 0.0;
            // The 80 ms releases of envelopes pushed to the limit fade within a second.
            const int total = static_cast<int> (1.2 * rate);
            for (int i = 0; i < total; ++i)
            {
                const float y = f.tick (voiceToneSample (180.0, rate, i), sine (300.0, rate, i));
                EXPECT_TRUE (std::isfinite (y));
                // Only the last 0.2 s of the 1.2 s run is summed, after the releases have had a
                // second to fade.
                if (i >= total - static_cast<int> (0.2 * rate))
                    power += static_cast<double> (y) * y;
            }
            return power;
        };
        const double clean = run (false), recovered = run (true);
        EXPECT_GT (clean, 0.0);
        // The recovered power must be within 10 % of the clean power.
        EXPECT_NEAR (recovered / clean, 1.0, 0.1) << rate;
    }
}

TEST (VocoderRealtime, RunningOperationsAllocateNothingAndStillControlsRedesignNothing)
{
    VocoderFixture f (48000.0);
    f.kind = 0;
    f.chord = chordOf ({ 57, 61, 64 });
    f.state.set (ui::vocoderTract, 50.0f);
    f.state.set (ui::carrierModel, 1.0f);
    f.state.set (ui::vocoderCarrierStyle, 2.0f);
    f.vocoder->configure (32, 10.0f, 80.0f);
    f.configureSpeech (100, true);
    // Filter design counts are taken before the allocation scope, so that later redesigns can be
    // counted.
    const auto classicDesigns = f.vocoder->designCount();
    const auto speechDesigns = f.vocoder->speech (f.vocoder->activeSpeech()).designCount();
    std::uint64_t stillClassic = 0, stillSpeech = 0;
    {
        talvery::test::AllocationScope scope;
        for (int i = 0; i < 9600; ++i)
        {
            // Every 32 samples the same settings are applied again, 300 times over 0.2 s;
            // unchanged values must not trigger a redesign.
            if (i % 32 == 0)
            {
                f.vocoder->configure (32, 10.0f, 80.0f);
                f.configureSpeech (100, true);
            }
            f.tick (voiceToneSample (180.0, 48000.0, i));
        }
        stillClassic = f.vocoder->designCount();
        stillSpeech = f.vocoder->speech (f.vocoder->activeSpeech()).designCount();
        // Real changes to bank, band count and timing, ticking on the new settings, and reset must
        // also run inside the scope without allocating or freeing memory.
        f.configureSpeech (80, false);
        f.vocoder->configure (16, 20.0f, 100.0f);
        for (int i = 0; i < 960; ++i)
            f.tick (voiceToneSample (180.0, 48000.0, i));
        f.vocoder->reset();
        EXPECT_EQ (scope.allocations(), 0u);
        EXPECT_EQ (scope.deallocations(), 0u);
    }
    // The still stretch redesigned nothing; the changes afterwards did.
    EXPECT_EQ (stillClassic, classicDesigns);
    EXPECT_EQ (stillSpeech, speechDesigns);
    EXPECT_GT (f.vocoder->designCount(), classicDesigns);
    // These are the same values as the last configure, so this call and the next one leave the
    // design count unchanged.
    f.vocoder->configure (16, 20.0f, 100.0f);
    const auto after = f.vocoder->designCount();
    f.vocoder->configure (16, 20.0f, 100.0f);
    EXPECT_EQ (f.vocoder->designCount(), after);
}
} // namespace
