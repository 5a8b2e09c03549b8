#include "FlacAssembly.h"

#include <algorithm>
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
    // The first part: a header, or frames alone.
    if (recipe.below (4) != 0)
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

    // At most one frame damaged: its header only where it stands between its
    // own neighbours as encoded, so that the numbers either side tell its
    // place; its audio (or CRC) anywhere.
    std::optional<std::size_t> damaged;
    std::size_t offset = 0;
    std::vector<std::size_t> frames;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (! parts[i].header)
            frames.push_back (i);
    if (! frames.empty() && recipe.below (2) == 0)
    {
        const auto i = frames[recipe.below (static_cast<unsigned> (frames.size()))];
        const auto& part = parts[i];
        const auto frame = sources[part.encode].frame (part.k);
        const auto headerBytes = test::flac::headerLength (frame);
        const auto neighbour = [&] (std::size_t j, std::size_t k) {
            return j < parts.size() && ! parts[j].header && parts[j].encode == part.encode && parts[j].k == k && parts[j].number < 0;
        };
        const bool inPlace = part.number < 0 && part.k > 0 && i > 0 && neighbour (i - 1, part.k - 1) && neighbour (i + 1, part.k + 1);
        const auto at = recipe.below (static_cast<unsigned> (frame.size()));
        offset = inPlace || at >= headerBytes ? at : headerBytes + at % (frame.size() - headerBytes);
        damaged = i;
        out.recipe += " damaged " + std::to_string (i) + "@" + std::to_string (offset);
    }

    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        const auto& part = parts[i];
        const auto& e = sources[part.encode];
        if (part.header)
            out.answer.header (e);
        else if (damaged == i)
            out.answer.damaged (e, part.k, offset, Assembly::Lost::either);
        else
            out.answer.frames (e, part.k, part.k + 1, part.number);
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
