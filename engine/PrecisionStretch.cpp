/*
 * Runs a block-based spectral time and pitch transform on top of an STFT, with each block's work
 * cut into numbered steps that can either run all at once or be spread over the samples of one
 * interval (split computation). configure sizes every buffer and precomputes step schedules.
 * startBlock latches the block's parameters and counts its steps, and each readOutput advances
 * stepIndex, so runSteps catches up to stepTarget through runStep. runStep dispatches analysis,
 * the spectral passes in processSpectrum, the copy back into stft.spectrum, and synthesis. The
 * passes share per-band state in bands, predictions, peaks and outputMap, and most of them carry
 * running values across slices, so steps must run in ascending order.
 */
#include "engine/PrecisionStretch.h"

#include "engine/PortableMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <utility>

namespace talvery::spectral
{

PrecisionStretch::PrecisionStretch() = default;

// Must run before reset, because reset does nothing while channels is 0. Every per-band buffer is
// sized here, and later code indexes them as channel * K + band without checking bounds.
void PrecisionStretch::configure(int channelCount, int blockSamples, int intervalSamples, bool split)
{
    assert(intervalSamples >= 1 && blockSamples >= 1 && channelCount >= 1);
    splitComputation = split;
    liveInput = false;
    channels = channelCount;
    blockSize = blockSamples;
    intervalSize = intervalSamples;
    const auto M = static_cast<std::size_t>(channelCount);
    const auto B = static_cast<std::size_t>(blockSamples);
    const auto I = static_cast<std::size_t>(intervalSamples);

    stft.configure(M, M, B, I + 1, 0, 0.0f, 0);
    stft.setInterval(I, WindowShape::kaiser, 0.0f);
    // S counts the transform steps of one channel. Each channel takes S + 1 analysis or synthesis
    // steps, so A = M (S + 1); for example M = 2 and S = 7 give A = 16.
    S = stft.transformSteps();
    A = M * (S + 1);

    // For example, fftSize 1024 and I = 256 give 4.0. The rounded value r is the second neighbour
    // offset used in synthesis, and the unrounded value sets the energy smoothing coefficient.
    fftPerInterval = static_cast<float>(stft.fftSize) / static_cast<float>(I);
    fftPerIntervalRounded = static_cast<int>(std::lround(fftPerInterval));

    stft.reset(0.1f);
    // These whole-container assignments size the snapshots; reset and startBlock later refresh
    // them with std::copy, which relies on the sizes matching.
    inputSnapshot.ring = stft.inputRing;
    inputSnapshot.position = stft.inputPosition;
    outputSnapshot.position = stft.outputPosition;
    outputSnapshot.samples = stft.outputRing;
    outputSnapshot.windowSums = stft.windowSums;

    zeroRun.assign(M, B + I);
    silentWindow.assign(M, false);
    silentSpan.assign(M, false);
    silentOutput.assign(M, false);
    K = stft.bins;
    binFrequency.resize(K);
    for (std::size_t k = 0; k < K; ++k)
        binFrequency[k] = static_cast<float>((static_cast<double>(k) + 0.5) / static_cast<double>(stft.fftSize));
    channelRotation.assign(M, Complex(1.0f, 0.0f));
    partials.assign(K, PartialPhase{});
    previousPartials.assign(K, PartialPhase{});
    nearestPeak.assign(K, 0);
    bands.assign(M * K, Band{});
    peaks.assign(K, Peak{});
    peakCount = 0;
    totalEnergy.assign(K, 0.0f);
    smoothedEnergy.assign(K, 0.0f);
    outputMap.assign(K, PitchMapPoint{});
    predictions.assign(M * K, Prediction{});
    // The two extra entries are zeroed in the first formant pass, so the envelope lookup, which
    // clamps its position to K, can still read i + 1 = K + 1.
    formantEnvelope.assign(K + 2, 0.0f);
    stepInput.assign(M * K, Complex{});
    spanInput.assign(M * K, Complex{});
    feedScratch.assign(B + I, 0.0f);
    sampleIn.assign(M, 0.0f);
    sampleOut.assign(M, 0.0f);

    stepsTotal = stepsDone = 0;
    stepIndex = none;
    newSpectrum = reanalysePrevious = pitchActive = formantsActive = false;
    timeFactor = 0.0f;
    spectrumSteps = 0;
    samplesSinceBlock = -1;
    blockCount = 0;
    isIdle = false;

    schedules.clear();
    currentSchedule = nullptr;
    // Builds one schedule for each distinct total over the 16 flag combinations; combinations with
    // reanalyse set but no new spectrum repeat a total and are skipped. startBlock picks the
    // schedule whose total equals stepsTotal, and stepTarget falls back to the same formula when
    // none matches.
    if (split)
    {
        schedules.reserve(16);
        for (int flags = 0; flags < 16; ++flags)
        {
            const std::uint64_t T =
                blockTotal((flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0);
            if (std::any_of(schedules.begin(), schedules.end(), [T](const SplitSchedule& s) { return s.total == T; }))
                continue;
            SplitSchedule schedule;
            schedule.total = T;
            schedule.steps.resize(I);
            for (std::size_t k = 0; k < I; ++k)
            {
                const float share = static_cast<float>(k + 1) / static_cast<float>(I);
                // Entry k is the cumulative step target after k + 1 samples. For example, T = 1000
                // and I = 4 give 250, 500, 750 and min(1000, 1000) = 1000, so the last sample
                // always finishes the block.
                const auto entry = static_cast<std::uint64_t>(share * (static_cast<float>(T) + 0.999f));
                schedule.steps[k] = std::min(T, entry);
            }
            schedules.push_back(std::move(schedule));
        }
    }
}

// h: rotation 32 M and carry-over 1 with a new spectrum; energy smoothing,
// peaks and the output map 192 + 1 with pitch, else plain energies 1;
// formants 320; synthesis passes 32 M + 32.
std::uint64_t PrecisionStretch::spectralStepCount(bool newSpec, bool pitch, bool formants) const noexcept
{
    const auto M = static_cast<std::uint64_t>(channels);
    // Example: M = 2 with new spectrum, pitch and formants gives 33 + 1 + 64 + 64 + 192 + 320 =
    // 674. The 33 is synthesis pass B's 32 slices plus either the plain-energy step or the
    // output-map step.
    return 33 + (newSpec ? 1 : 0) + 32 * M + (newSpec ? 32 * M : 0) + (pitch ? 192 : 0) + (formants ? 320 : 0);
}

std::uint64_t PrecisionStretch::blockTotal(bool newSpec, bool pitch, bool formants, bool reanalyse) const noexcept
{
    // The total must equal the sum startBlock builds. New spectrum adds A analysis steps plus one
    // copy per analysed window. After the h spectral steps come one copy into stft.spectrum and A
    // + 1 synthesis steps. Example: A = 16, M = 2, new spectrum only: 17 + 162 + 18 = 197.
    const std::uint64_t h = spectralStepCount(newSpec, pitch, formants);
    std::uint64_t total = 0;
    if (newSpec)
        total += (A + 1) * (reanalyse ? 2 : 1);
    return total + h + A + 2;
}

int PrecisionStretch::latency() const noexcept
{
    // The analysis and synthesis window peaks set the transform's own delay; split computation
    // adds one interval because output is read from the snapshot taken when the block starts.
    const auto peaks = static_cast<int>(stft.block - stft.analysisPeak + stft.synthesisPeak);
    return peaks + (splitComputation ? intervalSize : 0);
}

// Clears every block and history state and re-snapshots the STFT. It then pushes min(I - 1,
// preRoll) silent frames through process, discarding the output; for example, I = 256 and preRoll
// = 1000 give 255 frames, and a negative preRoll gives none.
void PrecisionStretch::reset(int preRoll) noexcept
{
    if (channels == 0)
        return;
    stft.reset(0.1f);
    copyInputSnapshot(stft.inputPosition);
    outputSnapshot.position = stft.outputPosition;
    std::copy(stft.outputRing.begin(), stft.outputRing.end(), outputSnapshot.samples.begin());
    std::copy(stft.windowSums.begin(), stft.windowSums.end(), outputSnapshot.windowSums.begin());

    liveInput = false;
    samplesSinceBlock = -1;
    std::fill(bands.begin(), bands.end(), Band{});
    currentSchedule = nullptr;
    fundamentalSum = fundamentalWeight = 0.0f;
    blockCount = 0;
    pitchEverActive = false;
    stepsTotal = stepsDone = 0;
    newSpectrum = reanalysePrevious = pitchActive = formantsActive = false;
    timeFactor = 0.0f;
    silentSamples = 0;
    stepIndex = none;
    isIdle = false;
    // Setting each run back to its cap marks every channel silent again.
    std::fill(zeroRun.begin(), zeroRun.end(), static_cast<std::uint64_t>(blockSize + intervalSize));
    std::fill(partials.begin(), partials.end(), PartialPhase{});
    std::fill(previousPartials.begin(), previousPartials.end(), PartialPhase{});

    // Zeros and Discard supply only the indexing process needs, channel then sample. Every Discard
    // write lands in one shared float.
    struct Zeros
    {
        struct Channel
        {
            float operator[](std::size_t) const noexcept { return 0.0f; }
        };
        Channel operator[](int) const noexcept { return {}; }
    };
    struct Discard
    {
        struct Channel
        {
            float* sink;
            float& operator[](std::size_t) const noexcept { return *sink; }
        };
        float sink = 0.0f;
        Channel operator[](int) noexcept { return { &sink }; }
    };

    const int n = std::min(intervalSize - 1, preRoll);
    if (preRoll >= 0 && n != 0)
    {
        Discard discard;
        process(Zeros{}, discard, n);
    }
}

// Counts consecutive frames whose energy is below 1e-15; NaN energy counts as sound. After 2B such
// frames the next call returns true and drops any pending block once, so with B = 1024 the 2049th
// silent call is the first that returns true. The counter stops growing at 2B.
bool PrecisionStretch::trackSilence(float energy) noexcept
{
    if (! (energy < 1.0e-15f))
    {
        silentSamples = 0;
        hadInput = true;
        isIdle = false;
        return false;
    }
    if (silentSamples >= 2 * static_cast<std::uint64_t>(blockSize))
    {
        if (hadInput)
            dropBlock();
        isIdle = true;
        return true;
    }
    ++silentSamples;
    isIdle = false;
    return false;
}

// Abandons the block in progress and zeroes every band, so the next block's rotation and synthesis
// start from silence.
void PrecisionStretch::dropBlock() noexcept
{
    hadInput = false;
    currentSchedule = nullptr;
    stepIndex = none;
    stepsTotal = stepsDone = 0;
    newSpectrum = reanalysePrevious = pitchActive = formantsActive = false;
    timeFactor = 0.0f;
    std::fill(bands.begin(), bands.end(), Band{});
}

void PrecisionStretch::copyInputSnapshot(std::uint64_t position) noexcept
{
    std::copy(stft.inputRing.begin(), stft.inputRing.end(), inputSnapshot.ring.begin());
    inputSnapshot.position = position;
}

// The block starts at each interval boundary. k, the negated samplesSinceBlock, decides whether a
// new spectrum is analysed (k >= 1), whether the previous window must be analysed again, and the
// time factor. stepIndex restarts at 0 so the step targets follow this block.
void PrecisionStretch::startBlock(bool allowLiveInput) noexcept
{
    const auto I = static_cast<std::uint64_t>(intervalSize);
    const auto B = static_cast<std::uint64_t>(blockSize);
    // finishPeak continues a partial only when its recorded block is exactly one before
    // blockCount.
    ++blockCount;
    stepsTotal = stepsDone = 0;
    stepIndex = 0;
    const int k = -samplesSinceBlock;
    samplesSinceBlock = 0;

    if (skipSilentChannels)
        for (int c = 0; c < channels; ++c)
        {
            silentWindow[static_cast<std::size_t>(c)] = zeroRun[static_cast<std::size_t>(c)] >= B;
            silentSpan[static_cast<std::size_t>(c)] = zeroRun[static_cast<std::size_t>(c)] >= B + I;
        }

    // The ring is one interval (plus one sample) longer than the window, so in
    // a regular run this block's samples stay in place while the next
    // interval's samples are written behind them.
    if (allowLiveInput && snapshotsEnabled && splitComputation && k == intervalSize)
    {
        liveInput = true;
        savedInputPosition = stft.inputPosition;
    }
    else
    {
        liveInput = false;
        copyInputSnapshot(stft.inputPosition);
    }

    if (splitComputation)
    {
        // Readers drain the output captured here during the interval while synthesis writes into
        // stft's ring, so the snapshot must be taken before stft.moveOutput(I) and before any
        // synthesis step of this block.
        if (! (snapshotsEnabled && stft.snapshotOutputPrefix(outputSnapshot, I)))
        {
            outputSnapshot.position = stft.outputPosition;
            std::copy(stft.outputRing.begin(), stft.outputRing.end(), outputSnapshot.samples.begin());
            std::copy(stft.windowSums.begin(), stft.windowSums.end(), outputSnapshot.windowSums.begin());
        }
        stft.moveOutput(I);
    }

    newSpectrum = k >= 1;
    // Once the transpose differs from 1, the pitch path stays on until reset, so partial phases
    // keep their continuity even after the transpose returns to 1.
    pitchEverActive = pitchEverActive || transposeFactor != 1.0f;
    pitchActive = pitchEverActive;
    // Parameters are latched so a change during a spread-out block cannot mix two settings within
    // one block.
    blockTranspose = transposeFactor;
    blockTonalityLimit = tonalityLimit;
    blockFormantFactor = formantFactor;
    blockFormantInverse = formantFactorInverse;
    blockFormantBase = formantBase;
    blockPitchHint = pitchHint;
    blockFormantCompensation = formantCompensation;

    reanalysePrevious = false;
    if (newSpectrum)
    {
        reanalysePrevious = std::abs(k - intervalSize) > 1;
        stepsTotal += (A + 1) * (reanalysePrevious ? 2 : 1);
    }
    formantsActive = formantFactor != 1.0f || (formantCompensation && pitchActive);
    // For example, I = 256 and k = 128 give 2.0; k <= 0 is treated as 1, giving I.
    timeFactor = static_cast<float>(intervalSize) / static_cast<float>(std::max(k, 1));
    spectrumSteps = spectralStepCount(newSpectrum, pitchActive, formantsActive);
    stepsTotal += spectrumSteps + A + 2;

    currentSchedule = nullptr;
    for (const auto& schedule : schedules)
        if (schedule.total == stepsTotal)
        {
            currentSchedule = &schedule;
            break;
        }
}

std::uint64_t PrecisionStretch::stepTarget() const noexcept
{
    if (! splitComputation)
        return stepsTotal;
    const auto I = static_cast<std::uint64_t>(intervalSize);
    if (currentSchedule != nullptr && stepIndex < I)
        return currentSchedule->steps[stepIndex];
    const float share = static_cast<float>(stepIndex + 1) / static_cast<float>(I);
    return std::min(stepsTotal, static_cast<std::uint64_t>(share * (static_cast<float>(stepsTotal) + 0.999f)));
}

// Each step is run at most once; stepsDone only grows until the next startBlock.
void PrecisionStretch::runSteps() noexcept
{
    const std::uint64_t target = stepTarget();
    while (stepsDone < target)
    {
        runStep(stepsDone);
        ++stepsDone;
        ++lastSampleSteps;
    }
}

// The step index space, in order, is: the previous window's A analysis steps and their copy when
// reanalysing; the current window's A steps and copy when there is a new spectrum; the h spectral
// steps; one copy of the outputs into stft.spectrum; then A + 1 synthesis steps. s is rebased
// after each section.
void PrecisionStretch::runStep(std::uint64_t s) noexcept
{
    const auto M = static_cast<std::size_t>(channels);
    if (newSpectrum)
    {
        if (reanalysePrevious)
        {
            if (s < A)
                return analyseSnapshotStep(s, static_cast<std::uint64_t>(intervalSize));
            if (s == A)
            {
                // This copy must come before the current window's analysis, which overwrites
                // stft.spectrum.
                for (std::size_t c = 0; c < M; ++c)
                    for (std::size_t k = 0; k < K; ++k)
                        bands[c * K + k].previousInput = stft.spectrum[c * stft.bins + k];
                return;
            }
            s -= A + 1;
        }
        if (s < A)
            return analyseSnapshotStep(s, 0);
        if (s == A)
        {
            for (std::size_t c = 0; c < M; ++c)
                for (std::size_t k = 0; k < K; ++k)
                    bands[c * K + k].input = stft.spectrum[c * stft.bins + k];
            return;
        }
        s -= A + 1;
    }

    const std::uint64_t h = spectrumSteps;
    if (s < h)
        return processSpectrum(s);
    if (s == h)
    {
        for (std::size_t c = 0; c < M; ++c)
        {
            bool zero = true;
            for (std::size_t k = 0; k < K; ++k)
            {
                const Complex v = bands[c * K + k].output;
                stft.spectrum[c * stft.bins + k] = v;
                zero = zero && v.real() == 0.0f && v.imag() == 0.0f;
            }
            // A channel whose whole output spectrum is zero skips its synthesis steps, and
            // rotateSlice skips it too when its input windows are silent as well.
            silentOutput[c] = skipSilentChannels && zero;
        }
        return;
    }
    s -= h + 1;
    if (s < A + 1)
    {
        // Synthesis step 0 always runs. After it, channel c owns steps 1 + c(S + 1) through (c +
        // 1)(S + 1); for example, with S = 7, steps 9 to 16 belong to channel 1.
        if (s >= 1 && skipSilentChannels && silentOutput[(s - 1) / (S + 1)])
        {
            ++synthesisSkipped;
            return;
        }
        stft.synthesiseStep(s);
        ++synthesisRun;
    }
}

// Step s belongs to channel s / (S + 1). A silent channel's analysis is skipped, but its last step
// zeroes that channel's spectrum row so the following copy reads zeros.
void PrecisionStretch::analyseSnapshotStep(std::uint64_t s, std::uint64_t offset) noexcept
{
    const std::size_t c = s / (S + 1);
    if (skipSilentChannels && (offset == 0 ? silentWindow[c] : silentSpan[c]))
    {
        if (s % (S + 1) == S)
            std::fill_n(stft.spectrum.begin() + static_cast<std::ptrdiff_t>(c * stft.bins), stft.bins, Complex(0.0f));
        ++analysisSkipped;
        return;
    }
    // The live ring still holds this block's window (see startBlock), so analysis only needs the
    // position saved at block start. Samples written since then sit behind it.
    if (liveInput)
    {
        const auto position = stft.inputPosition;
        stft.inputPosition = savedInputPosition;
        stft.analyseStep(s, offset);
        stft.inputPosition = position;
    }
    else
    {
        // The snapshot is swapped in for the analysis and swapped back at once; otherwise incoming
        // samples would be written into the snapshot.
        std::swap(stft.inputRing, inputSnapshot.ring);
        std::swap(stft.inputPosition, inputSnapshot.position);
        stft.analyseStep(s, offset);
        std::swap(stft.inputRing, inputSnapshot.ring);
        std::swap(stft.inputPosition, inputSnapshot.position);
    }
    ++analysisRun;
}

namespace
{
constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

inline float squared(std::complex<float> z) noexcept { return z.real() * z.real() + z.imag() * z.imag(); }

// Plain complex products for the per-band passes: std::complex's operator*
// adds a NaN recovery branch to every product, which the owner's sanitised
// input never needs.
inline std::complex<float> mul(std::complex<float> a, std::complex<float> b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

// a x conjugate(b).
inline std::complex<float> mulConj(std::complex<float> a, std::complex<float> b) noexcept
{
    return { a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag() };
}

// Q at bin position x: i = floor(x), t = x - i, Q[i] + (Q[i + 1] - Q[i]) t.
// A bin position split for interpolation: the two bands (either may lie
// outside 0 .. K - 1 and then counts as 0) and the weight of the upper one.
struct BinPosition
{
    // The defaults, lower = -1 with both sides outside, make interpolateAt return zero for a
    // rejected position.
    std::ptrdiff_t lower = -1;
    bool lowerInside = false, upperInside = false;
    float t = 0.0f;
};

inline BinPosition binPosition(float x, std::size_t K) noexcept
{
    BinPosition p;
    // Also rejects NaN. For example, x = -0.5 gives lower -1 and t = 0.5, so only band 0 is inside
    // and the result is 0.5 Q[0]; x = K - 0.5 likewise gives 0.5 Q[K - 1].
    if (! (x > -1.0f) || ! (x < static_cast<float>(K)))
        return p;
    const float floorX = std::floor(x);
    p.lower = static_cast<std::ptrdiff_t>(floorX);
    p.t = x - floorX;
    p.lowerInside = p.lower >= 0;
    p.upperInside = p.lower + 1 < static_cast<std::ptrdiff_t>(K);
    return p;
}

template <typename T, typename Get>
inline T interpolateAt(const BinPosition& p, Get&& get) noexcept
{
    const T a = p.lowerInside ? get(static_cast<std::size_t>(p.lower)) : T{};
    const T b = p.upperInside ? get(static_cast<std::size_t>(p.lower + 1)) : T{};
    return a + (b - a) * p.t;
}

// ceil(x) (or its integer part) held within -1 .. limit, so an extreme bin
// position never overflows the conversion.
inline std::ptrdiff_t boundedIndex(float x, bool ceiling, std::ptrdiff_t limit) noexcept
{
    if (! (x > -1.0f))
        return -1;
    if (! (x < static_cast<float>(limit)))
        return limit;
    return static_cast<std::ptrdiff_t>(ceiling ? std::ceil(x) : std::trunc(x));
}
} // namespace

// The block's spectral steps, in order: rotation (new spectrum), energy
// smoothing, peaks and the output map (pitch) or the plain energies,
// formants, synthesis passes A and B, carry-over (new spectrum).
void PrecisionStretch::processSpectrum(std::uint64_t step) noexcept
{
    // The identity path keeps the same step count, so schedules and targets are unaffected; only
    // its first 32 M steps do work.
    if (identitySpectrum)
        return identityStep(step);
    const auto M = static_cast<std::uint64_t>(channels);
    std::uint64_t s = step;
    if (newSpectrum)
    {
        // Each channel takes 32 slice steps: channel s / 32, slice s % 32.
        if (s < 32 * M)
            return rotateSlice(s / 32, s % 32);
        s -= 32 * M;
    }
    if (pitchActive)
    {
        if (s < 160)
            return smoothEnergy(s);
        s -= 160;
        if (s < 32)
            return findPeaks(s);
        s -= 32;
        if (s == 0)
            return updateOutputMap();
        s -= 1;
    }
    else
    {
        if (s == 0)
            return plainEnergies();
        s -= 1;
    }
    if (formantsActive)
    {
        if (s < 320)
            return updateFormants(s);
        s -= 320;
    }
    if (s < 32 * M)
        return synthesisA(s / 32, s % 32);
    s -= 32 * M;
    if (s < 32)
        return synthesisB(s);
    s -= 32;
    if (newSpectrum && s == 0)
        carryOver();
}

float PrecisionStretch::mapFrequency(float f) const noexcept
{
    return f <= blockTonalityLimit ? f * blockTranspose : f + (blockTranspose - 1.0f) * blockTonalityLimit;
}

float PrecisionStretch::nextRandom() noexcept
{
    // Multiplicative congruential generator with multiplier 48271 modulo 2^31 - 1; its output
    // scales the state to about 0 .. 1.
    randomState = static_cast<std::uint32_t>((static_cast<std::uint64_t>(randomState) * 48271u) % 2147483647u);
    return static_cast<float>(randomState - 1u) / 2147483648.0f;
}

// Brings the previous block's input and output forward by one interval: each
// band advances by the phase its centre frequency gains in I samples.
void PrecisionStretch::rotateSlice(std::size_t c, std::size_t j) noexcept
{
    // Channels that are silent in both windows and in the output are left unrotated.
    if (skipSilentChannels && silentWindow[c] && silentSpan[c] && silentOutput[c])
        return;
    const auto I = static_cast<float>(intervalSize);
    // The rotation for band k is exp(i 2 pi f_k I). It starts from band 0's angle and is
    // multiplied by one band spacing's step per band. channelRotation carries the running product
    // from slice to slice, so a channel's slices must run in order starting at 0.
    if (j == 0)
    {
        const float a0 = binFrequency[0] * I * twoPi;
        channelRotation[c] = Complex(std::cos(a0), std::sin(a0));
        const float d = (K > 1 ? binFrequency[1] - binFrequency[0] : 0.0f) * I * twoPi;
        rotationStep = Complex(std::cos(d), std::sin(d));
    }
    Complex r = channelRotation[c];
    Band* row = bands.data() + c * K;
    for (std::size_t k = sliceBegin(j); k < sliceEnd(j); ++k)
    {
        row[k].previousInput *= r;
        row[k].output *= r;
        r *= rotationStep;
    }
    channelRotation[c] = r;
}

// Band energies, then four one-pole passes across the bands (down, up, down,
// up) with one running value carried through all of them.
void PrecisionStretch::smoothEnergy(std::uint64_t step) noexcept
{
    const std::size_t M = static_cast<std::size_t>(channels);
    if (step < 32)
    {
        // smoothingValue restarts only here, so the first downward pass starts from 0 at the top
        // band, and later passes start from wherever the previous pass ended.
        if (step == 0)
            smoothingValue = 0.0f;
        for (std::size_t k = sliceBegin(step); k < sliceEnd(step); ++k)
        {
            float total = 0.0f;
            for (std::size_t c = 0; c < M; ++c)
            {
                Band& b = bands[c * K + k];
                b.energy = squared(b.input);
                total += b.energy;
            }
            totalEnergy[k] = total;
            smoothedEnergy[k] = total;
        }
        return;
    }
    // With fftPerInterval 4, a = 1 / 3: each band moves a third of the way from the running value
    // to its own energy. Passes alternate direction, starting from the top.
    const float a = 1.0f / (1.0f + fftPerInterval / 2.0f);
    const std::uint64_t pass = (step - 32) / 32;
    const std::size_t j = (step - 32) % 32;
    float v = smoothingValue;
    const bool descending = pass % 2 == 0;
    for (std::size_t n = sliceBegin(j); n < sliceEnd(j); ++n)
    {
        const std::size_t k = descending ? K - 1 - n : n;
        v += (smoothedEnergy[k] - v) * a;
        smoothedEnergy[k] = v;
    }
    smoothingValue = v;
}

// With a pitch hint, bands below 32.5 harmonics join the peak of their
// nearest harmonic; elsewhere a peak is a run of bands above the smoothed
// energy.
void PrecisionStretch::findPeaks(std::size_t j) noexcept
{
    // The previous block's partials become the match candidates. The array swapped in is not
    // cleared; its older entries fail the block + 1 == blockCount test in finishPeak.
    if (j == 0)
    {
        peakCount = 0;
        std::swap(partials, previousPartials);
        peakOpen = false;
    }
    const std::size_t M = static_cast<std::size_t>(channels);
    const float g = blockPitchHint;
    for (std::size_t k = sliceBegin(j); k < sliceEnd(j); ++k)
    {
        int n = 0;
        if (g > 0.0f && binFrequency[k] < 32.5f * g)
            n = std::max(static_cast<int>(std::round(binFrequency[k] / g)), 1);
        if (peakOpen && n != peakHarmonic)
        {
            finishPeak();
            peakOpen = false;
        }
        if (n == 0 && ! (totalEnergy[k] > smoothedEnergy[k]))
        {
            if (peakOpen)
            {
                finishPeak();
                peakOpen = false;
            }
            continue;
        }
        if (! peakOpen)
        {
            peakOpen = true;
            peakHarmonic = n;
            peakWeightedBin = peakEnergy = peakMaxEnergy = 0.0f;
            peakMaxBand = static_cast<int>(k);
            peakMaxChannel = 0;
        }
        // These sums give the energy-weighted centroid. The loudest single channel-band supplies
        // the phase; on equal energy the earlier band, or the lower channel within a band, is
        // kept.
        peakWeightedBin += static_cast<float>(k) * totalEnergy[k];
        peakEnergy += totalEnergy[k];
        for (std::size_t c = 0; c < M; ++c)
        {
            const float e = bands[c * K + k].energy;
            if (e > peakMaxEnergy || (e == peakMaxEnergy && static_cast<int>(c) < peakMaxChannel))
            {
                peakMaxEnergy = e;
                peakMaxBand = static_cast<int>(k);
                peakMaxChannel = static_cast<int>(c);
            }
        }
    }
    // A peak still open after the last slice is closed here, so no peak spans two blocks.
    if (j == 31 && peakOpen)
    {
        finishPeak();
        peakOpen = false;
    }
}

// Records the open peak: its input and output position, and its output phase,
// carried on from a matching partial of the previous block when there is one.
void PrecisionStretch::finishPeak() noexcept
{
    // Peaks with no energy leave no Peak entry and no partial.
    if (! (peakEnergy > 1.0e-15f))
        return;
    const auto fft = static_cast<float>(stft.fftSize);
    const auto I = static_cast<float>(intervalSize);
    const float g = blockPitchHint;
    const auto maxBand = static_cast<std::size_t>(peakMaxBand);
    const Band& X = bands[static_cast<std::size_t>(peakMaxChannel) * K + maxBand];

    const float centroid = peakWeightedBin / peakEnergy;
    const float fc = (centroid + 0.5f) / fft;
    float f = fc;
    if (squared(X.previousInput) > 1.0e-15f && peakMaxEnergy > 1.0e-15f)
    {
        // The previous input was rotated forward, so phi is the deviation from
        // the band centre's own advance.
        const Complex z = X.input * std::conj(X.previousInput);
        const float phi = dsp::portableAtan2(z.imag(), z.real());
        const float refined = binFrequency[maxBand] + phi / (I * twoPi);
        const float bandWidth = K > 1 ? binFrequency[1] - binFrequency[0] : 1.0f / fft;
        if (refined > 0.0f && std::abs(refined - fc) < 3.0f * bandWidth)
            f = refined;
    }
    if (g > 0.0f)
    {
        // Snaps to the nearest harmonic of the hint when within 0.2 g of it.
        const float harmonic = g * std::max(std::round(f / g), 1.0f);
        if (std::abs(harmonic - f) < 0.2f * g)
            f = harmonic;
    }
    float fIn = f, base = fc, inputBin = centroid;
    if (peakHarmonic >= 1)
    {
        fIn = static_cast<float>(peakHarmonic) * g;
        base = fIn;
        inputBin = fIn * fft - 0.5f;
    }
    const float fOut = mapFrequency(fIn);
    // The transposition shift is applied to the centroid, or to the exact harmonic for harmonic
    // peaks.
    const float outputFrequency = base + (fOut - fIn);
    // X.energy is |X.input|^2 at this point, so u is close to unit magnitude.
    const Complex u = X.input / std::sqrt(peakMaxEnergy + 1.0e-15f);

    const PartialPhase* match = nullptr;
    float nearest = 4.0f;
    const float target = fIn * fft - 0.5f;
    // Candidates lie within three bands of the loudest band, must come from the block just before,
    // and must be closer than four bins in input position; the nearest one wins.
    const std::size_t from = maxBand >= 3 ? maxBand - 3 : 0;
    const std::size_t to = std::min(maxBand + 3, K - 1);
    for (std::size_t b = from; b <= to; ++b)
    {
        const PartialPhase& q = previousPartials[b];
        if (! q.active || q.block + 1 != blockCount)
            continue;
        const float distance = std::abs(q.inputFrequency * fft - 0.5f - target);
        if (distance < nearest)
        {
            nearest = distance;
            match = &q;
        }
    }

    PartialPhase& p = partials[maxBand];
    p.phase = u;
    p.outputFrequency = fOut;
    p.inputFrequency = fIn;
    p.energy = peakMaxEnergy;
    p.channel = peakMaxChannel;
    p.active = peakMaxEnergy > 1.0e-13f;
    p.block = blockCount;
    // The phase is continued only when the energies are within a factor of 16. For example, I =
    // 256 and both output frequencies 0.01 give psi = 2 pi * 2.56, about 16.1 radians.
    if (match != nullptr && match->energy / 16.0f < peakMaxEnergy && peakMaxEnergy < 16.0f * match->energy)
    {
        // The output phase advances at the mean of the two output frequencies;
        // the angle is reduced in double precision, as it runs to thousands of radians.
        const double psi = 2.0 * std::numbers::pi * static_cast<double>(intervalSize)
                           * (static_cast<double>(fOut) + static_cast<double>(match->outputFrequency)) / 2.0;
        Complex phase = match->phase * Complex(static_cast<float>(std::cos(psi)), static_cast<float>(std::sin(psi)));
        // When the partial moves to another channel, the inter-channel phase difference at this
        // band is applied, so the continued phase follows the new channel's input.
        if (match->channel != peakMaxChannel)
        {
            const Complex w = X.input * std::conj(bands[static_cast<std::size_t>(match->channel) * K + maxBand].input);
            const float size = std::abs(w);
            if (size > 1.0e-15f)
                phase *= w / size;
        }
        const float size = std::abs(phase);
        if (size > 1.0e-15f)
            phase /= size;
        p.phase = phase;
    }

    float outputBin = outputFrequency * fft - 0.5f;
    // Output positions must rise by at least 0.125 bins from peak to peak, which keeps every span
    // in updateOutputMap positive and the nearest-peak walk monotonic.
    if (peakCount > 0)
        outputBin = std::max(outputBin, peaks[peakCount - 1].outputBin + 0.125f);
    Peak& peak = peaks[peakCount++];
    peak.inputBin = inputBin;
    peak.outputBin = outputBin;
    peak.outputPhase = p.phase;
    peak.inputPhase = u;
    // Multiplying an input band by rotation gives it this peak's output phase, as synthesisB does.
    peak.rotation = p.phase * std::conj(u);
    peak.active = p.active;
}

// For every output band, the input position that feeds it: a constant offset
// below the first and above the last peak, a smoothstep glide of the offset
// between peaks, with its exact derivative as the gradient.
void PrecisionStretch::updateOutputMap() noexcept
{
    const std::size_t n = peakCount;
    if (n == 0)
    {
        for (std::size_t k = 0; k < K; ++k)
            outputMap[k] = { static_cast<float>(k), 1.0f };
        return;
    }
    std::size_t j = 0;
    for (std::size_t k = 0; k < K; ++k)
    {
        const auto x = static_cast<float>(k);
        // Because output positions increase, the nearest peak only moves upward as k rises, so one
        // forward walk is enough.
        while (j + 1 < n && std::abs(x - peaks[j + 1].outputBin) < std::abs(x - peaks[j].outputBin))
            ++j;
        nearestPeak[k] = static_cast<std::uint32_t>(j);
    }
    const auto bands = static_cast<std::ptrdiff_t>(K);
    const Peak& first = peaks[0];
    for (std::ptrdiff_t k = 0; k < std::min(bands, boundedIndex(first.outputBin, true, bands)); ++k)
        outputMap[static_cast<std::size_t>(k)] = { static_cast<float>(k) + first.inputBin - first.outputBin, 1.0f };
    for (std::size_t i = 0; i + 1 < n; ++i)
    {
        const Peak& p = peaks[i];
        const Peak& q = peaks[i + 1];
        const float span = q.outputBin - p.outputBin;
        const float dp = p.inputBin - p.outputBin;
        const float D = (q.inputBin - q.outputBin) - dp;
        // Between two peaks, r runs from 0 to 1 and the offset glides from dp to dp + D along r^2
        // (3 - 2r). Example: peak input/output bins 10/20 and 30/50 at k = 35 give r = 0.5, input
        // 20 and gradient 1 - 0.5 = 0.5.
        const std::ptrdiff_t from = std::max<std::ptrdiff_t>(boundedIndex(p.outputBin, true, bands), 0);
        const std::ptrdiff_t to = std::min(bands, boundedIndex(q.outputBin, true, bands));
        for (std::ptrdiff_t k = from; k < to; ++k)
        {
            const float r = (static_cast<float>(k) - p.outputBin) / span;
            outputMap[static_cast<std::size_t>(k)] = { static_cast<float>(k) + dp + D * r * r * (3.0f - 2.0f * r),
                                                       1.0f + 6.0f * r * (1.0f - r) * D / span };
        }
    }
    const Peak& last = peaks[n - 1];
    for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(boundedIndex(last.outputBin, false, bands), 0); k < bands; ++k)
        outputMap[static_cast<std::size_t>(k)] = { static_cast<float>(k) + last.inputBin - last.outputBin, 1.0f };
}

// Without pitch, every band maps to itself with gradient 1, and one step computes all energies.
void PrecisionStretch::plainEnergies() noexcept
{
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
        for (std::size_t k = 0; k < K; ++k)
            bands[c * K + k].energy = squared(bands[c * K + k].input);
    for (std::size_t k = 0; k < K; ++k)
        outputMap[k] = { static_cast<float>(k), 1.0f };
}

// Ten passes: the summed energies; four decaying max passes that lay an
// envelope over the harmonic peaks and four min passes that pull it back into
// the valleys; then every band's energy rescaled by the envelope at the
// position the formant setting wants, over its own.
void PrecisionStretch::updateFormants(std::uint64_t step) noexcept
{
    const std::size_t M = static_cast<std::size_t>(channels);
    const auto fft = static_cast<float>(stft.fftSize);
    float* E = formantEnvelope.data();
    const std::uint64_t pass = step / 32;
    const std::size_t j = step % 32;
    if (pass == 0)
    {
        if (j == 0)
            E[K] = E[K + 1] = 0.0f;
        for (std::size_t k = sliceBegin(j); k < sliceEnd(j); ++k)
        {
            if (pitchActive)
                E[k] = totalEnergy[k];
            else
            {
                float sum = 0.0f;
                for (std::size_t c = 0; c < M; ++c)
                    sum += bands[c * K + k].energy;
                E[k] = sum;
            }
        }
        // At this point E holds the summed energies of every band. An explicit base frequency in
        // cycles per sample becomes a bin position; otherwise the estimate is used.
        if (j == 31)
            envelopeBaseBin = blockFormantBase > 0.0f ? blockFormantBase * fft - 0.5f : estimateFrequency();
        return;
    }
    if (pass <= 8)
    {
        if (pass == 1 && j == 0)
        {
            envelopeValue = 0.0f;
            // Example: a base bin of 10 gives decay 1 - 1/6, about 0.83. Pass 5 inverts it to 1.2,
            // so in the min passes the carried value grows as it is pulled down to each band.
            // envelopeValue is reset only at pass 1, so it carries across passes.
            envelopeDecay = 1.0f - 1.0f / (1.0f + envelopeBaseBin / 2.0f);
            // A fundamental below half a band leaves nothing to spread over: no
            // decay, and the min passes (decay 1 / 0) then keep the envelope as
            // it stands. A negative factor would flip the envelope's sign.
            if (! (envelopeDecay > 0.0f))
                envelopeDecay = 0.0f;
        }
        if (pass == 5 && j == 0)
            envelopeDecay = 1.0f / envelopeDecay;
        // Odd passes run from the top band down; passes 1 to 4 take the maximum and passes 5 to 8
        // the minimum.
        const bool descending = pass % 2 == 1;
        const bool rising = pass <= 4;
        const float decay = envelopeDecay;
        float v = envelopeValue;
        for (std::size_t n = sliceBegin(j); n < sliceEnd(j); ++n)
        {
            const std::size_t k = descending ? K - 1 - n : n;
            const float d = v * decay; // 0 x infinity (no decay, min pass) takes the band's value
            v = rising ? (d > E[k] ? d : E[k]) : (d < E[k] ? d : E[k]);
            E[k] = v;
        }
        envelopeValue = v;
        return;
    }
    const float L = blockTonalityLimit;
    const float F = blockFormantFactor;
    const float g = blockPitchHint;
    for (std::size_t k = sliceBegin(j); k < sliceEnd(j); ++k)
    {
        const float o = binFrequency[k];
        // v is the frequency whose envelope value band o should take. Above the tonality limit it
        // becomes the same constant shift that mapFrequency uses.
        float u = o, v = o / F;
        if (blockFormantCompensation)
        {
            u = mapFrequency(o);
            v = u * blockFormantInverse;
        }
        if (v > L)
            v = u + (1.0f - F) * L;
        float w = v * fft - 0.5f;
        float G = 0.0f;
        // A position below bin 0 leaves G = 0 and mutes the band.
        if (w >= 0.0f)
        {
            w = std::min(w, static_cast<float>(K));
            const float floorW = std::floor(w);
            const auto i = static_cast<std::size_t>(floorW);
            G = E[i] + (E[i + 1] - E[i]) * (w - floorW);
        }
        G = G / (E[k] + 1.0e-30f);
        if (blockFormantCompensation && g > 0.0f)
        {
            // With compensation and a pitch hint, the gain fades in along a smoothstep from 0.8 to
            // 2.0 harmonics. Below 0.8 the band is unchanged, and at 1.4 harmonics half the change
            // applies.
            const float x = std::clamp((o / g - 0.8f) / 1.2f, 0.0f, 1.0f);
            G = 1.0f + (G - 1.0f) * x * x * (3.0f - 2.0f * x);
        }
        for (std::size_t c = 0; c < M; ++c)
            bands[c * K + k].energy *= G;
    }
}

// The fundamental as a bin position: the largest local maximum of the
// envelope, folded down by the spacing to the next largest ones when that
// spacing is plausible, smoothed over blocks.
float PrecisionStretch::estimateFrequency() noexcept
{
    const float* E = formantEnvelope.data();
    std::size_t i1 = 0, i2 = 0, i3 = 0;
    // Keeps the three largest local maxima, a plateau counting at its right end; if none exists,
    // i1 stays 0.
    for (std::size_t i = 1; i + 1 < K; ++i)
    {
        if (! (E[i] >= E[i - 1] && E[i] > E[i + 1]))
            continue;
        if (! (E[i] > E[i3]))
            continue;
        if (E[i] > E[i2])
        {
            i3 = i2;
            if (E[i] > E[i1])
            {
                i2 = i1;
                i1 = i;
            }
            else
                i2 = i;
        }
        else
            i3 = i;
    }
    const float E1 = E[i1];
    const auto fold = [&i1](std::size_t other) {
        const std::size_t d = i1 > other ? i1 - other : other - i1;
        // A spacing between i1 / 8 and 7 i1 / 8 reduces i1 modulo it; for example, i1 = 25 and i2
        // = 15 give 25 % 10 = 5. The second peak folds only above a tenth of E1, and the third
        // only above a hundredth.
        if (d > i1 / 8 && d < (7 * i1) / 8)
            i1 = i1 % d;
    };
    if (0.1 * static_cast<double>(E1) < static_cast<double>(E[i2]))
    {
        fold(i2);
        if (0.01 * static_cast<double>(E1) < static_cast<double>(E[i3]))
            fold(i3);
    }
    // Both sums are one-pole averages with weight 0.25, so the result is an energy-weighted
    // average of recent bin positions.
    fundamentalSum += 0.25f * (static_cast<float>(i1) * E1 - fundamentalSum);
    fundamentalWeight += 0.25f * (E1 - fundamentalWeight);
    return fundamentalSum / (fundamentalWeight + 1.0e-30f);
}

// Each output band's energy and input from the mapped input position, and
// the previous output advanced by the phase the input gained there.
void PrecisionStretch::synthesisA(std::size_t c, std::size_t j) noexcept
{
    Band* row = bands.data() + c * K;
    Prediction* predicted = predictions.data() + c * K;
    // A silent channel gets zero predictions and outputs, except that the clearing is skipped when
    // its earlier window and its output are also silent.
    if (skipSilentChannels && silentWindow[c])
    {
        if (! (silentSpan[c] && silentOutput[c]))
            for (std::size_t k = sliceBegin(j); k < sliceEnd(j); ++k)
            {
                predicted[k] = Prediction{};
                row[k].output = Complex{};
            }
        return;
    }
    for (std::size_t k = sliceBegin(j); k < sliceEnd(j); ++k)
    {
        const BinPosition x = binPosition(outputMap[k].inputBin, K);
        const float old = predicted[k].energy;
        // A map that compresses input bands (gradient below 1) gives each output band
        // proportionally less energy, and a negative gradient gives none.
        const float energy = std::max(outputMap[k].gradient, 0.0f)
                             * interpolateAt<float>(x, [row](std::size_t i) { return row[i].energy; });
        predicted[k].energy = energy;
        const Complex in = interpolateAt<Complex>(x, [row](std::size_t i) { return row[i].input; });
        predicted[k].input = in;
        const Complex previous = interpolateAt<Complex>(x, [row](std::size_t i) { return row[i].previousInput; });
        // Advances the previous output by the input's phase gain at the mapped position; the
        // product is divided by the larger of the old and new energies.
        row[k].output = mul(row[k].output, mulConj(in, previous)) / (std::max(old, energy) + 1.0e-15f);
    }
    // This condition must match synthesisB's Z <= 2 branch, which reads what interpolateNeighbours
    // stores.
    if (std::max(timeFactor, 0.5f) <= 2.0f)
        interpolateNeighbours(c, j);
}

// Band k's values serve band k (lower terms), k - 1 and k - r (upper terms).
void PrecisionStretch::interpolateNeighbours(std::size_t c, std::size_t j) noexcept
{
    const float offset = std::max(timeFactor, 0.5f);
    const auto r = static_cast<std::size_t>(std::max(fftPerIntervalRounded, 0));
    const Band* row = bands.data() + c * K;
    const auto input = [row](std::size_t i) { return row[i].input; };
    Complex* step = stepInput.data() + c * K;
    Complex* span = spanInput.data() + c * K;
    for (std::size_t k = sliceBegin(j); k < sliceEnd(j); ++k)
    {
        const float pos = outputMap[k].inputBin;
        const bool here = neighbourPath(k);
        // step[k] is needed when band k or band k - 1 is on the neighbour path, and span[k] when
        // band k or band k - r is.
        if (here || (k >= 1 && neighbourPath(k - 1)))
            step[k] = interpolateAt<Complex>(binPosition(pos - offset, K), input);
        if (r >= 1 && (here || (k >= r && neighbourPath(k - r))))
            span[k] = interpolateAt<Complex>(binPosition(pos - static_cast<float>(r) * offset, K), input);
    }
}

bool PrecisionStretch::neighbourPath(std::size_t k) const noexcept
{
    // True when a band is not steered by an active peak.
    return ! (pitchActive && peakCount > 0 && peaks[nearestPeak[k]].active);
}

// The output bands, ascending: the loudest channel's phase from its peak's
// rotation or from its neighbours in frequency and time, its magnitude from
// the predicted energy; the other channels keep their phase difference from
// the input.
void PrecisionStretch::synthesisB(std::size_t j) noexcept
{
    const std::size_t M = static_cast<std::size_t>(channels);
    const auto r = static_cast<std::size_t>(std::max(fftPerIntervalRounded, 0));
    const float Z = std::max(timeFactor, 0.5f);
    const bool peakPath = pitchActive && peakCount > 0;
    for (std::size_t k = sliceBegin(j); k < sliceEnd(j); ++k)
    {
        // The loudest channel by predicted energy sets the phase, with ties going to the lowest
        // channel.
        std::size_t m = 0;
        for (std::size_t c = 1; c < M; ++c)
            if (predictions[c * K + k].energy > predictions[m * K + k].energy)
                m = c;
        // Because bands run in ascending order, bands k - 1 and k - r already hold this pass's new
        // outputs, while k + 1 and k + r still hold the outputs synthesisA advanced.
        if (skipSilentChannels && silentWindow[m])
        {
            for (std::size_t c = 0; c < M; ++c)
                bands[c * K + k].output = Complex{};
            continue;
        }
        Band* row = bands.data() + m * K;
        const Prediction* predicted = predictions.data() + m * K;
        const Complex inK = predicted[k].input;
        const auto in = [row, this](float x) {
            return interpolateAt<Complex>(binPosition(x, K), [row](std::size_t i) { return row[i].input; });
        };
        Complex P;
        if (peakPath && peaks[nearestPeak[k]].active)
            P = mul(inK, peaks[nearestPeak[k]].rotation);
        else if (Z <= 2.0f)
        {
            // The offsets are exactly Z and r Z: pass A has interpolated the input there.
            const Complex* step = stepInput.data() + m * K;
            const Complex* span = spanInput.data() + m * K;
            if (k >= 1)
            {
                P += mul(row[k - 1].output, mulConj(inK, step[k]));
                if (r >= 1 && k >= r)
                    P += mul(row[k - r].output, mulConj(inK, span[k]));
            }
            if (k + 1 < K)
            {
                P += mul(row[k + 1].output, mulConj(step[k + 1], predicted[k + 1].input));
                if (r >= 1 && k + r < K)
                    P += mul(row[k + r].output, mulConj(span[k + r], predicted[k + r].input));
            }
        }
        else
        {
            if (k >= 1)
            {
                // Offsets are drawn from 4 - Z to Z around 2; for example, Z = 3 gives 1 to 3.
                // Each band draws up to two numbers, so the sequence depends on K.
                const float s = (4.0f - Z) + (2.0f * Z - 4.0f) * nextRandom();
                const float pos = outputMap[k].inputBin;
                P += mul(row[k - 1].output, mulConj(inK, in(pos - s)));
                if (r >= 1 && k >= r)
                    P += mul(row[k - r].output, mulConj(inK, in(pos - static_cast<float>(r) * s)));
            }
            if (k + 1 < K)
            {
                const float s = (4.0f - Z) + (2.0f * Z - 4.0f) * nextRandom();
                P += mul(row[k + 1].output, mulConj(in(outputMap[k + 1].inputBin - s), predicted[k + 1].input));
                if (r >= 1 && k + r < K)
                    P += mul(row[k + r].output,
                             mulConj(in(outputMap[k + r].inputBin - static_cast<float>(r) * s), predicted[k + r].input));
            }
        }
        float size = squared(P);
        // If the phase references cancel, the input's own phase is used.
        if (! (size > 1.0e-15f))
        {
            P = inK;
            size = squared(inK) + 1.0e-15f;
        }
        const Complex out = P * std::sqrt(predicted[k].energy / size);
        row[k].output = out;
        for (std::size_t c = 0; c < M; ++c)
        {
            if (c == m)
                continue;
            Band& b = bands[c * K + k];
            if (skipSilentChannels && silentWindow[c])
            {
                b.output = Complex{};
                continue;
            }
            const Prediction& other = predictions[c * K + k];
            // Other channels keep their input phase difference to the loudest channel and take
            // their own predicted energy.
            Complex Q = mul(out, mulConj(other.input, inK));
            float q = squared(Q);
            if (! (q > 1.0e-15f))
            {
                Q = other.input;
                q = squared(Q) + 1.0e-15f;
            }
            b.output = Q * std::sqrt(other.energy / q);
        }
    }
}

// Runs after both synthesis passes, which still read the old previousInput; the next new spectrum
// rotates it forward.
void PrecisionStretch::carryOver() noexcept
{
    for (auto& b : bands)
        b.previousInput = b.input;
}

// Every band's output = its input, channel by channel in 32 slices.
void PrecisionStretch::identityStep(std::uint64_t step) noexcept
{
    // Steps beyond 32 M fill the rest of the unchanged step count and do nothing.
    if (step >= 32 * static_cast<std::uint64_t>(channels))
        return;
    const std::size_t c = step / 32;
    const std::size_t j = step % 32;
    const std::size_t from = (j * K) / 32;
    const std::size_t to = ((j + 1) * K) / 32;
    for (std::size_t k = from; k < to; ++k)
        bands[c * K + k].output = bands[c * K + k].input;
}

void PrecisionStretch::readOutput(float* __restrict out) noexcept
{
    // Each output frame advances stepIndex, which moves stepTarget forward.
    ++stepIndex;
    const auto B = static_cast<std::size_t>(blockSize);
    // With splitting, frames come from the snapshot taken at block start; otherwise they come
    // straight from stft's ring.
    STFT::Output* snapshot = splitComputation ? &outputSnapshot : nullptr;
    float* __restrict samples = snapshot != nullptr ? snapshot->samples.data() : stft.outputRing.data();
    float* __restrict sums = snapshot != nullptr ? snapshot->windowSums.data() : stft.windowSums.data();
    std::uint64_t& position = snapshot != nullptr ? snapshot->position : stft.outputPosition;
    const std::size_t p = position;
    const float sum = sums[p];
    const auto M = static_cast<std::size_t>(channels);
    for (std::size_t c = 0; c < M; ++c)
    {
        // Each sample is normalised by the accumulated window sum. The slot is then cleared, and
        // its sum set to 1e-30 rather than 0, so a slot nothing is added to yields 0 instead of 0
        // / 0.
        out[c] = samples[c * B + p] / sum;
        samples[c * B + p] = 0.0f;
    }
    sums[p] = 1.0e-30f;
    position = p + 1 == B ? 0 : p + 1;
}

void PrecisionStretch::feedInput(std::size_t channel, float x) noexcept
{
    if (skipSilentChannels)
    {
        auto& run = zeroRun[channel];
        // Counts consecutive zero samples per channel up to the cap B + I, the values startBlock
        // tests.
        run = x == 0.0f ? std::min<std::uint64_t>(run + 1, static_cast<std::uint64_t>(blockSize + intervalSize)) : 0;
    }
    // The position is shared by all channels; advanceInput moves it once all channels of a frame
    // have been fed.
    stft.inputRing[channel * stft.inputLength + stft.inputPosition] = x;
}

void PrecisionStretch::advanceInput() noexcept
{
    // The ring wraps at inputLength, while analysisOffset keeps counting.
    if (++stft.inputPosition == stft.inputLength)
        stft.inputPosition = 0;
    ++stft.analysisOffset;
}

} // namespace talvery::spectral
