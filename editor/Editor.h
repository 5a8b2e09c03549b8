#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvery
{
class Processor;

// The plug-in window: a fixed 1280 x 800 canvas. For now it shows the
// product's name; the pages and their look arrive with the editor shell.
class Editor final : public juce::AudioProcessorEditor
{
public:
    static constexpr int canvasWidth = 1280;
    static constexpr int canvasHeight = 800;

    Editor (Processor& processor, juce::File preferencesFolder);
    ~Editor() override;

    void paint (juce::Graphics& g) override;

private:
    Processor& owner;
    juce::File preferencesFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
} // namespace talvery
