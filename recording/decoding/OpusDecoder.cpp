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
class OpusDecoder final : public AudioDecoder
{
public:
    explicit OpusDecoder (juce::InputStream& stream) : input (stream) {}

    ~OpusDecoder() override { close(); }

    OpusDecoder (const OpusDecoder&) = delete;
    OpusDecoder& operator= (const OpusDecoder&) = delete;

    const char* library() const noexcept override { return "libopusfile"; }

    // The first open, which finds how much of the file opens.
    bool open (DecodedFormat& format)
    {
        length = ogg::openLinks (input, [this] (std::int64_t bytes) { return openHandle (bytes); });
        return length != ogg::notOpened && describe (format);
    }

    bool restart (DecodedFormat& format) override { return openHandle (length) == ogg::Opened::yes && describe (format); }

    int decode (float* interleaved, int frames) override
    {
        int done = 0;
        while (done < frames && (! timeline.empty() || decodeNext()))
            done += timeline.take (interleaved + static_cast<std::size_t> (done) * channels, frames - done);
        return done;
    }

    bool seek (std::int64_t) override { return false; }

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

    // Opens the first `bytes` bytes of the file (-1: all of it), from the top.
    ogg::Opened openHandle (std::int64_t bytes)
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

    bool describe (DecodedFormat& format)
    {
        const int firstChannels = op_channel_count (file, 0);
        if (firstChannels < 1)
            return false;
        links = ogg::sameLayout (op_link_count (file),
                                 [this] (int i) { return ogg::Link { op_channel_count (file, i), rate, op_pcm_total (file, i) }; });
        channels = static_cast<std::size_t> (firstChannels);
        format.channels = firstChannels;
        format.sampleRate = rate;
        format.bits = 32;
        format.frames = links.frames;
        format.seeksExactly = false;
        format.codec = SF_FORMAT_OGG | SF_FORMAT_OPUS;
        timeline.restart (firstChannels, links.frames);
        scratch.resize (channels * packetFrames);
        ended = false;
        return true;
    }

    // Decodes until frames are placed; false at the end of the links given.
    bool decodeNext()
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

    ogg::Input input;
    std::int64_t length = ogg::notOpened; // bytes of the file opened; -1: all
    OggOpusFile* file = nullptr;

    ogg::Links links;
    std::size_t channels = 1;
    ogg::Timeline timeline;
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
