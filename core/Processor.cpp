#include "core/Processor.h"

#include "core/FactoryPresets.h"
#include "editor/Editor.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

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
namespace
{
constexpr std::align_val_t engineAlignment { alignof (dsp::VocalEngine) > __STDCPP_DEFAULT_NEW_ALIGNMENT__
                                                 ? alignof (dsp::VocalEngine)
                                                 : __STDCPP_DEFAULT_NEW_ALIGNMENT__ };

// The engine is one large plain object; it is built on zero-filled memory so
// that no byte of it, padding included, is ever indeterminate.
std::unique_ptr<dsp::VocalEngine, Processor::EngineDeleter> allocateEngine()
{
    void* memory = ::operator new (sizeof (dsp::VocalEngine), engineAlignment);
    std::memset (memory, 0, sizeof (dsp::VocalEngine));
    try
    {
        return std::unique_ptr<dsp::VocalEngine, Processor::EngineDeleter> (new (memory) dsp::VocalEngine());
    }
    catch (...)
    {
        ::operator delete (memory, engineAlignment);
        throw;
    }
}
} // namespace

void Processor::EngineDeleter::operator() (dsp::VocalEngine* engine) const noexcept
{
    if (engine == nullptr)
        return;
    engine->~VocalEngine();
    ::operator delete (engine, engineAlignment);
}

Processor::Processor()
    : juce::AudioProcessor (busesProperties()),
      parameterTree (*this, nullptr, "FoundationParameters", createParameterLayout()),
      inputGainValue (parameterTree.getRawParameterValue (inputGainId)),
      outputGainValue (parameterTree.getRawParameterValue (outputGainId)),
      bypassValue (parameterTree.getRawParameterValue (bypassId))
{
    voiceEngine = allocateEngine();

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

double Processor::getTailLengthSeconds() const { return 1.0; }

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
void Processor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const juce::ScopedLock lock (coreLock);
    takeRecorder.stop();
    filePlayer.stop (true);
    hostSampleRate.store (sampleRate);
    hostBlockSize.store (maximumBlockSize > 0 ? maximumBlockSize : 512);
    configureInputScope (inputScope, sampleRate);
    meters.reset();
}

void Processor::releaseResources()
{
    const juce::ScopedLock lock (coreLock);
    hostSampleRate.store (0.0);
    takeRecorder.stop();
    filePlayer.stop (true);
}

void Processor::reset() {}

void Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { passThrough (buffer, midi); }

void Processor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { passThrough (buffer, midi); }

void Processor::passThrough (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    midi.clear();

    const int samples = buffer.getNumSamples();
    const int inputs = getMainBusNumInputChannels();
    const int outputs = getMainBusNumOutputChannels();
    if (buffer.getNumChannels() < juce::jmax (inputs, outputs) || inputs < 1 || outputs < 1)
    {
        buffer.clear();
        return;
    }

    Peaks peaks;
    for (int c = 0; c < inputs; ++c)
    {
        auto* data = buffer.getWritePointer (c);
        for (int i = 0; i < samples; ++i)
        {
            const float x = std::isfinite (data[i]) ? data[i] : 0.0f;
            data[i] = x;
            peaks.input = std::fmax (peaks.input, std::fabs (x));
        }
    }
    // A mono input feeds both sides; a wider main input keeps its first two channels.
    for (int c = inputs; c < outputs; ++c)
        buffer.copyFrom (c, 0, buffer, 0, 0, samples);
    peaks.output = peaks.input;
    if (inputs > outputs)
    {
        peaks.output = 0.0f;
        for (int c = 0; c < outputs; ++c)
            peaks.output = std::fmax (peaks.output, buffer.getMagnitude (c, 0, samples));
    }

    blockInputPeak = peaks.input;
    meters.push (peaks);
    if (samples > 0)
        blockCounter.fetch_add (1, std::memory_order_relaxed);
}

//==============================================================================
void Processor::parameterChanged (const juce::String&, float) { interfaceGeneration.fetch_add (1); }

void Processor::timerCallback() {}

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
} // namespace talvery

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The processor is declared 64-byte aligned (its cache-line transports), so
    // this new takes the aligned allocation path.
    static_assert (alignof (talvery::Processor) >= 64);
    return new talvery::Processor();
}
