/*
 * A stereo space rack runs drive and modulation, then a two-tap delay that blends four characters,
 * then a pre-delayed, diffused eight-line feedback reverb. The delay and reverb are mixed in
 * series or in parallel and faded against the dry input. prepare sizes the rings and must succeed
 * before configure or process act. configure compares the space keys with a cached copy and
 * recomputes targets only for changed ones. process glides the gains toward them per sample while
 * delay times and filters move by crossfades. tailLength estimates the same chain's ringing time
 * from a state alone.
 */
#include "effects/SpatialFX.h"

#include "engine/PortableMath.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace talvery::dsp
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double lnThousandth = -6.907755; // 60 dB

// Offsets of the cached controls from space.enabled.
enum Control : int
{
    // Each enumerator is the offset of a space key from spaceEnabled, so controls[i] caches key
    // spaceEnabled + i; the static_assert ties the count to that key range.
    cEnabled = 0,
    cRouting,
    cDelayEnabled,
    cDelayMode,
    cDelayTime,
    cDelaySpread,
    cDelaySync,
    cDelayDivision,
    cDelayFeedback,
    cDelayMix,
    cDelayDuck,
    cDelayLowcut,
    cDelayHighcut,
    cReverbEnabled,
    cReverbType,
    cReverbDecay,
    cReverbSize,
    cReverbPredelay,
    cReverbDamping,
    cReverbWidth,
    cReverbMix,
    cReverbDuck,
    cReverbLowcut,
    cReverbHighcut,
};
static_assert (ui::spaceReverbHighcut - ui::spaceEnabled + 1 == SpatialFX::controlCount);

// Beats of "1 bar", "1/2", "1/4", "1/8", "1/16", "1/32", "1/4 dotted",
// "1/8 dotted", "1/8 triplet", "1/16 triplet".
constexpr std::array<double, 10> divisionBeats { 4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 1.5, 0.75, 1.0 / 3.0, 1.0 / 6.0 };

// Reverb characters: "Room", "Chamber", "Plate", "Hall", "Cavern", "Ambient".
constexpr std::array<double, 6> sizeFactor { 0.66, 0.88, 0.72, 1.18, 1.85, 2.16 };
// All-pass gain of the reverb diffusers for each character, glided to on a type change.
constexpr std::array<float, 6> diffusionOf { 0.43f, 0.57f, 0.76f, 0.67f, 0.46f, 0.79f };

// Base lengths of the eight reverb lines in seconds, scaled together by type and size.
constexpr std::array<double, SpatialFX::lineCount> baseSeconds { 0.0297, 0.0371, 0.0411, 0.0437,
                                                                 0.0533, 0.0617, 0.0719, 0.0797 };
// Sign patterns that spread the two diffused input channels into the lines and pick the lines back
// out as left and right outputs.
constexpr std::array<float, SpatialFX::lineCount> leftSign { 1, 1, -1, -1, 1, 1, -1, -1 };
constexpr std::array<float, SpatialFX::lineCount> rightSign { 1, -1, 1, -1, 1, -1, 1, -1 };

// Modulation tails: feedback scale and the length of one pass per character.
constexpr std::array<double, 3> modulationFeedback { 0.48, 0.66, 0.89 };
// Only tailLength uses these, for its estimate of the modulation stage's ringing.
constexpr std::array<double, 3> modulationPass { 0.027, 0.07, 0.01 };

bool validRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= 8000.0 && rate <= 192000.0;
}

bool validTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm >= 20.0 && bpm <= 300.0;
}

std::size_t ringLength (double seconds, double rate) noexcept
{
    // Four spare samples past the longest delay, and at least eight: 0.018 s at 48 kHz gives 868.
    return std::max<std::size_t> (static_cast<std::size_t> (std::ceil (seconds * rate)) + 4, 8);
}

int choice (float value, int last) noexcept
{
    // Truncates toward zero, then clamps: 2.7 selects 2 and -1 selects 0.
    return std::clamp (static_cast<int> (value), 0, last);
}

// Repeats needed to fall 60 dB at a loop gain g, plus one.
double repeatsToSilence (double g) noexcept
{
    // With g = 0.5 that is ceil(9.97) + 1 = 11 repeats; zero or negative gain counts one pass.
    return g > 0.0 ? std::ceil (lnThousandth / std::log (g)) + 1.0 : 1.0;
}

float finite (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// One linear glide step toward the target, landing on it exactly.
void glideToward (float& value, float target, float step) noexcept
{
    const float d = target - value;
    // Within one step, or within 1e-7, the value lands exactly on the target, so glide can detect
    // the end by equality.
    if (std::abs (d) <= step || std::abs (d) < 1.0e-7f)
        value = target;
    else
        value += d > 0.0f ? step : -step;
}
} // namespace

//==============================================================================
void SpatialFX::Tap::setTarget (double delay) noexcept
{
    target = delay;
    // A new glide starts only once the previous one has finished and the target differs by more
    // than 0.01 samples; otherwise the target is only recorded.
    if (progress >= 1.0 && std::abs (to - target) > 0.01)
    {
        from = to;
        to = target;
        progress = 0.0;
    }
}

void SpatialFX::Tap::settle (double delay) noexcept
{
    // Jumps with no glide in progress.
    from = to = target = delay;
    progress = 1.0;
}

//==============================================================================
void SpatialFX::Cuts::Path::set (double rate, std::array<float, 2> cuts) noexcept
{
    lowCut = cuts[0];
    highCut = cuts[1];
    for (int c = 0; c < 2; ++c)
    {
        // Per channel, one high-pass at the low cut and one low-pass at the high cut, both with Q
        // 0.707; channel c uses sections c and c + 2.
        sections[static_cast<std::size_t> (c)].designLimited (Biquad::highPass, rate, lowCut, 0.707, 0.0);
        sections[static_cast<std::size_t> (c + 2)].designLimited (Biquad::lowPass, rate, highCut, 0.707, 0.0);
    }
}

std::array<float, 2> SpatialFX::Cuts::Path::tick (std::array<float, 2> in) noexcept
{
    std::array<float, 2> out {};
    for (std::size_t c = 0; c < 2; ++c)
    {
        // The high-pass runs first and feeds the low-pass.
        const float high = guardSample (static_cast<float> (sections[c].step (in[c])));
        out[c] = guardSample (static_cast<float> (sections[c + 2].step (high)));
    }
    return out;
}

void SpatialFX::Cuts::Path::clear() noexcept
{
    for (auto& section : sections)
        section.clear();
}

void SpatialFX::Cuts::prepare (double rate) noexcept
{
    sampleRate = rate;
    // Crossfades between filter paths last 25 ms, which is 1200 samples at 48 kHz.
    step = 1.0 / (0.025 * rate);
    paths = {};
    scratch = {};
    progress = 1.0;
    active = 0;
    // Until the first request there is no designed path, and that request is installed without a
    // crossfade.
    initialised = false;
}

void SpatialFX::Cuts::request (std::array<float, 2> cuts) noexcept
{
    // The newest cut pair is always designed into the scratch path, so a request that arrives
    // during a crossfade is kept for later.
    scratch.set (sampleRate, cuts);
    if (! initialised)
    {
        paths[static_cast<std::size_t> (active)] = scratch;
        initialised = true;
        return;
    }
    // During a fade the request waits in scratch, and stepProgress looks at it again when the fade
    // completes.
    if (progress >= 1.0)
        startIfChanged();
}

void SpatialFX::Cuts::startIfChanged() noexcept
{
    if (! scratch.differs (paths[static_cast<std::size_t> (active)]))
        return;
    paths[static_cast<std::size_t> (1 - active)] = scratch; // the scratch never runs: its states are clear
    progress = 0.0;
}

void SpatialFX::Cuts::stepProgress() noexcept
{
    progress += step;
    if (progress < 1.0)
        return;
    progress = 1.0;
    // At the end of a fade the other path becomes active, and a request that came in meanwhile
    // starts the next fade at once.
    active = 1 - active;
    startIfChanged();
}

std::array<float, 2> SpatialFX::Cuts::tick (std::array<float, 2> in) noexcept
{
    auto& current = paths[static_cast<std::size_t> (active)];
    if (progress >= 1.0)
        return current.tick (in);
    // During a fade both paths run on the same input, so the incoming one is already settled when
    // it takes over. The output moves linearly from the active path to the other by progress.
    const auto a = current.tick (in);
    const auto b = paths[static_cast<std::size_t> (1 - active)].tick (in);
    const auto p = static_cast<float> (progress);
    stepProgress();
    return { a[0] + (b[0] - a[0]) * p, a[1] + (b[1] - a[1]) * p };
}

void SpatialFX::Cuts::advance() noexcept
{
    // Lets a fade finish while the stage processes no audio, so the filters still switch.
    if (progress < 1.0)
        stepProgress();
}

void SpatialFX::Cuts::reset() noexcept
{
    // The latest requested cuts replace the active path and all states are cleared, so no fade
    // outlasts a reset.
    if (initialised)
        paths[static_cast<std::size_t> (active)] = scratch;
    for (auto& path : paths)
        path.clear();
    progress = 1.0;
}

//==============================================================================
SpatialFX::SpatialFX() noexcept
    : attack (static_cast<float> (1.0 - std::exp (-1.0 / (0.003 * 48000.0)))),
      release (static_cast<float> (1.0 - std::exp (-1.0 / (0.18 * 48000.0))))
{
    // Until prepare, the envelope coefficients are those of 48 kHz and the taps sit at the default
    // rate; process does nothing before prepare succeeds.
    for (auto& tap : delayTaps)
        tap.settle (0.38 * sampleRate);
    for (std::size_t i = 0; i < networkTaps.size(); ++i)
        networkTaps[i].settle (baseSeconds[i] * sampleRate);
    preDelayTap.settle (1.0);
    // NaN never compares equal, so the first configure sees every control as changed.
    controls.fill (std::numeric_limits<float>::quiet_NaN());
}

SpatialFX::~SpatialFX() = default;

bool SpatialFX::prepare (double rate)
{
    if (! validRate (rate))
        return false;

    sampleRate = rate;
    // Taps move over 25 ms and mix values over 12 ms, which at 48 kHz is 1200 and 576 samples.
    tapStep = 1.0 / (0.025 * rate);
    glideStep = static_cast<float> (1.0 / (0.012 * rate));
    // Envelope follower coefficients for a 3 ms attack and a 180 ms release.
    attack = static_cast<float> (1.0 - std::exp (-1.0 / (0.003 * rate)));
    release = static_cast<float> (1.0 - std::exp (-1.0 / (0.18 * rate)));

    // Delay rings hold 15.1 s for delay times that configure limits to 12 s before the spread is
    // applied.
    for (auto& ring : delayRings)
        ring.resize (ringLength (15.1, rate));
    for (auto& ring : preDelayRings)
        ring.resize (ringLength (0.26, rate));
    for (auto& ring : diffuserRings)
        ring.resize (ringLength (0.018, rate));
    for (auto& ring : networkRings)
        ring.resize (ringLength (0.29, rate));

    // The drive and modulation stages ramp their settings over 15 ms.
    const int ramp = static_cast<int> (std::ceil (0.015 * rate));
    modulation.prepare (rate, ramp);
    drive.prepare (rate, ramp);
    delayCuts.prepare (rate);
    reverbCuts.prepare (rate);

    for (auto& tap : delayTaps)
        tap.settle (0.38 * rate);
    for (std::size_t i = 0; i < networkTaps.size(); ++i)
        networkTaps[i].settle (baseSeconds[i] * rate);
    preDelayTap.settle (1.0);
    // Clearing the cache makes the next configure recompute every target for the new rate.
    controls.fill (std::numeric_limits<float>::quiet_NaN());

    // reset runs before prepared is set, as it only clears buffers and states.
    reset();
    prepared = true;
    return true;
}

void SpatialFX::reset() noexcept
{
    // Both channels of the delay and pre-delay ring pairs are cleared through their data pointers.
    for (auto* rings : { delayRings.data(), preDelayRings.data() })
        for (std::size_t c = 0; c < 2; ++c)
            rings[c].reset();
    for (auto& ring : diffuserRings)
        ring.reset();
    for (auto& ring : networkRings)
        ring.reset();

    delayCuts.reset();
    reverbCuts.reset();
    modulation.reset();
    drive.reset();
    dampingStates.fill (0.0f);
    // The delay character weights return fully to the first character.
    characterWeights = { 1.0f, 0.0f, 0.0f, 0.0f };
    routingGlide = 0.0f;
    envelope = 0.0f;
    rackGlide = 0.0f;
    wowPhase = 0.0;
    running = delayUsed = reverbUsed = false;
    // Glide is left running so the cleared values move toward whatever targets configure last set.
    gliding = true;

    for (auto& tap : delayTaps)
        tap.settle();
    for (auto& tap : networkTaps)
        tap.settle();
    preDelayTap.settle();
}

void SpatialFX::configure (const ui::State& state, double bpm) noexcept
{
    if (! prepared)
        return;

    // An unusable host tempo falls back to 120 BPM.
    const double newTempo = validTempo (bpm) ? bpm : 120.0;
    const bool tempoChanged = newTempo != tempo;
    tempo = newTempo;

    std::array<bool, controlCount> changed {};
    bool any = false;
    for (int i = 0; i < controlCount; ++i)
    {
        const float value = state[static_cast<ui::Key> (ui::spaceEnabled + i)];
        auto& cached = controls[static_cast<std::size_t> (i)];
        // The negated equality makes a NaN cache entry, or a NaN value, count as changed.
        changed[static_cast<std::size_t> (i)] = ! (value == cached);
        cached = value;
        any = any || changed[static_cast<std::size_t> (i)];
    }

    // The stages are configured while they sound or are switched on; their
    // controls are not among the cached ones.
    const bool rack = state[ui::spaceEnabled] > 0.5f;
    // A stage counts as sounding while its mix ramp is above zero or heading anywhere but zero, so
    // a stage switched off keeps receiving its settings while it fades.
    const auto sounding = [] (const CreativeRackFX::Ramp& mix) { return mix.current > 0.0f || mix.target != 0.0f; };
    if (sounding (drive.mix) || (rack && state[ui::spaceDriveEnabled] > 0.5f))
        drive.configure (state, rack);
    if (sounding (modulation.mix) || (rack && state[ui::spaceModEnabled] > 0.5f))
        modulation.configure (state, rack);

    const auto& c = controls;
    const bool sync = c[cDelaySync] > 0.5f;
    // With no cached control changed, only a tempo change under sync can still need new delay
    // times; drive and modulation were handled above.
    if (! any && ! (sync && tempoChanged))
        return;

    // Any change restarts the glides, and glide stops them again once every value has reached its
    // target.
    gliding = true;
    rackOn = rack ? 1 : 0;
    delayOn = c[cDelayEnabled] > 0.5f ? 1 : 0;
    reverbOn = c[cReverbEnabled] > 0.5f ? 1 : 0;
    delayCharacter = choice (c[cDelayMode], 3);
    routing = choice (c[cRouting], 1);
    delayMixTarget = c[cDelayMix] / 100.0f;
    reverbMixTarget = c[cReverbMix] / 100.0f;
    feedbackTarget = c[cDelayFeedback] / 100.0f;
    delayDuckTarget = c[cDelayDuck] / 100.0f;
    reverbDuckTarget = c[cReverbDuck] / 100.0f;
    widthTarget = c[cReverbWidth] / 100.0f;

    if (changed[cDelayTime] || changed[cDelaySpread] || changed[cDelaySync] || changed[cDelayDivision]
        || (sync && tempoChanged))
    {
        // A synced time is beats at the tempo, so 120 BPM and 1/4 give 0.5 s; the time is then
        // held to 10 ms..12 s.
        double seconds = sync ? 60.0 / tempo * divisionBeats[static_cast<std::size_t> (choice (c[cDelayDivision], 9))]
                              : c[cDelayTime] / 1000.0;
        seconds = std::clamp (seconds, 0.01, 12.0);
        // Spread moves each tap by spread·0.5 % of the time. At 0.5 s with spread 20 the taps sit
        // at 0.45 s and 0.55 s, 21600 and 26400 samples at 48 kHz.
        const double s = c[cDelaySpread] * 0.005;
        delayTaps[0].setTarget (sampleRate * seconds * (1.0 - s));
        delayTaps[1].setTarget (sampleRate * seconds * (1.0 + s));
    }

    configureReverb (changed);

    if (changed[cDelayLowcut] || changed[cDelayHighcut])
        delayCuts.request ({ c[cDelayLowcut], c[cDelayHighcut] });
}

void SpatialFX::configureReverb (const std::array<bool, controlCount>& changed) noexcept
{
    const auto& c = controls;
    const double fs = sampleRate;
    if (changed[cReverbType] || changed[cReverbDecay] || changed[cReverbSize])
    {
        const auto type = static_cast<std::size_t> (choice (c[cReverbType], 5));
        // Type and size scale every line alike: Hall at size 50 gives 1.18 · 0.93 ≈ 1.097.
        const double scale = sizeFactor[type] * (0.48 + 0.009 * c[cReverbSize]);
        // Decay is taken as at least 0.2 s, which bounds the gain exponent.
        const double decay = std::max (static_cast<double> (c[cReverbDecay]), 0.2);
        for (std::size_t i = 0; i < networkTaps.size(); ++i)
        {
            // Each line loses 60 dB over the decay time, whatever its length.
            const double seconds = scale * baseSeconds[i];
            networkTaps[i].setTarget (fs * seconds);
            // Gain per pass is exp(ln 0.001 · length / decay): the first Hall line at size 50
            // (about 0.0326 s) with a 2 s decay gets about 0.894.
            gainTargets[i] = static_cast<float> (std::exp (lnThousandth * seconds / decay));
        }
        diffusionTarget = diffusionOf[type];
    }
    // The key is in milliseconds, and the pre-delay is at least one sample.
    if (changed[cReverbPredelay])
        preDelayTap.setTarget (std::max (fs * c[cReverbPredelay] / 1000.0, 1.0));
    if (changed[cReverbDamping])
    {
        // A one-pole low-pass in the loop: 20 kHz at 0 %, down to 1.2 kHz at 100 %.
        const double hz = std::min (20000.0 * std::pow (0.06, c[cReverbDamping] / 100.0), 0.44 * fs);
        // The cutoff is also capped at 0.44 of the rate, and at 50 % damping it is about 4.9 kHz.
        // The coefficient is the one-pole step 1 - exp(-2π·hz/fs).
        dampingTarget = static_cast<float> (1.0 - std::exp (-twoPi * hz / fs));
    }
    if (changed[cReverbLowcut] || changed[cReverbHighcut])
        reverbCuts.request ({ c[cReverbLowcut], c[cReverbHighcut] });
}

double SpatialFX::lineSeconds (int line) const noexcept
{
    // Reports the target length, not the one a glide is passing through; out-of-range line numbers
    // clamp to the first or last line.
    return networkTaps[static_cast<std::size_t> (std::clamp (line, 0, lineCount - 1))].target / sampleRate;
}

void SpatialFX::glide() noexcept
{
    // The wow oscillator runs at 0.19 Hz and keeps turning even when nothing glides.
    wowPhase += 0.19 / sampleRate;
    if (wowPhase >= 1.0)
        wowPhase -= 1.0;
    // Settled glides stay put: a step toward a reached target changes nothing.
    if (! gliding)
        return;

    const float g = glideStep;
    // The rack, delay and reverb mixes glide to zero when their stage is off, so switching one off
    // fades it.
    glideToward (rackGlide, rackOn != 0 ? 1.0f : 0.0f, g);
    glideToward (delayMix, rackOn != 0 && delayOn != 0 ? delayMixTarget : 0.0f, g);
    glideToward (reverbMix, rackOn != 0 && reverbOn != 0 ? reverbMixTarget : 0.0f, g);
    glideToward (routingGlide, static_cast<float> (routing), g);
    glideToward (feedback, feedbackTarget, g);
    glideToward (delayDuck, delayDuckTarget, g);
    glideToward (reverbDuck, reverbDuckTarget, g);
    glideToward (width, widthTarget, g);
    glideToward (damping, dampingTarget, g);
    glideToward (diffusion, diffusionTarget, g);
    for (std::size_t i = 0; i < gains.size(); ++i)
        glideToward (gains[i], gainTargets[i], g);
    for (std::size_t k = 0; k < characterWeights.size(); ++k)
        glideToward (characterWeights[k], static_cast<int> (k) == delayCharacter ? 1.0f : 0.0f, g);

    // Any value still short of its target keeps the glides running; exact equality works because
    // glideToward lands on the target.
    bool moving = rackGlide != (rackOn != 0 ? 1.0f : 0.0f) || delayMix != (rackOn != 0 && delayOn != 0 ? delayMixTarget : 0.0f)
                  || reverbMix != (rackOn != 0 && reverbOn != 0 ? reverbMixTarget : 0.0f)
                  || routingGlide != static_cast<float> (routing) || feedback != feedbackTarget || delayDuck != delayDuckTarget
                  || reverbDuck != reverbDuckTarget || width != widthTarget || damping != dampingTarget
                  || diffusion != diffusionTarget;
    for (std::size_t i = 0; i < gains.size() && ! moving; ++i)
        moving = gains[i] != gainTargets[i];
    for (std::size_t k = 0; k < characterWeights.size() && ! moving; ++k)
        moving = characterWeights[k] != (static_cast<int> (k) == delayCharacter ? 1.0f : 0.0f);
    gliding = moving;
}

void SpatialFX::process (float& left, float& right) noexcept
{
    if (! prepared)
        return;
    // Once fully faded out, the first such call clears every ring and state through reset, and
    // later calls return at once.
    if (rackOn == 0 && rackGlide == 0.0f)
    {
        // Faded out completely: every tail is dropped at once.
        if (running)
            reset();
        return;
    }
    running = true;

    const std::array<float, 2> in { finite (left), finite (right) };
    const float e = std::max (std::abs (in[0]), std::abs (in[1]));
    // Peak envelope of the raw input with separate attack and release; it drives the ducking of
    // both wet paths, and values below 1e-20 snap to 0.
    envelope += (e - envelope) * (e > envelope ? attack : release);
    if (envelope < 1.0e-20f)
        envelope = 0.0f;

    glide();

    const auto x = modulation.tick (drive.tick (in));

    const bool delayActive = rackOn != 0 && delayOn != 0;
    std::array<float, 2> w {};
    // Once fed, the delay keeps running with zero feed so its repeats ring out after a switch-off.
    // Before that, the taps and cuts only advance so that pending changes finish.
    if (delayActive || delayUsed)
        w = processDelay (x, delayActive);
    else
    {
        for (auto& tap : delayTaps)
            tap.advance (tapStep);
        delayCuts.advance();
    }
    // Ducking divides the wet level by 1 + 8·envelope·duck, so an envelope of 0.5 at full duck
    // gives 0.2.
    const float gd = 1.0f / (1.0f + 8.0f * envelope * delayDuck);
    const std::array<float, 2> s { x[0] + (gd * w[0] - x[0]) * delayMix, x[1] + (gd * w[1] - x[1]) * delayMix };

    const bool reverbActive = rackOn != 0 && reverbOn != 0;
    std::array<float, 2> r {};
    // The reverb input glides from the delayed mix (series, routing 0) to the stage's own input
    // (parallel, routing 1).
    if (reverbActive || reverbUsed)
        r = processReverb ({ s[0] + (x[0] - s[0]) * routingGlide, s[1] + (x[1] - s[1]) * routingGlide }, reverbActive);
    else
    {
        preDelayTap.advance (tapStep);
        for (auto& tap : networkTaps)
            tap.advance (tapStep);
        reverbCuts.advance();
    }
    const float gr = 1.0f / (1.0f + 8.0f * envelope * reverbDuck);

    // When this sample's glide has just brought the rack to exactly 0, the input passes unchanged
    // and the next call resets.
    if (rackGlide == 0.0f)
        return;
    std::array<float, 2> out {};
    for (std::size_t c = 0; c < 2; ++c)
    {
        const float series = s[c] + (gr * r[c] - s[c]) * reverbMix;
        const float parallel = x[c] + delayMix * gd * w[c] + reverbMix * gr * r[c];
        // Series passes the delay mix on to the reverb mix, and parallel adds both wet paths to
        // the input. routingGlide blends the two, and rackGlide blends the result with the dry
        // input.
        const float mixed = series + (parallel - series) * routingGlide;
        out[c] = guardSample (in[c] + (mixed - in[c]) * rackGlide);
    }
    left = out[0];
    right = out[1];
}

std::array<float, 2> SpatialFX::processDelay (const std::array<float, 2>& x, bool active) noexcept
{
    // Weights of ping-pong, of the character that adds wow and saturation, and of slap; weight 0
    // belongs to the plain character, which adds nothing of its own.
    const float p = characterWeights[1];
    const float t = characterWeights[2];
    const float k = characterWeights[3];

    // Wow swings the taps by up to 0.45 ms at 0.19 Hz, in opposite directions on the left and
    // right.
    const double wow = t > 1.0e-5f ? sampleRate * std::sin (twoPi * wowPhase) * 0.00045 * t : 0.0;
    float left = delayTaps[0].read (delayRings[0], wow, 1.0);
    float right = delayTaps[1].read (delayRings[1], -wow, 1.0);
    if (k > 1.0e-5f)
    {
        // Slap: a second, slightly longer reflection under the first.
        left += ((0.7f * left + 0.3f * delayTaps[0].read (delayRings[0], 0.0, 1.19)) - left) * k;
        right += ((0.7f * right + 0.3f * delayTaps[1].read (delayRings[1], 0.0, 1.23)) - right) * k;
    }

    auto w = delayCuts.tick ({ left, right });
    // Soft saturation is blended in by the same weight: 1.6·v through tanh, scaled back by 1/1.6.
    if (t > 1.0e-5f)
        for (auto& v : w)
            v += (portableTanh (1.6f * v) / 1.6f - v) * t;

    // Ping-pong sends the mono input into the left ring only and crosses
    // the repeats, so they alternate between the sides.
    const float leftFeed = active ? x[0] + ((x[0] + x[1]) * 0.5f - x[0]) * p : 0.0f;
    // At full ping-pong the left ring gets the mono average and the right ring nothing, and the
    // feedback is crossed between the rings by the same weight.
    const float rightFeed = active ? x[1] * (1.0f - p) : 0.0f;
    delayRings[0].write (leftFeed + (w[0] + (w[1] - w[0]) * p) * feedback);
    delayRings[1].write (rightFeed + (w[1] + (w[0] - w[1]) * p) * feedback);
    for (auto& tap : delayTaps)
        tap.advance (tapStep);
    // Once any feed is non-zero, the delay stays in processing until reset, so its tail rings out.
    if (leftFeed != 0.0f || rightFeed != 0.0f)
        delayUsed = true;
    return w;
}

std::array<float, 2> SpatialFX::processReverb (const std::array<float, 2>& x, bool active) noexcept
{
    const double fs = sampleRate;
    const float g = diffusion;

    // Pre-delay and two all-pass diffusers per channel; the right channel's
    // diffusers are 9 % longer, so a mono input spreads into a wide tail.
    std::array<float, 2> q {};
    for (std::size_t c = 0; c < 2; ++c)
    {
        const double m = c == 0 ? 1.0 : 1.09;
        const float in = active ? x[c] : 0.0f;
        if (in != 0.0f)
            reverbUsed = true;
        preDelayRings[c].write (in);
        const float e = preDelayTap.read (preDelayRings[c], 0.0, 1.0);

        auto& first = diffuserRings[2 * c];
        // Each diffuser is a Schroeder all-pass with gain g, 4.7 ms and 11.3 ms long, times 1.09
        // on the right.
        const float y1 = first.read (fs * 0.0047 * m) - g * e;
        first.write (e + g * y1);
        auto& second = diffuserRings[2 * c + 1];
        const float y2 = second.read (fs * 0.0113 * m) - g * y1;
        second.write (y1 + g * y2);
        q[c] = y2;
    }
    // The pre-delay tap advances once per sample even though both channels read it.
    preDelayTap.advance (tapStep);

    // Eight damped lines mixed by the Householder reflection I - 0.25 x ones.
    std::array<float, lineCount> y {};
    float sum = 0.0f;
    for (std::size_t i = 0; i < y.size(); ++i)
    {
        y[i] = networkTaps[i].read (networkRings[i], 0.0, 1.0);
        // Each line's output passes a one-pole low-pass, and the damped values feed the loop.
        dampingStates[i] = flushTiny (dampingStates[i] + (y[i] - dampingStates[i]) * damping);
        sum += dampingStates[i];
    }
    float d = 0.0f, e = 0.0f;
    for (std::size_t i = 0; i < y.size(); ++i)
    {
        // I - 0.25·ones is orthogonal for eight lines, so the mix neither adds nor removes energy
        // and the decay comes from the per-line gains and damping. The diffused input enters at
        // 0.18 with the sign patterns.
        networkRings[i].write ((dampingStates[i] - 0.25f * sum) * gains[i]
                               + 0.18f * (leftSign[i] * q[0] + rightSign[i] * q[1]));
        networkTaps[i].advance (tapStep);
        d += leftSign[i] * y[i];
        e += rightSign[i] * y[i];
    }
    // The outputs tap the undamped line reads, summed with the sign patterns and scaled by 0.35.
    d *= 0.35f;
    e *= 0.35f;
    const float mid = (d + e) * 0.5f;
    // Width scales only the side signal: 0 gives mono and 1 keeps the full difference.
    const float side = (d - e) * 0.5f * width;
    return reverbCuts.tick ({ mid + side, mid - side });
}

double SpatialFX::tailLength (const ui::State& state, double bpm) noexcept
{
    const auto on = [&state] (ui::Key key) { return state[key] > 0.5f; };
    // A rack that is off reports no tail, whatever its stages hold.
    if (! on (ui::spaceEnabled))
        return 0.0;

    double a = 0.0;
    if (on (ui::spaceDelayEnabled) && state[ui::spaceDelayMix] > 0.0f)
    {
        const double beats = divisionBeats[static_cast<std::size_t> (choice (state[ui::spaceDelayDivision], 9))];
        // A synced delay uses the given tempo, or 0.5 s per beat when that tempo is unusable;
        // through the spread, the longer tap sets the period.
        const double period = on (ui::spaceDelaySync) ? (validTempo (bpm) ? 60.0 / bpm : 0.5) * beats
                                                      : state[ui::spaceDelayTime] / 1000.0;
        a = period * (1.0 + 0.005 * std::abs (state[ui::spaceDelaySpread]));
        const double f = state[ui::spaceDelayFeedback] / 100.0;
        // Delay 0.5 s, spread 0 and feedback 50 % give 0.5 · 11 = 5.5 s.
        if (f > 0.0)
            a *= repeatsToSilence (f);
    }

    double r = 0.0;
    // The reverb tail is its decay plus pre-delay plus 0.4 s, so a 2 s decay with 20 ms of
    // pre-delay gives 2.42 s.
    if (on (ui::spaceReverbEnabled) && state[ui::spaceReverbMix] > 0.0f)
        r = state[ui::spaceReverbDecay] + state[ui::spaceReverbPredelay] / 1000.0 + 0.4;

    double e = 0.0;
    if (on (ui::spaceDriveEnabled) && state[ui::spaceDriveMix] > 0.0f && state[ui::spaceDriveAmount] > 0.0f)
        e = 0.05;
    if (on (ui::spaceModEnabled) && state[ui::spaceModMix] > 0.0f)
    {
        const auto mode = static_cast<std::size_t> (choice (state[ui::spaceModMode], 2));
        const double h = state[ui::spaceModFeedback] / 100.0 * modulationFeedback[mode];
        // The modulation tail counts passes of its scaled feedback until silence, plus 15 ms.
        e += modulationPass[mode] * repeatsToSilence (h) + 0.015;
    }

    // Parallel routing lets delay and reverb ring at once, so the longer one counts; in series
    // they add, so 5.5 s and 2.42 s give 7.92 s.
    return e + (on (ui::spaceRouting) ? std::max (a, r) : a + r);
}
} // namespace talvery::dsp
