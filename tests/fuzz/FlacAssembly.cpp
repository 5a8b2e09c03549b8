#include "FlacAssembly.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace talvery::fuzz
{
namespace
{
using test::flac::Assembly;
using test::flac::Encoded;

// Four encodes of 16-bit stereo at 8 kHz in blocks of 192, 576, 1152 and
// 4,096 samples: noise, tones, tones after digital silence (frames of a few
// bytes), noise again.
const std::vector<Encoded>& encodes()
{
    static const std::vector<Encoded> made = [] {
        auto tonesAfterSilence = test::flac::noise (2, 16, 0, 4000);
        const auto tones = test::flac::encode (2, 16, 8000, 8000, 576);
        std::vector<Encoded> out;
        out.push_back (test::flac::encoded (test::flac::encodeSamples (2, 16, 8000, test::flac::noise (2, 16, 6000, 0, 21), 192)));
        out.push_back (test::flac::encoded (tones));
        auto later = test::flac::noise (2, 16, 8000, 0, 5);
        for (size_t i = 0; i < later.size(); ++i)
            later[i] /= 64;
        tonesAfterSilence.insert (tonesAfterSilence.end(), later.begin(), later.end());
        out.push_back (test::flac::encoded (test::flac::encodeSamples (2, 16, 8000, tonesAfterSilence, 1152)));
        out.push_back (test::flac::encoded (test::flac::encodeSamples (2, 16, 8000, test::flac::noise (2, 16, 16384, 0, 9), 4096)));
        for (const auto& e : out)
            if (! e.valid())
                __builtin_trap(); // the encodes are the target's own: never wrong
        return out;
    }();
    return made;
}

// Eight frames of the same layout in blocks of 576 samples, each of the
// first seven with the next one's header in its audio, a header the frame's
// CRC-16 does not hold up to.
const Encoded& headersInAudio()
{
    static const Encoded made = [] {
        auto e = test::flac::nextHeaderInAudio (2, 8000, 576, 8, { 0, 1, 2, 3, 4, 5, 6 }, 33);
        const std::size_t at = 6 + 1 + 2 * 100; // past the 6-byte header and the subframe's
        for (std::size_t k = 0; k + 1 < 8; ++k)
        {
            const auto frame = e.valid() && e.count() == 8 ? e.frame (k) : std::vector<unsigned char> {};
            const auto next = e.valid() && e.count() == 8 ? e.frame (k + 1) : std::vector<unsigned char> {};
            if (frame.size() < at + 6 || next.size() < 6 || ! std::equal (next.begin(), next.begin() + 6, frame.begin() + static_cast<long> (at))
                || test::flac::crc16 (frame.data(), at) == 0)
                __builtin_trap(); // the encodes are the target's own: never wrong
        }
        return e;
    }();
    return made;
}

// What stands in place of the frame the recipe chooses (see assembleFlac).
enum class Damage
{
    flipped,   // a byte of it flipped
    lookAlike, // a frame whose audio holds the next frame's header
    junk,      // fewer junk bytes than the smallest frame before it
    cut        // the first bytes of it, where the file ends
};

// The input read as small numbers, 0 once it runs out.
class Recipe
{
public:
    Recipe (const std::uint8_t* bytes, std::size_t count) : data (bytes), size (count) {}

    bool more() const { return at < size; }
    unsigned int below (unsigned int n) { return n == 0 ? 0 : (at < size ? data[at++] : 0u) % n; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// One part of the file: a stream header, or frame `k` of an encode (numbered
// anew from `number` where it is not negative).
struct Part
{
    std::size_t encode = 0;
    std::size_t k = 0;
    bool header = false;
    std::int64_t number = -1;
};
} // namespace

FlacAssembled assembleFlac (const std::uint8_t* data, std::size_t size)
{
    const auto& sources = encodes();
    Recipe recipe (data, size);
    std::vector<Part> parts;
    FlacAssembled out;
    // The first byte: whether the file starts with a header, or with frames
    // alone; from 0xF4 on also which damage a frame takes (below 0xF4, as in
    // every earlier recipe: a byte flipped), and then at once which frame
    // and where in it.
    const auto lead = recipe.below (256);
    const auto damage = lead >= 0xf4 ? static_cast<Damage> ((lead - 0xf0) / 4) : Damage::flipped;
    std::size_t which = 0, where = 0;
    if (damage != Damage::flipped)
    {
        which = recipe.below (256);
        where = recipe.below (256) * 256;
        where += recipe.below (256);
    }
    if (lead % 4 != 0)
        parts.push_back ({ recipe.below (4), 0, true });
    while (recipe.more() && parts.size() < 160)
    {
        const auto e = recipe.below (static_cast<unsigned> (sources.size()));
        const auto op = recipe.below (8);
        if (op == 0)
        {
            parts.push_back ({ e, 0, true });
            out.recipe += " header " + std::to_string (e);
            continue;
        }
        const auto count = sources[e].count();
        const auto from = recipe.below (static_cast<unsigned> (count));
        const auto length = 1 + recipe.below (op == 1 ? 40 : 10);
        const auto number = op == 2 ? static_cast<std::int64_t> (recipe.below (200)) : std::int64_t { -1 };
        for (std::size_t k = from; k < std::min<std::size_t> (count, from + length); ++k)
            parts.push_back ({ e, k, false, number < 0 ? -1 : number + static_cast<std::int64_t> (k - from) });
        out.recipe += " frames " + std::to_string (e) + ":" + std::to_string (from) + "+" + std::to_string (length)
                      + (number >= 0 ? "#" + std::to_string (number) : "");
    }

    // At most one frame damaged. A byte flipped: in its header only where it
    // stands between its own neighbours as encoded, so that the numbers
    // either side tell its place; in its audio (or CRC) anywhere.
    std::optional<std::size_t> damaged;
    std::size_t offset = 0;
    std::vector<std::size_t> frames;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (! parts[i].header)
            frames.push_back (i);
    if (! frames.empty() && (damage != Damage::flipped || recipe.below (2) == 0))
    {
        const auto i = frames[damage != Damage::flipped ? which % frames.size() : recipe.below (static_cast<unsigned> (frames.size()))];
        const auto& part = parts[i];
        const auto frame = sources[part.encode].frame (part.k);
        if (damage != Damage::flipped)
            offset = where % frame.size();
        else
        {
            const auto headerBytes = test::flac::headerLength (frame);
            const auto neighbour = [&] (std::size_t j, std::size_t k) {
                return j < parts.size() && ! parts[j].header && parts[j].encode == part.encode && parts[j].k == k && parts[j].number < 0;
            };
            const bool inPlace = part.number < 0 && part.k > 0 && i > 0 && neighbour (i - 1, part.k - 1) && neighbour (i + 1, part.k + 1);
            const auto at = recipe.below (static_cast<unsigned> (frame.size()));
            offset = inPlace || at >= headerBytes ? at : headerBytes + at % (frame.size() - headerBytes);
        }
        damaged = i;
        static constexpr const char* names[] = { " damaged ", " look-alike ", " junk for ", " cut in " };
        out.recipe += names[static_cast<int> (damage)] + std::to_string (i) + "@" + std::to_string (offset);
    }

    std::size_t smallest = SIZE_MAX; // of the frames so far
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        const auto& part = parts[i];
        const auto& e = sources[part.encode];
        const auto before = out.answer.bytes().size();
        if (part.header)
        {
            out.answer.header (e);
            continue;
        }
        if (damaged != i || damage == Damage::flipped)
        {
            if (damaged == i)
                out.answer.damaged (e, part.k, offset, Assembly::Lost::either);
            else
                out.answer.frames (e, part.k, part.k + 1, part.number);
            smallest = std::min (smallest, out.answer.bytes().size() - before);
            continue;
        }
        const auto frame = e.frame (part.k);
        if (damage == Damage::lookAlike)
        {
            // The frame of its number, whose audio holds the next one's header.
            const auto& lookAlike = headersInAudio();
            const auto number = part.number >= 0 ? part.number : static_cast<std::int64_t> (part.k);
            const auto k = static_cast<std::size_t> (number) % lookAlike.count();
            out.answer.frames (lookAlike, k, k + 1, k == static_cast<std::size_t> (number) ? -1 : number);
        }
        else if (damage == Damage::junk)
        {
            // Too few to hold a frame (no 0xFF, so no header either).
            const auto count = 1 + offset % std::max<std::size_t> (1, std::min (smallest, frame.size()) - 1);
            std::vector<unsigned char> junk (count);
            for (std::size_t j = 0; j < count; ++j)
                junk[j] = static_cast<unsigned char> ((j * 37 + offset) & 0x7f);
            out.answer.bytes (junk);
        }
        else
        {
            // The file ends inside the frame, at a point its CRC-16 does not
            // hold up to (or it would end a frame there).
            auto cut = 1 + offset % (frame.size() - 1);
            while (cut > 0 && test::flac::crc16 (frame.data(), cut) == 0)
                --cut;
            out.answer.bytes ({ frame.begin(), frame.begin() + static_cast<long> (cut) });
            break;
        }
    }
    return out;
}

std::string checkAssembled (const FlacAssembled& assembled, std::int64_t lengthAtOpen, const std::vector<std::vector<float>>& samples,
                            std::int64_t frames)
{
    if (lengthAtOpen != frames)
        return "the length at open is " + std::to_string (lengthAtOpen) + ", the forward decode gave " + std::to_string (frames);
    const auto channels = samples.size();
    std::vector<float> interleaved (static_cast<size_t> (frames) * channels);
    for (size_t c = 0; c < channels; ++c)
        for (std::int64_t i = 0; i < frames; ++i)
            interleaved[static_cast<size_t> (i) * channels + c] = samples[c][static_cast<size_t> (i)];
    return assembled.answer.check (interleaved.data(), frames, static_cast<unsigned> (channels));
}
} // namespace talvery::fuzz
