#include "engine/VocalEngine.h"
#include "engine/DetectionFollowers.h"
#include "engine/Noise.h"
#include "engine/SampleGuard.h"
#include "engine/VoiceMixLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace talvery::dsp
{
namespace
{
using namespace ui;

constexpr std::uint32_t noiseSeed = Noise::defaultSeed;

float sanitised (float x) noexcept
{
    return guardSample (x);
}

// The glide writes in-between values straight into the smoothed state: a
// key with a whole step but a unit (ms, dB) must not be rounded on its way.
float* writable (State& state) noexcept
{
    return state.data();
}

// One draw of the shared noise source in -1..1.
float draw (std::uint32_t& state) noexcept
{
    return Noise::draw (state);
}

float flushed (float x) noexcept
{
    return flushTiny (x);
}

// A 0 dB peaking section (or the identity) at rest passes a finite sample
// unchanged and stays at rest: with b0 = 1, b1 = a1 and b2 = a2 both state
// updates cancel to exactly 0. The colour sections sit there unless the voice
// is coloured, so their arithmetic is skipped (x + 0 keeps the step's +0).
bool passesAtRest (const Biquad& section) noexcept
{
    return section.b0 == 1.0 && section.b1 == section.a1 && section.b2 == section.a2;
}

// The keys whose value glides: below the scenario block, not a harmony
// interval, and either fractional or carrying a unit.
struct GlideTable
{
    std::array<bool, keyCount> glides {};

    GlideTable() noexcept
    {
        for (const auto& row : specifications())
        {
            const auto k = static_cast<std::uint64_t> (row.key);
            bool g = true;
            if (k >= scenarioEnabled)
                g = false;
            else if (k == harmony1Interval || k == harmony2Interval || k == harmony3Interval || k == harmony4Interval)
                g = false;
            else if (row.step >= 1.0f && row.unit[0] == '\0')
                g = false;
            glides[k] = g;
        }
    }
};

const GlideTable& glideTable() noexcept
{
    static const GlideTable table;
    return table;
}

game::ScenarioSettings scenarioFrom (const State& s) noexcept
{
    return s[scenarioEnabled] >= 0.5f ? game::scenarioOf (s) : game::ScenarioSettings {};
}

// The analysis window of the pitch engine, in whole milliseconds so that
// rate x window is exact wherever it is a whole number of samples.
double windowMilliseconds (const State& s) noexcept
{
    if (s[engineLatencyMode] > 0.5f)
        return 20.0;
    if (s[enginePitchMethod] < 0.5f)
        return 60.0;
    switch (static_cast<int> (s[engineStudioWindow]))
    {
        case 0: return 120.0;
        case 2: return 40.0;
        default: return 60.0;
    }
}

float clampedGainDb (float db) noexcept
{
    return std::isfinite (db) ? std::clamp (db, -24.0f, 24.0f) : 0.0f;
}

float dbToGain (float db) noexcept
{
    return static_cast<float> (std::pow (10.0, static_cast<double> (db) / 20.0));
}
} // namespace

PitchSynchronous::Control VocalEngine::Voice::control (void* context, double time, float hz)
{
    auto* voice = static_cast<Voice*> (context);
    const VocalEngine& owner = *voice->owner;
    if (voice->memoTick == owner.sampleCounter && voice->memoTime == time && voice->memoHz == hz)
        return voice->memo;
    // Slots ask mostly at the time of the dry pair, whose correction the tick has looked up already.
    const CorrectionFrame c = owner.alignedKnown && time == owner.alignedTime ? owner.chain.aligned
                                                                               : owner.pitchCorrection.at (time);
    auto& m = voice->shiftMemo;
    // A MIDI harmony also follows the chord at the time: never remembered.
    const bool chordBound = voice->index >= 5 && voice->index <= 8
                            && static_cast<int> (owner.smoothedState[ui::harmonyMode]) == 2;
    if (! chordBound && m.holds (owner, c.semitones) && m.hz == hz)
        voice->memo = m.result;
    else
    {
        voice->memo = owner.shift (voice->index, time, hz, c);
        m = { ! chordBound, owner.shiftInputs, owner.stateVersion, c.semitones, hz, owner.modulations[2],
              owner.modulations[3], owner.registerMedian, owner.registerPrimed, voice->memo };
    }
    voice->memoTick = owner.sampleCounter;
    voice->memoTime = time;
    voice->memoHz = hz;
    return voice->memo;
}

VocalEngine::VocalEngine()
{
    glideTable();
    computeSteps();
    for (std::size_t i = 0; i < voices.size(); ++i)
    {
        voices[i].owner = this;
        voices[i].index = static_cast<std::int32_t> (i);
    }
}

VocalEngine::~VocalEngine() = default;

void VocalEngine::computeSteps() noexcept
{
    const double rate = sampleRate;
    steps.glide = static_cast<float> (1.0 / (0.01 * rate));
    steps.follow = 1.0 / (0.01 * rate);
    steps.power = static_cast<float> (1.0 / (0.02 * rate));
    steps.envelope = static_cast<float> (1.0 / (0.003 * rate));
    steps.sceneFast = static_cast<float> (1.0 / (0.05 * rate));
    steps.sceneSlow = static_cast<float> (1.0 / (0.15 * rate));
    steps.lfo0 = 0.35 / rate;
    steps.lfo1 = 0.11 / rate;
    steps.echoLeft = 0.375 * rate;
    steps.echoRight = 0.5 * rate;
    steps.widthLeft = 0.013 * rate;
    steps.widthRight = 0.021 * rate;
    steps.bleep = 2.0 * M_PI * 1000.0 / rate;
}

std::int32_t VocalEngine::latencySamples() const noexcept
{
    return latency + noiseDelay() + peakGuard.lookAhead();
}

bool VocalEngine::prepare (double rate, const State& state, Parameters given)
{
    prepared = false;
    stateKnown = false;
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 192000.0 || ! state.valid())
        return false;

    if (! detector.prepare (voicePitchConfig (rate)))
        return false;
    sampleRate = rate;
    computeSteps();

    const game::ScenarioSettings neutral;
    scenario.sampleRate = rate;
    scenario.target = neutral;
    scenario.applied = neutral;
    scenario.active = 0;
    scenario.incoming = 1;
    scenario.position = 1.0f;
    for (auto& processor : scenario.processors)
        if (! processor.prepare (rate, neutral))
            return false;

    if (! spatial.prepare (rate))
        return false;
    layers.prepare (rate);

    scenario.configure (scenarioFrom (state));

    latency = static_cast<std::int32_t> (std::ceil (rate * windowMilliseconds (state) / 1000.0));
    spectralMode = state[engineLatencyMode] < 0.5f && state[enginePitchMethod] >= 0.5f;

    const bool live = state[engineLatencyMode] > 0.5f;
    for (std::size_t i = 0; i < voices.size(); ++i)
    {
        auto& voice = voices[i];
        voice.owner = this;
        voice.index = static_cast<std::int32_t> (i);
        if (spectralMode)
        {
            if (! voice.spectral.prepare (rate, latency, voice.index))
                return false;
            for (auto& shifter : voice.shifters)
                shifter.release();
        }
        else
        {
            for (auto& shifter : voice.shifters)
            {
                if (! shifter.prepare (rate, 0.0, 0.0, true,
                                       live ? PitchSynchronous::Profile::Live : PitchSynchronous::Profile::Studio, 0))
                    return false;
                shifter.setCallback (&Voice::control, &voice);
                shifter.setEpochCache (&voice.epochCache);
            }
        }
    }

    if (! spectralMode)
    {
        // Every slot's shifters store the same clean sides and the same
        // analysis signal on the same clock: they read the lead's rings, which
        // the lead writes first on each sample (slot 0 ticks first, left before right).
        auto& lead = voices[0].shifters;
        lead[1].shareRings (nullptr, &lead[0]);
        for (std::size_t i = 1; i < voices.size(); ++i)
        {
            voices[i].shifters[0].shareRings (&lead[0], &lead[0]);
            voices[i].shifters[1].shareRings (&lead[1], &lead[0]);
        }
        // A slot's two sides share marks, epochs and windows: in the live
        // profile the left renders the grains of both.
        if (live)
            for (auto& voice : voices)
                voice.shifters[0].pairWith (&voice.shifters[1]);
    }

    for (auto& pair : characters)
        for (auto& character : pair)
            character.prepare (rate);

    noiseReducer.prepare (rate, state[inputNoiseEnabled] > 0.5f);
    const auto n = static_cast<std::size_t> (noiseDelay());
    const auto base = static_cast<std::size_t> (latency);

    rawDelay.resize (base + n + 4, 3);
    cleanDelay.resize (base + 4, 2);
    sceneEcho.resize (std::max<std::size_t> (static_cast<std::size_t> (0.6 * rate), 4), 8);
    widthDelay.resize (std::max<std::size_t> (static_cast<std::size_t> (0.04 * rate), 4), 2);

    vocoder.prepare (rate);
    effects.prepare (rate);
    talkPolish.sampleRate = rate;
    talkPolish.reset();
    performance.sampleRate = rate;
    for (auto& line : performance.lines)
        line.resize (static_cast<std::size_t> (std::trunc (0.12 * rate)) + 4);
    comms.sampleRate = rate;
    comms.reset();
    radioFinish.prepare (rate);
    radioScene.prepare (rate);
    liquid.prepare (rate);
    digital.sampleRate = rate;
    digital.reset();
    orbital.prepare (rate);
    aftervoice.setSampleRate (rate);

    peakGuard.prepare (rate, state[masterPeakGuard] > 0.5f);
    for (auto& line : bypassDelay)
        line.resize (static_cast<std::size_t> (peakGuard.lookAhead()) + 4);
    inputCleanup.prepare (rate);
    consonantProtector.prepare (rate);
    rmsMatcher.prepare (rate);

    const double hp = std::min (0.44 * rate, 2200.0);
    for (auto& section : modulatorFilter)
        section.design (Biquad::highPass, rate, hp, 0.707, 0.0);
    modulatorPair.take (modulatorFilter[0], modulatorFilter[1]);

    setState (state, given);
    smoothedState = targetState;
    reset();
    prepared = true;
    return true;
}

void VocalEngine::configureScenario (const State& state) noexcept
{
    scenario.configure (scenarioFrom (state));
}

void VocalEngine::configureSpatial (double tempo) noexcept
{
    tempoInUse = tempo;
    spatial.configure (targetState, tempo);
}

void VocalEngine::applyNoiseProfile() noexcept
{
    const auto& s = targetState;
    std::array<float, NoiseReducer::bandCount> levels {};
    for (std::size_t b = 0; b < levels.size(); ++b)
        levels[b] = s[static_cast<Key> (privateNoiseBand0 + b)];
    const bool profileChanged = noiseReducer.receiveProfile (levels, s[privateNoiseReady] > 0.5f);
    noiseReducer.setFloorGain (NoiseReducer::floorGainForAmount (s[inputNoiseAmount]));
    const bool sensitivityChanged = noiseReducer.setSensitivity (NoiseReducer::sensitivityForDb (s[inputNoiseSensitivity]));
    if (sensitivityChanged || profileChanged)
        noiseReducer.refreshNoisePowers();
    noiseProfileStale = false;
}

void VocalEngine::setState (const State& state, Parameters given)
{
    const double tempo = hostTempo > 0.0 ? hostTempo : 0.0;
    if (stateKnown && state == targetState)
    {
        const double t = tempo > 0.0 ? tempo : targetState[fxTempo];
        if (t != tempoInUse)
            configureSpatial (t);
        if (noiseProfileStale)
            applyNoiseProfile();
    }
    else if (! state.valid())
    {
        if (noiseProfileStale)
            applyNoiseProfile();
    }
    else
    {
        stateKnown = true;
        configureScenario (state);

        const int mode = static_cast<int> (state[voiceLayerMode]);
        if (mode != layers.mode)
            layers.switching = 1;
        layers.mode = mode;
        layers.mixTarget = state[voiceLayerEnabled] >= 0.5f ? state[voiceLayerMix] * 0.01f : 0.0f;
        layers.toneTarget = state[voiceLayerFocus] * 0.01f;
        layers.responseTarget = state[voiceLayerReactivity] * 0.01f;

        if (state[pitchFocusLow] != targetState[pitchFocusLow] || state[pitchFocusHigh] != targetState[pitchFocusHigh]
            || state[pitchFocusConfidence] != targetState[pitchFocusConfidence])
            gateOpen = false;

        if (static_cast<int> (state[midiChannel]) != static_cast<int> (targetState[midiChannel])
            || static_cast<int> (state[midiModCc]) != static_cast<int> (targetState[midiModCc]))
            panic();

        targetState = state;
        newSmoothedState();
        targetQuotients = { targetState[masterMix] / 100.0, targetState[ui::vocoderBlend] / 100.0 };

        const auto& table = glideTable().glides;
        pendingCount = 0;
        for (std::uint64_t k = 0; k < keyCount; ++k)
        {
            const auto key = static_cast<Key> (k);
            if (! table[k])
                writable (smoothedState)[k] = targetState[key];
            else if (smoothedState[key] != targetState[key])
                pendingKeys[pendingCount++] = k;
        }

        // A new controller number zeroes the live chord's modulation.
        midi.setModulationController (std::clamp (static_cast<int> (targetState[midiModCc]), 0, 119));

        configureSpatial (tempo > 0.0 ? tempo : targetState[fxTempo]);
        applyNoiseProfile();
    }

    const float inDb = clampedGainDb (given.inputGainDb);
    const float outDb = clampedGainDb (given.outputGainDb);
    if (inDb != parameters.inputGainDb)
    {
        inputGainTarget = dbToGain (inDb);
        gainsSettled = false;
    }
    if (outDb != parameters.outputGainDb)
    {
        outputGainTarget = dbToGain (outDb);
        gainsSettled = false;
    }
    parameters.inputGainDb = inDb;
    parameters.outputGainDb = outDb;
    parameters.bypass = given.bypass;
}

void VocalEngine::glideStep() noexcept
{
    const float c = steps.glide;
    if (pendingCount != 0)
        newSmoothedState();
    std::uint64_t i = 0;
    while (i < pendingCount)
    {
        const auto key = static_cast<Key> (pendingKeys[i]);
        const float t = targetState[key];
        const float before = smoothedState[key];
        const float s = flushed (before + (t - before) * c);
        // In single precision the step stalls some hundred ulps short of the
        // target (at 48 kHz well outside the 1e-6 snap), so a step that no
        // longer moves the value also finishes the glide.
        if (std::abs (s - t) <= std::max (std::abs (t), 1.0f) * 1.0e-6f || s == before)
        {
            writable (smoothedState)[key] = t;
            pendingKeys[i] = pendingKeys[--pendingCount];
        }
        else
        {
            writable (smoothedState)[key] = s;
            ++i;
        }
    }
}

void VocalEngine::panic() noexcept
{
    for (std::int32_t channel = 0; channel < 16; ++channel)
        deliverMidi (176 + channel, 120, 0);
}

void VocalEngine::deliverMidi (std::int32_t status, std::int32_t data1, std::int32_t data2) noexcept
{
    midi.event (sampleCounter + static_cast<std::uint64_t> (noiseDelay()), status, data1, data2);
}

std::uint64_t VocalEngine::unavailableReads() const noexcept
{
    std::uint64_t total = 0;
    for (const auto& voice : voices)
        for (const auto& shifter : voice.shifters)
            total += shifter.unavailableReads();
    return total;
}

int VocalEngine::nearest (double note, std::uint32_t mask) noexcept
{
    return nearestScaleNote (note, mask);
}

PitchSynchronous::Control VocalEngine::shift (std::int32_t slot, double time, float hz) const noexcept
{
    return shift (slot, time, hz, pitchCorrection.at (time));
}

PitchSynchronous::Control VocalEngine::shift (std::int32_t slot, double time, float hz,
                                              const CorrectionFrame& c) const noexcept
{
    const auto& s = smoothedState;
    const float a4 = s[tuningA4];
    auto note = [a4] (float f) { return 69.0f + 12.0f * std::log2 (f / a4); };

    double d = c.semitones;
    double f = 0.0;
    const bool voiceOn = s[voiceEnabled] > 0.5f;
    if (voiceOn)
    {
        double r = 0.0;
        if (s[voiceRegisterEnabled] > 0.5f && s[voiceRegisterHz] > 0.0f && registerPrimed)
        {
            const double anchor = 69.0 + 12.0 * std::log2 (static_cast<double> (s[voiceRegisterHz]) / 440.0);
            r = std::clamp (static_cast<double> (s[voiceRegisterAmount]) / 100.0, 0.0, 1.0)
                * std::clamp (anchor - registerMedian, -18.0, 18.0);
        }
        d += r + (static_cast<double> (s[voicePitch]) + 12.0 * static_cast<double> (modulations[2]));
        static constexpr double profile[] = { 0.0, -0.5, -2.0, 0.5, -1.5, 0.75 };
        const double u = profile[std::clamp (static_cast<int> (s[voiceProfile]), 0, 5)]
                         + static_cast<double> (s[voiceFormant]) + 6.0 * static_cast<double> (modulations[3]);
        f = (s[voicePreserve] < 0.5f ? d + u : u) + r * 0.5 * static_cast<double> (s[voiceIdentityTract]) / 100.0;
    }
    if (s[performanceEnabled] > 0.5f && static_cast<int> (s[performanceMode]) == 0)
        f += static_cast<double> (s[performanceAmount]) * 0.05;

    bool active = true;
    const bool pitched = hz > 0.0f;
    if (slot >= 1 && slot <= 4)
    {
        const int k = static_cast<int> (s[static_cast<Key> (sceneA + static_cast<std::uint64_t> (slot - 1))]);
        switch (k)
        {
            case 1:
                if (pitched)
                    d = static_cast<double> (static_cast<int> (s[pitchFixed])) - static_cast<double> (note (hz));
                break;
            case 2:
                d -= 5.0;
                f -= 3.0;
                break;
            case 3: d += (slot == 1 || slot == 3) ? 7.0 : -5.0; break;
            case 5: f += 2.0; break;
            case 6:
                if (pitched)
                {
                    const float p = note (hz);
                    d = static_cast<double> (nearest (p, static_cast<std::uint32_t> (s.noteMask()))) - static_cast<double> (p);
                }
                break;
            case 7:
                d -= 2.0;
                f -= 1.0;
                break;
            default: break;
        }
    }
    else if (slot == 9)
    {
        d -= 12.0;
        f -= 2.0;
    }
    else if (slot >= 5 && slot <= 8)
    {
        const int h = slot - 5;
        const int mode = static_cast<int> (s[harmonyMode]);
        if (mode == 2)
        {
            const MidiChord chord = midi.chordAt (time);
            if (pitched && h < chord.count)
                d = static_cast<double> (chord.notes[static_cast<std::size_t> (h)]) - static_cast<double> (note (hz));
            else
                active = false;
        }
        else
        {
            const int m = static_cast<int> (s[static_cast<Key> (harmony1Interval + static_cast<std::uint64_t> (3 * h))]);
            if (pitched && mode == 0)
            {
                // An empty mask here means every class: the harmony then moves by plain semitones.
                auto mask = static_cast<std::uint32_t> (s.noteMask());
                if (mask == 0)
                    mask = 0xFFFu;
                const int root = static_cast<int> (s[pitchRoot]);
                // The pitch changes once a frame while the shifters ask every
                // sample: the step is remembered per harmony.
                auto& memo = diatonicMemos[static_cast<std::size_t> (h)];
                if (! memo.valid || memo.hz != hz || memo.a4 != a4 || memo.interval != m || memo.root != root
                    || memo.mask != mask)
                {
                    const int w = nearest (note (hz), mask);
                    memo = { hz, a4, m, root, mask, diatonicNote (w, m, root, mask) - w, true };
                }
                d += static_cast<double> (memo.step);
            }
            else
                d += m;
        }
        static constexpr double spread[] = { -0.9, 0.9, -0.37, 0.37 };
        d += spread[h] * static_cast<double> (s[harmonyFineSpread]) * 0.01;
    }

    const double lift = voiceOn ? static_cast<double> (s[voiceFormantLift]) : 0.0;
    return { std::clamp (d, -24.0, 24.0), std::clamp (std::clamp (f, -6.0, 6.0) + lift, -6.0, 12.0), active,
             s[voiceStrictCharacter] > 0.5f };
}

void VocalEngine::snapSmoothers() noexcept
{
    const auto& s = targetState;
    inputGain = inputGainTarget = dbToGain (parameters.inputGainDb);
    outputGain = outputGainTarget = dbToGain (parameters.outputGainDb);
    wetGate = parameters.bypass ? 0.0 : 1.0;
    wetGateValue = static_cast<float> (wetGate);

    const bool ensemble = s[ensembleEnabled] > 0.5f;
    const int tab = static_cast<int> (s[ensembleTab]);
    vectorWeight = s[vectorEnabled] > 0.5f ? 1.0 : 0.0;
    harmonyWeight = ensemble && tab == 0 ? 1.0 : 0.0;
    vocoderWeight = ensemble && tab == 1 ? 1.0 : 0.0;
    characterWeight = s[characterEnabled] > 0.5f ? s[characterBlend] / 100.0 : 0.0;
    vectorWeightValue = static_cast<float> (vectorWeight);
    harmonyWeightValue = static_cast<float> (harmonyWeight);
    vocoderWeightValue = static_cast<float> (vocoderWeight);
    characterWeightValue = static_cast<float> (characterWeight);
    vocoderBlend = s[ui::vocoderBlend] / 100.0;
    mix = s[masterMix] / 100.0;
    voiceWeight = s[voiceEnabled] > 0.5f ? 1.0f : 0.0f;
    modulatorSource = s[vocoderSource];
    finalMono = s[masterFinalMono];
    characterMirror.fill (true);

    detectionEnvelope = 0.0f;
    voicedFollower = 0.0f;
    modulatorEnvelope = 0.0f;
    dryLevel = 0.0f;
    leftPower = rightPower = midPower = 0.0f;
    mixPower = scenePower = 0.0f;
    levelCompensation = 1.0f;
    harmonyGates.fill (0.0f);
    modulationSums.fill (0.0f);
    modulations.fill (0.0f);
    gainsSettled = false;
    modulationsSettled = false;
    weightsSettled = false;
    controlsKnown = false;
}

void VocalEngine::reset() noexcept
{
    detector.reset();
    midi.reset();
    pitchCorrection.reset();
    registerNotes.fill (0.0);
    registerCount = 0;
    registerIndex = 0;
    registerMedian = 0.0;
    registerPrimed = false;
    latestFrame = PitchFrame {};
    latestFrame.levelDb = -120.0f;
    pitchStatus = 0;
    gateOpen = false;
    sampleCounter = 0;
    nonFiniteInputs = 0;
    carrierMissing = false;
    sidechainRun = 0;
    fallbackFade = -1.0f;
    talkFade = 0.0f;
    bleepFade = 0.0f;
    bleepPhase = 0.0;

    chain = Chain {};
    voiceOutputs = {};
    sidechainIsActive = false;
    mixStretchOpen = false;
    mixHeld = 0;
    for (auto& cache : harmonyCaches)
        cache.valid = false;
    for (auto& memo : diatonicMemos)
        memo.valid = false;
    for (auto& voice : voices)
    {
        voice.memoTick = ~std::uint64_t { 0 };
        voice.shiftMemo.valid = false;
        voice.parked = false;
        othersParked = false;
        othersSilent = false;
        for (auto& shifter : voice.shifters)
            if (shifter.isPrepared())
                shifter.reset();
        voice.epochCache = PitchSynchronous::EpochCache {};
        voice.spectral.reset();
        voice.lastShift = { 0.0, 0.0, true, false };
        voice.lastHz = 0.0f;
        voice.voicedHint = false;
        voice.clean = true;
        voice.running = false;
        voice.runCount = latency;
        voice.fadeGain = 1.0f;
    }

    rawDelay.clear();
    cleanDelay.clear();
    sceneEcho.clear();
    widthDelay.clear();
    for (auto& line : bypassDelay)
        line.clear();
    for (auto* sections : { &brightness, &chest, &nasal, &modulatorFilter })
        for (auto& section : *sections)
            section.clear();
    modulatorPair.clear();
    for (auto& sections : colourPairs)
        sections.clear();

    vocoder.reset();
    vocoderRunning = false;
    effects.reset();
    talkPolish.reset();
    comms.reset();
    radioFinish.reset();
    liquid.reset();
    digital.reset();
    orbital.reset();
    performance.reset();
    radioScene.reset();
    scenario.settle();
    spatial.reset();
    layers.reset();
    // Before snapSmoothers links the pairs again: a linked pair must start
    // from equal states.
    for (auto& pair : characters)
        for (auto& character : pair)
            character.reset();
    noiseReducer.reset();
    inputCleanup.reset();
    consonantProtector.reset();
    rmsMatcher.reset();
    peakGuard.reset();
    vocoderNoise = noiseSeed;
    breathNoise = noiseSeed;

    snapSmoothers();
    smoothedState = targetState;
    pendingCount = 0;
    newSmoothedState();
}

void VocalEngine::controlUpdate() noexcept
{
    const auto& s = smoothedState;
    const double rate = sampleRate;
    // The designs and configurations below follow the smoothed state alone:
    // while its version stands, doing them again would change nothing.
    const bool stateMoved = ! controlsKnown || controlsVersion != stateVersion;
    if (stateMoved)
    {
        for (auto& section : chest)
            section.design (Biquad::peaking, rate, std::min (0.44 * rate, 180.0), 0.7, s[voiceTimbreBody]);
        for (auto& section : nasal)
            section.design (Biquad::peaking, rate, std::min (0.44 * rate, 1250.0), 1.1, s[voiceTimbreNasal]);
    }

    const auto& chord = midi.liveChord();
    const std::array<float, 5> sources { static_cast<float> (std::sin (2.0 * M_PI * lfoPhases[0])),
                                         static_cast<float> (std::sin (2.0 * M_PI * lfoPhases[1])),
                                         std::clamp (4.0f * detectionEnvelope, 0.0f, 1.0f), chord.modulation,
                                         chord.velocity };
    const auto previousSums = modulationSums;
    modulationSums.fill (0.0f);
    for (int slot = 0; slot < 4; ++slot)
    {
        const auto first = static_cast<std::uint64_t> (mod1Source) + static_cast<std::uint64_t> (slot) * 3;
        const int source = static_cast<int> (s[static_cast<Key> (first)]);
        const int target = static_cast<int> (s[static_cast<Key> (first + 1)]);
        if (source >= 0 && source < 5 && target >= 0 && target < 6)
            modulationSums[static_cast<std::size_t> (target)] += sources[static_cast<std::size_t> (source)]
                                                                 * s[static_cast<Key> (first + 2)] / 100.0f;
    }
    for (std::size_t i = 0; i < modulationSums.size(); ++i)
    {
        modulationSums[i] = std::clamp (modulationSums[i], -1.0f, 1.0f);
        if (! bitEqual (modulationSums[i], previousSums[i]))
            modulationsSettled = false;
    }

    if (! stateMoved)
        return;
    controlsKnown = true;
    controlsVersion = stateVersion;
    for (auto& section : brightness)
        section.design (Biquad::peaking, rate, std::min (0.44 * rate, 3500.0), 0.6, (s[voiceBrightness] - 50.0) * 0.12);
    // Both sides of a colour section share one design.
    colourFlat = { passesAtRest (brightness[0]) && passesAtRest (brightness[1]),
                   passesAtRest (chest[0]) && passesAtRest (chest[1]), passesAtRest (nasal[0]) && passesAtRest (nasal[1]) };
    colourPairs[0].take (brightness[0], brightness[1]);
    colourPairs[1].take (chest[0], chest[1]);
    colourPairs[2].take (nasal[0], nasal[1]);

    static constexpr int bank[] = { 8, 16, 24, 32, 48, 64 };
    static constexpr int dense[] = { 0, 80, 96, 100 };
    vocoder.configure (bank[std::clamp (static_cast<int> (s[vocoderBands]), 0, 3)], s[vocoderAttack], s[vocoderRelease]);
    const int density = std::clamp (static_cast<int> (s[vocoderSpeechDensity]), 0, 3);
    const int speechBands = density != 0 ? dense[density] : bank[std::clamp (static_cast<int> (s[vocoderSpeechBands]), 0, 5)];
    const float snap = 1.0f - 0.9f * s[vocoderSpeechSnap] / 100.0f;
    vocoder.configureSpeech (speechBands, s[vocoderAttack] * snap, s[vocoderRelease] * snap,
                             s[vocoderBandwidth] * (1.0f - 0.0025f * s[vocoderSpeechNarrow]), s[vocoderLow],
                             s[vocoderHigh], s[vocoderTilt], s[vocoderDesign] > 0.5f);
    comms.configure (s);
}

bool VocalEngine::gateFrame (PitchFrame& frame) noexcept
{
    pitchStatus = frame.voiced ? 1 : 0;
    bool voiced = frame.voiced;
    if (voiced)
    {
        const float lo = std::min (targetState[pitchFocusLow], targetState[pitchFocusHigh]);
        const float hi = std::max (targetState[pitchFocusLow], targetState[pitchFocusHigh]);
        if ((lo > 55.0f || hi < 1000.0f) && (frame.hz < lo || frame.hz > hi))
        {
            pitchStatus = 2;
            voiced = false;
        }
        else
        {
            const float gate = std::max (targetState[pitchFocusConfidence] / 100.0f - (gateOpen ? 0.1f : 0.0f), 0.0f);
            if (frame.clarity < gate)
            {
                pitchStatus = 3;
                voiced = false;
            }
            else
                gateOpen = true;
        }
    }
    if (! voiced)
    {
        frame.voiced = false;
        frame.hz = 0.0f;
        gateOpen = false;
    }
    return voiced;
}

void VocalEngine::anchorRegister (float hz) noexcept
{
    registerNotes[registerIndex] = 69.0 + 12.0 * std::log2 (static_cast<double> (hz) / 440.0);
    registerIndex = (registerIndex + 1) % registerNotes.size();
    registerCount = std::min<std::uint64_t> (registerCount + 1, registerNotes.size());
    std::array<double, 101> sorted = registerNotes;
    std::sort (sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t> (registerCount));
    const double m = sorted[registerCount / 2];
    if (registerPrimed)
        registerMedian += (m - registerMedian) * (1.0 - std::exp (-std::max (0.005 * sampleRate, 1.0) / (1.5 * sampleRate)));
    else
    {
        registerMedian = m;
        registerPrimed = true;
    }
    ++shiftInputs;
}

void VocalEngine::runVoices (const PitchFrame* frame) noexcept
{
    const auto& s = smoothedState;
    const bool vectorOn = vectorWeight > 1.0e-5;
    const bool harmonyOn = harmonyWeight > 1.0e-5;
    const bool octaveOn = s[voiceDepth] > 0.01f;
    const bool othersWanted = vectorOn || octaveOn
                              || (harmonyOn
                                  && (s[harmony1Level] > -59.5f || s[harmony2Level] > -59.5f
                                      || s[harmony3Level] > -59.5f || s[harmony4Level] > -59.5f));
    // The table is only formed where a slot but the lead may be wanted.
    const auto wantedTable = [&]
    {
        return std::array<bool, 10> { true,
                                      vectorOn,
                                      vectorOn,
                                      vectorOn,
                                      vectorOn,
                                      harmonyOn && s[harmony1Level] > -59.5f,
                                      harmonyOn && s[harmony2Level] > -59.5f,
                                      harmonyOn && s[harmony3Level] > -59.5f,
                                      harmonyOn && s[harmony4Level] > -59.5f,
                                      octaveOn };
    };

    if (spectralMode)
    {
        const float fadeStep = steps.glide;
        const auto wanted = wantedTable();
        // Out-of-use slots that already hold what the loop would store again
        // are left as they are: only the lead runs.
        const std::size_t running = othersSilent && ! othersWanted && ! everySlotForTesting ? 1 : voices.size();
        for (std::size_t i = 0; i < running; ++i)
        {
            auto& voice = voices[i];
            auto& out = voiceOutputs[i];
            if (! wanted[i])
            {
                voice.running = false;
                voice.runCount = 0;
                voice.fadeGain = 0.0f;
                out = { 0.0f, 0.0f };
                continue;
            }
            if (! voice.running)
            {
                if (! voice.clean)
                    voice.spectral.reset();
                voice.running = true;
            }
            if (sampleCounter % 32 == 0)
            {
                const double t = static_cast<double> (sampleCounter) - voice.spectral.analysisLatency();
                const CorrectionFrame c = pitchCorrection.at (t);
                voice.voicedHint = c.secondVoiced && c.secondHz > 0.0f;
                if (c.secondHz > 0.0f)
                    voice.lastHz = c.secondHz;
                voice.lastShift = shift (static_cast<std::int32_t> (i), t, voice.lastHz);
            }
            voice.clean = false;
            float l = chain.cleanLeft, r = chain.cleanRight;
            voice.spectral.tick (l, r, voice.lastShift.pitch, voice.lastShift.formant, voice.lastHz, voice.voicedHint);
            out = { l, r };
            if (voice.runCount < latency)
                ++voice.runCount;
            else
                voice.fadeGain = std::min (voice.fadeGain + fadeStep, 1.0f);
        }
        // Every other slot was just taken out of use, or stayed out.
        othersSilent = ! othersWanted;
        return;
    }

    // The lead first: every other slot reads its rings. Inactive slots keep
    // ticking (unshifted) so that they come back in step; the mix alone keeps
    // them out of the signal.
    auto& lead = voices[0];
    lead.shifters[0].setInUse (true);
    lead.shifters[1].setInUse (true);
    // The lead's shift reads the time and the pitch only through the
    // correction in force (its slot has no interval, chord or scene note):
    // with no correction stored, every ask this sample answers what the
    // remembered shift holds, if it still holds.
    const auto& leadMemo = lead.shiftMemo;
    const bool steady = pitchCorrection.correctsNothing() && leadMemo.holds (*this, 0.0) && ! leadAsksForTesting;
    lead.shifters[0].tickWith (lead.shifters[1], chain.cleanLeft, chain.cleanRight, chain.detection, frame,
                               voiceOutputs[0], steady ? &leadMemo.result : nullptr);
    const std::array<float, 2> leadDelayed { lead.shifters[0].lastDelayed(), lead.shifters[1].lastDelayed() };

    // Every other slot parked and none wanted: each only passes the lead's
    // delayed input on, as in the loop below (their clocks follow the lead's).
    if (othersParked && ! othersWanted)
    {
        for (std::size_t i = 1; i < voices.size(); ++i)
            voiceOutputs[i] = leadDelayed;
        return;
    }
    const auto wanted = wantedTable();
    const std::uint64_t leadClock = lead.shifters[0].sampleCount() == lead.shifters[1].sampleCount()
                                        ? lead.shifters[0].sampleCount()
                                        : 0;
    bool allParked = true;
    for (std::size_t i = 1; i < voices.size(); ++i)
    {
        auto& voice = voices[i];
        auto& out = voiceOutputs[i];
        const bool active = wanted[i];
        auto& left = voice.shifters[0];
        auto& right = voice.shifters[1];
        // A parked slot still out of use: nothing but its clocks can have
        // changed since it was parked, and they read the lead's.
        if (voice.parked && ! active)
        {
            out = leadDelayed;
            continue;
        }
        if (voice.parked)
        {
            // The lead has ticked already: this slot's clock stands one behind.
            const std::uint64_t clock = lead.shifters[0].sampleCount() - 1;
            left.settleClock (clock);
            right.settleClock (clock);
            voice.parked = false;
        }
        left.setInUse (active);
        right.setInUse (active);
        // An inactive slot reading the lead's rings returns the lead's
        // delayed input: its tick is reduced to advancing its clock.
        if (left.idleReader() && right.idleReader() && left.sampleCount() + 1 == leadClock
            && right.sampleCount() + 1 == leadClock)
        {
            left.advanceIdle();
            right.advanceIdle();
            // Both now stand at the lead's clock and would advance with it.
            left.followClock (&lead.shifters[0]);
            right.followClock (&lead.shifters[0]);
            out = leadDelayed;
            voice.parked = true;
            continue;
        }
        allParked = false;
        out[0] = left.tick (chain.cleanLeft, chain.detection, frame);
        out[1] = right.tick (chain.cleanRight, chain.detection, frame);
    }
    othersParked = allParked;
}

// Inlined into the front's sample step: a call's own saves would cost a
// good part of what it keeps.
[[gnu::always_inline]] inline void VocalEngine::keepForMix() noexcept
{
    // Within a stretch whose mix may wait, the fronts only keep what the mix
    // reads; the stretch's owner then mixes the kept samples in one run.
    const bool waits = mixStretchOpen && (mixHeld > 0 || mixMayWait());
    mixStretchOpen = waits;
    MixInput& in = mixInputs[waits ? static_cast<std::size_t> (mixHeld++) : 0];
    in.voices = voiceOutputs;
    if (spectralMode)
        for (std::size_t i = 0; i < in.gains.size(); ++i)
            in.gains[i] = voiceGain (i);
    in.dryLeft = chain.dryLeft;
    in.dryRight = chain.dryRight;
    in.carrier = chain.carrier;
    in.hz = chain.aligned.hz;
    in.voiced = chain.aligned.voiced;
    in.voicedFollower = voicedFollower;
    in.detectionEnvelope = detectionEnvelope;
    in.modulations = { modulations[0], modulations[1], modulations[5] };
    in.sidechainRun = sidechainRun;
    in.sidechainActive = sidechainIsActive;
    if (! waits)
        mixRun (sampleCounter, 1, &chain.wetLeft, &chain.wetRight);
}

void VocalEngine::mixVoices() noexcept
{
    keepForMix();
}

bool VocalEngine::mixMayWait() const noexcept
{
    // The smoothed state, the weights and the designs stand still for the
    // rest of the stretch (a control update only runs on its first sample),
    // and a fallback fade that has started is all the fronts read of the mix.
    return pendingCount == 0 && weightsSettled && weightsVersion == stateVersion && fallbackFade >= 0.0f;
}

void VocalEngine::mixRun (std::uint64_t first, std::int32_t count, float* wetLeft, float* wetRight) noexcept
{
    // Everything derived from the smoothed state, the weights and the rate is
    // formed once: they stand still over the kept samples.
    const auto& s = smoothedState;
    const double rate = sampleRate;
    const bool smoothEngine = static_cast<int> (s[enginePitchMethod]) == 1;
    const bool detail = s[engineDetailMode] > 0.5f;
    const bool strict = s[voiceStrictCharacter] > 0.5f;
    const float guardAmount = strict ? 0.0f : s[voiceConsonantGuard];
    const float vectorXBase = s[vectorX] / 100.0f;
    const float vectorYBase = s[vectorY] / 100.0f;

    const bool vectorOn = vectorWeight > 1.0e-5;
    if (! sceneEcho.resolves (echoTaps[0], steps.echoLeft))
        echoTaps[0] = sceneEcho.tapAt (steps.echoLeft);
    if (! sceneEcho.resolves (echoTaps[1], steps.echoRight))
        echoTaps[1] = sceneEcho.tapAt (steps.echoRight);
    static_assert (sceneB == sceneA + 1 && sceneC == sceneA + 2 && sceneD == sceneA + 3);
    const FourMasks kinds = __builtin_convertvector (loadLanes (s.data() + sceneA), FourMasks);
    std::array<int, 4> characterTypes {};
    for (std::size_t m = 0; m < 4; ++m)
    {
        int type = 2;
        switch (kinds[m])
        {
            case 1: type = smoothEngine ? 7 : 3; break;
            case 2: type = 1; break;
            case 4: type = smoothEngine ? 0 : 2; break;
            case 7: type = 0; break;
            default: break;
        }
        characterTypes[m] = type;
    }
    const float powerStep = smoothEngine ? steps.sceneSlow : steps.sceneFast;
    const bool levelCompOn = s[vectorLevelComp] > 0.5f;
    const float gainLimit = smoothEngine ? 1.5f : 2.0f;

    const int harmonyControl = static_cast<int> (s[harmonyMode]);
    const bool ensembleOn = s[ensembleEnabled] > 0.5f;
    const bool vocoderTab = ensembleOn && static_cast<int> (s[ensembleTab]) == 1;
    const bool vocoderOn = vocoderTab || vocoderWeight > 1.0e-5;
    const bool chordWanted = harmonyControl == 2 || vocoderOn;
    const bool harmoniesHeard = harmonyWeightValue != 0.0f;
    if (harmoniesHeard)
        for (std::size_t hi = 0; hi < harmonyCaches.size(); ++hi)
        {
            auto& cache = harmonyCaches[hi];
            const float level = s[static_cast<Key> (harmony1Level + 3 * hi)];
            const float pan = s[static_cast<Key> (harmony1Pan + 3 * hi)];
            if (! cache.valid || cache.levelDb != level || cache.pan != pan)
            {
                cache.levelDb = level;
                cache.pan = pan;
                cache.gain = dbToGain (level);
                cache.leftGain = std::sqrt ((1.0f - pan / 100.0f) / 2.0f);
                cache.rightGain = std::sqrt ((1.0f + pan / 100.0f) / 2.0f);
                cache.valid = true;
            }
        }

    const float sourceTarget = s[vocoderSource];
    const float envelopeStep = steps.envelope;
    if (vocoderOn)
        vocoderRunning = true;
    else if (vocoderRunning)
    {
        vocoder.reset();
        vocoderRunning = false;
    }
    const float followRatio = vocoderOn ? std::exp2 (s[vocoderSource] > 0.5f ? s[voicePitch] / 12.0f : 0.0f) : 0.0f;
    const int carrierKind = static_cast<int> (s[vocoderCarrier]);
    const int waveKind = static_cast<int> (s[vocoderWave]);
    const float noiseShare = s[ui::vocoderNoise] / 100.0f;
    const float vocoderGain = vocoderOn ? dbToGain (s[vocoderLevel]) : 0.0f;
    const float a4 = s[tuningA4];
    const float unvoicedShare = s[vocoderUnvoiced];
    const bool carrierWatched = vocoderTab && static_cast<int> (s[vocoderCarrier]) == 1
                                && static_cast<int> (s[vocoderCarrierStyle]) == 0
                                && static_cast<int> (s[carrierModel]) == 0 && s[carrierFollowVoice] < 0.5f;
    const auto runLimit = latency + noiseDelay();

    const double blendTarget = targetQuotients.vocoderBlend;
    const float dryStep = steps.power;
    const bool coloured = s[voiceTimbreBody] != 0.0f || s[voiceTimbreNasal] != 0.0f;
    const float breath = s[voiceBreath];

    const bool characterOn = characterWeight > 1.0e-5;
    const float characterDepthBase = s[characterDepth] / 100.0f;
    const int characterKind = static_cast<int> (s[characterType]);
    const float drive = s[characterDrive] / 100.0f;
    const float texture = s[characterTexture] / 100.0f;

    const float width = std::clamp (s[masterWidth] / 50.0f * (1.0f + (s[voiceWidth] - 35.0f) / 100.0f * voiceWeight),
                                    0.0f, 3.0f);
    const float octaveBase = voiceWeight * s[voiceDepth] / 100.0f;
    const float spread = std::max (s[voiceWidth] - 35.0f, 0.0f) / 100.0f * 0.3f * voiceWeight;

    // The stages take the run one after another: each reads only the kept
    // inputs and what the stages before it handed on, so it may take every
    // sample before the next stage takes any, its state held in locals.
    const auto n = static_cast<std::size_t> (count);

    // 1. Consonant protection of the lead.
    std::array<float, stretchLength> leadLefts, leadRights;
    {
        const auto start = consonantProtector.running();
        const auto protect = [&] (auto restingTag) __attribute__ ((always_inline))
        {
            auto protector = start;
            for (std::size_t j = 0; j < n; ++j)
            {
                const MixInput& in = mixInputs[j];
                float leadLeft = in.voices[0][0], leadRight = in.voices[0][1];
                consonantProtector.step<decltype (restingTag)::value> (protector, leadLeft, leadRight, in.dryLeft,
                                                                       in.dryRight, guardAmount, in.voiced);
                leadLefts[j] = leadLeft;
                leadRights[j] = leadRight;
            }
            return protector;
        };
        // At rest the blend stays +0 unless a dry envelope was not finite:
        // then the run is protected again step by step.
        const bool resting = ConsonantProtector::rests (start, guardAmount);
        auto protector = resting ? protect (std::true_type {}) : protect (std::false_type {});
        if (resting && ! ConsonantProtector::restedExactly (protector))
            protector = protect (std::false_type {});
        consonantProtector.keep (protector);
    }

    // 2. Vector weights and the scene voices, the four side by side in the
    // lanes of one vector per side: each lane performs the one-voice form's
    // operations, and the sums are formed in voice order (below), so every
    // value is what voice by voice gives. Every echo line is read before it
    // is written.
    std::array<float, stretchLength> sceneLefts, sceneRights, scenePowers;
    {
        // The last four samples' parts, summed four samples at a time.
        std::array<FourLanes, 4> partLefts, partRights, partPowers;
        FourLanes weights {};
        std::array<float, 2> weightsFor {};
        bool weightsKnown = false;
        auto echoWalk = sceneEcho.walk();
        const auto tapLeft = echoTaps[0], tapRight = echoTaps[1];
        // The frames each sample reads and writes, followed from sample to
        // sample (the bank has its eight lines and the length reads need).
        const bool streamed = echoWalk.width == 8 && echoWalk.frames >= 3;
        const DelayLineBank::Tap unread { 0.0, 0, 0, 0.0f }; // not streamed: a stream that stays unread
        auto written = echoWalk.stream<8> (0);
        auto readLeft = echoWalk.tapStream<8> (streamed ? tapLeft : unread, 0);
        auto readRight = echoWalk.tapStream<8> (streamed ? tapRight : unread, 4);
        const auto sceneAll = [&] (auto quietTag) __attribute__ ((always_inline))
        {
            constexpr bool quiet = decltype (quietTag)::value;
            for (std::size_t j = 0; j < n; ++j)
            {
                const MixInput& in = mixInputs[j];
                if (! weightsKnown || ! bitEqual (in.modulations[0], weightsFor[0])
                    || ! bitEqual (in.modulations[1], weightsFor[1]))
                {
                    const float x = std::clamp (vectorXBase + 0.5f * in.modulations[0], 0.0f, 1.0f);
                    const float y = std::clamp (vectorYBase + 0.5f * in.modulations[1], 0.0f, 1.0f);
                    weights = FourLanes { (1.0f - x) * (1.0f - y), x * (1.0f - y), (1.0f - x) * y, x * y };
                    weightsFor = { in.modulations[0], in.modulations[1] };
                    weightsKnown = true;
                }
                const FourLanes oL { in.voices[1][0], in.voices[2][0], in.voices[3][0], in.voices[4][0] };
                const FourLanes oR { in.voices[1][1], in.voices[2][1], in.voices[3][1], in.voices[4][1] };
                FourLanes pL = oL, pR = oR;
                if (! quiet && vectorOn)
                {
                    for (std::size_t m = 1; m <= 4; ++m)
                    {
                        const auto p = Character::tickPair (characters[m], characterMirror[m], { oL[m - 1], oR[m - 1] },
                                                            characterTypes[m - 1], smoothEngine ? 0.08f : 0.2f,
                                                            smoothEngine ? 0.0f : 0.2f, 0.4f, detail);
                        pL[m - 1] = p.first;
                        pR[m - 1] = p.second;
                    }
                }
                FourLanes tapsLeft, tapsRight;
                if (streamed)
                {
                    tapsLeft = readLeft.read();
                    tapsRight = readRight.read();
                }
                else
                {
                    std::array<float, 8> taps;
                    echoWalk.read (tapLeft, 0, 4, taps.data());
                    echoWalk.read (tapRight, 4, 4, taps.data() + 4);
                    tapsLeft = loadLanes (taps.data());
                    tapsRight = loadLanes (taps.data() + 4);
                }
                const SceneParts parts = sceneParts (oL, oR, pL, pR, kinds, smoothEngine, leadLefts[j], leadRights[j],
                                                     tapsLeft, tapsRight, weights);
                if (streamed)
                {
                    written.write (0, parts.echoLeft);
                    written.write (4, parts.echoRight);
                    written.advance();
                    readLeft.advance();
                    readRight.advance();
                }
                else
                {
                    std::array<float, 8> frame;
                    storeLanes (frame.data(), parts.echoLeft);
                    storeLanes (frame.data() + 4, parts.echoRight);
                    echoWalk.write (frame);
                }
                const std::size_t at = j & 3;
                partLefts[at] = parts.left;
                partRights[at] = parts.right;
                partPowers[at] = parts.power;
                if (at == 3)
                {
                    const std::size_t from = j - 3;
                    storeLanes (sceneLefts.data() + from, sumVoicesOfFour (partLefts[0], partLefts[1], partLefts[2], partLefts[3]));
                    storeLanes (sceneRights.data() + from,
                                sumVoicesOfFour (partRights[0], partRights[1], partRights[2], partRights[3]));
                    storeLanes (scenePowers.data() + from,
                                sumVoicesOfFour (partPowers[0], partPowers[1], partPowers[2], partPowers[3]));
                }
            }
        };
        if (vectorOn)
            sceneAll (std::false_type {});
        else
            sceneAll (std::true_type {});
        if (streamed)
            echoWalk.skip (n);
        sceneEcho.keep (echoWalk);
        // The samples after the last four, one at a time.
        for (std::size_t j = n & ~std::size_t { 3 }; j < n; ++j)
        {
            sceneLefts[j] = sumVoices (partLefts[j & 3]);
            sceneRights[j] = sumVoices (partRights[j & 3]);
            scenePowers[j] = sumVoices (partPowers[j & 3]);
        }
    }

    // The running state of the later stages in locals over the run, handed back at its end.
    float scenePowerNow = scenePower, mixPowerNow = mixPower, compensation = levelCompensation;
    std::array<float, 4> gates = harmonyGates;
    float source = modulatorSource, envelope = modulatorEnvelope;
    BiquadPair highPass = modulatorPair;
    std::uint32_t modulatorNoise = vocoderNoise, breathDraws = breathNoise;
    float fallback = fallbackFade;
    bool missing = carrierMissing;
    double blend = vocoderBlend;
    float dryFollower = dryLevel;
    std::array<BiquadPair, 3> colourSections = colourPairs;
    bool colourResting = colourChainRests (colourSections, colourFlat);
    auto widthWalk = widthDelay.walk();
    // Without breath its level is +-0 or NaN, and so is draw x level: the
    // coloured side (a guarded value, never -0) plus either is what it plus
    // the level gives. The draws then only move the noise word (below).
    const bool breathless = breath == 0.0f;
    const bool quietRun = ! vectorOn && ! harmoniesHeard && ! vocoderOn && ! characterOn && ! spectralMode && ! chordWanted
                          && ! carrierWatched;
    // Followers whose target stands still over the run and whom one step
    // leaves as they are: every step leaves them so. Quiet, the fallback's
    // target is 0, which a fallback at 0 keeps; the blend is settled.
    float sourceStepped = source;
    smooth (sourceStepped, sourceTarget);
    const bool sourceRests = bitEqual (sourceStepped, source);
    const bool fallbackRests = quietRun && fallback == 0.0f;

    // What the end of the mix reads of a sample's earlier stages.
    struct EndInput
    {
        float mixLeft, mixRight;   // after the harmonies
        float vocoded, fallback;   // the vocoder's signal and the fallback fade
        float vocoderAmount, breathLevel;
        float octaveLeft, octaveRight; // the octave voice's terms
    };
    // A quiet run keeps them for its end, which takes them four samples at a time where it may.
    std::array<float, stretchLength> mixLefts, mixRights, fallbacks, vocoderAmounts, breathLevels, octaveLefts, octaveRights;
    const auto keepEnd = [&] (std::size_t at, const EndInput& end) __attribute__ ((always_inline))
    {
        mixLefts[at] = end.mixLeft;
        mixRights[at] = end.mixRight;
        fallbacks[at] = end.fallback;
        vocoderAmounts[at] = end.vocoderAmount;
        breathLevels[at] = end.breathLevel;
        octaveLefts[at] = end.octaveLeft;
        octaveRights[at] = end.octaveRight;
    };

    // The end of the mix for one sample.
    const auto endOfMix = [&] (std::size_t at, const EndInput& end) __attribute__ ((always_inline))
    {
        // 1. Vocoder fallback, colour and breath, per channel.
        std::array<float, 2> pair { end.mixLeft, end.mixRight };
        const std::array<float, 2> lead { leadLefts[at], leadRights[at] };
        std::array<float, 2> input;
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            float xc = pair[ch];
            const float f = end.fallback;
            const float replacement = strict ? 0.0f : lead[ch];
            float r = end.vocoded;
            if (! fallbackRests) // else f is +-0: r stays the vocoded signal
            {
                if (f >= 1.0f)
                    r = replacement;
                else if (f > 0.0f)
                    r = end.vocoded + (replacement - end.vocoded) * f;
            }
            xc += (r - xc) * end.vocoderAmount;
            input[ch] = xc;
        }
        // Both sides through the colour sections at once.
        const ColourOutputs colour
            = stepColourRun (colourSections, colourFlat, StereoLanes { input[0], input[1] }, coloured, colourResting);
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            const float xc = input[ch];
            const float yc = coloured ? colour.toned[ch] : colour.brightened[ch];
            const float b = breathless ? end.breathLevel : draw (breathDraws) * end.breathLevel;
            pair[ch] = xc + (yc + b - xc) * voiceWeight;
        }

        // 2. Lead character.
        if (characterOn)
        {
            const float depth = std::clamp (characterDepthBase + mixInputs[at].modulations[2], 0.0f, 1.0f);
            const auto shaped = Character::tickPair (characters[0], characterMirror[0], { pair[0], pair[1] }, characterKind,
                                                     drive, texture, depth, detail);
            pair[0] += (shaped.first - pair[0]) * characterWeightValue;
            pair[1] += (shaped.second - pair[1]) * characterWeightValue;
        }

        // 3. Width.
        {
            const float mid = (pair[0] + pair[1]) * 0.5f;
            const float side = (pair[0] - pair[1]) * 0.5f;
            pair[0] = mid + side * width;
            pair[1] = mid - side * width;
        }

        // 4. Octave voice.
        pair[0] += end.octaveLeft;
        pair[1] += end.octaveRight;

        // 5. Width taps: without spread they are not heard, and the
        // frames are written after the run.
        if (spread != 0.0f)
        {
            float tapLeft, tapRight;
            widthWalk.write (pair);
            widthDelay.keep (widthWalk);
            widthDelay.read (steps.widthLeft, 0, 1, &tapLeft);
            widthDelay.read (steps.widthRight, 1, 1, &tapRight);
            pair[0] += (tapLeft - pair[0]) * spread;
            pair[1] += (tapRight - pair[1]) * spread;
        }

        wetLeft[at] = pair[0];
        wetRight[at] = pair[1];
    };

    // The run's samples through the stages before the end of the mix, each
    // handing its end on; the loop is formed once with the stages that are
    // heard only while on left out (switched off, they only keep the state the
    // loop keeps anyway).
    const auto mixAll = [&] (auto quietTag) __attribute__ ((always_inline))
    {
        constexpr bool quiet = decltype (quietTag)::value;
        for (std::int32_t j = 0; j < count; ++j)
        {
            const auto at = static_cast<std::size_t> (j);
            const bool last = j == count - 1;
            const MixInput& in = mixInputs[at];
            const auto gainOf = [&] (std::size_t slot) { return ! quiet && spectralMode ? in.gains[slot] : 1.0f; };
            const float dryLeft = in.dryLeft, dryRight = in.dryRight;
            const float leadLeft = leadLefts[at], leadRight = leadRights[at];
            const float sceneLeft = sceneLefts[at], sceneRight = sceneRights[at], power = scenePowers[at];

            // 1. Level compensation.
            scenePowerNow = flushed (scenePowerNow + (power - scenePowerNow) * powerStep);
            mixPowerNow = flushed (mixPowerNow + (0.5f * (sceneLeft * sceneLeft + sceneRight * sceneRight) - mixPowerNow) * powerStep);
            // The gain is only formed while it is the target.
            float gain = 1.0f;
            if (levelCompOn && scenePowerNow > 1.0e-10f)
                gain = std::clamp (std::sqrt (scenePowerNow / std::max (mixPowerNow, 1.0e-12f)), 0.5f, gainLimit);
            smooth (compensation, gain);

            // 2. Vector crossfade.
            float v = vectorWeightValue;
            if (! quiet && spectralMode)
                v *= std::min ({ 1.0f, gainOf (1), gainOf (2), gainOf (3), gainOf (4) });
            float mixLeft = leadLeft + (sceneLeft * compensation - leadLeft) * v;
            float mixRight = leadRight + (sceneRight * compensation - leadRight) * v;
            if (last)
            {
                chain.leadLeft = leadLeft;
                chain.leadRight = leadRight;
                chain.vectorLeft = mixLeft;
                chain.vectorRight = mixRight;
            }

            // 3. The chord heard with the delayed audio: only the MIDI harmony mode
            // and the vocoder read it.
            MidiChord chord {};
            if (! quiet && chordWanted)
                chord = midi.chordAt (static_cast<double> (first + static_cast<std::uint64_t> (j)) - latency);
            const int chordNotes = chord.count;

            // 4. Harmonies. The gates always follow; the sums are only formed while
            // the harmonies are heard (at weight 0 the finite harmony term adds nothing).
            float sum = 0.0f, harmonyLeft = 0.0f, harmonyRight = 0.0f;
            stepHarmonyGates (gates, in.voiced, harmonyControl == 2, in.hz, chordNotes, steps.glide);
            if (! quiet && harmoniesHeard)
            {
                for (std::size_t hi = 0; hi < 4; ++hi)
                {
                    const auto& cache = harmonyCaches[hi];
                    const std::size_t slot = 5 + hi;
                    const float a = cache.gain * gates[hi] * gainOf (slot);
                    const float mono = (in.voices[slot][0] + in.voices[slot][1]) * 0.5f;
                    sum += a;
                    harmonyLeft += cache.leftGain * a * mono;
                    harmonyRight += cache.rightGain * a * mono;
                }
                const float norm = std::sqrt (1.0f + sum * sum);
                mixLeft += ((mixLeft + harmonyLeft) / norm - mixLeft) * harmonyWeightValue;
                mixRight += ((mixRight + harmonyRight) / norm - mixRight) * harmonyWeightValue;
            }
            if (last)
            {
                chain.ensembleLeft = mixLeft;
                chain.ensembleRight = mixRight;
            }

            // 5. The modulator, and its high band and the noise high band for the consonant signal.
            if (! sourceRests)
                smooth (source, sourceTarget);
            const float dryMean = (dryLeft + dryRight) * 0.5f;
            const float base = dryMean + (compensation * (sceneLeft + sceneRight) * 0.5f - dryMean) * v;
            const float modulator = base + ((mixLeft + mixRight) * 0.5f - base) * source;
            const StereoLanes highs = highPass.step (StereoLanes { modulator, draw (modulatorNoise) });
            const float hp = sanitised (static_cast<float> (highs[0]));
            envelope = flushed (envelope + (std::abs (hp) - envelope) * envelopeStep);

            // 6. Vocoder.
            float vocoded = 0.0f;
            if (! quiet && vocoderOn)
            {
                const float follow = in.hz * followRatio;
                const float out = vocoder.tick (modulator, in.carrier, carrierKind, waveKind, noiseShare, vocoderGain, chord,
                                                a4, &s, follow);
                // The consonant signal: the noise high band shaped by the modulator's, in strict mode.
                const float consonant = strict ? sanitised (static_cast<float> (highs[1])) * envelope * 2.0f : hp;
                vocoded = out + unvoicedShare * consonant * (1.0f - in.voicedFollower) / 100.0f;
            }
            if (last)
            {
                chain.modulator = modulator;
                chain.vocoderSignal = vocoded;
            }

            // 7. Missing external carrier.
            float fallbackTarget = 0.0f;
            missing = false;
            if (! quiet && carrierWatched)
            {
                missing = ! in.sidechainActive;
                fallbackTarget = in.sidechainRun > runLimit ? 0.0f : 1.0f;
            }
            if (! fallbackRests)
            {
                if (fallback < 0.0f)
                    fallback = fallbackTarget;
                else
                {
                    const float step = steps.glide;
                    if (fallbackTarget > fallback)
                        fallback = std::min (fallback + step, 1.0f);
                    else if (fallbackTarget < fallback)
                        fallback = std::max (fallback - step, 0.0f);
                }
            }

            // 8. Vocoder blend and dry level.
            if (blend != blendTarget) // settled: the step would add exactly 0
                blend += (blendTarget - blend) / (0.01 * rate);
            dryFollower = flushed (dryFollower + ((std::abs (dryLeft) + std::abs (dryRight)) * 0.5f - dryFollower) * dryStep);

            // What the end of the mix reads of this sample: quiet, kept for
            // the run's end; else taken at once.
            const float octave = octaveBase * in.voicedFollower * 0.15f * gainOf (9);
            const EndInput end { mixLeft,
                                 mixRight,
                                 vocoded,
                                 fallback,
                                 static_cast<float> (vocoderWeight * blend),
                                 (detail ? dryFollower : in.detectionEnvelope) * breath * 0.002f,
                                 octave * in.voices[9][0],
                                 octave * in.voices[9][1] };
            if constexpr (quiet)
                keepEnd (at, end);
            else
                endOfMix (at, end);
        }
        if constexpr (! quiet)
            return;

        // Quiet, with the fallback at rest, no breath and no width taps,
        // four samples at a time while the colour chain rests.
        const bool fourAtATime = fallbackRests && breathless && spread == 0.0f;
        for (std::size_t at = 0; at < n;)
        {
            if (fourAtATime && colourResting && at + 4 <= n
                && quietMixEndOfFour (mixLefts.data() + at, mixRights.data() + at, vocoderAmounts.data() + at,
                                      breathLevels.data() + at, octaveLefts.data() + at, octaveRights.data() + at,
                                      voiceWeight, width, wetLeft + at, wetRight + at))
            {
                at += 4;
                continue;
            }
            endOfMix (at, EndInput { mixLefts[at], mixRights[at], 0.0f, fallbacks[at], vocoderAmounts[at], breathLevels[at],
                                     octaveLefts[at], octaveRights[at] });
            ++at;
        }
    };
    if (quietRun)
        mixAll (std::true_type {});
    else
        mixAll (std::false_type {});
    chain.wetLeft = wetLeft[count - 1];
    chain.wetRight = wetRight[count - 1];

    if (spread != 0.0f)
        widthDelay.keep (widthWalk);
    else
        widthDelay.writeRun<2> ({ wetLeft, wetRight }, n);
    // The draws the breath did not need, two a sample: a whole stretch's at once.
    if (breathless)
    {
        static constexpr NoiseJump stretchDraws (2 * stretchLength);
        if (n == stretchLength)
            breathDraws = stretchDraws (breathDraws);
        else
            for (std::size_t i = 0; i < 2 * n; ++i)
                Noise::step (breathDraws);
    }
    scenePower = scenePowerNow;
    mixPower = mixPowerNow;
    levelCompensation = compensation;
    harmonyGates = gates;
    modulatorSource = source;
    modulatorEnvelope = envelope;
    modulatorPair = highPass;
    vocoderNoise = modulatorNoise;
    breathNoise = breathDraws;
    fallbackFade = fallback;
    carrierMissing = missing;
    vocoderBlend = blend;
    dryLevel = dryFollower;
    colourPairs = colourSections;
}

std::pair<float, float> VocalEngine::tick (float& left, float& right, float sidechain, bool sidechainActive,
                                           bool bypass) noexcept
{
    if (! prepared)
    {
        left = right = 0.0f;
        return { 0.0f, 0.0f };
    }
    const std::uint64_t first = sampleCounter;
    frontInputs (&left, &right, &sidechain, 1);
    frontSample (0, sidechainActive);
    capture (0);
    finish (stretchArrays(), first, 1, bypass || parameters.bypass);
    left = stretch.left[0];
    right = stretch.right[0];
    ++sampleCounter;
    return { chain.inputPeak, std::max (std::abs (left), std::abs (right)) };
}

std::pair<float, float> VocalEngine::process (float* left, float* right, const float* sidechain, bool sidechainActive,
                                              bool bypass, std::int32_t count, float* bleepFades) noexcept
{
    float inputPeak = 0.0f, outputPeak = 0.0f;
    if (! prepared)
    {
        for (std::int32_t j = 0; j < count; ++j)
        {
            left[j] = right[j] = 0.0f;
            if (bleepFades != nullptr)
                bleepFades[j] = bleepFade;
        }
        return { 0.0f, 0.0f };
    }
    const bool bypassed = bypass || parameters.bypass;
    for (std::int32_t j = 0; j < count;)
    {
        if (pendingCount != 0)
        {
            // A glide moves the smoothed state on every sample, and every
            // stage reads it: keep the sample-by-sample order until it lands.
            const auto peaks = tick (left[j], right[j], sidechain != nullptr ? sidechain[j] : 0.0f, sidechainActive, bypass);
            inputPeak = std::max (inputPeak, peaks.first);
            outputPeak = std::max (outputPeak, peaks.second);
            if (bleepFades != nullptr)
                bleepFades[j] = bleepFade;
            ++j;
            continue;
        }
        // A run of the finish: stretches of the front, each ending before
        // the next control update, as long as the updates between them leave
        // what the finish reads alone. Runs end at multiples of finishLength,
        // where the effect stage's own control samples fall.
        const std::uint64_t first = sampleCounter;
        const auto toEnd = static_cast<std::int32_t> (finishLength - sampleCounter % finishLength);
        const std::int32_t limit = std::min (count - j, toEnd);
        std::int32_t done = 0;
        bool spanned = false;
        for (;;)
        {
            const auto toUpdate = static_cast<std::int32_t> (stretchLength - sampleCounter % stretchLength);
            const std::int32_t n = std::min (limit - done, toUpdate);
            frontStretch (left + j + done, right + j + done, sidechain != nullptr ? sidechain + j + done : nullptr,
                          sidechainActive, n, inputPeak);
            // The next stretch starts at a control update, which redesigns
            // the comms filters only when the state moved since the last one.
            const bool more = done + n < limit && pendingCount == 0 && controlsKnown && controlsVersion == stateVersion;
            if (more || spanned)
            {
                keepStretch (static_cast<std::size_t> (done));
                spanned = true;
            }
            done += n;
            if (! more)
                break;
        }
        const FinishArrays a = spanned ? spanArrays() : stretchArrays();
        finish (a, first, done, bypassed);
        for (std::int32_t k = 0; k < done; ++k)
        {
            left[j + k] = a.left[k];
            right[j + k] = a.right[k];
            outputPeak = std::max ({ outputPeak, std::abs (a.left[k]), std::abs (a.right[k]) });
            if (bleepFades != nullptr)
                bleepFades[j + k] = a.bleepFade[k];
        }
        j += done;
    }
    return { inputPeak, outputPeak };
}

void VocalEngine::frontStretch (const float* left, const float* right, const float* sidechain, bool sidechainActive,
                                std::int32_t count, float& inputPeak) noexcept
{
    const std::uint64_t first = sampleCounter;
    frontInputs (left, right, sidechain, count);
    mixStretchOpen = true;
    for (std::int32_t k = 0; k < count; ++k)
    {
        frontSample (k, sidechainActive);
        capture (k);
        inputPeak = std::max (inputPeak, chain.inputPeak);
        ++sampleCounter;
    }
    // A mix that waited runs over the kept samples, replacing what capture took.
    mixStretchOpen = false;
    if (mixHeld > 0)
        mixRun (first, std::exchange (mixHeld, 0), stretch.left.data(), stretch.right.data());
}

template <typename Arrays>
VocalEngine::FinishArrays VocalEngine::arraysOf (Arrays& a) noexcept
{
    return { a.left.data(),       a.right.data(),       a.dryLeft.data(),    a.dryRight.data(),
             a.cleanLeft.data(),  a.cleanRight.data(),  a.bypassLeft.data(), a.bypassRight.data(),
             a.outputGain.data(), a.fxOffset.data(),    a.bleepFade.data() };
}

VocalEngine::FinishArrays VocalEngine::stretchArrays() noexcept { return arraysOf (stretch); }

VocalEngine::FinishArrays VocalEngine::spanArrays() noexcept { return arraysOf (span); }

// Whole arrays, a fixed size: straight-line copies.
TALVERY_WIDE_CLONES
void VocalEngine::keepStretch (std::size_t at) noexcept
{
    const auto keep = [at] (const std::array<float, stretchLength>& from, std::array<float, Span::length>& to) noexcept {
        std::memcpy (to.data() + at, from.data(), sizeof from);
    };
    const auto& st = stretch;
    auto& sp = span;
    keep (st.left, sp.left);
    keep (st.right, sp.right);
    keep (st.dryLeft, sp.dryLeft);
    keep (st.dryRight, sp.dryRight);
    keep (st.cleanLeft, sp.cleanLeft);
    keep (st.cleanRight, sp.cleanRight);
    keep (st.bypassLeft, sp.bypassLeft);
    keep (st.bypassRight, sp.bypassRight);
    keep (st.outputGain, sp.outputGain);
    keep (st.fxOffset, sp.fxOffset);
}

// Inlined into both callers: three stores a sample.
[[gnu::always_inline]] inline void VocalEngine::capture (std::int32_t k) noexcept
{
    const auto at = static_cast<std::size_t> (k);
    // The dry, clean and bypass pairs and the output gain are there from frontInputs.
    stretch.left[at] = chain.wetLeft;
    stretch.right[at] = chain.wetRight;
    stretch.fxOffset[at] = modulations[4];
}

void VocalEngine::frontInputs (const float* left, const float* right, const float* sidechain,
                               std::int32_t count) noexcept
{
    const auto n = static_cast<std::size_t> (count);
    Stretch& st = stretch;
    FrontInputs& in = inputs;
    in.count = count;
    in.alignedFirst = static_cast<double> (sampleCounter) - latency;
    in.alignedKeep = -1;
    std::size_t k = 0;
    // Four samples at a time: the guard, the peak and the count of
    // non-finite frames in float lanes, each lane as the scalar steps below.
    const FourLanes largest { std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::max(), std::numeric_limits<float>::max() };
    // Each lane counts its finite frames down from 0 (a true mask is -1).
    FourMasks finiteCounts {};
    for (; k + 4 <= n; k += 4)
    {
        const FourLanes l = loadLanes (left + k), r = loadLanes (right + k);
        const FourLanes sc = sidechain != nullptr ? loadLanes (sidechain + k) : FourLanes {};
        finiteCounts += (magnitudeLanes (l) <= largest) & (magnitudeLanes (r) <= largest) & (magnitudeLanes (sc) <= largest);
        const FourLanes rawLeft = guardedLanes (l), rawRight = guardedLanes (r);
        const FourLanes peakLeft = magnitudeLanes (rawLeft), peakRight = magnitudeLanes (rawRight);
        storeLanes (in.rawLeft.data() + k, rawLeft);
        storeLanes (in.rawRight.data() + k, rawRight);
        storeLanes (in.sidechain.data() + k, guardedLanes (sc));
        storeLanes (in.inputPeak.data() + k, peakLeft < peakRight ? peakRight : peakLeft); // std::max
        storeLanes (st.cleanLeft.data() + k, rawLeft);
        storeLanes (st.cleanRight.data() + k, rawRight);
    }
    nonFiniteInputs += static_cast<std::uint64_t> (static_cast<std::int64_t> (k) + finiteCounts[0] + finiteCounts[1]
                                                   + finiteCounts[2] + finiteCounts[3]);
    for (; k < n; ++k)
    {
        const float sc = sidechain != nullptr ? sidechain[k] : 0.0f;
        if (! std::isfinite (left[k]) || ! std::isfinite (right[k]) || ! std::isfinite (sc))
            ++nonFiniteInputs;
        const float rawLeft = sanitised (left[k]);
        const float rawRight = sanitised (right[k]);
        in.rawLeft[k] = rawLeft;
        in.rawRight[k] = rawRight;
        in.sidechain[k] = sanitised (sc);
        in.inputPeak[k] = std::max (std::abs (rawLeft), std::abs (rawRight));
        st.cleanLeft[k] = rawLeft;
        st.cleanRight[k] = rawRight;
    }

    if (! noiseReducer.passesThrough())
        for (k = 0; k < n; ++k)
            noiseReducer.tick (st.cleanLeft[k], st.cleanRight[k]);

    // A settled group of smoothers (one more step would leave every bit as it
    // is) stays settled until its targets move.
    if (gainsSettled)
    {
        const float gainIn = inputGain, gainOut = outputGain;
        for (k = 0; k < n; ++k)
        {
            st.cleanLeft[k] *= gainIn;
            st.cleanRight[k] *= gainIn;
            st.outputGain[k] = gainOut;
        }
    }
    else
    {
        for (k = 0; k < n; ++k)
        {
            if (! gainsSettled)
            {
                const float gainIn = inputGain, gainOut = outputGain;
                smooth (inputGain, inputGainTarget);
                smooth (outputGain, outputGainTarget);
                gainsSettled = bitEqual (gainIn, inputGain) && bitEqual (gainOut, outputGain);
            }
            st.cleanLeft[k] *= inputGain;
            st.cleanRight[k] *= inputGain;
            st.outputGain[k] = outputGain;
        }
    }
    inputCleanup.process (st.cleanLeft.data(), st.cleanRight.data(), count, targetState);

    // The raw lines are guarded already.
    rawDelay.writeAndReadWhole<3, true> ({ in.rawLeft.data(), in.rawRight.data(), in.sidechain.data() }, n,
                                         static_cast<std::size_t> (latency + noiseDelay() + 1),
                                         { st.bypassLeft.data(), st.bypassRight.data(), in.carrier.data() });
    cleanDelay.writeAndReadWhole<2> ({ st.cleanLeft.data(), st.cleanRight.data() }, n,
                                     static_cast<std::size_t> (latency + 1), { st.dryLeft.data(), st.dryRight.data() });

    // Detection signal: the mid, unless the sides cancel.
    std::array<float, 4> followers { leftPower, rightPower, midPower, detectionEnvelope };
    followDetection (st.cleanLeft.data(), st.cleanRight.data(), n, steps.power, followers.data(), in.detection.data(),
                     in.follow.data());
    leftPower = followers[0];
    rightPower = followers[1];
    midPower = followers[2];

    // The detector reads nothing but the detection signal: it takes the
    // stretch ahead, up to the sample that completes a frame (the rest, if
    // any, one at a time in frontSample).
    bool framed = false;
    in.pushed = static_cast<std::int32_t> (detector.pushUntilFrame (in.detection.data(), n, frameScratch, framed));
    in.frameAt = framed ? in.pushed - 1 : -1;
}

void VocalEngine::stepLfos (std::int32_t count) noexcept
{
    // Adding a step that is not negative never lowers a phase (rounding is
    // monotone), so if the plain sums end below 1 no step wrapped on the way:
    // they are the phases step by step. Otherwise the steps run again with
    // the wrap.
    if (steps.lfo0 >= 0.0 && steps.lfo1 >= 0.0)
    {
        using TwoPhases = double __attribute__ ((vector_size (16)));
        TwoPhases phases { lfoPhases[0], lfoPhases[1] };
        const TwoPhases step { steps.lfo0, steps.lfo1 };
#pragma GCC unroll 8
        for (std::int32_t k = 0; k < count; ++k)
            phases += step;
        if (phases[0] < 1.0 && phases[1] < 1.0)
        {
            lfoPhases = { phases[0], phases[1] };
            return;
        }
    }
    double first = lfoPhases[0], second = lfoPhases[1];
    for (std::int32_t k = 0; k < count; ++k)
    {
        first += steps.lfo0;
        second += steps.lfo1;
        if (first >= 1.0)
            first -= 1.0;
        if (second >= 1.0)
            second -= 1.0;
    }
    lfoPhases = { first, second };
}

// Inlined into tick and into process's loop over the stretch, where the
// call's own register saves would cost as much as a stage.
[[gnu::always_inline]] inline void VocalEngine::frontSample (std::int32_t k, bool sidechainActive) noexcept
{
    const auto at = static_cast<std::size_t> (k);
    // No stage reads the raw and bypass pairs from the chain (they go by the
    // stretch arrays): it shows those of the stretch's last sample, as a
    // sample-by-sample engine leaves them.
    if (k == inputs.count - 1)
    {
        chain.rawLeft = inputs.rawLeft[at];
        chain.rawRight = inputs.rawRight[at];
        chain.bypassLeft = stretch.bypassLeft[at];
        chain.bypassRight = stretch.bypassRight[at];
    }
    chain.inputPeak = inputs.inputPeak[at];
    chain.cleanLeft = stretch.cleanLeft[at];
    chain.cleanRight = stretch.cleanRight[at];
    chain.carrier = inputs.carrier[at];
    chain.dryLeft = stretch.dryLeft[at];
    chain.dryRight = stretch.dryRight[at];

    sidechainIsActive = sidechainActive;
    if (! sidechainActive)
        sidechainRun = 0;
    else if (const auto runLimit = latency + noiseDelay(); fallbackFade < 0.0f)
        sidechainRun = runLimit + 1;
    else if (sidechainRun <= runLimit)
        ++sidechainRun;

    const float detection = inputs.detection[at];
    chain.detection = detection;

    // push writes a whole frame when it has one and leaves the scratch alone otherwise.
    PitchFrame& frame = frameScratch;
    chain.newFrame = k < inputs.pushed ? k == inputs.frameAt : detector.push (detection, frame);
    if (chain.newFrame)
    {
        latestFrame = frame;
        const bool voiced = gateFrame (frame);
        if (voiced && targetState[voiceRegisterEnabled] > 0.5f && frame.hz > 0.0f && std::isfinite (frame.hz))
            anchorRegister (frame.hz);
        pitchCorrection.frame (frame, targetState, midi, sampleRate, &latestFrame);
    }

    if (pendingCount != 0)
        glideStep();

    const auto& s = smoothedState;
    detectionEnvelope = inputs.follow[4 * at + 3]; // stepped in frontInputs
    // Only the control update reads the LFO phases, and of a stretch only the
    // first sample can be a control sample (stretches end before the next):
    // the phases take that sample's step before it and the rest of the
    // stretch's steps right after.
    if (k == 0)
    {
        stepLfos (1);
        if (sampleCounter % 32 == 0)
            controlUpdate();
        stepLfos (inputs.count - 1);
    }

    if (! modulationsSettled)
    {
        unsigned moved = 0;
        for (std::size_t i = 0; i < modulations.size(); ++i)
        {
            const float before = modulations[i];
            smooth (modulations[i], modulationSums[i]);
            moved |= (bitEqual (before, modulations[i]) ? 0u : 1u) << i;
        }
        modulationsSettled = moved == 0;
        // The pitch and formant modulations are read by the slots' shifts.
        if ((moved & 0b1100u) != 0)
            ++shiftInputs;
    }

    // The time rises by one a sample: the nearest stored frame is looked up
    // again only once the time leaves the stretch through which it is known
    // to stay the same, or the stored frames change.
    // Whole sample counts (below 2^53) minus the latency: exact, as
    // static_cast<double> (sampleCounter) - latency is.
    const double alignedNow = inputs.alignedFirst + static_cast<double> (k);
    if (k > inputs.alignedKeep || alignedRevision != pitchCorrection.revision())
    {
        if (! (alignedNow >= alignedFrom && alignedNow <= alignedThrough) || alignedRevision != pitchCorrection.revision())
        {
            chain.aligned = pitchCorrection.at (alignedNow);
            alignedFrom = alignedNow;
            alignedThrough = pitchCorrection.sameThrough (alignedNow);
            alignedRevision = pitchCorrection.revision();
        }
        // The later samples of the stretch whose times stay within alignedThrough
        // need not test it again (the sums of whole numbers are exact, and
        // rise with the sample).
        const double span = alignedThrough - alignedNow;
        std::int32_t keep = k;
        if (span >= static_cast<double> (inputs.count - 1 - k))
            keep = inputs.count - 1;
        else if (span >= 1.0)
            keep = k + static_cast<std::int32_t> (span);
        inputs.alignedKeep = alignedNow + static_cast<double> (keep - k) <= alignedThrough ? keep : k;
    }
    smooth (voicedFollower, chain.aligned.voiced ? 1.0f : 0.0f);

    // The weights' targets come from the smoothed state alone, which moves
    // only with the state version.
    if (! weightsSettled || weightsVersion != stateVersion)
    {
        const std::array<double, 4> before { vectorWeight, harmonyWeight, vocoderWeight, characterWeight };
        const float voiceBefore = voiceWeight;
        const bool ensemble = s[ensembleEnabled] > 0.5f;
        const int tab = static_cast<int> (s[ensembleTab]);
        const double step = steps.follow;
        vectorWeight += ((s[vectorEnabled] > 0.5f ? 1.0 : 0.0) - vectorWeight) * step;
        harmonyWeight += ((ensemble && tab == 0 ? 1.0 : 0.0) - harmonyWeight) * step;
        vocoderWeight += ((ensemble && tab == 1 ? 1.0 : 0.0) - vocoderWeight) * step;
        characterWeight += ((s[characterEnabled] > 0.5f ? s[characterBlend] / 100.0 : 0.0) - characterWeight) * step;
        vectorWeightValue = static_cast<float> (vectorWeight);
        harmonyWeightValue = static_cast<float> (harmonyWeight);
        vocoderWeightValue = static_cast<float> (vocoderWeight);
        characterWeightValue = static_cast<float> (characterWeight);
        smooth (voiceWeight, s[voiceEnabled] > 0.5f ? 1.0f : 0.0f);
        weightsSettled = bitEqual (before[0], vectorWeight) && bitEqual (before[1], harmonyWeight)
                         && bitEqual (before[2], vocoderWeight) && bitEqual (before[3], characterWeight)
                         && bitEqual (voiceBefore, voiceWeight);
        weightsVersion = stateVersion;
    }

    // The shifters see the frame as the detector produced it: their epochs
    // and marks follow the input, whatever the focus and gate made of it.
    alignedTime = alignedNow;
    alignedKnown = true;
    runVoices (chain.newFrame ? &latestFrame : nullptr);
    alignedKnown = false;
    keepForMix();
}

void VocalEngine::finish (const FinishArrays& st, std::uint64_t first, std::int32_t count, bool bypassed) noexcept
{
    // Stage by stage over the stretch: each stage keeps only its own state,
    // and the smoothed state stands still within a stretch, so the order of
    // the samples within a stage is all that matters.
    const auto& s = smoothedState;
    const auto n = static_cast<std::size_t> (count);
    float* wl = st.left;
    float* wr = st.right;

    // A module at rest leaves every sample and its state as they are: its
    // stretch is skipped whole.
    if (! layers.resting())
        for (std::size_t k = 0; k < n; ++k)
            layers.tick (wl[k], wr[k]);
    if (! comms.resting())
        for (std::size_t k = 0; k < n; ++k)
            comms.tick (wl[k], wr[k]);
    if (! radioFinish.resting (s))
        for (std::size_t k = 0; k < n; ++k)
            radioFinish.tick (wl[k], wr[k], (st.dryLeft[k] + st.dryRight[k]) * 0.5f, s);
    liquid.process (wl, wr, count, s);
    performance.process (wl, wr, count, s[performanceEnabled] > 0.5f, s[performanceAmount],
                         static_cast<int> (s[performanceMode]), s[performanceBreakup]);
    const DigitalVoiceParameters digitalParameters { s[digitalEnabled] > 0.5f, s[digitalBits], s[digitalRate],
                                                     s[digitalMix], s[digitalCompanding] > 0.5f };
    if (! digital.resting (digitalParameters))
        for (std::size_t k = 0; k < n; ++k)
            digital.tick (wl[k], wr[k], digitalParameters);
    const OrbitalShiftParameters orbitalParameters { s[orbitalEnabled] > 0.5f, s[orbitalShift],  s[orbitalDelay],
                                                     s[orbitalFeedback],        s[orbitalMix], s[orbitalStereo] };
    if (! orbital.resting (orbitalParameters))
        for (std::size_t k = 0; k < n; ++k)
            orbital.tick (wl[k], wr[k], orbitalParameters);
    effects.process (wl, wr, count, s, st.fxOffset);
    rmsMatcher.process (wl, wr, st.dryLeft, st.dryRight, count, s[masterRmsMatch] > 0.5f);
    const AftervoiceParameters aftervoiceParameters { s[aftervoiceEnabled] > 0.5f, s[aftervoiceMix],
                                                      s[aftervoiceWindow],         s[aftervoicePitch],
                                                      s[aftervoiceDecay],          s[aftervoiceThreshold],
                                                      s[aftervoiceOrbit] };
    if (! aftervoice.resting (aftervoiceParameters))
        for (std::size_t k = 0; k < n; ++k)
            aftervoice.tick (wl[k], wr[k], std::max (std::abs (st.dryLeft[k]), std::abs (st.dryRight[k])),
                             aftervoiceParameters);
    {
        // The first tick stores the latency; a scene resting after it stays so.
        const bool suspend = bypassed || talk;
        for (std::size_t k = 0; k < n && ! (k > 0 && radioScene.resting (s, suspend)); ++k)
        {
            const float trigger = std::abs (st.cleanRight[k]) > std::abs (st.cleanLeft[k]) ? st.cleanRight[k] : st.cleanLeft[k];
            radioScene.tick (wl[k], wr[k], trigger, s, suspend, latency);
        }
    }
    if (! spatial.resting())
        for (std::size_t k = 0; k < n; ++k)
            spatial.tick (wl[k], wr[k]);
    if (! scenario.resting())
        for (std::size_t k = 0; k < n; ++k)
            scenario.tick (wl[k], wr[k]);

    outputStage (st, first, n, bypassed);
}

namespace
{
// The output stage's steps, shared by its two loops.
[[gnu::always_inline]] inline float blended (float dry, float wet, float gain, float m) noexcept
{
    return (dry + (wet - dry) * m) * gain;
}

[[gnu::always_inline]] inline void toMono (float& outLeft, float& outRight, float amount) noexcept
{
    const float centre = (outLeft + outRight) * 0.5f;
    if (amount == 1.0f)
        outLeft = outRight = centre; // exactly equal sides, not two roundings of them
    else
    {
        outLeft += (centre - outLeft) * amount;
        outRight += (centre - outRight) * amount;
    }
}

// At the ends of the crossfade the blend formula would round through the
// larger of the two signals; a settled gate passes its side exactly.
[[gnu::always_inline]] inline void crossfade (float& outLeft, float& outRight, float holdLeft, float holdRight, float g) noexcept
{
    if (g != 1.0f)
    {
        outLeft = holdLeft + (outLeft - holdLeft) * g;
        outRight = holdRight + (outRight - holdRight) * g;
    }
}

// The output stage with every branch taken once: its arrays never overlap,
// and said so, the loop runs in lanes.
[[gnu::always_inline]] inline void settledOutput (float* __restrict left, float* __restrict right,
                                                  const float* __restrict dryLeft, const float* __restrict dryRight,
                                                  const float* __restrict bypassLeft, const float* __restrict bypassRight,
                                                  const float* __restrict gains, float* __restrict fades,
                                                  std::size_t count, float m, float mono, float gate, float fade) noexcept
{
    for (std::size_t k = 0; k < count; ++k)
    {
        float outLeft = blended (dryLeft[k], left[k], gains[k], m);
        float outRight = blended (dryRight[k], right[k], gains[k], m);
        toMono (outLeft, outRight, mono);
        crossfade (outLeft, outRight, bypassLeft[k], bypassRight[k], gate);
        left[k] = outLeft;
        right[k] = outRight;
        fades[k] = fade;
    }
}
} // namespace

TALVERY_WIDE_CLONES
void VocalEngine::outputStage (const FinishArrays& st, std::uint64_t first, std::size_t count, bool bypassed) noexcept
{
    const auto& s = smoothedState;
    // The followers run in locals over the stretch; talk and bleep keep theirs
    // in the members they share with the talk polish and the owner.
    const double step = steps.follow;
    const double wetGateTarget = bypassed ? 0.0 : 1.0;
    const double mixTarget = targetQuotients.mix;
    const float monoTarget = s[masterFinalMono];
    const float ceiling = s[masterPeakCeiling];
    const std::int32_t lookAhead = peakGuard.lookAhead();
    const bool guarding = peakGuard.isEnabled(); // its tick does nothing otherwise
    const bool talking = talk && ! bypassed;
    const bool bleeping = bleep && ! bypassed;
    double gate = wetGate, blend = mix;
    float gateValue = wetGateValue, mono = finalMono;

    // A follower that one step leaves bit for bit where it is stays there:
    // its steps are skipped over the stretch.
    const auto gateStep = [&] (double g) noexcept { return g + (wetGateTarget - g) * step; };
    const auto blendStep = [&] (double b) noexcept { return b + (mixTarget - b) * step; };
    const auto monoStep = [&] (float v) noexcept { return flushTiny (v + (monoTarget - v) * steps.glide); }; // as `smooth`
    const bool gateSettled = bitEqual (gateStep (gate), gate);
    const bool blendSettled = bitEqual (blendStep (blend), blend);
    const bool monoSettled = bitEqual (monoStep (mono), mono);
    if (gateSettled && count > 0)
        gateValue = static_cast<float> (gate);

    std::size_t from = 0; // the first sample the full loop below runs
    if (gateSettled && blendSettled && monoSettled && ! guarding && lookAhead < 1 && ! talking && talkFade == 0.0f
        && ! bleeping && bleepFade == 0.0f)
    {
        // Settled followers, no talk, bleep, peak guard or bypass delay: the
        // same steps with every branch taken once for the stretch.
        settledOutput (st.left, st.right, st.dryLeft, st.dryRight, st.bypassLeft, st.bypassRight, st.outputGain,
                       st.bleepFade, count, static_cast<float> (blend), mono, gateValue, bleepFade);
        if (count > 0)
            bleepPhase = 0.0;
        from = count;
    }

    for (std::size_t k = from; k < count; ++k)
    {
        const float dryLeft = st.dryLeft[k], dryRight = st.dryRight[k];
        const float gain = st.outputGain[k];

        if (! gateSettled)
        {
            gate = gateStep (gate);
            gateValue = static_cast<float> (gate);
        }
        if (! blendSettled)
            blend = blendStep (blend);
        float outLeft = blended (dryLeft, st.left[k], gain, static_cast<float> (blend));
        float outRight = blended (dryRight, st.right[k], gain, static_cast<float> (blend));

        // Talk: the polished dry voice in place of the effect.
        if (talking || talkFade > 0.0f)
        {
            if (talkFade == 0.0f)
            {
                talkPolish.reset();
                talkPolish.configure (s);
            }
            else if ((first + k) % 64 == 0)
                talkPolish.configure (s);
            std::array<float, 2> polished { dryLeft, dryRight };
            talkPolish.tick (polished, s);
            const auto talkStep = static_cast<float> (1.0 / (0.012 * sampleRate));
            talkFade = std::clamp (talking ? talkFade + talkStep : talkFade - talkStep, 0.0f, 1.0f);
            const float tl = polished[0] * gain, tr = polished[1] * gain;
            if (talkFade == 1.0f)
            {
                outLeft = tl;
                outRight = tr;
            }
            else
            {
                outLeft += (tl - outLeft) * talkFade;
                outRight += (tr - outRight) * talkFade;
            }
        }

        // Bleep: a 1 kHz tone over everything.
        if (bleeping || bleepFade > 0.0f)
        {
            const auto bleepStep = static_cast<float> (1.0 / (0.003 * sampleRate));
            bleepFade = std::clamp (bleeping ? bleepFade + bleepStep : bleepFade - bleepStep, 0.0f, 1.0f);
            const auto tone = static_cast<float> (0.125 * std::sin (bleepPhase));
            bleepPhase += steps.bleep;
            if (bleepPhase >= 2.0 * M_PI)
                bleepPhase -= 2.0 * M_PI;
            if (bleepFade == 1.0f)
                outLeft = outRight = tone;
            else
            {
                outLeft += (tone - outLeft) * bleepFade;
                outRight += (tone - outRight) * bleepFade;
            }
        }
        else
            bleepPhase = 0.0;
        st.bleepFade[k] = bleepFade;

        if (! monoSettled)
            mono = monoStep (mono);
        toMono (outLeft, outRight, mono);

        if (guarding)
            peakGuard.tick (outLeft, outRight, ceiling);

        float holdLeft = st.bypassLeft[k], holdRight = st.bypassRight[k];
        if (lookAhead >= 1)
        {
            const double tap = lookAhead + 1.0;
            bypassDelay[0].write (holdLeft);
            holdLeft = bypassDelay[0].read (tap);
            bypassDelay[1].write (holdRight);
            holdRight = bypassDelay[1].read (tap);
        }
        crossfade (outLeft, outRight, holdLeft, holdRight, gateValue);
        st.left[k] = outLeft;
        st.right[k] = outRight;
    }
    guardRun (st.left, st.left, count);
    guardRun (st.right, st.right, count);
    wetGate = gate;
    wetGateValue = gateValue;
    mix = blend;
    finalMono = mono;
}
} // namespace talvery::dsp
