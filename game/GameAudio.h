#pragma once

// The game's own sound: a private output device apart from the plug-in's audio
// path, fed by a small synthesiser that reads five atomic words the page
// writes. Nothing of it reaches the plug-in's output and no input is opened.
//
// Stand-in: the words and the device calls keep their final names and meaning;
// the device layer and the synthesiser are not built yet, so `open` always
// reports that no device is open and nothing sounds.

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace talvery::ui
{
// The words the message thread writes and the device thread reads.
struct GameSynth
{
    std::atomic<int> level { 1 };       // the maze level (selects the tune)
    std::atomic<int> effect { 0 };      // requested sound effect, 0 none; taken by exchange
    std::atomic<bool> active { false }; // the run is running and sound is on
    std::atomic<bool> music { true };   // the music toggle
    std::atomic<float> volume { 0.2f }; // 0..1
};

class GameAudio : public juce::AudioSource
{
public:
    GameAudio() = default;
    ~GameAudio() override;

    // Opens the output device `outputName` (empty: the default); empty on
    // success, else the reason.
    juce::String open (const juce::String& outputName);
    // Detaches the source and closes the device; nothing when closed.
    void close();
    bool isOpen() const noexcept { return opened; }
    // The open device's name, empty when closed.
    juce::String deviceName() const;
    // Every output device name the device layer offers, in order.
    juce::StringArray availableOutputs();

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& block) override;

    GameSynth synth;

private:
    bool opened = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GameAudio)
};

inline constexpr const char* noSharedOutputMessage = "No shared output-only device is open.";
} // namespace talvery::ui
