#pragma once

// FLAC as libFLAC gives it on its own, for the reader's tests and its fuzz
// target: a file decoded straight through (no seeking, metadata other than
// the stream information skipped), the frames it holds laid end to end; and
// files encoded in memory at any depth and block size.
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

    // libFLAC decoded it whole, with no error.
    bool clean() const { return finished && errors == 0 && frames > 0; }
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
    } client { static_cast<const unsigned char*> (data), size, 0, {} };
    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* c) {
        auto& in = *static_cast<Client*> (c);
        const auto n = std::min (*bytes, in.size - in.at);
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
        in.lastEnd = end;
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

// `frames` interleaved frames of a test signal at `bits` bits, encoded by
// libFLAC in blocks of `blocksize`; empty when the encoder refuses.
inline std::vector<unsigned char> encode (int channels, int bits, int rate, int frames, int blocksize)
{
    std::vector<unsigned char> out;
    std::vector<FLAC__int32> samples (static_cast<size_t> (frames) * static_cast<size_t> (channels));
    const double peak = std::ldexp (0.6, bits - 1);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<size_t> (i * channels + c)] = static_cast<FLAC__int32> (
                std::lround (peak * std::sin (0.013 * (c + 1) * i) * (0.6 + 0.4 * std::sin (0.0007 * i)) + ((i * 7919 + c) % 17) - 8));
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

// `frame` (a whole frame as libFLAC's encoder wrote it) with its coded
// number's bytes replaced by `coded`, and its CRCs made good.
inline std::vector<unsigned char> withCodedNumber (const std::vector<unsigned char>& frame, const std::vector<unsigned char>& coded)
{
    int numberBytes = 1;
    if (frame[4] >= 0x80)
        while (numberBytes < 7 && (frame[4] & (0x80 >> numberBytes)) != 0)
            ++numberBytes;
    const int blockCode = frame[2] >> 4, rateCode = frame[2] & 0x0f;
    const long extra = (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0);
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
// 16-bit stereo at 44.1 kHz, both channels the constant `value` (a few bytes
// to a channel), its CRCs good.
inline std::vector<unsigned char> constantFrame (std::uint64_t number, unsigned int blocksize, int value)
{
    std::vector<unsigned char> frame { 0xff, 0xf8, 0x79, 0x18, 0, static_cast<unsigned char> ((blocksize - 1) >> 8),
                                       static_cast<unsigned char> ((blocksize - 1) & 0xff), 0 };
    for (int channel = 0; channel < 2; ++channel)
        frame.insert (frame.end(), { 0x00, static_cast<unsigned char> ((value >> 8) & 0xff), static_cast<unsigned char> (value & 0xff) });
    frame.insert (frame.end(), { 0, 0 });
    return renumbered (frame, number);
}
} // namespace talvery::test::flac
