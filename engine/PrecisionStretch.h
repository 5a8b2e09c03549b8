#pragma once

#include "engine/StreamingSTFT.h"

#include <cassert>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

// A streaming phase-vocoder pitch and formant shifter for M channels over a
// StreamingSTFT. The STFT analyses a window of B samples every I samples; one
// interval's analysis, spectral processing and synthesis is cut into
// numbered steps, and with split computation those steps are spread evenly
// over the I samples of the next interval, so that no sample carries a whole
// FFT. Because a block's steps run while new input arrives and the previous
// block's output is still being read, the steps work from snapshots of the
// input ring and the output side.
//
// Latency: the output lags the input by B - (analysis peak) + (synthesis
// peak) + I with split computation, B - (analysis peak) + (synthesis peak)
// without it; with the Kaiser window used here both peaks are at B / 2, so
// B + I and B.
//
// Only configure() allocates.
namespace talvery::spectral
{

class PrecisionStretch
{
public:
    using Complex = std::complex<float>;
    using STFT = StreamingSTFT<float, true, 1>;

    static constexpr std::uint64_t none = ~std::uint64_t(0);

    struct SplitSchedule
    {
        std::uint64_t total = 0;           // a block's step count
        std::vector<std::uint64_t> steps;  // I entries: steps done after sample k of the interval
    };

    struct Band
    {
        Complex input;         // this block's spectrum of the band
        Complex previousInput; // the previous block's, rotated forward one interval
        Complex output;        // the band's output spectrum
        float energy = 0.0f;
    };

    struct Prediction
    {
        float energy = 0.0f;
        Complex input;
    };

    struct PartialPhase
    {
        Complex phase{ 1.0f, 0.0f };
        float outputFrequency = 0.0f;
        float inputFrequency = 0.0f;
        float energy = 0.0f;
        int channel = 0;
        bool active = false;
        std::uint64_t block = 0;
    };

    struct Peak
    {
        float inputBin = 0.0f;
        float outputBin = 0.0f;
        Complex outputPhase;
        Complex inputPhase;
        Complex rotation;
        bool active = false;
    };

    struct PitchMapPoint
    {
        float inputBin = 0.0f;
        float gradient = 0.0f;
    };

    // Copy of the STFT's input ring with its position.
    struct InputSnapshot
    {
        std::vector<float> ring;
        std::uint64_t position = 0;
    };

    PrecisionStretch();
    // The schedule in use points into the object's own list.
    PrecisionStretch(const PrecisionStretch&) = delete;
    PrecisionStretch& operator=(const PrecisionStretch&) = delete;

    // Sizes everything for M channels, block B and interval I (I >= 1) and
    // precomputes the split schedules. The only allocation.
    void configure(int channelCount, int blockSamples, int intervalSamples, bool split);

    // Clears the running state and pushes min(I - 1, preRoll) zero samples
    // through, discarding the output.
    void reset(int preRoll) noexcept;

    // count samples of every channel: inputs[c][i] in, outputs[c][i] out.
    template <typename Inputs, typename Outputs>
    void process(const Inputs& inputs, Outputs&& outputs, int count) noexcept;

    // One spectral step of the current block (0 .. spectrumSteps - 1).
    void processSpectrum(std::uint64_t step) noexcept;

    // Test-only: runs the identity stand-in (every band's output = its input)
    // in place of the spectral steps, so the scheduling and the output timing
    // can be checked sample for sample.
    void setIdentitySpectrum(bool on) noexcept { identitySpectrum = on; }

    // Read-outs.
    std::uint64_t blockPosition() const noexcept { return stepIndex; }
    std::uint64_t blockSteps() const noexcept { return stepsTotal; }
    std::uint64_t blockStepsDone() const noexcept { return stepsDone; }
    std::uint64_t blocksSinceReset() const noexcept { return blockCount; }
    std::uint64_t stepsInLastSample() const noexcept { return lastSampleSteps; }
    float blockTimeFactor() const noexcept { return timeFactor; }
    bool blockReanalyses() const noexcept { return reanalysePrevious; }
    bool blockNewSpectrum() const noexcept { return newSpectrum; }
    bool blockPitchActive() const noexcept { return pitchActive; }
    bool blockFormantsActive() const noexcept { return formantsActive; }
    bool idle() const noexcept { return isIdle; }
    bool inputIsLive() const noexcept { return liveInput; }
    const std::vector<SplitSchedule>& splitSchedules() const noexcept { return schedules; }
    const STFT& transform() const noexcept { return stft; }
    int blockLength() const noexcept { return blockSize; }
    int intervalLength() const noexcept { return intervalSize; }
    int channelCount() const noexcept { return channels; }
    int latency() const noexcept;
    const Band& band(int channel, int k) const noexcept { return bands[static_cast<std::size_t>(channel) * K + k]; }
    // Transform steps run and skipped for silent channels since configure.
    std::uint64_t analysisStepsRun() const noexcept { return analysisRun; }
    std::uint64_t analysisStepsSkipped() const noexcept { return analysisSkipped; }
    std::uint64_t synthesisStepsRun() const noexcept { return synthesisRun; }
    std::uint64_t synthesisStepsSkipped() const noexcept { return synthesisSkipped; }

    // Parameters written by the owner between samples; latched at each block start.
    float pitchHint = 0.0f;
    bool splitComputation = false;
    float transposeFactor = 1.0f;
    float tonalityLimit = 0.5f;
    bool formantCompensation = false;
    float formantFactor = 1.0f;
    float formantFactorInverse = 1.0f;
    float formantBase = 0.0f;

    // Switched on by the owner after configure.
    bool skipSilentChannels = false;
    bool snapshotsEnabled = false;

private:
    // Per-sample path and its pieces.
    template <typename Inputs, typename Outputs>
    void processOne(const Inputs& inputs, Outputs& outputs) noexcept;
    template <typename Inputs, typename Outputs>
    void processMany(const Inputs& inputs, Outputs& outputs, int count) noexcept;

    // Silence tracking of one sample; true when the stretch is idle for it.
    bool trackSilence(float energy) noexcept;
    void dropBlock() noexcept;
    void startBlock(bool allowLiveInput) noexcept;
    void runSteps() noexcept;
    void runStep(std::uint64_t s) noexcept;
    void analyseSnapshotStep(std::uint64_t s, std::uint64_t offset) noexcept;
    std::uint64_t stepTarget() const noexcept;
    std::uint64_t spectralStepCount(bool newSpec, bool pitch, bool formants) const noexcept;
    std::uint64_t blockTotal(bool newSpec, bool pitch, bool formants, bool reanalyse) const noexcept;
    // Output read position and rings in use (snapshot with split, else live).
    void readOutput(float* __restrict out) noexcept;
    void feedInput(std::size_t channel, float x) noexcept;
    void advanceInput() noexcept;
    void copyInputSnapshot(std::uint64_t position) noexcept;
    void identityStep(std::uint64_t step) noexcept;

    // Configuration.
    STFT stft;
    int channels = 0;
    std::size_t K = 0; // bands
    std::vector<float> binFrequency;
    float fftPerInterval = 0.0f;
    int fftPerIntervalRounded = 0;
    std::vector<SplitSchedule> schedules;

    // Block state.
    std::uint64_t stepIndex = none;
    std::uint64_t stepsTotal = 0;
    std::uint64_t stepsDone = 0;
    bool newSpectrum = false;
    bool reanalysePrevious = false;
    bool pitchActive = false;
    bool formantsActive = false;
    float timeFactor = 0.0f;
    std::uint64_t spectrumSteps = 0;
    const SplitSchedule* currentSchedule = nullptr;
    int samplesSinceBlock = -1;
    std::uint64_t blockCount = 0;
    bool pitchEverActive = false;
    float blockTranspose = 1.0f;
    float blockTonalityLimit = 0.5f;
    float blockFormantFactor = 1.0f;
    float blockFormantInverse = 1.0f;
    float blockFormantBase = 0.0f;
    float blockPitchHint = 0.0f;
    bool blockFormantCompensation = false;

    // Silence tracking.
    std::uint64_t silentSamples = 0;
    bool hadInput = false;
    std::vector<std::uint64_t> zeroRun;
    std::vector<bool> silentWindow;
    std::vector<bool> silentSpan;
    std::vector<bool> silentOutput;

    // Snapshots.
    bool liveInput = false;
    std::uint64_t savedInputPosition = 0;
    InputSnapshot inputSnapshot;
    STFT::Output outputSnapshot;
    std::vector<float> feedScratch;

    // Spectral working data, filled by the spectral steps.
    std::vector<Band> bands;             // M x K, channel-major
    std::vector<Prediction> predictions; // M x K
    std::vector<PartialPhase> partials;  // K, this block's partials
    std::vector<PartialPhase> previousPartials; // K
    std::vector<Peak> peaks;             // capacity K
    std::size_t peakCount = 0;
    std::vector<PitchMapPoint> outputMap; // K
    std::vector<float> totalEnergy;       // K
    std::vector<float> smoothedEnergy;    // K
    std::vector<std::uint32_t> nearestPeak; // K
    std::vector<Complex> channelRotation;   // M
    Complex rotationStep{ 1.0f, 0.0f };
    float smoothingValue = 0.0f;
    bool peakOpen = false;
    float peakWeightedBin = 0.0f;
    float peakEnergy = 0.0f;
    float peakMaxEnergy = 0.0f;
    int peakMaxBand = 0;
    int peakMaxChannel = 0;
    int peakHarmonic = 0;
    std::vector<float> formantEnvelope; // K + 2
    float envelopeBaseBin = 0.0f;
    float envelopeValue = 0.0f;
    float envelopeDecay = 0.0f;
    float fundamentalSum = 0.0f;
    float fundamentalWeight = 0.0f;
    std::uint32_t randomState = 0x544C5937u;

    int blockSize = 0;
    int intervalSize = 0;
    std::uint64_t S = 0; // steps of one transform
    std::uint64_t A = 0; // M x (S + 1)
    bool isIdle = false;
    bool identitySpectrum = false;
    std::uint64_t lastSampleSteps = 0;
    std::uint64_t analysisRun = 0;
    std::uint64_t analysisSkipped = 0;
    std::uint64_t synthesisRun = 0;
    std::uint64_t synthesisSkipped = 0;
    std::vector<float> sampleIn;  // M, one sample frame
    std::vector<float> sampleOut; // M
};

template <typename Inputs, typename Outputs>
void PrecisionStretch::process(const Inputs& inputs, Outputs&& outputs, int count) noexcept
{
    if (channels == 0 || count <= 0)
        return;
    if (count == 1)
        processOne(inputs, outputs);
    else
        processMany(inputs, outputs, count);
}

template <typename Inputs, typename Outputs>
void PrecisionStretch::processOne(const Inputs& inputs, Outputs& outputs) noexcept
{
    float energy = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float x = inputs[c][0];
        sampleIn[static_cast<std::size_t>(c)] = x;
        energy += x * x;
    }
    lastSampleSteps = 0;
    if (trackSilence(energy))
    {
        for (int c = 0; c < channels; ++c)
        {
            outputs[c][0] = sampleIn[static_cast<std::size_t>(c)];
            feedInput(static_cast<std::size_t>(c), sampleIn[static_cast<std::size_t>(c)]);
        }
        advanceInput();
        return;
    }
    if (stepIndex >= static_cast<std::uint64_t>(intervalSize))
        startBlock(true);
    runSteps();
    readOutput(sampleOut.data());
    for (int c = 0; c < channels; ++c)
    {
        outputs[c][0] = sampleOut[static_cast<std::size_t>(c)];
        feedInput(static_cast<std::size_t>(c), sampleIn[static_cast<std::size_t>(c)]);
    }
    advanceInput();
    --samplesSinceBlock;
}

// Several samples at once (the reset's pre-roll). The same per sample, except
// that the input is gathered into feedScratch and written into the ring in
// runs, before each block start and when the scratch is full: nothing reads
// the ring in between, since the steps analyse the input snapshot.
template <typename Inputs, typename Outputs>
void PrecisionStretch::processMany(const Inputs& inputs, Outputs& outputs, int count) noexcept
{
    if (liveInput)
    {
        copyInputSnapshot(savedInputPosition);
        liveInput = false;
    }
    const std::size_t capacity = feedScratch.size();
    std::size_t pendingFrom = 0;

    const auto flush = [&](std::size_t to) {
        const std::size_t n = to - pendingFrom;
        const auto start = stft.inputPosition;
        for (int c = 0; c < channels; ++c)
        {
            for (std::size_t i = 0; i < n; ++i)
                feedScratch[i] = inputs[c][pendingFrom + i];
            stft.inputPosition = start;
            for (std::size_t i = 0; i < n; ++i)
            {
                feedInput(static_cast<std::size_t>(c), feedScratch[i]);
                if (++stft.inputPosition == stft.inputLength)
                    stft.inputPosition = 0;
            }
        }
        stft.analysisOffset += n;
        pendingFrom = to;
    };

    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
    {
        if (i - pendingFrom == capacity)
            flush(i);
        float energy = 0.0f;
        for (int c = 0; c < channels; ++c)
        {
            const float x = inputs[c][i];
            energy += x * x;
        }
        lastSampleSteps = 0;
        if (trackSilence(energy))
        {
            for (int c = 0; c < channels; ++c)
                outputs[c][i] = inputs[c][i];
            continue;
        }
        if (stepIndex >= static_cast<std::uint64_t>(intervalSize))
        {
            flush(i);
            startBlock(false);
        }
        runSteps();
        readOutput(sampleOut.data());
        for (int c = 0; c < channels; ++c)
            outputs[c][i] = sampleOut[static_cast<std::size_t>(c)];
        --samplesSinceBlock;
    }
    flush(static_cast<std::size_t>(count));
}

} // namespace talvery::spectral
