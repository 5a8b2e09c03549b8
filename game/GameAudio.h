#pragma once

// The game's own sound: a private output device apart from the plug-in's audio
// path, fed by a small synthesiser that reads five atomic words the page
// writes. Nothing of it reaches the plug-in's output and no input is opened.
//
// Threads: the message thread writes the five words and opens and closes the
// device; the device thread calls `prepareToPlay` and `getNextAudioBlock` and
// owns every other member of the synthesiser.

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>

namespace talvery::ui
{
// A three-voice tune per level theme and six short sound effects, one mono
// sample at a time. `tick` never allocates, locks or waits.
class GameSynth
{
public:
    // The words the message thread writes and the device thread reads.
    std::atomic<int> level { 1 };       // the maze level (selects the tune)
    std::atomic<int> effect { 0 };      // requested sound effect, 0 none; taken by exchange
    std::atomic<bool> active { false }; // the run is running and sound is on
    std::atomic<bool> music { true };   // the music toggle
    std::atomic<float> volume { 0.2f }; // 0..1

    // Device thread: stores the rate and resets all but the five words,
    // dropping a pending effect.
    void prepare (double sampleRate) noexcept;
    // Device thread: the next output sample.
    float tick() noexcept;

    // The effect length in samples: 0.08 s for effect 1, 0.42 s for the others.
    static int effectLength (int id, double sampleRate) noexcept;
    // The tune's song for a level: the level's theme index.
    static int songOf (int level) noexcept;
    // The melody frequency of a song's step, in Hz.
    static double melodyFrequency (int song, std::uint64_t step) noexcept;

private:
    double sampleRate = 48000.0;
    double activeGain = 0.0, musicGain = 0.0, volumeGain = 0.0;
    double effectPhase = 0.0;
    double melodyHz = 0.0, bassHz = 0.0, padHz = 0.0;
    int cachedSong = -1;
    std::uint64_t cachedStep = ~std::uint64_t {};
    std::uint64_t sampleCount = 0;
    double melodyPhase = 0.0, bassPhase = 0.0, padPhase = 0.0;
    int effectKind = 0, samplesLeft = 0, effectSamples = 0;
    double lastEffectSample = 0.0;
    double clickLevel = 0.0;
    int clickLeft = 0, clickLength = 0;
};

class GameAudio : public juce::AudioSource
{
public:
    // A device manager that offers the shared output type only (none on Linux).
    class SharedOutputDevices : public juce::AudioDeviceManager
    {
    public:
        void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;
    };

    GameAudio() = default;
    ~GameAudio() override;

    // Opens the output device `outputName` (empty: the default); empty on
    // success, else the reason. Succeeds at once when already open.
    juce::String open (const juce::String& outputName);
    // Detaches the source and closes the device; nothing when closed.
    void close();
    bool isOpen() const noexcept { return opened; }
    // The open device's name, empty when closed.
    juce::String deviceName() const;
    // Every output device name of every device type, in order.
    juce::StringArray availableOutputs();

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& block) override;

    GameSynth synth;

private:
    SharedOutputDevices devices;
    juce::AudioSourcePlayer player;
    bool opened = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GameAudio)
};
} // namespace talvery::ui
