#include "recording/decoding/FlacDecoder.h"

#include "core/FileReading.h"
#include "recording/decoding/FlacFrameDecode.h"
#include "recording/decoding/FlacFrameHeaders.h"
#include "recording/decoding/FlacFrameWalk.h"
#include "recording/decoding/FrameQueue.h"

#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace talvery::recording
{
namespace
{
using namespace flac;

// How far past an ID3v2 tag "fLaC" is looked for: taggers that pad a tag
// outside its stated size, or leave other bytes behind it.
constexpr std::int64_t signatureReach = 64 * 1024;
// How far into a file that nothing else opens its first frame is looked for.
constexpr std::int64_t frameReach = 1024 * 1024;

// The codec code libsndfile gives a FLAC of this width.
int codecOf (unsigned int bits) noexcept
{
    const int subtype = bits <= 8 ? SF_FORMAT_PCM_S8 : bits <= 16 ? SF_FORMAT_PCM_16 : bits <= 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
    return SF_FORMAT_FLAC | subtype;
}

// A FLAC stream as its frame walk (FlacFrameWalk.h) places it: each frame
// decoded alone by libFLAC, silence where the walk says. Depths of 4 to 32
// bits come out at full scale x / 2^(bits - 1), as libsndfile scales 8, 16
// and 24 bits. The stream is read forward only (libFLAC's seek searches by
// the frames' numbers, which trims and joins leave meaningless); its length
// is measured at open by the same walk.
class FlacDecoder final : public AudioDecoder
{
public:
    FlacDecoder (juce::InputStream& source, std::int64_t startOfStream, bool hasSignature)
        : bytes (source), frames (bytes), start (startOfStream), signature (hasSignature)
    {
    }

    const char* library() const noexcept override { return "libFLAC"; }

    // Opens the stream and measures it. False when no frame is found or a
    // read fails.
    bool open (DecodedFormat& format)
    {
        const auto framesStart = frames.open (start, signature);
        if (! framesStart.has_value())
            return false;
        walk.emplace (bytes, frames, *framesStart);
        length = 0;
        while (const auto placed = walk->next())
            length += placed->silence + (placed->frame ? placed->blocksize : 0);
        layout = walk->layout();
        if (bytes.failed() || layout.channels == 0 || layout.sampleRate > static_cast<unsigned> (INT_MAX))
            return false;
        return restart (format);
    }

    bool restart (DecodedFormat& format) override
    {
        if (! walk.has_value() || bytes.failed())
            return false;
        walk->restart();
        queued.restart (static_cast<int> (layout.channels));
        format.channels = static_cast<int> (layout.channels);
        format.sampleRate = static_cast<int> (layout.sampleRate);
        format.bits = layout.bits;
        format.frames = length;
        format.seeksExactly = false;
        format.codec = codecOf (layout.bits);
        return true;
    }

    int decode (float* interleaved, int count) override
    {
        int done = 0;
        while (done < count && (! queued.empty() || step()))
            done += queued.take (interleaved + static_cast<size_t> (done) * layout.channels, count - done);
        return done;
    }

    bool seek (std::int64_t) override { return false; }

private:
    // Queues the walk's next placement; false at the stream's end. A frame
    // the walk places whose audio libFLAC does not give whole is silence of
    // its own length, so the decode keeps the length measured at open.
    bool step()
    {
        const auto placed = walk->next();
        if (! placed.has_value())
            return false;
        if (! placed->frame)
        {
            queued.queue (placed->silence, 0);
            return true;
        }
        try
        {
            float* samples = queued.append (placed->blocksize);
            if (frames.decode (placed->at, placed->end, layout, placed->blocksize, samples))
                queued.queue (placed->silence, placed->blocksize);
            else
            {
                queued.dropAppended();
                queued.queue (placed->silence + placed->blocksize, 0);
            }
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        return true;
    }

    StreamBytes bytes;
    FrameDecoder frames;
    const std::int64_t start;
    const bool signature;
    std::optional<FrameWalk> walk;
    FrameLayout layout; // the stream's, found at open
    std::int64_t length = 0;
    FrameQueue queued;
};

bool startsWith (const unsigned char* bytes, std::int64_t size, const char* text)
{
    const auto length = static_cast<std::int64_t> (std::strlen (text));
    return size >= length && std::memcmp (bytes, text, static_cast<size_t> (length)) == 0;
}

// Looks through [from, from + reach) of the stream, in pieces that each
// take `overlap` bytes of the one before, for what `find` finds in a piece
// (its bytes, their count, and whether it reaches the stream's end): where
// it lies; -1 when it is not there.
template <typename Find>
std::int64_t searchStream (juce::InputStream& stream, std::int64_t from, std::int64_t reach, std::int64_t overlap, const Find& find,
                          bool counted = true)
{
    std::vector<unsigned char> piece (static_cast<size_t> (std::min<std::int64_t> (reach, 64 * 1024) + overlap));
    for (auto at = from; at < from + reach;)
    {
        const auto wanted = std::min<std::int64_t> (static_cast<std::int64_t> (piece.size()), from + reach + overlap - at);
        const auto got = streams::readAt (stream, at, piece.data(), wanted);
        if (counted)
            countBytesRead (got);
        const bool toTheEnd = got < wanted;
        if (const auto i = find (piece.data(), got, toTheEnd); i >= 0)
            return at + i;
        if (toTheEnd || got <= overlap)
            break;
        at += got - overlap;
    }
    return -1;
}

// The offset of "fLaC" in [from, from + reach); -1 when it is not there.
std::int64_t findSignature (juce::InputStream& stream, std::int64_t from, std::int64_t reach, bool counted)
{
    return searchStream (
        stream, from, reach, 3,
        [] (const unsigned char* bytes, std::int64_t count, bool) -> std::int64_t {
            static constexpr unsigned char signature[] = { 'f', 'L', 'a', 'C' };
            const auto* hit = std::search (bytes, bytes + count, signature, signature + 4);
            return hit != bytes + count ? hit - bytes : -1;
        },
        counted);
}

struct Found
{
    std::int64_t start = 0;
    bool signature = false;
};

// Where the FLAC stream of `stream` starts (see FlacSearch), and whether it
// starts with "fLaC"; `counted`: its reads count as the decoder's.
std::optional<Found> findFlac (juce::InputStream& stream, FlacSearch search, bool counted = true)
{
    unsigned char head[16];
    std::int64_t at = 0;
    std::int64_t got = 0;
    // ID3v2 tags, one after another.
    bool tagged = false;
    for (int tags = 0;; ++tags)
    {
        got = streams::readAt (stream, at, head, sizeof head);
        if (counted)
            countBytesRead (got);
        const auto tag = tags < 64 ? id3v2Length (head, got) : 0;
        if (tag == 0)
            break;
        at += tag;
        tagged = true;
    }
    if (startsWith (head, got, "fLaC"))
        return Found { at, true };
    if (readFrameHeader (head, got).has_value())
        return Found { at, false };
    if (tagged)
        if (const auto signature = findSignature (stream, at, signatureReach, counted); signature >= 0)
            return Found { signature, true };
    if (search == FlacSearch::anywhere)
    {
        if (const auto signature = findSignature (stream, 0, frameReach, counted); signature >= 0)
            return Found { signature, true };
        // The first frame header; the decoder's own search finds the first
        // frame that decodes.
        const auto frame = searchStream (stream, 0, frameReach, longestHeader - 1,
                                         [] (const unsigned char* bytes, std::int64_t count, bool toTheEnd) {
                                             FrameHeader header;
                                             return findFrameHeader (bytes, 0, toTheEnd ? count : count - longestHeader + 1, count, header);
                                         });
        if (frame >= 0)
            return Found { frame, false };
    }
    return std::nullopt;
}
} // namespace

std::unique_ptr<AudioDecoder> openFlacDecoder (juce::InputStream& stream, DecodedFormat& format, FlacSearch search)
{
    const auto found = findFlac (stream, search);
    if (! found.has_value())
        return nullptr;
    auto decoder = std::make_unique<FlacDecoder> (stream, found->start, found->signature);
    if (! decoder->open (format))
        return nullptr;
    return decoder;
}

bool beginsWithFlac (juce::InputStream& stream)
{
    // A look only: what it reads is not the decoder's.
    const bool found = findFlac (stream, FlacSearch::start, false).has_value();
    stream.setPosition (0);
    return found;
}

std::int64_t flacBytesRead() noexcept { return flac::bytesRead(); }
} // namespace talvery::recording
