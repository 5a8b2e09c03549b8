#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace talvery
{
class Processor;

namespace ui
{
    class StartupScreen;
}

// The plug-in window: a fixed 1280 x 800 canvas scaled uniformly into whatever
// size the host gives it, centred. Every child is laid out in canvas units.
// Message thread only.
class Editor final : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int canvasWidth = 1280;
    static constexpr int canvasHeight = 800;

    struct Impl;

    // What the window asks of its surroundings; tests replace these.
    struct Environment
    {
        std::function<double()> milliseconds;                  // high-resolution counter
        std::function<bool (const Editor&)> onScreen;          // the window sits on a display
        std::function<bool (const Editor&)> showing;           // the window is visible to the user
        std::function<bool (const Processor&)> vst3;           // the host runs the VST3 wrapper
        std::function<void (juce::Rectangle<int>)> repainted;  // observer of region repaints
    };

    // The process-wide environment, with the real checks installed.
    static Environment& environment();

    // An empty file means the default skin preference file.
    Editor (Processor& processor, juce::File skinPreferenceFile);
    ~Editor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void setScaleFactor (float newScale) override;
    void parentHierarchyChanged() override;
    void timerCallback() override;

    // Decides the largest scale that fits the screen and resizes to the target scale.
    void refreshInterfaceScale();

    // The brand logo's "Take a little break": opens the game overlay.
    // Keys go to the startup screen, then to the first visible overlay; no other shortcuts.
    bool keyPressed (const juce::KeyPress& key) override;

    // Opens the game and focuses it once it shows.
    void showBreakGame();

    // Stops the timer and every sound of the pages; deletes the splash and the modal overlay.
    void prepareToClose();

    // Set only by a host wrapper that sizes the window itself; nothing here sets it.
    std::function<void (int width, int height)> resizeRequest;
    std::unique_ptr<Impl> impl;
    std::unique_ptr<ui::StartupScreen> startup;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
} // namespace talvery
