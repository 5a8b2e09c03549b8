#pragma once

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

// The complex Fourier transform under the real FFT, single precision, split
// form inside (a real-part array and an imaginary-part array).
//
// n = inner x outer in one decimation-in-time split: inner is a power of two
// done by a radix-4 Stockham auto-sort FFT, outer is the whole odd part (or 2
// or 4) done in one direct pass. The work is laid out as a plan of steps so an
// owner can spread one transform over many calls; the step counts are part of
// the spectral code's even-load schedule, so the decomposition must not change.
//
// Forward: Y[k] = sum y[j] exp(-2 pi i jk/n); inverse with +; neither scales.
// Only resize() allocates; no step allocates or evaluates a sine or cosine.
namespace talvery::spectral
{

// Radix-4 decimation-in-time FFT of a power-of-two size m, Stockham order (no
// bit reversal); a size 2 x 4^k starts with one radix-2 pass.
template <typename T>
class SimpleFFT
{
public:
    // Twiddles exp(-2 pi i r/m) for r < floor(3m/4) and a scratch of m values.
    void resize(std::size_t m)
    {
        const std::size_t count = (3 * m) / 4;
        twiddleRe.assign(count, T(0));
        twiddleIm.assign(count, T(0));
        if (m >= 2)
            for (std::size_t r = 0; r < count; ++r)
            {
                const auto angle = static_cast<T>(static_cast<double>(r) * (-2.0 * std::numbers::pi) / static_cast<double>(m));
                twiddleRe[r] = std::cos(angle);
                twiddleIm[r] = std::sin(angle);
            }
        scratch.assign(2 * m, T(0));
    }

    std::size_t size() const noexcept { return scratch.size() / 2; }
    T* scratchReal() noexcept { return scratch.data(); }
    T* scratchImag() noexcept { return scratch.data() + size(); }

    // Transforms `stride` interleaved sequences of length `size` at once:
    // element r of sequence j lies at r x stride + j, in input and output.
    // The scratch and the output alternate as ping-pong buffers so that the
    // last pass lands in the output.
    template <bool inverse>
    void fftPass(std::size_t n, std::size_t stride, const T* inRe, const T* inIm, T* outRe, T* outIm, T* scratchRe,
                 T* scratchIm) const noexcept
    {
        if (n >= 8)
        {
            fftPass<inverse>(n / 4, 4 * stride, inRe, inIm, scratchRe, scratchIm, outRe, outIm);
            combine4<inverse>(n, stride, scratchRe, scratchIm, outRe, outIm);
        }
        else if (n == 4)
        {
            combine4<inverse>(4, stride, inRe, inIm, outRe, outIm);
        }
        else if (n == 2)
        {
            radix2(stride, inRe, inIm, outRe, outIm);
        }
        else
        {
            for (std::size_t j = 0; j < stride; ++j)
            {
                outRe[j] = inRe[j];
                outIm[j] = inIm[j];
            }
        }
    }

    // One radix-4 combining pass: the four quarter-size transforms at input
    // (4i + q) x stride + j, twiddled by exp(-+2 pi i qi/n), go to output
    // (i + q x n/4) x stride + j.
    template <bool inverse>
    void combine4(std::size_t n, std::size_t stride, const T* inRe, const T* inIm, T* outRe, T* outIm) const noexcept
    {
        const std::size_t count = n / 4;
        const std::size_t twiddleStep = size() / n;
        const T* __restrict wr = twiddleRe.data();
        const T* __restrict wi = twiddleIm.data();
        if (stride == 1)
        {
            // The last pass: one butterfly per i, twiddles read at i, 2i, 3i.
            const T* __restrict ar = inRe;
            const T* __restrict ai = inIm;
            T* __restrict yr = outRe;
            T* __restrict yi = outIm;
            for (std::size_t i = 0; i < count; ++i)
            {
                const std::size_t r = i * twiddleStep;
                butterfly<inverse>(ar[4 * i], ai[4 * i], ar[4 * i + 1], ai[4 * i + 1], ar[4 * i + 2], ai[4 * i + 2],
                                   ar[4 * i + 3], ai[4 * i + 3], wr[r], wi[r], wr[2 * r], wi[2 * r], wr[3 * r],
                                   wi[3 * r], yr + i, yi + i, count);
            }
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
        {
            const std::size_t r = i * twiddleStep;
            const T w1r = wr[r], w1i = wi[r], w2r = wr[2 * r], w2i = wi[2 * r], w3r = wr[3 * r], w3i = wi[3 * r];
            const T* __restrict a0r = inRe + 4 * i * stride;
            const T* __restrict a0i = inIm + 4 * i * stride;
            T* __restrict yr = outRe + i * stride;
            T* __restrict yi = outIm + i * stride;
            const std::size_t quarter = count * stride;
            for (std::size_t j = 0; j < stride; ++j)
                butterfly<inverse>(a0r[j], a0i[j], a0r[stride + j], a0i[stride + j], a0r[2 * stride + j],
                                   a0i[2 * stride + j], a0r[3 * stride + j], a0i[3 * stride + j], w1r, w1i, w2r, w2i,
                                   w3r, w3i, yr + j, yi + j, quarter);
        }
    }

private:
    static void radix2(std::size_t stride, const T* __restrict inRe, const T* __restrict inIm, T* __restrict outRe,
                       T* __restrict outIm) noexcept
    {
        for (std::size_t j = 0; j < stride; ++j)
        {
            const T ar = inRe[j], ai = inIm[j], br = inRe[j + stride], bi = inIm[j + stride];
            outRe[j] = ar + br;
            outIm[j] = ai + bi;
            outRe[j + stride] = ar - br;
            outIm[j + stride] = ai - bi;
        }
    }

    // Twiddles b1..b3, then the radix-4 butterfly; outputs at y, y + gap,
    // y + 2 gap, y + 3 gap.
    template <bool inverse>
    static inline void butterfly(T a0r, T a0i, T a1r, T a1i, T a2r, T a2i, T a3r, T a3i, T w1r, T w1i, T w2r, T w2i,
                                 T w3r, T w3i, T* yr, T* yi, std::size_t gap) noexcept
    {
        if constexpr (inverse)
        {
            w1i = -w1i;
            w2i = -w2i;
            w3i = -w3i;
        }
        const T b1r = a1r * w1r - a1i * w1i, b1i = a1r * w1i + a1i * w1r;
        const T b2r = a2r * w2r - a2i * w2i, b2i = a2r * w2i + a2i * w2r;
        const T b3r = a3r * w3r - a3i * w3i, b3i = a3r * w3i + a3i * w3r;
        const T s02r = a0r + b2r, s02i = a0i + b2i, d02r = a0r - b2r, d02i = a0i - b2i;
        const T s13r = b1r + b3r, s13i = b1i + b3i, d13r = b1r - b3r, d13i = b1i - b3i;
        yr[0] = s02r + s13r;
        yi[0] = s02i + s13i;
        yr[2 * gap] = s02r - s13r;
        yi[2 * gap] = s02i - s13i;
        if constexpr (inverse)
        {
            // (a0 - a2) + i (a1 - a3), then - i (a1 - a3)
            yr[gap] = d02r - d13i;
            yi[gap] = d02i + d13r;
            yr[3 * gap] = d02r + d13i;
            yi[3 * gap] = d02i - d13r;
        }
        else
        {
            // (a0 - a2) - i (a1 - a3), then + i (a1 - a3)
            yr[gap] = d02r + d13i;
            yi[gap] = d02i - d13r;
            yr[3 * gap] = d02r - d13i;
            yi[3 * gap] = d02i + d13r;
        }
    }

    std::vector<T> twiddleRe;
    std::vector<T> twiddleIm;
    std::vector<T> scratch; // m real parts, then m imaginary parts
};

// Holds the inner power-of-two transform.
template <typename T>
class Pow2FFT
{
public:
    void resize(std::size_t m) { simple.resize(m); }
    std::size_t size() const noexcept { return simple.size(); }

    // The whole transform of size() points from the input into the output.
    template <bool inverse>
    void fft(const T* inRe, const T* inIm, T* outRe, T* outIm) noexcept
    {
        simple.template fftPass<inverse>(simple.size(), 1, inRe, inIm, outRe, outIm, simple.scratchReal(),
                                         simple.scratchImag());
    }

    SimpleFFT<T> simple;
};

template <typename T, bool split>
class SplitFFT
{
public:
    enum class StepKind : std::int32_t
    {
        direct,
        interleave2,
        interleave3,
        interleave4,
        interleave5,
        interleaveN,
        firstInner,
        innerAtOffset,
        twiddle,
        final2,
        final3,
        final4,
        final5,
        finalN,
    };

    struct Step
    {
        StepKind kind = StepKind::direct;
        std::size_t offset = 0; // complex elements; the block's start for innerAtOffset
    };

    explicit SplitFFT(std::size_t n) { resize(n); }

    void resize(std::size_t n)
    {
        plan.clear();
        dftTwiddleRe.clear();
        dftTwiddleIm.clear();
        dftScratch.clear();
        inner = 0;
        outer = 0;
        if (n > 0)
        {
            inner = 1;
            outer = n;
            while (outer % 2 == 0 && (! split || outer > 4 || inner < 32))
            {
                inner *= 2;
                outer /= 2;
            }
        }
        innerFFT.resize(inner);
        transposition.assign(2 * n, T(0));

        const std::size_t twiddles = outer > 1 ? inner * (outer - 1) : 0;
        outerTwiddleRe.assign(twiddles, T(0));
        outerTwiddleIm.assign(twiddles, T(0));
        for (std::size_t j = 1; j < outer; ++j)
            for (std::size_t i = 0; i < inner; ++i)
            {
                const double angle = ((-2.0 * std::numbers::pi * static_cast<double>(i)) / static_cast<double>(inner))
                                     * static_cast<double>(j) / static_cast<double>(outer);
                const auto a = static_cast<T>(angle);
                outerTwiddleRe[(j - 1) * inner + i] = std::cos(a);
                outerTwiddleIm[(j - 1) * inner + i] = std::sin(a);
            }

        if (outer > 5)
        {
            dftTwiddleRe.resize(outer);
            dftTwiddleIm.resize(outer);
            dftScratch.assign(2 * outer, T(0));
            for (std::size_t k = 0; k < outer; ++k)
            {
                const auto a = static_cast<T>(static_cast<double>(k) * (-2.0 * std::numbers::pi) / static_cast<double>(outer));
                dftTwiddleRe[k] = std::cos(a);
                dftTwiddleIm[k] = std::sin(a);
            }
        }

        if (n == 0)
            return;
        if (outer == 1)
        {
            plan.push_back({StepKind::direct, 0});
            return;
        }
        static constexpr StepKind interleaves[] = {StepKind::interleave2, StepKind::interleave3, StepKind::interleave4,
                                                   StepKind::interleave5};
        static constexpr StepKind finals[] = {StepKind::final2, StepKind::final3, StepKind::final4, StepKind::final5};
        plan.reserve(outer + 3);
        plan.push_back({outer <= 5 ? interleaves[outer - 2] : StepKind::interleaveN, 0});
        plan.push_back({StepKind::firstInner, 0});
        for (std::size_t j = 1; j < outer; ++j)
            plan.push_back({StepKind::innerAtOffset, j * inner});
        plan.push_back({StepKind::twiddle, 0});
        plan.push_back({outer <= 5 ? finals[outer - 2] : StepKind::finalN, 0});
    }

    // The plan's length P.
    std::size_t steps() const noexcept { return plan.size(); }
    const Step& step(std::size_t k) const noexcept { return plan[k]; }
    std::size_t innerSize() const noexcept { return inner; }
    std::size_t outerSize() const noexcept { return outer; }

    // One step of the plan. Every step of a transform gets the same four
    // arrays of n values; only the first step reads the input.
    template <bool inverse>
    void fftStep(const Step& s, const T* inRe, const T* inIm, T* outRe, T* outIm) noexcept
    {
        const std::size_t n = inner * outer;
        T* bufRe = transposition.data();
        T* bufIm = transposition.data() + n;
        switch (s.kind)
        {
            case StepKind::direct:
                innerFFT.template fft<inverse>(inRe, inIm, outRe, outIm);
                break;
            case StepKind::interleave2:
                interleave<2>(inRe, bufRe);
                interleave<2>(inIm, bufIm);
                break;
            case StepKind::interleave3:
                interleave<3>(inRe, bufRe);
                interleave<3>(inIm, bufIm);
                break;
            case StepKind::interleave4:
                interleave<4>(inRe, bufRe);
                interleave<4>(inIm, bufIm);
                break;
            case StepKind::interleave5:
                interleave<5>(inRe, bufRe);
                interleave<5>(inIm, bufIm);
                break;
            case StepKind::interleaveN:
                interleaveAny(inRe, bufRe);
                interleaveAny(inIm, bufIm);
                break;
            case StepKind::firstInner:
            case StepKind::innerAtOffset:
                innerFFT.template fft<inverse>(bufRe + s.offset, bufIm + s.offset, outRe + s.offset, outIm + s.offset);
                break;
            case StepKind::twiddle:
                applyTwiddles<inverse>(outRe + inner, outIm + inner);
                break;
            case StepKind::final2:
                finalPass2(outRe, outIm);
                break;
            case StepKind::final3:
                finalPass3<inverse>(outRe, outIm);
                break;
            case StepKind::final4:
                finalPass4<inverse>(outRe, outIm);
                break;
            case StepKind::final5:
                finalPass5<inverse>(outRe, outIm);
                break;
            case StepKind::finalN:
                finalPassN<inverse>(outRe, outIm);
                break;
        }
    }

    // In place: for every i < inner, the values at i + j x inner (j < 5)
    // become their DFT of size 5.
    template <bool inverse>
    void finalPass5(T* re, T* im) noexcept
    {
        constexpr T c1 = T(0.309017), c2 = T(-0.809017);
        constexpr T s1 = inverse ? T(-0.95105654) : T(0.95105654);
        constexpr T s2 = inverse ? T(-0.58778524) : T(0.58778524);
        T* __restrict r0 = re;
        T* __restrict i0 = im;
        T* __restrict r1 = re + inner;
        T* __restrict i1 = im + inner;
        T* __restrict r2 = re + 2 * inner;
        T* __restrict i2 = im + 2 * inner;
        T* __restrict r3 = re + 3 * inner;
        T* __restrict i3 = im + 3 * inner;
        T* __restrict r4 = re + 4 * inner;
        T* __restrict i4 = im + 4 * inner;
        for (std::size_t i = 0; i < inner; ++i)
        {
            const T a0r = r0[i], a0i = i0[i];
            const T sAr = r1[i] + r4[i], sAi = i1[i] + i4[i], dAr = r1[i] - r4[i], dAi = i1[i] - i4[i];
            const T sBr = r2[i] + r3[i], sBi = i2[i] + i3[i], dBr = r2[i] - r3[i], dBi = i2[i] - i3[i];
            const T p1r = a0r + c1 * sAr + c2 * sBr, p1i = a0i + c1 * sAi + c2 * sBi;
            const T p2r = a0r + c2 * sAr + c1 * sBr, p2i = a0i + c2 * sAi + c1 * sBi;
            // -i (s1 dA + s2 dB) and -i (s2 dA - s1 dB)
            const T q1r = s1 * dAi + s2 * dBi, q1i = -(s1 * dAr + s2 * dBr);
            const T q2r = s2 * dAi - s1 * dBi, q2i = -(s2 * dAr - s1 * dBr);
            r0[i] = a0r + sAr + sBr;
            i0[i] = a0i + sAi + sBi;
            r1[i] = p1r + q1r;
            i1[i] = p1i + q1i;
            r4[i] = p1r - q1r;
            i4[i] = p1i - q1i;
            r2[i] = p2r + q2r;
            i2[i] = p2i + q2i;
            r3[i] = p2r - q2r;
            i3[i] = p2i - q2i;
        }
    }

    // Any other outer size: a direct DFT per i through the scratch. Its cost
    // grows with outer squared; the system's sizes never reach it.
    template <bool inverse>
    void finalPassN(T* re, T* im) noexcept
    {
        T* ar = dftScratch.data();
        T* ai = dftScratch.data() + outer;
        const T* wr = dftTwiddleRe.data();
        const T* wi = dftTwiddleIm.data();
        for (std::size_t i = 0; i < inner; ++i)
        {
            for (std::size_t j = 0; j < outer; ++j)
            {
                ar[j] = re[i + j * inner];
                ai[j] = im[i + j * inner];
            }
            T sumR = ar[0], sumI = ai[0];
            for (std::size_t k = 1; k < outer; ++k)
            {
                sumR += ar[k];
                sumI += ai[k];
            }
            re[i] = sumR;
            im[i] = sumI;
            for (std::size_t j = 1; j < outer; ++j)
            {
                T yr = ar[0], yi = ai[0];
                for (std::size_t k = 1; k < outer; ++k)
                {
                    const std::size_t t = (j * k) % outer;
                    const T cr = wr[t];
                    const T ci = inverse ? -wi[t] : wi[t];
                    yr += ar[k] * cr - ai[k] * ci;
                    yi += ar[k] * ci + ai[k] * cr;
                }
                re[i + j * inner] = yr;
                im[i + j * inner] = yi;
            }
        }
    }

private:
    // Block k of the buffer receives the k-th decimated sequence.
    template <std::size_t factor>
    void interleave(const T* __restrict in, T* __restrict out) const noexcept
    {
        for (std::size_t i = 0; i < inner; ++i)
            for (std::size_t k = 0; k < factor; ++k)
                out[k * inner + i] = in[i * factor + k];
    }

    void interleaveAny(const T* __restrict in, T* __restrict out) const noexcept
    {
        for (std::size_t i = 0; i < inner; ++i)
            for (std::size_t k = 0; k < outer; ++k)
                out[k * inner + i] = in[i * outer + k];
    }

    template <bool inverse>
    void applyTwiddles(T* __restrict re, T* __restrict im) const noexcept
    {
        const std::size_t count = inner * (outer - 1);
        const T* __restrict wr = outerTwiddleRe.data();
        const T* __restrict wi = outerTwiddleIm.data();
        for (std::size_t t = 0; t < count; ++t)
        {
            const T xr = re[t], xi = im[t];
            const T cr = wr[t];
            const T ci = inverse ? -wi[t] : wi[t];
            re[t] = xr * cr - xi * ci;
            im[t] = xr * ci + xi * cr;
        }
    }

    void finalPass2(T* re, T* im) const noexcept
    {
        T* __restrict r0 = re;
        T* __restrict i0 = im;
        T* __restrict r1 = re + inner;
        T* __restrict i1 = im + inner;
        for (std::size_t i = 0; i < inner; ++i)
        {
            const T ar = r0[i], ai = i0[i], br = r1[i], bi = i1[i];
            r0[i] = ar + br;
            i0[i] = ai + bi;
            r1[i] = ar - br;
            i1[i] = ai - bi;
        }
    }

    template <bool inverse>
    void finalPass3(T* re, T* im) const noexcept
    {
        constexpr T c = inverse ? T(-0.8660254) : T(0.8660254);
        T* __restrict r0 = re;
        T* __restrict i0 = im;
        T* __restrict r1 = re + inner;
        T* __restrict i1 = im + inner;
        T* __restrict r2 = re + 2 * inner;
        T* __restrict i2 = im + 2 * inner;
        for (std::size_t i = 0; i < inner; ++i)
        {
            const T a0r = r0[i], a0i = i0[i];
            const T sr = r1[i] + r2[i], si = i1[i] + i2[i], dr = r1[i] - r2[i], di = i1[i] - i2[i];
            const T mr = a0r - T(0.5) * sr, mi = a0i - T(0.5) * si;
            // -i c (a1 - a2) = c di - i c dr
            r0[i] = a0r + sr;
            i0[i] = a0i + si;
            r1[i] = mr + c * di;
            i1[i] = mi - c * dr;
            r2[i] = mr - c * di;
            i2[i] = mi + c * dr;
        }
    }

    template <bool inverse>
    void finalPass4(T* re, T* im) const noexcept
    {
        T* __restrict r0 = re;
        T* __restrict i0 = im;
        T* __restrict r1 = re + inner;
        T* __restrict i1 = im + inner;
        T* __restrict r2 = re + 2 * inner;
        T* __restrict i2 = im + 2 * inner;
        T* __restrict r3 = re + 3 * inner;
        T* __restrict i3 = im + 3 * inner;
        for (std::size_t i = 0; i < inner; ++i)
        {
            const T s02r = r0[i] + r2[i], s02i = i0[i] + i2[i], d02r = r0[i] - r2[i], d02i = i0[i] - i2[i];
            const T s13r = r1[i] + r3[i], s13i = i1[i] + i3[i], d13r = r1[i] - r3[i], d13i = i1[i] - i3[i];
            r0[i] = s02r + s13r;
            i0[i] = s02i + s13i;
            r2[i] = s02r - s13r;
            i2[i] = s02i - s13i;
            if constexpr (inverse)
            {
                r1[i] = d02r - d13i;
                i1[i] = d02i + d13r;
                r3[i] = d02r + d13i;
                i3[i] = d02i - d13r;
            }
            else
            {
                r1[i] = d02r + d13i;
                i1[i] = d02i - d13r;
                r3[i] = d02r - d13i;
                i3[i] = d02i + d13r;
            }
        }
    }

    Pow2FFT<T> innerFFT;
    std::size_t inner = 0;
    std::size_t outer = 0;
    std::vector<T> transposition; // n real parts, then n imaginary parts
    std::vector<T> outerTwiddleRe;
    std::vector<T> outerTwiddleIm;
    std::vector<T> dftTwiddleRe;
    std::vector<T> dftTwiddleIm;
    std::vector<T> dftScratch; // outer real parts, then outer imaginary parts
    std::vector<Step> plan;
};

} // namespace talvery::spectral
