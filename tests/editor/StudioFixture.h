#pragma once

// A file studio page over the processor of a test window (which can run audio
// blocks) and a temporary studio folder, with the page's timer stopped: tests
// tick it themselves.

#include "studio/FileStudio.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"
#include "support/TempFolder.h"
#include "support/WaitFor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

namespace talvery::test
{
// `audio` as a 16-bit WAV at `rate`, its folder created.
inline juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (audio.getNumChannels()), 16, {}, 0));
    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return file;
}

// A 16-bit WAV of `seconds` of a quiet ramp at `rate`.
inline juce::File writeTestWav (const juce::File& file, double rate, int channels, double seconds)
{
    const int n = static_cast<int> (rate * seconds);
    juce::AudioBuffer<float> audio (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            audio.setSample (c, i, 0.25f * static_cast<float> ((i % 200) - 100) / 100.0f);
    return writeWav (file, audio, rate);
}

// A stereo clip of `samples` with a slow beating tone and its overview.
inline std::shared_ptr<recording::AudioClip> clipOf (int samples, const juce::String& name = "clip")
{
    auto clip = std::make_shared<recording::AudioClip>();
    clip->audio.setSize (2, samples);
    clip->audio.clear();
    for (int i = 0; i < samples; ++i)
    {
        const float v = 0.6f * std::sin (static_cast<float> (i) * 0.01f) * std::sin (static_cast<float> (i) * 0.0003f);
        clip->audio.setSample (0, i, v);
        clip->audio.setSample (1, i, -0.5f * v);
    }
    clip->name = name;
    recording::peaks (*clip);
    return clip;
}

// The studio the window's editor embeds once its file-studio page is opened;
// the editor's and the page's timers are stopped, tests tick them.
inline ui::FileStudio* openEmbeddedStudio (Window& window)
{
    auto& editor = window.open();
    editor.stopTimer();
    window.impl().open (ui::Overlay::Kind::fileStudio, nullptr);
    auto* studio = dynamic_cast<ui::FileStudio*> (findById (editor, "ui.file_studio"));
    if (studio != nullptr)
        studio->stopTimer();
    return studio;
}

struct StudioPage
{
    explicit StudioPage (bool inMemory = false) : folder (inMemory)
    {
        page = std::make_unique<ui::FileStudio> (processor, folder.get());
        page->stopTimer();
        // A workspace 1000 wide.
        page->setSize (1000 + page->viewport.getScrollBarThickness(), 800);
    }

    ~StudioPage()
    {
        allowed.store (1 << 30);
        page.reset();
    }

    recording::StudioSession& document() { return processor.studioSession; }

    // Waits for the running job's thread to end, then ticks once (the hand-back).
    void finishJob()
    {
        EXPECT_TRUE (waitFor ([this] { return ! page->worker.isThreadRunning(); }));
        page->timerCallback();
    }

    // A job of `total` steps. Step i runs once `allowed` exceeds i, writes
    // "Batch/step-<i>.wav", lists it and counts it; while it waits it polls the
    // cancel request and ends with "Cancelled.".
    void startSteps (int total)
    {
        auto& w = page->worker;
        const auto batch = folder.child ("Batch");
        page->startJob (
            [this, &w, total, batch] {
                w.progressTotal = total;
                for (int i = 0; i < total; ++i)
                {
                    while (allowed.load() <= i)
                    {
                        if (w.threadShouldExit())
                        {
                            w.message = "Cancelled.";
                            return;
                        }
                        juce::Thread::sleep (1);
                    }
                    const auto file = batch.getChildFile ("step-" + juce::String (i) + ".wav");
                    batch.createDirectory();
                    file.replaceWithText ("step");
                    w.outputs.push_back (file);
                    w.progressDone = i + 1;
                }
                w.message = "Steps finished.";
            },
            false);
    }

    bool inHistory (const juce::File& file)
    {
        const auto& h = document().history;
        return std::find (h.begin(), h.end(), file.getFullPathName()) != h.end();
    }

    TempFolder folder;
    Window window;
    Processor& processor = *window.processor;
    std::unique_ptr<ui::FileStudio> page;
    std::atomic<int> allowed { 0 };
};
} // namespace talvery::test
