/*
 * Times forward and inverse real transforms of the project's RealFFT against FFTW's
 * single-precision r2c and c2r plans on the same deterministic noise, reporting transforms per
 * second. The half-bin variants run every step the transform reports back to back, so one
 * iteration is one whole transform. The "steps" counter records how many steps that took. The
 * plain variant is a single call at 8192 points. FFTW plans are made once per size before timing,
 * and the input is written only after planning.
 */
#include "engine/RealFFT.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <complex>
#include <cstdint>
#include <vector>

// Our real FFT beside FFTW (r2c, FFTW_MEASURE, one thread, out of place) at
// the sizes the system runs: the STFT's half-bin transforms and the key
// estimator's plain 8192-point one. FFTW is linked to this executable only;
// its plain (not the threads) library plans for one thread.
using namespace talvery;

namespace
{
// Deterministic noise from a 32-bit xorshift generator with a fixed seed, so every benchmark and
// size sees the same values. The scale factor maps each 32-bit state into [0, 1), and subtracting
// 0.5 centres the result on [-0.5, 0.5).
std::vector<float> noise(std::size_t size)
{
    std::vector<float> x(size);
    std::uint32_t state = 0x2545F491u;
    for (auto& v : x)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        v = static_cast<float>(state) * 2.3283064e-10f - 0.5f;
    }
    return x;
}

// items/s = transforms per second.
void countTransforms(benchmark::State& state) { state.SetItemsProcessed(state.iterations()); }

// The forward steps back to back, as the STFT would run them over a block.
void BM_RealFFTHalfBinForward(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    spectral::RealFFT<float, true, true> fft(size);
    const auto x = noise(size);
    // The RealFFT output buffer holds size / 2 complex values, where FFTW's r2c output below holds
    // size / 2 + 1.
    std::vector<std::complex<float>> X(size / 2);
    for (auto _ : state)
    {
        for (std::size_t s = 0; s < fft.steps(); ++s)
            fft.fft(s, x.data(), X.data());
        // DoNotOptimize on the output pointer plus ClobberMemory makes the written spectrum count
        // as observed, so the transform cannot be optimised away.
        benchmark::DoNotOptimize(X.data());
        benchmark::ClobberMemory();
    }
    countTransforms(state);
    state.counters["steps"] = static_cast<double>(fft.steps());
}
BENCHMARK(BM_RealFFTHalfBinForward)->Arg(1536)->Arg(2560)->Arg(5120)->Arg(10240);

void BM_RealFFTHalfBinInverse(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    spectral::RealFFT<float, true, true> fft(size);
    const auto x = noise(size);
    std::vector<std::complex<float>> X(size / 2);
    // The forward steps run once before timing, so the inverse transforms a real spectrum rather
    // than the zero-filled buffer.
    for (std::size_t s = 0; s < fft.steps(); ++s)
        fft.fft(s, x.data(), X.data());
    std::vector<float> y(size);
    for (auto _ : state)
    {
        for (std::size_t s = 0; s < fft.steps(); ++s)
            fft.ifft(s, X.data(), y.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    countTransforms(state);
    state.counters["steps"] = static_cast<double>(fft.steps());
}
BENCHMARK(BM_RealFFTHalfBinInverse)->Arg(1536)->Arg(2560)->Arg(5120)->Arg(10240);

void BM_RealFFTPlainForward(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    spectral::RealFFT<float, false, false> fft(size);
    const auto x = noise(size);
    std::vector<std::complex<float>> X(size / 2);
    for (auto _ : state)
    {
        fft.fft(x.data(), X.data());
        benchmark::DoNotOptimize(X.data());
        benchmark::ClobberMemory();
    }
    countTransforms(state);
}
BENCHMARK(BM_RealFFTPlainForward)->Arg(8192);

void BM_FftwR2C(benchmark::State& state)
{
    const auto size = static_cast<int>(state.range(0));
    auto* in = fftwf_alloc_real(static_cast<std::size_t>(size));
    auto* out = fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1));
    // FFTW_MEASURE times candidate algorithms while planning. That makes planning slow, but it
    // happens outside the timed loop.
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(size, in, out, FFTW_MEASURE);
    const auto x = noise(static_cast<std::size_t>(size));
    std::copy(x.begin(), x.end(), in); // after planning: FFTW_MEASURE overwrites the arrays
    for (auto _ : state)
    {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    countTransforms(state);
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}
BENCHMARK(BM_FftwR2C)->Arg(1536)->Arg(2560)->Arg(5120)->Arg(8192)->Arg(10240);

void BM_FftwC2R(benchmark::State& state)
{
    const auto size = static_cast<int>(state.range(0));
    auto* in = fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1));
    auto* out = fftwf_alloc_real(static_cast<std::size_t>(size));
    // FFTW_PRESERVE_INPUT is required because a c2r plan may otherwise overwrite its input, and
    // the same spectrum is reused on every iteration.
    const fftwf_plan plan = fftwf_plan_dft_c2r_1d(size, in, out, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    // size + 2 noise values fill the size / 2 + 1 complex bins, the real part from the even index
    // and the imaginary part from the odd one. As in the r2c case, this happens after planning.
    const auto x = noise(static_cast<std::size_t>(size + 2));
    for (int k = 0; k <= size / 2; ++k)
    {
        in[k][0] = x[static_cast<std::size_t>(2 * k)];
        in[k][1] = x[static_cast<std::size_t>(2 * k + 1)];
    }
    for (auto _ : state)
    {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    countTransforms(state);
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}
BENCHMARK(BM_FftwC2R)->Arg(1536)->Arg(2560)->Arg(5120)->Arg(10240);
} // namespace
