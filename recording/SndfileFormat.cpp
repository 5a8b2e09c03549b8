#include "recording/SndfileFormat.h"

#include "core/FileReading.h"

#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace talvery::recording
{
namespace
{
// libsndfile reads through these, on the reader's own stream: the file is
// opened once, by the caller's checked open, and never again by path.
sf_count_t streamLength (void* user) { return static_cast<juce::InputStream*> (user)->getTotalLength(); }

sf_count_t streamTell (void* user) { return static_cast<juce::InputStream*> (user)->getPosition(); }

sf_count_t streamSeek (sf_count_t offset, int whence, void* user)
{
    auto* stream = static_cast<juce::InputStream*> (user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = stream->getPosition();
    else if (whence == SEEK_END)
        base = stream->getTotalLength();
    else if (whence != SEEK_SET)
        return -1;
    const sf_count_t target = base + offset;
    if (target == stream->getPosition())
        return target;
    if (target < 0 || ! stream->setPosition (target))
        return -1;
    return stream->getPosition();
}

sf_count_t streamRead (void* destination, sf_count_t count, void* user)
{
    auto* stream = static_cast<juce::InputStream*> (user);
    // A header whose counts run past the end asks again and again: past the
    // length taken at open there is nothing, without asking the system.
    count = std::min (count, std::max<sf_count_t> (0, stream->getTotalLength() - stream->getPosition()));
    auto* out = static_cast<char*> (destination);
    sf_count_t done = 0;
    while (done < count)
    {
        const auto part = static_cast<int> (std::min<sf_count_t> (count - done, INT_MAX));
        const int got = stream->read (out + done, part);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

sf_count_t streamWrite (const void*, sf_count_t, void*) { return 0; }

// Bytes per sample of the containers that store samples as they are (FLAC
// names its sample width with the same subtypes, but compresses), whose
// frames the file's size bounds; 0 for the rest.
int bytesPerSample (int format) noexcept
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_CAF:
        case SF_FORMAT_AU: break;
        default: return 0;
    }
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

int bitsOf (int format) noexcept
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        default: return 32;
    }
}

// libsndfile 1.2's seeks in the lossy codecs do not land where they say: a
// Vorbis seek of less than 2 s forward skips packets as if the decoder were
// fresh and ends hundreds of frames beside its target, as does one onto the
// last page; mpg123 decodes too few frames before its target for a stream
// whose bit reservoir reaches further back (low bit rates); an Opus seek's
// pre-roll falls short at low bit rates. Their readers only decode forward.
bool seeksExactly (int format) noexcept
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III: return false;
        default: return true;
    }
}

// Every read gives what one forward decode of the file gives, at any
// position and in any order. Files whose codec seeks exactly (PCM, FLAC) are
// read where libsndfile seeks; the lossy codecs decode forward to a later
// target and start again from the top for an earlier one, keeping the last
// 2 MiB of frames decoded so that a read that starts a little before the
// last one (the key analysis's overlapping blocks) needs no new start.
//
// A stream that ends before its header said (a cut FLAC, Ogg or MP3) gives
// silence past the frames that decode, and lengthInSamples drops to them;
// libsndfile's handle is unusable after such an end or a failed seek, so
// the reader opens the stream again for the next read. A read error of the
// stream fails the read.
class SndfileReader final : public juce::AudioFormatReader
{
public:
    explicit SndfileReader (juce::InputStream* stream) : juce::AudioFormatReader (stream, "libsndfile")
    {
        io.get_filelen = streamLength;
        io.seek = streamSeek;
        io.read = streamRead;
        io.write = streamWrite;
        io.tell = streamTell;
    }

    ~SndfileReader() override { closeHandle(); }

    // False when libsndfile cannot make sense of the stream.
    bool open (bool keepStreamOnFailure)
    {
        const auto fail = [&] {
            if (keepStreamOnFailure)
                input = nullptr;
            return false;
        };
        SF_INFO info {};
        if (! openHandle (info) || info.channels < 1 || info.samplerate < 1 || info.frames < 0)
            return fail();

        sampleRate = info.samplerate;
        numChannels = static_cast<unsigned int> (info.channels);
        bitsPerSample = static_cast<unsigned int> (bitsOf (info.format));
        usesFloatingPointData = true;
        format = info.format;
        forwardOnly = ! seeksExactly (info.format) || info.seekable == 0;

        // A header may claim any length; uncompressed audio cannot be longer
        // than the bytes the file holds.
        std::int64_t frames = info.frames;
        framesPerRead = std::max (1, static_cast<int> (interleavedCapacity / numChannels));
        interleaved.resize (static_cast<size_t> (framesPerRead) * numChannels);
        if (frames == SF_COUNT_MAX)
        {
            // No length known (an Ogg stream cut short has no last page to
            // give it): count what decodes, then start again.
            frames = 0;
            for (sf_count_t got = 1; got > 0 && frames < maxCountedFrames;)
                frames += got = sf_readf_float (file, interleaved.data(), framesPerRead);
            if (files::readFailed (*input) || ! reopen())
                return fail();
        }
        if (const int width = bytesPerSample (info.format); width > 0)
            frames = std::min<std::int64_t> (frames, input->getTotalLength() / (width * info.channels));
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
        if (file == nullptr || files::readFailed (*input))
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

    void closeHandle()
    {
        if (file != nullptr)
            sf_close (file);
        file = nullptr;
    }

    // Opens libsndfile on the stream from its start.
    bool openHandle (SF_INFO& info)
    {
        closeHandle();
        if (! input->setPosition (0))
            return false;
        file = sf_open_virtual (&io, SFM_READ, &info, input);
        position = 0;
        spent = false;
        historyFilled = 0;
        return file != nullptr;
    }

    // Starts the stream again from its first frame.
    bool reopen()
    {
        SF_INFO info {};
        return openHandle (info) && info.channels == static_cast<int> (numChannels) && info.samplerate == static_cast<int> (sampleRate)
               && info.format == format;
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
            if (sf_seek (file, target, SEEK_SET) == target)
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
            if (decodedUpTo > 0 && decodedUpTo < target && sf_seek (file, decodedUpTo, SEEK_SET) == decodedUpTo)
                position = decodedUpTo;
            else if (! reopen())
                return false;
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
        const auto got = static_cast<int> (std::max<sf_count_t> (0, sf_readf_float (file, interleaved.data(), frames)));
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
    // More than any clip the plug-in accepts (the studio's 256 MiB of float
    // samples); counting stops there.
    static constexpr std::int64_t maxCountedFrames = std::int64_t { 1 } << 27;

    SF_VIRTUAL_IO io {};
    SNDFILE* file = nullptr;
    int format = 0;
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

SndfileAudioFormat::SndfileAudioFormat()
    : juce::AudioFormat ("libsndfile",
                         juce::StringArray { ".wav", ".aif", ".aiff", ".flac", ".ogg", ".oga", ".opus", ".mp3", ".rf64", ".w64" })
{
}

juce::AudioFormatReader* SndfileAudioFormat::createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    if (stream == nullptr)
        return nullptr;
    auto reader = std::make_unique<SndfileReader> (stream);
    if (! reader->open (! deleteStreamIfOpeningFails))
        return nullptr;
    return reader.release();
}
} // namespace talvery::recording
