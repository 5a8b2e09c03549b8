/*
 * Hands libFLAC one FLAC frame at a time, taking its bytes from one forward buffer over the stream
 * and counting every byte read or handed. StreamBytes::from holds a sliding window of the stream.
 * The Callbacks read from it, but only inside the current Call's window, and report back through
 * that Call. open must run first, since begin fails while no libFLAC decoder exists. Each probe or
 * decode then starts a fresh Call with libFLAC's buffer flushed: probe skips one frame to judge it
 * whole, cut or damaged, and decode writes one frame as scaled floats.
 */
#include "recording/decoding/FlacFrameDecode.h"

#include "core/FileReading.h"
#include "recording/decoding/AudioDecoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace talvery::recording::flac
{
namespace
{
// One total for the whole process. Relaxed order is enough because only the sum is read. It counts
// both the stream bytes read into a buffer and the bytes handed to libFLAC, so a byte can count
// twice.
std::atomic<std::int64_t> counted { 0 };

// The least the buffer reads at once.
constexpr std::int64_t bufferChunk = 256 * 1024;
// What libFLAC is handed at once: little at first, twice as much each time,
// so that a read of a small frame in a large window takes little more than
// the frame, and a large one few calls.
constexpr std::int64_t firstHanded = 64;
// This is also the size of each hand while open reads the metadata, which skips the ramp.
constexpr std::int64_t mostHanded = 8 * 1024;
} // namespace

std::int64_t bytesRead() noexcept { return counted.load (std::memory_order_relaxed); }
void countBytesRead (std::int64_t count) noexcept { counted.fetch_add (count, std::memory_order_relaxed); }

// A negative total length, which JUCE gives when the length is unknown, becomes 0, so every later
// from() holds nothing.
StreamBytes::StreamBytes (juce::InputStream& source) : stream (source), length (std::max<std::int64_t> (0, source.getTotalLength())) {}

const unsigned char* StreamBytes::from (std::int64_t at, std::int64_t count, std::int64_t& held)
{
    // Outside the stream nothing is held; the pointer may point into an empty buffer and must not
    // be read.
    if (at < 0 || at >= length)
    {
        held = 0;
        return buffer.data();
    }
    count = std::min (count, length - at);
    // The stream is read again only when [at, at + count) is not already held.
    if (at < base || at + count > base + filled)
    {
        // What is held from `at` on stays; the rest is read after it.
        const auto kept = at >= base && at < base + filled ? base + filled - at : 0;
        // For example, with [0, 262144) held, at = 262000 and count = 1000, the 144 bytes still
        // held move to the front and the read continues at 262144.
        if (kept > 0)
            std::memmove (buffer.data(), buffer.data() + (at - base), static_cast<size_t> (kept));
        // Reading at least 256 KiB, and twice the request, makes a run of forward requests refill
        // rarely. The buffer only grows.
        const auto wanted = std::max (bufferChunk, 2 * count);
        if (static_cast<std::int64_t> (buffer.size()) < wanted)
            buffer.resize (static_cast<size_t> (wanted));
        const auto got = streams::readAt (stream, at + kept, buffer.data() + kept,
                                          std::min (static_cast<std::int64_t> (buffer.size()) - kept, length - at - kept));
        countBytesRead (got);
        base = at;
        filled = kept + got;
    }
    // After a short read or a read error, this can be below count.
    held = std::max<std::int64_t> (0, base + filled - at);
    return buffer.data() + (at - base);
}

bool StreamBytes::failed() const { return files::readFailed (stream); }

struct FrameDecoder::Callbacks
{
    static FrameDecoder& self (void* client) { return *static_cast<FrameDecoder*> (client); }

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        auto& decoder = self (client);
        // The read hands nothing once the call is damaged, which libFLAC sees as end of stream.
        // Otherwise it hands the least of what libFLAC asks, what is left of the window, and the
        // current ramp size.
        auto& call = decoder.call;
        // Once libFLAC has reported damage it would search on by itself:
        // the walk goes over those bytes once, not libFLAC.
        const auto wanted = call.damaged ? 0 : std::min ({ static_cast<std::int64_t> (*bytes), call.windowEnd - call.next, call.handed });
        // Running out of window before any error is reported is what probe later calls a cut
        // frame.
        call.starved = call.starved || (! call.damaged && call.next >= call.windowEnd);
        // The ramp doubles on every call, whatever was handed: 64, 128, up to 8192 after seven
        // calls.
        call.handed = std::min (2 * call.handed, mostHanded);
        std::int64_t got = 0;
        if (wanted > 0)
        {
            const auto* from = decoder.bytes.from (call.next, wanted, got);
            // from() may hold more than wanted, or fewer at the stream's end or after a read
            // error.
            got = std::min (got, wanted);
            if (got > 0)
                std::memcpy (buffer, from, static_cast<size_t> (got));
        }
        call.next += got;
        // The bytes handed during this call, which probe reports.
        call.read += got;
        countBytesRead (got);
        *bytes = static_cast<size_t> (got);
        if (got > 0)
            return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        // With nothing handed, the call aborts only when a stream read failed. A plain end of the
        // window or stream ends it as end of stream.
        return decoder.bytes.failed() ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    // Reports the next byte to be handed; libFLAC derives the decode position that position() asks
    // for from this.
    static FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<FLAC__uint64> (self (client).call.next);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                                                 void* client)
    {
        auto& call = self (client).call;
        // out is null during probe and the metadata pass, so nothing is written.
        if (call.out == nullptr)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        const auto& header = frame->header;
        // A second frame in one call, or a frame whose block size or layout differ from what the
        // header promised, marks the call damaged. decode then returns false.
        const FrameLayout layout { header.channels, header.sample_rate, header.bits_per_sample };
        // Only the frame at the window's start, and only where it is the
        // frame its header promised.
        if (call.damaged || call.wrote || header.blocksize != call.blocksize || layout != call.layout)
        {
            call.damaged = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        call.wrote = true;
        // For example, at 16 bits the scale is 2^-15: -32768 gives -1.0 and 32767 gives about
        // 0.99997. out must hold blocksize × channels floats.
        const auto channels = static_cast<size_t> (layout.channels);
        const auto count = static_cast<size_t> (header.blocksize);
        // Exact for every depth: a power of two, and the integer rounded
        // once to float (32-bit samples keep 24 significant bits).
        const float scale = std::ldexp (1.0f, 1 - static_cast<int> (layout.bits));
        float* out = call.out;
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
                // Interleaved: sample i of channel c goes to out[i × channels + c], the same
                // layout as the stereo loop above.
                for (size_t i = 0; i < count; ++i)
                    out[i * channels + c] = static_cast<float> (in[i]) * scale;
            }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        auto& info = self (client).info;
        info.present = true;
        info.sampleRate = block->data.stream_info.sample_rate;
        info.bits = block->data.stream_info.bits_per_sample;
    }

    // Any error libFLAC reports marks the call damaged, and the read then hands nothing more.
    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) { self (client).call.damaged = true; }
};

FrameDecoder::FrameDecoder (StreamBytes& source) : bytes (source) {}

FrameDecoder::~FrameDecoder()
{
    if (decoder != nullptr)
        FLAC__stream_decoder_delete (decoder);
}

std::optional<std::int64_t> FrameDecoder::open (std::int64_t start, bool signature)
{
    decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return std::nullopt;
    // The stream's MD5 is not checked; each frame is judged only by its own CRCs.
    FLAC__stream_decoder_set_md5_checking (decoder, false);
    FLAC__stream_decoder_set_metadata_ignore_all (decoder);
    FLAC__stream_decoder_set_metadata_respond (decoder, FLAC__METADATA_TYPE_STREAMINFO);
    // There are no seek, length or EOF callbacks, so libFLAC cannot seek and learns of the end
    // only through read.
    if (FLAC__stream_decoder_init_stream (decoder, Callbacks::read, nullptr, Callbacks::tell, nullptr, nullptr, Callbacks::write,
                                          Callbacks::metadata, Callbacks::error, this)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return std::nullopt;
    call = {};
    call.next = start;
    call.windowEnd = bytes.end();
    call.handed = mostHanded;
    // Without "fLaC", start is already a frame, and there is no metadata to read.
    if (! signature)
        return start;
    if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || bytes.failed())
        return std::nullopt;
    // This takes libFLAC's decode position rather than call.next, because libFLAC may have been
    // handed bytes past the metadata that it has not used.
    return position();
}

bool FrameDecoder::begin (std::int64_t at, std::int64_t windowEnd, float* out, const FrameLayout& layout, unsigned int blocksize)
{
    // Clears read, damaged, starved and wrote, and restarts the ramp at 64 bytes.
    call = Call { .next = at, .windowEnd = windowEnd, .handed = firstHanded, .out = out, .layout = layout, .blocksize = blocksize };
    // Flushing drops libFLAC's buffered bytes and frame state, so the frame at `at` is read fresh.
    return decoder != nullptr && FLAC__stream_decoder_flush (decoder);
}

std::int64_t FrameDecoder::position() const
{
    FLAC__uint64 at = 0;
    // Falls back to call.next when libFLAC gives no position.
    if (! FLAC__stream_decoder_get_decode_position (decoder, &at))
        return call.next;
    return static_cast<std::int64_t> (at);
}

Probe FrameDecoder::probe (std::int64_t at, std::int64_t windowEnd)
{
    Probe probe;
    if (! begin (at, windowEnd))
        return probe;
    const bool ok = FLAC__stream_decoder_skip_single_frame (decoder);
    probe.read = call.read;
    const auto state = FLAC__stream_decoder_get_state (decoder);
    // A frame is whole only when libFLAC succeeded, nothing reported damage, the read never ended
    // the stream, and the position moved past `at`. Otherwise it is cut when the window ran dry
    // and reaches the stream's end, else left damaged with end 0.
    if (ok && ! call.damaged && state != FLAC__STREAM_DECODER_END_OF_STREAM && position() > at)
    {
        probe.verdict = Probe::whole;
        probe.end = position();
    }
    // libFLAC 1.4 reports a frame the stream's end cuts as a CRC failure once
    // it has read on past the end: that frame is cut, not damaged.
    else if (call.starved && windowEnd >= bytes.end())
        probe.verdict = Probe::cut;
    return probe;
}

bool FrameDecoder::decode (std::int64_t at, std::int64_t windowEnd, const FrameLayout& layout, unsigned int blocksize, float* interleaved)
{
    if (! begin (at, windowEnd, interleaved, layout, blocksize))
        return false;
    const bool ok = FLAC__stream_decoder_process_single (decoder);
    // True only when write took this very frame and nothing reported damage.
    return ok && call.wrote && ! call.damaged;
}
} // namespace talvery::recording::flac
