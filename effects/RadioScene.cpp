/*
 * Adds a radio scene under a voice. A gate follows the trigger envelope: it opens with a cue from
 * the signal's opening pool, then holds and closes with a cue from its closing pool. A selected
 * background bed glides in while the gate speaks or holds. The cues pass through RadioCueFilter,
 * and cues and beds are scaled by the voice's decaying peak and a 20 ms scene gain. prepare must
 * run before tick; reset reseeds the noise and clears pools, voices and sections.
 */
#include "effects/RadioScene.h"

#include "engine/SampleGuard.h"
#include "engine/SineCycle.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace talvery::dsp
{
namespace
{
struct BedDesign
{
    // Row 0 stands for no bed and is never read by the bed loop.
    double centre, q, lowPass, lfoRate;
};

// Band-pass centre and Q, low-pass corner and LFO rate of beds 1-10.
constexpr std::array<BedDesign, RadioScene::bedCount + 1> beds { {
    { 0.0, 0.0, 0.0, 0.0 }, // "None"
    { 1550.0, 1.1, 4500.0, 1.7 },
    { 1250.0, 1.1, 4500.0, 7.5 },
    { 900.0, 1.1, 4500.0, 60.0 },
    { 1800.0, 1.1, 4500.0, 0.23 },
    { 260.0, 0.45, 850.0, 0.4 },
    { 500.0, 1.1, 4500.0, 55.0 },
    { 180.0, 0.45, 850.0, 0.11 },
    { 670.0, 1.1, 4500.0, 72.0 },
    { 2600.0, 1.1, 4500.0, 1.0 },
    { 1150.0, 1.1, 4500.0, 3.1 },
} };

// Pool index of a signal's opening, closing and background pools.
constexpr int openingPool (int signal) { return signal; }
// The pools form three blocks of signalCount + 1 entries (opening, closing, background), each
// indexed by signal.
constexpr int closingPool (int signal) { return RadioScene::signalCount + 1 + signal; }
constexpr int backgroundPool (int signal) { return 2 * (RadioScene::signalCount + 1) + signal; }

// One cycle's wrap of a phase that advanced by less than a cycle from [0, 1).
inline double wrap (double phase) noexcept { return phase >= 1.0 ? phase - 1.0 : phase; }

// The floor also wraps negative values into [0, 1).
inline double wrapCycles (double cycles) noexcept { return cycles - std::floor (cycles); }

// The sine of a fixed-frequency tone at sample n, phase reduced in double.
inline double toneAt (double hz, std::uint64_t n, double inverseRate) noexcept
{
    // The phase comes from the absolute sample count, so these tones keep no phase state.
    return sineCycle (wrapCycles (hz * static_cast<double> (n) * inverseRate));
}

// Truncates toward zero, so 3.7 selects 3.
inline int selected (float value) noexcept { return static_cast<int> (value); }

// The opening or closing signal: the protocol override (11-18) when set, else the plain signal.
inline int signalOf (const ui::State& state, ui::Key plain, ui::Key protocol) noexcept
{
    // A protocol setting p maps to signal p + 10, so 1 → 11 and 8 → 18.
    const int p = selected (state[protocol]);
    return p >= 1 ? p + 10 : selected (state[plain]);
}
} // namespace

void RadioScene::refreshSteps() noexcept
{
    const double r = sampleRate;
    inverseRate = 1.0 / r;
    gainStep = static_cast<float> (1.0 / (0.02 * r));
    // The envelope steps: 2 ms attack and 25 ms release, e.g. 1/96 and 1/1200 per sample at 48
    // kHz.
    attackStep = static_cast<float> (1.0 / (r * 0.002));
    releaseStep = static_cast<float> (1.0 / (r * 0.025));
    peakDecay = static_cast<float> (std::exp (-1.0 / (0.15 * r)));
    bedStep = static_cast<float> (1.0 / (0.08 * r));
    duckStep = static_cast<float> (1.0 / (0.06 * r));
    for (int b = 1; b <= bedCount; ++b)
    {
        // Event envelopes decay with a 1.5 ms time constant for bed 9, 45 ms for bed 7, and 6 ms
        // for the others.
        const double tau = b == 9 ? 0.0015 : (b == 7 ? 0.045 : 0.006);
        eventDecay[static_cast<std::size_t> (b)] = static_cast<float> (std::exp (-1.0 / (tau * r)));
    }
}

void RadioScene::prepare (double rate) noexcept
{
    sampleRate = rate;
    refreshSteps();
    for (int b = 1; b <= bedCount; ++b)
    {
        const auto& d = beds[static_cast<std::size_t> (b)];
        // Each bed gets its own band-pass and low-pass; index 0 is left undesigned.
        bedBandPass[static_cast<std::size_t> (b)].designLimited (Biquad::bandPass, rate, d.centre, d.q, 0.0);
        bedLowPass[static_cast<std::size_t> (b)].designLimited (Biquad::lowPass, rate, d.lowPass, 0.707, 0.0);
    }
    // The cue filter runs at the scene's rate.
    cueFilter.sampleRate = rate;
    reset();
}

void RadioScene::reset() noexcept
{
    gate = idle;
    quietCounter = sampleCounter = openings = closings = 0;
    lastOpening = lastClosing = -1;
    background = 0;
    latency = 0;
    sceneGain = envelope = voicePeak = duckGain = 0.0f;
    for (auto& pool : pools)
        pool.clear();
    bedNoise.seed (bedNoiseSeed);
    poolNoise.seed (poolNoiseSeed);
    for (auto& section : bedBandPass)
        section.clear();
    for (auto& section : bedLowPass)
        section.clear();
    bedLevels.fill (0.0f);
    soundingBeds = 0;
    bedEnvelopes.fill (0.0f);
    lfoPhases.fill (0.0);
    tonePhases.fill (0.0);
    bedEventCounts.fill (0);
    for (auto& cue : cues)
        cue = RadioCue {};
    // Cleared too, so that a reset scene renders the same input the same way.
    cueFilter.clear();
    cueFilter.forget();
}

int RadioScene::startCue (int signal, int poolIndex, std::uint32_t mask, int variation, bool closing, bool clean) noexcept
{
    if (signal < 1 || signal > signalCount)
        return -1;
    // A negative choice means the pool gave no variant, so no cue sounds.
    const int variant = pools[static_cast<std::size_t> (poolIndex)].choose (mask, variation, poolNoise);
    if (variant < 0)
        return -1;
    // The first idle voice is used; when all voices are busy, the first voice is restarted.
    auto voice = std::find_if (cues.begin(), cues.end(), [] (const RadioCue& c) { return ! c.active; });
    if (voice == cues.end())
        voice = cues.begin();
    voice->start (sampleRate, signal, variant, closing, clean);
    return variant;
}

void RadioScene::tick (float& left, float& right, float trigger, const ui::State& state, bool suspend,
                       int latencyInSamples) noexcept
{
    using namespace ui;

    // Suspension fades the scene out, then clears it.
    latency = std::max (latencyInSamples, 0);
    if (resting (state, suspend))
        return;
    // A disabled scene is handled like suspension, so it fades out rather than cutting off.
    if (state[radioSceneEnabled] < 0.5f)
        suspend = true;
    if (suspend)
    {
        if (sceneGain == 0.0f)
            return;
        // Below 1e-6 the gain snaps to 0, and the gate, beds and voices are cleared at once.
        if (sceneGain < 1.0e-6f)
        {
            sceneGain = 0.0f;
            gate = idle;
            quietCounter = 0;
            bedLevels.fill (0.0f);
            soundingBeds = 0;
            for (auto& cue : cues)
                cue.active = false;
            return;
        }
        // While fading, the gate is kept idle and every cue is released.
        gate = idle;
        quietCounter = 0;
        for (auto& cue : cues)
            cue.releaseRequested = true;
    }

    // Scene gain, 20 ms.
    sceneGain = fadeGlide (sceneGain, suspend ? 0.0f : 1.0f, gainStep);

    // The voice passes through; a non-finite or runaway sample is guarded so
    // it cannot poison the peak the cue levels follow.
    const float voiceLeft = sanitise (left);
    const float voiceRight = sanitise (right);

    // Envelope of the trigger.
    float h = std::abs (trigger);
    // A non-finite or tiny trigger reads as 0, and a large one is capped at 16.
    h = std::isfinite (h) && h >= 1.0e-20f ? std::min (h, 16.0f) : 0.0f;
    envelope = flushTiny (envelope + (h - envelope) * (h > envelope ? attackStep : releaseStep));

    const bool clean = state[radioSceneCleanBeeps] > 0.5f;
    const int variation = selected (state[radioSceneVariation]);

    // Gate.
    if (! suspend)
    {
        if (state[radioSceneThreshold] != cachedThresholdDb)
        {
            cachedThresholdDb = state[radioSceneThreshold];
            threshold = std::pow (10.0f, cachedThresholdDb / 20.0f);
        }
        // Hysteresis: a speaking gate stays loud down to 0.65 of the threshold, while opening
        // needs 1.35.
        const bool loud = envelope > threshold * (gate == speaking ? 0.65f : 1.35f);
        if (loud)
        {
            // The peak is refreshed only while loud; when quiet it keeps its last value.
            voicePeak = std::max ({ std::abs (voiceLeft), std::abs (voiceRight), h, voicePeak * peakDecay });
            // A new transmission begins from idle or closed: running cues are released, then the
            // opening cue starts and a background variant is drawn from mask 1023 (variants 0-9).
            if (gate == idle || gate == closed)
            {
                for (auto& cue : cues)
                    if (cue.active)
                        cue.releaseRequested = true;
                const int signal = signalOf (state, radioSceneStart, radioSceneStartProtocol);
                lastOpening = startCue (signal, openingPool (signal),
                                        static_cast<std::uint32_t> (state[radioSceneOpenVariants]), variation, false, clean);
                const int bed = selected (state[radioSceneBackground]);
                background = bed >= 1 && bed <= signalCount
                                 ? pools[static_cast<std::size_t> (backgroundPool (bed))].choose (1023u, variation, poolNoise)
                                 : -1;
                ++openings;
            }
            gate = speaking;
            quietCounter = 0;
        }
        else if (gate == speaking || gate == holding)
        {
            gate = holding;
            ++quietCounter;
            const float shortHold = state[radioSceneShortHold];
            // A short hold of 1 or more counts 0.25 s per step, e.g. 3 → 0.75 s; otherwise the
            // hold is radioSceneHold in seconds.
            const double hold = shortHold >= 1.0f ? static_cast<double> (shortHold) * 0.25 : static_cast<double> (state[radioSceneHold]);
            // The plugin latency is added on top, e.g. 0.75 s at 48 kHz plus 256 samples → 36256.
            const auto due = static_cast<std::uint64_t> (std::ceil (hold * sampleRate + static_cast<double> (latency)));
            if (quietCounter >= due)
            {
                const int signal = signalOf (state, radioSceneEnd, radioSceneEndProtocol);
                lastClosing = startCue (signal, closingPool (signal),
                                        static_cast<std::uint32_t> (state[radioSceneCloseVariants]), variation, true, clean);
                ++closings;
                gate = closed;
            }
        }
    }

    // Cue voices.
    float cueSum = 0.0f;
    bool cuesActive = false;
    for (auto& cue : cues)
    {
        if (! cue.active)
            continue;
        cueSum += cue.tick (sampleRate, clean);
        // A voice that went idle on this tick does not count as active.
        cuesActive = cuesActive || cue.active;
    }

    // Beds: one shared noise step on every sample that gets here, running or not.
    const bool bedsRun = state[radioSceneBackgroundEnabled] > 0.5f && ! suspend && (gate == speaking || gate == holding);
    const int selectedBed = selected (state[radioSceneBackground]);
    const double w = bedNoise.draw();
    double bedSum = 0.0;
    const double x = static_cast<double> (std::max (background, 0));
    // For example, background 3 at density 50 gives (0.7 + 0.21) × 0.5 = 0.455; the result is
    // capped at 1.
    const double density = std::min ((0.7 + 0.07 * x) * static_cast<double> (state[radioSceneDensity]) / 100.0, 1.0);
    // Only beds with a level, or the one about to rise, cost anything.
    const bool anyWanted = bedsRun && selectedBed >= 1 && selectedBed <= bedCount;
    // Bit b stands for bed b: the beds still sounding plus the wanted one.
    std::uint32_t live = soundingBeds | (anyWanted ? 1u << selectedBed : 0u);
    while (live != 0)
    {
        // Takes the lowest set bit, then clears it from the work mask.
        const int b = std::countr_zero (live);
        live &= live - 1;
        const auto i = static_cast<std::size_t> (b);
        auto& level = bedLevels[i];
        // The selected bed glides to 1 over 80 ms, and every other bed toward 0.
        level = fadeGlide (level, anyWanted && b == selectedBed ? 1.0f : 0.0f, bedStep);
        if (level < 1.0e-6f)
        {
            level = 0.0f;
            soundingBeds &= ~(1u << b);
            continue;
        }
        soundingBeds |= 1u << b;

        // The LFO, tone and event arrays are indexed from 0 by b - 1, while levels, sections and
        // counts use b.
        const auto k = i - 1;
        // The background variant speeds the LFO: 0.8 + 0.045 x times the bed's rate.
        lfoPhases[k] = wrap (lfoPhases[k] + beds[i].lfoRate * (0.8 + 0.045 * x) * inverseRate);
        const double u = sineCycle (lfoPhases[k]);
        tonePhases[k] = wrap (tonePhases[k] + (380.0 + 70.0 * u) * inverseRate);

        // Bed 9 fires 2-37 events a second, bed 7 0.1-3.1, and the others 0.1-1.6, as density goes
        // from 0 to 1.
        const double eventsPerSecond = b == 9 ? 2.0 + 35.0 * density : (b == 7 ? 0.1 + 3.0 * density : 0.1 + 1.5 * density);
        auto& j = bedEnvelopes[k];
        // The same per-sample trigger test as the cue clicks: a mapped draw below the
        // events-per-second figure over the rate.
        if ((static_cast<double> (bedNoise.draw()) + 1.0) * 0.5 < eventsPerSecond * inverseRate)
        {
            j = 1.0f;
            ++bedEventCounts[i];
        }
        j = flushTiny (j * eventDecay[i]);
        const double J = j;

        // Beds 5-7 sound their low-pass, the others their band-pass; a
        // section no bed sample reads is not run.
        const bool lowPassBed = b >= 5 && b <= 7;
        const double q = lowPassBed ? 0.0 : sanitise (bedBandPass[i].step (w));
        const double v = lowPassBed ? sanitise (bedLowPass[i].step (w)) : 0.0;
        double sample = 0.0;
        switch (b)
        {
            case 1: sample = 0.65 * q + 4.0 * J * q; break;
            case 2: sample = 0.35 * q * (0.7 + 0.3 * u) + 0.5 * w * J; break;
            case 3: sample = 0.035 * u + 0.12 * q; break;
            case 4: sample = (0.5 + 0.5 * u) * q + 0.02 * toneAt (780.0, sampleCounter, inverseRate); break;
            case 5: sample = 0.6 * v + 0.3 * J * u; break;
            case 6: sample = 0.35 * v + 0.12 * u + 0.025 * toneAt (110.0, sampleCounter, inverseRate); break;
            case 7: sample = 0.2 * v + J * (2.0 * v + 0.25 * u); break;
            case 8: sample = 0.08 * sineCycle (wrapCycles (3.0 * lfoPhases[k])) + 0.12 * u + 0.3 * q + J * q; break;
            case 9: sample = 0.035 * q + 1.7 * w * J; break;
            default: sample = (0.35 + 0.25 * u) * q + 0.04 * sineCycle (tonePhases[k]); break;
        }
        bedSum += sample * static_cast<double> (level);
    }

    // Ducking, 60 ms.
    if (state[radioSceneDuck] != cachedDuck)
    {
        cachedDuck = state[radioSceneDuck];
        // Each duck unit lowers the beds 0.24 dB, e.g. 50 → -12 dB ≈ 0.251.
        duckTarget = std::pow (10.0f, -0.24f * cachedDuck / 20.0f);
    }
    // The beds are ducked only while the gate is speaking, and recover over 60 ms while holding or
    // after.
    duckGain = fadeGlide (duckGain, gate == speaking ? duckTarget : 1.0f, duckStep);

    // The cue filter, reconfigured every 64 samples.
    if (sampleCounter % 64 == 0)
        cueFilter.configure (state);
    const float filtered = cueFilter.tick (state[radioSceneBeepFilter] > 0.5f, cueSum);

    // Levels relative to the voice's decaying peak.
    const float cueDb = state[radioSceneCueLevel] + state[radioSceneBeepBoost];
    if (cueDb != cachedCueDb)
    {
        cachedCueDb = cueDb;
        cueGain = std::pow (10.0f, cueDb / 20.0f);
    }
    if (state[radioSceneBedLevel] != cachedBedDb)
    {
        cachedBedDb = state[radioSceneBedLevel];
        bedGain = std::pow (10.0f, cachedBedDb / 20.0f);
    }
    // The voice peak is clamped to 0-4 before it scales cues and beds.
    const double scene = static_cast<double> (sceneGain) * std::clamp (static_cast<double> (voicePeak), 0.0, 4.0)
                         * (static_cast<double> (filtered) * cueGain + bedSum * duckGain * bedGain);
    const float added = sanitise (static_cast<float> (scene));
    left = voiceLeft + added;
    right = voiceRight + added;

    // A closed transmission is over once its cues and bed have died away.
    const float bedTail = selectedBed >= 1 && selectedBed <= bedCount ? bedLevels[static_cast<std::size_t> (selectedBed)] : 0.0f;
    // Back to idle; the next loud passage can then open a new transmission.
    if (gate == closed && ! cuesActive && bedTail < 1.0e-5f)
        gate = idle;
    ++sampleCounter;
}
} // namespace talvery::dsp
