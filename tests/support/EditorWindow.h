#pragma once

// A window under test: one processor with its browser preferences in a
// temporary folder, its editor, and a replaced clock and on-screen checks.

#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "support/BrowserLockFile.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace talvery::test
{
// Replaces the window's clock and its on-screen, showing and VST3 checks, and
// records the regions it repaints.
struct ScopedEnvironment
{
    ScopedEnvironment() : saved (Editor::environment())
    {
        auto& e = Editor::environment();
        e.milliseconds = [this] { return ms; };
        e.onScreen = [this] (const Editor&) { return onScreen; };
        e.showing = [this] (const Editor&) { return showing; };
        e.vst3 = [this] (const Processor&) { return vst3; };
        e.repainted = [this] (juce::Rectangle<int> r) { repaints.push_back (r); };
    }

    ~ScopedEnvironment() { Editor::environment() = saved; }

    int count (juce::Rectangle<int> region) const
    {
        return (int) std::count (repaints.begin(), repaints.end(), region);
    }

    Editor::Environment saved;
    double ms = 1.0e6;
    bool onScreen = false;
    bool showing = true;
    bool vst3 = false;
    std::vector<juce::Rectangle<int>> repaints;
};

// One processor with its browser preferences bound to a temporary file, and its window.
struct Window
{
    explicit Window (juce::File preferences = {})
    {
        if (preferences == juce::File())
            preferences = folder.child ("prefs").getChildFile ("preset-browser.json");
        processor = std::make_unique<Processor>();
        processor->browserPreferences.load (preferences);
    }

    ~Window()
    {
        close();
        browserLockFile (processor->browserPreferences.file).deleteFile();
    }

    Editor& open()
    {
        close();
        editor = std::make_unique<Editor> (*processor, folder.child ("appearance-skin.txt"));
        return *editor;
    }

    void close()
    {
        if (editor != nullptr)
        {
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    Editor::Impl& impl() { return *editor->impl; }

    // Activates the processor as a host does: stereo in and out, 48 kHz,
    // blocks of up to 512 samples.
    void prepare()
    {
        processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        prepared = true;
    }

    // Runs `blocks` blocks of silence through the prepared processor, as the
    // host's audio thread would.
    void processBlocks (int blocks = 1)
    {
        if (! prepared)
            prepare();
        const int channels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (std::max (channels, 2), blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
        }
    }

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    bool prepared = false;

    juce::var savedPreferences() const { return juce::JSON::parse (processor->browserPreferences.file); }

    test::TempFolder folder;
    ui::Look look; // keeps the interface typefaces alive across windows
    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;
};

// A window opened under a replaced environment, its timer stopped so that only
// the test moves it.
struct OpenedWindow
{
    OpenedWindow()
    {
        window.open();
        editor().stopTimer();
    }

    Editor& editor() { return *window.editor; }
    Editor::Impl& impl() { return window.impl(); }
    Processor& processor() { return *window.processor; }

    ScopedEnvironment environment;
    Window window;
};
} // namespace talvery::test
