#pragma once

#include "recording/decoding/AudioDecoder.h"
#include "recording/decoding/FrameQueue.h"
#include "recording/decoding/SplicedStream.h"

#include <juce_core/juce_core.h>
#include <ogg/ogg.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Ogg Vorbis (libvorbisfile, OggVorbisDecoder.h) and Opus (libopusfile,
// OpusDecoder.h), read by one chain of links. The file's pages are looked
// over once as it opens (libogg's page sync, which checks every page's
// checksum): that finds the links of a chained file (a link starts at a
// beginning-of-stream page that follows other pages, whatever its serial
// number), the codec of each (from its first packet) and whether its granule
// positions can be believed. Each link is then handed to its codec's library
// on its own, as the file it was before it was joined, with what the library
// would refuse or misread shown as it can read it (Input), and what the
// library decodes is placed at the positions it stamps it with, so a lost or
// damaged page (a hole) is silence of its length and later audio keeps its
// time.
namespace talvery::recording
{
// Where the stream's first Ogg page is, when it begins with one: a whole
// page (its checksum good) that begins a logical stream, at the start or
// after ID3v2 tags (a tagger run over a music folder puts them before every
// file), up to a few stray bytes on. Such a file is read by openOggDecoder
// alone.
std::optional<std::int64_t> firstOggPage (juce::InputStream& stream);

// The decoder of a stream whose first Ogg page is at `from`, open at its
// first frame: its links of Vorbis and Opus, one after another, up to the
// first that does not open or changes the rate or channel count. Null when
// the first link gives no audio, and when a read fails (files::readFailed
// then tells).
std::unique_ptr<AudioDecoder> openOggDecoder (juce::InputStream& stream, DecodedFormat& format, std::int64_t from);

namespace ogg
{
    // The codec of a logical stream, as its first packet names it.
    enum class Codec
    {
        other,
        vorbis,
        opus
    };

    // Where a page lies in the file.
    struct PageAt
    {
        std::int64_t offset = -1; // -1: none
        std::int64_t size = 0;
        std::uint32_t sequence = 0;
    };

    // What the pages of one logical stream of a link show.
    struct StreamPages
    {
        std::uint32_t serial = 0;
        Codec codec = Codec::other;
        std::int64_t sequence = -1;  // of its last page
        bool gap = false;            // a page number skipped or repeated
        bool started = false;        // a page set a granule position above 0
        bool backwards = false;      // a granule position went back, or is negative (but a first audio page's: a start trim)
        std::int64_t granule = 0;    // of its last page that set one
        std::int64_t units = 0;      // packets that ended since that page, and bytes lost since
        // The frames per packet (or per byte lost) that the first positive
        // granule position needs from time 0, and the most that any later
        // one needs from the one before: a page's packets decode to at most
        // the codec's largest packet, and a lost byte holds at most a packet.
        std::int64_t startStep = 0;
        std::int64_t largestStep = 0;

        // The pages that carry the codec's header packets (as many as are
        // kept), and whether their numbers follow one another.
        std::vector<PageAt> headers;
        int headerPackets = 0;
        bool headersKept = true;
        bool headersInOrder = true;
        PageAt firstAudio;   // the first page after the headers
        PageAt firstPackets; // the first page after them on which a packet ends
        // The first audio page follows the headers with no page missing
        // (its number next, no byte lost before it), and its granule position.
        bool firstInTurn = false;
        std::int64_t firstGranule = -1;
        PageAt secondGranule; // the page after it that sets the next granule position
        // Where the first audio page ends before time 0 (a stream copy cut
        // near the end), the pages after it that set a position, as many as
        // are kept: each is shown its position raised by the start trim.
        std::vector<PageAt> afterFirst;
        bool afterFirstKept = true;

        // Its last page, and the one before it.
        struct Last
        {
            PageAt page;
            std::int64_t granule = -1;       // its own (-1: none)
            bool continued = false;          // it begins with the rest of a packet
            std::int64_t granuleBefore = -1; // the last one set before it
            bool audioBefore = false;        // the page before it is an audio page
            std::uint32_t sequenceBefore = 0;
            bool packetEndedBefore = false;  // the page before it ends with a whole packet
        } last;

        // As the pages are looked over: the last granule position set, and
        // what the page before was.
        std::int64_t latestGranule = -1;
        bool latestAudio = false;
        bool latestEndsPacket = false;

        // All its header pages are known.
        bool headersComplete() const noexcept;
        // The last page's granule position goes back below the one before
        // it (or is negative): no end trim can be told from it.
        bool lastGoesBack() const noexcept;
        // An Opus hole right before the last page that libopusfile need not
        // be shown (see Input).
        bool holeBeforeLastHidden() const noexcept;
        // Whether the first audio page is the last page to set a position.
        bool firstIsLast() const noexcept { return secondGranule.offset < 0; }
        // Whether the page after it that sets a position is the last page,
        // whose position does not go back (its end trim is told against the
        // first page's).
        bool lastSetsSecond() const noexcept;
        // The first audio page's position is below 0 (-1 is none).
        bool firstBeforeZero() const noexcept { return firstGranule < -1; }
        // Whether a start trim raises the last page's position (see Input).
        bool lastRaised() const noexcept;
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
        StreamPages* stream (std::uint32_t serial) noexcept;
        // The stream the link is decoded from: its first of Vorbis or Opus
        // (the one its library picks), if any.
        const StreamPages* decoded() const noexcept;
    };

    // The links of the file, from its first byte to its last, at most
    // `maxLinks` of them (the audio ends after so many). Nothing when a read fails.
    constexpr std::size_t maxLinks = 4096;
    std::optional<std::vector<LinkPages>> findLinks (juce::InputStream& stream, std::int64_t from);

    // The bytes of one link as its library is shown them, read through its
    // I/O callbacks (the `user` pointer they are given is the Input). Beside
    // leaving out the bytes lost right before the first audio page, they
    // differ from the file's only where the library would refuse the link
    // or lose audio over what the pages say of themselves (each page's
    // checksum made good):
    // - header pages whose numbers do not follow one another are numbered
    //   so that they do (both libraries take a skipped number there for a
    //   lost header);
    // - a last page whose granule position goes back below the one before it
    //   sets none (both libraries would take it for an end trim of more than
    //   the page holds);
    // - in an Opus link whose last page comes right after a hole, between
    //   whole packets, the last page is numbered to follow the page before
    //   it (libopusfile takes the page after a hole for one after a seek and
    //   drops it where it is the last, whose end trim it cannot tell then);
    // - where asked, the first page on which packets end sets the granule
    //   position its library needs to open the link, or to decode all its
    //   packets where the position trims its start (`startGranule`), and
    //   the page after it that sets the next, where that is the last page,
    //   that position raised by the trim (`raised`), so that the end trim
    //   stays the page's own; where the first page ends before 0, every
    //   page after it that sets a position is raised so (libopusfile
    //   stamps no packet before 0, nor past the last page's position).
    class Input
    {
    public:
        explicit Input (juce::InputStream& fileStream) : file (fileStream) {}

        // Shows the bytes of `link`, decoded from `stream` (null: none),
        // from the first.
        void limitTo (const LinkPages& link, const StreamPages* stream, std::optional<std::int64_t> startGranule = std::nullopt,
                      std::int64_t raised = 0);

        // Up to `count` bytes; -1 when the file's read failed.
        static std::int64_t read (void* input, void* destination, std::int64_t count);
        // An lseek-style move; false when it names no position.
        static bool seek (void* input, std::int64_t offset, int whence);
        static std::int64_t tell (void* input);

        // A read of the file has failed (files::readFailed).
        bool failed() const;

        juce::InputStream& file;

    private:
        std::unique_ptr<SplicedStream> part;
    };

    // The bytes of the page at `page`, read whole; empty where they cannot be.
    std::vector<unsigned char> readPage (juce::InputStream& file, const PageAt& page);
    // libogg's view of a page's bytes (as readPage gives them).
    ogg_page pageOf (std::vector<unsigned char>& bytes) noexcept;

    // Calls `each (bytes, size)` for every packet that begins and ends on
    // `page`, in order.
    template <typename Each>
    void forEachWholePacket (const ogg_page& page, Each&& each)
    {
        long at = 0, size = 0;
        for (long segment = 0; segment < page.header[26]; ++segment)
        {
            const int lacing = page.header[27 + segment];
            size += lacing;
            if (lacing == 255)
                continue;
            // A packet that began on a page before has no first byte here.
            if (at + size <= page.body_len && ! (at == 0 && ogg_page_continued (&page) != 0))
                each (page.body + at, size);
            at += size;
            size = 0;
        }
    }

    // How a library's open of a link went.
    enum class Opened
    {
        yes,
        no,
        positionsRefused // its granule positions do not fit what its library requires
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

    // How a library counts the frames of the link it decodes, as the link
    // begins.
    struct LinkClock
    {
        // The link's first frame on its granule positions' clock (where its
        // first pages are lost, the library counts from the first granule
        // position it finds), and the library's count now (nothing: none).
        std::int64_t first = 0;
        std::optional<std::int64_t> count;
        // Frames by which the library's count runs ahead of that clock until
        // a granule position sets it: a start trim, whose frames, placed
        // before the link's frame 0, are dropped.
        std::int64_t ahead = 0;
        // After a hole the count runs on from the frames before, short by
        // the packets lost, until the next granule position sets it again
        // (libvorbisfile): the frames between are held until then, so that
        // they land where that position puts them (or, where the link ends
        // first, so that they end with it).
        bool heldAfterHole = false;
        // The first packet after a hole is lapped onto the last one before
        // it, which is not its neighbour (Vorbis): its frames are silence.
        bool silentAfterHole = false;
    };

    // The placement of one link's decoded blocks on the stream's timeline,
    // from the count its library keeps (LinkClock), and all the state that
    // takes. A link placed by its stamps begins at its time and keeps its
    // length; one that is not (its granule positions not believed) is laid
    // out block after block as it decodes.
    class LinkPlacement
    {
    public:
        explicit LinkPlacement (Timeline& onto) : timeline (onto) {}

        // A link of `channels` channels begins where the frames placed so
        // far end: placed by its stamps (`shift` frames of silence before
        // its stamp 0, `frames` from there to its end) or not.
        void begin (int channels, bool stamped, std::int64_t shift, std::int64_t frames, const LinkClock& clock);

        // Its library reported a hole (lost or damaged pages).
        void hole();

        // Where the next block of up to `frames` interleaved frames is to be
        // decoded.
        float* room (int frames);
        // The block just decoded into room: `frames` frames, after which the
        // library's count is `count` (nothing: none).
        void decoded (int frames, std::optional<std::int64_t> count);

        // The link ends: the frames held since a hole end where it does (no
        // granule position came after the hole), and one placed by its stamps
        // keeps its length, so the next keeps its time.
        void end();

    private:
        // Frames held after a hole, at most (bytes): past it they are placed
        // after the frames before.
        static constexpr std::size_t heldBytes = 2 * 1024 * 1024;

        void place (const float* frames, int count, std::optional<std::int64_t> stamp);
        // Places the frames held since a hole, from `stamp` (after the
        // frames placed before: nothing).
        void release (std::optional<std::int64_t> stamp);
        std::int64_t linkEnd() const noexcept;
        int heldFrames() const noexcept { return static_cast<int> (held.size() / channels); }

        Timeline& timeline;
        std::size_t channels = 1;
        bool stamped = false;
        std::int64_t start = 0;  // where the link's stamp 0 falls in the stream
        std::int64_t frames = 0;
        LinkClock clock;
        std::int64_t bias = 0;   // from the library's count to the granule positions' clock, until a position sets the count
        std::int64_t count = -1; // on that clock, after the frames decoded last
        bool holding = false;    // after a hole, until a granule position sets the count again
        bool silenceNext = false;
        std::vector<float> scratch; // interleaved, a block's frames
        std::vector<float> held;    // interleaved, since a hole
        std::size_t roomAt = 0;     // where the room in `held` begins
    };

    // What a library's open handle holds (one link).
    struct Described
    {
        int channels = 0;
        long rate = 0;
        std::int64_t frames = 0;       // from its granule positions
        std::uint32_t serial = 0;      // of the logical stream it decodes
        std::int64_t packetFrames = 0; // the most one packet decodes to
        std::int64_t startOffset = 0;  // frames of the link's time before its first one (pages lost at its start)
    };

    // One codec's library, decoding one link at a time.
    class LinkCodec
    {
    public:
        virtual ~LinkCodec() = default;

        // The library, for the reader's format name, and libsndfile's code
        // of the format.
        virtual const char* library() const noexcept = 0;
        virtual int format() const noexcept = 0;

        // Opens the link's bytes as `input` shows them (closing the link
        // open before).
        virtual Opened open (Input& input) = 0;
        // What the packets that begin and end on the first page on which
        // packets end (`page`) decode to, as its library counts them: the
        // granule position that starts the link at 0, which it needs to open
        // a link whose positions it refused, or to decode all of them where
        // the page's position trims the link's start. Nothing where it
        // cannot tell (Vorbis: before the link is open).
        virtual std::optional<std::int64_t> startGranule (const ogg_page& page) = 0;
        // What the open handle holds; `link` is the link it opened.
        virtual Described describe (const LinkPages& link) = 0;
        // Gets ready to decode the open link from its first frame.
        virtual LinkClock start() = 0;
        // Decodes the open link's next packet into `placement` (what its
        // library gives of it, trims made). False at the link's end.
        virtual bool decodeNext (LinkPlacement& placement) = 0;
        virtual void close() = 0;
    };

    // The chain: finds the links, opens each in turn with its codec's
    // library, places what it decodes, starts again from the top, reads
    // forward only.
    //
    // A link whose granule positions each stay within what the pages before
    // them could decode is placed by its library's stamps (a hole is silence
    // of its length); one with a granule position that claims more, or goes
    // back, or whose positions its library had to be given, is placed block
    // after block as it decodes (the stamps would put its audio anywhere).
    // Where a link's first audio pages are lost, its audio starts at its
    // time if the bytes lost could hold that much, else at once. The length
    // at open is the libraries' where every link's pages are whole and in
    // order; otherwise a decode measures it.
    class LinkedDecoder final : public AudioDecoder
    {
    public:
        LinkedDecoder (juce::InputStream& stream, std::vector<LinkPages> linkPages);

        // The libraries' handles point back at the decoder's input.
        LinkedDecoder (const LinkedDecoder&) = delete;
        LinkedDecoder& operator= (const LinkedDecoder&) = delete;

        // The first open, which opens every link to learn what it holds.
        bool open (DecodedFormat& format);

        const char* library() const noexcept override { return name; }
        bool restart (DecodedFormat& format) override;
        int decode (float* interleaved, int frames) override;
        // Read forward only: where a hole's silence goes is found by decoding
        // up to it, and libopusfile decodes 80 ms before a seek's target
        // from a cold decoder, which does not give a forward decode's samples.
        bool seek (std::int64_t) override { return false; }

    private:
        // A link as it is given.
        struct Link
        {
            Codec codec = Codec::other;
            bool rewritten = false;  // its library was given the granule position it needs to open it
            // Its first audio page follows its headers and sets a position
            // below what its packets decode to: the frames before are dropped
            // (its library is given the position of all of them, so that it
            // drops none itself).
            std::int64_t trim = 0;
            std::optional<std::int64_t> startGranule; // given to its library
            std::int64_t frames = 0; // from its stamps' frame 0 to its last frame
            std::int64_t shift = 0;  // frames of silence before its stamps' frame 0
            bool stamped = false;
            bool measured = false;   // its length is what its library says
        };

        LinkCodec& codecOf (Codec codec);
        // Opens link `index` (`link` says how), closing the one open before.
        bool openLink (std::size_t index, Link& link);
        // Opens the link open now (`index`) again with its start trimmed,
        // where its first audio page's position says so. False where the
        // library does not open it so (nothing is open then).
        bool trimStart (std::size_t index, Link& link);
        // From the first frame of the first link.
        void begin();
        void startLink();
        // The open link ends; the next one opens, if any.
        void nextLink();

        Input input;
        std::vector<LinkPages> pages;
        std::vector<Link> links; // those given, from the first
        // Declared after the input their handles read, so closed before it goes.
        std::unique_ptr<LinkCodec> vorbis, opus;
        LinkCodec* active = nullptr;
        const char* name = "";
        std::size_t channels = 1;
        DecodedFormat opened;
        Timeline timeline;
        LinkPlacement placement { timeline };
        std::size_t current = 0;    // the link being decoded
        std::size_t openedLink = 0; // the link whose handle was opened last
        bool ended = false;
    };
} // namespace ogg
} // namespace talvery::recording
