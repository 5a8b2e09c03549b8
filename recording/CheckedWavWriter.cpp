/*
 * Writes a PCM WAV file through JUCE's WAV writer while catching every write failure. The
 * constructor opens a buffered file stream and hands it to the writer, which then owns it. `write`
 * and `writeIntegers` pass blocks through, count frames, and latch `failed` on the first refused
 * block. `flush` checks the writer, the stream and the file's length on disk. `close` deletes the
 * writer, which writes the final header. Write first, then flush, then close; the destructor
 * closes.
 */
#include "recording/CheckedWavWriter.h"

namespace talvery::recording
{
CheckedWavWriter::CheckedWavWriter (const juce::File& target, double sampleRate, int channelCount, int bitsPerSample,
                                    const juce::StringPairArray& metadata)
    : file (target), channels (channelCount), bytesPerFrame (channelCount * (bitsPerSample / 8))
{
    // If the stream fails to open, `output` still owns it and deletes it when the constructor
    // returns; `writer` stays null, so `isOpen` is false.
    auto output = std::make_unique<juce::FileOutputStream> (file, streamBufferBytes);
    opened = output->openedOk();
    if (! opened || channelCount <= 0)
        return;

    // createWriterFor takes the stream only when it returns a writer.
    juce::WavAudioFormat wav;
    // When no writer is returned, `output` keeps the stream and frees it on return.
    writer.reset (wav.createWriterFor (output.get(), sampleRate, static_cast<unsigned int> (channelCount),
                                       bitsPerSample, metadata, 0));
    if (writer != nullptr)
    {
        // The writer now owns the stream. The raw pointer is kept only so `flush` can reach the
        // stream directly.
        stream = output.release();
        channelPointers.resize (static_cast<size_t> (channelCount));
        integerPointers.resize (static_cast<size_t> (channelCount) + 1, nullptr); // null-terminated, as JUCE's writers expect
    }
}

CheckedWavWriter::~CheckedWavWriter()
{
    close();
}

bool CheckedWavWriter::write (const juce::AudioBuffer<float>& source, int start, int count)
{
    if (writer == nullptr || failed)
        return false;
    if (count <= 0)
        return true;
    jassert (source.getNumChannels() >= channels && start >= 0 && start + count <= source.getNumSamples());

    for (int c = 0; c < channels; ++c)
        channelPointers[static_cast<size_t> (c)] = source.getReadPointer (c, start);

    if (! writer->writeFromFloatArrays (channelPointers.data(), channels, count))
    {
        failed = true;
        return false;
    }
    // Counts frames, not bytes. `flush` multiplies this by `bytesPerFrame` to predict the data
    // size.
    samples += count;
    return true;
}

bool CheckedWavWriter::writeIntegers (const int* const* channelData, int count)
{
    if (writer == nullptr || failed)
        return false;
    if (count <= 0)
        return true;

    for (int c = 0; c < channels; ++c)
        integerPointers[static_cast<size_t> (c)] = channelData[c];

    if (! writer->write (integerPointers.data(), count))
    {
        failed = true;
        return false;
    }
    samples += count;
    return true;
}

bool CheckedWavWriter::flush()
{
    if (writer == nullptr || failed)
        return false;

    // Marked failed before any check, so every early return leaves the writer spent. The flag is
    // cleared only when every check passes.
    failed = true;
    if (! writer->flush())
        return false;
    stream->flush();
    if (stream->getStatus().failed())
        return false;

    // The writer pads odd data with one byte beyond the stream's position.
    const auto dataBytes = samples * bytesPerFrame;
    // Example: 3 mono 24-bit frames give bytesPerFrame 3 and dataBytes 9. That count is odd, so
    // the file must hold at least one byte past the stream position.
    if (file.getSize() < stream->getPosition() + (dataBytes & 1))
        return false;

    failed = false;
    return true;
}

void CheckedWavWriter::close()
{
    // Deleting the writer also deletes the stream it owns, so the raw pointer is cleared to avoid
    // leaving it dangling.
    writer.reset();
    stream = nullptr;
}
} // namespace talvery::recording
