#include "recording/decoding/OpusDecoder.h"

#include <opus.h>
#include <opusfile.h>
#include <sndfile.h>

namespace talvery::recording::ogg
{
namespace
{
// libopusfile stamps every packet with its own position, worked back from
// its page's granule position by the packets' durations (it reads the page
// after a hole before it decodes the packets that follow), so each block is
// placed at its stamp and its count needs no holding after a hole. A packet
// that does not decode is left out as a hole is, and becomes silence the
// same way.
class OpusLinks final : public LinkCodec
{
public:
    ~OpusLinks() override { close(); }

    const char* library() const noexcept override { return "libopusfile"; }
    int format() const noexcept override { return SF_FORMAT_OGG | SF_FORMAT_OPUS; }

    Opened open (Input& input) override
    {
        close();
        const OpusFileCallbacks callbacks {
            [] (void* in, unsigned char* destination, int count) { return static_cast<int> (Input::read (in, destination, count)); },
            [] (void* in, opus_int64 offset, int whence) { return Input::seek (in, offset, whence) ? 0 : -1; },
            [] (void* in) -> opus_int64 { return Input::tell (in); }, nullptr };
        int error = 0;
        file = op_test_callbacks (&input, &callbacks, nullptr, 0, &error);
        if (file != nullptr && (error = op_test_open (file)) != 0)
            close();
        if (file != nullptr)
            return Opened::yes;
        // The first page's position less than its packets hold, or the last
        // one's less than the first's and the pre-skip.
        return error == OP_EBADTIMESTAMP ? Opened::positionsRefused : Opened::no;
    }

    std::optional<std::int64_t> startGranule (const ogg_page& page) override
    {
        std::int64_t frames = 0;
        forEachWholePacket (page, [&] (const unsigned char* packet, long size) {
            const int duration = size > 0 ? opus_packet_get_nb_samples (packet, static_cast<opus_int32> (size), rate) : -1;
            if (duration > 0 && duration <= packetFrames)
                frames += duration;
        });
        if (frames <= 0)
            return std::nullopt;
        return frames;
    }

    Described describe (const LinkPages& link) override
    {
        const auto* head = op_head (file, 0);
        if (head == nullptr)
            return {};
        Described described;
        described.channels = op_channel_count (file, 0);
        described.rate = rate;
        described.frames = op_pcm_total (file, 0);
        described.serial = static_cast<std::uint32_t> (op_serialno (file, 0));
        described.packetFrames = packetFrames;
        // libopusfile counts from the first granule position it finds, less
        // its packets' durations: where the link's first pages are lost,
        // after time 0 by what its last granule position says beyond the
        // frames it gives.
        if (const auto* stream = link.stream (described.serial); stream != nullptr && stream->granule >= 0 && described.frames >= 0)
            described.startOffset = stream->granule - head->pre_skip - described.frames;
        return described;
    }

    LinkClock start() override
    {
        LinkClock clock;
        if (const auto now = op_pcm_tell (file); now >= 0)
            clock.count = now;
        return clock;
    }

    bool decodeNext (LinkPlacement& placement) override
    {
        for (;;)
        {
            int section = -1;
            const int channels = op_channel_count (file, -1);
            const int got = op_read_float (file, placement.room (packetFrames), packetFrames * channels, &section);
            // What follows a hole, or a packet that did not decode, is
            // stamped by its own page.
            if (got == OP_HOLE || got == OP_EBADPACKET)
            {
                placement.hole();
                continue;
            }
            if (got <= 0 || section != 0)
                return false;
            const auto now = op_pcm_tell (file);
            placement.decoded (got, now >= 0 ? std::optional<std::int64_t> (now) : std::nullopt);
            return true;
        }
    }

    void close() override
    {
        if (file != nullptr)
            op_free (file);
        file = nullptr;
    }

private:
    // Opus decodes at 48 kHz; a packet holds at most 120 ms.
    static constexpr int rate = 48000;
    static constexpr int packetFrames = 120 * 48;

    OggOpusFile* file = nullptr;
};
} // namespace

std::unique_ptr<LinkCodec> opusLinks() { return std::make_unique<OpusLinks>(); }
} // namespace talvery::recording::ogg
