#include "recording/decoding/OggVorbisDecoder.h"

#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

namespace talvery::recording
{
namespace
{
// libvorbisfile stamps decoded frames by keeping a count that a page's
// granule position sets again (on the last packet that ends on the page).
// It opens a link counting from the link's first frame, and a granule
// position then sets the count on the granule positions' own clock, which
// differs where the link's first pages are lost: the count is read on the
// granule positions' clock throughout. After a hole the count runs on from
// the frames before, short by the lost packets, until the next granule
// position corrects it: the frames between are held until then, so that they
// land where that granule position puts them (or, where the link ends first,
// so that they end with it). The first packet after a hole is lapped onto
// the last one before it, which is not its neighbour: its frames are silence.
class OggVorbisDecoder final : public ogg::LinkedDecoder
{
public:
    OggVorbisDecoder (juce::InputStream& stream, std::vector<ogg::LinkPages> linkPages)
        : LinkedDecoder (stream, std::move (linkPages), SF_FORMAT_OGG | SF_FORMAT_VORBIS)
    {
    }

    ~OggVorbisDecoder() override { close(); }

    const char* library() const noexcept override { return "libvorbisfile"; }

private:
    // The most a packet decodes to (half of Vorbis's largest block, twice).
    static constexpr int packetFrames = 4096;
    // Frames held after a hole, at most (bytes): past it they are placed
    // after the frames before.
    static constexpr std::size_t heldBytes = 2 * 1024 * 1024;

    void close()
    {
        if (opened)
            ov_clear (&file);
        opened = false;
    }

    ogg::Opened openHandle (const ogg::LinkPages& link) override
    {
        close();
        input.limitTo (link);
        const ov_callbacks callbacks {
            [] (void* destination, std::size_t size, std::size_t items, void* in) -> std::size_t {
                const auto got = ogg::Input::read (in, destination, static_cast<std::int64_t> (size * items));
                // libvorbisfile tells a read error from the end by errno.
                errno = got < 0 ? EIO : 0;
                return got > 0 && size > 0 ? static_cast<std::size_t> (got) / size : 0;
            },
            [] (void* in, ogg_int64_t offset, int whence) { return ogg::Input::seek (in, offset, whence) ? 0 : -1; }, nullptr,
            [] (void* in) { return static_cast<long> (ogg::Input::tell (in)); } };
        // Either call clears the handle when it fails.
        if (ov_test_callbacks (&input, &file, nullptr, 0, callbacks) != 0)
            return ogg::Opened::notThisCodec;
        if (ov_test_open (&file) != 0)
            return ogg::Opened::no;
        opened = true;
        return ogg::Opened::yes;
    }

    Described describe (const ogg::LinkPages&) override
    {
        auto* info = ov_info (&file, 0);
        if (info == nullptr)
            return {};
        Described described;
        described.channels = info->channels;
        described.rate = info->rate;
        described.frames = ov_pcm_total (&file, 0);
        described.serial = static_cast<std::uint32_t> (ov_serialnumber (&file, 0));
        described.packetFrames = std::clamp (vorbis_info_blocksize (info, 1) / 2, 1, packetFrames);
        // Where the link's first pages are lost, libvorbisfile counts from
        // the first granule position it finds, less its packets' frames.
        described.startOffset = file.pcmlengths != nullptr ? file.pcmlengths[0] : 0;
        return described;
    }

    void startLink() override
    {
        scratch.resize (channels * packetFrames);
        held.clear();
        holding = silenceNext = false;
        start = file.pcmlengths != nullptr ? file.pcmlengths[0] : 0;
        bias = start;
        const auto now = ov_pcm_tell (&file);
        count = now >= 0 ? sum (now, bias) : -1;
    }

    bool decodeNext (int wanted) override
    {
        for (;;)
        {
            float** pcm = nullptr;
            int section = -1;
            const long got = ov_read_float (&file, &pcm, silenceNext ? packetFrames : std::clamp (wanted, 1, packetFrames), &section);
            if (got == OV_HOLE)
            {
                holding = stamped();
                silenceNext = true;
                continue;
            }
            if (got <= 0 || got > packetFrames || section != 0)
                return false;
            take (pcm, static_cast<int> (got));
            return true;
        }
    }

    // The link ends with frames held since a hole: no granule position came
    // after it (the link's last page sets none: libvorbis lost its count at
    // the hole). They end where the link does.
    void endLink() override
    {
        if (! held.empty())
            placeAtLinkEnd (held.data(), heldFrames());
        held.clear();
        holding = false;
    }

    // Places (or holds) the `frames` frames just decoded.
    void take (float** pcm, int frames)
    {
        std::optional<std::int64_t> stamp;
        bool recounted = false;
        if (const auto now = ov_pcm_tell (&file); now >= 0)
        {
            auto begins = sum (now, bias) - frames;
            if (bias != 0 && begins != count)
            {
                // A granule position set the count: on its own clock from now on.
                bias = 0;
                begins = now - frames;
            }
            recounted = begins != count;
            count = sum (now, bias);
            stamp = sum (begins, -start);
        }
        else
            count = -1;

        float* to = scratch.data();
        if (holding)
        {
            held.resize (held.size() + channels * static_cast<std::size_t> (frames));
            to = held.data() + held.size() - channels * static_cast<std::size_t> (frames);
        }
        if (silenceNext)
            std::fill (to, to + channels * static_cast<std::size_t> (frames), 0.0f);
        else
            interleave (pcm, frames, to);
        silenceNext = false;

        if (! holding)
            place (to, frames, stamp);
        else if (recounted && stamp.has_value())
            release (sum (*stamp, frames - heldFrames()));
        else if (held.size() * sizeof (float) >= heldBytes)
            release (std::nullopt);
    }

    int heldFrames() const noexcept { return static_cast<int> (held.size() / channels); }

    // A granule position may claim anything: sums stop at the ends of the range.
    static std::int64_t sum (std::int64_t a, std::int64_t b) noexcept
    {
        std::int64_t result = 0;
        return __builtin_add_overflow (a, b, &result) ? (b > 0 ? INT64_MAX : INT64_MIN) : result;
    }

    // Places the frames held since a hole, from `stamp` (after the frames
    // placed before: nothing).
    void release (std::optional<std::int64_t> stamp)
    {
        if (! held.empty())
            place (held.data(), heldFrames(), stamp);
        held.clear();
        holding = false;
    }

    void interleave (float** pcm, int frames, float* to) const
    {
        if (channels == 2)
        {
            const float* left = pcm[0];
            const float* right = pcm[1];
            for (int i = 0; i < frames; ++i)
            {
                to[2 * i] = left[i];
                to[2 * i + 1] = right[i];
            }
            return;
        }
        for (std::size_t c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                to[static_cast<std::size_t> (i) * channels + c] = pcm[c][i];
    }

    OggVorbis_File file {};
    bool opened = false;

    std::vector<float> scratch; // interleaved, a packet's frames
    std::vector<float> held;    // interleaved, since a hole
    bool holding = false;       // after a hole, until a granule position sets the count again
    bool silenceNext = false;   // the next frames decoded are the first packet's after a hole
    std::int64_t start = 0;     // the link's first frame on the granule positions' clock
    std::int64_t bias = 0;      // from libvorbisfile's count to that clock, until a granule position sets the count
    std::int64_t count = -1;    // on that clock, after the frames decoded last
};
} // namespace

std::unique_ptr<AudioDecoder> openOggVorbisDecoder (juce::InputStream& stream, std::vector<ogg::LinkPages> links, DecodedFormat& format)
{
    auto decoder = std::make_unique<OggVorbisDecoder> (stream, std::move (links));
    if (! decoder->open (format))
        return nullptr;
    return decoder;
}
} // namespace talvery::recording
