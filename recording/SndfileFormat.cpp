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

    ~SndfileReader() override
    {
        if (file != nullptr)
            sf_close (file);
    }

    // False when libsndfile cannot make sense of the stream.
    bool open (bool keepStreamOnFailure)
    {
        SF_INFO info {};
        file = sf_open_virtual (&io, SFM_READ, &info, input);
        if (file == nullptr || info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        {
            if (keepStreamOnFailure)
                input = nullptr;
            return false;
        }

        sampleRate = info.samplerate;
        numChannels = static_cast<unsigned int> (info.channels);
        bitsPerSample = static_cast<unsigned int> (bitsOf (info.format));
        usesFloatingPointData = true;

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
            if (files::readFailed (*input) || ! info.seekable || sf_seek (file, 0, SEEK_SET) != 0)
            {
                if (keepStreamOnFailure)
                    input = nullptr;
                return false;
            }
        }
        if (const int width = bytesPerSample (info.format); width > 0)
            frames = std::min<std::int64_t> (frames, input->getTotalLength() / (width * info.channels));
        lengthInSamples = frames;
        seekable = info.seekable != 0;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        auto clear = [&] (int from) {
            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr && from < numSamples)
                    std::memset (destChannels[c] + startOffsetInDestBuffer + from, 0,
                                 sizeof (float) * static_cast<size_t> (numSamples - from));
        };

        if (files::readFailed (*input))
        {
            clear (0);
            return false;
        }
        const auto available = std::max<std::int64_t> (0, lengthInSamples - startSampleInFile);
        const int wanted = static_cast<int> (std::min<std::int64_t> (numSamples, available));
        if (wanted <= 0)
        {
            clear (0);
            return true;
        }

        if (startSampleInFile != position)
        {
            if (! seekable || sf_seek (file, startSampleInFile, SEEK_SET) != startSampleInFile)
            {
                clear (0);
                return false;
            }
            position = startSampleInFile;
        }

        const int channels = static_cast<int> (numChannels);
        int done = 0;
        while (done < wanted)
        {
            const int part = std::min (framesPerRead, wanted - done);
            const auto got = static_cast<int> (sf_readf_float (file, interleaved.data(), part));
            auto* left = numDestChannels > 0 ? reinterpret_cast<float*> (destChannels[0]) : nullptr;
            auto* right = numDestChannels > 1 ? reinterpret_cast<float*> (destChannels[1]) : nullptr;
            if (channels == 2 && left != nullptr && right != nullptr)
            {
                // The common case, in one pass the compiler can vectorise.
                left += startOffsetInDestBuffer + done;
                right += startOffsetInDestBuffer + done;
                const float* in = interleaved.data();
                for (int i = 0; i < got; ++i)
                {
                    left[i] = in[2 * i];
                    right[i] = in[2 * i + 1];
                }
            }
            else
            {
                for (int c = 0; c < std::min (numDestChannels, channels); ++c)
                {
                    if (destChannels[c] == nullptr)
                        continue;
                    auto* out = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done;
                    if (channels == 1)
                    {
                        std::memcpy (out, interleaved.data(), sizeof (float) * static_cast<size_t> (std::max (got, 0)));
                        continue;
                    }
                    const float* in = interleaved.data() + c;
                    for (int i = 0; i < got; ++i)
                        out[i] = in[i * channels];
                }
            }
            done += std::max (got, 0);
            position += std::max (got, 0);
            if (got < part)
            {
                // The stream ends before its header said (unless a read
                // failed): what was decoded is all the file holds.
                if (! files::readFailed (*input))
                    lengthInSamples = position;
                break;
            }
        }
        // A read error is not the end of the file, even one met while the
        // decoder read ahead of the frames it gave.
        if (files::readFailed (*input))
        {
            clear (0);
            return false;
        }
        for (int c = channels; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::memset (destChannels[c] + startOffsetInDestBuffer, 0, sizeof (float) * static_cast<size_t> (done));
        clear (done);
        return true;
    }

private:
    static constexpr std::size_t interleavedCapacity = 16384;
    // More than any clip the plug-in accepts (the studio's 256 MiB of float
    // samples); counting stops there.
    static constexpr std::int64_t maxCountedFrames = std::int64_t { 1 } << 27;

    SF_VIRTUAL_IO io {};
    SNDFILE* file = nullptr;
    bool seekable = false;
    std::int64_t position = 0;
    int framesPerRead = 1;
    std::vector<float> interleaved;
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
