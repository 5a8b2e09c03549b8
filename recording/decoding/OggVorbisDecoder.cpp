#include "recording/decoding/OggVorbisDecoder.h"

#include "recording/decoding/OggStreams.h"

#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace talvery::recording
{
namespace
{
// libvorbisfile stamps decoded frames by keeping a count that a page's
// granule position sets again (on the last packet that ends on the page).
// After a hole its count runs on from the frames before, short by the lost
// packets, until the next granule position corrects it: the frames between
// are held until then, so that they land where that granule position puts
// them (or, where the link ends first, so that they end with it). The first
// packet after a hole is lapped onto the last one before it, which is not
// its neighbour: its frames are silence. At the start of a link the count
// runs on from the link before, so a link's first frame is placed at the
// link's start.
class OggVorbisDecoder final : public ogg::LinkedDecoder
{
public:
    using LinkedDecoder::LinkedDecoder;

    ~OggVorbisDecoder() override { close(); }

    const char* library() const noexcept override { return "libvorbisfile"; }

private:
    // The most a packet decodes to (half of Vorbis's largest block, twice).
    static constexpr int packetFrames = 4096;
    // Frames held after a hole, at most (bytes): past it they are placed
    // where the count puts them.
    static constexpr std::size_t heldBytes = 2 * 1024 * 1024;

    static OggVorbisDecoder& self (void* user) { return *static_cast<OggVorbisDecoder*> (user); }

    static std::size_t readBytes (void* destination, std::size_t size, std::size_t count, void* user)
    {
        const auto got = self (user).input.read (destination, static_cast<std::int64_t> (size * count));
        // libvorbisfile tells a read error from the end by errno.
        errno = got < 0 ? EIO : 0;
        return got > 0 && size > 0 ? static_cast<std::size_t> (got) / size : 0;
    }

    static int seekBytes (void* user, ogg_int64_t offset, int whence) { return self (user).input.seek (offset, whence) ? 0 : -1; }

    static long tellBytes (void* user) { return static_cast<long> (self (user).input.tell()); }

    void close()
    {
        if (opened)
            ov_clear (&file);
        opened = false;
    }

    ogg::Opened openHandle (std::int64_t bytes) override
    {
        close();
        input.limitTo (bytes);
        const ov_callbacks callbacks { readBytes, seekBytes, nullptr, tellBytes };
        // Either call clears the handle when it fails.
        if (ov_test_callbacks (this, &file, nullptr, 0, callbacks) != 0)
            return ogg::Opened::notThisCodec;
        if (ov_test_open (&file) != 0)
            return ogg::Opened::no;
        opened = true;
        return ogg::Opened::yes;
    }

    bool describe (DecodedFormat& format) override
    {
        const auto described = start (format, SF_FORMAT_OGG | SF_FORMAT_VORBIS, static_cast<int> (ov_streams (&file)), [this] (int i) {
            const auto* info = ov_info (&file, i);
            return info != nullptr ? ogg::Link { info->channels, info->rate, ov_pcm_total (&file, i) } : ogg::Link {};
        });
        scratch.resize (channels * packetFrames);
        held.clear();
        holding = silenceNext = ended = false;
        link = -1;
        count = ov_pcm_tell (&file);
        correction = 0;
        return described;
    }

    bool decodeNext (int wanted) override
    {
        while (timeline.empty())
        {
            if (ended)
                return false;
            float** pcm = nullptr;
            int section = -1;
            const long got = ov_read_float (&file, &pcm, silenceNext ? packetFrames : std::clamp (wanted, 1, packetFrames), &section);
            if (got == OV_HOLE)
            {
                holding = silenceNext = true;
                continue;
            }
            if (got <= 0 || got > packetFrames || section < 0 || static_cast<std::size_t> (section) >= links.count() || timeline.full())
            {
                releaseAtLinkEnd();
                ended = true;
                continue;
            }
            take (pcm, static_cast<int> (got), section);
        }
        return true;
    }

    // Places (or holds) the `frames` frames of link `section` just decoded.
    void take (float** pcm, int frames, int section)
    {
        const auto now = ov_pcm_tell (&file);
        const auto begins = now - frames;
        const bool recounted = now >= 0 && begins != count;
        count = now;
        if (section != link)
        {
            // A new link's decoder starts afresh: nothing to silence.
            releaseAtLinkEnd();
            silenceNext = false;
            link = section;
            correction = now >= 0 ? links.starts[static_cast<std::size_t> (link)] - begins : 0;
        }
        else if (recounted)
            correction = 0;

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
            timeline.place (to, frames, now >= 0 ? begins + correction : -1, linkEnd());
        else if (recounted)
            release (begins - heldFrames() + frames);
        else if (held.size() * sizeof (float) >= heldBytes)
            release();
    }

    std::int64_t heldFrames() const noexcept { return static_cast<std::int64_t> (held.size() / channels); }
    std::int64_t linkEnd() const { return link >= 0 ? links.end (static_cast<std::size_t> (link)) : links.frames; }

    // Places the frames held since a hole, from `start` (after the frames
    // placed before, when negative).
    void release (std::int64_t start = -1)
    {
        if (! held.empty())
            timeline.place (held.data(), static_cast<int> (heldFrames()), start, linkEnd());
        held.clear();
        holding = false;
    }

    // The link ends with frames held since a hole: no granule position came
    // after it (the link's last page sets none: libvorbis lost its count
    // at the hole). They end where the link does.
    void releaseAtLinkEnd() { release (std::max (linkEnd() - heldFrames(), timeline.placed())); }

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
    bool ended = false;
    int link = -1;                 // of the frames decoded last
    std::int64_t count = -1;       // libvorbisfile's count after them
    std::int64_t correction = 0;   // from its count to the stream's clock, until the next granule position
};
} // namespace

std::unique_ptr<AudioDecoder> openOggVorbisDecoder (juce::InputStream& stream, DecodedFormat& format)
{
    auto decoder = std::make_unique<OggVorbisDecoder> (stream);
    if (! decoder->open (format))
        return nullptr;
    return decoder;
}
} // namespace talvery::recording
