#include "recording/decoding/FlacDecoder.h"

#include "core/FileReading.h"
#include "recording/decoding/FlacFrameHeaders.h"
#include "recording/decoding/FrameQueue.h"

#include <FLAC/stream_decoder.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace talvery::recording
{
namespace
{
using namespace flac;

std::atomic<std::int64_t> bytesRead { 0 };

// How far past an ID3v2 tag "fLaC" is looked for: taggers that pad a tag
// outside its stated size, or leave other bytes behind it.
constexpr std::int64_t signatureReach = 64 * 1024;
// How far into a file that nothing else opens its first frame is looked for.
constexpr std::int64_t frameReach = 1024 * 1024;
constexpr std::int64_t maxFrameWindow = frameWindow (65536, 8);
// More than any clip the plug-in accepts; counting stops there.
constexpr std::int64_t maxCountedFrames = std::int64_t { 1 } << 27;
// The least bytes a frame takes (header, a byte per subframe, CRC-16): a
// bound on the frames a run of lost bytes could have held.
constexpr std::int64_t leastFrameBytes = 10;

constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

struct Layout
{
    unsigned int channels = 0;
    unsigned int sampleRate = 0;
    unsigned int bits = 0;

    bool operator== (const Layout&) const = default;
};

struct Frame
{
    std::int64_t number = 0; // of its first sample, as libFLAC reads it
    unsigned int blocksize = 0;
    Layout layout;
};

// The codec code libsndfile gives a FLAC of this width.
int codecOf (unsigned int bits) noexcept
{
    const int subtype = bits <= 8 ? SF_FORMAT_PCM_S8 : bits <= 16 ? SF_FORMAT_PCM_16 : bits <= 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
    return SF_FORMAT_FLAC | subtype;
}

// A FLAC stream's frames in the order they come, as libFLAC gives them
// laid end to end (`flac -d`'s output), whatever numbers the frames carry:
// a stream copy keeps its source's numbers and stream information, so a
// trimmed file starts at a high number, a joined one starts again at 0, and
// neither file's total is what it holds.
//
// A frame's number is used only after damage, to size the silence that
// stands for the lost frames: the gap from the end of the last frame decoded
// (or the stream's start) to the next good frame's number, where it is
// positive and no more than the lost bytes could hold (at the stream's own
// smallest frame size); otherwise the next good frame follows directly.
// After damage the frame search moves forward only: each frame header that
// passes readFrameHeader is tried once, libFLAC reading no more than the
// largest frame that header allows, and none of libFLAC's reads goes on once
// it reports damage (it would search on by itself). So a damaged region
// costs a scan and a try of each header in it, whatever it holds. Where the
// numbers of an undamaged stream jump, the next frame follows too: libFLAC's
// own silence for the jump is left out.
//
// The layout (channels, rate, depth) is that of the first frame that
// decodes; a frame of another layout ends the stream there. Depths of 4 to
// 32 bits come out at full scale x / 2^(bits - 1), as libsndfile scales 8,
// 16 and 24 bits. The stream is read forward only (libFLAC's seek searches by
// the frames' numbers). Its length, at open, is what the frame headers add
// up to where every header follows the one before; otherwise the frames are
// counted by the same walk as decoding, libFLAC skipping their audio.
class FlacDecoder final : public AudioDecoder
{
public:
    FlacDecoder (juce::InputStream& source, std::int64_t startOfStream, bool hasSignature)
        : file (source), start (startOfStream), signature (hasSignature)
    {
    }

    ~FlacDecoder() override { close(); }

    FlacDecoder (const FlacDecoder&) = delete;
    FlacDecoder& operator= (const FlacDecoder&) = delete;

    const char* library() const noexcept override { return "libFLAC"; }

    // Opens the stream and measures it. False when no frame decodes or a
    // read fails.
    bool open (DecodedFormat& format)
    {
        if (! restart (format))
            return false;
        auto frames = framesByHeaders();
        if (files::readFailed (file))
            return false;
        if (! frames.has_value())
        {
            frames = countFrames();
            if (files::readFailed (file))
                return false;
        }
        length = *frames;
        if (! restart (format))
            return false;
        return true;
    }

    bool restart (DecodedFormat& format) override
    {
        if (! initialise())
            return false;
        mode = Mode::decode;
        if (! decodeNext() || layout.channels == 0 || layout.sampleRate == 0 || layout.sampleRate > static_cast<unsigned> (INT_MAX))
            return false;
        format.channels = static_cast<int> (layout.channels);
        format.sampleRate = static_cast<int> (layout.sampleRate);
        format.bits = layout.bits;
        format.frames = length;
        format.seeksExactly = false;
        format.codec = codecOf (layout.bits);
        return true;
    }

    int decode (float* interleaved, int frames) override
    {
        int done = 0;
        while (done < frames && (! queued.empty() || decodeNext()))
            done += queued.take (interleaved + static_cast<size_t> (done) * layout.channels, frames - done);
        return done;
    }

    // Read forward only (see above).
    bool seek (std::int64_t) override { return false; }

private:
    enum class Mode
    {
        decode, // frames queued as samples
        count,  // frames counted, their audio skipped once a frame has decoded
        probe   // frames looked at only
    };

    struct StreamInfo
    {
        std::int64_t total = 0;         // 0: not given
        std::int64_t leastFrameSize = 0; // 0: not given
    };

    void close()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
        decoder = nullptr;
    }

    // A new libFLAC decoder at the stream's start: past its metadata (of
    // which only the stream information is read), or at its first frame.
    bool initialise()
    {
        close();
        info = {};
        queued.restart (static_cast<int> (layout.channels));
        decodedAny = false;
        nextNumber = 0;
        smallestFrame = noLimit;
        largestBlock = 0;
        produced = 0;
        ended = false;
        windowEnd = noLimit;
        readingFrames = damaged = wrote = false;
        if (! input.setPosition (start))
            return false;
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return false;
        FLAC__stream_decoder_set_md5_checking (decoder, false);
        // Blocks the reader does not use are skipped by their length,
        // unparsed: a broken tag costs no audio.
        FLAC__stream_decoder_set_metadata_ignore_all (decoder);
        FLAC__stream_decoder_set_metadata_respond (decoder, FLAC__METADATA_TYPE_STREAMINFO);
        if (FLAC__stream_decoder_init_stream (decoder, readBytes, nullptr, tellBytes, nullptr, nullptr, write, metadata, error, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        if (signature)
        {
            if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || files::readFailed (file))
                return false;
            framesStart = position();
        }
        else
        {
            // No metadata: straight to the frames.
            FLAC__stream_decoder_flush (decoder);
            framesStart = start;
        }
        return true;
    }

    std::int64_t position()
    {
        FLAC__uint64 at = 0;
        if (! FLAC__stream_decoder_get_decode_position (decoder, &at))
            return input.getPosition();
        return static_cast<std::int64_t> (at);
    }

    std::int64_t readInput (void* destination, std::int64_t count)
    {
        const auto got = streams::readUpTo (input, destination, count);
        bytesRead.fetch_add (got, std::memory_order_relaxed);
        return got;
    }

    // Decodes until a frame is queued; false at the stream's end (or on a
    // read error, which the reader tells from the end).
    bool decodeNext()
    {
        while (queued.empty())
            if (! step())
                return ! queued.empty();
        return true;
    }

    // Decodes (or counts) the next frame, or the first good one after
    // damage; false at the stream's end.
    bool step()
    {
        if (ended || decoder == nullptr)
            return false;
        const auto before = position();
        damaged = wrote = false;
        const bool skipping = mode == Mode::count && decodedAny;
        readingFrames = true;
        const bool ok = skipping ? FLAC__stream_decoder_skip_single_frame (decoder) : FLAC__stream_decoder_process_single (decoder);
        readingFrames = false;
        if (files::readFailed (file))
            return finish();
        const auto state = FLAC__stream_decoder_get_state (decoder);
        if (state == FLAC__STREAM_DECODER_ABORTED || state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR)
            return finish();
        const auto after = position();
        if (ok && ! damaged && ((skipping && after > before && state != FLAC__STREAM_DECODER_END_OF_STREAM) || (! skipping && wrote)))
        {
            // Frames that follow a decoded one follow it in number too:
            // counting, which skips them, reads no numbers.
            auto frame = skipping ? headerOfLastFrame (nextNumber) : written;
            if (decodedAny)
                frame.number = nextNumber;
            return accept (frame, before, after, 0);
        }
        // The end, or the file's end inside a frame (a cut file): its frames
        // end there.
        if (! damaged && state == FLAC__STREAM_DECODER_END_OF_STREAM)
            return finish();
        // Anything else is damage while bytes remain, also a frame that
        // libFLAC gives up on without a report (a wasted-bits count past the
        // sample width).
        return resync (before);
    }

    // The header libFLAC read last, for a frame it skipped.
    Frame headerOfLastFrame (std::int64_t number) const
    {
        Frame frame;
        frame.number = number;
        frame.blocksize = FLAC__stream_decoder_get_blocksize (decoder);
        frame.layout = { FLAC__stream_decoder_get_channels (decoder), FLAC__stream_decoder_get_sample_rate (decoder),
                         FLAC__stream_decoder_get_bits_per_sample (decoder) };
        return frame;
    }

    // A good frame from `from` to `to`, after `gap` frames of silence.
    bool accept (const Frame& frame, std::int64_t from, std::int64_t to, std::int64_t gap)
    {
        if (frame.layout != layout || frame.blocksize == 0)
        {
            // A clip has one layout: the stream ends at a change.
            dropPending();
            return finish();
        }
        smallestFrame = std::min (smallestFrame, to - from);
        largestBlock = std::max (largestBlock, frame.blocksize);
        decodedAny = true;
        nextNumber = frame.number + frame.blocksize;
        produced += gap + frame.blocksize;
        if (mode == Mode::decode)
            queued.queue (gap, frame.blocksize);
        return true;
    }

    void dropPending() { queued.dropAppended(); }

    // The end of the stream, after `gap` frames of silence.
    bool finish (std::int64_t gap = 0)
    {
        dropPending();
        ended = true;
        if (gap > 0)
        {
            produced += gap;
            if (mode == Mode::decode)
                queued.queue (gap, 0);
        }
        return false;
    }

    // Frames of silence that `lost` bytes could have held, at the stream's
    // smallest frame size and its largest block (`frameBytes` and `blocksize`
    // of the frame after them, where one was found).
    std::int64_t couldHold (std::int64_t lost, std::int64_t frameBytes, unsigned int blocksize) const
    {
        auto smallest = smallestFrame;
        if (frameBytes > 0)
            smallest = std::min (smallest, frameBytes);
        if (info.leastFrameSize > 0)
            smallest = std::min (smallest, info.leastFrameSize);
        smallest = std::max (smallest, leastFrameBytes);
        const auto largest = std::max (largestBlock, blocksize);
        if (smallest == noLimit || largest == 0 || lost <= 0)
            return 0;
        return (lost + smallest - 1) / smallest * largest;
    }

    // Gap before a frame numbered `number`: positive and within what the
    // lost bytes could hold, else none.
    std::int64_t gapBefore (std::int64_t number, std::int64_t lost, std::int64_t frameBytes, unsigned int blocksize) const
    {
        const auto gap = number - (decodedAny ? nextNumber : 0);
        return gap > 0 && gap <= couldHold (lost, frameBytes, blocksize) ? gap : 0;
    }

    // Damage in the frame at `from`: the first frame header after it whose
    // frame decodes whole, each tried once, in order.
    bool resync (std::int64_t from)
    {
        dropPending();
        // libFLAC's tries of whole frames may read a bounded multiple of the
        // bytes the search passes, and a few frames more.
        std::int64_t budget = 2 * std::min<std::int64_t> (maxFrameWindow, input.getTotalLength() - from) + 64 * 1024;
        FrameHeader header;
        for (std::int64_t at = from;;)
        {
            const auto candidate = nextHeader (at + 1, header);
            if (files::readFailed (file))
                return finish();
            if (candidate < 0)
            {
                // The damage runs to the end: a lost last frame keeps the
                // length the stream information gives, where the bytes
                // could hold it.
                const auto lost = input.getTotalLength() - from;
                const auto gap = info.total > 0 ? info.total - (decodedAny ? nextNumber : 0) : 0;
                return finish (gap > 0 && gap <= couldHold (lost, 0, 0) ? gap : 0);
            }
            budget += 8 * (candidate - at);
            at = candidate;
            Frame frame;
            std::int64_t end = 0;
            if (! tryFrameAt (candidate, header, budget, &frame, &end))
                continue;
            return accept (frame, candidate, end, gapBefore (frame.number, candidate - from, end - candidate, frame.blocksize));
        }
    }

    // Whether a frame decodes whole from `at`, where `header` starts. libFLAC
    // reads it first without restoring its audio (the CRC-16 checked all the
    // same), all that a frame of damage costs, then decodes it where it
    // passes and `frame` is wanted. Each read takes no more than the largest
    // frame the header allows, stops once libFLAC reports damage and counts
    // against `budget`. `frame` and `end` receive the frame and the position
    // after it.
    bool tryFrameAt (std::int64_t at, const FrameHeader& header, std::int64_t& budget, Frame* frame = nullptr, std::int64_t* end = nullptr)
    {
        const auto window = frameWindow (header.blocksize, header.channels);
        if (window > budget)
            return false;
        const auto readBefore = bytesRead.load (std::memory_order_relaxed);
        const auto read = [&] (bool decode) {
            FLAC__stream_decoder_flush (decoder);
            if (! input.setPosition (at))
                return false;
            windowEnd = at + window;
            readingFrames = true;
            damaged = wrote = false;
            const bool ok = decode ? FLAC__stream_decoder_process_single (decoder) : FLAC__stream_decoder_skip_single_frame (decoder);
            readingFrames = false;
            windowEnd = noLimit;
            if (! ok || damaged || files::readFailed (file))
                return false;
            return decode ? wrote : FLAC__stream_decoder_get_state (decoder) != FLAC__STREAM_DECODER_END_OF_STREAM && position() > at;
        };
        const bool good = read (false) && (frame == nullptr || read (true));
        budget -= bytesRead.load (std::memory_order_relaxed) - readBefore;
        if (! good)
        {
            dropPending();
            return false;
        }
        if (frame != nullptr)
        {
            *frame = written;
            *end = position();
        }
        return true;
    }

    // The next frame header from `from` on (see readFrameHeader), into
    // `header`; -1 when none starts before the stream's end. The bytes are
    // scanned once as the search moves forward.
    std::int64_t nextHeader (std::int64_t from, FrameHeader& header)
    {
        const auto streamEnd = input.getTotalLength();
        for (;;)
        {
            if (from < scanBase || from + headerBytes > scanBase + scanCount)
            {
                // Refill from `from`, so that a header there is whole.
                scanBase = from;
                scanCount = input.setPosition (from) ? readInput (scan.data(), static_cast<std::int64_t> (scan.size())) : 0;
                if (scanCount < 6 || files::readFailed (file))
                {
                    scanCount = 0;
                    return -1;
                }
            }
            // Short of the stream's end, a header is looked at only where
            // the buffer holds the longest one.
            const bool toTheEnd = scanBase + scanCount >= streamEnd;
            const auto last = toTheEnd ? scanCount : scanCount - headerBytes + 1;
            if (const auto i = findFrameHeader (scan.data(), from - scanBase, last, scanCount, header); i >= 0)
                return scanBase + i;
            if (toTheEnd)
                return -1;
            from = scanBase + last;
        }
    }

    // The frames, when every header from the first frame on follows the one
    // before (a frame number one more, or a sample number a block more, the
    // same layout) up to the stream's end: their blocks added up, where the
    // last frame decodes. A header that breaks the sequence (audio that
    // looks like one, numbers that start again, a frame after damage) is
    // tried as a frame; where one decodes, only `countFrames` knows what
    // decoding gives. Reads each byte once; decodes nothing but the last
    // frame and such headers.
    std::optional<std::int64_t> framesByHeaders()
    {
        mode = Mode::probe;
        scanBase = scanCount = 0;
        std::int64_t total = 0;
        std::int64_t expected = 0; // the next frame's coded number
        std::int64_t last = -1;    // the last frame in sequence
        FrameHeader first, lastHeader, header;
        // Tries are few in a stream whose headers follow one another (audio
        // that looks like a header): they may read a few frames and an eighth
        // of the bytes passed. A stream that needs more is damaged, and the
        // count tries those frames anyway.
        std::int64_t budget = 0;
        for (std::int64_t at = framesStart - 1;;)
        {
            const auto candidate = nextHeader (at + 1, header);
            if (files::readFailed (file))
                return std::nullopt;
            if (candidate < 0)
                break;
            budget += (candidate - std::max (at, framesStart)) / 8;
            at = candidate;
            if (last < 0)
            {
                // Bytes before the first frame: only decoding tells.
                if (candidate != framesStart)
                    return std::nullopt;
                first = header;
                budget += 4 * frameWindow (first.blocksize, first.channels);
            }
            else if (header.number != expected || header.variable != first.variable || ! header.sameLayout (first))
            {
                if (frameWindow (header.blocksize, header.channels) > budget || tryFrameAt (candidate, header, budget))
                    return std::nullopt;
                continue;
            }
            last = candidate;
            lastHeader = header;
            expected = header.number + (header.variable ? header.blocksize : 1);
            total += header.blocksize;
            if (total > maxCountedFrames)
                break;
        }
        // A last frame the file's end cuts, or a damaged one: only the
        // count knows what decoding gives.
        Frame frame;
        std::int64_t end = 0;
        budget = std::max (budget, frameWindow (lastHeader.blocksize, lastHeader.channels));
        if (last < 0 || ! tryFrameAt (last, lastHeader, budget, &frame, &end))
            return std::nullopt;
        return total;
    }

    // The frames, counted by the walk that decoding takes, libFLAC skipping
    // the audio of frames that follow a decoded one.
    std::int64_t countFrames()
    {
        if (! initialise())
            return 0;
        mode = Mode::count;
        while (produced < maxCountedFrames && step())
        {
        }
        return produced;
    }

    static FlacDecoder& self (void* client) { return *static_cast<FlacDecoder*> (client); }

    static FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        auto& decoder = self (client);
        auto wanted = std::min<std::int64_t> (static_cast<std::int64_t> (*bytes), decoder.windowEnd - decoder.input.getPosition());
        // Reading frames stops once libFLAC has reported damage: it would
        // search on by itself, decoding what it finds, where the frame search
        // goes over those bytes once.
        if (decoder.readingFrames && decoder.damaged)
            wanted = 0;
        const auto got = wanted > 0 ? decoder.readInput (buffer, wanted) : 0;
        *bytes = static_cast<size_t> (got);
        if (got > 0)
            return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        return files::readFailed (decoder.file) ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderTellStatus tellBytes (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<FLAC__uint64> (self (client).input.getPosition());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                                                 void* client)
    {
        auto& decoder = self (client);
        const auto& header = frame->header;
        // libFLAC writes silence for the frames that a forward jump of the
        // numbers leaves out, before the frame itself in the same call; the
        // frames given are those the stream holds, so it goes.
        if (decoder.wrote)
            decoder.dropPending();
        decoder.wrote = true;
        auto& written = decoder.written;
        written.blocksize = header.blocksize;
        // libFLAC gives every frame's number as a sample number.
        written.number = static_cast<std::int64_t> (std::min<FLAC__uint64> (header.number.sample_number, noLimit / 4));
        written.layout = { header.channels, header.sample_rate, header.bits_per_sample };
        if (decoder.damaged || decoder.mode == Mode::probe)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        // The first frame that decodes gives the stream its layout.
        if (decoder.layout.channels == 0 && written.layout.channels > 0 && written.layout.sampleRate > 0 && written.layout.bits >= 4
            && written.layout.bits <= 32)
        {
            decoder.layout = written.layout;
            decoder.queued.restart (static_cast<int> (written.layout.channels)); // nothing queued before the first frame
        }
        if (decoder.mode != Mode::decode || written.layout != decoder.layout)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        try
        {
            decoder.append (buffer, header.blocksize);
        }
        catch (const std::bad_alloc&)
        {
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // Converts a decoded frame to interleaved floats, appended to the queue
    // (`accept` queues them, `dropPending` forgets them).
    void append (const FLAC__int32* const buffer[], unsigned int blocksize)
    {
        const auto channels = static_cast<size_t> (layout.channels);
        const auto count = static_cast<size_t> (blocksize);
        // Exact for every depth: a power of two, and the integer rounded
        // once to float (32-bit samples keep 24 significant bits).
        const float scale = std::ldexp (1.0f, 1 - static_cast<int> (layout.bits));
        float* out = queued.append (count);
        if (channels == 2)
        {
            const FLAC__int32* left = buffer[0];
            const FLAC__int32* right = buffer[1];
            for (size_t i = 0; i < count; ++i)
            {
                out[2 * i] = static_cast<float> (left[i]) * scale;
                out[2 * i + 1] = static_cast<float> (right[i]) * scale;
            }
        }
        else
            for (size_t c = 0; c < channels; ++c)
            {
                const FLAC__int32* in = buffer[c];
                for (size_t i = 0; i < count; ++i)
                    out[i * channels + c] = static_cast<float> (in[i]) * scale;
            }
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        auto& info = self (client).info;
        info.total = static_cast<std::int64_t> (std::min<FLAC__uint64> (block->data.stream_info.total_samples, noLimit / 4));
        info.leastFrameSize = block->data.stream_info.min_framesize;
    }

    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) { self (client).damaged = true; }

    juce::InputStream& file;
    // Tries at candidate frames read a few bytes at nearby positions.
    juce::BufferedInputStream input { &file, 64 * 1024, false };
    const std::int64_t start;
    const bool signature;
    FLAC__StreamDecoder* decoder = nullptr;
    StreamInfo info;
    Layout layout; // of the first frame that decodes, kept from the first open
    Mode mode = Mode::decode;
    std::int64_t length = -1; // frames, once measured
    std::int64_t framesStart = 0;

    // The frame libFLAC decoded last (its samples appended to `queued`).
    Frame written;
    bool wrote = false;
    bool damaged = false; // libFLAC reported damage during the last call
    bool readingFrames = false; // libFLAC reads a frame: reads stop at damage (and a try's at `windowEnd`)
    std::int64_t windowEnd = noLimit;

    bool decodedAny = false;
    std::int64_t nextNumber = 0;            // the number after the last frame decoded
    std::int64_t smallestFrame = noLimit;   // bytes
    unsigned int largestBlock = 0;
    std::int64_t produced = 0;              // frames given or counted, silence included
    bool ended = false;

    FrameQueue queued;

    // The frame search's bytes.
    std::vector<unsigned char> scan = std::vector<unsigned char> (64 * 1024);
    std::int64_t scanBase = 0;
    std::int64_t scanCount = 0;

};

bool startsWith (const unsigned char* bytes, std::int64_t size, const char* text)
{
    const auto length = static_cast<std::int64_t> (std::strlen (text));
    return size >= length && std::memcmp (bytes, text, static_cast<size_t> (length)) == 0;
}

// Reads up to `count` bytes at `at`; the bytes read.
std::int64_t readAt (juce::InputStream& stream, std::int64_t at, unsigned char* to, std::int64_t count)
{
    const auto got = streams::readAt (stream, at, to, count);
    bytesRead.fetch_add (got, std::memory_order_relaxed);
    return got;
}

// The offset of "fLaC" in [from, from + reach); -1 when it is not there.
std::int64_t findSignature (juce::InputStream& stream, std::int64_t from, std::int64_t reach)
{
    std::vector<unsigned char> bytes (static_cast<size_t> (std::min<std::int64_t> (reach, 64 * 1024) + 3));
    for (std::int64_t at = from; at < from + reach;)
    {
        const auto got = readAt (stream, at, bytes.data(), std::min<std::int64_t> (static_cast<std::int64_t> (bytes.size()), from + reach + 3 - at));
        if (got < 4)
            return -1;
        const auto* data = bytes.data();
        const auto* hit = std::search (data, data + got, "fLaC", "fLaC" + 4);
        if (hit != data + got)
            return at + (hit - data);
        at += got - 3;
    }
    return -1;
}

struct Found
{
    std::int64_t start = 0;
    bool signature = false;
};

// Where the FLAC stream of `stream` starts (see FlacSearch), and whether it
// starts with "fLaC".
std::optional<Found> findFlac (juce::InputStream& stream, FlacSearch search)
{
    unsigned char head[16];
    std::int64_t at = 0;
    auto got = readAt (stream, at, head, sizeof head);
    // ID3v2 tags, one after another: a 10-byte header with a syncsafe size,
    // and a footer where the flags say.
    bool tagged = false;
    for (int tags = 0; tags < 64 && got >= 10 && startsWith (head, got, "ID3") && head[3] != 0xff && head[4] != 0xff
                       && ((head[6] | head[7] | head[8] | head[9]) & 0x80) == 0;
         ++tags)
    {
        const auto size = (static_cast<std::int64_t> (head[6]) << 21) | (head[7] << 14) | (head[8] << 7) | head[9];
        at += 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
        tagged = true;
        got = readAt (stream, at, head, sizeof head);
    }
    if (startsWith (head, got, "fLaC"))
        return Found { at, true };
    if (readFrameHeader (head, got).has_value())
        return Found { at, false };
    if (tagged)
        if (const auto signature = findSignature (stream, at, signatureReach); signature >= 0)
            return Found { signature, true };
    if (search == FlacSearch::anywhere)
    {
        if (const auto signature = findSignature (stream, 0, frameReach); signature >= 0)
            return Found { signature, true };
        // The first frame header; the decoder's own search finds the first
        // frame that decodes.
        std::vector<unsigned char> bytes (64 * 1024);
        for (std::int64_t from = 0; from < frameReach;)
        {
            const auto count = readAt (stream, from, bytes.data(), static_cast<std::int64_t> (bytes.size()));
            const bool toTheEnd = count < static_cast<std::int64_t> (bytes.size());
            const auto last = toTheEnd ? count : count - headerBytes + 1;
            FrameHeader header;
            if (const auto i = findFrameHeader (bytes.data(), 0, last, count, header); i >= 0)
                return Found { from + i, false };
            if (toTheEnd)
                break;
            from += last;
        }
    }
    return std::nullopt;
}
} // namespace

std::unique_ptr<AudioDecoder> openFlacDecoder (juce::InputStream& stream, DecodedFormat& format, FlacSearch search)
{
    const auto found = findFlac (stream, search);
    if (! found.has_value())
        return nullptr;
    auto decoder = std::make_unique<FlacDecoder> (stream, found->start, found->signature);
    if (! decoder->open (format))
        return nullptr;
    return decoder;
}

std::int64_t flacBytesRead() noexcept { return bytesRead.load (std::memory_order_relaxed); }
} // namespace talvery::recording
