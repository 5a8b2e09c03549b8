/*
 * Streams a windowed short-time Fourier transform over rings of samples. Input is windowed from a
 * per-channel ring into a rotated time buffer and run through the half-bin real FFT step by step.
 * Spectra come back through the inverse transform and are overlap-added into an output ring. Each
 * frame's analysis × synthesis window product is added into a parallel sum ring that the owner
 * divides by. configure() sizes the buffers, builds the windows and resets; analyseStep,
 * synthesiseStep and moveOutput then alternate under the owner's control.
 */
#include "engine/StreamingSTFT.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace talvery::spectral
{
namespace
{
// The modified Bessel function I0 as its power series, term by term from 1,
// stopping before the first term that is not above 1e-4.
double besselI0(double z) noexcept
{
    // Each pass multiplies the term by z²/(4k²), so term k is (z/2)^(2k)/(k!)²; the first term is
    // 1, so I0(0) = 1.
    const double q = z * z;
    double sum = 0.0;
    double term = 1.0;
    for (double k = 1.0; term > 1.0e-4; k += 1.0)
    {
        sum += term;
        term *= q / (4.0 * k * k);
    }
    return sum;
}

// The fused multiply-add loops, cloned for processors with FMA so that each
// fma is one instruction rather than a call into the maths library; the
// result is the same exact fused operation either way.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_THREAD__)
#define TALVERY_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define TALVERY_FMA_CLONES
#endif

// out[i] = fma(a[i], b[i], out[i])
TALVERY_FMA_CLONES
void fmaRun(float* __restrict out, const float* __restrict a, const float* __restrict b, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::fma(a[i], b[i], out[i]);
}

// out[i] = fma(-a[i], b[i], out[i])
TALVERY_FMA_CLONES
void fmaNegatedRun(float* __restrict out, const float* __restrict a, const float* __restrict b,
                   std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::fma(-a[i], b[i], out[i]);
}

// out[i] = fma(a[i] b[i], scale, out[i])
TALVERY_FMA_CLONES
void fmaProductRun(float* __restrict out, const float* __restrict a, const float* __restrict b, float scale,
                   std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::fma(a[i] * b[i], scale, out[i]);
}

// Calls f(j, k, n) for the runs of j = from .. to - 1 over which the ring
// index k = (position + j) mod length does not wrap.
template <typename F>
void forRingRuns(std::size_t position, std::size_t from, std::size_t to, std::size_t length, F&& f) noexcept
{
    // Example: position 6, length 8, j = 0..4 gives f(0, 6, 2) and then f(2, 0, 3), two contiguous
    // runs instead of five modulo steps.
    std::size_t j = from;
    while (j < to)
    {
        const std::size_t k = (position + j) % length;
        const std::size_t n = std::min(to - j, length - k);
        f(j, k, n);
        j += n;
    }
}
} // namespace

template <typename Sample, bool splitComputation, int variant>
std::size_t StreamingSTFT<Sample, splitComputation, variant>::fftSizeFor(std::size_t h) noexcept
{
    // e is about a quarter of h, rounded up. f is a power of two, at least min(e, 16), grown until
    // 8f reaches e, and the size is 4·f·k with k = ceil(e / f). Example h = 256: e = 64, f = 16, k
    // = 4, giving 256; h = 100: e = 25, f = 16, k = 2, giving 128.
    const std::size_t e = ((h + 1) / 2 + 1) / 2;
    std::size_t f = 1;
    while (f < std::min<std::size_t>(e, 16))
        f *= 2;
    while (8 * f < e)
        f *= 2;
    std::size_t k = std::min<std::size_t>((e + f - 1) / f, 8);
    // A multiplier of 7 is replaced by 8, so k takes only the values 1..6 and 8.
    if (k == 7)
        k = 8;
    return 4 * f * k;
}

template <typename Sample, bool splitComputation, int variant>
double StreamingSTFT<Sample, splitComputation, variant>::kaiserBandwidth(double r) noexcept
{
    // The bandwidth is the overlap plus correction terms that only matter at small r, floored at 2
    // so that the square root in kaiserBeta stays real (bandwidth²/4 − 1 ≥ 0).
    const double bandwidth = r + 8.0 / ((r + 3.0) * (r + 3.0)) + 0.25 * std::max(3.0 - r, 0.0);
    return std::max(bandwidth, 2.0);
}

template <typename Sample, bool splitComputation, int variant>
double StreamingSTFT<Sample, splitComputation, variant>::kaiserBeta(double r) noexcept
{
    const double bandwidth = kaiserBandwidth(r);
    return std::numbers::pi * std::sqrt(bandwidth * bandwidth / 4.0 - 1.0);
}

template <typename Sample, bool splitComputation, int variant>
void StreamingSTFT<Sample, splitComputation, variant>::configure(std::size_t inCount, std::size_t outCount,
                                                                 std::size_t blockLength, std::size_t extraHistory,
                                                                 std::size_t intervalLength, float asymmetry,
                                                                 std::size_t fftSizeHint)
{
    inputChannels = inCount;
    outputChannels = outCount;
    block = blockLength;
    // The input ring holds one block plus the extra history, which analyseStep's offset may reach
    // back into.
    inputLength = blockLength + extraHistory;
    // The size depends on the hint only, not on the interval or channel counts.
    fftSize = fftSizeFor(fftSizeHint == 0 ? blockLength : fftSizeHint);
    bins = fftSize / 2;
    transform.resize(fftSize);

    // Existing contents stay; reset() clears them.
    inputRing.resize(inputChannels * inputLength);
    outputRing.resize(outputChannels * block);
    windowSums.resize(block);
    spectrum.resize(bins * std::max(inputChannels, outputChannels));
    timeBuffer.resize(std::max(block, fftSize));
    analysisWindow.resize(block);
    synthesisWindow.resize(block);

    // An interval of 0 means a quarter of the block, an overlap r of 4.
    setInterval(intervalLength == 0 ? block / 4 : intervalLength, WindowShape::approximateConfinedGaussian, asymmetry);
    reset(Sample(1));
}

template <typename Sample, bool splitComputation, int variant>
void StreamingSTFT<Sample, splitComputation, variant>::setInterval(std::size_t intervalLength, WindowShape shape,
                                                                   [[maybe_unused]] float asymmetry)
{
    assert(asymmetry == 0.0f);
    interval = intervalLength;
    const std::size_t n = block;
    if (n == 0)
    {
        analysisPeak = synthesisPeak = 0;
        return;
    }
    // Integer division in interval would truncate, so the overlap is formed in double; an interval
    // of 0 here makes r infinite.
    const double r = static_cast<double>(n) / static_cast<double>(interval);
    const double dn = static_cast<double>(n);

    if (shape == WindowShape::kaiser)
    {
        const double beta = kaiserBeta(r);
        const double norm = besselI0(beta);
        for (std::size_t i = 0; i < n; ++i)
        {
            // x steps by 2/n across the window. Where |x| = 1 the sample is I0(0)/I0(beta) =
            // 1/I0(beta).
            const double x = static_cast<double>(2 * i + n % 2) / dn - 1.0;
            synthesisWindow[i] = static_cast<Sample>(besselI0(beta * std::sqrt(1.0 - x * x)) / norm);
        }
    }
    else
    {
        const double d = 0.3 / std::sqrt(r);
        const double g = 0.0625 / (d * d);
        const auto G = [g](double u) { return std::exp(-g * u * u); };
        const double c = std::exp(-g) / (std::exp(-g) + std::exp(-9.0 * g));
        // Scales with the overlap: the Gaussian's width term d shrinks as 1/sqrt(r), so g grows
        // with r.
        const double o = n % 2 == 1 ? 1.0 : 2.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            // c is chosen so that G(x) − c(G(x−2) + G(x+2)) is 0 at x = ±1. The divisor is that
            // expression at x = 0 (G(0) = 1, G(±2) = e^(−4g)), so the centre sample is 1.
            const double x = (2.0 * static_cast<double>(i) + o) / dn - 1.0;
            synthesisWindow[i] =
                static_cast<Sample>((G(x) - c * (G(x - 2.0) + G(x + 2.0))) / (1.0 - 2.0 * c * std::exp(-4.0 * g)));
        }
    }

    // Both peaks start at the middle; the search below only moves them to a strictly larger
    // sample.
    analysisPeak = synthesisPeak = n / 2;

    // Power-complementary at the hop: frames interval apart have squared
    // windows that sum to 1.
    for (std::size_t q = 0; q < std::min<std::size_t>(interval, n); ++q)
    {
        double s = 0.0;
        for (std::size_t i = q; i < n; i += interval)
            s += static_cast<double>(synthesisWindow[i] * synthesisWindow[i]);
        const double scale = 1.0 / std::sqrt(s);
        for (std::size_t i = q; i < n; i += interval)
            synthesisWindow[i] = static_cast<Sample>(static_cast<double>(synthesisWindow[i]) * scale);
    }

    // The analysis window is a copy, so both peaks end at the same index and addWindowProduct's
    // delta is 0.
    analysisWindow = synthesisWindow;

    for (std::size_t i = 0; i < n; ++i)
    {
        if (analysisWindow[i] > analysisWindow[analysisPeak])
            analysisPeak = i;
        if (synthesisWindow[i] > synthesisWindow[synthesisPeak])
            synthesisPeak = i;
    }
}

template <typename Sample, bool splitComputation, int variant>
void StreamingSTFT<Sample, splitComputation, variant>::reset(Sample weight) noexcept
{
    // A whole block of zeros counts as already written, so the first frame can be analysed at
    // once.
    inputPosition = block;
    outputPosition = 0;
    std::fill(inputRing.begin(), inputRing.end(), Sample(0));
    std::fill(outputRing.begin(), outputRing.end(), Sample(0));
    std::fill(spectrum.begin(), spectrum.end(), Complex(0));
    std::fill(windowSums.begin(), windowSums.end(), Sample(0));
    // With outputPosition 0, this frame's product lands at ring indices equal to window indices,
    // which the accumulation below relies on.
    addWindowProduct();
    // Frames at 0, -interval, -2 interval, ... as in steady state.
    if (interval < block)
        for (std::size_t d = block - interval; d-- > 0;)
            windowSums[d] += windowSums[d + interval];
    for (auto& sum : windowSums)
        sum = std::fma(sum, weight, Sample(1e-30));
    if (block > 0)
        moveOutput(interval);
}

template <typename Sample, bool splitComputation, int variant>
void StreamingSTFT<Sample, splitComputation, variant>::addWindowProduct() noexcept
{
    // The products pair synthesis sample j with analysis sample j − delta; only j where both
    // indices fall inside the block are summed.
    const auto delta = static_cast<std::int64_t>(synthesisPeak) - static_cast<std::int64_t>(analysisPeak);
    const auto n = static_cast<std::int64_t>(block);
    const auto from = static_cast<std::size_t>(std::max<std::int64_t>(delta, 0));
    const auto to = static_cast<std::size_t>(std::max<std::int64_t>(std::min(n, n + delta), 0));
    if (block == 0 || from >= to)
        return;
    // The product is multiplied by the FFT size.
    const auto scale = static_cast<Sample>(fftSize);
    forRingRuns(outputPosition, from, to, block, [&](std::size_t j, std::size_t k, std::size_t count) {
        fmaProductRun(windowSums.data() + k, analysisWindow.data() + (j - static_cast<std::size_t>(delta)),
                      synthesisWindow.data() + j, scale, count);
    });
}

template <typename Sample, bool splitComputation, int variant>
void StreamingSTFT<Sample, splitComputation, variant>::moveOutput(std::size_t count) noexcept
{
    // Cleared samples get zeros in the output ring and the same 1e-30 floor in the sums as reset
    // gives them.
    assert(count <= block);
    if (block == 0)
        return;
    forRingRuns(outputPosition, 0, count, block, [&](std::size_t, std::size_t k, std::size_t n) {
        for (std::size_t c = 0; c < outputChannels; ++c)
            std::fill_n(outputRing.data() + c * block + k, n, Sample(0));
        std::fill_n(windowSums.data() + k, n, Sample(1e-30));
    });
    outputPosition = (outputPosition + count) % block;
}

template <typename Sample, bool splitComputation, int variant>
bool StreamingSTFT<Sample, splitComputation, variant>::snapshotOutputPrefix(Output& out,
                                                                            std::size_t count) const noexcept
{
    // Both vectors in out must have the live sizes; a stale Output from another configuration
    // copies nothing.
    if (out.samples.size() != outputRing.size() || out.windowSums.size() != windowSums.size() || count > block)
        return false;
    out.position = outputPosition;
    if (block == 0)
        return true;
    forRingRuns(outputPosition, 0, count, block, [&](std::size_t, std::size_t k, std::size_t n) {
        for (std::size_t c = 0; c < outputChannels; ++c)
            std::copy_n(outputRing.data() + c * block + k, n, out.samples.data() + c * block + k);
        std::copy_n(windowSums.data() + k, n, out.windowSums.data() + k);
    });
    return true;
}

template <typename Sample, bool splitComputation, int variant>
void StreamingSTFT<Sample, splitComputation, variant>::analyseStep(std::size_t step, std::size_t offset) noexcept
{
    const std::size_t S = transform.steps();
    // Each input channel takes S + 1 consecutive steps: sub 0 windows into the time buffer, and
    // subs 1..S run transform step sub − 1. Example S = 2: steps 0–2 are channel 0, 3–5 are
    // channel 1.
    const std::size_t c = step / (S + 1);
    const std::size_t sub = step % (S + 1);
    if (c >= inputChannels)
        return;
    if (sub > 0)
    {
        transform.fft(sub - 1, timeBuffer.data(), spectrum.data() + c * bins);
        return;
    }

    // offset + block may not exceed inputLength, so the frame never reads past the oldest stored
    // sample.
    assert(offset < inputLength - block + 1);
    analysisOffset = offset;
    const std::size_t L = inputLength;
    const std::size_t p = analysisPeak;
    const Sample* ring = inputRing.data() + c * L;
    const Sample* w = analysisWindow.data();
    Sample* time = timeBuffer.data();
    // The oldest sample of the frame lies offset + block behind inputPosition; adding 2L keeps the
    // unsigned difference from wrapping below zero before the modulo.
    const std::size_t start = (inputPosition + 2 * L - (offset + block)) % L;

    // Rotated so the window's peak lands at time 0; the part before the peak
    // wraps to the end with its sign inverted (the half-bin transform treats
    // the buffer as anti-periodic).
    forRingRuns(start, 0, p, L, [&](std::size_t j, std::size_t r, std::size_t count) {
        Sample* t = time + (fftSize - p + j);
        for (std::size_t i = 0; i < count; ++i)
            t[i] = -(w[j + i] * ring[r + i]);
    });
    forRingRuns(start, p, block, L, [&](std::size_t j, std::size_t r, std::size_t count) {
        Sample* t = time + (j - p);
        for (std::size_t i = 0; i < count; ++i)
            t[i] = w[j + i] * ring[r + i];
    });
    // The gap between the block's end and the wrapped head is zeroed; this needs fftSize ≥ block,
    // which fftSizeFor gives for the default hint.
    std::fill(time + (block - p), time + (fftSize - p), Sample(0));
}

template <typename Sample, bool splitComputation, int variant>
void StreamingSTFT<Sample, splitComputation, variant>::synthesiseStep(std::size_t step) noexcept
{
    // The window product goes in before any channel's overlap-add, at the same output position.
    if (step == 0)
    {
        addWindowProduct();
        return;
    }
    const std::size_t S = transform.steps();
    const std::size_t s = step - 1;
    // After step 0, each output channel again takes S + 1 steps: S inverse-transform steps, then
    // the overlap-add.
    const std::size_t c = s / (S + 1);
    const std::size_t sub = s % (S + 1);
    if (c >= outputChannels)
        return;
    if (sub < S)
    {
        transform.ifft(sub, spectrum.data() + c * bins, timeBuffer.data());
        return;
    }

    const std::size_t q = synthesisPeak;
    const Sample* w = synthesisWindow.data();
    const Sample* time = timeBuffer.data();
    Sample* out = outputRing.data() + c * block;
    // Undoes the analysis rotation: the negated tail of the time buffer feeds window indices below
    // the peak, again negated, and the head feeds the rest, both accumulated at the ring from
    // outputPosition.
    forRingRuns(outputPosition, 0, q, block, [&](std::size_t j, std::size_t k, std::size_t count) {
        fmaNegatedRun(out + k, w + j, time + (fftSize - q + j), count);
    });
    forRingRuns(outputPosition, q, block, block, [&](std::size_t j, std::size_t k, std::size_t count) {
        fmaRun(out + k, time + (j - q), w + j, count);
    });
}

// The only instantiation; the header's static_assert admits no other.
template class StreamingSTFT<float, true, 1>;

} // namespace talvery::spectral
