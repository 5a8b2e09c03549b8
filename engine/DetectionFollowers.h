#pragma once

#include "engine/FloatLanes.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace talvery::dsp
{
// The detection signal of a run and the four followers behind it, each
// follower stepping as x = flushTiny (x + (input - x) * step):
//   state[0..2]: the powers of the left, right and mid (squares below 1e-10
//                in magnitude count as 0);
//   state[3]:    the detection envelope, following |detection|.
// The detection is the mid, unless the mid's power falls below a tenth of the
// louder side's: then the left if its power reaches a tenth of the right's,
// else the right.
//
// The four followers step together as the lanes of one vector. The envelope's
// lane takes |mid|, which is |detection| unless a side was detected; then the
// envelope runs again on its own over the run. `follow` holds four floats a
// sample and the mids after them (5 * count in all): per sample the inputs
// first, then the four followers after that sample's step (the envelope at
// 4 * k + 3).
inline void followDetection (const float* left, const float* right, std::size_t count, float step, float* state,
                             float* detection, float* follow) noexcept
{
    auto square = [] (float x) { return std::abs (x) < 1.0e-10f ? 0.0f : x * x; };
    const FourLanes tiny { 1.0e-10f, 1.0e-10f, 1.0e-10f, 1.0e-10f }, half { 0.5f, 0.5f, 0.5f, 0.5f };
    auto squares = [&tiny] (FourLanes x) { return magnitudeLanes (x) < tiny ? FourLanes {} : x * x; };
    float* mids = follow + 4 * count;
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const FourLanes l = loadLanes (left + k), r = loadLanes (right + k);
        const FourLanes mid = (l + r) * half;
        storeLanes (mids + k, mid);
        FourLanes a = squares (l), b = squares (r), c = squares (mid), d = magnitudeLanes (mid);
        transposeLanes (a, b, c, d);
        storeLanes (follow + 4 * k, a);
        storeLanes (follow + 4 * k + 4, b);
        storeLanes (follow + 4 * k + 8, c);
        storeLanes (follow + 4 * k + 12, d);
    }
    for (; k < count; ++k)
    {
        const float mid = (left[k] + right[k]) * 0.5f;
        mids[k] = mid;
        follow[4 * k] = square (left[k]);
        follow[4 * k + 1] = square (right[k]);
        follow[4 * k + 2] = square (mid);
        follow[4 * k + 3] = std::abs (mid);
    }

    const FourLanes steps { step, step, step, step };
    FourLanes x = loadLanes (state);
    for (k = 0; k < count; ++k)
    {
        x = flushedLanes (x + (loadLanes (follow + 4 * k) - x) * steps);
        storeLanes (follow + 4 * k, x);
    }

    // The selection, four samples at a time while every one detects the mid
    // (the lanes form std::max (left, right) as it does: right where left < right).
    bool sides = false;
    auto select = [&] (std::size_t j) {
        const float powerLeft = follow[4 * j], powerRight = follow[4 * j + 1];
        float picked = mids[j];
        if (follow[4 * j + 2] < 0.1f * std::max (powerLeft, powerRight))
        {
            picked = powerLeft >= 0.1f * powerRight ? left[j] : right[j];
            sides = true;
        }
        detection[j] = picked;
    };
    const FourLanes tenth { 0.1f, 0.1f, 0.1f, 0.1f };
    for (k = 0; k + 4 <= count; k += 4)
    {
        FourLanes a = loadLanes (follow + 4 * k), b = loadLanes (follow + 4 * k + 4);
        FourLanes c = loadLanes (follow + 4 * k + 8), d = loadLanes (follow + 4 * k + 12);
        transposeLanes (a, b, c, d);
        const FourMasks midCancels = c < tenth * (a < b ? b : a);
        if (! anyLane (midCancels))
            storeLanes (detection + k, loadLanes (mids + k));
        else
            for (std::size_t j = k; j < k + 4; ++j)
                select (j);
    }
    for (; k < count; ++k)
        select (k);

    state[0] = x[0];
    state[1] = x[1];
    state[2] = x[2];
    if (! sides)
    {
        state[3] = x[3];
        return;
    }
    float envelope = state[3];
    for (k = 0; k < count; ++k)
    {
        envelope = flushTiny (envelope + (std::abs (detection[k]) - envelope) * step);
        follow[4 * k + 3] = envelope;
    }
    state[3] = envelope;
}
} // namespace talvery::dsp
