#pragma once

#include "recording/decoding/AudioDecoders.h"
#include "recording/decoding/FrameQueue.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Ogg Vorbis (libvorbisfile, OggVorbisDecoder.h) and Opus (libopusfile,
// OpusDecoder.h): what their two decoders share. Both libraries open a
// chained file whole (every link, found by a bisection over the file that
// reads its end) and stamp what they decode with the granule positions of
// its pages; the decoders place each decoded block at its stamp, so a lost
// or damaged page (a hole) is silence of its length and later audio keeps
// its time.
namespace talvery::recording
{
// The decoder of an Ogg stream that carries Vorbis or Opus in its first
// link, open at its first frame. Null when the stream does not begin with an
// Ogg page or carries another codec (libsndfile may still know it), and when
// a read fails (files::readFailed then tells).
std::unique_ptr<AudioDecoder> openOggDecoder (juce::InputStream& stream, DecodedFormat& format);

namespace ogg
{
    // The part of the file a library reads, through its I/O callbacks.
    class Input
    {
    public:
        explicit Input (juce::InputStream& fileStream) : file (fileStream) {}

        // Reads the first `length` bytes from now on (-1: all of them), from
        // the top.
        void limitTo (std::int64_t length);

        // Up to `count` bytes; -1 when the file's read failed.
        std::int64_t read (void* destination, std::int64_t count);
        // An lseek-style move; false when it names no position.
        bool seek (std::int64_t offset, int whence);
        std::int64_t tell() { return part != nullptr ? part->getPosition() : 0; }

        // A read of the file has failed (files::readFailed).
        bool failed() const;

        juce::InputStream& file;

    private:
        std::unique_ptr<juce::SubregionStream> part;
    };

    // How a library's open of a stream went.
    enum class Opened
    {
        yes,
        notThisCodec, // the first link carries no stream of this codec
        no            // it does, but the library could not open the file
    };

    // Opens through `open`, given how many bytes of the file to read (-1:
    // all): the whole file, or where the library refuses it and no read
    // failed (a later link cut inside its headers, damaged, or too short for
    // its own pre-skip), the longest run of whole links from the top that it
    // opens. The byte count opened, or notOpened.
    constexpr std::int64_t notOpened = -2;
    std::int64_t openLinks (Input& input, const std::function<Opened (std::int64_t length)>& open);

    // One link as its library describes it.
    struct Link
    {
        int channels = 0;
        long rate = 0;
        std::int64_t frames = -1; // from its granule positions; -1: not known
    };

    // The links a decoder gives: from the first on, those with the first's
    // channels and rate, up to the first without (a stream that changes its
    // layout ends there).
    struct Links
    {
        std::vector<std::int64_t> starts; // each link's first frame on the stream's clock
        std::int64_t frames = 0;          // of them all

        std::size_t count() const noexcept { return starts.size(); }
        std::int64_t end (std::size_t link) const { return link + 1 < starts.size() ? starts[link + 1] : frames; }
    };
    Links sameLayout (int count, const std::function<Link (int index)>& link);

    // Where each decoded block goes. The libraries stamp every block with its
    // position on the stream's clock (the granule positions, less the links'
    // starts); a block that begins after the frames placed before it (a hole,
    // a packet that did not decode) follows silence of the difference, one
    // that begins before them loses what overlaps them, and nothing is placed
    // at or after the stream's end.
    class Timeline
    {
    public:
        // From frame 0 of a stream of `channels` channels and `end` frames.
        void restart (int channels, std::int64_t end);

        // Places `count` interleaved frames whose first belongs at `start`
        // (at the frames placed before, when `start` is negative), none at or
        // after `until` (the end of their link).
        void place (const float* frames, int count, std::int64_t start, std::int64_t until);

        // Gives up to `frames` of the frames placed, in order; the count given.
        int take (float* out, int frames);

        bool empty() const noexcept { return queued.empty(); }
        std::int64_t placed() const noexcept { return position; }
        bool full() const noexcept { return position >= end; }

    private:
        FrameQueue queued;
        std::size_t channels = 1;
        std::int64_t position = 0;  // where the next placed frame goes
        std::int64_t end = 0;
    };

    // What both decoders do around their library: open the links, start
    // again from the top, give the frames placed, read forward only.
    class LinkedDecoder : public AudioDecoder
    {
    public:
        explicit LinkedDecoder (juce::InputStream& stream) : input (stream) {}

        // The libraries' handles point back at their decoder.
        LinkedDecoder (const LinkedDecoder&) = delete;
        LinkedDecoder& operator= (const LinkedDecoder&) = delete;

        // The first open, which finds how much of the file opens.
        bool open (DecodedFormat& format);

        bool restart (DecodedFormat& format) override;
        int decode (float* interleaved, int frames) override;
        // Read forward only: where a hole's silence goes is found by decoding
        // up to it, and libopusfile decodes 80 ms before a seek's target
        // from a cold decoder, which does not give a forward decode's samples.
        bool seek (std::int64_t) override { return false; }

    protected:
        // Opens the first `bytes` bytes of the file (-1: all of it), from the top.
        virtual Opened openHandle (std::int64_t bytes) = 0;
        // What the open handle holds (Link's fields of each link); false when
        // it holds nothing to give.
        virtual bool describe (DecodedFormat& format) = 0;
        // Decodes until frames are placed (`wanted` is what the caller still
        // wants); false at the end of the links given.
        virtual bool decodeNext (int wanted) = 0;

        // Sets `format` from the `count` links `link` describes (those of the
        // first one's layout) and starts the timeline; `codec` is
        // libsndfile's code of the format. False when the first link has no
        // channels or rate.
        bool start (DecodedFormat& format, int codec, int count, const std::function<Link (int index)>& link);

        Input input;
        Links links;
        Timeline timeline;
        std::size_t channels = 1;

    private:
        std::int64_t length = notOpened; // bytes of the file opened; -1: all
    };
} // namespace ogg
} // namespace talvery::recording
