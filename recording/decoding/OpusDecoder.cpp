#include "recording/decoding/OpusDecoder.h"

#include "recording/decoding/OggStreams.h"

#include <opusfile.h>
#include <sndfile.h>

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
    using LinkedDecoder::LinkedDecoder;

    ~OpusDecoder() override { close(); }

    const char* library() const noexcept override { return "libopusfile"; }

private:
    // Opus decodes at 48 kHz; a packet holds at most 120 ms.
    static constexpr int rate = 48000;
    static constexpr int packetFrames = 120 * 48;

    static OpusDecoder& self (void* user) { return *static_cast<OpusDecoder*> (user); }

    static int readBytes (void* user, unsigned char* destination, int count)
    {
        return static_cast<int> (self (user).input.read (destination, count));
    }

    static int seekBytes (void* user, opus_int64 offset, int whence) { return self (user).input.seek (offset, whence) ? 0 : -1; }

    static opus_int64 tellBytes (void* user) { return self (user).input.tell(); }

    void close()
    {
        if (file != nullptr)
            op_free (file);
        file = nullptr;
    }

    ogg::Opened openHandle (std::int64_t bytes) override
    {
        close();
        input.limitTo (bytes);
        const OpusFileCallbacks callbacks { readBytes, seekBytes, tellBytes, nullptr };
        file = op_test_callbacks (this, &callbacks, nullptr, 0, nullptr);
        if (file == nullptr)
            return ogg::Opened::notThisCodec;
        if (op_test_open (file) != 0)
        {
            close();
            return ogg::Opened::no;
        }
        return ogg::Opened::yes;
    }

    bool describe (DecodedFormat& format) override
    {
        const auto described = start (format, SF_FORMAT_OGG | SF_FORMAT_OPUS, op_link_count (file),
                                      [this] (int i) { return ogg::Link { op_channel_count (file, i), rate, op_pcm_total (file, i) }; });
        scratch.resize (channels * packetFrames);
        ended = false;
        return described;
    }

    bool decodeNext (int) override
    {
        while (timeline.empty())
        {
            if (ended)
                return false;
            int section = -1;
            const int got = op_read_float (file, scratch.data(), static_cast<int> (scratch.size()), &section);
            // What follows a hole, or a packet that did not decode, is
            // stamped by its own page.
            if (got == OP_HOLE || got == OP_EBADPACKET)
                continue;
            if (got <= 0 || section < 0 || static_cast<std::size_t> (section) >= links.count() || timeline.full())
            {
                ended = true;
                continue;
            }
            const auto now = op_pcm_tell (file);
            timeline.place (scratch.data(), got, now >= 0 ? now - got : -1, links.end (static_cast<std::size_t> (section)));
        }
        return true;
    }

    OggOpusFile* file = nullptr;

    std::vector<float> scratch; // interleaved, a packet's frames
    bool ended = false;
};
} // namespace

std::unique_ptr<AudioDecoder> openOpusDecoder (juce::InputStream& stream, DecodedFormat& format)
{
    auto decoder = std::make_unique<OpusDecoder> (stream);
    if (! decoder->open (format))
        return nullptr;
    return decoder;
}
} // namespace talvery::recording
