/*
 * Tests the spectral voice and the stretch beneath it, from the sizes derived from rate and
 * latency, through the choice between silence, dry, crossfaded and processed output, to the pitch
 * and envelope a listener would measure. runVoice pushes a mono harmonic tone through one voice a
 * sample at a time and records both outputs beside the input it fed. The lower half drives single
 * spectral steps of the stretch on hand-built spectra through PrecisionStretchProbe, whose
 * reference members alias the stretch's own working data. Probe calls must come in the stretch's
 * order: block() latches the flags and parameters before finish, findPeaks, the output map,
 * formants or the synthesis passes read them.
 */
#include "engine/PrecisionStretch.h"
#include "engine/SpectralVoice.h"
#include "support/AllocationCounter.h"
#include "support/VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

using talvery::dsp::SpectralVoice;
using talvery::spectral::PrecisionStretch;
namespace test = talvery::test;

namespace talvery::spectral
{
// Reaches the stretch's spectral working data and steps, so that one step can
// be run on a spectrum made up for it.
struct PrecisionStretchProbe
{
    // Binds every reference to the given stretch, so the probe must not outlive it. K and fftSize
    // are copied by value here, so they go stale if the stretch is later configured with another
    // size.
    explicit PrecisionStretchProbe (PrecisionStretch& s)
        : stretch (s), K (s.K), fftSize (static_cast<float> (s.stft.fftSize)), bands (s.bands),
          predictions (s.predictions), partials (s.partials), previousPartials (s.previousPartials), peaks (s.peaks),
          peakCount (s.peakCount), outputMap (s.outputMap), nearestPeak (s.nearestPeak), totalEnergy (s.totalEnergy),
          smoothedEnergy (s.smoothedEnergy), formantEnvelope (s.formantEnvelope), binFrequency (s.binFrequency),
          randomState (s.randomState), blockCount (s.blockCount), timeFactor (s.timeFactor)
    {
    }

    // A block's flags and parameter copies, as a block start would latch them.
    void block (float transpose, float hint, bool pitch, bool formants, float formantFactor = 1.0f,
                bool compensation = false, float formantBase = 0.0f)
    {
        stretch.blockTranspose = transpose;
        stretch.blockTonalityLimit = 1.0f;
        stretch.blockPitchHint = hint;
        stretch.blockFormantFactor = formantFactor;
        stretch.blockFormantInverse = 1.0f / formantFactor;
        stretch.blockFormantCompensation = compensation;
        stretch.blockFormantBase = formantBase;
        stretch.pitchActive = pitch;
        stretch.formantsActive = formants;
        // blockCount 2 makes partials stamped with block 1 count as the previous block and those
        // stamped 0 as older; the carry test relies on exactly that split. A time factor of 1
        // marks a steady block rather than the first after a reset.
        stretch.newSpectrum = true;
        stretch.blockCount = 2;
        stretch.timeFactor = 1.0f;
    }

    // An open peak as findPeaks leaves it, then finished.
    void finish (float weightedBin, float energy, int maxBand, float maxEnergy, int harmonic = 0, int channel = 0)
    {
        // The open peak's accumulators are handed over as sums, so its centroid is weightedBin /
        // energy: passing 20 and 2 gives a centroid at bin 10.
        stretch.peakOpen = true;
        stretch.peakWeightedBin = weightedBin;
        stretch.peakEnergy = energy;
        stretch.peakMaxEnergy = maxEnergy;
        stretch.peakMaxBand = maxBand;
        stretch.peakMaxChannel = channel;
        stretch.peakHarmonic = harmonic;
        stretch.finishPeak();
    }

    // Bands and predictions are stored channel-major, so channel c's band k sits at c * K + k;
    // with K 768, channel 1's band 30 is entry 798.
    PrecisionStretch::Band& band (int c, std::size_t k) { return bands[static_cast<std::size_t> (c) * K + k]; }
    PrecisionStretch::Prediction& prediction (int c, std::size_t k) { return predictions[static_cast<std::size_t> (c) * K + k]; }
    // Runs each step over all its slice indices in one go, without audio in between; the peak test
    // shows the 32 findPeaks slices together cover the whole spectrum.
    void energies() { for (std::uint64_t s = 0; s < 32; ++s) stretch.smoothEnergy (s); }
    void findPeaks() { for (std::size_t j = 0; j < 32; ++j) stretch.findPeaks (j); }
    void outputMapUpdate() { stretch.updateOutputMap(); }
    void formants() { for (std::uint64_t s = 0; s < 320; ++s) stretch.updateFormants (s); }
    void passA() { for (int c = 0; c < stretch.channels; ++c) for (std::size_t j = 0; j < 32; ++j) stretch.synthesisA (static_cast<std::size_t> (c), j); }
    // Pass B, after the neighbour inputs pass A would have interpolated.
    void passB (std::size_t slice)
    {
        // Every channel's neighbours are interpolated across all 32 slices before synthesis runs
        // on a single slice. With K 768, slice 1 covers bands 24 to 47.
        for (int c = 0; c < stretch.channels; ++c)
            for (std::size_t j = 0; j < 32; ++j)
                stretch.interpolateNeighbours (static_cast<std::size_t> (c), j);
        stretch.synthesisB (slice);
    }

    // The references give tests read and write access to private state; writing through them skips
    // whatever checks the stretch's own setters would make.
    PrecisionStretch& stretch;
    std::size_t K;
    float fftSize;
    std::vector<PrecisionStretch::Band>& bands;
    std::vector<PrecisionStretch::Prediction>& predictions;
    std::vector<PrecisionStretch::PartialPhase>& partials;
    std::vector<PrecisionStretch::PartialPhase>& previousPartials;
    std::vector<PrecisionStretch::Peak>& peaks;
    std::size_t& peakCount;
    std::vector<PrecisionStretch::PitchMapPoint>& outputMap;
    std::vector<std::uint32_t>& nearestPeak;
    std::vector<float>& totalEnergy;
    std::vector<float>& smoothedEnergy;
    std::vector<float>& formantEnvelope;
    std::vector<float>& binFrequency;
    std::uint32_t& randomState;
    std::uint64_t& blockCount;
    float& timeFactor;
};
} // namespace talvery::spectral

using talvery::spectral::PrecisionStretchProbe;
using Complex = std::complex<float>;

namespace
{
// Every voice and stretch test here runs at this rate, so the millisecond figures below are
// counted in samples of it.
constexpr double rate = 48000.0;

// The voice's left and right output and the exact input fed to it, all of equal length.
struct Trace
{
    std::vector<float> left, right, input;
};

// One voice over `length` samples of a 220 Hz voice-like tone starting at
// `inputStart` (plus `lead` at sample 0), with the shift given per tick.
Trace runVoice (int n, std::size_t length, std::size_t inputStart, const std::function<double (std::size_t)>& pitch,
                const std::function<double (std::size_t)>& formant, float lead = 0.0f, float hz = 220.0f)
{
    // The tone is always 220 Hz with harmonic h at 0.3 / h. The hz argument is only the pitch
    // handed to the voice, not the tone's frequency.
    const auto tone = test::harmonicTone (rate, length, 220.0, [] (int h) { return 0.3 / h; });
    SpectralVoice voice;
    EXPECT_TRUE (voice.prepare (rate, n, 0));
    // The input starts as zeros, so everything before inputStart is exact silence.
    Trace t { std::vector<float> (length), std::vector<float> (length), std::vector<float> (length, 0.0f) };
    for (std::size_t i = inputStart; i < length; ++i)
        t.input[i] = tone[i - inputStart];
    // A single tiny nonzero sample at 0 lets the voice see input from the very start while the
    // sound barely changes.
    if (lead != 0.0f)
        t.input[0] = lead;
    for (std::size_t i = 0; i < length; ++i)
    {
        // Both channels get the same mono sample, and tick overwrites them in place with the
        // output.
        float l = t.input[i], r = t.input[i];
        voice.tick (l, r, pitch (i), formant (i), hz, false);
        t.left[i] = l;
        t.right[i] = r;
    }
    return t;
}

// Wraps a fixed amount as a per-tick control, for the runs whose pitch or formant never moves.
std::function<double (std::size_t)> constant (double v)
{
    return [v] (std::size_t) { return v; };
}

double db (double x)
{
    // The 1e-12 offset keeps silence finite: a zero amplitude reads as -240 dB instead of minus
    // infinity.
    return 20.0 * std::log10 (x + 1e-12);
}
} // namespace

// ---------------------------------------------------------------------------
// Sizes and preparation.

TEST (SpectralVoice, SizesFollowTheRateAndWindow)
{
    struct Case
    {
        double rate;
        int n, interval, block, fft, align, analysis;
    };
    // The table shows interval = N / 5 rounded down, block = 4 intervals, analysis latency = 2
    // intervals and alignDelay = N - 5 intervals. For 44100 Hz and N 5292: 5292 / 5 = 1058.4 gives
    // interval 1058, block 4232, latency 2116 and align 5292 - 5290 = 2. In each row the FFT size
    // is at least the block.
    const Case cases[] = {
        { 48000.0, 5760, 1152, 4608, 5120, 0, 2304 }, { 48000.0, 2880, 576, 2304, 2560, 0, 1152 },
        { 48000.0, 1920, 384, 1536, 1536, 0, 768 },   { 44100.0, 5292, 1058, 4232, 5120, 2, 2116 },
        { 44100.0, 2646, 529, 2116, 2560, 1, 1058 },  { 44100.0, 1764, 352, 1408, 1536, 4, 704 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, N " << c.n);
        SpectralVoice voice;
        ASSERT_TRUE (voice.prepare (c.rate, c.n, 0));
        const auto s = voice.sizes();
        EXPECT_EQ (s.interval, c.interval);
        EXPECT_EQ (s.block, c.block);
        EXPECT_EQ (s.fftSize, c.fft);
        EXPECT_EQ (s.alignDelay, c.align);
        EXPECT_EQ (voice.analysisLatency(), c.analysis);
    }

    // Voice k starts k tenths of an interval ahead; slot numbers outside 0..9 are held there.
    for (const auto& [slot, preRoll] : { std::pair { 0, 0 }, { 9, 9 * 1152 / 10 }, { 12, 9 * 1152 / 10 }, { -3, 0 }, { 4, 460 } })
    {
        // Pre-roll is slot x interval / 10, rounded down, with the slot held to 0..9. For slot 4
        // that is 4 x 1152 / 10 = 460.8, so 460; slot 12 acts as 9 and -3 as 0.
        SpectralVoice voice;
        ASSERT_TRUE (voice.prepare (48000.0, 5760, slot));
        EXPECT_EQ (voice.sizes().preRoll, preRoll) << slot;
    }

    // The ends of the rate range, and a latency with no interval in it.
    SpectralVoice voice;
    // 320 samples at 8 kHz gives an interval of 64, the low end that must still prepare.
    EXPECT_TRUE (voice.prepare (8000.0, 320, 0));
    EXPECT_TRUE (voice.prepare (192000.0, 23040, 0));
    EXPECT_FALSE (voice.prepare (4, 4, 0));
    EXPECT_FALSE (voice.prepare (48000.0, 4, 0));
    // The successful prepare at 192 kHz came earlier, so a failing prepare must also clear the
    // ready state and the sizes it left behind, not just return false.
    EXPECT_FALSE (voice.isReady());
    EXPECT_EQ (voice.analysisLatency(), 0);
    EXPECT_EQ (voice.sizes().interval, 0);
    EXPECT_FALSE (voice.prepare (std::numeric_limits<double>::quiet_NaN(), 1920, 0));
}

// ---------------------------------------------------------------------------
// Output selection: which path the voice plays, and its two 5 ms transitions.

TEST (SpectralVoice, OutputSelection)
{
    // At 48 kHz, 1920 samples is 40 ms and 240 samples is the 5 ms ramp.
    const int n = 1920;
    const std::size_t fade = 240, length = 5 * n;
    struct Case
    {
        const char* name;
        std::function<void()> check;
    };
    const Case cases[] = {
        { "a shift from the start stays silent until input + N, then ramps in over 5 ms",
          [&] {
              const std::size_t start = 1000;
              const auto main = runVoice (n, length, start, constant (5.0), constant (0.0));
              // The same stretch input, but the voice's own input starts at 0, so its ramp is over.
              const auto twin = runVoice (n, length, start, constant (5.0), constant (0.0), 1e-19f);
              // Exact zeros through start + N inclusive, not merely quiet output, since the ramp
              // gain is 0 at that sample.
              for (std::size_t i = 0; i <= start + n; ++i)
                  ASSERT_TRUE (main.left[i] == 0.0f && main.right[i] == 0.0f) << i;
              double wet = 0.0;
              for (std::size_t i = start + n; i < length; ++i)
              {
                  // A linear gain from start + N: 120 samples later g is 0.5, and from 240 samples
                  // on it stays at 1.
                  const double g = std::min (static_cast<double> (i - start - n) / fade, 1.0);
                  ASSERT_NEAR (main.left[i], g * twin.left[i], 1e-5) << i;
                  ASSERT_NEAR (main.right[i], g * twin.right[i], 1e-5) << i;
                  wet += std::abs (twin.left[i]);
              }
              // The twin must carry real signal, or the ramp comparison above would pass on
              // silence.
              EXPECT_GT (wet / static_cast<double> (length - start - n), 0.05);
          } },
        { "a shift asked after N samples of input crossfades over 5 ms and never returns",
          [&] {
              // With N 1920, the shift is asked at 3847 and withdrawn at 5867, just over N samples
              // later.
              const std::size_t asked = 2 * n + 7, back = asked + n + 100;
              const auto pitch = [&] (std::size_t i) { return i >= asked && i < back ? 7.0 : 0.0; };
              const std::size_t longer = back + 4 * n;
              const auto main = runVoice (n, longer, 0, pitch, constant (0.0));
              // Latched on tick 1, between control updates: the same stretch, already on its processed path.
              const auto twin = runVoice (n, longer, 0, [&] (std::size_t i) { return i == 1 ? 1.0 : pitch (i); }, constant (0.0));
              double differs = 0.0;
              for (std::size_t i = 0; i < longer; ++i)
              {
                  // The dry path is the input delayed by exactly N samples.
                  const float dry = i >= static_cast<std::size_t> (n) ? main.input[i - n] : 0.0f;
                  if (i < asked)
                  {
                      ASSERT_EQ (main.left[i], dry) << i;
                      continue;
                  }
                  const float wet = twin.left[i];
                  // The crossfade weight is (i - asked + 1) / 240: 1/240 at the asking sample and
                  // 239/240 at asked + 238. From asked + 239 on the output is the processed path
                  // alone.
                  if (i < asked + fade - 1)
                  {
                      const double t = static_cast<double> (i - asked + 1) / fade;
                      ASSERT_NEAR (main.left[i], t * wet + (1.0 - t) * dry, 1e-6) << i;
                      // The crossfade must stay between its two ends, which a wrong weight or sign
                      // would break.
                      ASSERT_GE (main.left[i], std::min (dry, wet) - 1e-6f) << i;
                      ASSERT_LE (main.left[i], std::max (dry, wet) + 1e-6f) << i;
                  }
                  else
                      ASSERT_EQ (main.left[i], wet) << i;
                  // From two windows after the shift returns to 0, the output still differs from
                  // dry: once latched, the voice stays on its processed path.
                  if (i >= back + 2 * n)
                      differs += std::abs (main.left[i] - dry);
              }
              EXPECT_GT (differs, 1.0); // back at 0, still processed
          } },
        { "pitch 0 with formant -3 latches; so does (NaN, -3), and (NaN, 0) does not",
          [&] {
              const double nan = std::numeric_limits<double>::quiet_NaN();
              const auto formantOnly = runVoice (n, length, 0, constant (0.0), constant (-3.0));
              const auto nanFormant = runVoice (n, length, 0, constant (nan), constant (-3.0));
              const auto nanOnly = runVoice (n, length, 0, constant (nan), constant (0.0));
              // A NaN pitch acts as 0, so pairing it with formant -3 matches the plain
              // formant-only run sample for sample.
              EXPECT_EQ (nanFormant.left, formantOnly.left);
              double differs = 0.0;
              for (std::size_t i = 0; i < length; ++i)
              {
                  const float dry = i >= static_cast<std::size_t> (n) ? formantOnly.input[i - n] : 0.0f;
                  // NaN pitch with no formant shift never latches, so the output is exactly the
                  // delayed dry input.
                  ASSERT_EQ (nanOnly.left[i], dry) << i;
                  ASSERT_TRUE (std::isfinite (formantOnly.left[i]));
                  // The formant path is silent through sample N inclusive, like a shift asked from
                  // the start.
                  if (i < static_cast<std::size_t> (n) + 1)
                      ASSERT_EQ (formantOnly.left[i], 0.0f) << i;
                  differs += std::abs (formantOnly.left[i] - dry);
              }
              EXPECT_GT (differs, 1.0);
          } },
        { "amounts beyond the range act as its ends",
          [&] {
              // Clamping shows in identical outputs: pitch 30 acts as 24, formant -9 as -6 and
              // formant 15 as 12.
              EXPECT_EQ (runVoice (n, 3 * n, 0, constant (30.0), constant (0.0)).left,
                         runVoice (n, 3 * n, 0, constant (24.0), constant (0.0)).left);
              EXPECT_EQ (runVoice (n, 3 * n, 0, constant (0.0), constant (-9.0)).left,
                         runVoice (n, 3 * n, 0, constant (0.0), constant (-6.0)).left);
              EXPECT_EQ (runVoice (n, 3 * n, 0, constant (0.0), constant (15.0)).left,
                         runVoice (n, 3 * n, 0, constant (0.0), constant (12.0)).left);
          } },
        { "a change takes effect at the next multiple of 32",
          [&] {
              // Controls are read only at multiples of 32. A change at 2021 falls inside the 32
              // samples from 2016, so it first counts at 2048, exactly like the change made at
              // 2048 (64 x 32).
              const auto early = runVoice (n, length, 0, [] (std::size_t i) { return i < 2021 ? 3.0 : 7.0; }, constant (0.0));
              const auto onTime = runVoice (n, length, 0, [] (std::size_t i) { return i < 2048 ? 3.0 : 7.0; }, constant (0.0));
              const auto never = runVoice (n, length, 0, constant (3.0), constant (0.0));
              EXPECT_EQ (early.left, onTime.left);
              // The change must still take effect, or equality with onTime would prove nothing.
              EXPECT_NE (early.left, never.left);
          } },
    };
    // SCOPED_TRACE tags any failure inside a case with that case's name.
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.check();
    }
}

TEST (SpectralVoice, TickAndResetAllocateNothing)
{
    SpectralVoice voice;
    // Slot 7 gives a nonzero pre-roll, so the offset start path is covered too.
    ASSERT_TRUE (voice.prepare (rate, 1920, 7));
    const auto tone = test::harmonicTone (rate, 6000, 180.0, [] (int h) { return 0.2 / h; });
    std::uint64_t allocations = 0;
    {
        // Only allocations made while the scope lives are counted, so the tone and the prepare
        // above stay out of the count.
        test::AllocationScope scope;
        for (int round = 0; round < 2; ++round)
        {
            for (std::size_t i = 0; i < tone.size(); ++i)
            {
                float l = tone[i], r = 0.5f * tone[i];
                // Halfway through, pitch flips from +5 to -7, and the last flag runs 700 samples
                // on and 300 off in every thousand, so both flag states and a shift change are
                // exercised.
                voice.tick (l, r, i < 3000 ? 5.0 : -7.0, -2.0, 180.0f, i % 1000 < 700);
            }
            // Reset sits inside the scope and inside the loop, so it must not allocate either, and
            // the second round replays from a reset state.
            voice.reset();
        }
        allocations = scope.allocations();
    }
    EXPECT_EQ (allocations, 0u);
}

// ---------------------------------------------------------------------------
// What a listener hears.

TEST (SpectralVoice, OctaveUpWithoutHintAtEachWindow)
{
    for (const int n : { 5760, 2880, 1920 })
    {
        // One second of input, so the measurement below starts well after any window's latency.
        const auto out = runVoice (n, 48000, 0, constant (12.0), constant (0.0));
        // Measured over 8000 samples from 30000, within 5 cents of 440 Hz, the octave above the
        // 220 Hz tone.
        EXPECT_NEAR (test::cents (test::measureF0 (out.left, 30000, 8000, rate), 440.0), 0.0, 5.0) << n;
        EXPECT_NEAR (test::cents (test::measureF0 (out.right, 30000, 8000, rate), 440.0), 0.0, 5.0) << n;
    }
}

// The formant base is the caller's pitch (no hint): the spectral envelope stays
// where it was while the harmonics move an octave up.
TEST (SpectralVoice, OctaveUpKeepsTheEnvelope)
{
    const std::size_t start = 30000, length = 8192;
    const auto out = runVoice (5760, 48000, 0, constant (12.0), constant (0.0));
    // Output harmonic h at 440h Hz is compared with the input level at that same frequency (input
    // harmonic 2h), so the spectral envelope stays in place while the harmonics move.
    for (int h = 1; h <= 10; ++h)
        EXPECT_NEAR (db (test::amplitudeAt (out.left, start, length, rate, 440.0 * h)),
                     db (test::amplitudeAt (out.input, start, length, rate, 440.0 * h)), 1.5)
            << "output harmonic " << h;
}

TEST (SpectralVoice, FormantShiftMovesTheEnvelope)
{
    const std::size_t start = 30000, length = 8192;
    // Builds a 100 Hz tone with the given harmonic levels and runs a voice with pitch 0 and the
    // given formant shift, telling it the pitch is 100 Hz.
    const auto tone = [&] (const std::function<double (int)>& level, double formant) {
        SpectralVoice voice;
        EXPECT_TRUE (voice.prepare (rate, 5760, 0));
        Trace t { {}, {}, test::harmonicTone (rate, 48000, 100.0, level) };
        for (float x : t.input)
        {
            float l = x, r = x;
            voice.tick (l, r, 0.0, formant, 100.0f, false);
            t.left.push_back (l);
        }
        return t;
    };
    // +12: the envelope stretches by two, so even harmonic h takes harmonic h / 2's level.
    const auto up = tone ([] (int h) { return 0.3 / h; }, 12.0);
    // Output harmonic h is compared with the input at 50h Hz: output harmonic 4 at 400 Hz must
    // match the input's 200 Hz level.
    for (int h = 2; h <= 40; h += 2)
        EXPECT_NEAR (db (test::amplitudeAt (up.left, start, length, rate, 100.0 * h)),
                     db (test::amplitudeAt (up.input, start, length, rate, 50.0 * h)), 1.5)
            << "output harmonic " << h;
    // A formant shift alone must leave the fundamental within 5 cents of 100 Hz.
    EXPECT_NEAR (test::cents (test::measureF0 (up.left, start, 4000, rate), 100.0), 0.0, 5.0);

    // -3: one broad formant at 1 kHz moves down by three semitones.
    const auto down = tone ([] (int h) { return 0.05 * test::resonate (100.0 * h, 1000.0, 250.0); }, -3.0);
    EXPECT_NEAR (test::envelopePeak (down.input, start, length, rate, 100.0, 4000.0), 1000.0, 10.0);
    // Three semitones down moves 1000 Hz to 1000 x 2^(-1/4), about 841 Hz. The wide tolerance
    // reflects the 100 Hz spacing of the harmonics that sample the envelope.
    EXPECT_NEAR (test::envelopePeak (down.left, start, length, rate, 100.0, 4000.0), 1000.0 * std::exp2 (-3.0 / 12.0), 100.0);
}

// The stretch alone, an octave up with no formant compensation: partials keep
// their energy wherever they land below 0.45 x rate.
TEST (PrecisionStretchSpectrum, OctaveUpKeepsPartialEnergy)
{
    // At 700 Hz, the loop below checks partials while 2 x h x 700 < 21600, which is h = 1 to 15.
    const double f0 = 700.0;
    const std::size_t length = 48000, start = 30000, window = 8192;
    const auto x = test::harmonicTone (rate, length, f0, [] (int h) { return 0.4 / (1.0 + 0.3 * h); });
    PrecisionStretch stretch;
    // Two channels with 2304 and 576, the window and interval sizes the voice uses at N 2880.
    stretch.configure (2, 2304, 576, true);
    stretch.skipSilentChannels = true;
    stretch.snapshotsEnabled = true;
    stretch.transposeFactor = 2.0f;
    stretch.tonalityLimit = 1.0f;
    stretch.reset (0);
    std::vector<float> y (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        // Only the left channel carries signal; the right is fed silence, one sample per process
        // call.
        float in[2] = { x[i], 0.0f }, out[2] = {};
        const float* inputs[2] = { &in[0], &in[1] };
        float* outputs[2] = { &out[0], &out[1] };
        stretch.process (inputs, outputs, 1);
        y[i] = out[0];
    }
    // With no formant compensation set, the last block must not have run the formant steps, so the
    // levels show the bare transposition.
    EXPECT_FALSE (stretch.blockFormantsActive());
    for (int h = 1; 2.0 * h * f0 < 0.45 * rate; ++h)
        EXPECT_NEAR (db (test::amplitudeAt (y, start, window, rate, 2.0 * h * f0)),
                     db (test::amplitudeAt (x, start, window, rate, h * f0)), 1.0)
            << "partial " << h;
}

// ---------------------------------------------------------------------------
// The spectral steps on spectra made up for them (FFT 1536, K 768, I 384).

namespace
{
// Members initialise in declaration order, so the stretch exists before the probe is built from
// it.
struct SpectrumFixture : testing::Test
{
    // The comma expression configures the stretch before the probe constructor copies K and the
    // FFT size; built unconfigured, the probe would hold stale sizes.
    SpectrumFixture() : probe ((stretch.configure (2, 1536, 384, true), stretch)) {}

    PrecisionStretch stretch;
    PrecisionStretchProbe probe;
};
} // namespace

TEST_F (SpectrumFixture, FinishedPeaksTakeTheirPositionsByRule)
{
    const float fft = probe.fftSize;
    ASSERT_EQ (probe.K, 768u);
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    struct Case
    {
        const char* name;
        float transpose, hint;
        float centroid;
        int maxBand, harmonic;
        float phaseAdvance; // input phase gained over the previous input's; NaN: no previous input
        float inputBin, outputBin;
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    // The refined frequency in cycles per sample is the centre of bin 100 (100.5 / 1536) plus 0.5
    // rad of extra phase over the 384-sample hop over 2 pi. That is 100.5 + 0.318, about 100.82
    // bins.
    const float refined = (100.5f / fft + 0.5f / (384.0f * twoPi));
    // Every row follows outputBin = inputBin + (transpose - 1) x frequency x fft. The frequency is
    // the refined one when the centroid lies within three bands of the loudest band and that value
    // is positive; otherwise it is (centroid + 0.5) / fft. Row three: 96.5 is 3.5 bands from 100,
    // so 96.5 + 97 = 193.5. For the hint row, frequency is 3 x 0.01, so inputBin = 46.08 - 0.5.
    const Case cases[] = {
        { "centroid without previous input", 1.0f, 0.0f, 10.0f, 10, 0, none, 10.0f, 10.0f },
        { "refined frequency near the centroid", 2.0f, 0.0f, 99.5f, 100, 0, 0.5f, 99.5f, 99.5f + refined * fft },
        { "refined frequency over three bands away", 2.0f, 0.0f, 96.5f, 100, 0, 0.5f, 96.5f, 2.0f * 96.5f + 0.5f },
        { "refined frequency not positive", 2.0f, 0.0f, 0.2f, 0, 0, -3.0f, 0.2f, 2.0f * 0.2f + 0.5f },
        { "harmonic 3 of the hint, whatever its centroid", 2.0f, 0.01f, 50.0f, 50, 3, 0.5f, 0.03f * fft - 0.5f,
          0.06f * fft - 0.5f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        probe.block (c.transpose, c.hint, true, false);
        probe.peakCount = 0;
        auto& band = probe.band (0, static_cast<std::size_t> (c.maxBand));
        // The input phase is 0.25 plus the advance, and the previous input sits at 0.25. With a
        // NaN advance the previous input is zero, which stands for no earlier frame.
        band.input = std::polar (1.0f, 0.25f + (std::isnan (c.phaseAdvance) ? 0.0f : c.phaseAdvance));
        band.previousInput = std::isnan (c.phaseAdvance) ? Complex {} : std::polar (1.0f, 0.25f);
        // A weighted bin of twice the centroid with energy 2 puts the centroid where the row says,
        // with a maximum energy of 1 in the chosen band.
        probe.finish (c.centroid * 2.0f, 2.0f, c.maxBand, 1.0f, c.harmonic);
        ASSERT_EQ (probe.peakCount, 1u);
        EXPECT_NEAR (probe.peaks[0].inputBin, c.inputBin, 1e-3f);
        EXPECT_NEAR (probe.peaks[0].outputBin, c.outputBin, 1e-3f);
        EXPECT_NEAR (std::abs (probe.peaks[0].inputPhase - band.input), 0.0f, 1e-6f);
        // Clearing the band keeps its input and previous input out of the next row.
        band = {};
    }

    // Two peaks whose output bins would come closer than 0.125 bin are pushed apart to exactly that.
    probe.block (1.0f, 0.0f, true, false);
    probe.peakCount = 0;
    // The second centroid at 10.05 would land 0.05 bin above the first, so it is pushed up to 10 +
    // 0.125.
    probe.finish (10.0f, 1.0f, 10, 1.0f);
    probe.finish (10.05f, 1.0f, 11, 1.0f);
    ASSERT_EQ (probe.peakCount, 2u);
    EXPECT_EQ (probe.peaks[0].outputBin, 10.0f);
    EXPECT_EQ (probe.peaks[1].outputBin, 10.125f);
    // A peak with no energy records nothing.
    probe.finish (0.0f, 1e-16f, 20, 0.0f);
    EXPECT_EQ (probe.peakCount, 2u);
}

TEST_F (SpectrumFixture, PhaseCarriesOnlyFromANearbyPartialWithin12dB)
{
    const float fft = probe.fftSize;
    struct Case
    {
        float distance, energyRatio;
        std::uint64_t block;
        bool carried;
    };
    // The distance limit sits between 3.9 and 4.0 bins. The energy limit is a factor of 16, about
    // 12 dB (10 log10 16 = 12.04), in either direction. A partial stamped with block 0 is older
    // than the previous block when blockCount is 2, so it is never carried.
    const Case cases[] = {
        { 3.9f, 1.0f, 1, true },  { 4.0f, 1.0f, 1, false },    { 1.0f, 15.9f, 1, true }, { 1.0f, 16.1f, 1, false },
        { 1.0f, 1.0f / 15.9f, 1, true }, { 1.0f, 1.0f / 16.1f, 1, false }, { 1.0f, 1.0f, 0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "distance " << c.distance << ", energy x " << c.energyRatio << ", block " << c.block);
        probe.block (1.0f, 0.0f, true, false);
        probe.peakCount = 0;
        // Clearing the previous partials means only the one set up below can be carried.
        std::fill (probe.previousPartials.begin(), probe.previousPartials.end(), PrecisionStretch::PartialPhase {});
        const Complex input = std::polar (1.0f, 0.3f);
        probe.band (0, 100).input = input;
        auto& q = probe.previousPartials[102];
        q.phase = std::polar (1.0f, 1.0f);
        // The previous partial's frequency sits the case's distance above bin 100 (plus the
        // half-bin centre), and input and output frequency are equal, as for an untransposed
        // partial.
        q.inputFrequency = q.outputFrequency = (100.0f + c.distance + 0.5f) / fft;
        q.energy = c.energyRatio;
        q.active = true;
        q.block = c.block;
        // Centroid 200 / 2 = 100 with band 100 loudest, the band holding the input set above.
        probe.finish (200.0f, 2.0f, 100, 1.0f);
        const auto& p = probe.partials[100];
        Complex expected = input;
        if (c.carried)
        {
            // The carried phase advances the previous phase by pi x 384 x (f now + f before),
            // which is 2 pi over the hop at the mean of the two frequencies.
            const double psi = std::numbers::pi * 384.0 * (100.5 / fft + static_cast<double> (q.outputFrequency));
            expected = q.phase * Complex (static_cast<float> (std::cos (psi)), static_cast<float> (std::sin (psi)));
        }
        EXPECT_LT (std::abs (p.phase - expected), 1e-4f);
        // Whether carried or not, the new partial is stamped with the current block, so the next
        // block can carry it in turn.
        EXPECT_EQ (p.block, probe.blockCount);
        // A peak's rotation is its output phase times the conjugate of its input phase, the turn
        // synthesis applies to the bands around it.
        EXPECT_LT (std::abs (probe.peaks[0].rotation - p.phase * std::conj (input)), 1e-5f);
        probe.band (0, 100) = {};
    }
}

TEST_F (SpectrumFixture, HintGroupsBandsByHarmonicUpTo32AndAHalf)
{
    // With hint g 0.01, harmonic n sits at n x 15.36 bins, and the grouping limit of 32.5
    // harmonics is 0.325 cycles per sample, about bin 499.
    const float g = 0.01f, fft = probe.fftSize;
    probe.block (1.0f, g, true, false);
    // A flat, unit spectrum gives no local maxima of its own, so every peak below the limit comes
    // from the hint.
    for (std::size_t k = 0; k < probe.K; ++k)
        probe.band (0, k).input = Complex (1.0f, 0.0f);
    probe.energies();
    // Above 0.325 cycles per sample only bands above the smoothed energy form a peak.
    for (std::size_t k = 600; k <= 602; ++k)
        probe.smoothedEnergy[k] = 0.5f;
    probe.findPeaks();
    // 33 peaks: harmonics 1 to 32 from the hint plus the single raised group at bands 600 to 602
    // above the limit.
    ASSERT_EQ (probe.peakCount, 33u);
    for (int n = 1; n <= 32; ++n)
        EXPECT_NEAR (probe.peaks[static_cast<std::size_t> (n - 1)].inputBin, n * g * fft - 0.5f, 1e-3f) << n;
    // Band 0 is harmonic 1, not harmonic 0: its peak starts there.
    EXPECT_EQ (probe.partials[0].block, probe.blockCount);
    EXPECT_FLOAT_EQ (probe.partials[0].inputFrequency, g);
    // The raised group's three equal bands centre on 601.
    EXPECT_NEAR (probe.peaks[32].inputBin, 601.0f, 1e-3f);
}

TEST_F (SpectrumFixture, OutputMapBetweenAndAroundPeaks)
{
    const std::size_t K = probe.K;
    // One peak at output bin 10.5: a constant offset on both sides (band 10 written by both).
    probe.peakCount = 1;
    // One peak maps output bin 10.5 from input bin 20.5, an offset of 10 that holds on both sides,
    // so every band reads k + 10 with gradient 1.
    probe.peaks[0] = { 20.5f, 10.5f, {}, {}, {}, true };
    probe.outputMapUpdate();
    for (std::size_t k = 0; k < K; ++k)
    {
        ASSERT_FLOAT_EQ (probe.outputMap[k].inputBin, static_cast<float> (k) + 10.0f) << k;
        ASSERT_EQ (probe.outputMap[k].gradient, 1.0f) << k;
    }

    // Two peaks: the offset glides along a smoothstep, the gradient is its derivative plus 1.
    probe.peakCount = 2;
    // Peaks at output 10 and 30 with offsets 10 and 30: below 10 the offset is 10 (5 reads 15),
    // from 30 on it is 30 (40 reads 70), and the smoothstep midpoint at 20 gives offset 20,
    // reading 40.
    probe.peaks[0] = { 20.0f, 10.0f, {}, {}, {}, true };
    probe.peaks[1] = { 60.0f, 30.0f, {}, {}, {}, true };
    probe.outputMapUpdate();
    EXPECT_FLOAT_EQ (probe.outputMap[5].inputBin, 15.0f);
    EXPECT_FLOAT_EQ (probe.outputMap[10].inputBin, 20.0f);
    EXPECT_FLOAT_EQ (probe.outputMap[20].inputBin, 40.0f);
    EXPECT_FLOAT_EQ (probe.outputMap[30].inputBin, 60.0f);
    EXPECT_FLOAT_EQ (probe.outputMap[40].inputBin, 70.0f);
    for (std::size_t k = 11; k < 30; ++k)
    {
        // The stored gradient is checked against a central difference of the map; 0.02 allows for
        // the float rounding of the two neighbours.
        const float slope = 0.5f * (probe.outputMap[k + 1].inputBin - probe.outputMap[k - 1].inputBin);
        EXPECT_NEAR (probe.outputMap[k].gradient, slope, 0.02f) << k;
    }
    // The smoothstep's slope at its midpoint is 1.5 x 20 / 20 = 1.5, plus 1 gives 2.5.
    EXPECT_FLOAT_EQ (probe.outputMap[20].gradient, 2.5f);
    EXPECT_EQ (probe.nearestPeak[20], 0u); // a tie keeps the lower peak
    EXPECT_EQ (probe.nearestPeak[21], 1u);
}

TEST_F (SpectrumFixture, SynthesisTakesEnergyFromThePredictionAndPhaseFromTheLoudestChannel)
{
    const std::size_t K = probe.K;
    // Pitch and formants are off and there are no peaks, so only the prediction and the neighbour
    // phases shape the output.
    probe.block (1.0f, 0.0f, false, false);
    probe.peakCount = 0;
    probe.outputMapUpdate();
    for (int c = 0; c < 2; ++c)
        for (std::size_t k = 0; k < K; ++k)
        {
            // Every band and prediction in both channels starts at unit values, so only the values
            // changed below can make bands differ.
            probe.band (c, k) = { Complex (1.0f, 0.0f), {}, {}, 1.0f };
            probe.prediction (c, k) = { 1.0f, Complex (1.0f, 0.0f) };
        }
    // Band 24 opens slice 1; its only neighbour with an output is band 23, whose
    // phase differs between the channels. Equal energies: channel 0 leads.
    probe.band (0, 23).output = Complex (0.0f, 1.0f);
    probe.band (1, 23).output = Complex (1.0f, 0.0f);
    // Channel 1's predicted energy at band 30 is set to 0.
    probe.prediction (1, 30) = { 0.0f, Complex (1.0f, 0.0f) };
    probe.passB (1);
    // At equal energies both channels take channel 0's neighbour phase, pure imaginary, at
    // magnitude 1.
    EXPECT_LT (std::abs (probe.band (0, 24).output - Complex (0.0f, 1.0f)), 1e-5f);
    EXPECT_LT (std::abs (probe.band (1, 24).output - Complex (0.0f, 1.0f)), 1e-5f);
    // A band whose predicted energy in a channel is 0 is exactly 0 there.
    EXPECT_EQ (probe.band (1, 30).output, Complex (0.0f, 0.0f));
    EXPECT_NE (probe.band (0, 30).output, Complex (0.0f, 0.0f));
    // With channel 1 louder it leads.
    probe.prediction (1, 24).energy = 4.0f;
    // Clearing the outputs from band 24 up makes pass B recompute them instead of reading the last
    // run's results as neighbours.
    for (int c = 0; c < 2; ++c)
        for (std::size_t k = 24; k < K; ++k)
            probe.band (c, k).output = {};
    probe.passB (1);
    EXPECT_LT (std::abs (probe.band (1, 24).output - Complex (2.0f, 0.0f)), 1e-5f);
    EXPECT_LT (std::abs (probe.band (0, 24).output - Complex (1.0f, 0.0f)), 1e-5f);
}

TEST_F (SpectrumFixture, FormantCorrection)
{
    const std::size_t K = probe.K;
    // Formants an octave down, no compensation: bands whose envelope position
    // lies beyond the last band lose their energy; the rest of a flat envelope keeps it.
    probe.block (1.0f, 0.0f, false, true, 0.5f, false);
    for (std::size_t k = 0; k < K; ++k)
        probe.band (0, k).energy = 1.0f;
    probe.formants();
    for (std::size_t k = 0; k < K; ++k)
    {
        ASSERT_TRUE (std::isfinite (probe.band (0, k).energy)) << k;
        // Beyond the last band there is no envelope to read, so such bands are zeroed. Bands from
        // K/2 - 2 up to that point are left unchecked.
        if (probe.binFrequency[k] / 0.5f * probe.fftSize - 0.5f >= static_cast<float> (K))
            ASSERT_EQ (probe.band (0, k).energy, 0.0f) << k;
        else if (k < K / 2 - 2)
            ASSERT_NEAR (probe.band (0, k).energy, 1.0f, 1e-5f) << k;
    }

    // Pitch up an octave with compensation: with a hint g, no correction at
    // 0.5 g, full correction from 2 g on, as if there were no hint.
    const float g = 0.02f;
    // Each run sets a falling 1/(1+k) spectrum in channel 0 with silent channel 1 and a matching
    // total energy, then latches an octave up with compensation and formant base g.
    const auto corrected = [&] (float hint) {
        probe.block (2.0f, hint, true, true, 1.0f, true, g);
        for (std::size_t k = 0; k < K; ++k)
        {
            const float e = 1.0f / (1.0f + static_cast<float> (k));
            probe.band (0, k).energy = e;
            probe.band (1, k).energy = 0.0f;
            probe.totalEnergy[k] = e;
        }
        probe.formants();
        std::vector<float> energy (K);
        for (std::size_t k = 0; k < K; ++k)
            energy[k] = probe.band (0, k).energy;
        return energy;
    };
    const auto withHint = corrected (g);
    const auto without = corrected (0.0f);
    // Maps a frequency in cycles per sample to the first band at or above it: 0.5g = 0.01 gives
    // ceil(15.36 - 0.5) = band 15, and 2g gives band 61.
    const auto at = [&] (float f) { return static_cast<std::size_t> (std::ceil (f * probe.fftSize - 0.5f)); };
    // At half the hint the band keeps its energy exactly, while without the hint that band is cut
    // by more than 10 percent.
    EXPECT_EQ (withHint[at (0.5f * g)], 1.0f / (1.0f + static_cast<float> (at (0.5f * g))));
    EXPECT_LT (without[at (0.5f * g)], 0.9f * withHint[at (0.5f * g)]);
    // From twice the hint on, both runs agree to a relative 1e-6.
    for (std::size_t k = at (2.0f * g); k < K; ++k)
        ASSERT_NEAR (withHint[k], without[k], 1e-6f * without[k]) << k;
}

// A spectrum of exact zeros gives a fundamental estimate of 0; the envelope
// passes then keep the envelope as it stands instead of turning it into NaN.
TEST (PrecisionStretchSpectrum, SilentBlocksBeforeSoundLeaveTheFormantEstimateFinite)
{
    PrecisionStretch stretch;
    stretch.configure (2, 1536, 384, true);
    // An octave up with compensation and a zero formant base, so the fundamental estimate drives
    // the correction.
    stretch.transposeFactor = 2.0f;
    stretch.tonalityLimit = 1.0f;
    stretch.formantCompensation = true;
    stretch.formantBase = 0.0f;
    stretch.reset (0);
    const auto tone = test::harmonicTone (rate, 8 * 384, 200.0, [] (int h) { return 0.3 / h; });
    double late = 0.0;
    // 1536 samples of exact silence, then eight intervals of tone.
    for (std::size_t i = 0; i < 1536 + tone.size(); ++i)
    {
        float in[2] = { i < 1536 ? 0.0f : tone[i - 1536], 0.0f }, out[2] = {};
        const float* inputs[2] = { &in[0], &in[1] };
        float* outputs[2] = { &out[0], &out[1] };
        stretch.process (inputs, outputs, 1);
        // Every output sample must be finite, including those from the silent blocks.
        ASSERT_TRUE (std::isfinite (out[0]) && std::isfinite (out[1])) << i;
        // The last two intervals (768 samples) must carry real sound, so a stretch that stayed
        // silent would not pass.
        if (i >= 1536 + 6 * 384)
            late += static_cast<double> (out[0]) * out[0];
    }
    EXPECT_GT (std::sqrt (late / (2 * 384)), 0.05);
}

// The first block after a reset (time factor I) draws random neighbour
// offsets; a steady run (time factor 1) draws none.
TEST (PrecisionStretchSpectrum, RandomDrawsOnlyAfterAReset)
{
    PrecisionStretch stretch;
    stretch.configure (2, 1536, 384, true);
    PrecisionStretchProbe probe (stretch);
    // Formants three semitones down, factor 2^(-1/4), with its inverse set by hand to match.
    stretch.formantFactor = std::exp2 (-3.0f / 12.0f);
    stretch.formantFactorInverse = 1.0f / stretch.formantFactor;
    stretch.formantCompensation = true;
    const auto tone = test::harmonicTone (rate, 12 * 384, 200.0, [] (int h) { return 0.3 / h; });
    const auto run = [&] (std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
        {
            float in[2] = { tone[i], 0.5f * tone[i] }, out[2] = {};
            const float* inputs[2] = { &in[0], &in[1] };
            float* outputs[2] = { &out[0], &out[1] };
            stretch.process (inputs, outputs, 1);
        }
    };
    const std::uint32_t seeded = probe.randomState;
    // The seed is checked exactly as the constructor leaves it, so any change to it shows here.
    EXPECT_EQ (seeded, 0x544C5937u);
    stretch.reset (0);
    // 384 samples is one interval, the single block that follows the reset.
    run (0, 384);
    EXPECT_EQ (stretch.blocksSinceReset(), 1u);
    const std::uint32_t afterFirst = probe.randomState;
    // The first block after a reset must have drawn random offsets, moving the state.
    EXPECT_NE (afterFirst, seeded);
    run (384, 3 * 384);
    const std::uint32_t steady = probe.randomState;
    run (3 * 384, 12 * 384);
    // Nine more steady blocks leave the state exactly where it was, so none of them drew.
    EXPECT_EQ (probe.randomState, steady);
    EXPECT_EQ (stretch.blockTimeFactor(), 1.0f);
    // Neither configure nor reset reseeds the generator.
    stretch.reset (0);
    EXPECT_EQ (probe.randomState, steady);
    // Reconfiguring with the same sizes must keep the generator state too.
    stretch.configure (2, 1536, 384, true);
    EXPECT_EQ (probe.randomState, steady);
}
