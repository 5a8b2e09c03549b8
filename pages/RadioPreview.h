#pragma once

// The radio-scene page's audition player: renders the selected opening cue,
// closing cue or background bed offline at 48 kHz and plays it on a private
// output device of its own, apart from the plug-in's audio path and without
// the voice. The vocal tools play their 1 s reference tone through it too.
//
// Message thread, except `prepareToPlay`, `releaseResources` and
// `getNextAudioBlock`, which the output's device thread calls while the
// output is open. The buffer, position and increment are written only while
// the output is closed; the device thread tells the end through `finished`.

#include "core/State.h"
#include "effects/RadioVariantPool.h"
#include "engine/Noise.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace talvery::ui
{
// The device types a private output of the pages offers: only the shared-mode
// output type ("Windows Audio") where the platform can create it, else none.
// While `detail::sharedOutputTypeForTests` is set, the type it makes instead.
void addSharedOutputTypes (juce::OwnedArray<juce::AudioIODeviceType>& types);

// The one failure of a private output that initialised without error yet holds
// no device, or a device that listens to inputs.
inline constexpr const char* noSharedOutputText = "No shared output-only device is open.";

// Opens the shared output type of `manager` with no inputs, two outputs, no
// saved settings and no fallback, `preferredDevice` (empty: the default)
// first. Empty when an output-only device is open; otherwise the device is
// closed again and the reason returned.
juce::String openSharedOutput (juce::AudioDeviceManager& manager, const juce::String& preferredDevice);

namespace detail
{
    // Tests install a virtual output here (message thread; never in the plug-in).
    extern std::function<std::unique_ptr<juce::AudioIODeviceType>()> sharedOutputTypeForTests;
} // namespace detail

class RadioPreview : public juce::AudioSource
{
public:
    static constexpr double renderRate = 48000.0;
    static constexpr int maxSamples = 192000;  // 4 s
    static constexpr int referenceSamples = 48000;
    static constexpr int poolCount = 60;  // 3 cue kinds x 20 signal slots

    // A device manager that offers the shared output type only.
    class SharedOutput : public juce::AudioDeviceManager
    {
    public:
        void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;
    };

    RadioPreview();
    ~RadioPreview() override;

    // which: 0 opening cue, 1 closing cue, 2 background bed. Renders and starts
    // playback; empty on success, else the sentence to show.
    juce::String play (const State& state, int which);

    // The 1 s reference sine at `hz`; the output's error text, empty on success.
    juce::String playReference (double hz);

    // The offline render of one variant: 48 kHz mono, at most 4 s, peak-limited
    // to 0.35 with a 10 ms fade-in and a 20 ms fade-out; empty when it would be
    // silent or nothing is selected.
    static std::vector<float> render (State state, int which, int variant);

    // Opens the private output and starts the player; empty on success.
    juce::String startOutput();

    // Stops the player and closes the device (when open), then marks the
    // preview finished.
    void closeOutput();

    // Device callback.
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    SharedOutput output;
    juce::AudioSourcePlayer player;
    State renderedState;
    bool renderedStateValid = false;
    std::vector<float> buffer;
    double position = 0.0;
    double increment = 1.0;
    std::atomic<bool> finished { true };
    bool outputOpen = false;
    std::array<dsp::RadioVariantPool, poolCount> pools {};
    dsp::Noise noise { dsp::Noise::defaultSeed };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RadioPreview)
};

// The effective signal 0-18 of the opening (closing false) or closing keys:
// the protocol override + 10 when it is set, else the base signal.
int effectiveSignal (const State& state, bool closing) noexcept;
} // namespace talvery::ui
