#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

// Stages that run long stretches of lane arithmetic are also compiled for
// AVX2 and picked at load time. AVX2 has no fused multiply-add (that is the
// separate FMA extension, deliberately not named here, as GCC would contract
// a * b + c into it), so every clone rounds exactly as the SSE2 code does:
// only the instruction count differs.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_THREAD__)
#define TALVERY_WIDE_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
#define TALVERY_WIDE_CLONES
#endif

namespace talvery::dsp
{
// Four floats side by side in the lanes of one SSE2 register.
using FourLanes = float __attribute__ ((vector_size (16)));
using FourMasks = std::int32_t __attribute__ ((vector_size (16)));

inline FourLanes loadLanes (const float* p) noexcept
{
    FourLanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storeLanes (float* p, FourLanes v) noexcept { std::memcpy (p, &v, sizeof v); }

// flushTiny on each lane: below 1e-20 in magnitude becomes +0 (a NaN stays).
inline FourLanes flushedLanes (FourLanes x) noexcept
{
    const FourMasks magnitude = reinterpret_cast<FourMasks> (x) & 0x7fffffff;
    return reinterpret_cast<FourLanes> (magnitude) < 1.0e-20f ? FourLanes {} : x;
}

// Whether any lane of a comparison's mask is set.
inline bool anyLane (FourMasks m) noexcept
{
    std::uint64_t halves[2];
    std::memcpy (halves, &m, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// |x| on each lane (the sign bit cleared).
inline FourLanes magnitudeLanes (FourLanes x) noexcept
{
    return reinterpret_cast<FourLanes> (reinterpret_cast<FourMasks> (x) & 0x7fffffff);
}

// guardSample (sanitise with its limit) on each lane, bit for bit:
// non-finite values and those below 1e-20 in magnitude become +0, the rest is
// held within +-limit.
inline FourLanes guardedLanes (FourLanes x, float limit = 16.0f) noexcept
{
    const FourLanes a = magnitudeLanes (x);
    const FourLanes high { limit, limit, limit, limit };
    const FourLanes low = -high;
    // std::clamp's selects; a NaN, the one input where their order matters,
    // is cleared by the mask.
    const FourLanes below = high < x ? high : x;
    const FourLanes held = low > below ? low : below;
    return ((a >= 1.0e-20f) & (a <= std::numeric_limits<float>::max())) ? held : FourLanes {};
}

// Transposes four rows of four lanes in place: afterwards row i holds lane i of each former row.
inline void transposeLanes (FourLanes& r0, FourLanes& r1, FourLanes& r2, FourLanes& r3) noexcept
{
    const FourLanes t0 = __builtin_shufflevector (r0, r1, 0, 4, 1, 5);
    const FourLanes t1 = __builtin_shufflevector (r0, r1, 2, 6, 3, 7);
    const FourLanes t2 = __builtin_shufflevector (r2, r3, 0, 4, 1, 5);
    const FourLanes t3 = __builtin_shufflevector (r2, r3, 2, 6, 3, 7);
    r0 = __builtin_shufflevector (t0, t2, 0, 1, 4, 5);
    r1 = __builtin_shufflevector (t0, t2, 2, 3, 6, 7);
    r2 = __builtin_shufflevector (t1, t3, 0, 1, 4, 5);
    r3 = __builtin_shufflevector (t1, t3, 2, 3, 6, 7);
}
} // namespace talvery::dsp
