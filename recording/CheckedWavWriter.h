#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace talvery::recording
{
// A new PCM WAV file written through JUCE's WAV writer, whose failures are all
// seen. JUCE's writer reports a refused block, but its flush only rewrites the
// header, and the file stream drops a failed or short write of its buffer when
// it flushes on a seek, a flush or close: a full disk in the last buffer would
// pass unnoticed. `flush` therefore also flushes the stream itself, checks its
// status and checks that the file on disk is as long as what was written.
class CheckedWavWriter
{
public:
    static constexpr size_t streamBufferBytes = 32768;

    // Opens a file output stream (32 KiB buffer) on `file` and a WAV writer of
    // the given format on it; see `streamOpened` and `isOpen`.
    CheckedWavWriter (const juce::File& file, double sampleRate, int channels, int bitsPerSample,
                      const juce::StringPairArray& metadata = {});

    // Completes the header (see `close`).
    ~CheckedWavWriter();

    // The stream opened its file.
    bool streamOpened() const noexcept { return opened; }

    // The WAV writer exists (the stream opened and the format was accepted).
    bool isOpen() const noexcept { return writer != nullptr; }

    // Appends samples [start, start + count) of the first `channels` channels
    // of `source`. False once any write has failed; the writer is then spent.
    bool write (const juce::AudioBuffer<float>& source, int start, int count);

    // Appends `count` frames of samples already quantised to the file's bit
    // depth and left-justified in 32 bits (JUCE's integer format), one array
    // per channel; the writer keeps their top bits exactly.
    bool writeIntegers (const int* const* channelData, int count);

    // Rewrites the header and pushes every byte to the disk. True only when
    // every write so far succeeded, the stream reports no error and the file
    // holds everything written. A failed flush is final.
    bool flush();

    // Deletes the writer, which writes the final header, and closes the file.
    // Call `flush` first to know whether the file is whole.
    void close();

    juce::int64 samplesWritten() const noexcept { return samples; }

private:
    juce::File file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr; // owned by the writer
    std::vector<const float*> channelPointers;
    std::vector<const int*> integerPointers;
    juce::int64 samples = 0;
    int channels = 0;
    int bytesPerFrame = 0;
    bool opened = false;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (CheckedWavWriter)
};
} // namespace talvery::recording
