/*
 * Turns a State into a little-endian blob of magic, version, key count, raw float bits and an
 * FNV-1a checksum of all preceding bytes, and reads such blobs back from any listed version.
 * decode checks the header, size, magic and checksum before touching values, then starts from the
 * defaults. It sets keys that changed meaning or that older versions lacked, overlays the stored
 * values, migrates version-specific fields, and accepts the result only if State::valid passes.
 * Older blobs store fewer keys, so every key past their count keeps its default.
 */
#include "core/StateBlob.h"

#include "core/Fnv1a.h"

#include <cmath>
#include <cstring>

namespace talvery::ui
{
namespace
{
struct VersionRow
{
    std::uint32_t version;
    std::uint32_t count;
};

// Every (version, key count) pair ever written; new keys were always appended.
constexpr VersionRow versions[] = {
    { 1, 112 },  { 2, 113 },  { 3, 119 },  { 4, 139 },  { 5, 142 },  { 6, 161 },  { 7, 189 },
    { 8, 231 },  { 9, 242 },  { 10, 244 }, { 11, 251 }, { 12, 253 }, { 13, 255 }, { 14, 279 },
    { 15, 281 }, { 16, 287 }, { 17, 289 }, { 18, 290 }, { 19, 321 }, { 20, 326 }, { 21, 337 },
};

constexpr std::uint8_t magic[4] = { 'Q', 'I', 'U', '1' };

// Assembling the value byte by byte makes the layout little-endian on any host.
std::uint32_t readU32 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
           | (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
}

float readF32 (const std::uint8_t* p) noexcept
{
    const auto bits = readU32 (p);
    float f;
    std::memcpy (&f, &bits, sizeof (f));
    return f;
}

void writeU32 (std::uint8_t* p, std::uint32_t v) noexcept
{
    p[0] = static_cast<std::uint8_t> (v);
    p[1] = static_cast<std::uint8_t> (v >> 8);
    p[2] = static_cast<std::uint8_t> (v >> 16);
    p[3] = static_cast<std::uint8_t> (v >> 24);
}

// Only exact pairs pass, so a known version with a different count is refused. This also bounds
// count to the table's largest value, 337, which keeps the copy loop inside values.
bool knownPair (std::uint32_t version, std::uint32_t count) noexcept
{
    for (const auto& row : versions)
        if (row.version == version && row.count == count)
            return true;
    return false;
}

// The version-12 combined selector: 0..10 signals, 11..18 protocols 1..8.
bool splitVersion12Selector (float stored, float& signal, float& protocol) noexcept
{
    // Refuses NaN, negatives, fractions and values above 18, and such a refusal makes the whole
    // blob fail to decode. For example, 13 gives protocol 3 and signal 0, while 7 gives signal 7
    // and protocol 0.
    if (! std::isfinite (stored) || stored < 0.0f || stored > 18.0f || stored != std::floor (stored))
        return false;
    const int d = static_cast<int> (stored);
    if (d > 10)
    {
        protocol = static_cast<float> (d - 10 < 8 ? d - 10 : 8);
        signal = 0.0f;
    }
    else
    {
        protocol = 0.0f;
        signal = static_cast<float> (d);
    }
    return true;
}
} // namespace

std::vector<std::uint8_t> encode (const State& state)
{
    // 16 bytes of header and checksum plus four per key gives 1364 bytes for 337 keys, with the
    // checksum at offset 1360.
    std::vector<std::uint8_t> blob (16 + 4 * keyCount);
    std::memcpy (blob.data(), magic, 4);
    writeU32 (blob.data() + 4, blobVersion);
    writeU32 (blob.data() + 8, static_cast<std::uint32_t> (keyCount));
    for (std::size_t k = 0; k < keyCount; ++k)
    {
        std::uint32_t bits;
        const float v = state[static_cast<Key> (k)];
        std::memcpy (&bits, &v, sizeof (bits));
        writeU32 (blob.data() + 12 + 4 * k, bits);
    }
    const auto end = 12 + 4 * keyCount;
    writeU32 (blob.data() + end, fnv1a (blob.data(), end));
    return blob;
}

bool decode (const std::uint8_t* data, std::size_t size, State& out)
{
    // The header must be readable before the version and count it holds can be checked.
    if (data == nullptr || size < 16)
        return false;
    const auto version = readU32 (data + 4);
    const auto count = readU32 (data + 8);
    if (! knownPair (version, count))
        return false;
    // The size test uses the count from the header, so it runs only after knownPair has limited
    // count.
    if (size != 16 + 4 * static_cast<std::size_t> (count) || std::memcmp (data, magic, 4) != 0)
        return false;
    const auto end = size - 4;
    if (readU32 (data + end) != fnv1a (data, end))
        return false;

    // Assembled as raw values: stored values are never clamped, and the
    // final validation refuses anything out of range.
    float values[keyCount];
    {
        const State defaults;
        std::memcpy (values, defaults.data(), sizeof (values));
    }
    // These run before the stored values are copied, so a key the old blob does hold gets its
    // stored value instead.
    if (version <= 15)
    {
        values[radioSceneBeepBoost] = 0.0f;
        values[radioSceneCleanBeeps] = 0.0f;
        values[radioSceneBackgroundEnabled] = 1.0f;
    }
    if (version <= 10)
        values[enginePitchMethod] = 0.0f;

    for (std::uint32_t k = 0; k < count; ++k)
        values[k] = readF32 (data + 12 + 4 * k);

    // Runs after the overlay because it splits the stored combined selector into separate signal
    // and protocol keys.
    if (version == 12)
    {
        float signal = 0.0f, protocol = 0.0f;
        if (! splitVersion12Selector (values[radioSceneStart], signal, protocol))
            return false;
        values[radioSceneStart] = signal;
        values[radioSceneStartProtocol] = protocol;
        if (! splitVersion12Selector (values[radioSceneEnd], signal, protocol))
            return false;
        values[radioSceneEnd] = signal;
        values[radioSceneEndProtocol] = protocol;
    }
    // Runs after the overlay, so these override whatever versions up to 4 stored at those keys.
    if (version <= 4)
    {
        values[engineDetailMode] = 0.0f;
        values[vectorLevelComp] = 0.0f;
    }
    if (version <= 6)
    {
        const float recipe = values[recipeIndex];
        float index = 0.0f;
        // For example, a stored recipe of 3.4 gives factory index 3, a NaN or non-positive recipe
        // gives 0, and anything above 352 is capped at 352.
        if (std::isfinite (recipe) && recipe > 0.0f)
            index = roundHalfAway (recipe < 352.0f ? recipe : 352.0f);
        values[factoryIndex] = index;
    }

    State working;
    static_assert (sizeof (State) == sizeof (values));
    // Copied as raw bytes, bypassing set, so validation sees exactly what the blob held.
    std::memcpy (static_cast<void*> (&working), values, sizeof (values));
    if (! working.valid())
        return false;
    out = working;
    return true;
}
} // namespace talvery::ui
