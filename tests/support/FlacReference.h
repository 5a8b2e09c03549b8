#pragma once

// FLAC for the reader's tests, its fuzz target and its benchmarks: files
// encoded in memory at any depth and block size; each frame decoded alone;
// files assembled from whole frames of such encodes (cut, repeated,
// reordered, joined with and without headers, damaged), whose right answer
// is known by construction (Assembly); and a file decoded straight through
// by libFLAC, which is right only for one clean stream.
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace talvery::test::flac
{
struct Decoded
{
    unsigned int channels = 0, sampleRate = 0, bits = 0; // of the first frame
    std::vector<float> interleaved;                      // x / 2^(bits - 1)
    std::int64_t frames = 0;
    int errors = 0;        // damage libFLAC reported
    bool finished = false; // libFLAC reached the stream's end without failing
    bool changed = false;  // a frame of another layout ended the frames here
    int filled = 0;        // frames of silence libFLAC wrote where the numbers jump, left out
    bool jumped = false;   // a frame's number did not follow the one before
    std::size_t end = 0;   // the byte after the last frame given

    // libFLAC decoded it whole, with no error.
    bool clean() const { return finished && errors == 0 && frames > 0; }

    // One stream of frames numbered one after another, every byte of the
    // `size` bytes decoded with no error: the only files libFLAC alone gets
    // right (it fills a jump of the numbers with silence that overwrites
    // the frame after it, and stops at the total the stream information
    // gives).
    bool oneCleanStream (std::size_t size) const { return clean() && filled == 0 && ! jumped && end == size; }
};

// Decodes `size` bytes with libFLAC straight through; the frames stop at the
// first one whose channels, rate or depth differ from the first frame's (a
// clip has one layout). libFLAC 1.4 writes silence for the frames that a
// forward jump of the frame numbers leaves out, up to 5 s, before the frame
// after the jump: those are no frames of the stream (the same position in
// it as the frame after them), and are left out.
inline Decoded decodeStraight (const void* data, std::size_t size)
{
    struct Client
    {
        const unsigned char* bytes;
        std::size_t size, at = 0;
        Decoded out;
        FLAC__uint64 lastEnd = 0;   // the position after the frame written last
        std::size_t lastFirst = 0; // where its samples start in `interleaved`
        unsigned int lastFrames = 0;
        FLAC__uint64 nextNumber = 0; // the sample number after the frame written last
    } client { static_cast<const unsigned char*> (data), size, 0, {} };
    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* c) {
        auto& in = *static_cast<Client*> (c);
        const auto n = std::min (*bytes, in.size - in.at);
        if (n > 0)
            std::memcpy (buffer, in.bytes + in.at, n);
        in.at += n;
        *bytes = n;
        return n > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    const auto tell = [] (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* c) {
        *offset = static_cast<Client*> (c)->at;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    };
    const auto write = [] (const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* c) {
        auto& in = *static_cast<Client*> (c);
        auto& out = in.out;
        const auto& h = frame->header;
        FLAC__uint64 end = 0;
        FLAC__stream_decoder_get_decode_position (decoder, &end);
        if (end == in.lastEnd && in.lastFrames > 0)
        {
            // The frame written before this one, at the same position, was silence for a jump.
            out.interleaved.resize (in.lastFirst);
            out.frames -= in.lastFrames;
            ++out.filled;
        }
        if (in.lastEnd > 0 && h.number.sample_number != in.nextNumber)
            out.jumped = true;
        in.nextNumber = h.number.sample_number + h.blocksize;
        in.lastEnd = end;
        out.end = static_cast<std::size_t> (end);
        in.lastFirst = out.interleaved.size();
        in.lastFrames = 0;
        if (out.frames == 0 && out.channels == 0)
        {
            out.channels = h.channels;
            out.sampleRate = h.sample_rate;
            out.bits = h.bits_per_sample;
        }
        if (out.changed || h.channels != out.channels || h.sample_rate != out.sampleRate || h.bits_per_sample != out.bits)
        {
            out.changed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        const float scale = std::ldexp (1.0f, 1 - static_cast<int> (h.bits_per_sample));
        for (unsigned int i = 0; i < h.blocksize; ++i)
            for (unsigned int ch = 0; ch < h.channels; ++ch)
                out.interleaved.push_back (static_cast<float> (buffer[ch][i]) * scale);
        out.frames += h.blocksize;
        in.lastFrames = h.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* c) { ++static_cast<Client*> (c)->out.errors; };
    auto* decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_set_md5_checking (decoder, false);
    FLAC__stream_decoder_set_metadata_ignore_all (decoder);
    FLAC__stream_decoder_set_metadata_respond (decoder, FLAC__METADATA_TYPE_STREAMINFO);
    if (FLAC__stream_decoder_init_stream (decoder, read, nullptr, tell, nullptr, nullptr, write, nullptr, error, &client)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        client.out.finished = FLAC__stream_decoder_process_until_end_of_stream (decoder)
                              && FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
    FLAC__stream_decoder_delete (decoder);
    return client.out;
}

// `samples` (interleaved, of `channels` channels) at `bits` bits encoded by
// libFLAC in blocks of `blocksize`; empty when the encoder refuses.
inline std::vector<unsigned char> encodeSamples (int channels, int bits, int rate, const std::vector<FLAC__int32>& samples, int blocksize)
{
    const auto frames = samples.size() / static_cast<size_t> (channels);
    std::vector<unsigned char> out;
    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (encoder, static_cast<unsigned> (channels));
    FLAC__stream_encoder_set_bits_per_sample (encoder, static_cast<unsigned> (bits));
    FLAC__stream_encoder_set_sample_rate (encoder, static_cast<unsigned> (rate));
    FLAC__stream_encoder_set_compression_level (encoder, 5);
    FLAC__stream_encoder_set_blocksize (encoder, static_cast<unsigned> (blocksize));
    FLAC__stream_encoder_set_streamable_subset (encoder, false);
    FLAC__stream_encoder_set_total_samples_estimate (encoder, static_cast<FLAC__uint64> (frames));
    const auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t, void* c) {
        auto& to = *static_cast<std::vector<unsigned char>*> (c);
        to.insert (to.end(), buffer, buffer + bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    if (FLAC__stream_encoder_init_stream (encoder, write, nullptr, nullptr, nullptr, &out) != FLAC__STREAM_ENCODER_INIT_STATUS_OK
        || ! FLAC__stream_encoder_process_interleaved (encoder, samples.data(), static_cast<unsigned> (frames)))
        out.clear();
    FLAC__stream_encoder_finish (encoder);
    FLAC__stream_encoder_delete (encoder);
    return out;
}

// `frames` interleaved frames of a test signal (tones under a swell) at
// `bits` bits, encoded by libFLAC in blocks of `blocksize`.
inline std::vector<unsigned char> encode (int channels, int bits, int rate, int frames, int blocksize)
{
    std::vector<FLAC__int32> samples (static_cast<size_t> (frames) * static_cast<size_t> (channels));
    const double peak = std::ldexp (0.6, bits - 1);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<size_t> (i * channels + c)] = static_cast<FLAC__int32> (
                std::lround (peak * std::sin (0.013 * (c + 1) * i) * (0.6 + 0.4 * std::sin (0.0007 * i)) + ((static_cast<std::int64_t> (i) * 7919 + c) % 17) - 8));
    return encodeSamples (channels, bits, rate, samples, blocksize);
}

// `frames` interleaved frames of white noise at half of full scale (xorshift32
// from `seed`), then `silentFrames` of digital silence.
inline std::vector<FLAC__int32> noise (int channels, int bits, int frames, int silentFrames = 0, std::uint32_t seed = 0x9e3779b9u)
{
    std::vector<FLAC__int32> samples (static_cast<size_t> (frames + silentFrames) * static_cast<size_t> (channels));
    const auto half = std::int64_t { 1 } << (bits - 2);
    for (size_t i = 0; i < static_cast<size_t> (frames) * static_cast<size_t> (channels); ++i)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        samples[i] = static_cast<FLAC__int32> (static_cast<std::int64_t> (seed % static_cast<std::uint32_t> (2 * half)) - half);
    }
    return samples;
}

// The offsets of a FLAC file's frames (and of its end, last), found by
// decoding it straight through: where each frame libFLAC gives ends.
inline std::vector<std::size_t> frameOffsets (const std::vector<unsigned char>& bytes)
{
    struct Client
    {
        const std::vector<unsigned char>& bytes;
        std::size_t at = 0;
        std::vector<std::size_t> ends;
        const FLAC__StreamDecoder* decoder = nullptr;
    } client { bytes, 0, {}, nullptr };
    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* c) {
        auto& in = *static_cast<Client*> (c);
        *n = std::min (*n, in.bytes.size() - in.at);
        if (*n > 0)
            std::memcpy (buffer, in.bytes.data() + in.at, *n);
        in.at += *n;
        return *n > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    const auto tell = [] (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* c) {
        *offset = static_cast<Client*> (c)->at;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    };
    const auto write = [] (const FLAC__StreamDecoder* d, const FLAC__Frame*, const FLAC__int32* const[], void* c) {
        FLAC__uint64 at = 0;
        FLAC__stream_decoder_get_decode_position (d, &at);
        static_cast<Client*> (c)->ends.push_back (static_cast<std::size_t> (at));
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    auto* decoder = FLAC__stream_decoder_new();
    std::vector<std::size_t> offsets;
    if (FLAC__stream_decoder_init_stream (decoder, read, nullptr, tell, nullptr, nullptr, write, nullptr, error, &client)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        FLAC__stream_decoder_process_until_end_of_metadata (decoder);
        FLAC__uint64 first = 0;
        FLAC__stream_decoder_get_decode_position (decoder, &first);
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
        offsets.push_back (static_cast<std::size_t> (first));
        offsets.insert (offsets.end(), client.ends.begin(), client.ends.end());
    }
    FLAC__stream_decoder_delete (decoder);
    return offsets;
}

inline unsigned int crc8 (const unsigned char* bytes, std::size_t count)
{
    unsigned int crc = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
    }
    return crc;
}

inline unsigned int crc16 (const unsigned char* bytes, std::size_t count)
{
    unsigned int crc = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        crc ^= static_cast<unsigned int> (bytes[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x8005) & 0xffff : (crc << 1) & 0xffff;
    }
    return crc;
}

// The bytes of a frame header as an encoder writes it (at `frame`): the
// coded number's, and those of the block size and rate after it.
inline void headerParts (const unsigned char* frame, int& numberBytes, long& extra)
{
    numberBytes = 1;
    if (frame[4] >= 0x80)
        while (numberBytes < 7 && (frame[4] & (0x80 >> numberBytes)) != 0)
            ++numberBytes;
    const int blockCode = frame[2] >> 4, rateCode = frame[2] & 0x0f;
    extra = (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0);
}

// The bytes of the header of `frame`, its CRC-8 included.
inline std::size_t headerLength (const std::vector<unsigned char>& frame)
{
    int numberBytes = 0;
    long extra = 0;
    headerParts (frame.data(), numberBytes, extra);
    return static_cast<std::size_t> (4 + numberBytes + extra + 1);
}

// `frame` (a whole frame as libFLAC's encoder wrote it) with its coded
// number's bytes replaced by `coded`, and its CRCs made good.
inline std::vector<unsigned char> withCodedNumber (const std::vector<unsigned char>& frame, const std::vector<unsigned char>& coded)
{
    int numberBytes = 0;
    long extra = 0;
    headerParts (frame.data(), numberBytes, extra);
    std::vector<unsigned char> out;
    out.reserve (frame.size() + coded.size());
    out.insert (out.end(), frame.begin(), frame.begin() + 4);
    out.insert (out.end(), coded.begin(), coded.end());
    const auto rest = frame.begin() + 4 + numberBytes;
    out.insert (out.end(), rest, rest + extra);
    out.push_back (static_cast<unsigned char> (crc8 (out.data(), out.size())));
    const auto body = rest + extra + 1;
    out.insert (out.end(), body, frame.end() - 2);
    const auto crc = crc16 (out.data(), out.size());
    out.push_back (static_cast<unsigned char> (crc >> 8));
    out.push_back (static_cast<unsigned char> (crc & 0xff));
    return out;
}

// `frame` (fixed block size) numbered `number`, as encoders code it.
inline std::vector<unsigned char> renumbered (const std::vector<unsigned char>& frame, std::uint64_t number)
{
    std::vector<unsigned char> coded;
    if (number < 0x80)
        coded.push_back (static_cast<unsigned char> (number));
    else
    {
        int more = 1;
        while (more < 6 && number >= (std::uint64_t { 1 } << (6 + 5 * more)))
            ++more;
        coded.push_back (static_cast<unsigned char> ((0xff00 >> (more + 1)) | (number >> (6 * more))));
        for (int i = more - 1; i >= 0; --i)
            coded.push_back (static_cast<unsigned char> (0x80 | ((number >> (6 * i)) & 0x3f)));
    }
    return withCodedNumber (frame, coded);
}

// A frame of fixed-size blocks numbered `number`: `blocksize` samples (1 to
// 65,536, which a frame header can state and stream information cannot) of
// 16-bit stereo at 44.1 kHz, its channels the constants `left` and `right`
// (a few bytes to a channel), its CRCs good.
inline std::vector<unsigned char> constantFrame (std::uint64_t number, unsigned int blocksize, int left, int right)
{
    std::vector<unsigned char> frame { 0xff, 0xf8, 0x79, 0x18, 0, static_cast<unsigned char> ((blocksize - 1) >> 8),
                                       static_cast<unsigned char> ((blocksize - 1) & 0xff), 0 };
    for (const int value : { left, right })
        frame.insert (frame.end(), { 0x00, static_cast<unsigned char> ((value >> 8) & 0xff), static_cast<unsigned char> (value & 0xff) });
    frame.insert (frame.end(), { 0, 0 });
    return renumbered (frame, number);
}

inline std::vector<unsigned char> constantFrame (std::uint64_t number, unsigned int blocksize, int value)
{
    return constantFrame (number, blocksize, value, value);
}

// A clean FLAC encoded in memory, its frames found and each decoded alone
// (the stream's header and that frame, nothing else).
struct Encoded
{
    std::vector<unsigned char> bytes;
    std::vector<std::size_t> offsets;        // where each frame starts, then the end
    std::vector<std::vector<float>> decoded; // each frame's samples, interleaved
    unsigned int channels = 0, sampleRate = 0, bits = 0;

    std::size_t count() const { return offsets.empty() ? 0 : offsets.size() - 1; }

    std::vector<unsigned char> header() const { return { bytes.begin(), bytes.begin() + static_cast<long> (offsets.front()) }; }

    std::vector<unsigned char> frame (std::size_t k) const
    {
        return { bytes.begin() + static_cast<long> (offsets[k]), bytes.begin() + static_cast<long> (offsets[k + 1]) };
    }

    unsigned int blocksize (std::size_t k) const { return static_cast<unsigned int> (decoded[k].size() / channels); }

    // Every frame decoded alone, the same as the stream decoded whole.
    bool valid() const { return count() > 0 && decoded.size() == count(); }
};

inline Encoded encoded (std::vector<unsigned char> bytes)
{
    Encoded e;
    e.bytes = std::move (bytes);
    e.offsets = frameOffsets (e.bytes);
    for (std::size_t k = 0; k < e.count(); ++k)
    {
        auto alone = e.header();
        const auto frame = e.frame (k);
        alone.insert (alone.end(), frame.begin(), frame.end());
        const auto d = decodeStraight (alone.data(), alone.size());
        if (! d.oneCleanStream (alone.size()))
            break;
        e.channels = d.channels;
        e.sampleRate = d.sampleRate;
        e.bits = d.bits;
        e.decoded.push_back (d.interleaved);
    }
    return e;
}

// `count` frames of 16-bit white noise at full scale (so each frame keeps its
// samples as they are, verbatim) in blocks of `blocksize`, where each frame
// k of `holders` has frame k + 1's header (6 bytes: sync code, layout,
// number, CRC-8) as its first channel's samples 100 to 102: a header in a
// frame's audio that looks like the next one's.
inline Encoded nextHeaderInAudio (int channels, int rate, int blocksize, int count, const std::vector<int>& holders,
                                  std::uint32_t seed = 0x9e3779b9u)
{
    auto samples = noise (channels, 17, blocksize * count, 0, seed); // half the scale of 17 bits: the full scale of 16
    const auto plain = encoded (encodeSamples (channels, 16, rate, samples, blocksize));
    if (plain.count() != static_cast<std::size_t> (count))
        return {};
    for (const int k : holders)
    {
        const auto next = plain.frame (static_cast<std::size_t> (k + 1));
        for (std::size_t i = 0; i < 3; ++i)
            samples[static_cast<std::size_t> (channels) * (static_cast<std::size_t> (k * blocksize) + 100 + i)] =
                static_cast<std::int16_t> ((next[2 * i] << 8) | next[2 * i + 1]);
    }
    return encoded (encodeSamples (channels, 16, rate, samples, blocksize));
}

// A FLAC file assembled from parts whose samples are known: whole frames of
// encodes (as they stand, or numbered anew), frames made here, bytes that
// hold no frame, and frames that are there and fail. Its answer, known by
// construction: every whole frame's samples in the order they stand, each
// failing frame silence of its own length or nothing, as said; a whole
// frame of another layout than the first one's ends it (a clip has one
// layout), and a failing frame of another layout is nothing.
class Assembly
{
public:
    // What stands in the place of a frame that fails.
    enum class Lost
    {
        silent,
        absent,
        either
    };

    Assembly& bytes (const std::vector<unsigned char>& more)
    {
        file.insert (file.end(), more.begin(), more.end());
        return *this;
    }

    Assembly& header (const Encoded& e) { return bytes (e.header()); }

    // Frames [from, to) of `e` as they stand, or numbered on from `number`.
    Assembly& frames (const Encoded& e, std::size_t from, std::size_t to, std::int64_t number = -1)
    {
        for (auto k = from; k < to && k < e.count(); ++k)
        {
            auto frame = e.frame (k);
            if (number >= 0)
                frame = renumbered (frame, static_cast<std::uint64_t> (number) + (k - from));
            bytes (frame);
            pieces.push_back ({ e.decoded[k], e.blocksize (k), { e.channels, e.sampleRate, e.bits }, false, Lost::silent });
        }
        return *this;
    }

    // A whole frame made here, and its samples (interleaved).
    Assembly& frame (const std::vector<unsigned char>& made, std::vector<float> samples, unsigned int channels, unsigned int rate,
                     unsigned int bits)
    {
        bytes (made);
        const auto count = static_cast<unsigned int> (samples.size() / channels);
        pieces.push_back ({ std::move (samples), count, { channels, rate, bits }, false, Lost::silent });
        return *this;
    }

    // Frame `k` of `e` with its byte `offset` flipped, so that its CRC-8 or
    // CRC-16 fails.
    Assembly& damaged (const Encoded& e, std::size_t k, std::size_t offset, Lost lost)
    {
        auto frame = e.frame (k);
        frame[offset % frame.size()] ^= 0x5a;
        return failing (frame, e.blocksize (k), { e.channels, e.sampleRate, e.bits }, lost);
    }

    // A frame made here that fails, of `blocksize` frames of `layout`.
    Assembly& failing (const std::vector<unsigned char>& made, unsigned int blocksize, const std::vector<unsigned int>& layout, Lost lost)
    {
        bytes (made);
        pieces.push_back ({ {}, blocksize, layout, true, lost });
        return *this;
    }

    const std::vector<unsigned char>& bytes() const { return file; }

    // The frames of the answer where every frame that fails is silent
    // (`withLost`) or absent.
    std::int64_t length (bool withLost) const
    {
        std::int64_t total = 0;
        for (const auto* piece : kept())
            total += piece->lost && (! withLost || piece->stands == Lost::absent) ? 0 : piece->count;
        return total;
    }

    // Empty where `got` (`frames` interleaved frames of `channels`
    // channels) is an answer; what differs otherwise.
    std::string check (const float* got, std::int64_t frames, unsigned int channels) const
    {
        const auto answer = kept();
        if (answer.empty() || channels != answer.front()->layout[0])
            return "the reader gave " + std::to_string (channels) + " channels";
        std::vector<const Piece*> either;
        for (const auto* piece : answer)
            if (piece->lost && piece->stands == Lost::either)
                either.push_back (piece);
        std::string first;
        for (std::size_t choice = 0; choice < (std::size_t { 1 } << std::min<std::size_t> (either.size(), 8)); ++choice)
        {
            const auto silent = [&] (const Piece* piece) {
                if (piece->stands != Lost::either)
                    return piece->stands == Lost::silent;
                const auto i = static_cast<std::size_t> (std::find (either.begin(), either.end(), piece) - either.begin());
                return ((choice >> i) & 1) != 0;
            };
            const auto why = compare (answer, silent, got, frames, channels);
            if (why.empty())
                return {};
            if (first.empty())
                first = why;
        }
        return first;
    }

private:
    struct Piece
    {
        std::vector<float> samples; // interleaved; none for a frame that fails
        unsigned int count = 0;     // frames
        std::vector<unsigned int> layout; // channels, rate, depth
        bool lost = false;
        Lost stands = Lost::silent;
    };

    // The pieces of the answer: those before a whole frame of another
    // layout, failing ones of another layout left out.
    std::vector<const Piece*> kept() const
    {
        std::vector<const Piece*> out;
        const Piece* first = nullptr;
        for (const auto& piece : pieces)
            if (! piece.lost && first == nullptr)
                first = &piece;
        for (const auto& piece : pieces)
        {
            if (first != nullptr && piece.layout != first->layout)
            {
                if (piece.lost)
                    continue;
                break;
            }
            out.push_back (&piece);
        }
        // Failing frames before any whole frame: the layout is unknown until one follows.
        return first != nullptr ? out : std::vector<const Piece*> {};
    }

    template <typename Silent>
    static std::string compare (const std::vector<const Piece*>& pieces, const Silent& silent, const float* got, std::int64_t frames,
                                unsigned int channels)
    {
        std::int64_t expected = 0;
        for (const auto* piece : pieces)
            expected += ! piece->lost || silent (piece) ? piece->count : 0;
        if (expected != frames)
            return "the reader gave " + std::to_string (frames) + " frames, the answer " + std::to_string (expected);
        std::int64_t at = 0;
        for (std::size_t p = 0; p < pieces.size(); ++p)
        {
            const auto* piece = pieces[p];
            if (piece->lost && ! silent (piece))
                continue;
            for (std::size_t i = 0; i < std::size_t { piece->count } * channels; ++i)
            {
                const float want = piece->lost ? 0.0f : piece->samples[i];
                const float have = got[static_cast<std::size_t> (at) * channels + i];
                if (std::memcmp (&want, &have, sizeof want) != 0)
                    return "frame " + std::to_string (at + static_cast<std::int64_t> (i / channels)) + ", channel "
                           + std::to_string (i % channels) + " (part " + std::to_string (p) + (piece->lost ? ", which fails" : "")
                           + "): the reader " + std::to_string (have) + ", the answer " + std::to_string (want);
            }
            at += piece->count;
        }
        return {};
    }

    std::vector<unsigned char> file;
    std::vector<Piece> pieces;
};
} // namespace talvery::test::flac
