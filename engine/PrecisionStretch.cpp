#include "engine/PrecisionStretch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace talvery::spectral
{

PrecisionStretch::PrecisionStretch() = default;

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
    S = stft.transformSteps();
    A = M * (S + 1);

    fftPerInterval = static_cast<float>(stft.fftSize) / static_cast<float>(I);
    fftPerIntervalRounded = static_cast<int>(std::lround(fftPerInterval));

    stft.reset(0.1f);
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
    formantEnvelope.assign(K + 2, 0.0f);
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
    return 33 + (newSpec ? 1 : 0) + 32 * M + (newSpec ? 32 * M : 0) + (pitch ? 192 : 0) + (formants ? 320 : 0);
}

std::uint64_t PrecisionStretch::blockTotal(bool newSpec, bool pitch, bool formants, bool reanalyse) const noexcept
{
    const std::uint64_t h = spectralStepCount(newSpec, pitch, formants);
    std::uint64_t total = 0;
    if (newSpec)
        total += (A + 1) * (reanalyse ? 2 : 1);
    return total + h + A + 2;
}

int PrecisionStretch::latency() const noexcept
{
    const auto peaks = static_cast<int>(stft.block - stft.analysisPeak + stft.synthesisPeak);
    return peaks + (splitComputation ? intervalSize : 0);
}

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
    std::fill(zeroRun.begin(), zeroRun.end(), static_cast<std::uint64_t>(blockSize + intervalSize));
    std::fill(partials.begin(), partials.end(), PartialPhase{});
    std::fill(previousPartials.begin(), previousPartials.end(), PartialPhase{});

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

void PrecisionStretch::startBlock(bool allowLiveInput) noexcept
{
    const auto I = static_cast<std::uint64_t>(intervalSize);
    const auto B = static_cast<std::uint64_t>(blockSize);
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
        if (! (snapshotsEnabled && stft.snapshotOutputPrefix(outputSnapshot, I)))
        {
            outputSnapshot.position = stft.outputPosition;
            std::copy(stft.outputRing.begin(), stft.outputRing.end(), outputSnapshot.samples.begin());
            std::copy(stft.windowSums.begin(), stft.windowSums.end(), outputSnapshot.windowSums.begin());
        }
        stft.moveOutput(I);
    }

    newSpectrum = k >= 1;
    pitchEverActive = pitchEverActive || transposeFactor != 1.0f;
    pitchActive = pitchEverActive;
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
            silentOutput[c] = skipSilentChannels && zero;
        }
        return;
    }
    s -= h + 1;
    if (s < A + 1)
    {
        if (s >= 1 && skipSilentChannels && silentOutput[(s - 1) / (S + 1)])
        {
            ++synthesisSkipped;
            return;
        }
        stft.synthesiseStep(s);
        ++synthesisRun;
    }
}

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
    if (liveInput)
    {
        const auto position = stft.inputPosition;
        stft.inputPosition = savedInputPosition;
        stft.analyseStep(s, offset);
        stft.inputPosition = position;
    }
    else
    {
        std::swap(stft.inputRing, inputSnapshot.ring);
        std::swap(stft.inputPosition, inputSnapshot.position);
        stft.analyseStep(s, offset);
        std::swap(stft.inputRing, inputSnapshot.ring);
        std::swap(stft.inputPosition, inputSnapshot.position);
    }
    ++analysisRun;
}

void PrecisionStretch::processSpectrum(std::uint64_t step) noexcept
{
    if (identitySpectrum)
        return identityStep(step);
    // The pitch and formant steps are not built yet: every band passes.
    identityStep(step);
}

// Every band's output = its input, channel by channel in 32 slices.
void PrecisionStretch::identityStep(std::uint64_t step) noexcept
{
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
    ++stepIndex;
    const auto B = static_cast<std::size_t>(blockSize);
    STFT::Output* snapshot = splitComputation ? &outputSnapshot : nullptr;
    float* __restrict samples = snapshot != nullptr ? snapshot->samples.data() : stft.outputRing.data();
    float* __restrict sums = snapshot != nullptr ? snapshot->windowSums.data() : stft.windowSums.data();
    std::uint64_t& position = snapshot != nullptr ? snapshot->position : stft.outputPosition;
    const std::size_t p = position;
    const float sum = sums[p];
    const auto M = static_cast<std::size_t>(channels);
    for (std::size_t c = 0; c < M; ++c)
    {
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
        run = x == 0.0f ? std::min<std::uint64_t>(run + 1, static_cast<std::uint64_t>(blockSize + intervalSize)) : 0;
    }
    stft.inputRing[channel * stft.inputLength + stft.inputPosition] = x;
}

void PrecisionStretch::advanceInput() noexcept
{
    if (++stft.inputPosition == stft.inputLength)
        stft.inputPosition = 0;
    ++stft.analysisOffset;
}

} // namespace talvery::spectral
