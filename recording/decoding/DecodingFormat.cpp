#include "recording/decoding/DecodingFormat.h"

#include "core/FileReading.h"
#include "recording/decoding/AudioDecoders.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace talvery::recording
{
namespace
{
// Every read gives what one forward decode of the file gives, at any
// position and in any order. Files whose codec seeks exactly (samples
// stored as they are) are read where the decoder seeks; the others
// decode forward to a later target and start again from the top for an
// earlier one, keeping the last 2 MiB of frames decoded so that a read that
// starts a little before the last one (the key analysis's overlapping
// blocks) needs no new start.
//
// A stream that ends before its header said (a cut FLAC, Ogg or MP3) gives
// silence past the frames that decode, and lengthInSamples drops to them;
// a decoder is not used again after such an end or a failed seek: the
// reader starts it again for the next read. A read error of the stream fails
// the read.
class DecodingReader final : public juce::AudioFormatReader
{
public:
    DecodingReader (juce::InputStream* stream, std::unique_ptr<AudioDecoder> opened, const DecodedFormat& found)
        : juce::AudioFormatReader (stream, opened->library()), decoder (std::move (opened)), format (found)
    {
    }

    // False when the stream holds no audio the reader can give.
    bool open (bool keepStreamOnFailure)
    {
        const auto fail = [&] {
            if (keepStreamOnFailure)
                input = nullptr;
            return false;
        };
        if (format.channels < 1 || format.sampleRate < 1)
            return fail();

        sampleRate = format.sampleRate;
        numChannels = static_cast<unsigned int> (format.channels);
        bitsPerSample = format.bits;
        usesFloatingPointData = true;
        forwardOnly = ! format.seeksExactly;

        std::int64_t frames = format.frames;
        framesPerRead = std::max (1, static_cast<int> (interleavedCapacity / numChannels));
        interleaved.resize (static_cast<size_t> (framesPerRead) * numChannels);
        if (frames < 0)
        {
            // No length known (an Ogg stream cut short has no last page to
            // give it, an MP3 cut short of its tag's frames): count what
            // decodes, then start again.
            frames = 0;
            for (int got = 1; got > 0 && frames < maxDecodedFrames;)
                frames += got = decoder->decode (interleaved.data(), framesPerRead);
            if (files::readFailed (*input) || ! reopen())
                return fail();
        }
        lengthInSamples = frames;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        const Destination to { destChannels, numDestChannels, startOffsetInDestBuffer };
        const auto fail = [&] {
            to.clear (0, numSamples);
            return false;
        };
        if (! decoding || files::readFailed (*input))
            return fail();

        const auto wantedFrom = [&] (std::int64_t start) {
            return static_cast<int> (std::clamp<std::int64_t> (lengthInSamples - start, 0, numSamples));
        };
        int wanted = wantedFrom (startSampleInFile);
        int done = 0;
        if (forwardOnly && wanted > 0 && startSampleInFile != position)
        {
            if (history.empty())
                history.resize (static_cast<size_t> (historyFrames()) * numChannels);
            done = fromHistory (to, startSampleInFile, wanted);
        }

        if (done < wanted)
        {
            if (! moveTo (startSampleInFile + done))
                return fail();
            // Moving may have found the stream's end.
            wanted = std::max (done, wantedFrom (startSampleInFile));
        }

        while (done < wanted)
        {
            const int part = std::min (framesPerRead, wanted - done);
            const int got = decode (part);
            to.deliver (interleaved.data(), static_cast<int> (numChannels), done, got);
            done += got;
            if (got < part)
                break;
        }
        // A read error is not the end of the file, even one met while the
        // decoder read ahead of the frames it gave.
        if (files::readFailed (*input))
            return fail();
        for (int c = static_cast<int> (numChannels); c < numDestChannels; ++c)
            to.clear (c, 0, done);
        to.clear (done, numSamples);
        return true;
    }

private:
    // The caller's channels from a frame on.
    struct Destination
    {
        int* const* channels;
        int count;
        int offset;

        float* channel (int c, int frame) const
        {
            return c < count && channels[c] != nullptr ? reinterpret_cast<float*> (channels[c]) + offset + frame : nullptr;
        }

        void clear (int c, int from, int to) const
        {
            if (auto* out = channel (c, from); out != nullptr && to > from)
                std::memset (out, 0, sizeof (float) * static_cast<size_t> (to - from));
        }

        void clear (int from, int to) const
        {
            for (int c = 0; c < count; ++c)
                clear (c, from, to);
        }

        // `frames` interleaved frames of `channelsIn` channels, from `frame` on.
        void deliver (const float* in, int channelsIn, int frame, int frames) const
        {
            auto* left = channel (0, frame);
            auto* right = channel (1, frame);
            if (channelsIn == 2 && left != nullptr && right != nullptr)
            {
                // The common case, in one pass the compiler can vectorise.
                for (int i = 0; i < frames; ++i)
                {
                    left[i] = in[2 * i];
                    right[i] = in[2 * i + 1];
                }
                return;
            }
            for (int c = 0; c < std::min (count, channelsIn); ++c)
            {
                auto* out = channel (c, frame);
                if (out == nullptr)
                    continue;
                if (channelsIn == 1)
                    std::memcpy (out, in, sizeof (float) * static_cast<size_t> (frames));
                else
                    for (int i = 0; i < frames; ++i)
                        out[i] = in[i * channelsIn + c];
            }
        }
    };

    // Starts the decoder again from the stream's first frame.
    bool reopen()
    {
        position = 0;
        spent = false;
        historyFilled = 0;
        DecodedFormat again;
        decoding = decoder->restart (again) && again.sameStream (format);
        return decoding;
    }

    // Puts the handle at `target`, or at the stream's end when it ends before
    // (lengthInSamples then drops to it). False on a read error.
    bool moveTo (std::int64_t target)
    {
        if (spent || (forwardOnly && target < position))
            if (! reopen())
                return false;
        if (target == position)
            return true;
        if (! forwardOnly)
        {
            if (decoder->seek (target))
            {
                position = target;
                return true;
            }
            if (files::readFailed (*input))
                return false;
            // The codec cannot get there: the stream ends before its header
            // said. Decode forward to find where, from the furthest frame
            // known to decode.
            if (! reopen())
                return false;
            if (decodedUpTo > 0 && decodedUpTo < target)
            {
                if (decoder->seek (decodedUpTo))
                    position = decodedUpTo;
                else if (! reopen())
                    return false;
            }
        }
        while (position < target)
        {
            const int part = static_cast<int> (std::min<std::int64_t> (framesPerRead, target - position));
            if (decode (part) < part)
                return ! files::readFailed (*input);
        }
        return true;
    }

    // Decodes up to `frames` frames into `interleaved`, keeping them in the
    // history; fewer at the stream's end, where lengthInSamples drops to it.
    int decode (int frames)
    {
        const int got = decoder->decode (interleaved.data(), frames);
        remember (got);
        position += got;
        decodedUpTo = std::max (decodedUpTo, position);
        if (got < frames)
        {
            // Unless a read failed, what was decoded is all the file holds.
            if (! files::readFailed (*input))
                lengthInSamples = std::min<std::int64_t> (lengthInSamples, position);
            spent = true;
        }
        return got;
    }

    int historyFrames() const noexcept
    {
        return std::max (65536, static_cast<int> (historyBytes / (sizeof (float) * numChannels)));
    }

    // Keeps the `frames` frames in `interleaved`, which follow `position`.
    void remember (int frames)
    {
        if (history.empty() || frames <= 0)
            return;
        const auto capacity = static_cast<std::int64_t> (historyFrames());
        const auto channels = static_cast<size_t> (numChannels);
        for (int done = 0; done < frames;)
        {
            const auto slot = (position + done) % capacity;
            const int run = static_cast<int> (std::min<std::int64_t> (frames - done, capacity - slot));
            std::memcpy (history.data() + static_cast<size_t> (slot) * channels, interleaved.data() + static_cast<size_t> (done) * channels,
                         sizeof (float) * channels * static_cast<size_t> (run));
            done += run;
        }
        historyFilled = std::min (capacity, historyFilled + frames);
    }

    // Gives what the history holds of `wanted` frames from `start`, up to
    // the first it lacks; the number of frames given.
    int fromHistory (const Destination& to, std::int64_t start, int wanted) const
    {
        if (start < position - historyFilled || start >= position)
            return 0;
        const auto capacity = static_cast<std::int64_t> (historyFrames());
        const int available = static_cast<int> (std::min<std::int64_t> (wanted, position - start));
        for (int done = 0; done < available;)
        {
            const auto slot = (start + done) % capacity;
            const int run = static_cast<int> (std::min<std::int64_t> (available - done, capacity - slot));
            to.deliver (history.data() + static_cast<size_t> (slot) * numChannels, static_cast<int> (numChannels), done, run);
            done += run;
        }
        return available;
    }

    static constexpr std::size_t interleavedCapacity = 16384;
    static constexpr std::size_t historyBytes = 2 * 1024 * 1024;

    std::unique_ptr<AudioDecoder> decoder;
    DecodedFormat format;
    bool decoding = true;         // false once the decoder could not start again
    bool forwardOnly = false;
    bool spent = false;           // the handle met the stream's end or a failed seek: open again before use
    std::int64_t position = 0;    // of the next frame the handle decodes
    std::int64_t decodedUpTo = 0; // the furthest frame decoded so far
    int framesPerRead = 1;
    std::vector<float> interleaved;
    std::vector<float> history;    // forward-only codecs, once a read skips: the frames before `position`
    std::int64_t historyFilled = 0;
};
} // namespace

DecodingAudioFormat::DecodingAudioFormat()
    : juce::AudioFormat ("libsndfile, libFLAC, libmpg123, libvorbisfile and libopusfile",
                         juce::StringArray { ".wav", ".aif", ".aiff", ".flac", ".ogg", ".oga", ".opus", ".mp3", ".rf64", ".w64" })
{
}

juce::AudioFormatReader* DecodingAudioFormat::createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    if (stream == nullptr)
        return nullptr;
    DecodedFormat format;
    auto decoder = openAudioDecoder (*stream, format);
    if (decoder == nullptr)
    {
        if (deleteStreamIfOpeningFails)
            delete stream;
        return nullptr;
    }
    auto reader = std::make_unique<DecodingReader> (stream, std::move (decoder), format);
    if (! reader->open (! deleteStreamIfOpeningFails))
        return nullptr;
    return reader.release();
}
} // namespace talvery::recording
