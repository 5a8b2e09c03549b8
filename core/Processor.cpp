/*
 * Runs the plug-in's audio processor. It builds host parameters from the interface specification
 * rows, saves and restores sessions, and renders each block through one of two engines: the
 * single-voice engine, or a scene engine with one lane per input when multi-person settings are
 * enabled. Other threads reach the audio thread only through atomics: interface edits bump
 * interfaceGeneration, scene edits bump sceneGeneration and laneMixerSequence, and noise commands
 * carry a sequence number. The integer processingMode drives rebuilds: 0 runs, 1 fades out, 2
 * waits for the 30 Hz timer to call configureCore under coreLock, 3 marks configuration or
 * release, and 4 a failed setup. Blocks in modes 2 to 4 are silenced, and readouts flow back
 * through atomics.
 */
#include "core/Processor.h"

#include "core/FactoryPresets.h"
#include "core/Foundation.h"
#include "core/ProcessorState.h"
#include "editor/Editor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace talvery
{
namespace
{
// ID of the input gain foundation parameter. It lives outside the specification rows and is used
// both when the layout is built and when the raw value is looked up, so both places must use this
// same string.
const juce::String inputGainId { "input.gain_db" };

// Hands a block's MIDI on as the samples reach each event's position: at most
// `limit` events, then the engine panics and the rest of the block is dropped.
template <typename Deliver, typename Panic>
class BlockMidi
{
public:
    // Holds iterators into the host's MidiBuffer, so that buffer must outlive this object and stay
    // unchanged while events are delivered. The limit counts every event taken, including short
    // ones that are not delivered.
    BlockMidi (const juce::MidiBuffer& midi, int eventLimit, Deliver deliverTo, Panic panicWith) noexcept
        : event (midi.cbegin()), end (midi.cend()), limit (eventLimit), deliver (deliverTo), panic (panicWith)
    {
    }

    // The sample position of the next event still to deliver (INT_MAX if none).
    int nextPosition() const noexcept
    {
        // Once the limit has been reached this also returns INT_MAX. forEachStretch then stops
        // splitting at the undelivered events and cuts stretches only by length and by the block's
        // end.
        return taking && event != end ? (*event).samplePosition : std::numeric_limits<int>::max();
    }

    // Delivers every event at or before sample n.
    void upTo (int n) noexcept
    {
        // Events are taken in buffer order, and the iterator moves before the limit check. The
        // event that reaches the limit is therefore itself delivered before the panic.
        while (taking && event != end)
        {
            const auto message = *event;
            if (message.samplePosition > n)
                break;
            ++event;
            ++taken;
            // Messages shorter than three bytes are skipped, but they still count toward the
            // limit, because taken grows before this test.
            if (message.numBytes >= 3)
                deliver (message.data);
            // Example: with limit 4 and six events at or before n, the fourth event is delivered
            // and panic runs once. The last two events are never delivered in this block.
            if (taken == limit)
            {
                panic();
                taking = false;
            }
        }
    }

private:
    juce::MidiBufferIterator event, end;
    int limit;
    // Events taken so far, delivered or skipped. It is compared with limit for equality after
    // being raised, so a limit of zero or less is never reached and never triggers the panic.
    int taken = 0;
    // Cleared once the limit is reached. From then on upTo does nothing and nextPosition reports
    // no further events.
    bool taking = true;
    Deliver deliver;
    Panic panic;
};

// Calls `stretch (start, length)` for the block's stretches in order. Each
// ends at the next MIDI event (the events due at its start are delivered
// before it), after at most `longest` samples and at the block's end.
template <typename Deliver, typename Panic, typename Stretch>
void forEachStretch (BlockMidi<Deliver, Panic>& blockMidi, int samples, int longest, Stretch&& stretch) noexcept
{
    // Example with samples 256 and longest 64, and events at 10, 10 and 100. The stretches are
    // 0–10, then both events at 10 are delivered and the stretch runs 10–74. Then come 74–100,
    // then the event at 100 is delivered, then 100–164, 164–228 and 228–256.
    for (int start = 0; start < samples;)
    {
        blockMidi.upTo (start);
        // The max with start + 1 keeps every stretch at least one sample long. Because start is
        // below samples inside the loop, end is always greater than start and the loop advances.
        const int end = std::min ({ samples, start + longest, std::max (blockMidi.nextPosition(), start + 1) });
        stretch (start, end - start);
        start = end;
    }
}

// The sidechain sample n: one channel, or the mean of two.
float carrierAt (const float* const (&carrier)[2], int channels, int n) noexcept
{
    // Any channel count other than one or two, including zero when no carrier bus is usable,
    // yields silence. Callers pass carrierChannels, so only the pointers that were actually set
    // are read.
    if (channels == 1)
        return carrier[0][n];
    if (channels == 2)
        return 0.5f * (carrier[0][n] + carrier[1][n]);
    return 0.0f;
}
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
    // A row becomes a host bool parameter only when it spans exactly 0 to 1 in steps of 1 and is
    // not one of the stepped-float switches. Every other audio row becomes a float parameter on a
    // grid range.
    return row.minimum == 0.0f && row.maximum == 1.0f && row.step == 1.0f && ! staysSteppedFloat (row.key);
}

// The shortest decimal that reads back as this float: 0.1f -> 0.1.
double decimalOf (float value) noexcept
{
    // The buffer's last byte is kept back from to_chars so the terminator always fits. to_chars
    // writes the shortest text that reads back as the same float, and strtod turns that text into
    // the nearest double. So 0.1f becomes the double 0.1, not 0.100000001490116.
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
    // Start and interval are taken as decimals, so grid points are computed as start + k *
    // interval in double and rounded to float only once.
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
            // Written as not-greater-than so that a NaN value snaps to the minimum instead of
            // passing through the grid arithmetic.
            if (! (value > lo))
                return lo;
            if (value >= hi)
                return hi;
            if (interval > 0.0)
            {
                // Nearest grid index, rounding half up. With minimum -24, step 0.01 and value 2.0:
                // (2 + 24) / 0.01 + 0.5 = 2600.5, the floor is 2600, and -24 + 2600 * 0.01 gives
                // 2.0.
                const double k = std::floor ((static_cast<double> (value) - start) / interval + 0.5);
                value = static_cast<float> (start + k * interval);
            }
            // Clamped again because a grid point rounded to float can land just outside the range
            // ends.
            return value < lo ? lo : (value > hi ? hi : value);
        });
    // The float interval is still stored on the range so the parameter reports its step size.
    // Snapping itself goes through the lambda above.
    range.interval = step;
    return range;
}

// Both gain parameters span -24 to +24 dB on a 0.01 dB grid, 4800 steps, with 0 dB as default and
// version hint 1.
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
    // Bus 0 is the main input, enabled by default; bus 1 is the carrier input, disabled by
    // default. Scene inputs follow as mono buses from index 2, and their names count from 3, so
    // each name matches its bus position counted from one.
    auto buses = BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                     .withInput ("Vocoder Carrier", juce::AudioChannelSet::stereo(), false);
    for (int i = 0; i < sceneInputCount; ++i)
        buses = buses.withInput ("Scene Input " + juce::String (i + 3), juce::AudioChannelSet::mono(), false);
    return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

juce::AudioProcessorValueTreeState::ParameterLayout Processor::createParameterLayout()
{
    // The three foundation parameters come first. Every row for which isAudioControl holds
    // follows, in specification order, with version hint 2 and the name "id / name".
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (gainParameter (inputGainId, "Input Gain"));
    layout.add (gainParameter (outputGainId, "Output Gain"));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypassId, 1 }, "Bypass", false));

    for (const auto& row : ui::specifications())
    {
        // Rows that are not audio controls get no host parameter. The constructor then finds no
        // raw value for them, and their values live only in interfaceState.
        if (! ui::isAudioControl (row.key))
            continue;
        const juce::ParameterID id { row.id, 2 };
        const auto name = juce::String (row.id) + " / " + row.name;
        if (isBoolRow (row))
        {
            layout.add (std::make_unique<juce::AudioParameterBool> (id, name, row.defaultValue > 0.5f, juce::AudioParameterBoolAttributes()));
            continue;
        }
        // The row's unit becomes the label. Keys that would rebuild the engine or re-route MIDI
        // are hidden from host automation.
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
    // Allocated before anything reads it. setInterfaceState below, and later configureCore,
    // process and publishReadouts, dereference voiceEngine without a null check.
    voiceEngine = dsp::allocateEngine();

    for (const auto& row : ui::specifications())
    {
        // getRawParameterValue gives null for rows without a host parameter. rawParameters keeps
        // that null, and audioState, getInterfaceState and setInterfaceState test it to skip the
        // row.
        auto* raw = parameterTree.getRawParameterValue (row.id);
        rawParameters[row.key] = raw;
        if (raw != nullptr)
            parameterTree.addParameterListener (row.id, this);
    }

    // Entry 0 mirrors the noise-ready flag and is left as it is. The band entries start at -120
    // until setInterfaceState below overwrites the whole mirror from the factory state.
    for (std::size_t i = 1; i < noiseMirror.size(); ++i)
        noiseMirror[i].store (-120.0f, std::memory_order_release);

    // The factory state of preset 0 becomes the starting interface state. This also pushes its
    // values into the host parameters.
    setInterfaceState (ui::factoryState (0));
    setLatencySamples (reportedLatency);
    // At 30 Hz the timer copies finished noise measurements into the state and carries out pending
    // engine rebuilds.
    startTimerHz (30);
}

Processor::~Processor()
{
    // The timer stops first, so no timerCallback can start configureCore during destruction. The
    // listeners are then removed under coreLock, which waits for any prepare, release or timer
    // rebuild still holding it.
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
// A single fixed program: the host's program calls are accepted and ignored.
int Processor::getNumPrograms() { return 1; }
int Processor::getCurrentProgram() { return 0; }
void Processor::setCurrentProgram (int) {}
const juce::String Processor::getProgramName (int) { return "Default"; }
void Processor::changeProgramName (int, const juce::String&) {}

// Hands the bypass parameter to the host. A host-side bypass then arrives through
// processBlockBypassed, while process reads the parameter's own value into the foundation.
juce::AudioProcessorParameter* Processor::getBypassParameter() const { return parameterTree.getParameter (bypassId); }

juce::AudioProcessorEditor* Processor::createEditor() { return new Editor (*this, juce::File()); }

//==============================================================================
void Processor::getStateInformation (juce::MemoryBlock& destination)
{
    // The session holds three parts: the foundation parameters, the full interface state including
    // the private noise keys, and the multi-person settings read under sceneLock.
    const Parameters foundation = snapshot();
    const ui::State state = getInterfaceState();
    const scene::Settings settings = multiPersonSettings();
    const auto bytes = writeProcessorState (foundation, state, settings);
    destination.reset();
    destination.append (bytes.data(), bytes.size());
}

namespace
{
// Starts with default parameters and the legacy flag set. validStateInformation and
// setStateInformation both start from this value, so the two agree on what they accept.
RestoredState freshRestoredState()
{
    RestoredState restored;
    restored.parameters = {};
    restored.legacy = true;
    return restored;
}
} // namespace

bool Processor::validStateInformation (const void* data, int size) const
{
    // Parses into a throwaway value, so checking data changes nothing in the processor.
    auto scratch = freshRestoredState();
    return readProcessorState (data, size, scratch);
}

void Processor::setStateInformation (const void* data, int size)
{
    auto restored = freshRestoredState();
    // Data the reader rejects leaves the processor exactly as it was.
    if (! readProcessorState (data, size, restored))
        return;

    // If the legacy flag is still set after reading, every listed module switch is turned off in
    // the restored state before it is applied.
    if (restored.legacy)
        for (const auto key : { ui::pitchEnabled, ui::voiceEnabled, ui::ensembleEnabled, ui::characterEnabled,
                                ui::vectorEnabled, ui::fxEqEnabled, ui::fxCompEnabled, ui::fxDeessEnabled,
                                ui::fxSatEnabled, ui::fxChorusEnabled, ui::fxDelayEnabled, ui::fxReverbEnabled })
            restored.state.set (key, 0.0f);

    // A restore is no user gesture: each parameter is set and reported once.
    const auto set = [this] (const juce::String& id, float plain)
    {
        auto* parameter = parameterTree.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    };
    // The foundation is applied first and the interface state second. The scene settings go last
    // and are ignored if invalid or identical to the stored ones.
    set (inputGainId, restored.parameters.inputGainDb);
    set (outputGainId, restored.parameters.outputGainDb);
    set (bypassId, restored.parameters.bypass ? 1.0f : 0.0f);
    setInterfaceState (restored.state);
    storeMultiPersonSettings (restored.settings);
}

//==============================================================================
scene::Settings Processor::multiPersonSettings() const
{
    // Returned by value under sceneLock, so the caller gets a consistent copy even while another
    // thread is storing.
    const juce::ScopedLock lock (sceneLock);
    return storedSceneSettings;
}

void Processor::storeMultiPersonSettings (const scene::Settings& settings)
{
    // Callers check first; an invalid scene stored here would make every saved
    // session that carries it unreadable.
    if (! settings.valid())
        return;

    {
        const juce::ScopedLock lock (sceneLock);
        const auto& stored = storedSceneSettings;
        // Identical settings return early, without bumping any counter or notifying the host.
        if (settings.enabled == stored.enabled && settings.count == stored.count && settings.lanes == stored.lanes)
            return;

        // mixerOnly stays true when only trim, pan or mute differ: the enabled flag is the same
        // and, if enabled, so are the count and each lane's input and preset. Two disabled
        // settings also count as mixer-only, so no rebuild follows.
        bool mixerOnly = settings.enabled == stored.enabled;
        if (mixerOnly && settings.enabled)
        {
            mixerOnly = settings.count == stored.count;
            for (std::uint32_t i = 0; mixerOnly && i < settings.count; ++i)
                mixerOnly = settings.lanes[i].input == stored.lanes[i].input && settings.lanes[i].preset == stored.lanes[i].preset;
        }

        storedSceneSettings = settings;
        // laneMixerSequence is odd while the lane atomics are being written and even afterwards.
        // updateSceneMixer ignores odd values and rereads the sequence after copying, so a
        // half-written mixer is never applied. Example: 4 becomes 5 here and 6 below.
        laneMixerSequence.fetch_add (1);
        // Every lane slot is written, including lanes beyond settings.count.
        for (std::size_t i = 0; i < laneMixer.size(); ++i)
        {
            laneMixer[i].trimDb.store (settings.lanes[i].trim);
            laneMixer[i].pan.store (settings.lanes[i].pan);
            laneMixer[i].mute.store (settings.lanes[i].mute);
        }
        // Any change of enabled flag, count, input or preset bumps sceneGeneration. In mode 0,
        // process turns that into a fade-out and a timer rebuild.
        if (! mixerOnly)
            sceneGeneration.fetch_add (1);
        laneMixerSequence.fetch_add (1);
    }
    // Called after the lock is released, telling the host that non-parameter state changed.
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

//==============================================================================
bool Processor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto& inputs = layout.inputBuses;
    // Accepts between one and eight input buses and exactly one output bus.
    if (inputs.size() < 1 || inputs.size() > 8 || layout.outputBuses.size() != 1)
        return false;

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // The carrier bus may be disabled, mono or stereo.
    if (inputs.size() > 1 && ! inputs[1].isDisabled() && inputs[1] != mono && inputs[1] != stereo)
        return false;
    // When hostKeepsLoadTimeChannelCounts is set, a mono main input or a mono carrier is refused.
    if (hostKeepsLoadTimeChannelCounts && (inputs[0] == mono || (inputs.size() > 1 && inputs[1] == mono)))
        return false;

    bool sceneInputEnabled = false;
    // Buses from index 2 are scene inputs. Each must be disabled or mono.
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
    // Scene inputs are only combined with a main input of one or two channels. This matches
    // processMultiPerson and multiPersonInputMask, which ignore scene buses beside a wider main
    // input.
    if (sceneInputEnabled && mainIn.size() > 2)
        return false;

    // Mono in may go to mono or stereo out, stereo in only to stereo, and a discrete layout of 3
    // to 8 channels only to stereo. Example: discrete 5 in with stereo out passes, discrete 5 in
    // with mono out fails.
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
// The keys whose values form the configuration word. A change in any of them makes process fade
// out and the timer rebuild the engine.
constexpr std::array<ui::Key, 5> rebuildKeys { ui::engineLatencyMode, ui::masterPeakGuard, ui::inputNoiseEnabled,
                                               ui::enginePitchMethod, ui::engineStudioWindow };

std::int32_t wordOf (const std::array<std::int32_t, 5>& values) noexcept
{
    // Packs the five values into bits 0 to 4 in key order. Example: latency mode 1, peak guard 0,
    // noise 1, pitch method 0 and studio window 0 give 1 | 4 = 5.
    return values[0] | (values[1] << 1) | (values[2] << 2) | (values[3] << 3) | (values[4] << 4);
}

float gainDb (float gain, float floor) noexcept
{
    // The floor stops log10 of zero or negative gains. With floor 1e-8 a gain of 0 reads -160 dB;
    // with 1e-9 it reads -180 dB.
    return 20.0f * std::log10 (std::fmax (gain, floor));
}

void silence (juce::AudioBuffer<float>& buffer) noexcept
{
    // Skips the clear when the buffer already reports that it is silent.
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

// Unlike configurationWord, this reads the live host parameters. It falls back to the row default
// when a key has no parameter or holds a non-finite value, then clamps to the row range and
// rounds. It can be compared with appliedConfiguration from any thread without interfaceLock.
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

// Built from atomics only, without interfaceLock, so the audio thread can call it. Keys without a
// host parameter keep what a fresh State holds, except the private noise keys, which come from
// noiseMirror.
ui::State Processor::audioState() const noexcept
{
    ui::State state;
    for (const auto& row : ui::specifications())
        if (const auto* raw = rawParameters[row.key])
            state.set (row.key, raw->load (std::memory_order_acquire));
    for (std::size_t i = 0; i < noiseMirror.size(); ++i)
        state.set (static_cast<ui::Key> (ui::privateNoiseReady + i), noiseMirror[i].load (std::memory_order_acquire));
    // An empty note mask gets scaleNote0 switched on, so the state handed on never has an empty
    // mask.
    if (state.noteMask() == 0)
        state.set (ui::scaleNote0, 1.0f);
    return state;
}

bool Processor::processingModePending() const noexcept
{
    // Mode 4 reports nothing pending, since only a scene change makes the timer retry a failed
    // setup; modes 1 to 3 are mid-rebuild. In mode 0, a pending change is a new scene generation,
    // or an unapplied mixer sequence while a scene runs, or otherwise a rebuild key that differs
    // from the applied word.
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
    // Holds coreLock so the timer cannot rebuild at the same time. Recorder and player stop
    // because the engine they follow is about to change.
    const juce::ScopedLock lock (coreLock);
    takeRecorder.stop();
    filePlayer.stop (true);
    hostSampleRate.store (sampleRate, std::memory_order_release);
    // A host that reports no positive block size is treated as 512 samples for the scene budget.
    hostBlockSize.store (maximumBlockSize > 0 ? maximumBlockSize : 512, std::memory_order_release);
    configureInputScope (inputScope, sampleRate);
    configureCore (sampleRate, false);
}

void Processor::configureCore (double sampleRate, bool fromTimer)
{
    // Mode 3 is set first: process silences its blocks and reset raises no requests while the
    // engines are replaced. Both callers hold coreLock.
    processingMode.store (3, std::memory_order_release);
    configuredSampleRate = sampleRate;
    // Forces process to rebuild its state copy on its next block.
    audioStateValid = false;

    const ui::State state = audioState();

    scene::Settings settings;
    std::int32_t generation = 0;
    std::int32_t mixerSequence = 0;
    {
        // The settings and both counters are read together under sceneLock. The applied counters
        // stored at the end then match exactly the settings that were built.
        const juce::ScopedLock sceneGuard (sceneLock);
        settings = storedSceneSettings;
        generation = sceneGeneration.load (std::memory_order_acquire);
        mixerSequence = laneMixerSequence.load (std::memory_order_acquire);
    }

    // The old scene engine goes first. If the new setup fails, no scene engine remains and
    // multiPersonActive becomes false.
    sceneEngine.reset();

    bool success = false;
    try
    {
        if (settings.enabled)
        {
            if (settings.valid())
            {
                // The scene is built only if the summed cost of its lanes' factory presets fits
                // the budget for the host rate and block size, with 48 kHz used when the rate is
                // unknown. Otherwise success stays false and the mode ends at 4.
                std::int32_t cost = 0;
                for (std::uint32_t i = 0; i < settings.count; ++i)
                    cost += scene::presetCost (ui::factoryState (static_cast<int> (settings.lanes[i].preset)));
                const double rate = hostSampleRate.load (std::memory_order_acquire);
                const auto available = scene::budget (rate > 0.0 ? rate : 48000.0, hostBlockSize.load (std::memory_order_acquire));
                if (cost <= available)
                {
                    // Each lane plays its factory preset with the preset's own
                    // foundation: input 0 dB, output at the preset's trim, bypass off.
                    std::array<ui::State, scene::laneCount> states {};
                    std::array<Parameters, scene::laneCount> parameters {};
                    for (std::uint32_t i = 0; i < settings.count; ++i)
                    {
                        const Preset preset = PresetStore::factory (static_cast<int> (settings.lanes[i].preset));
                        states[i] = preset.state;
                        parameters[i] = preset.parameters;
                    }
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
            // The voice engine is prepared only when multi-person is disabled. While a scene is
            // installed, process returns before reaching the voice engine.
            success = voiceEngine->prepare (sampleRate, state, snapshot());
        }
    }
    catch (...)
    {
        // Any exception thrown while building or preparing leaves no scene engine and counts as
        // failure.
        sceneEngine.reset();
        success = false;
    }

    tempoInUse.store (state[ui::fxTempo], std::memory_order_release);
    // The applied word is stored even on failure, so later comparisons are made against the state
    // that was just tried.
    appliedConfiguration.store (configurationWord (state), std::memory_order_release);

    if (sceneEngine != nullptr)
    {
        // Ramps last 10 ms, which is 480 samples at 48 kHz. Value and target start at the current
        // foundation gains, so the first scene block does not ramp up from zero. A gain of -100 dB
        // or below becomes silence.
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

    // A timer rebuild follows a fade-out, so the new engine fades back in from 0. A host prepare
    // starts at full gain.
    fadeGain = fromTimer ? 0.0f : 1.0f;
    // fadeStep makes a full fade last 10 ms: 1 / 480 per sample at 48 kHz. The same value is the
    // fallback when the rate is not a positive finite number.
    fadeStep = std::isfinite (sampleRate) && sampleRate > 0.0 ? static_cast<float> (1.0 / (0.01 * sampleRate)) : 1.0f / 480.0f;
    // Transport tracking restarts, so the first block after a rebuild neither panics on a stop nor
    // resets on a position jump.
    positionValid = false;
    wasPlaying = false;

    // Storing the counters read above marks exactly those settings as applied. A change made
    // during this build carries a different counter and triggers another rebuild.
    appliedSceneGeneration.store (generation, std::memory_order_release);
    appliedLaneMixerSequence.store (mixerSequence, std::memory_order_release);

    sceneTailSeconds = sceneEngine != nullptr ? sceneEngine->tailSeconds() : 0.0;
    multiPersonActive.store (sceneEngine != nullptr, std::memory_order_release);
    for (auto& peak : lanePeaks)
        peak.store (0.0f, std::memory_order_relaxed);

    // A failed setup reports no latency; otherwise the installed engine's latency is reported.
    if (! success)
        setLatencySamples (0);
    else if (sceneEngine != nullptr)
        setLatencySamples (sceneEngine->latencySamples());
    else
        setLatencySamples (voiceEngine->latencySamples());

    meters.reset();
    publishIdleReadouts();

    // A host reset asked for before this configuration has nothing left to reset.
    resetRequest.store (false, std::memory_order_release);
    // Stored last with release ordering, so the audio thread sees the new engine and fields once
    // it sees mode 0.
    processingMode.store (success ? 0 : 4, std::memory_order_release);
}

void Processor::releaseResources()
{
    const juce::ScopedLock lock (coreLock);
    // A zero sample rate stops the timer from rebuilding and makes the scene budget fall back to
    // 48 kHz.
    hostSampleRate.store (0.0, std::memory_order_release);
    takeRecorder.stop();
    filePlayer.stop (true);
    // Mode 3 silences process and keeps reset from raising requests until the next prepareToPlay.
    // Pending requests are dropped and the engine is cleared here directly.
    processingMode.store (3, std::memory_order_release);
    resetRequest.store (false, std::memory_order_release);
    resetEngine();
    multiPersonActive.store (false, std::memory_order_release);
    sceneTailSeconds = 0.0;
    for (auto& peak : lanePeaks)
        peak.store (0.0f, std::memory_order_relaxed);
    meters.reset();
    publishIdleReadouts();
}

// The host may call this from any thread, also while the timer rebuilds the
// engine or the audio thread ticks it: it raises a request, which the audio
// thread carries out at its next running block. The readouts go to rest at
// once: a host that stops processing resets and then sends no block, and the
// pages must not keep showing a measurement or a transmission meanwhile.
void Processor::reset()
{
    // While mode 3 holds, the next configureCore starts from fresh engine state anyway, so no
    // request is raised.
    if (processingMode.load (std::memory_order_acquire) != 3)
    {
        resetRequest.store (true, std::memory_order_release);
        publishIdleReadouts();
    }
}

// Resets whichever engine is installed. The voice engine is reset only if it has been prepared.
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
    publishIdleReadouts();
}

void Processor::publishIdleReadouts() noexcept
{
    // Puts the live-input readouts to rest: no pitch, no target note (-1), no reduction, radio
    // phase 0 and no closing cue (-1).
    inputPitchHz.store (0.0f, std::memory_order_release);
    inputClarity.store (0.0f, std::memory_order_release);
    targetNote.store (-1, std::memory_order_release);
    // A reset ends a running measurement; the outcome of a finished one stays
    // until the engine publishes its own state again.
    auto measuring = std::int32_t { dsp::NoiseReducer::measuring };
    // Only a running measurement turns idle. If the state holds anything else, the exchange fails
    // and that state stays.
    noiseLearnState.compare_exchange_strong (measuring, dsp::NoiseReducer::idle);
    noiseLearnProgress.store (0.0f, std::memory_order_release);
    noiseReductionDb.store (0.0f, std::memory_order_release);
    radioPhase.store (0, std::memory_order_release);
    radioPhaseSeconds.store (0.0f, std::memory_order_release);
    radioClosingCue.store (-1, std::memory_order_release);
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
    // noiseMeasurementCount grows on the audio thread each time publishReadouts posts a new
    // measurement. The timer copies the bands once per new count.
    const auto count = noiseMeasurementCount.load (std::memory_order_acquire);
    // The bands are taken only if no noise command has been sent since they were posted. Otherwise
    // noiseMeasurementTaken stays behind and the check repeats on later ticks.
    if (count != noiseMeasurementTaken
        && noiseCommandAtMeasurement.load (std::memory_order_acquire) == noiseCommand.load (std::memory_order_acquire))
    {
        {
            const juce::ScopedLock lock (interfaceLock);
            // The bands go both into interfaceState and into noiseMirror, so audioState on the
            // audio thread sees them without the lock. The ready flag is set after the bands.
            for (std::size_t i = 0; i < measuredNoiseBands.size(); ++i)
            {
                const auto key = static_cast<ui::Key> (ui::privateNoiseBand0 + i);
                interfaceState.set (key, measuredNoiseBands[i].load (std::memory_order_relaxed));
                noiseMirror[1 + i].store (interfaceState[key], std::memory_order_release);
            }
            interfaceState.set (ui::privateNoiseReady, 1.0f);
            noiseMirror[0].store (1.0f, std::memory_order_release);
            noiseMeasurementTaken = count;
            // Bumped so process rebuilds its state copy with the new profile.
            interfaceGeneration.fetch_add (1);
        }
        // Outside the lock: a host may read the state from another thread at once.
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }

    // A rebuild is wanted after a completed fade-out (mode 2), or after a failed setup whose scene
    // settings have changed since. Either case also needs a host sample rate, which
    // releaseResources clears.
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
    // A try-lock: if prepareToPlay, releaseResources or the destructor holds coreLock, this tick
    // gives up and a later one tries again. The condition is checked again under the lock because
    // those calls may have changed the mode.
    const juce::ScopedTryLock lock (coreLock);
    if (lock.isLocked() && rebuildWanted())
        configureCore (configuredSampleRate, true);
}

//==============================================================================
void Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { process (buffer, midi, false); }

// Host bypass runs the same path with hostBypassed set. The engines are still called, with the
// flag passed through, and fades, meters and readouts keep running.
void Processor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { process (buffer, midi, true); }

void Processor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed) noexcept
{
    // Keeps denormal arithmetic out of the whole block, engines included.
    const juce::ScopedNoDenormals noDenormals;
    const int samples = buffer.getNumSamples();

    auto mode = processingMode.load (std::memory_order_acquire);
    // Modes 2, 3 and 4, and any value outside 0 and 1, produce silence, drop the MIDI and push an
    // empty meter reading.
    if (mode < 0 || mode > 1)
    {
        silence (buffer);
        midi.clear();
        meters.push ({});
        return;
    }

    // configureCore changes the installed engine only while the mode keeps this thread away.
    const bool sceneInstalled = sceneEngine != nullptr;
    // The voice engine's state copy is refreshed only when interfaceGeneration has moved;
    // parameterChanged, setInterfaceState and the timer bump it. deliverMidi also reads this copy.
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
        // In mode 0, a new scene generation or, for the voice engine, a changed rebuild key starts
        // the fade-out. Recorder and player stop, held notes are cut, and mode 1 lets the fade
        // below run down to 0 before mode 2 hands the rebuild to the timer.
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

    // Requests raised on other threads are consumed once each. exchange clears them in the same
    // step, so a request that arrives later waits for the next block.
    if (panicRequest.exchange (false, std::memory_order_acq_rel))
        panicEngine();
    if (resetRequest.exchange (false, std::memory_order_acq_rel))
        resetEngineAndReadouts();

    // The host tempo stays 0 without a play head, a position or a tempo.
    double hostTempo = 0.0;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
                hostTempo = *bpm;
            const bool playing = position->getIsPlaying();
            // A transport stop cuts held notes.
            if (wasPlaying && ! playing)
                panicEngine();
            if (const auto time = position->getTimeInSamples())
            {
                // While playing, a position other than the one predicted from the previous block
                // clears the engine. Example: a 512-sample block at 1000 predicts 1512, so a next
                // block at 0 resets.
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

    // The bypass parameter counts as on from 0.5 upward, and only when finite.
    const float bypassRaw = bypassValue->load (std::memory_order_acquire);
    const Parameters foundation { inputGainValue->load (std::memory_order_acquire),
                                  outputGainValue->load (std::memory_order_acquire),
                                  std::isfinite (bypassRaw) && bypassRaw >= 0.5f };

    if (sceneInstalled)
    {
        // Mixer edits are applied only while running normally, not during a fade-out.
        if (mode == 0)
            updateSceneMixer();
        sceneEngine->setHostTempo (hostTempo);
        processMultiPerson (buffer, midi, foundation, hostBypassed || foundation.bypass, mode == 1);
        return;
    }

    auto& engine = *voiceEngine;
    // Tempos outside 20 to 300 BPM, or non-finite ones, reach the engine and its effects as 0.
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
        // Live Talk and Bleep follow the flags set from other threads, read once per block.
        engine.talk = talkActive.load (std::memory_order_relaxed);
        engine.bleep = bleepActive.load (std::memory_order_relaxed);
    }

    // Commands encode sequence * 4 + operation, and each new value applies its operation once.
    // Example: sequence 5 with operation 1 gives 21, and 21 % 4 = 1 starts a measurement.
    // Operation 3 clears the profile; any other operation cancels.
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
        // Recording the engine's measurement number here stops publishReadouts from posting an
        // earlier measurement as new after the command.
        engineMeasurementId = static_cast<std::int32_t> (engine.noiseReducer.measurementNumber());
    }

    const int inputs = getMainBusNumInputChannels();
    const int outputs = getMainBusNumOutputChannels();
    // A buffer with fewer channels than the main bus needs is silenced rather than indexed past
    // its end.
    if (buffer.getNumChannels() < std::max (inputs, outputs))
    {
        silence (buffer);
        midi.clear();
        return;
    }

    const float* inLeft = inputs > 0 ? buffer.getReadPointer (0) : nullptr;
    const float* inRight = inputs > 1 ? buffer.getReadPointer (1) : nullptr;
    // Tone capture takes the raw input only while running normally.
    if (inLeft != nullptr && mode == 0 && toneCapture.isArmed())
        toneCapture.capture (configuredSampleRate, inLeft, inRight, samples);

    // These results decide, for the whole block, whether a take is recorded and whether a file
    // auditions.
    const bool recording = takeRecorder.beginBlock();
    const bool playing = filePlayer.beginBlock (configuredSampleRate);
    const bool auditionThroughEffects = playing && filePlayer.throughEffects;

    const float* carrier[2] { nullptr, nullptr };
    int carrierChannels = 0;
    // The carrier bus's first one or two channels are used only if all of them fit in the buffer.
    // Otherwise the carrier counts as absent and the engine is told so.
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

    // MIDI goes through deliverMidi and its channel filter. Reaching the event limit panics the
    // voice engine directly.
    BlockMidi blockMidi (
        midi, maximumMidiEventsPerBlock, [this] (const juce::uint8* data) noexcept { deliverMidi (data); },
        [&engine] () noexcept { engine.panic(); });

    // The engine renders a stretch at a time (split where MIDI arrives);
    // around it the work stays per sample, in the order of a
    // sample-by-sample loop.
    constexpr int stretchLength = scene::Engine::blockLength;
    // Scratch buffers for one stretch, sized to the longest stretch forEachStretch can produce.
    std::array<float, stretchLength> stretchLeft, stretchRight, carrierSamples, dryLeft, dryRight, bleepFades;
    std::array<float, stretchLength> playerLeft {}, playerRight {}, auditionGains {};
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    forEachStretch (blockMidi, samples, stretchLength, [&] (const int start, const int length) noexcept
    {
        // Nothing auditioned and both inputs there: the stretch takes the
        // input as it is, as runs. The scope's switch is still read sample
        // by sample, and the scope takes only the input.
        const bool plainInput = ! playing && inLeft != nullptr && inRight != nullptr && ! fullInputLoopForTesting;
        if (plainInput)
        {
            for (int j = 0; j < length; ++j)
                if (inputScope.homeVisualisationActive.load (std::memory_order_relaxed))
                    accumulateInputScope (inputScope, inLeft[start + j], inRight[start + j]);
            if (recording)
            {
                std::copy (inLeft + start, inLeft + start + length, dryLeft.begin());
                std::copy (inRight + start, inRight + start + length, dryRight.begin());
            }
            std::copy (inLeft + start, inLeft + start + length, stretchLeft.begin());
            std::copy (inRight + start, inRight + start + length, stretchRight.begin());
            // One carrier channel is copied as it is, two are averaged per sample, and none gives
            // zeros.
            if (carrierChannels == 1)
                std::copy (carrier[0] + start, carrier[0] + start + length, carrierSamples.begin());
            else if (carrierChannels == 2)
                for (int j = 0; j < length; ++j)
                    carrierSamples[static_cast<std::size_t> (j)] = carrierAt (carrier, 2, start + j);
            else
                std::fill (carrierSamples.begin(), carrierSamples.begin() + length, 0.0f);
        }
        // This per-sample loop runs zero times when the plain-input path has already filled the
        // stretch.
        for (int j = 0; j < (plainInput ? 0 : length); ++j)
        {
            const int n = start + j;
            const auto at = static_cast<std::size_t> (j);
            float left = inLeft != nullptr ? inLeft[n] : 0.0f;
            // A missing right input repeats the left one, so a mono main input feeds both sides.
            float right = inRight != nullptr ? inRight[n] : left;

            if (inputScope.homeVisualisationActive.load (std::memory_order_relaxed))
                accumulateInputScope (inputScope, left, right);

            if (playing)
            {
                filePlayer.next (playerLeft[at], playerRight[at]);
                auditionGains[at] = filePlayer.envelope.load (std::memory_order_relaxed);
                // Through effects, the audition crossfades the input toward the file by its
                // envelope. A gain of 1 replaces the input; 0.5 mixes both halves.
                if (auditionThroughEffects)
                {
                    left += (playerLeft[at] - left) * auditionGains[at];
                    right += (playerRight[at] - right) * auditionGains[at];
                }
            }
            // The dry copy holds the input after any audition mix, for the recorder.
            dryLeft[at] = left;
            dryRight[at] = right;
            stretchLeft[at] = left;
            stretchRight[at] = right;
            carrierSamples[at] = carrierAt (carrier, carrierChannels, n);
        }

        // The engine processes the stretch in place, returns its input and output peaks, and fills
        // bleepFades, which are used below.
        const auto peaks = engine.process (stretchLeft.data(), stretchRight.data(), carrierSamples.data(),
                                           carrierChannels > 0, hostBypassed, length, bleepFades.data());
        inputPeak = peaks.first > inputPeak ? peaks.first : inputPeak;

        // Nothing auditioned or recorded and the fade held at 1 (its step
        // stays there): the loop below would only copy and follow the peak.
        if (! playing && ! recording && mode == 0 && ! (fadeGain + fadeStep < 1.0f) && fadeGain == 1.0f
            && outLeft != nullptr && outRight != nullptr && ! fullOutputLoopForTesting)
        {
            // The engine's stretch peak is this copy's: the fade is exactly 1.
            for (int j = 0; j < length; ++j)
            {
                const auto at = static_cast<std::size_t> (j);
                outLeft[start + j] = stretchLeft[at] * fadeGain;
                outRight[start + j] = stretchRight[at] * fadeGain;
            }
            outputPeak = peaks.second > outputPeak ? peaks.second : outputPeak;
            return;
        }
        for (int j = 0; j < length; ++j)
        {
            const int n = start + j;
            const auto at = static_cast<std::size_t> (j);
            float left = stretchLeft[at], right = stretchRight[at];
            // Without effects, the audition sits on the output, weighted by w = envelope * (1 -
            // bleep fade). A full bleep therefore hides the file.
            if (playing && ! auditionThroughEffects)
            {
                const float w = auditionGains[at] * (1.0f - bleepFades[at]);
                left += (playerLeft[at] - left) * w;
                right += (playerRight[at] - right) * w;
            }

            // Plain comparisons: the libm calls of fmin/fmax cost more than the rest of this loop.
            if (mode == 0)
                fadeGain = fadeGain + fadeStep < 1.0f ? fadeGain + fadeStep : 1.0f;
            else
                fadeGain = fadeGain - fadeStep > 0.0f ? fadeGain - fadeStep : 0.0f;
            // Mode 0 ramps fadeGain up to 1 and mode 1 down to 0, one fadeStep per sample.
            left *= fadeGain;
            right *= fadeGain;

            // The recorder gets the dry input and the faded output side by side.
            if (recording)
                takeRecorder.push (dryLeft[at], dryRight[at], left, right);

            if (outLeft != nullptr)
                outLeft[n] = left;
            if (outRight != nullptr)
                outRight[n] = right;
            // The output peak is the larger absolute sample of either side after the fade.
            const float magnitude = std::fabs (left) > std::fabs (right) ? std::fabs (left) : std::fabs (right);
            outputPeak = magnitude > outputPeak ? magnitude : outputPeak;
        }
    });

    if (recording)
        takeRecorder.endBlock();
    blockInputPeak.store (inputPeak, std::memory_order_relaxed);
    if (playing)
        filePlayer.endBlock();
    // Channels past the main outputs, such as the sidechain or scene inputs sharing the buffer,
    // are cleared so no input passes through to them.
    if (! buffer.hasBeenCleared())
        for (int c = outputs; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, 0, samples);
    meters.push ({ inputPeak, outputPeak });
    publishReadouts();
    // Empty blocks are not counted.
    if (samples > 0)
        blockCounter.fetch_add (1, std::memory_order_acq_rel);
    // The MIDI is consumed; the processor produces none.
    midi.clear();
    // Once a fade-out reaches exactly 0, mode 2 tells the timer to rebuild.
    if (mode == 1 && fadeGain == 0.0f)
        processingMode.store (2, std::memory_order_release);
}

void Processor::deliverMidi (const std::uint8_t* data) noexcept
{
    const int status = data[0];
    const int number = data[1];
    // A midiChannel of 0 passes every channel; 1 to 16 select one. Example: a setting of 3 passes
    // status 0x92, whose low nibble is 2.
    const int channelFilter = static_cast<int> (audioStateCopy[ui::midiChannel]);
    const bool controller = (status & 0xF0) == 0xB0;
    const bool channelPasses = channelFilter == 0 || (status & 0x0F) == channelFilter - 1;
    // Controllers 120 and 123 pass on any channel. The MIDI standard defines them as All Sound Off
    // and All Notes Off.
    if (channelPasses || (controller && (number == 120 || number == 123)))
        voiceEngine->deliverMidi (status, number, data[2]);

    // Controllers 0 to 119 on a passing channel update lastControllerWord: the low byte holds the
    // controller number, and the upper bits a count raised by 256 each time. Example: 0x0305
    // followed by controller 7 gives (0x0300 | 7) + 256 = 0x0407.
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
    // The radio phase time subtracts the scene's latency from its quiet count and clamps at 0.
    // Example: 24000 quiet samples minus 480 of latency at 48 kHz gives 0.49 s.
    const double radioQuiet = static_cast<double> (radio.quietSamples()) - radio.latencySamples();
    radioPhase.store (radio.gateState(), std::memory_order_release);
    radioPhaseSeconds.store (static_cast<float> (std::max (0.0, radioQuiet / radio.rate())), std::memory_order_release);
    radioClosingCue.store (radio.lastClosingVariant(), std::memory_order_release);

    const auto id = static_cast<std::int32_t> (reducer.measurementNumber());
    // A new measurement number is posted only when no noise command is waiting. The bands are
    // stored relaxed before the counter's acq_rel increment, which the timer reads with acquire.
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

namespace
{
float sceneGain (float db) noexcept
{
    // Example: -6 dB gives about 0.501; anything at or below -100 dB is silence.
    return db <= -100.0f ? 0.0f : static_cast<float> (std::pow (10.0, static_cast<double> (db) / 20.0));
}

// A new target starts a 10 ms ramp from the present value; rounding-level differences do not.
void headFor (Processor::GainRamp& ramp, float target) noexcept
{
    // A target counts as new when it differs by more than float's smallest normal value and by
    // more than one epsilon relative to the larger magnitude. Non-finite values compare by plain
    // equality, so a NaN target always counts as new.
    bool differs = false;
    if (std::isfinite (target) && std::isfinite (ramp.target))
    {
        const float difference = std::fabs (target - ramp.target);
        const float larger = std::fmax (std::fabs (target), std::fabs (ramp.target));
        differs = difference > std::numeric_limits<float>::min() && difference > std::numeric_limits<float>::epsilon() * larger;
    }
    else
    {
        differs = ! (target == ramp.target);
    }
    if (! differs)
        return;
    ramp.target = target;
    // Without a ramp length, as before configureCore sets one, the gain jumps straight to the
    // target.
    if (ramp.length < 1)
    {
        ramp.value = target;
        ramp.remaining = 0;
        return;
    }
    ramp.remaining = ramp.length;
    // Example: length 480 from 1.0 to 0.5 steps by -0.5 / 480 per sample.
    ramp.step = (target - ramp.value) / static_cast<float> (ramp.length);
}

float advance (Processor::GainRamp& ramp) noexcept
{
    if (ramp.remaining > 0)
    {
        --ramp.remaining;
        // The last step lands on the target exactly, so rounding in the steps leaves no residue.
        ramp.value = ramp.remaining == 0 ? ramp.target : ramp.value + ramp.step;
    }
    return ramp.value;
}
} // namespace

void Processor::updateSceneMixer() noexcept
{
    if (sceneEngine == nullptr)
        return;
    const auto sequence = laneMixerSequence.load (std::memory_order_acquire);
    // Skips while a store is in progress (odd sequence), when nothing new is pending, or while a
    // scene rebuild is pending.
    if ((sequence & 1) != 0 || sequence == appliedLaneMixerSequence.load (std::memory_order_acquire)
        || sceneGeneration.load (std::memory_order_acquire) != appliedSceneGeneration.load (std::memory_order_acquire))
        return;

    // Starts from the applied settings, so inputs and presets stay those the engine was built
    // with. Only trim, pan and mute come from the atomics.
    scene::Settings settings = appliedSceneSettings;
    const auto count = std::min<std::uint32_t> (settings.count, scene::laneCount);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        settings.lanes[i].trim = laneMixer[i].trimDb.load (std::memory_order_acquire);
        settings.lanes[i].pan = laneMixer[i].pan.load (std::memory_order_acquire);
        settings.lanes[i].mute = laneMixer[i].mute.load (std::memory_order_acquire);
    }
    // A store that began during the copy changes the sequence. The copy is then dropped and
    // retried on the next block.
    if (laneMixerSequence.load (std::memory_order_acquire) != sequence)
        return;
    sceneEngine->setMixer (settings);
    appliedSceneSettings = settings;
    appliedLaneMixerSequence.store (sequence, std::memory_order_release);
}

void Processor::processMultiPerson (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, Parameters foundation,
                                    bool bypassed, bool fadingOut) noexcept
{
    auto& engine = *sceneEngine;
    const int samples = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    const int outputs = getMainBusNumOutputChannels();
    if (channels < outputs)
    {
        silence (buffer);
        midi.clear();
        return;
    }

    // Sources: the main input's channels, then, beside a main input of at
    // most two channels, the first channel of each enabled scene input. A
    // channel the buffer lacks is silent.
    // A missing source reads one silent sample through an index mask of 0, so
    // the per-sample loop needs no branch per source.
    static constexpr float silentSample = 0.0f;
    std::array<const float*, scene::laneCount> sources {};
    std::array<int, scene::laneCount> sourceMask {};
    sources.fill (&silentSample);
    const int mainInputs = getMainBusNumInputChannels();
    for (int k = 0; k < static_cast<int> (scene::laneCount); ++k)
    {
        int index = -1;
        // Main input channels map to lanes by position. Beside a main input of at most two
        // channels, lane k from 2 upward takes bus k's first channel. Example: a stereo main with
        // only bus 3 enabled feeds lanes 0, 1 and 3.
        if (k < mainInputs)
            index = k;
        else if (mainInputs <= 2 && k >= 2 && k < getBusCount (true))
            if (const auto* bus = getBus (true, k); bus != nullptr && bus->isEnabled() && bus->getNumberOfChannels() > 0)
                index = getChannelIndexInProcessBlockBuffer (true, k, 0);
        // Only channels inside the buffer are used. A mask of -1 lets n through; the default 0
        // turns every read into silentSample[0].
        if (index >= 0 && index < channels)
        {
            sources[static_cast<std::size_t> (k)] = buffer.getReadPointer (index);
            sourceMask[static_cast<std::size_t> (k)] = -1;
        }
    }

    const float* carrier[2] { nullptr, nullptr };
    int carrierChannels = 0;
    if (const auto* bus = getBus (true, 1); bus != nullptr && bus->isEnabled())
    {
        const int first = getChannelIndexInProcessBlockBuffer (true, 1, 0);
        const int wanted = std::min (bus->getNumberOfChannels(), 2);
        // Unlike process, a carrier channel past the buffer's end drops alone instead of removing
        // the whole carrier.
        for (int c = 0; c < wanted && first >= 0 && first + c < channels; ++c)
            carrier[carrierChannels++] = buffer.getReadPointer (first + c);
    }

    // Gain changes become 10 ms ramps, advanced sample by sample below.
    headFor (inputGainRamp, sceneGain (foundation.inputGainDb));
    headFor (outputGainRamp, sceneGain (foundation.outputGainDb));

    const bool recording = takeRecorder.beginBlock();
    const bool playing = filePlayer.beginBlock (configuredSampleRate);
    const bool auditionThroughEffects = playing && filePlayer.throughEffects;
    const bool scopeActive = inputScope.homeVisualisationActive.load (std::memory_order_relaxed);
    // The audition and the input scope use lane 0's source, clamped to a valid lane index.
    const std::size_t firstSource = std::min<std::uint32_t> (appliedSceneSettings.lanes[0].input, scene::laneCount - 1);

    float* outLeft = outputs > 0 ? buffer.getWritePointer (0) : nullptr;
    float* outRight = outputs > 1 ? buffer.getWritePointer (1) : nullptr;

    BlockMidi blockMidi (
        midi, maximumMidiEventsPerBlock,
        [&engine] (const juce::uint8* data) noexcept { engine.midiEvent (data[0], data[1], data[2]); },
        [&engine] () noexcept { engine.panic(); });

    // The lanes render a stretch at a time, each through the whole stretch
    // before the next: stretches end at the next MIDI event and after at most
    // scene::Engine::blockLength samples. Around the lanes the work stays per
    // sample, in the order a sample-by-sample loop does it.
    constexpr int stretchLength = scene::Engine::blockLength;
    std::array<float, scene::laneCount> peaks {};
    std::array<std::array<float, stretchLength>, scene::laneCount> inputs;
    std::array<const float*, scene::laneCount> stretchSources {};
    for (std::size_t k = 0; k < scene::laneCount; ++k)
        stretchSources[k] = inputs[k].data();
    std::array<float, stretchLength> carrierSamples, outputGains, wetLeft, wetRight, dryLeft, dryRight;
    std::array<float, stretchLength> playerLeft {}, playerRight {}, auditionGains {};
    float outputPeak = 0.0f;
    forEachStretch (blockMidi, samples, stretchLength, [&] (const int start, const int length) noexcept
    {
        for (int j = 0; j < length; ++j)
        {
            const int n = start + j;
            const auto at = static_cast<std::size_t> (j);
            // The input gain ramp advances once per sample and applies to every lane's source
            // alike.
            const float inputGain = advance (inputGainRamp);
            // A non-finite product needs no test here: scene::Engine reads
            // every source through its sanitiser, which makes it 0.
            for (std::size_t k = 0; k < scene::laneCount; ++k)
                inputs[k][at] = sources[k][n & sourceMask[k]] * inputGain;

            carrierSamples[at] = carrierAt (carrier, carrierChannels, n);

            if (playing)
            {
                filePlayer.next (playerLeft[at], playerRight[at]);
                auditionGains[at] = filePlayer.envelope.load (std::memory_order_relaxed);
                // Through effects, the file's stereo is averaged to mono and crossfaded into lane
                // 0's source only.
                if (auditionThroughEffects)
                    inputs[firstSource][at] += (0.5f * (playerLeft[at] + playerRight[at]) - inputs[firstSource][at])
                                               * auditionGains[at];
            }
            // The output gain ramp is handed to the engine per sample instead of being applied
            // here.
            outputGains[at] = advance (outputGainRamp);
        }

        // Dry buffers are passed only while recording; otherwise the engine gets null pointers for
        // them.
        engine.process (stretchSources, carrierSamples.data(), carrierChannels > 0, outputGains.data(), length,
                        bypassed, wetLeft.data(), wetRight.data(), recording ? dryLeft.data() : nullptr,
                        recording ? dryRight.data() : nullptr, peaks);

        for (int j = 0; j < length; ++j)
        {
            const int n = start + j;
            const auto at = static_cast<std::size_t> (j);
            float left = wetLeft[at], right = wetRight[at];
            if (playing && ! auditionThroughEffects)
            {
                left += (playerLeft[at] - left) * auditionGains[at];
                right += (playerRight[at] - right) * auditionGains[at];
            }

            // The same 10 ms fade as in process, driven by fadingOut instead of the mode.
            if (fadingOut)
                fadeGain = fadeGain - fadeStep > 0.0f ? fadeGain - fadeStep : 0.0f;
            else
                fadeGain = fadeGain + fadeStep < 1.0f ? fadeGain + fadeStep : 1.0f;
            left *= fadeGain;
            right *= fadeGain;

            if (recording)
                takeRecorder.push (dryLeft[at], dryRight[at], left, right);

            // The scope sees lane 0's source after input gain and any audition, on its left side
            // only.
            if (scopeActive)
                accumulateInputScope (inputScope, inputs[firstSource][at], 0.0f);

            // A stereo output gets both sides; a mono output gets their average.
            if (outRight != nullptr)
            {
                outLeft[n] = left;
                outRight[n] = right;
            }
            else if (outLeft != nullptr)
            {
                outLeft[n] = 0.5f * (left + right);
            }
            const float magnitude = std::fabs (left) > std::fabs (right) ? std::fabs (left) : std::fabs (right);
            outputPeak = magnitude > outputPeak ? magnitude : outputPeak;
        }
    });

    if (recording)
        takeRecorder.endBlock();
    if (playing)
        filePlayer.endBlock();
    float inputPeak = 0.0f;
    // Each lane's peak is published, and the loudest lane serves as the block's input peak.
    for (std::size_t i = 0; i < scene::laneCount; ++i)
    {
        lanePeaks[i].store (peaks[i], std::memory_order_relaxed);
        inputPeak = peaks[i] > inputPeak ? peaks[i] : inputPeak;
    }
    blockInputPeak.store (inputPeak, std::memory_order_relaxed);
    if (! buffer.hasBeenCleared())
        for (int c = outputs; c < channels; ++c)
            buffer.clear (c, 0, samples);
    meters.push ({ inputPeak, outputPeak });
    if (samples > 0)
        blockCounter.fetch_add (1, std::memory_order_acq_rel);
    midi.clear();
    if (fadingOut && fadeGain == 0.0f)
        processingMode.store (2, std::memory_order_release);
}

//==============================================================================
juce::Result Processor::setMultiPersonSettings (const scene::Settings& settings)
{
    // Refused settings leave the stored scene unchanged. The budget check applies only when
    // multi-person is enabled.
    if (! settings.valid())
        return juce::Result::fail ("Choose a different input for each active voice and a valid preset.");
    if (settings.enabled && multiPersonBudget() < multiPersonCost (settings))
        return juce::Result::fail ("The selected voices exceed the Live budget at this buffer size. Reduce the number of "
                                   "voices or choose lighter presets.");
    storeMultiPersonSettings (settings);
    return juce::Result::ok();
}

std::int32_t Processor::multiPersonCost (const scene::Settings& settings) const
{
    multiPersonCostCalls.fetch_add (1, std::memory_order_relaxed);
    // Invalid settings cost -1; setMultiPersonSettings rejects them before asking for the cost.
    if (! settings.valid())
        return -1;
    std::int32_t cost = 0;
    for (std::uint32_t i = 0; i < settings.count; ++i)
        cost += scene::presetCost (ui::factoryState (static_cast<int> (settings.lanes[i].preset)));
    return cost;
}

std::int32_t Processor::multiPersonBudget() const noexcept
{
    const double rate = hostSampleRate.load (std::memory_order_acquire);
    // Uses the same 48 kHz fallback as configureCore, so both judge a scene against the same
    // budget.
    return scene::budget (rate > 0.0 ? rate : 48000.0, hostBlockSize.load (std::memory_order_acquire));
}

std::uint32_t Processor::multiPersonInputMask() const
{
    const int buses = getBusCount (true);
    if (buses == 0)
        return 0;
    const int mainInputs = getChannelCountOfBus (true, 0);
    // More than eight main channels marks all eight lanes.
    if (mainInputs > 8)
        return 255;
    // Bits for the main channels, then for enabled scene buses below index 8. Example: a stereo
    // main with buses 2 and 4 enabled gives 0b11 | 0b100 | 0b10000 = 23.
    std::uint32_t mask = (1u << mainInputs) - 1u;
    if (mainInputs <= 2)
        for (int k = 2; k < std::min (buses, 8); ++k)
            if (const auto* bus = getBus (true, k); bus != nullptr && bus->isEnabled())
                mask |= 1u << k;
    return mask;
}

float Processor::multiPersonPeak (int lane) const noexcept
{
    // An out-of-range lane reads as 0.
    return lane >= 0 && lane < static_cast<int> (lanePeaks.size())
               ? lanePeaks[static_cast<std::size_t> (lane)].load (std::memory_order_relaxed)
               : 0.0f;
}

//==============================================================================
double Processor::getTailLengthSeconds() const
{
    // A scene reports the tail its engine gave at configuration.
    if (multiPersonActive.load (std::memory_order_acquire))
        return sceneTailSeconds;

    const ui::State s = audioState();
    const auto on = [&s] (ui::Key key) { return s[key] > 0.5f; };
    const double tempoRead = tempoInUse.load (std::memory_order_acquire);
    // The tempo is clamped to 20 to 300 BPM, or set to 120 if non-finite.
    const double tempo = std::isfinite (tempoRead) ? std::clamp (tempoRead, 20.0, 300.0) : 120.0;
    constexpr double lnThousandth = -6.907755278982137;
    constexpr double lnTenThousandth = -9.210340371976182;

    double tail = on (ui::vectorEnabled) ? 5.0 : 1.0;
    if (on (ui::fxDelayEnabled))
    {
        double time = s[ui::fxDelayTime] * 0.001;
        if (on (ui::fxDelaySync))
        {
            // The division index is clamped to 0 to 8. At 120 BPM a beat is 0.5 s, so index 2
            // gives 0.5 s and index 6 gives 0.75 s.
            static constexpr std::array<double, 9> division { 4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 1.5, 0.75, 1.0 / 3.0 };
            // A finite stored tempo below 20 uses a 3 s beat instead of the clamped tempo.
            const double beat = std::isfinite (tempoRead) && tempoRead < 20.0 ? 3.0 : 60.0 / tempo;
            time = beat * division[static_cast<std::size_t> (std::clamp (static_cast<int> (s[ui::fxDelayDivision]), 0, 8))];
        }
        const double f = s[ui::fxDelayFeedback] / 100.0;
        // Counts repeats until the feedback falls below one thousandth, plus one. Feedback of 50%
        // gives ceil(6.908 / 0.693) + 1 = 11, so a 0.25 s delay adds 2.75 s.
        const double repeats = f > 0.0 ? std::ceil (lnThousandth / std::log (f)) + 1.0 : 1.0;
        tail += time * repeats;
    }
    // Example: decay 50 gives 0.66, and ceil(6.908 / 0.4155) = 17 steps of 0.05 s. Adding 0.2 s
    // gives 1.05 s, plus the predelay in seconds.
    if (on (ui::fxReverbEnabled))
        tail += std::ceil (lnThousandth / std::log (0.4 + 0.0052 * s[ui::fxReverbDecay])) * 0.05 + 0.2
                + 0.001 * s[ui::fxReverbPredelay];
    if (on (ui::liquidEnabled))
        tail += 5.0;
    if (on (ui::orbitalEnabled))
    {
        const double f = s[ui::orbitalFeedback] * 0.01;
        // Orbital repeats count down to one ten-thousandth. Feedback of 50% gives ceil(9.21 /
        // 0.693) + 1 = 15 repeats of the delay time.
        const double repeats = f > 0.0 ? std::ceil (lnTenThousandth / std::log (f)) + 1.0 : 1.0;
        tail += s[ui::orbitalDelay] * 0.001 * repeats;
    }
    if (on (ui::aftervoiceEnabled))
        tail += s[ui::aftervoiceDecay] + 0.15;
    if (s[ui::radioSquelch] > 0.0f)
        tail += 0.4;
    if (on (ui::radioSceneEnabled))
    {
        // A short-hold value of 1 or more counts a quarter second per unit; below that, the plain
        // hold is used.
        const double hold = s[ui::radioSceneShortHold] >= 1.0f ? s[ui::radioSceneShortHold] * 0.25 : s[ui::radioSceneHold];
        tail += hold + 1.5;
    }
    tail += dsp::SpatialFX::tailLength (s, tempo);

    tail += game::recommendedTail (on (ui::scenarioEnabled) ? game::scenarioOf (s) : game::ScenarioSettings {});

    // The sum is kept between 1 and 1200 s, and a non-finite sum gives 1200.
    return std::isfinite (tail) ? std::clamp (tail, 1.0, 1200.0) : 1200.0;
}

//==============================================================================
void Processor::sendNoiseCommand (int operation) noexcept
{
    // The pre-increment gives every command a fresh value even when the operation repeats, so
    // process sees each request. Example: a sequence at 4 becomes 5, and operation 3 stores 23.
    noiseCommand.store (++noiseCommandSequence * 4 + operation);
}

void Processor::resetDefaults (ui::Section section)
{
    // The noise section also clears the engine's profile. The all, input and master sections also
    // reset the matching foundation gains, with all using a default Parameters value and the
    // others keeping the rest.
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
    // Standalone tone capture runs only while the voice engine is running normally.
    if (processingMode.load (std::memory_order_acquire) == 0 && ! multiPersonActive.load (std::memory_order_acquire))
        toneCapture.capture (sampleRate, left, right, count);
}

//==============================================================================
void Processor::parameterChanged (const juce::String&, float) { interfaceGeneration.fetch_add (1); }

//==============================================================================
void Processor::setInterfaceState (const ui::State& state)
{
    // An invalid state is ignored as a whole.
    if (! state.valid())
        return;

    {
        const juce::ScopedLock lock (interfaceLock);
        // The noise mirror is refreshed together with interfaceState under the lock, so audioState
        // reads matching values.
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
        // Parameters already within 1e-7 of the new normalised value are left alone, so an
        // unchanged state sends no host notifications.
        if (std::fabs (normalised - parameter->getValue()) > 1.0e-7f)
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (normalised);
            parameter->endChangeGesture();
        }
    }

    // Bumped even when no parameter changed, so keys without a host parameter also reach the audio
    // thread.
    interfaceGeneration.fetch_add (1);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

ui::State Processor::getInterfaceState() const
{
    const juce::ScopedLock lock (interfaceLock);
    // Parameter values are taken from the raw atomics, since host automation changes them without
    // touching interfaceState.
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
    // Bypass counts as on from 0.5 upward when finite, the same rule process uses.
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
    // Non-finite gains fall back to 0 dB. Each set is its own gesture.
    set (inputGainId, std::isfinite (parameters.inputGainDb) ? parameters.inputGainDb : 0.0f);
    set (outputGainId, std::isfinite (parameters.outputGainDb) ? parameters.outputGainDb : 0.0f);
    set (bypassId, parameters.bypass ? 1.0f : 0.0f);
}

//==============================================================================
Preset Processor::capturePreset (const juce::String& name) const
{
    Preset preset;
    // Each capture gets a fresh UUID, so two captures with the same name are still different
    // presets.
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
    // A failed load is returned as it is, and nothing is applied.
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
    // The file is read once per processor. Later calls only restore the scale and repeat the
    // outcome of that first read.
    if (store.loadAttempted)
    {
        editorScale = store.uiScale;
        return store.saveAllowed ? juce::Result::ok() : juce::Result::fail (store.lastError);
    }

    const auto file = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile (PresetStore::product)
                          .getChildFile ("preset-browser.json");
    // Checked before loading, since loading may create the file.
    const bool firstRun = ! file.existsAsFile();
    const auto result = store.load (file);
    if (result.wasOk())
        editorScale = store.uiScale;

    // The favourite flags of the state predate the browser file: they become
    // favourites once, added as the user adds them, and the next save writes them.
    if (firstRun)
    {
        const auto state = getInterfaceState();
        // Factory indices 0 through 290 are checked, stopping at maxFavorites. toggle runs only
        // for UUIDs not yet listed, so each call adds one favourite.
        for (int index = 0; index <= 290 && store.favorites.size() < BrowserStore::maxFavorites; ++index)
            if (state.favorite (index))
                if (const auto uuid = PresetStore::factory (index).uuid; ! store.favorites.contains (uuid))
                    store.toggle (uuid);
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
