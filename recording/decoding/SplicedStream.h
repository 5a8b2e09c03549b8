#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace talvery::recording
{
// A stream made of pieces laid end to end: ranges of another stream, and
// bytes of its own. What a codec library is shown of a file where some bytes
// are left out (junk between MP3 frames) or rewritten (an Ogg page's header).
// A read of the source that fails ends the read short, as the source's does.
class SplicedStream final : public juce::InputStream
{
public:
    explicit SplicedStream (juce::InputStream& sourceStream) : source (sourceStream) {}

    // `length` bytes of the source from `from` on.
    void addRange (std::int64_t from, std::int64_t length)
    {
        if (length <= 0)
            return;
        if (! pieces.empty() && pieces.back().from >= 0 && pieces.back().from + pieces.back().length == from)
            pieces.back().length += length;
        else
            pieces.push_back ({ total, length, from, 0 });
        total += length;
    }

    // Bytes of its own.
    void addBytes (std::vector<unsigned char> bytes)
    {
        if (bytes.empty())
            return;
        const auto length = static_cast<std::int64_t> (bytes.size());
        pieces.push_back ({ total, length, -1, owned.size() });
        owned.push_back (std::move (bytes));
        total += length;
    }

    juce::int64 getTotalLength() override { return total; }
    juce::int64 getPosition() override { return position; }
    bool isExhausted() override { return position >= total; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = std::clamp<std::int64_t> (newPosition, 0, total);
        return true;
    }

    int read (void* destination, int bytes) override
    {
        auto* out = static_cast<char*> (destination);
        int done = 0;
        while (done < bytes && position < total)
        {
            const auto* piece = pieceAt (position);
            const auto into = position - piece->start;
            const int part = static_cast<int> (std::min<std::int64_t> (bytes - done, piece->length - into));
            int got = part;
            if (piece->from < 0)
                std::memcpy (out + done, owned[piece->bytes].data() + into, static_cast<std::size_t> (part));
            else if (! source.setPosition (piece->from + into) || (got = source.read (out + done, part)) <= 0)
                break;
            done += got;
            position += got;
        }
        return done;
    }

private:
    struct Piece
    {
        std::int64_t start = 0;  // in this stream
        std::int64_t length = 0;
        std::int64_t from = -1;  // in the source; -1: bytes of its own
        std::size_t bytes = 0;   // which of them
    };

    const Piece* pieceAt (std::int64_t at) const noexcept
    {
        if (at < 0 || at >= total)
            return nullptr;
        if (cached >= pieces.size() || at < pieces[cached].start || at >= pieces[cached].start + pieces[cached].length)
        {
            const auto after = std::upper_bound (pieces.begin(), pieces.end(), at, [] (std::int64_t a, const Piece& p) { return a < p.start; });
            cached = static_cast<std::size_t> (after - pieces.begin()) - 1;
        }
        return &pieces[cached];
    }

    juce::InputStream& source;
    std::vector<Piece> pieces;
    std::vector<std::vector<unsigned char>> owned;
    std::int64_t total = 0;
    std::int64_t position = 0;
    mutable std::size_t cached = 0;
};
} // namespace talvery::recording
