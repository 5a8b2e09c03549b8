#pragma once

#include "core/BrowserStore.h"
#include "core/ControlRegistry.h"
#include "core/InputScopeTransport.h"
#include "core/MeterTransport.h"
#include "core/Parameters.h"
#include "core/PresetStore.h"
#include "core/State.h"
#include "effects/SceneEngine.h"
#include "effects/SceneSettings.h"
#include "engine/AdaptiveToneCapture.h"
#include "engine/EngineAllocation.h"
#include "engine/VocalEngine.h"
#include "recording/FilePlayer.h"
#include "recording/StudioSession.h"
#include "recording/TakeRecorder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace talvery
{
// The plug-in's one audio processor. It declares the buses and the 282 host
// parameters, owns everything that must outlive an editor window, and carries
// the atomic words and the three locks through which the message thread, the
// editor and the audio thread meet. The audio thread never locks.
class Processor final : public juce::AudioProcessor,
                        public juce::AudioProcessorValueTreeState::Listener,
                        public juce::Timer
{
public:
    Processor();
    ~Processor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& name) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int size) override;

    // Whether setStateInformation would accept the data; changes nothing.
    bool validStateInformation (const void* data, int size) const;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void timerCallback() override;

    // The multi-person settings as last stored (a copy taken under the scene lock).
    scene::Settings multiPersonSettings() const;

    // Stores valid settings without checking the budget. A change of the
    // enabled flag, the count or an active lane's input or preset is
    // structural (the scene is rebuilt); trim, pan and mute reach a running
    // scene without a rebuild. Equal settings change nothing and notify nothing.
    void storeMultiPersonSettings (const scene::Settings& settings);

    // The multi-person page's store: refuses invalid settings and enabled
    // settings over the budget with a message the page shows.
    juce::Result setMultiPersonSettings (const scene::Settings& settings);

    // Budget units of the settings' active lanes; -1 for invalid settings.
    // Builds a factory state per lane, so callers ask only when the cost can change.
    std::int32_t multiPersonCost (const scene::Settings& settings) const;

    // Calls of multiPersonCost so far, for tests of the pages that ask for it.
    mutable std::atomic<std::int64_t> multiPersonCostCalls { 0 };

    // Units available at the host's rate (48 kHz before one is known) and block size.
    std::int32_t multiPersonBudget() const noexcept;

    // Bit k set when source k exists under the present bus layout.
    std::uint32_t multiPersonInputMask() const;

    // The lane's input peak over the last multi-person block; 0 outside lanes 0-7.
    float multiPersonPeak (int lane) const noexcept;

    // Audio thread: hands pending trim, pan and mute changes to the installed
    // scene engine when no structural change is pending; a torn read waits
    // for the next block.
    void updateSceneMixer() noexcept;

    // Panics the installed engine (the scene engine, else the voice engine).
    void panicEngine() noexcept;

    // Makes a valid state the current one: stores it, sends every audio control
    // that moved to its host parameter inside a gesture, and raises
    // `interfaceGeneration`. An invalid state is ignored as a whole.
    void setInterfaceState (const ui::State& state);

    // The interface state as the audio side sees it: host parameters and the
    // noise mirror override the stored values.
    ui::State getInterfaceState() const;

    // The foundation parameters as the host parameters hold them.
    Parameters snapshot() const;

    // Sets input gain, output gain and bypass as host parameters, each in a gesture.
    void setFoundationParameters (Parameters parameters);

    // A user preset of the current sound with a new uuid: the interface state
    // and the foundation parameters. Changes nothing in the processor.
    Preset capturePreset (const juce::String& name) const;

    // Applies a preset file: its foundation parameters and its sound. The
    // user's preference keys (MIDI channel, latency mode, noise profile,
    // favourites, ...) stay this processor's own. A file that fails to load
    // changes nothing.
    juce::Result importPreset (const juce::File& file);

    // Binds and loads the browser preferences once per processor (first run:
    // the interface state's favourite flags become favourites) and takes the
    // editor scale from them. Later calls read nothing and report the first outcome.
    juce::Result ensureBrowserPreferences();

    // Resets one section of the interface state to its defaults, with the
    // foundation parameters and the noise profile that belong to it.
    void resetDefaults (ui::Section section);

    // A standalone block of dry input for the adaptive-tone capture; only while
    // the single-voice engine runs.
    void captureStandaloneTone (const float* left, const float* right, int count, double sampleRate) noexcept;

    // Message thread: asks the audio thread to start (1), cancel (2) a noise
    // measurement or clear the profile (3).
    void sendNoiseCommand (int operation) noexcept;

    // The voice-control state the engine should run: host parameters, the
    // noise mirror, a scale that is never empty. Allocation-free.
    ui::State audioState() const noexcept;

    // The configuration word of the five keys whose change rebuilds the engine.
    static std::int32_t configurationWord (const ui::State& state) noexcept;

    // The configuration word of the present host parameter values.
    std::int32_t requestedProcessingConfiguration() const noexcept;

    // For the editor: a rebuild is requested, running or about to be requested.
    bool processingModePending() const noexcept;

    // For the editor: the last configuration failed (silent until prepared again).
    bool processingSetupFailed() const noexcept;

    // Prepares the single-voice or the scene engine; the core lock is held.
    void configureCore (double sampleRate, bool fromTimer);

    // The installed engine back to its initial running state (audio thread).
    void resetEngine() noexcept;

    // The parameter layout: the three foundation parameters, then one per audio control.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The buses as declared: main input, "Vocoder Carrier", "Scene Input 3".."8", one output.
    static BusesProperties busesProperties();

    static constexpr int reportedLatency = 2880;
    static constexpr int maximumMidiEventsPerBlock = 1024;
    static constexpr int sceneInputCount = 6;

    struct LaneMixerWords
    {
        std::atomic<float> trimDb { 0.0f };
        std::atomic<float> pan { 0.0f };
        std::atomic<bool> mute { false };
    };

    struct GainRamp
    {
        float value = 1.0f;
        float target = 1.0f;
        float step = 0.0f;
        std::int32_t remaining = 0;
        std::int32_t length = 0;
    };

    // Readouts of the engine, stored by the audio thread, read by the editor.
    std::atomic<std::int32_t> radioPhase { 0 };
    std::atomic<std::int32_t> radioClosingCue { -1 };
    std::atomic<float> radioPhaseSeconds { 0.0f };
    std::atomic<std::int32_t> noiseLearnState { 0 };
    std::atomic<float> noiseLearnProgress { 0.0f };
    std::atomic<float> noiseReductionDb { 0.0f };

    BrowserStore browserPreferences;
    juce::String currentPresetName;
    juce::String currentPresetUuid;
    float editorScale = 1.0f;
    // The first window of this processor has shown its startup screen.
    bool startupShown = false;
    MeterTransport meters;
    InputScopeTransport inputScope;
    dsp::AdaptiveToneCapture toneCapture;
    recording::TakeRecorder takeRecorder;
    recording::FilePlayer filePlayer;
    recording::StudioSession studioSession;
    std::atomic<double> hostSampleRate { 0.0 };
    // Relaxed atomics: the editor reads them while blocks run.
    std::atomic<float> blockInputPeak { 0.0f };

    juce::AudioProcessorValueTreeState parameterTree;

    std::atomic<float> inputPitchHz { 0.0f };
    std::atomic<float> inputClarity { 0.0f };
    std::atomic<std::int32_t> targetNote { -1 };
    std::atomic<bool> carrierFallback { false };
    std::atomic<float> peakGuardDb { 0.0f };
    std::atomic<float> correctionCents { 0.0f };
    std::atomic<float> expanderReductionDb { 0.0f };
    std::atomic<float> rmsMatchDb { 0.0f };
    std::atomic<float> wetDuckDb { 0.0f };
    std::atomic<float> tempoInUse { 120.0f };
    std::atomic<std::int32_t> pitchStatus { 0 };
    std::atomic<std::uint64_t> blockCounter { 0 };
    std::atomic<std::int32_t> lastControllerWord { 0 };
    std::atomic<std::int32_t> processingMode { 0 };
    std::atomic<std::int32_t> appliedConfiguration { 0 };
    std::atomic<bool> panicRequest { false };
    // Raised by the host's reset(); the audio thread applies it at a block start.
    std::atomic<bool> resetRequest { false };

    juce::CriticalSection coreLock;
    // Entry 0: `private.noise.ready`; entries 1..32: the noise profile bands in dB.
    std::array<std::atomic<float>, 33> noiseMirror {};
    // Written by the audio thread, read by the timer: word-sized atomics, so a
    // measurement published during a hand-over is never a torn value.
    std::array<std::atomic<float>, 32> measuredNoiseBands {};
    std::atomic<std::int32_t> noiseMeasurementCount { 0 };
    std::int32_t noiseMeasurementTaken = 0;
    std::int32_t engineMeasurementId = 0;
    std::atomic<std::int64_t> noiseCommand { 0 };
    std::atomic<std::int64_t> noiseCommandAtMeasurement { 0 };
    std::int64_t noiseCommandSequence = 0;
    std::int64_t appliedNoiseCommand = 0;
    double configuredSampleRate = 0.0;
    float fadeGain = 1.0f;
    // Tests compare the settled output copy and the plain input runs against
    // the full per-sample loops.
    bool fullOutputLoopForTesting = false;
    bool fullInputLoopForTesting = false;

    dsp::EnginePointer voiceEngine;
    std::unique_ptr<scene::Engine> sceneEngine;
    scene::Settings appliedSceneSettings;

    mutable juce::CriticalSection sceneLock;
    scene::Settings storedSceneSettings;
    std::atomic<std::int32_t> sceneGeneration { 0 };
    std::atomic<std::int32_t> appliedSceneGeneration { 0 };
    std::array<LaneMixerWords, 8> laneMixer {};
    std::atomic<std::int32_t> laneMixerSequence { 0 };
    std::atomic<std::int32_t> appliedLaneMixerSequence { 0 };
    GainRamp inputGainRamp;
    GainRamp outputGainRamp;
    std::atomic<bool> multiPersonActive { false };
    std::atomic<bool> talkActive { false };
    std::atomic<bool> bleepActive { false };
    std::atomic<std::int32_t> hostBlockSize { 512 };
    double sceneTailSeconds = 0.0;
    std::array<std::atomic<float>, 8> lanePeaks {};
    float fadeStep = 1.0f / 480.0f;

    // Per key: the host parameter's raw value, null for keys that are not audio controls.
    std::array<std::atomic<float>*, ui::keyCount> rawParameters {};
    ui::State audioStateCopy;
    std::int32_t audioStateGeneration = 0;
    bool audioStateValid = false;
    std::int64_t expectedPosition = 0;
    bool positionValid = false;
    bool wasPlaying = false;
    std::atomic<float>* inputGainValue = nullptr;
    std::atomic<float>* outputGainValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;

    mutable juce::CriticalSection interfaceLock;
    ui::State interfaceState;
    std::atomic<std::int32_t> interfaceGeneration { 0 };

    static_assert (std::atomic<double>::is_always_lock_free);
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert (std::atomic<std::int64_t>::is_always_lock_free);

private:
    // The audio callback of processBlock (hostBypassed false) and processBlockBypassed (true).
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed) noexcept;

    // The block while a scene engine is installed: eight sources through the
    // scene engine; bypassed by the host or the bypass parameter.
    void processMultiPerson (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, Parameters foundation,
                             bool bypassed, bool fadingOut) noexcept;

    // One MIDI event for the single-voice engine: channel filter and MIDI learn.
    void deliverMidi (const std::uint8_t* data) noexcept;

    // Publishes the engine's readouts and a new noise measurement at a block end.
    void publishReadouts() noexcept;

    // The engine's readouts at rest: no pitch, no noise measurement running, the
    // radio scene idle. Lock-free stores, safe from any thread; a running block
    // publishes the engine's own words again at its end.
    void publishIdleReadouts() noexcept;

    // Engine, meters and readouts back to rest; the audio thread is held away or is the caller.
    void resetEngineAndReadouts() noexcept;

    // Ardour before 7.4 asks for a mono bus and then keeps passing the channel
    // count it read at load time; JUCE's VST3 client refuses every such block
    // and hands the processor silence. Under Ardour the mono main input and the
    // mono carrier are refused, so the buses stay at the count the host feeds.
    // The host is known from the executable's name and is looked up once.
    const bool hostKeepsLoadTimeChannelCounts = juce::PluginHostType().isArdour();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};
} // namespace talvery
