#pragma once

#include "engine/RealFFT.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

// A short-time Fourier transform that streams: a ring of recent input per
// channel, windowed blocks into the half-bin real FFT, spectra for the owner
// to modify, and an overlap-added output ring with a ring of window-product
// sums by which the owner divides what it reads. Analysis and synthesis are
// cut into steps (one windowing or overlap-add pass, or one transform step
// each) so the owner can spread a block's work over the samples of the next.
//
// The owner reaches into the rings directly: it writes input at
// inputPosition and advances it (wrapping at inputLength, adding one to
// analysisOffset), reads output sample i of channel c as
// outputRing[c * block + (outputPosition + i) % block] divided by
// windowSums[(outputPosition + i) % block], reads the spectrum after the
// analysis and writes it before the synthesis.
//
// Only configure() allocates.
namespace talvery::spectral
{

enum class WindowShape
{
    approximateConfinedGaussian = 1,
    kaiser = 2,
};

template <typename Sample, bool splitComputation, int variant>
class StreamingSTFT
{
    static_assert(std::is_same_v<Sample, float> && splitComputation && variant == 1,
                  "the only instance is StreamingSTFT<float, true, 1>");

public:
    using Complex = std::complex<Sample>;

    // A copy of the output side, read while the live rings keep accumulating.
    struct Output
    {
        std::uint64_t position = 0;
        std::vector<Sample> samples;    // outputChannels x block
        std::vector<Sample> windowSums; // block
    };

    StreamingSTFT() : transform(0) {}

    // Sizes everything for the channel counts, block (window) length, extra
    // input history and interval (0: block / 4), then sets a confined
    // Gaussian window and resets with the weight 1. fftSizeHint 0 means the
    // block length; the FFT size is then never below the block.
    void configure(std::size_t inputChannelCount, std::size_t outputChannelCount, std::size_t blockLength,
                   std::size_t extraInputHistory, std::size_t intervalLength, float asymmetry,
                   std::size_t fftSizeHint);

    // Stores the interval and rebuilds both windows (power-complementary at
    // that hop) and their peaks. Only symmetric windows exist: asymmetry is 0.
    void setInterval(std::size_t intervalLength, WindowShape shape, float asymmetry);

    // Clears the rings and the spectrum, pre-fills the window sums with the
    // steady-state sums scaled by weight and moves the output by one interval.
    void reset(Sample productWeight) noexcept;

    // Analysis of all input channels: steps 0 .. inputChannels x (S + 1) - 1,
    // S = the transform's steps. offset: input samples between the newest
    // input and the end of the analysed frame (at most the extra history).
    void analyseStep(std::size_t step, std::size_t offset) noexcept;

    // Synthesis of all output channels: step 0 adds the window product, then
    // S + 1 steps per channel (the inverse transform, then the overlap-add).
    void synthesiseStep(std::size_t step) noexcept;

    // Adds one frame's window product to the window sums at the output position.
    void addWindowProduct() noexcept;

    // Releases count output samples (at most block): clears them, advances.
    void moveOutput(std::size_t count) noexcept;

    // Copies the next count output samples and their sums into out, at the
    // same ring indices. False, copying nothing, when out was sized for
    // another configuration or count > block.
    bool snapshotOutputPrefix(Output& out, std::size_t count) const noexcept;

    // Steps per channel of one transform.
    std::size_t transformSteps() const noexcept { return transform.steps(); }

    // The FFT size the configuration rule gives for a block length or hint.
    static std::size_t fftSizeFor(std::size_t hint) noexcept;

    // The Kaiser window's bandwidth and beta for an overlap r = block / interval.
    static double kaiserBandwidth(double overlap) noexcept;
    static double kaiserBeta(double overlap) noexcept;

    // Members in this order; the owner reads and writes them directly.
    RealFFT<Sample, true, true> transform;
    std::uint64_t inputPosition = 0;
    std::vector<Sample> inputRing; // inputChannels x inputLength
    std::uint64_t outputPosition = 0;
    std::vector<Sample> outputRing; // outputChannels x block
    std::vector<Sample> windowSums; // block
    std::uint64_t inputChannels = 0;
    std::uint64_t outputChannels = 0;
    std::uint64_t inputLength = 0;
    std::uint64_t block = 0;
    std::uint64_t fftSize = 0;
    std::uint64_t bins = 0;
    std::uint64_t interval = 0;
    std::vector<Sample> analysisWindow;
    std::vector<Sample> synthesisWindow;
    std::uint64_t analysisPeak = 0;
    std::uint64_t synthesisPeak = 0;
    std::vector<Complex> spectrum; // max(inputChannels, outputChannels) x bins
    std::vector<Sample> timeBuffer; // max(block, fftSize)
    std::uint64_t analysisOffset = 0;
};

extern template class StreamingSTFT<float, true, 1>;

} // namespace talvery::spectral
