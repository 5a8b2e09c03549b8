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
#include <vector>

namespace talvery::recording
{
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

std::unique_ptr<AudioDecoder> openAudioDecoder (juce::InputStream& stream, DecodedFormat& format)
{
    // FLAC by its own signature or first frame, before libsndfile, which
    // reads only some of it.
    if (auto flac = openFlacDecoder (stream, format, FlacSearch::start); flac != nullptr || files::readFailed (stream))
        return flac;
    // Ogg Vorbis and Opus: libvorbisfile and libopusfile, which give every link.
    if (auto ogg = openOggDecoder (stream, format); ogg != nullptr || files::readFailed (stream))
        return ogg;
    // MPEG audio in a WAV, RF64 or W64: only its data chunk, as if it were
    // the MP3 alone (libsndfile 1.2 opens none in RF64 or W64, and in a WAV
    // hands the whole file to libmpg123).
    const auto wave = findWaveData (stream);
    if (wave.has_value() && wave->isMpeg())
        return openMpeg (stream, wave->offset, wave->size, 0, format);
    auto sndfile = openSndfileDecoder (stream, wave, format);
    if (sndfile == nullptr)
    {
        // MPEG audio, or else a FLAC stream, after bytes that are neither
        // (captured mid-way).
        if (auto mpeg = openMpegAfterJunk (stream, format); mpeg != nullptr || files::readFailed (stream))
            return mpeg;
        return openFlacDecoder (stream, format, FlacSearch::anywhere);
    }
    const int codec = format.codec;
    // A FLAC that libFLAC could not open.
    if (isSndfileFlac (codec))
        return nullptr;
    if (! isSndfileMpeg (codec))
        return sndfile;
    sndfile.reset();
    return openMpeg (stream, 0, -1, codec, format);
}
} // namespace talvery::recording
