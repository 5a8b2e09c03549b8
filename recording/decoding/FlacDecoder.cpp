#include "recording/decoding/FlacDecoder.h"

#include "core/FileReading.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace talvery::recording
{
namespace
{
// Every FLAC frame names the position of its first sample, and this decoder
// puts each frame there. A frame libFLAC cannot decode (a damaged header, a
// CRC that does not match) leaves silence of its own length, so the audio
// after it keeps its time and the file keeps the length its header gives;
// only a stream that ends (nothing decodes after the damage) is shorter.
// Samples are scaled as libsndfile scales them, so a clean file decodes to
// the same floats through either library.
//
// The stream is read forward only. libFLAC seeks by a binary search over
// the frames' numbers, which lands on another frame than the one a forward
// decode gives wherever a damaged file's numbers disagree with their order
// (a changed number that the header's 8-bit CRC lets through): a read would
// then depend on the reads before it.
class FlacDecoder final : public AudioDecoder
{
public:
    FlacDecoder (juce::InputStream& source, int codecOfFile) : stream (source), codec (codecOfFile) {}

    ~FlacDecoder() override { close(); }

    FlacDecoder (const FlacDecoder&) = delete;
    FlacDecoder& operator= (const FlacDecoder&) = delete;

    const char* library() const noexcept override { return "libFLAC"; }

    bool restart (DecodedFormat& format) override
    {
        close();
        if (! stream.setPosition (0))
            return false;
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return false;
        FLAC__stream_decoder_set_md5_checking (decoder, false);
        info = {};
        // No seek callback: the stream is read forward only.
        if (FLAC__stream_decoder_init_stream (decoder, readBytes, nullptr, tellBytes, lengthOfStream, atEnd, write, metadata, error,
                                              this)
                != FLAC__STREAM_DECODER_INIT_STATUS_OK
            || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! info.found)
        {
            close();
            return false;
        }
        startAtTop();
        triesLeft = maxTries;
        format.channels = static_cast<int> (info.channels);
        format.sampleRate = static_cast<int> (info.sampleRate);
        format.bits = info.bits;
        format.frames = info.total > 0 ? info.total : -1;
        format.seeksExactly = false;
        format.codec = codec;
        return true;
    }

    int decode (float* interleaved, int frames) override
    {
        int done = 0;
        while (done < frames && (! queueEmpty() || decodeNext()))
            done += take (interleaved + static_cast<size_t> (done) * info.channels, frames - done);
        return done;
    }

    // Read forward only (see above).
    bool seek (std::int64_t) override { return false; }

private:
    struct StreamInfo
    {
        bool found = false;
        unsigned int channels = 0;
        unsigned int sampleRate = 0;
        unsigned int bits = 0;
        std::int64_t total = 0; // 0: not given
    };

    // Decoded frames waiting to be taken, in order: each run of silence (a
    // frame that did not decode) before the samples it precedes.
    struct Run
    {
        std::int64_t silence = 0;
        std::size_t first = 0;  // in frames of `samples`
        std::int64_t count = 0; // frames of `samples`
    };

    void close()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
        decoder = nullptr;
    }

    void startAtTop()
    {
        expected = 0;
        runs.clear();
        samples.clear();
        nextRun = 0;
        ended = false;
    }

    bool queueEmpty() const noexcept { return nextRun >= runs.size(); }

    // Gives up to `frames` queued frames.
    int take (float* out, int frames)
    {
        auto& run = runs[nextRun];
        const auto channels = static_cast<size_t> (info.channels);
        int done = 0;
        if (run.silence > 0)
        {
            done = static_cast<int> (std::min<std::int64_t> (frames, run.silence));
            std::memset (out, 0, sizeof (float) * channels * static_cast<size_t> (done));
            run.silence -= done;
        }
        if (done < frames && run.silence == 0 && run.count > 0)
        {
            const int part = static_cast<int> (std::min<std::int64_t> (frames - done, run.count));
            std::memcpy (out + channels * static_cast<size_t> (done), samples.data() + channels * run.first,
                         sizeof (float) * channels * static_cast<size_t> (part));
            run.first += static_cast<size_t> (part);
            run.count -= part;
            done += part;
        }
        if (run.silence == 0 && run.count == 0 && ++nextRun == runs.size())
        {
            runs.clear();
            samples.clear();
            nextRun = 0;
        }
        return done;
    }

    // Decodes until a frame is queued; false at the stream's end (or on a
    // read error, which the reader tells from the end).
    bool decodeNext()
    {
        while (queueEmpty())
        {
            if (ended || decoder == nullptr)
                return false;
            FLAC__uint64 before = 0;
            const bool knowsPosition = FLAC__stream_decoder_get_decode_position (decoder, &before);
            const auto mark = queueMark();
            damaged = false;
            const bool ok = FLAC__stream_decoder_process_single (decoder);
            if (damaged && knowsPosition && ! files::readFailed (stream))
            {
                // libFLAC looks for the next frame where its parse of the
                // damage ended, which can lie past good frames (it gives
                // those, and a frame whose CRC does not match, as silence).
                rollBack (mark);
                if (! decodeAfterDamage (static_cast<std::int64_t> (before)))
                    ended = true;
                continue;
            }
            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (! ok || state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
                ended = true;
        }
        return true;
    }

    struct QueueMark
    {
        std::size_t runs, samples;
        std::int64_t expected;
    };

    QueueMark queueMark() const noexcept { return { runs.size(), samples.size(), expected }; }

    void rollBack (const QueueMark& mark)
    {
        runs.resize (mark.runs);
        samples.resize (mark.samples);
        expected = mark.expected;
    }

    // Damage met in the frame at byte `from`: decodes the first frame that
    // starts at a sync code after it and decodes whole, so that every frame
    // that decodes is found, as a seek to it would find it. False when none
    // does: the stream's end. Junk made of sync codes costs a bounded number
    // of tries per stream; after them libFLAC searches on by itself.
    bool decodeAfterDamage (std::int64_t from)
    {
        for (; triesLeft > 0; --triesLeft)
        {
            const auto at = nextSyncCode (from + 1);
            if (at < 0 || files::readFailed (stream))
                return false;
            FLAC__stream_decoder_flush (decoder);
            stream.setPosition (at);
            const auto mark = queueMark();
            damaged = false;
            const bool ok = FLAC__stream_decoder_process_single (decoder);
            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (! ok || state == FLAC__STREAM_DECODER_ABORTED)
                return false;
            if (! damaged)
                return state != FLAC__STREAM_DECODER_END_OF_STREAM || ! queueEmpty();
            rollBack (mark);
            from = at;
        }
        FLAC__stream_decoder_flush (decoder);
        return stream.setPosition (from + 1);
    }

    // The position of the next frame sync code (14 set bits, then a 0 and
    // the blocking-strategy bit: 0xFF 0xF8 or 0xFF 0xF9) at or after `from`;
    // -1 when there is none.
    std::int64_t nextSyncCode (std::int64_t from)
    {
        if (! stream.setPosition (from))
            return -1;
        unsigned char bytes[4096];
        bool previousWasFF = false;
        for (int got; (got = static_cast<int> (streams::readUpTo (stream, bytes, sizeof (bytes)))) > 0; from += got)
            for (int i = 0; i < got; ++i)
            {
                if (previousWasFF && (bytes[i] & 0xfe) == 0xf8)
                    return from + i - 1;
                previousWasFF = bytes[i] == 0xff;
            }
        return -1;
    }

    // Queues the part of `frame` that lies at or after the next expected
    // position, with silence for any frames missing before it.
    void place (const FLAC__Frame& frame, const FLAC__int32* const buffer[])
    {
        const auto& header = frame.header;
        if (header.channels != info.channels || header.blocksize == 0 || header.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
            || header.bits_per_sample < 1 || header.bits_per_sample > 32
            || header.number.sample_number > static_cast<FLAC__uint64> (std::numeric_limits<std::int64_t>::max() / 2))
            return;
        const auto start = static_cast<std::int64_t> (header.number.sample_number);
        auto end = start + header.blocksize;
        if (info.total > 0)
            end = std::min (end, info.total);
        const auto from = std::max (start, expected);
        if (end <= from)
            return;

        const auto channels = static_cast<size_t> (info.channels);
        const auto count = static_cast<size_t> (end - from);
        const auto offset = static_cast<size_t> (from - start);
        const auto first = samples.size() / channels;
        samples.resize (samples.size() + count * channels);
        const float scale = std::ldexp (1.0f, 1 - static_cast<int> (header.bits_per_sample));
        float* out = samples.data() + first * channels;
        for (size_t c = 0; c < channels; ++c)
        {
            const FLAC__int32* in = buffer[c] + offset;
            for (size_t i = 0; i < count; ++i)
                out[i * channels + c] = static_cast<float> (in[i]) * scale;
        }
        runs.push_back ({ from - expected, first, static_cast<std::int64_t> (count) });
        expected = end;
    }

    static FlacDecoder& self (void* client) { return *static_cast<FlacDecoder*> (client); }

    static FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        auto& stream = self (client).stream;
        const auto got = streams::readUpTo (stream, buffer, static_cast<std::int64_t> (*bytes));
        *bytes = static_cast<size_t> (got);
        if (got > 0)
            return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        return files::readFailed (stream) ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderTellStatus tellBytes (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<FLAC__uint64> (self (client).stream.getPosition());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthOfStream (const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
    {
        *length = static_cast<FLAC__uint64> (self (client).stream.getTotalLength());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool atEnd (const FLAC__StreamDecoder*, void* client)
    {
        auto& stream = self (client).stream;
        return stream.getPosition() >= stream.getTotalLength();
    }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                                                 void* client)
    {
        try
        {
            self (client).place (*frame, buffer);
        }
        catch (const std::bad_alloc&)
        {
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& streamInfo = block->data.stream_info;
        auto& info = self (client).info;
        // libFLAC checks the block's ranges: 1 to 8 channels, 4 to 32 bits.
        info.found = streamInfo.sample_rate > 0 && streamInfo.channels > 0 && streamInfo.sample_rate <= static_cast<unsigned> (INT_MAX);
        info.channels = streamInfo.channels;
        info.sampleRate = streamInfo.sample_rate;
        info.bits = streamInfo.bits_per_sample;
        info.total = static_cast<std::int64_t> (streamInfo.total_samples);
    }

    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) { self (client).damaged = true; }

    juce::InputStream& stream;
    int codec;
    FLAC__StreamDecoder* decoder = nullptr;
    StreamInfo info;

    std::int64_t expected = 0; // of the next frame to queue
    std::vector<Run> runs;
    std::size_t nextRun = 0;
    std::vector<float> samples; // interleaved
    bool ended = false;
    bool damaged = false; // libFLAC met damage while decoding the last frame
    // Tries at sync codes after damage, per stream opened.
    static constexpr int maxTries = 4096;
    int triesLeft = maxTries;
};
} // namespace

std::unique_ptr<AudioDecoder> openFlacDecoder (juce::InputStream& stream, int codec, DecodedFormat& format)
{
    auto decoder = std::make_unique<FlacDecoder> (stream, codec);
    if (! decoder->restart (format))
        return nullptr;
    return decoder;
}
} // namespace talvery::recording
