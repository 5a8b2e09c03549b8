#pragma once

#include "recording/decoding/FlacFrameDecode.h"
#include "recording/decoding/FlacFrameHeaders.h"

#include <cstdint>
#include <optional>

namespace talvery::recording::flac
{
// What comes next: `silence` frames, then, where `frame`, the frame whose
// header is at `at` (libFLAC reads it from no byte at or past `end`).
struct Placement
{
    std::int64_t silence = 0;
    bool frame = false;
    std::int64_t at = 0;
    std::int64_t end = 0;
    unsigned int blocksize = 0;
};

// The walk over a FLAC stream's bytes that places its frames and the
// silence for those lost, in order. Measuring the stream at open and
// decoding it are this one walk, so the length at open is what the decode
// gives. Its rules:
//
// - Every whole frame comes out, once, where it stands, whatever its number,
//   block size or the file it came from (trims, joins with or without the
//   second file's header, runs cut out, repeated or reordered). A frame is
//   whole where its CRC-16 holds up to a frame header that follows it
//   within the most bytes the frame can take (its number next, its layout
//   the same), or up to the stream's end; otherwise where libFLAC reads it
//   whole. A header in the frame's audio that looks like the next one is
//   passed over, since the CRC-16 does not hold up to it. A frame placed so
//   whose audio still fails (its CRCs good) is silence of its own length.
// - Silence stands only for frames that were there and failed: each header
//   of the stream's layout that libFLAC refuses counts its own block size.
//   Where damage left no such header, the numbers count the lost frames,
//   but only between two good frames of one consecutively numbered run and
//   only as many as the lost bytes hold whole at the smallest size of the
//   frames placed before them. A frame the stream's end cuts is left out, with
//   no silence.
// - The stream's layout (channels, rate, depth) is its first frame's; a
//   frame of another layout ends the stream, since a clip has one layout.
//
// libFLAC's reads that end in a whole frame cost nothing; those of bytes
// that are no frame are paid from a credit that such bytes earn as the walk
// passes them, so damage costs a bounded multiple of its own bytes whatever
// it holds, and does not take from the frames after it.
class FrameWalk
{
public:
    FrameWalk (StreamBytes& bytes, FrameDecoder& frames, std::int64_t framesStart);

    // Back to the first frame.
    void restart();

    // The next placement; nothing at the stream's end (or on a read error).
    std::optional<Placement> next();

    // The stream's layout, once a frame is placed.
    const FrameLayout& layout() const noexcept { return streamLayout; }

private:
    // A frame header, its layout resolved against the stream information.
    struct Candidate
    {
        std::int64_t at = 0;
        FrameHeader header;
        FrameLayout layout;
    };

    // The last frame placed.
    struct Placed
    {
        std::int64_t number = 0;
        unsigned int blocksize = 0;
        bool variable = false;
        bool agrees = false; // its number followed the frame's before it (or it is the first)
        std::int64_t bytes = 0;
    };

    std::optional<Candidate> candidateFrom (std::int64_t from, std::int64_t before);
    std::optional<FrameLayout> resolve (const FrameHeader& header) const;
    Probe frameEnd (const Candidate& candidate);
    std::int64_t readLimit (const Candidate& candidate, std::int64_t window) const;
    void earn (std::int64_t to);
    Placement place (const Candidate& candidate, std::int64_t end);
    std::int64_t gapBefore (const FrameHeader& header, std::int64_t lost) const;
    void noteDamaged (const Candidate& candidate);
    std::optional<Placement> finish();
    std::int64_t afterStreamHeaders (std::int64_t at);

    StreamBytes& bytes;
    FrameDecoder& frames;
    const std::int64_t framesStart;

    std::int64_t at = 0;           // where the next frame header is looked for
    std::int64_t stretchStart = 0; // where the bytes since the last frame placed begin
    std::optional<Placed> last;
    FrameLayout streamLayout;
    // Block sizes of refused headers since the last frame placed, of one layout.
    struct
    {
        FrameLayout layout;
        std::int64_t frames = 0;
    } refused;
    std::int64_t smallestFrame = 0; // bytes, of the frames placed
    unsigned int largestBlock = 0;
    std::int64_t produced = 0;
    std::int64_t credit = 0;   // bytes libFLAC may still read of candidates that are no frame
    std::int64_t earnedTo = 0; // the bytes before it that are no frame have earned their credit
    bool ended = false;
};
} // namespace talvery::recording::flac
