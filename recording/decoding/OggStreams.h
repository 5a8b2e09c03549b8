#pragma once

#include "recording/decoding/AudioDecoders.h"
#include "recording/decoding/FrameQueue.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Ogg Vorbis (libvorbisfile, OggVorbisDecoder.h) and Opus (libopusfile,
// OpusDecoder.h): what their two decoders share. The file's pages are looked
// over once as it opens (libogg's page sync, which checks every page's
// checksum): that finds the links of a chained file (a link starts at a
// beginning-of-stream page that follows other pages, whatever its serial
// number) and tells whether each link's granule positions can be believed.
// Each link is then handed to its library on its own, as the file it was
// before it was joined, and the decoders place what the library decodes at
// the positions it stamps it with, so a lost or damaged page (a hole) is
// silence of its length and later audio keeps its time.
namespace talvery::recording
{
// The decoder of an Ogg stream that carries Vorbis or Opus in its first
// link, open at its first frame. Null when the stream does not begin with an
// Ogg page or carries another codec (libsndfile may still know it), and when
// a read fails (files::readFailed then tells).
std::unique_ptr<AudioDecoder> openOggDecoder (juce::InputStream& stream, DecodedFormat& format);

namespace ogg
{
    // What the pages of one logical stream of a link show.
    struct StreamPages
    {
        std::uint32_t serial = 0;
        std::int64_t sequence = -1;  // of its last page
        bool gap = false;            // a page number skipped or repeated
        bool started = false;        // a page set a granule position above 0
        bool backwards = false;      // a granule position went back, or is negative
        std::int64_t granule = 0;    // of its last page that set one
        std::int64_t units = 0;      // packets that ended since that page, and bytes lost since
        // The frames per packet (or per byte lost) that the first positive
        // granule position needs from time 0, and the most that any later
        // one needs from the one before: a page's packets decode to at most
        // the codec's largest packet, and a lost byte holds at most a packet.
        std::int64_t startStep = 0;
        std::int64_t largestStep = 0;
    };

    // One link of the file as its pages show it.
    struct LinkPages
    {
        std::int64_t offset = 0;     // of its first page
        std::int64_t size = 0;       // up to the next link, or the file's end
        std::int64_t lostBytes = 0;  // that the page sync passed over (damaged pages, junk, a page cut short)
        std::vector<StreamPages> streams; // the first few of its logical streams
        // Bytes lost right before its first audio page (from the link's
        // start, and how many): its library is not shown them, for
        // libvorbisfile drops the packets of a last page that it does not
        // find where the audio begins.
        std::int64_t lostBeforeAudio = 0;
        std::int64_t lostBeforeAudioBytes = 0;
        bool audioSeen = false;

        const StreamPages* stream (std::uint32_t serial) const noexcept;
    };

    // The links of the file, from its first byte to its last, at most
    // `maxLinks` of them (the audio ends after so many). Nothing when a read fails.
    constexpr std::size_t maxLinks = 4096;
    std::optional<std::vector<LinkPages>> findLinks (juce::InputStream& stream);

    // The bytes of one link, read by its library through its I/O callbacks
    // (the `user` pointer they are given is the Input).
    class Input
    {
    public:
        explicit Input (juce::InputStream& fileStream) : file (fileStream) {}

        // Reads the link's bytes, from the first.
        void limitTo (const LinkPages& link);

        // Up to `count` bytes; -1 when the file's read failed.
        static std::int64_t read (void* input, void* destination, std::int64_t count);
        // An lseek-style move; false when it names no position.
        static bool seek (void* input, std::int64_t offset, int whence);
        static std::int64_t tell (void* input);

        // A read of the file has failed (files::readFailed).
        bool failed() const;

        juce::InputStream& file;

    private:
        std::unique_ptr<juce::InputStream> part;
    };

    // How a library's open of a link went.
    enum class Opened
    {
        yes,
        notThisCodec, // the link carries no stream of this codec
        no            // it does, but the library could not open it
    };

    // Where each decoded block goes: placed at a position of the stream, or
    // after the frames placed before it. A block that begins after them (a
    // hole, a packet that did not decode) follows silence of the difference,
    // one that begins before them loses what overlaps them, and nothing is
    // placed at or after the end given.
    class Timeline
    {
    public:
        // From frame 0 of a stream of `channels` channels.
        void restart (int channels);

        // Places `count` interleaved frames whose first belongs at `start`
        // (after the frames placed before: nothing), none at or after `until`.
        void place (const float* frames, int count, std::optional<std::int64_t> start, std::int64_t until);

        // Silence up to `position`, where the frames placed end before it.
        void fillTo (std::int64_t position);

        // Gives up to `frames` of the frames placed, in order; the count given.
        int take (float* out, int frames) { return queued.take (out, frames); }

        bool empty() const noexcept { return queued.empty(); }
        std::int64_t placed() const noexcept { return position; }

    private:
        FrameQueue queued;
        std::size_t channels = 1;
        std::int64_t position = 0; // where the next placed frame goes
    };

    // What both decoders do around their library: find the links, open each
    // in turn, place what it decodes, start again from the top, read forward
    // only.
    //
    // A link whose granule positions each stay within what the pages before
    // them could decode is placed by its library's stamps (a hole is silence
    // of its length); one with a granule position that claims more, or goes
    // back, is placed block after block as it decodes (the stamps would put
    // its audio anywhere). Where a link's first audio pages are lost, its
    // audio starts at its time if the bytes lost could hold that much, else
    // at once. The length at open is the libraries' where every link's pages
    // are whole and in order; otherwise a decode measures it.
    class LinkedDecoder : public AudioDecoder
    {
    public:
        // `codec`: libsndfile's code of the format.
        LinkedDecoder (juce::InputStream& stream, std::vector<LinkPages> linkPages, int codecOfFormat)
            : input (stream), pages (std::move (linkPages)), codec (codecOfFormat)
        {
        }

        // The libraries' handles point back at their decoder's input.
        LinkedDecoder (const LinkedDecoder&) = delete;
        LinkedDecoder& operator= (const LinkedDecoder&) = delete;

        // The first open, which opens every link to learn what it holds.
        bool open (DecodedFormat& format);

        bool restart (DecodedFormat& format) override;
        int decode (float* interleaved, int frames) override;
        // Read forward only: where a hole's silence goes is found by decoding
        // up to it, and libopusfile decodes 80 ms before a seek's target
        // from a cold decoder, which does not give a forward decode's samples.
        bool seek (std::int64_t) override { return false; }

    protected:
        // What a library's open handle holds (one link).
        struct Described
        {
            int channels = 0;
            long rate = 0;
            std::int64_t frames = 0;     // from its granule positions
            std::uint32_t serial = 0;    // of the logical stream it decodes
            std::int64_t packetFrames = 0; // the most one packet decodes to
            std::int64_t startOffset = 0;  // frames of the link's time before its first one (pages lost at its start)
        };

        // Opens the link's bytes (Input::limitTo) with the library.
        virtual Opened openHandle (const LinkPages& link) = 0;
        // What the open handle holds; `link` is the link it opened.
        virtual Described describe (const LinkPages& link) = 0;
        // Gets ready to decode the open link from its first frame.
        virtual void startLink() = 0;
        // Decodes a block of the open link and places it (or keeps it);
        // `wanted` is what the caller still wants. False at the link's end.
        virtual bool decodeNext (int wanted) = 0;
        // The link ended: places what was kept.
        virtual void endLink() {}

        // Places `count` frames of the open link, which its library stamps
        // at `stamp` on the link's own clock (nothing: no stamp).
        void place (const float* frames, int count, std::optional<std::int64_t> stamp);
        // Places them so that they end where the link ends, or after the
        // frames placed before them, whichever is later.
        void placeAtLinkEnd (const float* frames, int count);
        // The open link's stamps place its frames.
        bool stamped() const noexcept { return current < links.size() && links[current].stamped; }

        Input input;
        std::size_t channels = 1;

    private:
        // A link as it is given.
        struct Link
        {
            std::int64_t frames = 0; // from its stamps' frame 0 to its last frame
            std::int64_t shift = 0;  // frames of silence before its stamps' frame 0
            bool stamped = false;
            bool measured = false;   // its length is what its library says
        };

        bool openLink (std::size_t link);
        // From the first frame of the first link.
        void begin();
        // The open link ends (silence to its end, where its stamps place it);
        // the next one opens, if any.
        void nextLink();
        std::int64_t linkEnd() const noexcept;

        std::vector<LinkPages> pages;
        std::vector<Link> links;  // those given, from the first
        int codec = 0;
        DecodedFormat opened;
        Timeline timeline;
        std::size_t current = 0;    // the link being decoded
        std::size_t openedLink = 0; // the link whose handle was opened last
        std::int64_t linkStart = 0; // where it begins in the stream
        bool ended = false;
    };
} // namespace ogg
} // namespace talvery::recording
