#pragma once

#include "engine/BiquadPair.h"
#include "engine/DelayLine.h"
#include "engine/FloatLanes.h"

#include <array>
#include <cstdint>
#include <limits>

namespace talvery::dsp
{
// One 10 ms glide step of the four harmony gates toward open (1) or shut
// (0), flushed below 1e-20 as each gate's own step is. A gate opens on a
// voiced frame; with the chord bound to MIDI, gate h (1-4) only while the
// pitch is known and the chord holds at least h notes.
inline void stepHarmonyGates (std::array<float, 4>& gates, bool voiced, bool chordBound, float hz, int chordNotes,
                              float step) noexcept
{
    FourMasks open {};
    if (voiced && ! chordBound)
        open = FourMasks { -1, -1, -1, -1 };
    else if (voiced && hz > 0.0f)
        open = FourMasks { 1, 2, 3, 4 } <= chordNotes;
    const FourLanes target = open ? FourLanes { 1.0f, 1.0f, 1.0f, 1.0f } : FourLanes {};
    FourLanes g = loadLanes (gates.data());
    storeLanes (gates.data(), flushedLanes (g + (target - g) * step));
}

// Whether a colour section whose design passes a sample unchanged at rest
// (0 dB) may skip its step on both sides: both states +-0 and both inputs
// finite. Then the step would give x + 0 and keep its states at +0.
inline bool colourRests (const BiquadPair& sections, StereoLanes x) noexcept
{
    const auto rest = (sections.z1 == 0.0) & (sections.z2 == 0.0)
                      & (BiquadPair::magnitude (x) <= std::numeric_limits<double>::max());
    return (rest[0] & rest[1]) != 0;
}

// One colour section for both sides; `flat`: its design passes at rest, as
// the control update found where the design changed. A side at rest in a
// flat section gives exactly the step's result, so the pair is stepped
// unless both sides may skip it.
inline StereoLanes stepColour (BiquadPair& sections, bool flat, StereoLanes x) noexcept
{
    if (flat && colourRests (sections, x))
        return x + 0.0;
    return sections.step (x);
}

// The voice colour chain for both sides: brightness, body and nasal
// sections (`flat`: which designs pass at rest), each output guarded.
// `brightened` is the guarded brightness output, `toned` the guarded nasal
// output, formed only when `coloured` asks for it.
struct ColourOutputs
{
    std::array<float, 2> brightened {};
    std::array<float, 2> toned {};
};

inline ColourOutputs stepColourChain (std::array<BiquadPair, 3>& sections, const std::array<bool, 3>& flat,
                                      StereoLanes x, bool coloured) noexcept
{
    ColourOutputs out;
    const StereoLanes bright = stepColour (sections[0], flat[0], x);
    out.brightened = { guardSample (static_cast<float> (bright[0])), guardSample (static_cast<float> (bright[1])) };
    // A body section at rest passes the guarded sides on unchanged (the guard
    // never gives -0, so x + 0 is x), and guarding them again keeps them.
    std::array<float, 2> bodied = out.brightened;
    const StereoLanes bodyInput { bodied[0], bodied[1] };
    if (! (flat[1] && colourRests (sections[1], bodyInput)))
    {
        const StereoLanes body = sections[1].step (bodyInput);
        bodied = { guardSample (static_cast<float> (body[0])), guardSample (static_cast<float> (body[1])) };
    }
    const StereoLanes toned = stepColour (sections[2], flat[2], StereoLanes { bodied[0], bodied[1] });
    if (coloured)
        out.toned = { guardSample (static_cast<float> (toned[0])), guardSample (static_cast<float> (toned[1])) };
    return out;
}

// Whether the whole colour chain is at rest: every design passes at rest and
// every state is +-0. A finite pair then comes out of each section as it went
// in (up to the sign of a zero, which the guard clears) and leaves the states
// as they are.
inline bool colourChainRests (const std::array<BiquadPair, 3>& sections, const std::array<bool, 3>& flat) noexcept
{
    for (std::size_t i = 0; i < sections.size(); ++i)
    {
        const auto rest = (sections[i].z1 == 0.0) & (sections[i].z2 == 0.0);
        if (! flat[i] || (rest[0] & rest[1]) == 0)
            return false;
    }
    return true;
}

// stepColourChain over a run of samples whose designs stand still: while
// `resting` (colourChainRests at the run's start), a finite pair only needs
// its guard; the first pair that is not finite steps the sections, and the
// run steps them from then on.
inline ColourOutputs stepColourRun (std::array<BiquadPair, 3>& sections, const std::array<bool, 3>& flat,
                                    StereoLanes x, bool coloured, bool& resting) noexcept
{
    const auto finite = BiquadPair::magnitude (x) <= std::numeric_limits<double>::max();
    if (resting && (finite[0] & finite[1]) != 0)
    {
        ColourOutputs out;
        const FourLanes guarded = guardedLanes (FourLanes { static_cast<float> (x[0]), static_cast<float> (x[1]), 0.0f, 0.0f });
        out.brightened = { guarded[0], guarded[1] };
        if (coloured)
            out.toned = out.brightened;
        return out;
    }
    resting = false;
    return stepColourChain (sections, flat, x, coloured);
}

// The end of a quiet voice mix for four samples at once, each lane what one
// sample's end gives: nothing vocoded and the fallback at 0 (r is +0), the
// colour chain at rest (a finite pair only takes its guard), no breath (b is
// the breath level itself), no width taps. From the mix pair, the vocoder
// amount, the breath level and the octave terms to the wet pair. False, and
// nothing written, where a side is not finite: the colour chain then leaves
// its rest, which these four samples must take one at a time.
inline bool quietMixEndOfFour (const float* mixLeft, const float* mixRight, const float* vocoderAmount,
                               const float* breathLevel, const float* octaveLeft, const float* octaveRight,
                               float voiceWeight, float width, float* wetLeft, float* wetRight) noexcept
{
    const FourLanes amount = loadLanes (vocoderAmount);
    FourLanes left = loadLanes (mixLeft), right = loadLanes (mixRight);
    left += (FourLanes {} - left) * amount;
    right += (FourLanes {} - right) * amount;
    constexpr float largest = std::numeric_limits<float>::max();
    const FourMasks finite = (magnitudeLanes (left) <= largest) & (magnitudeLanes (right) <= largest);
    if ((finite[0] & finite[1] & finite[2] & finite[3]) == 0)
        return false;
    const FourLanes level = loadLanes (breathLevel);
    left += (guardedLanes (left) + level - left) * voiceWeight;
    right += (guardedLanes (right) + level - right) * voiceWeight;
    const FourLanes mid = (left + right) * 0.5f;
    const FourLanes side = (left - right) * 0.5f;
    storeLanes (wetLeft, mid + side * width + loadLanes (octaveLeft));
    storeLanes (wetRight, mid - side * width + loadLanes (octaveRight));
    return true;
}

// What the four scene voices hand on: the frame for their echo lines (left
// lines 0-3, right 4-7) and their weighted sums.
struct SceneSums
{
    std::array<float, 8> echoFrame {};
    float left = 0.0f;
    float right = 0.0f;
    float power = 0.0f;
};

// The scene voices' lanes before their sums: each voice's echo-line feed
// (left lines 0-3, right 4-7, unguarded) and its weighted left, right and
// power parts.
struct SceneParts
{
    FourLanes echoLeft {}, echoRight {};
    FourLanes left {}, right {}, power {};
};

// The scene voices' blend, echo and weighted parts, one voice per lane. Voice
// m (0-3) of scene kind k[m] blends its character output p into its voice
// output o (kinds 1, 2, 4, 7; by 0.3 for kind 1 on the smooth engine, else
// 0.65), averages with the lead (kind 3), feeds its echo line 0.35 of the
// echo tap and, for kind 7, adds 0.3 of it to what it plays. Each lane
// performs the operations of one voice in the same order.
inline SceneParts sceneParts (FourLanes oL, FourLanes oR, FourLanes pL, FourLanes pR, FourMasks k, bool smoothEngine,
                              float leadLeft, float leadRight, FourLanes tapL, FourLanes tapR, FourLanes weights) noexcept
{
    const FourMasks blended = (k == 1) | (k == 2) | (k == 4) | (k == 7);
    const FourLanes b = (smoothEngine ? k == 1 : FourMasks {}) ? FourLanes { 0.3f, 0.3f, 0.3f, 0.3f }
                                                                : FourLanes { 0.65f, 0.65f, 0.65f, 0.65f };
    FourLanes eL = blended ? oL + (pL - oL) * b : oL;
    FourLanes eR = blended ? oR + (pR - oR) * b : oR;
    const FourMasks averaged = k == 3;
    eL = averaged ? (eL + leadLeft) * 0.5f : eL;
    eR = averaged ? (eR + leadRight) * 0.5f : eR;

    SceneParts parts;
    parts.echoLeft = eL + 0.35f * tapL;
    parts.echoRight = eR + 0.35f * tapR;
    const FourMasks echoed = k == 7;
    const FourLanes outL = echoed ? eL + 0.3f * tapL : eL;
    const FourLanes outR = echoed ? eR + 0.3f * tapR : eR;

    parts.left = outL * weights;
    parts.right = outR * weights;
    parts.power = (0.5f * weights) * (outL * outL + outR * outR);
    return parts;
}

// The voices' parts summed in voice order from 0, as voice by voice.
inline float sumVoices (FourLanes part) noexcept
{
    float sum = 0.0f;
    for (int m = 0; m < 4; ++m)
        sum += part[m];
    return sum;
}

// sumVoices of four samples' parts at once: lane i is sumVoices (si). The
// transpose puts voice m of every sample in one row, and the rows are added
// in voice order from 0, so each lane adds as sumVoices does.
inline FourLanes sumVoicesOfFour (FourLanes s0, FourLanes s1, FourLanes s2, FourLanes s3) noexcept
{
    transposeLanes (s0, s1, s2, s3);
    return (((FourLanes {} + s0) + s1) + s2) + s3;
}

// sceneParts and their sums, with the echo frame as the bank takes it; the
// sums run in voice order, so each value is bit for bit the voice-by-voice
// result.
inline SceneSums mixSceneLanes (FourLanes oL, FourLanes oR, FourLanes pL, FourLanes pR, FourMasks k,
                                bool smoothEngine, float leadLeft, float leadRight, const float* taps,
                                FourLanes weights) noexcept
{
    const SceneParts parts
        = sceneParts (oL, oR, pL, pR, k, smoothEngine, leadLeft, leadRight, loadLanes (taps), loadLanes (taps + 4), weights);
    SceneSums sums;
    storeLanes (sums.echoFrame.data(), parts.echoLeft);
    storeLanes (sums.echoFrame.data() + 4, parts.echoRight);
    sums.left = sumVoices (parts.left);
    sums.right = sumVoices (parts.right);
    sums.power = sumVoices (parts.power);
    return sums;
}
} // namespace talvery::dsp
