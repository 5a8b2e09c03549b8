#include "recording/decoding/FlacFrameWalk.h"

#include "recording/decoding/AudioDecoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace talvery::recording::flac
{
namespace
{
// The bytes scanned at once for frame headers.
constexpr std::int64_t scanChunk = 64 * 1024;
// What libFLAC may read of candidates that are no frame: a few frames' worth
// at first, and a fixed multiple of each byte found to be no frame. The
// candidate where the last frame ended may also read that multiple of the
// last frame's bytes.
constexpr std::int64_t firstCredit = 64 * 1024;
constexpr std::int64_t creditPerByte = 6;

// The frames between `before` and `after` that their numbers say are
// missing, in samples; -1 where `after` does not follow `before` (another
// kind of numbering, or a number that goes back).
std::int64_t missingBetween (std::int64_t beforeNumber, unsigned int beforeBlock, bool variable, const FrameHeader& after)
{
    if (after.variable != variable)
        return -1;
    const auto expected = beforeNumber + (variable ? beforeBlock : 1);
    if (after.number < expected)
        return -1;
    return variable ? after.number - expected : (after.number - expected) * beforeBlock;
}

// The bytes of the stream header ("fLaC" and its metadata blocks) at `at`;
// 0 where none is whole there.
std::int64_t streamHeaderLength (StreamBytes& bytes, std::int64_t at)
{
    std::int64_t held = 0;
    const auto* b = bytes.from (at, 4, held);
    if (held < 4 || std::memcmp (b, "fLaC", 4) != 0)
        return 0;
    auto to = at + 4;
    for (bool lastBlock = false; ! lastBlock;)
    {
        b = bytes.from (to, 4, held);
        if (held < 4)
            return 0;
        to += metadataBlockLength (b, lastBlock);
    }
    return to - at;
}
} // namespace

FrameWalk::FrameWalk (StreamBytes& source, FrameDecoder& decoder, std::int64_t start) : bytes (source), frames (decoder), framesStart (start)
{
    restart();
}

void FrameWalk::restart()
{
    at = stretchStart = afterStreamHeaders (framesStart);
    last.reset();
    streamLayout = {};
    refused = {};
    smallestFrame = std::numeric_limits<std::int64_t>::max();
    largestBlock = 0;
    produced = 0;
    credit = firstCredit;
    earnedTo = at;
    ended = false;
}

std::optional<Placement> FrameWalk::next()
{
    while (! ended)
    {
        if (produced >= maxDecodedFrames)
            return finish();
        const auto candidate = candidateFrom (at, bytes.end());
        if (! candidate.has_value())
            return finish();
        earn (candidate->at);
        const auto end = frameEnd (*candidate);
        if (bytes.failed())
            return finish();
        if (end.verdict == Probe::whole)
        {
            if (streamLayout.channels != 0 && candidate->layout != streamLayout)
                return finish();
            return place (*candidate, end.end);
        }
        if (end.verdict == Probe::damaged)
            noteDamaged (*candidate);
        at = candidate->at + 1;
    }
    return std::nullopt;
}

// The first frame header in [from, before) whose layout this stream can
// have; none when there is none.
std::optional<FrameWalk::Candidate> FrameWalk::candidateFrom (std::int64_t from, std::int64_t before)
{
    while (from < before && ! bytes.failed())
    {
        // Short of the stream's end, a header is looked at only where the
        // bytes held take the longest one.
        std::int64_t held = 0;
        const auto* b = bytes.from (from, std::min (scanChunk, before - from) + longestHeader, held);
        const bool toTheEnd = from + held >= bytes.end();
        const auto scanned = std::min (toTheEnd ? held : held - longestHeader + 1, before - from);
        if (scanned <= 0)
            break;
        Candidate candidate;
        const auto i = findFrameHeader (b, 0, scanned, held, candidate.header);
        if (i < 0)
        {
            from += scanned;
            continue;
        }
        if (const auto layout = resolve (candidate.header))
        {
            candidate.at = from + i;
            candidate.layout = *layout;
            return candidate;
        }
        from += i + 1;
    }
    return std::nullopt;
}

// A header's layout, with the rate or depth it leaves to the stream
// information taken from there; none where it cannot be a frame libFLAC
// decodes.
std::optional<FrameLayout> FrameWalk::resolve (const FrameHeader& header) const
{
    const auto& info = frames.streamInfo();
    if ((header.sampleRate == 0 || header.bits == 0) && ! info.present)
        return std::nullopt;
    const FrameLayout layout { header.channels, header.sampleRate != 0 ? header.sampleRate : info.sampleRate,
                               header.bits != 0 ? header.bits : info.bits };
    if (layout.sampleRate == 0 || layout.bits < 4 || layout.bits > 32)
        return std::nullopt;
    return layout;
}

// Where the frame at `candidate` ends (whole), or why it does not: where
// its CRC-16 holds up to a header that follows it within the most bytes the
// frame can take (its number next, its layout the same: a header in the
// frame's audio that only looks like it is passed over), or up to the
// stream's end where no other header comes first; otherwise libFLAC's
// read of it. A header of any other kind ends the search, so that each
// byte is looked at by few candidates.
Probe FrameWalk::frameEnd (const Candidate& candidate)
{
    const auto window = std::min (frameWindow (candidate.header.blocksize, candidate.header.channels), bytes.end() - candidate.at);
    std::int64_t held = 0;
    bytes.from (candidate.at, window + longestHeader + 1, held); // the frame's bytes stay held while it is looked at
    std::uint16_t crc = 0;
    auto crcTo = candidate.at;
    const auto holdsUpTo = [&] (std::int64_t end) {
        std::int64_t got = 0;
        const auto* b = bytes.from (crcTo, end - crcTo, got);
        if (got < end - crcTo)
            return false;
        crc = crc16 (b, end - crcTo, crc);
        crcTo = end;
        return crc == 0;
    };
    for (auto from = candidate.at + 1;;)
    {
        const auto next = candidateFrom (from, candidate.at + window + 1);
        if (! next.has_value())
        {
            if (candidate.at + window == bytes.end() && holdsUpTo (bytes.end()))
                return { Probe::whole, bytes.end() };
            break;
        }
        if (next->layout != candidate.layout
            || missingBetween (candidate.header.number, candidate.header.blocksize, candidate.header.variable, next->header) != 0)
            break;
        if (holdsUpTo (next->at))
            return { Probe::whole, next->at };
        from = next->at + 1;
    }
    const auto probe = frames.probe (candidate.at, candidate.at + readLimit (candidate, window));
    if (probe.verdict != Probe::whole)
        credit -= probe.read;
    return probe;
}

// How far libFLAC may read the frame at `candidate`: its window, as far as
// the credit goes; the candidate where the last frame ended also as far as
// that frame earned (the stream's first: its window), so that a frame after
// damage is read whole.
std::int64_t FrameWalk::readLimit (const Candidate& candidate, std::int64_t window) const
{
    auto limit = std::max<std::int64_t> (credit, 0);
    if (candidate.at == stretchStart)
        limit += last.has_value() ? creditPerByte * last->bytes : window;
    return std::min (window, limit);
}

// The bytes before `to` since the last frame placed are no frame: each earns
// libFLAC's reads of candidates its share, once.
void FrameWalk::earn (std::int64_t to)
{
    if (to <= earnedTo)
        return;
    credit += creditPerByte * (to - earnedTo);
    earnedTo = to;
}

Placement FrameWalk::place (const Candidate& candidate, std::int64_t end)
{
    const auto& header = candidate.header;
    largestBlock = std::max (largestBlock, header.blocksize);
    // The lost bytes are measured against the frames before them only: a
    // short frame after them (a stream's last) tells nothing of the size of
    // those lost.
    std::int64_t silence = 0;
    if (const auto lost = candidate.at - stretchStart; lost > 0)
        silence = refused.frames > 0 && refused.layout == candidate.layout ? refused.frames : gapBefore (header, lost);
    smallestFrame = std::min (smallestFrame, end - candidate.at);
    silence = std::min (silence, std::max<std::int64_t> (0, maxDecodedFrames - produced));
    const bool agrees = ! last.has_value() || missingBetween (last->number, last->blocksize, last->variable, header) == silence;
    last = Placed { header.number, header.blocksize, header.variable, agrees, end - candidate.at };
    if (streamLayout.channels == 0)
        streamLayout = candidate.layout;
    produced += silence + header.blocksize;
    refused = {};
    at = stretchStart = earnedTo = afterStreamHeaders (end);
    return { silence, true, candidate.at, end, header.blocksize };
}

// Silence for frames lost whole before a frame with `header`, `lost` bytes
// after the last frame placed: what the numbers say is missing, where the
// two frames are of one consecutively numbered run and the lost bytes hold
// that many whole frames at the smallest size of those placed (644 bytes
// hold no frame of 645).
std::int64_t FrameWalk::gapBefore (const FrameHeader& header, std::int64_t lost) const
{
    if (! last.has_value() || ! last->agrees)
        return 0;
    const auto missing = missingBetween (last->number, last->blocksize, last->variable, header);
    if (missing <= 0)
        return 0;
    const auto couldHold = lost / smallestFrame;
    const auto block = last->variable ? std::max (largestBlock, 1u) : last->blocksize;
    return (missing + block - 1) / block <= couldHold ? missing : 0;
}

// A header libFLAC refused: a frame that was there and failed, where it is
// of the stream's layout (before the first frame, of the first such
// header's, checked against the frame after them).
void FrameWalk::noteDamaged (const Candidate& candidate)
{
    if (streamLayout.channels != 0 && candidate.layout != streamLayout)
        return;
    if (refused.frames == 0)
        refused.layout = candidate.layout;
    if (candidate.layout == refused.layout)
        refused.frames = std::min (refused.frames + candidate.header.blocksize, maxDecodedFrames);
}

// The stream's end: silence for the refused headers since the last frame.
std::optional<Placement> FrameWalk::finish()
{
    ended = true;
    if (bytes.failed() || streamLayout.channels == 0 || refused.frames == 0 || refused.layout != streamLayout)
        return std::nullopt;
    const auto silence = std::min (refused.frames, std::max<std::int64_t> (0, maxDecodedFrames - produced));
    if (silence <= 0)
        return std::nullopt;
    produced += silence;
    return Placement { silence };
}

// Past the ID3v2 tags and whole stream headers at `from`: the bytes files
// joined on bring before their frames, which are no damage.
std::int64_t FrameWalk::afterStreamHeaders (std::int64_t from)
{
    for (;;)
    {
        std::int64_t held = 0;
        const auto* b = bytes.from (from, 10, held);
        auto length = id3v2Length (b, held);
        if (length == 0)
            length = streamHeaderLength (bytes, from);
        if (length == 0 || from + length > bytes.end())
            break;
        from += length;
    }
    return from;
}
} // namespace talvery::recording::flac
