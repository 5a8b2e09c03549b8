#include "recording/decoding/OpusDecoder.h"

#include <opusfile.h>
#include <sndfile.h>

#include <optional>
#include <vector>

namespace talvery::recording
{
namespace
{
// libopusfile stamps every packet with its own position, worked back from
// its page's granule position by the packets' durations (it reads the page
// after a hole before it decodes the packets that follow), so each block is
// placed at its stamp. A packet that does not decode is left out as a hole
// is, and becomes silence the same way.
class OpusDecoder final : public ogg::LinkedDecoder
{
public:
    OpusDecoder (juce::InputStream& stream, std::vector<ogg::LinkPages> linkPages)
        : LinkedDecoder (stream, std::move (linkPages), SF_FORMAT_OGG | SF_FORMAT_OPUS)
    {
    }

    ~OpusDecoder() override { close(); }

    const char* library() const noexcept override { return "libopusfile"; }

private:
    // Opus decodes at 48 kHz; a packet holds at most 120 ms.
    static constexpr int rate = 48000;
    static constexpr int packetFrames = 120 * 48;

    void close()
    {
        if (file != nullptr)
            op_free (file);
        file = nullptr;
    }

    ogg::Opened openHandle (const ogg::LinkPages& link) override
    {
        close();
        input.limitTo (link);
        const OpusFileCallbacks callbacks {
            [] (void* in, unsigned char* destination, int count) { return static_cast<int> (ogg::Input::read (in, destination, count)); },
            [] (void* in, opus_int64 offset, int whence) { return ogg::Input::seek (in, offset, whence) ? 0 : -1; },
            [] (void* in) -> opus_int64 { return ogg::Input::tell (in); }, nullptr };
        file = op_test_callbacks (&input, &callbacks, nullptr, 0, nullptr);
        if (file == nullptr)
            return ogg::Opened::notThisCodec;
        if (op_test_open (file) != 0)
        {
            close();
            return ogg::Opened::no;
        }
        return ogg::Opened::yes;
    }

    Described describe (const ogg::LinkPages& link) override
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

    void startLink() override { scratch.resize (channels * packetFrames); }

    bool decodeNext (int) override
    {
        for (;;)
        {
            int section = -1;
            const int got = op_read_float (file, scratch.data(), static_cast<int> (scratch.size()), &section);
            // What follows a hole, or a packet that did not decode, is
            // stamped by its own page.
            if (got == OP_HOLE || got == OP_EBADPACKET)
                continue;
            if (got <= 0 || section != 0)
                return false;
            const auto now = op_pcm_tell (file);
            place (scratch.data(), got, now >= 0 ? std::optional<std::int64_t> (now - got) : std::nullopt);
            return true;
        }
    }

    OggOpusFile* file = nullptr;
    std::vector<float> scratch; // interleaved, a packet's frames
};
} // namespace

std::unique_ptr<AudioDecoder> openOpusDecoder (juce::InputStream& stream, std::vector<ogg::LinkPages> links, DecodedFormat& format)
{
    auto decoder = std::make_unique<OpusDecoder> (stream, std::move (links));
    if (! decoder->open (format))
        return nullptr;
    return decoder;
}
} // namespace talvery::recording
