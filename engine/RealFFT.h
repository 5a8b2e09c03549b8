#pragma once

#include "engine/SplitFFT.h"

#include <cassert>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <type_traits>
#include <vector>

// The Fourier transform of N real samples, single precision, over a complex
// SplitFFT of n = N/2 points: even samples become real parts, odd samples
// imaginary parts, and a twiddled recombination of the conjugate-symmetric bin
// pairs gives the real signal's n bins. Nothing is scaled: a forward transform
// followed by the inverse returns N times the input.
//
// Two instances exist:
// - RealFFT<float, true, true>: half-bin spectrum, bin k at (k + 0.5)/N cycles
//   per sample (no DC or Nyquist bin), forward and inverse, run one step per
//   call, steps() steps per transform, so the STFT can spread its cost evenly
//   over the samples of a block.
// - RealFFT<float, false, false>: plain spectrum (bin 0 packs DC in its real
//   part and Nyquist in its imaginary part), forward only, in one call.
//
// Calling contract of the stepped instance: a transform is steps 0, 1, ...,
// steps() - 1 in order; the forward transform reads its input only in step 0
// and writes its output only in its last two steps; the inverse reads its
// spectrum only in steps 0 and 1 and writes its output only in its last step.
// One transform at a time per object (both directions share the buffers). The
// early steps rewrite everything the later ones read, so an abandoned
// transform leaves nothing behind. A transform runs only at a positive even
// size; at size 0 every step returns at once.
namespace talvery::spectral
{

template <typename T, bool split, bool halfBin>
class RealFFT
{
    static_assert(split == halfBin, "the system's real transforms are the stepped half-bin one and the plain one");

public:
    explicit RealFFT(std::size_t size) : complex(0) { resize(size); }

    void resize(std::size_t size)
    {
        N = size;
        n = size / 2;
        complex.resize(n);
        frequency.assign(2 * n, T(0));
        time.assign(2 * n, T(0));

        const std::size_t twiddles = size / 4 + 1;
        const double s = halfBin ? 0.5 : 0.0;
        const double step = -2.0 * std::numbers::pi / static_cast<double>(size);
        twiddleRe.assign(twiddles, T(0));
        twiddleIm.assign(twiddles, T(0));
        if (size > 0)
            for (std::size_t k = 0; k < twiddles; ++k)
            {
                const auto angle = static_cast<T>(std::fma(static_cast<double>(k) + s, step, -0.5 * std::numbers::pi));
                twiddleRe[k] = std::cos(angle);
                twiddleIm[k] = std::sin(angle);
            }

        twistRe.clear();
        twistIm.clear();
        if constexpr (halfBin)
        {
            twistRe.resize(n);
            twistIm.resize(n);
            for (std::size_t m = 0; m < n; ++m)
            {
                const auto angle = static_cast<T>(static_cast<double>(m) * (-2.0 * std::numbers::pi) / static_cast<double>(size));
                twistRe[m] = std::cos(angle);
                twistIm[m] = std::sin(angle);
            }
        }
    }

    std::size_t size() const noexcept { return N; }

    // Steps of one transform: the complex plan's length P plus 3.
    std::size_t steps() const noexcept
        requires split
    {
        return complex.steps() + 3;
    }

    // One step of the forward transform: N samples in, n bins out.
    void fft(std::size_t step, const T* input, std::complex<T>* output) noexcept
        requires split
    {
        if (! runnable())
            return;
        const std::size_t P = complex.steps();
        if (step == 0)
            twist(input);
        else if (step <= P)
            complex.template fftStep<false>(complex.step(step - 1), time.data(), time.data() + n, frequency.data(),
                                            frequency.data() + n);
        else if (step == P + 1)
            recombine(0, half(), n - 1, output);
        else if (step == P + 2)
            recombine(half(), n / 2 + 1, n - 1, output);
    }

    // One step of the inverse transform: n bins in, N samples out.
    void ifft(std::size_t step, const std::complex<T>* input, T* output) noexcept
        requires split
    {
        if (! runnable())
            return;
        const std::size_t P = complex.steps();
        if (step == 0)
            separate(0, half(), input);
        else if (step == 1)
            separate(half(), n / 2 + 1, input);
        else if (step <= P + 1)
            complex.template fftStep<true>(complex.step(step - 2), frequency.data(), frequency.data() + n, time.data(),
                                           time.data() + n);
        else if (step == P + 2)
            untwist(output);
    }

    // The whole forward transform in one call.
    void fft(const T* input, std::complex<T>* output) noexcept
        requires(! split)
    {
        if (! runnable())
            return;
        pack(input);
        for (std::size_t k = 0; k < complex.steps(); ++k)
            complex.template fftStep<false>(complex.step(k), time.data(), time.data() + n, frequency.data(),
                                            frequency.data() + n);
        recombinePlain(output);
    }

private:
    bool runnable() const noexcept
    {
        assert(N % 2 == 0);
        return n > 0;
    }

    // Pairs i < half() belong to the first recombination or separation step.
    std::size_t half() const noexcept { return (n / 2 + 1) / 2; }

    // z[m] = (x[2m] + i x[2m + 1]) T[m]
    void twist(const T* __restrict x) noexcept
    {
        T* __restrict zr = time.data();
        T* __restrict zi = time.data() + n;
        const T* __restrict tr = twistRe.data();
        const T* __restrict ti = twistIm.data();
        for (std::size_t m = 0; m < n; ++m)
        {
            const T a = x[2 * m], b = x[2 * m + 1];
            zr[m] = a * tr[m] - b * ti[m];
            zi[m] = a * ti[m] + b * tr[m];
        }
    }

    // x[2m] + i x[2m + 1] = z[m] conj(T[m])
    void untwist(T* __restrict x) const noexcept
    {
        const T* __restrict zr = time.data();
        const T* __restrict zi = time.data() + n;
        const T* __restrict tr = twistRe.data();
        const T* __restrict ti = twistIm.data();
        for (std::size_t m = 0; m < n; ++m)
        {
            x[2 * m] = zr[m] * tr[m] + zi[m] * ti[m];
            x[2 * m + 1] = zi[m] * tr[m] - zr[m] * ti[m];
        }
    }

    void pack(const T* __restrict x) noexcept
    {
        T* __restrict zr = time.data();
        T* __restrict zi = time.data() + n;
        for (std::size_t m = 0; m < n; ++m)
        {
            zr[m] = x[2 * m];
            zi[m] = x[2 * m + 1];
        }
    }

    // Bins i and mirrorBase - i for i in [from, to) from the complex result
    // Z: with a = Z[i], b = Z[mirror], A = (a + conj b)/2, D = (a - conj b)/2,
    // E = W[i] D: X[i] = A + E, X[mirror] = conj(A) - conj(E). mirrorBase is
    // n - 1 for the half-bin spectrum, n for the plain one.
    void recombine(std::size_t from, std::size_t to, std::size_t mirrorBase, std::complex<T>* output) const noexcept
    {
        const T* zr = frequency.data();
        const T* zi = frequency.data() + n;
        const T* wr = twiddleRe.data();
        const T* wi = twiddleIm.data();
        T* out = reinterpret_cast<T*>(output);
        std::size_t i = from;
        if constexpr (std::is_same_v<T, float>)
        {
            // Four pairs at a time while the mirrors stay clear of the group;
            // the middle pairs, which meet, keep the one-by-one order.
            using spectral::detail::Vec4;
            using namespace spectral::detail;
            for (; i + 4 <= to && i + 3 < mirrorBase - (i + 3); i += 4)
            {
                const std::size_t m = mirrorBase - i - 3; // lowest mirror of the group
                const Vec4 ar = load4(zr + i), ai = load4(zi + i);
                const Vec4 br = reverse4(load4(zr + m)), bi = reverse4(load4(zi + m));
                const Vec4 w0 = load4(wr + i), w1 = load4(wi + i);
                const Vec4 Ar = (ar + br) * 0.5f, Ai = (ai - bi) * 0.5f;
                const Vec4 Dr = (ar - br) * 0.5f, Di = (ai + bi) * 0.5f;
                const Vec4 Er = w0 * Dr - w1 * Di, Ei = w0 * Di + w1 * Dr;
                storeInterleaved(out + 2 * i, Ar + Er, Ai + Ei);
                storeInterleaved(out + 2 * m, reverse4(Ar - Er), reverse4(Ei - Ai));
            }
        }
        for (; i < to; ++i)
        {
            const std::size_t mirror = mirrorBase - i;
            const T ar = zr[i], ai = zi[i], br = zr[mirror], bi = zi[mirror];
            const T Ar = (ar + br) * T(0.5), Ai = (ai - bi) * T(0.5);
            const T Dr = (ar - br) * T(0.5), Di = (ai + bi) * T(0.5);
            const T Er = wr[i] * Dr - wi[i] * Di, Ei = wr[i] * Di + wi[i] * Dr;
            out[2 * i] = Ar + Er;
            out[2 * i + 1] = Ai + Ei;
            out[2 * mirror] = Ar - Er;
            out[2 * mirror + 1] = Ei - Ai;
        }
    }

    // The inverse of the half-bin recombination, without the halving:
    // S = a + conj b, F = conj(W[i]) (a - conj b), Z[i] = S + F,
    // Z[n - 1 - i] = conj(S) - conj(F).
    void separate(std::size_t from, std::size_t to, const std::complex<T>* input) noexcept
    {
        const T* in = reinterpret_cast<const T*>(input);
        T* zr = frequency.data();
        T* zi = frequency.data() + n;
        const T* wr = twiddleRe.data();
        const T* wi = twiddleIm.data();
        std::size_t i = from;
        if constexpr (std::is_same_v<T, float>)
        {
            using spectral::detail::Vec4;
            using namespace spectral::detail;
            for (; i + 4 <= to && i + 3 < n - 1 - (i + 3); i += 4)
            {
                const std::size_t m = n - 4 - i;
                Vec4 ar, ai, br, bi;
                loadInterleaved(in + 2 * i, ar, ai);
                loadInterleaved(in + 2 * m, br, bi);
                br = reverse4(br);
                bi = reverse4(bi);
                const Vec4 w0 = load4(wr + i), w1 = load4(wi + i);
                const Vec4 Sr = ar + br, Si = ai - bi;
                const Vec4 Gr = ar - br, Gi = ai + bi;
                const Vec4 Fr = w0 * Gr + w1 * Gi, Fi = w0 * Gi - w1 * Gr;
                store4(zr + i, Sr + Fr);
                store4(zi + i, Si + Fi);
                store4(zr + m, reverse4(Sr - Fr));
                store4(zi + m, reverse4(Fi - Si));
            }
        }
        for (; i < to; ++i)
        {
            const std::size_t mirror = n - 1 - i;
            const T ar = in[2 * i], ai = in[2 * i + 1], br = in[2 * mirror], bi = in[2 * mirror + 1];
            const T Sr = ar + br, Si = ai - bi;
            const T Gr = ar - br, Gi = ai + bi;
            const T Fr = wr[i] * Gr + wi[i] * Gi, Fi = wr[i] * Gi - wi[i] * Gr;
            zr[i] = Sr + Fr;
            zi[i] = Si + Fi;
            zr[mirror] = Sr - Fr;
            zi[mirror] = Fi - Si;
        }
    }

    // Plain spectrum: bin 0 packs DC and Nyquist, then bins i and n - i.
    void recombinePlain(std::complex<T>* output) const noexcept
    {
        const T* zr = frequency.data();
        const T* zi = frequency.data() + n;
        T* out = reinterpret_cast<T*>(output);
        out[0] = zr[0] + zi[0];
        out[1] = zr[0] - zi[0];
        recombine(1, n / 2 + 1, n, output);
    }

    SplitFFT<T, split> complex;
    std::vector<T> frequency; // n real parts, then n imaginary parts
    std::vector<T> time;      // n real parts, then n imaginary parts
    std::vector<T> twiddleRe; // W[k] = exp(i ((k + s)(-2 pi/N) - pi/2)), k <= N/4
    std::vector<T> twiddleIm;
    std::vector<T> twistRe;   // T[m] = exp(-2 pi i m/N), half-bin only
    std::vector<T> twistIm;
    std::size_t N = 0;
    std::size_t n = 0;
};

} // namespace talvery::spectral
