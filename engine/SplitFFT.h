#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <type_traits>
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

namespace detail
{
// Four floats in one register through the compiler's vector extension (SSE on
// x86-64, NEON on ARM). The vector paths run the same operations in the same
// order as the scalar ones, so both give bit-identical results; the scalar
// form serves other sample types and the remainders.
using Vec4 = float __attribute__((vector_size(16)));

inline Vec4 load4(const float* p) noexcept
{
    Vec4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Vec4 v) noexcept { std::memcpy(p, &v, sizeof v); }

inline Vec4 reverse4(Vec4 v) noexcept { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }

// Four complex values as interleaved (re, im) pairs to and from split vectors.
inline void storeInterleaved(float* p, Vec4 re, Vec4 im) noexcept
{
    store4(p, __builtin_shufflevector(re, im, 0, 4, 1, 5));
    store4(p + 4, __builtin_shufflevector(re, im, 2, 6, 3, 7));
}

inline void loadInterleaved(const float* p, Vec4& re, Vec4& im) noexcept
{
    const Vec4 v0 = load4(p), v1 = load4(p + 4);
    re = __builtin_shufflevector(v0, v1, 0, 2, 4, 6);
    im = __builtin_shufflevector(v0, v1, 1, 3, 5, 7);
}

// Loads or stores one lane group: a scalar for T, four floats for Vec4.
template <typename V, typename T>
inline V load(const T* p) noexcept
{
    if constexpr (std::is_same_v<V, T>)
        return *p;
    else
        return load4(p);
}

template <typename V, typename T>
inline void store(T* p, V v) noexcept
{
    if constexpr (std::is_same_v<V, T>)
        *p = v;
    else
        store4(p, v);
}

// Runs kernel(V{}, i) over i < count: four at a time for float, then one at a time.
template <typename T, typename Kernel>
inline void forEachLane(std::size_t begin, std::size_t end, Kernel&& kernel) noexcept
{
    std::size_t i = begin;
    if constexpr (std::is_same_v<T, float>)
        for (const std::size_t groups = (end - begin) / 4; i < begin + 4 * groups; i += 4)
            kernel(Vec4 {}, i);
    for (; i < end; ++i)
        kernel(T {}, i);
}

// The radix-4 butterfly of a0 and the twiddled b1..b3 = a1 w1, a2 w2, a3 w3
// (conjugated twiddles for the inverse): y0 = a0 + b1 + b2 + b3,
// y1 = (a0 - b2) -+ i (b1 - b3), y2 = (a0 + b2) - (b1 + b3), y3 = (a0 - b2) +- i (b1 - b3).
template <bool inverse, typename V, typename W>
inline void radix4(V a0r, V a0i, V a1r, V a1i, V a2r, V a2i, V a3r, V a3i, W w1r, W w1i, W w2r, W w2i, W w3r, W w3i,
                   V (&yr)[4], V (&yi)[4]) noexcept
{
    if constexpr (inverse)
    {
        w1i = -w1i;
        w2i = -w2i;
        w3i = -w3i;
    }
    const V b1r = a1r * w1r - a1i * w1i, b1i = a1r * w1i + a1i * w1r;
    const V b2r = a2r * w2r - a2i * w2i, b2i = a2r * w2i + a2i * w2r;
    const V b3r = a3r * w3r - a3i * w3i, b3i = a3r * w3i + a3i * w3r;
    const V s02r = a0r + b2r, s02i = a0i + b2i, d02r = a0r - b2r, d02i = a0i - b2i;
    const V s13r = b1r + b3r, s13i = b1i + b3i, d13r = b1r - b3r, d13i = b1i - b3i;
    yr[0] = s02r + s13r;
    yi[0] = s02i + s13i;
    yr[2] = s02r - s13r;
    yi[2] = s02i - s13i;
    if constexpr (inverse)
    {
        yr[1] = d02r - d13i;
        yi[1] = d02i + d13r;
        yr[3] = d02r + d13i;
        yi[3] = d02i - d13r;
    }
    else
    {
        yr[1] = d02r + d13i;
        yi[1] = d02i - d13r;
        yr[3] = d02r - d13i;
        yi[3] = d02i + d13r;
    }
}
} // namespace detail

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
    // (i + q x n/4) x stride + j. Strides are powers of four.
    template <bool inverse>
    void combine4(std::size_t n, std::size_t stride, const T* inRe, const T* inIm, T* outRe, T* outIm) const noexcept
    {
        const std::size_t count = n / 4;
        const std::size_t twiddleStep = size() / n;
        const std::size_t quarter = count * stride;
        const T* wr = twiddleRe.data();
        const T* wi = twiddleIm.data();
        if (stride == 1)
        {
            // The last pass: one butterfly per i, twiddles read at i, 2i, 3i;
            // four butterflies at a time through a 4 x 4 transpose.
            std::size_t i = 0;
            if constexpr (std::is_same_v<T, float>)
                for (; i + 4 <= count; i += 4)
                {
                    using detail::Vec4;
                    Vec4 a[2][4];
                    for (int part = 0; part < 2; ++part)
                    {
                        const float* x = (part == 0 ? inRe : inIm) + 4 * i;
                        const Vec4 v0 = detail::load4(x), v1 = detail::load4(x + 4), v2 = detail::load4(x + 8),
                                   v3 = detail::load4(x + 12);
                        const Vec4 t0 = __builtin_shufflevector(v0, v1, 0, 4, 1, 5);
                        const Vec4 t1 = __builtin_shufflevector(v0, v1, 2, 6, 3, 7);
                        const Vec4 t2 = __builtin_shufflevector(v2, v3, 0, 4, 1, 5);
                        const Vec4 t3 = __builtin_shufflevector(v2, v3, 2, 6, 3, 7);
                        a[part][0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
                        a[part][1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
                        a[part][2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
                        a[part][3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
                    }
                    Vec4 w[2][4];
                    for (std::size_t q = 1; q < 4; ++q)
                    {
                        const std::size_t r = q * i * twiddleStep, d = q * twiddleStep;
                        w[0][q] = Vec4 {wr[r], wr[r + d], wr[r + 2 * d], wr[r + 3 * d]};
                        w[1][q] = Vec4 {wi[r], wi[r + d], wi[r + 2 * d], wi[r + 3 * d]};
                    }
                    Vec4 yr[4], yi[4];
                    detail::radix4<inverse>(a[0][0], a[1][0], a[0][1], a[1][1], a[0][2], a[1][2], a[0][3], a[1][3],
                                            w[0][1], w[1][1], w[0][2], w[1][2], w[0][3], w[1][3], yr, yi);
                    for (std::size_t q = 0; q < 4; ++q)
                    {
                        detail::store4(outRe + i + q * count, yr[q]);
                        detail::store4(outIm + i + q * count, yi[q]);
                    }
                }
            for (; i < count; ++i)
            {
                const std::size_t r = i * twiddleStep;
                T yr[4], yi[4];
                detail::radix4<inverse>(inRe[4 * i], inIm[4 * i], inRe[4 * i + 1], inIm[4 * i + 1], inRe[4 * i + 2],
                                        inIm[4 * i + 2], inRe[4 * i + 3], inIm[4 * i + 3], wr[r], wi[r], wr[2 * r],
                                        wi[2 * r], wr[3 * r], wi[3 * r], yr, yi);
                for (std::size_t q = 0; q < 4; ++q)
                {
                    outRe[i + q * count] = yr[q];
                    outIm[i + q * count] = yi[q];
                }
            }
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
        {
            const std::size_t r = i * twiddleStep;
            const T w1r = wr[r], w1i = wi[r], w2r = wr[2 * r], w2i = wi[2 * r], w3r = wr[3 * r], w3i = wi[3 * r];
            const T* ar = inRe + 4 * i * stride;
            const T* ai = inIm + 4 * i * stride;
            T* yr = outRe + i * stride;
            T* yi = outIm + i * stride;
            detail::forEachLane<T>(0, stride, [&](auto lane, std::size_t j) {
                using V = decltype(lane);
                using detail::load;
                V outR[4], outI[4];
                detail::radix4<inverse>(load<V>(ar + j), load<V>(ai + j), load<V>(ar + stride + j),
                                        load<V>(ai + stride + j), load<V>(ar + 2 * stride + j),
                                        load<V>(ai + 2 * stride + j), load<V>(ar + 3 * stride + j),
                                        load<V>(ai + 3 * stride + j), w1r, w1i, w2r, w2i, w3r, w3i, outR, outI);
                for (std::size_t q = 0; q < 4; ++q)
                {
                    detail::store(yr + j + q * quarter, outR[q]);
                    detail::store(yi + j + q * quarter, outI[q]);
                }
            });
        }
    }

private:
    static void radix2(std::size_t stride, const T* inRe, const T* inIm, T* outRe, T* outIm) noexcept
    {
        detail::forEachLane<T>(0, stride, [&](auto lane, std::size_t j) {
            using V = decltype(lane);
            using detail::load;
            const V ar = load<V>(inRe + j), ai = load<V>(inIm + j);
            const V br = load<V>(inRe + j + stride), bi = load<V>(inIm + j + stride);
            detail::store(outRe + j, ar + br);
            detail::store(outIm + j, ai + bi);
            detail::store(outRe + j + stride, ar - br);
            detail::store(outIm + j + stride, ai - bi);
        });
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
        const std::size_t m = inner;
        detail::forEachLane<T>(0, m, [&](auto lane, std::size_t i) {
            using V = decltype(lane);
            using detail::load;
            using detail::store;
            const V a0r = load<V>(re + i), a0i = load<V>(im + i);
            const V a1r = load<V>(re + m + i), a1i = load<V>(im + m + i);
            const V a2r = load<V>(re + 2 * m + i), a2i = load<V>(im + 2 * m + i);
            const V a3r = load<V>(re + 3 * m + i), a3i = load<V>(im + 3 * m + i);
            const V a4r = load<V>(re + 4 * m + i), a4i = load<V>(im + 4 * m + i);
            const V sAr = a1r + a4r, sAi = a1i + a4i, dAr = a1r - a4r, dAi = a1i - a4i;
            const V sBr = a2r + a3r, sBi = a2i + a3i, dBr = a2r - a3r, dBi = a2i - a3i;
            const V p1r = a0r + c1 * sAr + c2 * sBr, p1i = a0i + c1 * sAi + c2 * sBi;
            const V p2r = a0r + c2 * sAr + c1 * sBr, p2i = a0i + c2 * sAi + c1 * sBi;
            // -i (s1 dA + s2 dB) and -i (s2 dA - s1 dB)
            const V q1r = s1 * dAi + s2 * dBi, q1i = -(s1 * dAr + s2 * dBr);
            const V q2r = s2 * dAi - s1 * dBi, q2i = -(s2 * dAr - s1 * dBr);
            store(re + i, a0r + sAr + sBr);
            store(im + i, a0i + sAi + sBi);
            store(re + m + i, p1r + q1r);
            store(im + m + i, p1i + q1i);
            store(re + 4 * m + i, p1r - q1r);
            store(im + 4 * m + i, p1i - q1i);
            store(re + 2 * m + i, p2r + q2r);
            store(im + 2 * m + i, p2i + q2i);
            store(re + 3 * m + i, p2r - q2r);
            store(im + 3 * m + i, p2i - q2i);
        });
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
        const std::size_t m = inner;
        detail::forEachLane<T>(0, m, [&](auto lane, std::size_t i) {
            using V = decltype(lane);
            using detail::load;
            using detail::store;
            const V ar = load<V>(re + i), ai = load<V>(im + i), br = load<V>(re + m + i), bi = load<V>(im + m + i);
            store(re + i, ar + br);
            store(im + i, ai + bi);
            store(re + m + i, ar - br);
            store(im + m + i, ai - bi);
        });
    }

    template <bool inverse>
    void finalPass3(T* re, T* im) const noexcept
    {
        constexpr T c = inverse ? T(-0.8660254) : T(0.8660254);
        const std::size_t m = inner;
        detail::forEachLane<T>(0, m, [&](auto lane, std::size_t i) {
            using V = decltype(lane);
            using detail::load;
            using detail::store;
            const V a0r = load<V>(re + i), a0i = load<V>(im + i);
            const V a1r = load<V>(re + m + i), a1i = load<V>(im + m + i);
            const V a2r = load<V>(re + 2 * m + i), a2i = load<V>(im + 2 * m + i);
            const V sr = a1r + a2r, si = a1i + a2i, dr = a1r - a2r, di = a1i - a2i;
            const V mr = a0r - T(0.5) * sr, mi = a0i - T(0.5) * si;
            // -i c (a1 - a2) = c di - i c dr
            store(re + i, a0r + sr);
            store(im + i, a0i + si);
            store(re + m + i, mr + c * di);
            store(im + m + i, mi - c * dr);
            store(re + 2 * m + i, mr - c * di);
            store(im + 2 * m + i, mi + c * dr);
        });
    }

    template <bool inverse>
    void finalPass4(T* re, T* im) const noexcept
    {
        const std::size_t m = inner;
        detail::forEachLane<T>(0, m, [&](auto lane, std::size_t i) {
            using V = decltype(lane);
            using detail::load;
            using detail::store;
            const V a0r = load<V>(re + i), a0i = load<V>(im + i);
            const V a1r = load<V>(re + m + i), a1i = load<V>(im + m + i);
            const V a2r = load<V>(re + 2 * m + i), a2i = load<V>(im + 2 * m + i);
            const V a3r = load<V>(re + 3 * m + i), a3i = load<V>(im + 3 * m + i);
            const V s02r = a0r + a2r, s02i = a0i + a2i, d02r = a0r - a2r, d02i = a0i - a2i;
            const V s13r = a1r + a3r, s13i = a1i + a3i, d13r = a1r - a3r, d13i = a1i - a3i;
            store(re + i, s02r + s13r);
            store(im + i, s02i + s13i);
            store(re + 2 * m + i, s02r - s13r);
            store(im + 2 * m + i, s02i - s13i);
            if constexpr (inverse)
            {
                store(re + m + i, d02r - d13i);
                store(im + m + i, d02i + d13r);
                store(re + 3 * m + i, d02r + d13i);
                store(im + 3 * m + i, d02i - d13r);
            }
            else
            {
                store(re + m + i, d02r + d13i);
                store(im + m + i, d02i - d13r);
                store(re + 3 * m + i, d02r - d13i);
                store(im + 3 * m + i, d02i + d13r);
            }
        });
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
