#include "recording/decoding/AudioDecoder.h"

#include "engine/FloatLanes.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace talvery::recording
{
std::int64_t id3v2Length (const unsigned char* b, std::int64_t size) noexcept
{
    if (size < 10 || std::memcmp (b, "ID3", 3) != 0 || b[3] == 0xff || b[4] == 0xff || ((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0)
        return 0;
    const auto body = (static_cast<std::int64_t> (b[6]) << 21) | (b[7] << 14) | (b[8] << 7) | b[9];
    return 10 + body + ((b[5] & 0x10) != 0 ? 10 : 0);
}

// Run on every sample decoded: the largest magnitude's bits, a max that g++
// vectorises (eight samples an instruction pair in the AVX2 clone). Without
// the sign bit, a float's bits order as its magnitude, with NaN above all.
TALVERY_WIDE_CLONES
bool farOutsideFullScale (const float* samples, std::size_t count) noexcept
{
    constexpr std::int32_t bound = 0x43800000; // 256.0f
    std::int32_t largest = 0;
#pragma GCC unroll 4
    for (std::size_t i = 0; i < count; ++i)
    {
        std::int32_t bits = 0;
        std::memcpy (&bits, samples + i, sizeof bits);
        bits &= 0x7fffffff;
        largest = largest > bits ? largest : bits;
    }
    return largest > bound;
}

namespace streams
{
std::int64_t readUpTo (juce::InputStream& stream, void* destination, std::int64_t count, bool* pastEnd)
{
    // A header whose counts run past the end asks again and again, and a
    // file that grows while it is read (or claims no end) gives no more than
    // it had.
    const auto available = std::max<std::int64_t> (0, stream.getTotalLength() - stream.getPosition());
    if (pastEnd != nullptr && count > available)
        *pastEnd = true;
    count = std::min (count, available);
    auto* out = static_cast<char*> (destination);
    std::int64_t done = 0;
    while (done < count)
    {
        const auto part = static_cast<int> (std::min<std::int64_t> (count - done, INT_MAX));
        const int got = stream.read (out + done, part);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

std::int64_t readAt (juce::InputStream& stream, std::int64_t at, void* destination, std::int64_t count)
{
    return at >= 0 && stream.setPosition (at) ? readUpTo (stream, destination, count) : 0;
}

std::int64_t seekTarget (std::int64_t offset, int whence, std::int64_t current, std::int64_t length) noexcept
{
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = current;
    else if (whence == SEEK_END)
        base = length;
    else if (whence != SEEK_SET)
        return -1;
    std::int64_t target = 0;
    return __builtin_add_overflow (base, offset, &target) || target < 0 ? -1 : target;
}
} // namespace streams
} // namespace talvery::recording
