#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace talvery::dsp
{
// Four floats side by side (SSE2 lanes), one per scene voice of one side.
using FourLanes = float __attribute__ ((vector_size (16)));
using FourMasks = std::int32_t __attribute__ ((vector_size (16)));

inline FourLanes loadLanes (const float* p) noexcept
{
    FourLanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storeLanes (float* p, FourLanes v) noexcept { std::memcpy (p, &v, sizeof v); }

// What the four scene voices hand on: the frame for their echo lines (left
// lines 0-3, right 4-7) and their weighted sums.
struct SceneSums
{
    std::array<float, 8> echoFrame {};
    float left = 0.0f;
    float right = 0.0f;
    float power = 0.0f;
};

// The scene voices' blend, echo and weighted sums, one voice per lane. Voice
// m (0-3) of scene kind k[m] blends its character output p into its voice
// output o (kinds 1, 2, 4, 7; by 0.3 for kind 1 on the smooth engine, else
// 0.65), averages with the lead (kind 3), feeds its echo line 0.35 of the
// echo tap and, for kind 7, adds 0.3 of it to what it plays. Each lane
// performs the operations of one voice in the same order, and the sums run
// in voice order, so each value is bit for bit the voice-by-voice result.
inline SceneSums mixSceneLanes (FourLanes oL, FourLanes oR, FourLanes pL, FourLanes pR, FourMasks k,
                                bool smoothEngine, float leadLeft, float leadRight, const float* taps,
                                FourLanes weights) noexcept
{
    const FourMasks blended = (k == 1) | (k == 2) | (k == 4) | (k == 7);
    const FourLanes b = (smoothEngine ? k == 1 : FourMasks {}) ? FourLanes { 0.3f, 0.3f, 0.3f, 0.3f }
                                                                : FourLanes { 0.65f, 0.65f, 0.65f, 0.65f };
    FourLanes eL = blended ? oL + (pL - oL) * b : oL;
    FourLanes eR = blended ? oR + (pR - oR) * b : oR;
    const FourMasks averaged = k == 3;
    eL = averaged ? (eL + leadLeft) * 0.5f : eL;
    eR = averaged ? (eR + leadRight) * 0.5f : eR;

    SceneSums sums;
    const FourLanes tapL = loadLanes (taps), tapR = loadLanes (taps + 4);
    storeLanes (sums.echoFrame.data(), eL + 0.35f * tapL);
    storeLanes (sums.echoFrame.data() + 4, eR + 0.35f * tapR);
    const FourMasks echoed = k == 7;
    const FourLanes outL = echoed ? eL + 0.3f * tapL : eL;
    const FourLanes outR = echoed ? eR + 0.3f * tapR : eR;

    const FourLanes partLeft = outL * weights, partRight = outR * weights;
    const FourLanes partPower = (0.5f * weights) * (outL * outL + outR * outR);
    for (int m = 0; m < 4; ++m)
    {
        sums.left += partLeft[m];
        sums.right += partRight[m];
        sums.power += partPower[m];
    }
    return sums;
}
} // namespace talvery::dsp
