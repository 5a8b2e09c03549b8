#include "recording/decoding/AudioDecoders.h"

#include "core/FileReading.h"
#include "recording/decoding/FlacDecoder.h"
#include "recording/decoding/Mpg123Decoder.h"
#include "recording/decoding/OggStreams.h"
#include "recording/decoding/SndfileDecoder.h"
#include "recording/decoding/WaveChunks.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

namespace talvery::recording
{
std::int64_t id3v2Length (const unsigned char* b, std::int64_t size) noexcept
{
    if (size < 10 || std::memcmp (b, "ID3", 3) != 0 || b[3] == 0xff || b[4] == 0xff || ((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0)
        return 0;
    const auto body = (static_cast<std::int64_t> (b[6]) << 21) | (b[7] << 14) | (b[8] << 7) | b[9];
    return 10 + body + ((b[5] & 0x10) != 0 ? 10 : 0);
}

namespace streams
{
std::int64_t readUpTo (juce::InputStream& stream, void* destination, std::int64_t count, bool* pastEnd)
{
    // A header whose counts run past the end asks again and again, and a
    // file that grows while it is read (or claims no end) gives no more than
    // it had.
    const auto available = std::max<std::int64_t> (0, stream.getTotalLength() - stream.getPosition());
    if (pastEnd != nullptr && count > available)
        *pastEnd = true;
    count = std::min (count, available);
    auto* out = static_cast<char*> (destination);
    std::int64_t done = 0;
    while (done < count)
    {
        const auto part = static_cast<int> (std::min<std::int64_t> (count - done, INT_MAX));
        const int got = stream.read (out + done, part);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

std::int64_t readAt (juce::InputStream& stream, std::int64_t at, void* destination, std::int64_t count)
{
    return at >= 0 && stream.setPosition (at) ? readUpTo (stream, destination, count) : 0;
}

std::int64_t seekTarget (std::int64_t offset, int whence, std::int64_t current, std::int64_t length) noexcept
{
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = current;
    else if (whence == SEEK_END)
        base = length;
    else if (whence != SEEK_SET)
        return -1;
    std::int64_t target = 0;
    return __builtin_add_overflow (base, offset, &target) || target < 0 ? -1 : target;
}
} // namespace streams

namespace
{
// What the openers are given: the stream, and what its first bytes are.
// Each opener decides from these alone whether the file is its library's.
struct Probe
{
    juce::InputStream& stream;
    std::optional<WaveData> wave = findWaveData (stream);
    bool ogg = beginsWithOggPage (stream);
    MpegSignature mpeg = mpegSignature (stream);
};

// A WAV, RF64 or W64 whose data chunk is empty: its layout, and no frames
// (libsndfile reads a Wave64's next chunk as audio).
class EmptyDecoder final : public AudioDecoder
{
public:
    explicit EmptyDecoder (const WaveData& wave) : channels (wave.channels), rate (wave.sampleRate), mpeg (wave.isMpeg()) {}

    const char* library() const noexcept override { return mpeg ? "libmpg123" : "libsndfile"; }

    bool restart (DecodedFormat& format) override
    {
        format = {};
        format.channels = channels;
        format.sampleRate = rate;
        format.frames = 0;
        format.seeksExactly = true;
        return true;
    }

    int decode (float*, int) override { return 0; }
    bool seek (std::int64_t frame) override { return frame == 0; }

private:
    int channels, rate;
    bool mpeg;
};

// An opener's answer: a decoder (or null, when the file is its library's
// and that library refuses it), or nothing when the file is not its.
using Answer = std::optional<std::unique_ptr<AudioDecoder>>;

Answer answer (std::unique_ptr<AudioDecoder> decoder, juce::InputStream& stream)
{
    if (decoder == nullptr && ! files::readFailed (stream))
        return std::nullopt;
    return decoder;
}

// FLAC by its own signature or first frame, before libsndfile, which reads
// only some of it.
Answer flacAtStart (Probe& probe, DecodedFormat& format)
{
    return answer (openFlacDecoder (probe.stream, format, FlacSearch::start), probe.stream);
}

// A file that begins with an Ogg page: its links of Vorbis and Opus, each by
// its own library (libsndfile gives the first link only, and takes an Opus
// whose granule positions libopusfile refuses at another rate).
Answer oggLinks (Probe& probe, DecodedFormat& format)
{
    if (! probe.ogg)
        return std::nullopt;
    return openOggDecoder (probe.stream, format);
}

// A WAV, RF64 or W64 whose data chunk is empty holds no audio. MPEG audio in
// one: only its data chunk, as if it were the MP3 alone (libsndfile 1.2
// opens none in RF64 or W64, and in a WAV hands the whole file to libmpg123).
Answer waveData (Probe& probe, DecodedFormat& format)
{
    const auto& wave = probe.wave;
    if (wave.has_value() && wave->size == 0)
    {
        auto empty = std::make_unique<EmptyDecoder> (*wave);
        empty->restart (format);
        return empty;
    }
    if (! wave.has_value() || ! wave->isMpeg())
        return std::nullopt;
    return openMpeg (probe.stream, format, { wave->offset, wave->size });
}

// MP3 by its signature (ID3v2 tags, or a frame header first), to our own
// quiet libmpg123 handle before libsndfile opens its own, which prints on
// the error output. Where what follows the tags is not MPEG audio, libsndfile
// is asked.
Answer mpegBySignature (Probe& probe, DecodedFormat& format)
{
    if (probe.mpeg.tagBytes == 0 && ! probe.mpeg.frameFirst)
        return std::nullopt;
    return answer (openMpeg (probe.stream, format), probe.stream);
}

// libsndfile identifies the rest and decodes what it identifies, but FLAC (a
// FLAC that libFLAC could not open) and MPEG audio, which goes to libmpg123,
// which counts its frames. Not asked for an Ogg file, nor one that begins
// with a frame header of MPEG audio (after ID3v2 tags or not).
Answer sndfile (Probe& probe, DecodedFormat& format)
{
    if (probe.ogg || probe.mpeg.frameFirst)
        return std::nullopt;
    auto decoder = openSndfileDecoder (probe.stream, probe.wave, format);
    if (decoder == nullptr)
        return answer (nullptr, probe.stream);
    const int codec = format.codec;
    if (isSndfileFlac (codec))
        return nullptr;
    if (! isSndfileMpeg (codec))
        return decoder;
    decoder.reset();
    return openMpeg (probe.stream, format, {}, codec);
}

// MPEG audio, or else a FLAC stream, after bytes that are neither (captured
// mid-way); never in an Ogg file.
Answer mpegAfterJunk (Probe& probe, DecodedFormat& format)
{
    if (probe.ogg)
        return std::nullopt;
    return answer (openMpegAfterJunk (probe.stream, format), probe.stream);
}

Answer flacAnywhere (Probe& probe, DecodedFormat& format)
{
    if (probe.ogg)
        return std::nullopt;
    return openFlacDecoder (probe.stream, format, FlacSearch::anywhere);
}

// The openers, in the order they are asked: the first with an answer gives it
// (FLAC's and the Ogg links' signatures, a WAV's chunks and an MP3's
// signature each belong to one library; libsndfile and the two searches after
// junk then take what is left, in that order).
constexpr Answer (*openers[]) (Probe&, DecodedFormat&) = { flacAtStart, oggLinks, waveData, mpegBySignature, sndfile, mpegAfterJunk, flacAnywhere };
} // namespace

std::unique_ptr<AudioDecoder> openAudioDecoder (juce::InputStream& stream, DecodedFormat& format)
{
    Probe probe { stream };
    for (const auto opener : openers)
    {
        stream.setPosition (0);
        if (auto decoder = opener (probe, format); decoder.has_value())
            return std::move (*decoder);
    }
    return nullptr;
}
} // namespace talvery::recording
