#include "core/Processor.h"

#include "core/FactoryPresets.h"
#include "editor/Editor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace talvery
{
namespace
{
const juce::String inputGainId { "input.gain_db" };
const juce::String outputGainId { "output.gain_db" };
const juce::String bypassId { "global.bypass" };

// Keys whose 0..1 switch rebuilds the engine: kept as stepped floats so hosts
// show them as choices, not toggles.
bool staysSteppedFloat (ui::Key key) noexcept
{
    return key == ui::engineLatencyMode || key == ui::masterPeakGuard || key == ui::inputNoiseEnabled
           || key == ui::enginePitchMethod;
}

// Switching these mid-song would rebuild the engine or re-route MIDI; hosts may not automate them.
bool notAutomatable (ui::Key key) noexcept
{
    return key == ui::engineLatencyMode || key == ui::midiChannel || key == ui::midiModCc || key == ui::masterPeakGuard
           || key == ui::inputNoiseEnabled || key == ui::enginePitchMethod || key == ui::engineStudioWindow;
}

bool isBoolRow (const ui::Spec& row) noexcept
{
    return row.minimum == 0.0f && row.maximum == 1.0f && row.step == 1.0f && ! staysSteppedFloat (row.key);
}

// The shortest decimal that reads back as this float: 0.1f -> 0.1.
double decimalOf (float value) noexcept
{
    char text[32];
    const auto result = std::to_chars (text, text + sizeof (text) - 1, value);
    *result.ptr = '\0';
    return std::strtod (text, nullptr);
}

// A linear range whose grid is computed in double on the decimal step, so a
// value on the grid survives the trip through the normalised value bit for bit
// (2.0 on a 0.1 grid stays 2.0f; a float grid would give 2.0000002f).
juce::NormalisableRange<float> gridRange (float minimum, float maximum, float step)
{
    const double start = decimalOf (minimum);
    const double interval = decimalOf (step);

    juce::NormalisableRange<float> range (
        minimum,
        maximum,
        [] (float lo, float hi, float proportion)
        { return static_cast<float> (static_cast<double> (lo) + static_cast<double> (proportion) * (static_cast<double> (hi) - lo)); },
        [] (float lo, float hi, float value)
        { return static_cast<float> ((static_cast<double> (value) - lo) / (static_cast<double> (hi) - lo)); },
        [start, interval] (float lo, float hi, float value)
        {
            if (! (value > lo))
                return lo;
            if (value >= hi)
                return hi;
            if (interval > 0.0)
            {
                const double k = std::floor ((static_cast<double> (value) - start) / interval + 0.5);
                value = static_cast<float> (start + k * interval);
            }
            return value < lo ? lo : (value > hi ? hi : value);
        });
    range.interval = step;
    return range;
}

std::unique_ptr<juce::AudioParameterFloat> gainParameter (const juce::String& id, const juce::String& name)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                        name,
                                                        gridRange (-24.0f, 24.0f, 0.01f),
                                                        0.0f,
                                                        juce::AudioParameterFloatAttributes().withLabel ("dB"));
}
} // namespace

//==============================================================================
juce::AudioProcessor::BusesProperties Processor::busesProperties()
{
    auto buses = BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                     .withInput ("Vocoder Carrier", juce::AudioChannelSet::stereo(), false);
    for (int i = 0; i < sceneInputCount; ++i)
        buses = buses.withInput ("Scene Input " + juce::String (i + 3), juce::AudioChannelSet::mono(), false);
    return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

juce::AudioProcessorValueTreeState::ParameterLayout Processor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (gainParameter (inputGainId, "Input Gain"));
    layout.add (gainParameter (outputGainId, "Output Gain"));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypassId, 1 }, "Bypass", false));

    for (const auto& row : ui::specifications())
    {
        if (! ui::isAudioControl (row.key))
            continue;
        const juce::ParameterID id { row.id, 2 };
        const auto name = juce::String (row.id) + " / " + row.name;
        if (isBoolRow (row))
        {
            layout.add (std::make_unique<juce::AudioParameterBool> (id, name, row.defaultValue > 0.5f, juce::AudioParameterBoolAttributes()));
            continue;
        }
        auto attributes = juce::AudioParameterFloatAttributes().withLabel (row.unit).withAutomatable (! notAutomatable (row.key));
        layout.add (std::make_unique<juce::AudioParameterFloat> (id,
                                                                 name,
                                                                 gridRange (row.minimum, row.maximum, row.step),
                                                                 row.defaultValue,
                                                                 attributes));
    }
    return layout;
}

//==============================================================================
Processor::Processor()
    : juce::AudioProcessor (busesProperties()),
      parameterTree (*this, nullptr, "FoundationParameters", createParameterLayout()),
      inputGainValue (parameterTree.getRawParameterValue (inputGainId)),
      outputGainValue (parameterTree.getRawParameterValue (outputGainId)),
      bypassValue (parameterTree.getRawParameterValue (bypassId))
{
    voiceEngine = dsp::allocateEngine();

    for (const auto& row : ui::specifications())
    {
        auto* raw = parameterTree.getRawParameterValue (row.id);
        rawParameters[row.key] = raw;
        if (raw != nullptr)
            parameterTree.addParameterListener (row.id, this);
    }

    for (std::size_t i = 1; i < noiseMirror.size(); ++i)
        noiseMirror[i].store (-120.0f, std::memory_order_release);

    setInterfaceState (ui::factoryState (0));
    setLatencySamples (reportedLatency);
    startTimerHz (30);
}

Processor::~Processor()
{
    stopTimer();
    {
        const juce::ScopedLock lock (coreLock);
        for (const auto& row : ui::specifications())
            if (ui::isAudioControl (row.key))
                parameterTree.removeParameterListener (row.id, this);
    }
}



//==============================================================================
const juce::String Processor::getName() const { return "Talvery"; }
bool Processor::acceptsMidi() const { return true; }
bool Processor::producesMidi() const { return false; }
bool Processor::hasEditor() const { return true; }
int Processor::getNumPrograms() { return 1; }
int Processor::getCurrentProgram() { return 0; }
void Processor::setCurrentProgram (int) {}
const juce::String Processor::getProgramName (int) { return "Default"; }
void Processor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorParameter* Processor::getBypassParameter() const { return parameterTree.getParameter (bypassId); }

juce::AudioProcessorEditor* Processor::createEditor() { return new Editor (*this, juce::File()); }

void Processor::getStateInformation (juce::MemoryBlock&) {}
void Processor::setStateInformation (const void*, int) {}

//==============================================================================
bool Processor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto& inputs = layout.inputBuses;
    if (inputs.size() < 1 || inputs.size() > 8 || layout.outputBuses.size() != 1)
        return false;

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    if (inputs.size() > 1 && ! inputs[1].isDisabled() && inputs[1] != mono && inputs[1] != stereo)
        return false;

    bool sceneInputEnabled = false;
    for (int bus = 2; bus < inputs.size(); ++bus)
    {
        if (inputs[bus].isDisabled())
            continue;
        if (inputs[bus] != mono)
            return false;
        sceneInputEnabled = true;
    }

    const auto& mainIn = inputs[0];
    const auto& mainOut = layout.outputBuses[0];
    if (sceneInputEnabled && mainIn.size() > 2)
        return false;

    if (mainIn == mono)
        return mainOut == mono || mainOut == stereo;
    if (mainIn == stereo)
        return mainOut == stereo;
    const int channels = mainIn.size();
    if (channels >= 3 && channels <= 8 && mainIn == juce::AudioChannelSet::discreteChannels (channels))
        return mainOut == stereo;
    return false;
}

//==============================================================================
namespace
{
constexpr std::array<ui::Key, 5> rebuildKeys { ui::engineLatencyMode, ui::masterPeakGuard, ui::inputNoiseEnabled,
                                               ui::enginePitchMethod, ui::engineStudioWindow };

std::int32_t wordOf (const std::array<std::int32_t, 5>& values) noexcept
{
    return values[0] | (values[1] << 1) | (values[2] << 2) | (values[3] << 3) | (values[4] << 4);
}

float gainDb (float gain, float floor) noexcept
{
    return 20.0f * std::log10 (std::fmax (gain, floor));
}

void silence (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! buffer.hasBeenCleared())
        buffer.clear();
}
} // namespace

std::int32_t Processor::configurationWord (const ui::State& state) noexcept
{
    std::array<std::int32_t, 5> values {};
    for (std::size_t i = 0; i < rebuildKeys.size(); ++i)
        values[i] = static_cast<std::int32_t> (state[rebuildKeys[i]]);
    return wordOf (values);
}

std::int32_t Processor::requestedProcessingConfiguration() const noexcept
{
    std::array<std::int32_t, 5> values {};
    for (std::size_t i = 0; i < rebuildKeys.size(); ++i)
    {
        const auto& row = ui::spec (rebuildKeys[i]);
        const auto* raw = rawParameters[rebuildKeys[i]];
        float v = raw != nullptr ? raw->load (std::memory_order_acquire) : row.defaultValue;
        v = std::isfinite (v) ? std::clamp (v, row.minimum, row.maximum) : row.defaultValue;
        values[i] = static_cast<std::int32_t> (std::round (v));
    }
    return wordOf (values);
}

ui::State Processor::audioState() const noexcept
{
    ui::State state;
    for (const auto& row : ui::specifications())
        if (const auto* raw = rawParameters[row.key])
            state.set (row.key, raw->load (std::memory_order_acquire));
    for (std::size_t i = 0; i < noiseMirror.size(); ++i)
        state.set (static_cast<ui::Key> (ui::privateNoiseReady + i), noiseMirror[i].load (std::memory_order_acquire));
    if (state.noteMask() == 0)
        state.set (ui::scaleNote0, 1.0f);
    return state;
}

bool Processor::processingModePending() const noexcept
{
    const auto mode = processingMode.load (std::memory_order_acquire);
    if (mode == 4)
        return false;
    if (mode >= 1)
        return true;
    if (sceneGeneration.load (std::memory_order_acquire) != appliedSceneGeneration.load (std::memory_order_acquire))
        return true;
    if (multiPersonActive.load (std::memory_order_acquire))
        return laneMixerSequence.load (std::memory_order_acquire) != appliedLaneMixerSequence.load (std::memory_order_acquire);
    return requestedProcessingConfiguration() != appliedConfiguration.load (std::memory_order_acquire);
}

bool Processor::processingSetupFailed() const noexcept { return processingMode.load (std::memory_order_acquire) == 4; }

//==============================================================================
void Processor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const juce::ScopedLock lock (coreLock);
    takeRecorder.stop();
    filePlayer.stop (true);
    hostSampleRate.store (sampleRate, std::memory_order_release);
    hostBlockSize.store (maximumBlockSize > 0 ? maximumBlockSize : 512, std::memory_order_release);
    configureInputScope (inputScope, sampleRate);
    configureCore (sampleRate, false);
}

void Processor::configureCore (double sampleRate, bool fromTimer)
{
    processingMode.store (3, std::memory_order_release);
    configuredSampleRate = sampleRate;
    audioStateValid = false;

    const ui::State state = audioState();

    scene::Settings settings;
    std::int32_t generation = 0;
    std::int32_t mixerSequence = 0;
    {
        const juce::ScopedLock sceneGuard (sceneLock);
        settings = storedSceneSettings;
        generation = sceneGeneration.load (std::memory_order_acquire);
        mixerSequence = laneMixerSequence.load (std::memory_order_acquire);
    }

    sceneEngine.reset();

    bool success = false;
    try
    {
        if (settings.enabled)
        {
            if (settings.valid())
            {
                std::int32_t cost = 0;
                for (std::uint32_t i = 0; i < settings.count; ++i)
                    cost += scene::presetCost (ui::factoryState (static_cast<int> (settings.lanes[i].preset)));
                const double rate = hostSampleRate.load (std::memory_order_acquire);
                const auto available = scene::budget (rate > 0.0 ? rate : 48000.0, hostBlockSize.load (std::memory_order_acquire));
                if (cost <= available)
                {
                    // Each lane plays its factory preset at neutral foundation parameters.
                    std::array<ui::State, scene::laneCount> states {};
                    std::array<Parameters, scene::laneCount> parameters {};
                    for (std::uint32_t i = 0; i < settings.count; ++i)
                        states[i] = ui::factoryState (static_cast<int> (settings.lanes[i].preset));
                    auto engine = std::make_unique<scene::Engine>();
                    if (engine->prepare (sampleRate, settings, states, parameters))
                    {
                        sceneEngine = std::move (engine);
                        appliedSceneSettings = settings;
                        success = true;
                    }
                }
            }
        }
        else
        {
            success = voiceEngine->prepare (sampleRate, state, snapshot());
        }
    }
    catch (...)
    {
        sceneEngine.reset();
        success = false;
    }

    tempoInUse.store (state[ui::fxTempo], std::memory_order_release);
    appliedConfiguration.store (configurationWord (state), std::memory_order_release);

    if (sceneEngine != nullptr)
    {
        const auto length = static_cast<std::int32_t> (std::floor (0.01 * sampleRate));
        const auto start = [length] (GainRamp& ramp, float db)
        {
            ramp.length = length;
            ramp.value = ramp.target = db <= -100.0f ? 0.0f : static_cast<float> (std::pow (10.0, db / 20.0));
            ramp.step = 0.0f;
            ramp.remaining = 0;
        };
        const Parameters foundation = snapshot();
        start (inputGainRamp, foundation.inputGainDb);
        start (outputGainRamp, foundation.outputGainDb);
    }

    fadeGain = fromTimer ? 0.0f : 1.0f;
    fadeStep = std::isfinite (sampleRate) && sampleRate > 0.0 ? static_cast<float> (1.0 / (0.01 * sampleRate)) : 1.0f / 480.0f;
    positionValid = false;
    wasPlaying = false;

    appliedSceneGeneration.store (generation, std::memory_order_release);
    appliedLaneMixerSequence.store (mixerSequence, std::memory_order_release);

    sceneTailSeconds = sceneEngine != nullptr ? sceneEngine->tailSeconds() : 0.0;
    multiPersonActive.store (sceneEngine != nullptr, std::memory_order_release);
    lanePeaks.fill (0.0f);

    if (! success)
        setLatencySamples (0);
    else if (sceneEngine != nullptr)
        setLatencySamples (sceneEngine->latencySamples());
    else
        setLatencySamples (voiceEngine->latencySamples());

    meters.reset();
    inputPitchHz.store (0.0f, std::memory_order_release);
    inputClarity.store (0.0f, std::memory_order_release);
    targetNote.store (-1, std::memory_order_release);

    // A host reset asked for before this configuration has nothing left to reset.
    resetRequest.store (false, std::memory_order_release);
    processingMode.store (success ? 0 : 4, std::memory_order_release);
}

void Processor::releaseResources()
{
    const juce::ScopedLock lock (coreLock);
    hostSampleRate.store (0.0, std::memory_order_release);
    takeRecorder.stop();
    filePlayer.stop (true);
    processingMode.store (3, std::memory_order_release);
    resetRequest.store (false, std::memory_order_release);
    resetEngine();
    multiPersonActive.store (false, std::memory_order_release);
    sceneTailSeconds = 0.0;
    lanePeaks.fill (0.0f);
    meters.reset();
    inputPitchHz.store (0.0f, std::memory_order_release);
    inputClarity.store (0.0f, std::memory_order_release);
    targetNote.store (-1, std::memory_order_release);
}

// The host may call this from any thread, also while the timer rebuilds the
// engine or the audio thread ticks it: it only raises a request, which the
// audio thread carries out at its next running block.
void Processor::reset()
{
    if (processingMode.load (std::memory_order_acquire) != 3)
        resetRequest.store (true, std::memory_order_release);
}

void Processor::resetEngine() noexcept
{
    if (sceneEngine != nullptr)
        sceneEngine->reset();
    else if (voiceEngine->prepared)
        voiceEngine->reset();
}

void Processor::resetEngineAndReadouts() noexcept
{
    resetEngine();
    meters.reset();
    inputPitchHz.store (0.0f, std::memory_order_release);
    inputClarity.store (0.0f, std::memory_order_release);
    targetNote.store (-1, std::memory_order_release);
}

void Processor::panicEngine() noexcept
{
    if (sceneEngine != nullptr)
        sceneEngine->panic();
    else
        voiceEngine->panic();
}

//==============================================================================
void Processor::timerCallback()
{
    const auto count = noiseMeasurementCount.load (std::memory_order_acquire);
    if (count != noiseMeasurementTaken
        && noiseCommandAtMeasurement.load (std::memory_order_acquire) == noiseCommand.load (std::memory_order_acquire))
    {
        {
            const juce::ScopedLock lock (interfaceLock);
            for (std::size_t i = 0; i < measuredNoiseBands.size(); ++i)
            {
                const auto key = static_cast<ui::Key> (ui::privateNoiseBand0 + i);
                interfaceState.set (key, measuredNoiseBands[i].load (std::memory_order_relaxed));
                noiseMirror[1 + i].store (interfaceState[key], std::memory_order_release);
            }
            interfaceState.set (ui::privateNoiseReady, 1.0f);
            noiseMirror[0].store (1.0f, std::memory_order_release);
            noiseMeasurementTaken = count;
            interfaceGeneration.fetch_add (1);
        }
        // Outside the lock: a host may read the state from another thread at once.
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }

    const auto rebuildWanted = [this]
    {
        const auto mode = processingMode.load (std::memory_order_acquire);
        return (mode == 2
                || (mode == 4
                    && sceneGeneration.load (std::memory_order_acquire) != appliedSceneGeneration.load (std::memory_order_acquire)))
               && hostSampleRate.load (std::memory_order_acquire) > 0.0;
    };
    if (! rebuildWanted())
        return;
    const juce::ScopedTryLock lock (coreLock);
    if (lock.isLocked() && rebuildWanted())
        configureCore (configuredSampleRate, true);
}

//==============================================================================
void Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { process (buffer, midi, false); }

void Processor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { process (buffer, midi, true); }

void Processor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const int samples = buffer.getNumSamples();

    auto mode = processingMode.load (std::memory_order_acquire);
    if (mode < 0 || mode > 1)
    {
        silence (buffer);
        midi.clear();
        meters.push ({});
        return;
    }

    // configureCore changes the installed engine only while the mode keeps this thread away.
    const bool sceneInstalled = sceneEngine != nullptr;
    if (! sceneInstalled)
    {
        const auto generation = interfaceGeneration.load (std::memory_order_acquire);
        if (! audioStateValid || audioStateGeneration != generation)
        {
            audioStateCopy = audioState();
            audioStateGeneration = generation;
            audioStateValid = true;
        }
    }

    if (mode == 0)
    {
        bool rebuild = sceneGeneration.load (std::memory_order_acquire) != appliedSceneGeneration.load (std::memory_order_acquire);
        if (! sceneInstalled && configurationWord (audioStateCopy) != appliedConfiguration.load (std::memory_order_acquire))
            rebuild = true;
        if (rebuild)
        {
            takeRecorder.stop();
            filePlayer.stop (true);
            processingMode.store (1, std::memory_order_release);
            panicEngine();
            mode = 1;
        }
    }

    if (panicRequest.exchange (false, std::memory_order_acq_rel))
        panicEngine();
    if (resetRequest.exchange (false, std::memory_order_acq_rel))
        resetEngineAndReadouts();

    double hostTempo = 0.0;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
                hostTempo = *bpm;
            const bool playing = position->getIsPlaying();
            if (wasPlaying && ! playing)
                panicEngine();
            if (const auto time = position->getTimeInSamples())
            {
                if (playing && wasPlaying && positionValid && *time != expectedPosition)
                    resetEngine();
                expectedPosition = *time + samples;
                positionValid = true;
            }
            else
            {
                positionValid = false;
            }
            wasPlaying = playing;
        }
    }

    const float bypassRaw = bypassValue->load (std::memory_order_acquire);
    const Parameters foundation { inputGainValue->load (std::memory_order_acquire),
                                  outputGainValue->load (std::memory_order_acquire),
                                  std::isfinite (bypassRaw) && bypassRaw >= 0.5f };

    if (sceneInstalled)
    {
        processMultiPerson (buffer, midi, mode, hostBypassed, foundation, hostTempo);
        return;
    }

    auto& engine = *voiceEngine;
    const double tempo = std::isfinite (hostTempo) && hostTempo >= 20.0 && hostTempo <= 300.0 ? hostTempo : 0.0;
    engine.hostTempo = tempo;
    engine.effects.hostTempo = tempo;
    engine.setState (audioStateCopy, foundation);

    if (isNonRealtime())
    {
        // An offline render must not carry a held Talk or Bleep: cut at once.
        if (engine.talkFade > 0.0f || engine.bleepFade > 0.0f)
            engine.peakGuard.reset();
        engine.talk = false;
        engine.bleep = false;
        engine.talkFade = 0.0f;
        engine.bleepFade = 0.0f;
        engine.bleepPhase = 0.0;
    }
    else
    {
        engine.talk = talkActive.load (std::memory_order_relaxed);
        engine.bleep = bleepActive.load (std::memory_order_relaxed);
    }

    const auto command = noiseCommand.load (std::memory_order_acquire);
    if (command != appliedNoiseCommand)
    {
        appliedNoiseCommand = command;
        const auto operation = command % 4;
        if (operation == 1)
        {
            engine.noiseReducer.startMeasurement();
        }
        else if (operation == 3)
        {
            engine.noiseReducer.clearProfile();
            engine.noiseProfileStale = true;
        }
        else
        {
            engine.noiseReducer.cancelMeasurement();
        }
        engineMeasurementId = static_cast<std::int32_t> (engine.noiseReducer.measurementNumber());
    }

    const int inputs = getMainBusNumInputChannels();
    const int outputs = getMainBusNumOutputChannels();
    if (buffer.getNumChannels() < std::max (inputs, outputs))
    {
        silence (buffer);
        midi.clear();
        return;
    }

    const float* inLeft = inputs > 0 ? buffer.getReadPointer (0) : nullptr;
    const float* inRight = inputs > 1 ? buffer.getReadPointer (1) : nullptr;
    if (inLeft != nullptr && mode == 0 && toneCapture.isArmed())
        toneCapture.capture (configuredSampleRate, inLeft, inRight, samples);

    const bool recording = takeRecorder.beginBlock();
    const bool playing = filePlayer.beginBlock (configuredSampleRate);
    const bool auditionThroughEffects = playing && filePlayer.throughEffects;

    const float* carrier[2] { nullptr, nullptr };
    int carrierChannels = 0;
    if (const auto* bus = getBus (true, 1); bus != nullptr && bus->isEnabled())
    {
        const int first = getChannelIndexInProcessBlockBuffer (true, 1, 0);
        carrierChannels = std::min (bus->getNumberOfChannels(), 2);
        if (first < 0 || first + carrierChannels > buffer.getNumChannels())
            carrierChannels = 0;
        for (int c = 0; c < carrierChannels; ++c)
            carrier[c] = buffer.getReadPointer (first + c);
    }

    float* outLeft = outputs > 0 ? buffer.getWritePointer (0) : nullptr;
    float* outRight = outputs > 1 ? buffer.getWritePointer (1) : nullptr;

    auto event = midi.cbegin();
    const auto eventsEnd = midi.cend();
    int eventsTaken = 0;
    bool takingEvents = true;

    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    for (int n = 0; n < samples; ++n)
    {
        while (takingEvents && event != eventsEnd)
        {
            const auto message = *event;
            if (message.samplePosition > n)
                break;
            ++event;
            ++eventsTaken;
            if (message.numBytes >= 3)
                deliverMidi (message.data);
            if (eventsTaken == maximumMidiEventsPerBlock)
            {
                engine.panic();
                takingEvents = false;
            }
        }

        float left = inLeft != nullptr ? inLeft[n] : 0.0f;
        float right = inRight != nullptr ? inRight[n] : left;

        if (inputScope.homeVisualisationActive.load (std::memory_order_relaxed))
            accumulateInputScope (inputScope, left, right);

        float playerLeft = 0.0f, playerRight = 0.0f, auditionGain = 0.0f;
        if (playing)
        {
            filePlayer.next (playerLeft, playerRight);
            auditionGain = filePlayer.envelope.load (std::memory_order_relaxed);
            if (auditionThroughEffects)
            {
                left += (playerLeft - left) * auditionGain;
                right += (playerRight - right) * auditionGain;
            }
        }
        const float dryLeft = left;
        const float dryRight = right;

        float carrierSample = 0.0f;
        if (carrierChannels == 1)
            carrierSample = carrier[0][n];
        else if (carrierChannels == 2)
            carrierSample = 0.5f * (carrier[0][n] + carrier[1][n]);

        const auto peaks = engine.tick (left, right, carrierSample, carrierChannels > 0, hostBypassed);
        inputPeak = peaks.first > inputPeak ? peaks.first : inputPeak;

        if (playing && ! auditionThroughEffects)
        {
            const float w = auditionGain * (1.0f - engine.bleepFade);
            left += (playerLeft - left) * w;
            right += (playerRight - right) * w;
        }

        // Plain comparisons: the libm calls of fmin/fmax cost more than the rest of this loop.
        if (mode == 0)
            fadeGain = fadeGain + fadeStep < 1.0f ? fadeGain + fadeStep : 1.0f;
        else
            fadeGain = fadeGain - fadeStep > 0.0f ? fadeGain - fadeStep : 0.0f;
        left *= fadeGain;
        right *= fadeGain;

        if (recording)
            takeRecorder.push (dryLeft, dryRight, left, right);

        if (outLeft != nullptr)
            outLeft[n] = left;
        if (outRight != nullptr)
            outRight[n] = right;
        const float magnitude = std::fabs (left) > std::fabs (right) ? std::fabs (left) : std::fabs (right);
        outputPeak = magnitude > outputPeak ? magnitude : outputPeak;
    }

    if (recording)
        takeRecorder.endBlock();
    blockInputPeak = inputPeak;
    if (playing)
        filePlayer.endBlock();
    if (! buffer.hasBeenCleared())
        for (int c = outputs; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, 0, samples);
    meters.push ({ inputPeak, outputPeak });
    publishReadouts();
    if (samples > 0)
        blockCounter.fetch_add (1, std::memory_order_acq_rel);
    midi.clear();
    if (mode == 1 && fadeGain == 0.0f)
        processingMode.store (2, std::memory_order_release);
}

void Processor::deliverMidi (const std::uint8_t* data) noexcept
{
    const int status = data[0];
    const int number = data[1];
    const int channelFilter = static_cast<int> (audioStateCopy[ui::midiChannel]);
    const bool controller = (status & 0xF0) == 0xB0;
    const bool channelPasses = channelFilter == 0 || (status & 0x0F) == channelFilter - 1;
    if (channelPasses || (controller && (number == 120 || number == 123)))
        voiceEngine->deliverMidi (status, number, data[2]);

    if (controller && number <= 119 && channelPasses)
    {
        // Unsigned arithmetic: the event count wraps instead of overflowing.
        const auto previous = static_cast<std::uint32_t> (lastControllerWord.load (std::memory_order_relaxed));
        const auto word = ((previous & ~0xFFu) | static_cast<std::uint32_t> (number)) + 256u;
        lastControllerWord.store (static_cast<std::int32_t> (word), std::memory_order_release);
    }
}

void Processor::publishReadouts() noexcept
{
    const auto& engine = *voiceEngine;
    const auto& reducer = engine.noiseReducer;
    peakGuardDb.store (gainDb (engine.peakGuard.gain(), 1.0e-8f), std::memory_order_release);
    inputPitchHz.store (engine.latestFrame.hz, std::memory_order_release);
    inputClarity.store (engine.latestFrame.clarity, std::memory_order_release);
    targetNote.store (engine.pitchCorrection.targetNote(), std::memory_order_release);
    carrierFallback.store (engine.carrierMissing, std::memory_order_release);
    correctionCents.store (static_cast<float> (engine.pitchCorrection.correction() * 100.0), std::memory_order_release);
    expanderReductionDb.store (-gainDb (engine.inputCleanup.expanderGain(), 1.0e-9f), std::memory_order_release);
    rmsMatchDb.store (gainDb (engine.rmsMatcher.gain(), 1.0e-9f), std::memory_order_release);
    wetDuckDb.store (-gainDb (engine.effects.wetDuckGain(), 1.0e-9f), std::memory_order_release);
    tempoInUse.store (static_cast<float> (engine.tempoInUse), std::memory_order_release);
    pitchStatus.store (engine.pitchStatus, std::memory_order_release);
    const auto learnState = reducer.measurementState();
    noiseLearnState.store (learnState, std::memory_order_release);
    noiseLearnProgress.store (learnState == 1 ? reducer.measuringProgress() : 0.0f, std::memory_order_release);
    noiseReductionDb.store (reducer.reductionDb(), std::memory_order_release);
    const auto& radio = engine.radioScene;
    const double radioQuiet = static_cast<double> (radio.quietSamples()) - radio.latencySamples();
    radioPhase.store (radio.gateState(), std::memory_order_release);
    radioPhaseSeconds.store (static_cast<float> (std::max (0.0, radioQuiet / radio.rate())), std::memory_order_release);
    radioClosingCue.store (radio.lastClosingVariant(), std::memory_order_release);

    const auto id = static_cast<std::int32_t> (reducer.measurementNumber());
    if (id != engineMeasurementId && noiseCommand.load (std::memory_order_acquire) == appliedNoiseCommand)
    {
        engineMeasurementId = id;
        const auto& bands = reducer.bandLevels();
        for (std::size_t i = 0; i < measuredNoiseBands.size(); ++i)
            measuredNoiseBands[i].store (bands[i], std::memory_order_relaxed);
        noiseCommandAtMeasurement.store (appliedNoiseCommand, std::memory_order_release);
        noiseMeasurementCount.fetch_add (1, std::memory_order_acq_rel);
    }
}

void Processor::processMultiPerson (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int mode, bool,
                                    Parameters, double hostTempo) noexcept
{
    // The multi-person block is not built yet: a scene is set up and torn down
    // by configureCore, and while it is installed its output is silence.
    sceneEngine->setHostTempo (hostTempo);
    silence (buffer);
    midi.clear();
    meters.push ({});
    if (buffer.getNumSamples() > 0)
        blockCounter.fetch_add (1, std::memory_order_acq_rel);
    if (mode == 1)
    {
        fadeGain = 0.0f;
        processingMode.store (2, std::memory_order_release);
    }
}

//==============================================================================
double Processor::getTailLengthSeconds() const
{
    if (multiPersonActive.load (std::memory_order_acquire))
        return sceneTailSeconds;

    const ui::State s = audioState();
    const auto on = [&s] (ui::Key key) { return s[key] > 0.5f; };
    const double tempoRead = tempoInUse.load (std::memory_order_acquire);
    const double tempo = std::isfinite (tempoRead) ? std::clamp (tempoRead, 20.0, 300.0) : 120.0;
    constexpr double lnThousandth = -6.907755278982137;
    constexpr double lnTenThousandth = -9.210340371976182;

    double tail = on (ui::vectorEnabled) ? 5.0 : 1.0;
    if (on (ui::fxDelayEnabled))
    {
        double time = s[ui::fxDelayTime] * 0.001;
        if (on (ui::fxDelaySync))
        {
            static constexpr std::array<double, 9> division { 4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 1.5, 0.75, 1.0 / 3.0 };
            const double beat = std::isfinite (tempoRead) && tempoRead < 20.0 ? 3.0 : 60.0 / tempo;
            time = beat * division[static_cast<std::size_t> (std::clamp (static_cast<int> (s[ui::fxDelayDivision]), 0, 8))];
        }
        const double f = s[ui::fxDelayFeedback] / 100.0;
        const double repeats = f > 0.0 ? std::ceil (lnThousandth / std::log (f)) + 1.0 : 1.0;
        tail += time * repeats;
    }
    if (on (ui::fxReverbEnabled))
        tail += std::ceil (lnThousandth / std::log (0.4 + 0.0052 * s[ui::fxReverbDecay])) * 0.05 + 0.2
                + 0.001 * s[ui::fxReverbPredelay];
    if (on (ui::liquidEnabled))
        tail += 5.0;
    if (on (ui::orbitalEnabled))
    {
        const double f = s[ui::orbitalFeedback] * 0.01;
        const double repeats = f > 0.0 ? std::ceil (lnTenThousandth / std::log (f)) + 1.0 : 1.0;
        tail += s[ui::orbitalDelay] * 0.001 * repeats;
    }
    if (on (ui::aftervoiceEnabled))
        tail += s[ui::aftervoiceDecay] + 0.15;
    if (s[ui::radioSquelch] > 0.0f)
        tail += 0.4;
    if (on (ui::radioSceneEnabled))
    {
        const double hold = s[ui::radioSceneShortHold] >= 1.0f ? s[ui::radioSceneShortHold] * 0.25 : s[ui::radioSceneHold];
        tail += hold + 1.5;
    }
    tail += dsp::SpatialFX::tailLength (s, tempo);

    game::ScenarioSettings scenario;
    if (on (ui::scenarioEnabled))
    {
        scenario.type = static_cast<game::Scenario> (static_cast<std::uint32_t> (s[ui::scenarioType]));
        scenario.amount = s[ui::scenarioAmount];
        scenario.distance = s[ui::scenarioDistance];
        scenario.occlusion = s[ui::scenarioOcclusion];
        scenario.room = s[ui::scenarioRoom];
        scenario.signal = s[ui::scenarioSignal];
    }
    tail += game::recommendedTail (scenario);

    return std::isfinite (tail) ? std::clamp (tail, 1.0, 1200.0) : 1200.0;
}

//==============================================================================
void Processor::sendNoiseCommand (int operation) noexcept
{
    noiseCommand.store (++noiseCommandSequence * 4 + operation);
}

void Processor::resetDefaults (ui::Section section)
{
    ui::State state = getInterfaceState();
    state.reset (section);
    const Parameters present = snapshot();
    if (section == ui::Section::noise)
        sendNoiseCommand (3);
    else if (section == ui::Section::all)
        setFoundationParameters ({});
    else if (section == ui::Section::input)
        setFoundationParameters ({ 0.0f, present.outputGainDb, present.bypass });
    else if (section == ui::Section::master)
        setFoundationParameters ({ present.inputGainDb, 0.0f, present.bypass });
    setInterfaceState (state);
}

void Processor::captureStandaloneTone (const float* left, const float* right, int count, double sampleRate) noexcept
{
    if (processingMode.load (std::memory_order_acquire) == 0 && ! multiPersonActive.load (std::memory_order_acquire))
        toneCapture.capture (sampleRate, left, right, count);
}

//==============================================================================
void Processor::parameterChanged (const juce::String&, float) { interfaceGeneration.fetch_add (1); }

//==============================================================================
void Processor::setInterfaceState (const ui::State& state)
{
    if (! state.valid())
        return;

    {
        const juce::ScopedLock lock (interfaceLock);
        interfaceState = state;
        for (std::size_t i = 0; i < noiseMirror.size(); ++i)
            noiseMirror[i].store (state[static_cast<ui::Key> (ui::privateNoiseReady + i)], std::memory_order_release);
    }

    // Outside the lock: every set calls back into parameterChanged.
    for (const auto& row : ui::specifications())
    {
        if (rawParameters[row.key] == nullptr)
            continue;
        auto* parameter = parameterTree.getParameter (row.id);
        const float normalised = parameter->convertTo0to1 (state[row.key]);
        if (std::fabs (normalised - parameter->getValue()) > 1.0e-7f)
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (normalised);
            parameter->endChangeGesture();
        }
    }

    interfaceGeneration.fetch_add (1);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

ui::State Processor::getInterfaceState() const
{
    const juce::ScopedLock lock (interfaceLock);
    ui::State state = interfaceState;
    for (const auto& row : ui::specifications())
        if (const auto* raw = rawParameters[row.key])
            state.set (row.key, raw->load (std::memory_order_relaxed));
    for (std::size_t i = 0; i < noiseMirror.size(); ++i)
        state.set (static_cast<ui::Key> (ui::privateNoiseReady + i), noiseMirror[i].load (std::memory_order_acquire));
    if (state.noteMask() == 0)
        state.set (ui::scaleNote0, 1.0f);
    return state;
}

Parameters Processor::snapshot() const
{
    Parameters parameters;
    parameters.inputGainDb = inputGainValue->load();
    parameters.outputGainDb = outputGainValue->load();
    const float bypass = bypassValue->load();
    parameters.bypass = std::isfinite (bypass) && bypass >= 0.5f;
    return parameters;
}

void Processor::setFoundationParameters (Parameters parameters)
{
    const auto set = [this] (const juce::String& id, float plain)
    {
        auto* parameter = parameterTree.getParameter (id);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        parameter->endChangeGesture();
    };
    set (inputGainId, std::isfinite (parameters.inputGainDb) ? parameters.inputGainDb : 0.0f);
    set (outputGainId, std::isfinite (parameters.outputGainDb) ? parameters.outputGainDb : 0.0f);
    set (bypassId, parameters.bypass ? 1.0f : 0.0f);
}

//==============================================================================
Preset Processor::capturePreset (const juce::String& name) const
{
    Preset preset;
    preset.uuid = juce::Uuid().toString();
    preset.name = name;
    preset.author = "User";
    preset.category = "User";
    preset.description = "Local vocal processing snapshot";
    preset.state = getInterfaceState();
    preset.parameters = snapshot();
    return preset;
}

juce::Result Processor::importPreset (const juce::File& file)
{
    Preset preset;
    if (auto loaded = PresetStore::load (file, preset); loaded.failed())
        return loaded;

    // A file from another machine brings its sound, never this user's MIDI
    // channel, latency mode, noise profile or favourites.
    preset.state.preservePreferencesFrom (getInterfaceState());

    // Reported to the host as one change each, without gestures: no user is dragging.
    const auto set = [this] (const juce::String& id, float plain)
    {
        auto* parameter = parameterTree.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    };
    set (inputGainId, preset.parameters.inputGainDb);
    set (outputGainId, preset.parameters.outputGainDb);
    set (bypassId, preset.parameters.bypass ? 1.0f : 0.0f);
    setInterfaceState (preset.state);
    return juce::Result::ok();
}

juce::Result Processor::ensureBrowserPreferences()
{
    auto& store = browserPreferences;
    if (store.loadAttempted)
    {
        editorScale = store.uiScale;
        return store.saveAllowed ? juce::Result::ok() : juce::Result::fail (store.lastError);
    }

    const auto file = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile (PresetStore::product)
                          .getChildFile ("preset-browser.json");
    const bool firstRun = ! file.existsAsFile();
    const auto result = store.load (file);
    if (result.wasOk())
        editorScale = store.uiScale;

    // The favourite flags of the state predate the browser file: they become
    // favourites once, and the next save writes them.
    if (firstRun)
    {
        const auto state = getInterfaceState();
        for (int index = 0; index <= 290 && store.favorites.size() < BrowserStore::maxFavorites; ++index)
            if (state.favorite (index))
                store.favorites.addIfNotAlreadyThere (PresetStore::factory (index).uuid);
    }
    return result;
}
} // namespace talvery

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The processor is declared 64-byte aligned (its cache-line transports), so
    // this new takes the aligned allocation path.
    static_assert (alignof (talvery::Processor) >= 64);
    return new talvery::Processor();
}
