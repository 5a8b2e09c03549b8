#include "engine/VocalEngine.h"

#include <algorithm>
#include <cmath>

namespace talvery::dsp
{
namespace
{
using namespace ui;

constexpr std::uint32_t noiseSeed = 0x7619ac41u;

float sanitised (float x) noexcept
{
    if (! std::isfinite (x) || std::abs (x) < 1.0e-20f)
        return 0.0f;
    return std::clamp (x, -16.0f, 16.0f);
}

// The glide writes in-between values straight into the smoothed state: a
// key with a whole step but a unit (ms, dB) must not be rounded on its way.
// The state owns its array as a plain member, so writing through its data
// pointer is sound.
float* writable (State& state) noexcept
{
    return const_cast<float*> (state.data());
}

float flushed (float x) noexcept
{
    return std::abs (x) < 1.0e-20f ? 0.0f : x;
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
    game::ScenarioSettings settings;
    if (s[scenarioEnabled] >= 0.5f)
    {
        settings.type = static_cast<game::Scenario> (static_cast<std::uint32_t> (static_cast<int> (s[scenarioType])));
        settings.amount = s[scenarioAmount];
        settings.distance = s[scenarioDistance];
        settings.occlusion = s[scenarioOcclusion];
        settings.room = s[scenarioRoom];
        settings.signal = s[scenarioSignal];
    }
    return settings;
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
    return voice->owner->shift (voice->index, time, hz);
}

VocalEngine::VocalEngine()
{
    glideTable();
    for (std::size_t i = 0; i < voices.size(); ++i)
    {
        voices[i].owner = this;
        voices[i].index = static_cast<std::int32_t> (i);
    }
}

VocalEngine::~VocalEngine() = default;

std::int32_t VocalEngine::noiseDelay() const noexcept
{
    return noiseReducer.latency();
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

    if (! detector.prepare (PitchConfig { rate, 55.0, 1000.0, 5.0, -60.0f, 0.85f, 0.75f }))
        return false;
    sampleRate = rate;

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

    for (auto& pair : characters)
        for (auto& character : pair)
            character.prepare (rate);

    noiseReducer.prepare (rate, state[inputNoiseEnabled] > 0.5f);
    const auto n = static_cast<std::size_t> (noiseDelay());
    const auto base = static_cast<std::size_t> (latency);

    for (auto& line : rawDelay)
        line.resize (base + n + 4);
    for (auto& line : cleanDelay)
        line.resize (base + 4);
    for (auto& pair : sceneEcho)
        for (auto& line : pair)
            line.resize (std::max<std::size_t> (static_cast<std::size_t> (0.6 * rate), 4));
    for (auto& line : widthDelay)
        line.resize (std::max<std::size_t> (static_cast<std::size_t> (0.04 * rate), 4));
    sidechainDelay.resize (base + n + 4);

    vocoder.prepare (rate);
    effects.prepare (rate);
    talkPolish.sampleRate = rate;
    talkPolish.reset();
    performance.sampleRate = rate;
    for (auto& line : performance.lines)
        line.assign (static_cast<std::size_t> (std::trunc (0.12 * rate)) + 4, 0.0f);
    comms.sampleRate = rate;
    comms.reset();
    radioFinish.prepare (rate);
    radioScene.prepare (rate);
    liquid.prepare (rate);
    digital.sampleRate = rate;
    digital.reset();
    orbital.prepare (rate);
    aftervoice.sampleRate = rate;
    for (auto& line : aftervoice.memory)
        line.assign (static_cast<std::size_t> (std::ceil (0.75 * rate)) + 4, 0.0f);

    peakGuard.prepare (rate, state[masterPeakGuard] > 0.5f);
    for (auto& line : bypassDelay)
        line.resize (static_cast<std::size_t> (peakGuard.lookAhead()) + 4);
    inputCleanup.prepare (rate);
    consonantProtector.prepare (rate);
    rmsMatcher.prepare (rate);

    const double hp = std::min (0.44 * rate, 2200.0);
    for (auto& section : modulatorFilter)
        section.design (Biquad::highPass, rate, hp, 0.707, 0.0);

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
        inputGainTarget = dbToGain (inDb);
    if (outDb != parameters.outputGainDb)
        outputGainTarget = dbToGain (outDb);
    parameters.inputGainDb = inDb;
    parameters.outputGainDb = outDb;
    parameters.bypass = given.bypass;
}

void VocalEngine::smooth (float& value, float target) const noexcept
{
    const double c = 1.0 / (0.01 * sampleRate);
    value = flushed (value + (target - value) * static_cast<float> (c));
}

void VocalEngine::glideStep() noexcept
{
    const auto c = static_cast<float> (1.0 / (0.01 * sampleRate));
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

PitchSynchronous::Control VocalEngine::shift (std::int32_t, double, float) const noexcept
{
    // The voice shift joins with the voice loop; until then every slot is unshifted.
    return { 0.0, 0.0, true, false };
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

    for (auto& voice : voices)
    {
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

    for (auto& line : rawDelay)
        line.clear();
    for (auto& line : cleanDelay)
        line.clear();
    for (auto& pair : sceneEcho)
        for (auto& line : pair)
            line.clear();
    for (auto& line : widthDelay)
        line.clear();
    sidechainDelay.clear();
    for (auto& line : bypassDelay)
        line.clear();
    for (auto* sections : { &brightness, &chest, &nasal, &modulatorFilter })
        for (auto& section : *sections)
            section.clear();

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
}

void VocalEngine::controlUpdate() noexcept
{
    const auto& s = smoothedState;
    const double rate = sampleRate;
    for (auto& section : chest)
        section.design (Biquad::peaking, rate, std::min (0.44 * rate, 180.0), 0.7, s[voiceTimbreBody]);
    for (auto& section : nasal)
        section.design (Biquad::peaking, rate, std::min (0.44 * rate, 1250.0), 1.1, s[voiceTimbreNasal]);

    const auto& chord = midi.liveChord();
    const std::array<float, 5> sources { static_cast<float> (std::sin (2.0 * M_PI * lfoPhases[0])),
                                         static_cast<float> (std::sin (2.0 * M_PI * lfoPhases[1])),
                                         std::clamp (4.0f * detectionEnvelope, 0.0f, 1.0f), chord.modulation,
                                         chord.velocity };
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
    for (auto& sum : modulationSums)
        sum = std::clamp (sum, -1.0f, 1.0f);

    for (auto& section : brightness)
        section.design (Biquad::peaking, rate, std::min (0.44 * rate, 3500.0), 0.6, (s[voiceBrightness] - 50.0) * 0.12);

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

std::pair<float, float> VocalEngine::tick (float& left, float& right, float sidechain, bool sidechainActive,
                                           bool bypass) noexcept
{
    if (! prepared)
    {
        left = right = 0.0f;
        return { 0.0f, 0.0f };
    }
    if (! std::isfinite (left) || ! std::isfinite (right) || ! std::isfinite (sidechain))
        ++nonFiniteInputs;

    smooth (inputGain, inputGainTarget);
    smooth (outputGain, outputGainTarget);

    const float rawLeft = sanitised (left);
    const float rawRight = sanitised (right);
    const float inputPeak = std::max (std::abs (rawLeft), std::abs (rawRight));

    float cleanLeft = rawLeft, cleanRight = rawRight;
    noiseReducer.tick (cleanLeft, cleanRight);
    cleanLeft *= inputGain;
    cleanRight *= inputGain;
    inputCleanup.tick (cleanLeft, cleanRight, targetState);

    const double n = noiseDelay();
    const double base = latency;
    rawDelay[0].write (rawLeft);
    const float bypassLeft = rawDelay[0].read (base + n + 1.0);
    cleanDelay[0].write (cleanLeft);
    const float dryLeft = cleanDelay[0].read (base + 1.0);
    rawDelay[1].write (rawRight);
    const float bypassRight = rawDelay[1].read (base + n + 1.0);
    cleanDelay[1].write (cleanRight);
    const float dryRight = cleanDelay[1].read (base + 1.0);
    sidechainDelay.write (sanitised (sidechain));
    [[maybe_unused]] const float carrier = sidechainDelay.read (base + n + 1.0);

    const auto runLimit = latency + noiseDelay();
    if (! sidechainActive)
        sidechainRun = 0;
    else if (fallbackFade < 0.0f)
        sidechainRun = runLimit + 1;
    else if (sidechainRun <= runLimit)
        ++sidechainRun;

    // Detection signal: the mid, unless the sides cancel.
    const auto powerStep = static_cast<float> (1.0 / (0.02 * sampleRate));
    auto square = [] (float x) { return std::abs (x) < 1.0e-10f ? 0.0f : x * x; };
    leftPower = flushed (leftPower + (square (cleanLeft) - leftPower) * powerStep);
    rightPower = flushed (rightPower + (square (cleanRight) - rightPower) * powerStep);
    const float mid = (cleanLeft + cleanRight) * 0.5f;
    midPower = flushed (midPower + (square (mid) - midPower) * powerStep);
    float detection = mid;
    if (midPower < 0.1f * std::max (leftPower, rightPower))
        detection = leftPower >= 0.1f * rightPower ? cleanLeft : cleanRight;

    PitchFrame frame {};
    frame.levelDb = -120.0f;
    if (detector.push (detection, frame))
    {
        latestFrame = frame;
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
        else if (targetState[voiceRegisterEnabled] > 0.5f && frame.hz > 0.0f && std::isfinite (frame.hz))
        {
            registerNotes[registerIndex] = 69.0 + 12.0 * std::log2 (frame.hz / 440.0);
            registerIndex = (registerIndex + 1) % registerNotes.size();
            registerCount = std::min<std::uint64_t> (registerCount + 1, registerNotes.size());
            std::array<double, 101> sorted = registerNotes;
            std::sort (sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t> (registerCount));
            const double m = sorted[registerCount / 2];
            if (registerPrimed)
                registerMedian += (m - registerMedian)
                                  * (1.0 - std::exp (-std::max (0.005 * sampleRate, 1.0) / (1.5 * sampleRate)));
            else
            {
                registerMedian = m;
                registerPrimed = true;
            }
        }
        pitchCorrection.frame (frame, targetState, midi, sampleRate, &latestFrame);
    }

    glideStep();

    const auto& s = smoothedState;
    detectionEnvelope = flushed (detectionEnvelope + (std::abs (detection) - detectionEnvelope) * powerStep);
    lfoPhases[0] += 0.35 / sampleRate;
    lfoPhases[1] += 0.11 / sampleRate;
    for (auto& phase : lfoPhases)
        if (phase >= 1.0)
            phase -= 1.0;

    if (sampleCounter % 32 == 0)
        controlUpdate();

    for (std::size_t i = 0; i < modulations.size(); ++i)
        smooth (modulations[i], modulationSums[i]);

    const CorrectionFrame aligned = pitchCorrection.at (static_cast<double> (sampleCounter) - base);
    smooth (voicedFollower, aligned.voiced ? 1.0f : 0.0f);

    const bool ensemble = s[ensembleEnabled] > 0.5f;
    const int tab = static_cast<int> (s[ensembleTab]);
    const double step = 1.0 / (0.01 * sampleRate);
    vectorWeight += ((s[vectorEnabled] > 0.5f ? 1.0 : 0.0) - vectorWeight) * step;
    harmonyWeight += ((ensemble && tab == 0 ? 1.0 : 0.0) - harmonyWeight) * step;
    vocoderWeight += ((ensemble && tab == 1 ? 1.0 : 0.0) - vocoderWeight) * step;
    characterWeight += ((s[characterEnabled] > 0.5f ? s[characterBlend] / 100.0 : 0.0) - characterWeight) * step;
    vectorWeightValue = static_cast<float> (vectorWeight);
    harmonyWeightValue = static_cast<float> (harmonyWeight);
    vocoderWeightValue = static_cast<float> (vocoderWeight);
    characterWeightValue = static_cast<float> (characterWeight);
    smooth (voiceWeight, s[voiceEnabled] > 0.5f ? 1.0f : 0.0f);

    // Until the voices, the ensemble mix and the voice colour join, the wet
    // pair is the latency-aligned dry voice.
    float wetLeft = dryLeft, wetRight = dryRight;
    const bool bypassed = bypass || parameters.bypass;

    layers.tick (wetLeft, wetRight);
    comms.tick (wetLeft, wetRight);
    radioFinish.tick (wetLeft, wetRight, (dryLeft + dryRight) * 0.5f, s);
    liquid.tick (wetLeft, wetRight, s);
    performance.tick (wetLeft, wetRight, s[performanceEnabled] > 0.5f, s[performanceAmount],
                      static_cast<int> (s[performanceMode]), s[performanceBreakup]);
    const DigitalVoiceParameters digitalParameters { s[digitalEnabled] > 0.5f, s[digitalBits], s[digitalRate],
                                                     s[digitalMix], s[digitalCompanding] > 0.5f };
    digital.tick (wetLeft, wetRight, digitalParameters);
    const OrbitalShiftParameters orbitalParameters { s[orbitalEnabled] > 0.5f, s[orbitalShift],  s[orbitalDelay],
                                                     s[orbitalFeedback],        s[orbitalMix], s[orbitalStereo] };
    orbital.tick (wetLeft, wetRight, orbitalParameters);
    effects.tick (wetLeft, wetRight, s, modulations[4]);
    rmsMatcher.tick (wetLeft, wetRight, dryLeft, dryRight, s[masterRmsMatch] > 0.5f);
    const AftervoiceParameters aftervoiceParameters { s[aftervoiceEnabled] > 0.5f, s[aftervoiceMix],
                                                      s[aftervoiceWindow],         s[aftervoicePitch],
                                                      s[aftervoiceDecay],          s[aftervoiceThreshold],
                                                      s[aftervoiceOrbit] };
    aftervoice.tick (wetLeft, wetRight, std::max (std::abs (dryLeft), std::abs (dryRight)), aftervoiceParameters);
    const float trigger = std::abs (cleanRight) > std::abs (cleanLeft) ? cleanRight : cleanLeft;
    radioScene.tick (wetLeft, wetRight, trigger, s, bypassed || talk, latency);
    spatial.tick (wetLeft, wetRight);
    scenario.tick (wetLeft, wetRight);

    wetGate += ((bypassed ? 0.0 : 1.0) - wetGate) * step;
    wetGateValue = static_cast<float> (wetGate);
    mix += (targetState[masterMix] / 100.0 - mix) * step;
    const auto m = static_cast<float> (mix);
    float outLeft = (dryLeft + (wetLeft - dryLeft) * m) * outputGain;
    float outRight = (dryRight + (wetRight - dryRight) * m) * outputGain;

    smooth (finalMono, s[masterFinalMono]);
    const float mono = (outLeft + outRight) * 0.5f;
    outLeft += (mono - outLeft) * finalMono;
    outRight += (mono - outRight) * finalMono;

    peakGuard.tick (outLeft, outRight, s[masterPeakCeiling]);

    float holdLeft = bypassLeft, holdRight = bypassRight;
    if (peakGuard.lookAhead() >= 1)
    {
        const double tap = peakGuard.lookAhead() + 1.0;
        bypassDelay[0].write (holdLeft);
        holdLeft = bypassDelay[0].read (tap);
        bypassDelay[1].write (holdRight);
        holdRight = bypassDelay[1].read (tap);
    }
    left = sanitised (holdLeft + (outLeft - holdLeft) * wetGateValue);
    right = sanitised (holdRight + (outRight - holdRight) * wetGateValue);
    ++sampleCounter;
    return { inputPeak, std::max (std::abs (left), std::abs (right)) };
}
} // namespace talvery::dsp
