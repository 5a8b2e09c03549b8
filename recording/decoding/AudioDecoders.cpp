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
namespace
{
// What the openers are given: the stream, what its first bytes are, and
// whether a library opens it as its own (each tried once, by the first
// opener that needs to know). Each opener decides from these alone whether
// the file is its library's, so that none depends on those asked before it.
struct Probe
{
    explicit Probe (juce::InputStream& source) : stream (source) {}

    juce::InputStream& stream;
    std::optional<WaveData> wave = findWaveData (stream);
    std::optional<std::int64_t> ogg = firstOggPage (stream);
    MpegSignature mpeg = mpegSignature (stream);
    // FLAC by its signature or first frame at the start (an MPEG frame right
    // after the tags makes it MPEG audio's).
    bool flac = ! ogg.has_value() && ! mpeg.frameFirst && beginsWithFlac (stream);
    // A WAV, RF64 or W64 whose data chunk is empty or holds MPEG audio.
    bool waveOfMpeg = wave.has_value() && (wave->size == 0 || wave->isMpeg());
    // An MP3 by its signature: ID3v2 tags, or a frame header first.
    bool mpegSigned = (mpeg.tagBytes != 0 || mpeg.frameFirst) && ! ogg.has_value() && ! flac;

    std::optional<bool> flacOpens, mpegOpens;
    std::optional<int> sndfileCodec; // 0: libsndfile does not identify it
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

// The decoders a library opens on the file, each tried as an opener asks,
// which records whether it opened.
std::unique_ptr<AudioDecoder> flacAtStartDecoder (Probe& probe, DecodedFormat& format)
{
    probe.stream.setPosition (0);
    auto decoder = openFlacDecoder (probe.stream, format, FlacSearch::start);
    probe.flacOpens = decoder != nullptr;
    return decoder;
}

std::unique_ptr<AudioDecoder> mpegBySignatureDecoder (Probe& probe, DecodedFormat& format)
{
    probe.stream.setPosition (0);
    auto decoder = openMpeg (probe.stream, format);
    probe.mpegOpens = decoder != nullptr;
    return decoder;
}

std::unique_ptr<AudioDecoder> sndfileDecoder (Probe& probe, DecodedFormat& format)
{
    probe.stream.setPosition (0);
    auto decoder = openSndfileDecoder (probe.stream, probe.wave, format);
    probe.sndfileCodec = decoder != nullptr ? format.codec : 0;
    return decoder;
}

// Whether each library opens the file, trying it where no opener has yet.
bool flacOpens (Probe& probe)
{
    DecodedFormat ignored;
    return probe.flac && (probe.flacOpens.has_value() ? *probe.flacOpens : flacAtStartDecoder (probe, ignored) != nullptr);
}

bool mpegOpens (Probe& probe)
{
    DecodedFormat ignored;
    return probe.mpegSigned && (probe.mpegOpens.has_value() ? *probe.mpegOpens : mpegBySignatureDecoder (probe, ignored) != nullptr);
}

// What libsndfile is asked about: neither an Ogg file, a WAV of MPEG audio
// or none, nor one that begins with a frame header of MPEG audio (its own
// libmpg123 handle prints on the error output), nor an MP3 that libmpg123
// opens by its signature.
bool sndfileAsked (Probe& probe)
{
    return ! probe.ogg.has_value() && ! probe.waveOfMpeg && ! probe.mpeg.frameFirst && ! mpegOpens (probe);
}

// libsndfile identifies the file as its own: anything but FLAC, which is
// libFLAC's.
bool sndfileTakes (Probe& probe)
{
    if (! sndfileAsked (probe))
        return false;
    if (! probe.sndfileCodec.has_value())
    {
        DecodedFormat ignored;
        sndfileDecoder (probe, ignored);
    }
    return *probe.sndfileCodec != 0 && ! isSndfileFlac (*probe.sndfileCodec);
}

// FLAC by its own signature or first frame, found at the start, before
// libsndfile, which reads only some of it.
Answer flacAtStart (Probe& probe, DecodedFormat& format)
{
    if (! probe.flac)
        return std::nullopt;
    return answer (flacAtStartDecoder (probe, format), probe.stream);
}

// A file whose first Ogg page comes at the start or after ID3v2 tags: its
// links of Vorbis and Opus, each by its own library (libsndfile gives the
// first link only, and takes an Opus whose granule positions libopusfile
// refuses at another rate).
Answer oggLinks (Probe& probe, DecodedFormat& format)
{
    if (! probe.ogg.has_value())
        return std::nullopt;
    return openOggDecoder (probe.stream, format, *probe.ogg);
}

// A WAV, RF64 or W64 whose data chunk is empty holds no audio. MPEG audio in
// one: only its data chunk, as if it were the MP3 alone (libsndfile 1.2
// opens none in RF64 or W64, and in a WAV hands the whole file to libmpg123).
Answer waveData (Probe& probe, DecodedFormat& format)
{
    if (! probe.waveOfMpeg)
        return std::nullopt;
    const auto& wave = *probe.wave;
    if (wave.size == 0)
    {
        auto empty = std::make_unique<EmptyDecoder> (wave);
        empty->restart (format);
        return empty;
    }
    return openMpeg (probe.stream, format, { wave.offset, wave.size });
}

// MP3 by its signature (ID3v2 tags, or a frame header first), to our own
// quiet libmpg123 handle rather than libsndfile's, which prints on the error
// output. Where what follows the tags is not MPEG audio, libsndfile is asked.
Answer mpegBySignature (Probe& probe, DecodedFormat& format)
{
    if (! probe.mpegSigned || (probe.mpegOpens.has_value() && ! *probe.mpegOpens))
        return std::nullopt;
    return answer (mpegBySignatureDecoder (probe, format), probe.stream);
}

// libsndfile identifies the rest and decodes what it identifies, but FLAC
// (libFLAC's, at the start or after junk) and MPEG audio, which goes to
// libmpg123, which counts its frames.
Answer sndfile (Probe& probe, DecodedFormat& format)
{
    if (! sndfileAsked (probe) || (probe.sndfileCodec.has_value() && *probe.sndfileCodec == 0))
        return std::nullopt;
    auto decoder = sndfileDecoder (probe, format);
    if (decoder == nullptr)
        return answer (nullptr, probe.stream);
    const int codec = format.codec;
    if (isSndfileFlac (codec))
        return std::nullopt;
    if (! isSndfileMpeg (codec))
        return decoder;
    decoder.reset();
    return openMpeg (probe.stream, format, {}, codec);
}

// MPEG audio, or else a FLAC stream, after bytes that are neither (captured
// mid-way): what no library above takes as its own.
Answer afterJunk (Probe& probe, DecodedFormat& format)
{
    if (probe.ogg.has_value() || probe.waveOfMpeg || flacOpens (probe) || mpegOpens (probe) || sndfileTakes (probe))
        return std::nullopt;
    probe.stream.setPosition (0);
    if (auto mpeg = openMpegAfterJunk (probe.stream, format); mpeg != nullptr || files::readFailed (probe.stream))
        return mpeg;
    probe.stream.setPosition (0);
    return openFlacDecoder (probe.stream, format, FlacSearch::anywhere);
}

// The openers. Each file is one's alone (FLAC's and the Ogg links'
// signatures, a WAV's chunks and an MP3's signature each belong to one
// library; libsndfile takes what it identifies of the rest, and the search
// after junk what is left), so the order they are asked in changes nothing.
constexpr Answer (*openers[]) (Probe&, DecodedFormat&) = { flacAtStart, oggLinks, waveData, mpegBySignature, sndfile, afterJunk };
} // namespace

std::size_t audioDecoderOpeners() noexcept { return std::size (openers); }

std::unique_ptr<AudioDecoder> openAudioDecoder (juce::InputStream& stream, DecodedFormat& format, const std::vector<std::size_t>& order)
{
    Probe probe (stream);
    for (const auto index : order)
    {
        if (index >= std::size (openers) || files::readFailed (stream))
            return nullptr;
        stream.setPosition (0);
        if (auto decoder = openers[index](probe, format); decoder.has_value())
            return std::move (*decoder);
    }
    return nullptr;
}

std::unique_ptr<AudioDecoder> openAudioDecoder (juce::InputStream& stream, DecodedFormat& format)
{
    static const std::vector<std::size_t> inTurn = [] {
        std::vector<std::size_t> all (std::size (openers));
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        return all;
    }();
    return openAudioDecoder (stream, format, inTurn);
}
} // namespace talvery::recording
