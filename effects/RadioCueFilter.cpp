/*
 * Runs cue audio through a high-pass, a peaking section and a low-pass designed from the comms
 * state, and crossfades between the dry and filtered sample over 10 ms as the filter is switched
 * on or off.
 */
#include "effects/RadioCueFilter.h"

#include "effects/RadioCue.h"
#include "engine/SampleGuard.h"

#include <cmath>

namespace talvery::dsp
{
void RadioCueFilter::configure (const ui::State& state) noexcept
{
    const float lowCut = state[ui::commsLowcut];
    const float highCut = state[ui::commsHighcut];
    const float focus = state[ui::commsFocus];
    const float presence = state[ui::commsPresence];
    // Unchanged values skip the redesign; forget sets them to -1 so the next call redesigns.
    if (lowCut == lastLowCut && highCut == lastHighCut && focus == lastFocus && presence == lastPresence)
        return;
    lastLowCut = lowCut;
    lastHighCut = highCut;
    lastFocus = focus;
    lastPresence = presence;
    highPass.designLimited (Biquad::highPass, sampleRate, lowCut, 0.707, 0.0);
    lowPass.designLimited (Biquad::lowPass, sampleRate, highCut, 0.707, 0.0);
    peak.designLimited (Biquad::peaking, sampleRate, focus, 1.2, presence);
}

float RadioCueFilter::tick (bool enabled, float input) noexcept
{
    // Disabled and fully faded is a pure bypass, and no section runs.
    if (! enabled && onAmount == 0.0f)
        return input;
    if (sampleRate != stepRate)
    {
        stepRate = sampleRate;
        onStep = static_cast<float> (1.0 / (0.01 * sampleRate));
    }

    const float target = enabled ? 1.0f : 0.0f;
    onAmount = fadeGlide (onAmount, target, onStep);
    // Snapping makes the bypass test above exact once the fade ends.
    if (std::fabs (target - onAmount) < 1.0e-6f)
        onAmount = target;

    double y = sanitise (highPass.step (input));
    y = sanitise (peak.step (y));
    y = sanitise (lowPass.step (y));
    // At zero on-amount the sections are cleared, so a later switch-on starts from rest.
    if (onAmount == 0.0f)
        clear();
    return input + (static_cast<float> (y) - input) * onAmount;
}

void RadioCueFilter::clear() noexcept
{
    highPass.clear();
    lowPass.clear();
    peak.clear();
}

void RadioCueFilter::forget() noexcept
{
    lastLowCut = lastHighCut = lastFocus = lastPresence = -1.0f;
    onAmount = 0.0f;
}
} // namespace talvery::dsp
