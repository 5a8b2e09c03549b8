#pragma once

// The audio fuzz target's assembled-Ogg mode: an input that begins with
// `oggRecipeMark` is a recipe, not a file. It chains links taken from small
// clean Vorbis and Opus seed files (serial numbers kept, repeated from the
// first link, or made new; Vorbis and Opus links of one layout in any
// order), and damages some of them: a page dropped or its checksum broken
// (where another audio page is left; the page before the last, where asked),
// or the last page's granule position changed (its checksum made good):
// raised, lowered below the page before, or towards it. An undamaged link's
// positions may all be moved so that its first audio page's is above what
// the page holds (a later start, the same audio) or below it (a start trim:
// the frames before dropped), even below 0 (the whole page trimmed), as a
// stream copy's cut writes them. What the reader must
// give is known from the parts, each decoded alone: the undamaged links
// before the first damaged one exactly, and the damaged link's frames before
// its damage (all of them where the last granule position went back: its
// page is given whole); the undamaged links after the last damaged one
// exactly, at the end; no more frames than the parts hold and a packet each,
// and no fewer than their whole pages give (a last page after a lost one
// gives its audio); and, the file being damaged or not, a length at open that
// is what the decode gives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvery::fuzz
{
constexpr std::uint8_t oggRecipeMark = 0xa0;

struct AssembledOgg
{
    std::vector<std::uint8_t> bytes;
    std::string described;
    std::vector<float> prefix; // the decode's first frames, exactly (channel 0)
    std::vector<float> suffix; // its last frames, exactly
    std::int64_t most = 0;     // frames at most
    std::int64_t least = 0;    // frames at least
};

inline bool isOggRecipe (const std::uint8_t* data, std::size_t size) { return size > 0 && data[0] == oggRecipeMark; }

// The file the recipe makes; nothing when it makes none.
std::optional<AssembledOgg> assembleOgg (const std::uint8_t* data, std::size_t size);

// What the forward decode (channel 0, `frames` of it) breaks of what the
// parts say, `lengthAtOpen` being a fresh reader's length; empty when
// nothing.
std::string checkAssembled (const AssembledOgg& ogg, const std::vector<float>& channel0, std::int64_t frames, std::int64_t lengthAtOpen);
} // namespace talvery::fuzz
