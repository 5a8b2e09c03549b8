#pragma once

// Fixtures of the studio benchmarks: audio files, and a file studio page over
// a processor of its own and a temporary studio folder.
#include "core/Processor.h"
#include "editor/Style.h"
#include "studio/FileStudio.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace talvery::bench
{
// Triads of four-harmonic tones (MIDI notes), each held for `secondsPerChord`,
// one after the other: a backing track's cycle.
inline std::vector<float> chordCycle (double rate, double secondsPerChord, const std::vector<std::array<int, 3>>& chords)
{
    const int per = static_cast<int> (secondsPerChord * rate);
    std::vector<float> cycle (chords.size() * static_cast<std::size_t> (per));
    for (std::size_t c = 0; c < chords.size(); ++c)
        for (int i = 0; i < per; ++i)
        {
            double v = 0.0;
            for (const int note : chords[c])
            {
                const double hz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
                for (int k = 1; k <= 4; ++k)
                    v += std::sin (juce::MathConstants<double>::twoPi * hz * k * i / rate) / k;
            }
            cycle[c * static_cast<std::size_t> (per) + static_cast<std::size_t> (i)] = static_cast<float> (0.08 * v);
        }
    return cycle;
}

// `length` samples of stereo: `cycle` repeated, the right channel scaled by `rightGain`.
inline juce::AudioBuffer<float> tiledStereo (const std::vector<float>& cycle, int length, float rightGain)
{
    juce::AudioBuffer<float> audio (2, length);
    for (int i = 0; i < length; ++i)
    {
        const float x = cycle[static_cast<std::size_t> (i) % cycle.size()];
        audio.setSample (0, i, x);
        audio.setSample (1, i, rightGain * x);
    }
    return audio;
}

// Writes `audio` as a PCM WAV of `bits` bits; false when no writer opened.
inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    juce::WavAudioFormat format;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, static_cast<unsigned int> (audio.getNumChannels()), bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// A studio page with its timer stopped, over a temporary studio folder that
// holds `takeWavs` empty WAV files in take folders (two per take).
struct Studio
{
    explicit Studio (int takeWavs = 0)
    {
        folder.createDirectory();
        for (int i = 0; i < takeWavs; ++i)
            folder.getChildFile ("Take-" + juce::String (i / 2) + (i % 2 == 0 ? "/DRY.wav" : "/WET.wav")).create();
        page = std::make_unique<ui::FileStudio> (processor, folder);
        page->stopTimer();
        page->setSize (1008, 800);
    }

    ~Studio()
    {
        page.reset();
        folder.deleteRecursively();
    }

    // Seconds from `start` until the running job's thread ends; then the tick hands it back.
    double finish (std::chrono::steady_clock::time_point start)
    {
        while (page->worker.isThreadRunning())
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        const auto end = std::chrono::steady_clock::now();
        page->timerCallback();
        return std::chrono::duration<double> (end - start).count();
    }

    juce::File folder = juce::File::createTempFile ("talvery-studio-bench");
    ui::Look look;
    Processor processor;
    std::unique_ptr<ui::FileStudio> page;
};
} // namespace talvery::bench
