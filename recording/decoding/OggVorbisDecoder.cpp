#include "recording/decoding/OggVorbisDecoder.h"

#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>

namespace talvery::recording::ogg
{
namespace
{
// libvorbisfile stamps decoded frames by keeping a count that a page's
// granule position sets again (on the last packet that ends on the page).
// It opens a link counting from the link's first frame, and a granule
// position then sets the count on the granule positions' own clock, which
// differs where the link's first pages are lost: LinkPlacement reads the
// count on the granule positions' clock throughout. After a hole the count
// runs on from the frames before, short by the lost packets, until the next
// granule position corrects it, and the first packet after it is lapped onto
// the last one before it: LinkPlacement holds and silences as it must.
class VorbisLinks final : public LinkCodec
{
public:
    ~VorbisLinks() override { close(); }

    const char* library() const noexcept override { return "libvorbisfile"; }
    int format() const noexcept override { return SF_FORMAT_OGG | SF_FORMAT_VORBIS; }

    Opened open (Input& input) override
    {
        close();
        const ov_callbacks callbacks {
            [] (void* destination, std::size_t size, std::size_t items, void* in) -> std::size_t {
                const auto got = Input::read (in, destination, static_cast<std::int64_t> (size * items));
                // libvorbisfile tells a read error from the end by errno.
                errno = got < 0 ? EIO : 0;
                return got > 0 && size > 0 ? static_cast<std::size_t> (got) / size : 0;
            },
            [] (void* in, ogg_int64_t offset, int whence) { return Input::seek (in, offset, whence) ? 0 : -1; }, nullptr,
            [] (void* in) { return static_cast<long> (Input::tell (in)); } };
        // Either call clears the handle when it fails. libvorbisfile takes
        // any granule positions.
        if (ov_test_callbacks (&input, &file, nullptr, 0, callbacks) != 0 || ov_test_open (&file) != 0)
            return Opened::no;
        opened = true;
        const auto* info = ov_info (&file, 0);
        channels = info != nullptr ? static_cast<std::size_t> (std::max (info->channels, 1)) : 1;
        return Opened::yes;
    }

    // libvorbis counts no frames for the link's first packet, then half of
    // each packet's block and half of the one before it.
    std::optional<std::int64_t> startGranule (const ogg_page& page) override
    {
        auto* info = opened ? ov_info (&file, 0) : nullptr;
        if (info == nullptr)
            return std::nullopt;
        std::int64_t frames = 0;
        long previous = 0;
        bool readable = true;
        forEachWholePacket (page, [&] (const unsigned char* bytes, long size) {
            ogg_packet packet {};
            packet.packet = const_cast<unsigned char*> (bytes);
            packet.bytes = size;
            const long block = vorbis_packet_blocksize (info, &packet);
            if (block <= 0)
                readable = false;
            else if (previous > 0)
                frames += previous / 4 + block / 4;
            previous = block;
        });
        if (! readable || frames <= 0)
            return std::nullopt;
        return frames;
    }

    Described describe (const LinkPages&) override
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
        described.startOffset = first();
        return described;
    }

    LinkClock start() override
    {
        LinkClock clock;
        clock.first = first();
        if (const auto now = ov_pcm_tell (&file); now >= 0)
            clock.count = now;
        clock.heldAfterHole = true;
        clock.silentAfterHole = true;
        return clock;
    }

    // A packet's frames whole, whatever the caller wants, so that a packet
    // judged damaged is the same one at any read size.
    bool decodeNext (LinkPlacement& placement) override
    {
        for (;;)
        {
            float** pcm = nullptr;
            int section = -1;
            const long got = ov_read_float (&file, &pcm, packetFrames, &section);
            if (got == OV_HOLE)
            {
                placement.hole();
                continue;
            }
            if (got <= 0 || got > packetFrames || section != 0)
                return false;
            const int frames = static_cast<int> (got);
            interleave (pcm, frames, placement.room (frames));
            const auto now = ov_pcm_tell (&file);
            placement.decoded (frames, now >= 0 ? std::optional<std::int64_t> (now) : std::nullopt);
            return true;
        }
    }

    void close() override
    {
        if (opened)
            ov_clear (&file);
        opened = false;
    }

private:
    // The most a packet decodes to (half of Vorbis's largest block, twice).
    static constexpr int packetFrames = 4096;

    std::int64_t first() const noexcept { return file.pcmlengths != nullptr ? file.pcmlengths[0] : 0; }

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
    std::size_t channels = 1;
};
} // namespace

std::unique_ptr<LinkCodec> vorbisLinks() { return std::make_unique<VorbisLinks>(); }
} // namespace talvery::recording::ogg
