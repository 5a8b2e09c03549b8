/*
 * Turns the state the host saves into a versioned byte container and reads it back.
 * writeProcessorState lays the container out in this order: a header, the foundation record from
 * encodeState, the ui::encode blob and, only when the scene settings differ from their defaults, a
 * blob size word followed by the scene block. readProcessorState checks the magic, the version,
 * the stored total and the record size before it decodes the same pieces in the same order. Every
 * word goes through putWord and getWord, so the byte order is little-endian on any machine.
 */
#include "core/ProcessorState.h"

#include "core/Foundation.h"
#include "core/StateBlob.h"

#include <cstring>
#include <span>

namespace talvery
{
namespace
{
constexpr std::uint8_t magic[4] = { 'T', 'V', 'U', 'I' };
constexpr std::size_t headerBytes = 16;
// The 16 header bytes are followed by the 40-byte foundation record.
constexpr std::size_t blobOffset = headerBytes + foundationRecordSize; // 56
constexpr std::size_t minimumContainerBytes = 72;
// Header, record, the blob size word and the scene block: 228 bytes besides the blob.
constexpr std::size_t version3Overhead = blobOffset + 4 + sceneBlockBytes;

void putWord (std::uint8_t* at, std::uint32_t word) noexcept
{
    // Least significant byte first, so the stored order does not depend on the host's endianness.
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t> (word >> (8 * i));
}

void putFloat (std::uint8_t* at, float value) noexcept
{
    std::uint32_t word;
    // memcpy moves the float's bit pattern without reading a float through an integer pointer.
    std::memcpy (&word, &value, 4);
    putWord (at, word);
}

std::uint32_t getWord (const std::uint8_t* at) noexcept
{
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
        word |= static_cast<std::uint32_t> (at[i]) << (8 * i);
    return word;
}

float getFloat (const std::uint8_t* at) noexcept
{
    const std::uint32_t word = getWord (at);
    float value;
    std::memcpy (&value, &word, 4);
    return value;
}

// The scene block; false at the first word that is not a flag of 0 or 1.
bool readSceneBlock (const std::uint8_t* at, scene::Settings& settings) noexcept
{
    const auto enabled = getWord (at);
    if (enabled > 1)
        return false;
    settings.enabled = enabled == 1;
    // The count is not range-checked here; readProcessorState refuses bad values afterwards
    // through settings.valid().
    settings.count = getWord (at + 4);
    at += 8;
    for (auto& lane : settings.lanes)
    {
        lane.input = getWord (at);
        lane.preset = getWord (at + 4);
        lane.trim = getFloat (at + 8);
        lane.pan = getFloat (at + 12);
        const auto mute = getWord (at + 16);
        if (mute > 1)
            return false;
        lane.mute = mute == 1;
        // Each lane takes 20 bytes (input, preset, trim, pan, mute). Eight lanes plus the two
        // leading words fill the 168-byte block.
        at += 20;
    }
    return true;
}
} // namespace

bool defaultSceneSettings (const scene::Settings& settings) noexcept
{
    const scene::Settings defaults;
    return settings.enabled == defaults.enabled && settings.count == defaults.count && settings.lanes == defaults.lanes;
}

std::vector<std::uint8_t> writeProcessorState (Parameters parameters, const ui::State& state,
                                               const scene::Settings& settings)
{
    const auto blob = ui::encode (state);
    // With a 100-byte blob, default settings give version 2 at 156 bytes. Other settings give
    // version 3 at 328 bytes, with the blob at offset 60 and the scene block at offset 160.
    const bool withScene = ! defaultSceneSettings (settings);
    const std::size_t total = withScene ? version3Overhead + blob.size() : blobOffset + blob.size();

    std::vector<std::uint8_t> out (total);
    auto* at = out.data();
    std::memcpy (at, magic, 4);
    putWord (at + 4, withScene ? 3u : 2u);
    putWord (at + 8, static_cast<std::uint32_t> (total));
    putWord (at + 12, static_cast<std::uint32_t> (foundationRecordSize));
    const auto record = encodeState (parameters);
    std::memcpy (at + headerBytes, record.data(), record.size());
    at += blobOffset;
    if (withScene)
    {
        putWord (at, static_cast<std::uint32_t> (blob.size()));
        at += 4;
    }
    std::memcpy (at, blob.data(), blob.size());
    at += blob.size();
    if (withScene)
    {
        putWord (at, settings.enabled ? 1u : 0u);
        putWord (at + 4, settings.count);
        at += 8;
        for (const auto& lane : settings.lanes)
        {
            putWord (at, lane.input);
            putWord (at + 4, lane.preset);
            putFloat (at + 8, lane.trim);
            putFloat (at + 12, lane.pan);
            putWord (at + 16, lane.mute ? 1u : 0u);
            at += 20;
        }
    }
    return out;
}

bool readProcessorState (const void* data, int size, RestoredState& out) noexcept
{
    if (data == nullptr || size < 0 || static_cast<std::size_t> (size) > maximumProcessorStateBytes)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto length = static_cast<std::size_t> (size);

    // A payload of exactly the record's size is a bare foundation record. Legacy and the state and
    // settings keep the values the caller preset.
    if (length == foundationRecordSize)
        return decodeState (std::span<const std::uint8_t> (bytes, length), out.parameters);
    if (length < minimumContainerBytes)
        return false;

    if (std::memcmp (bytes, magic, 4) != 0)
        return false;
    const auto version = getWord (bytes + 4);
    if (version < 1 || version > 3 || getWord (bytes + 8) != length || getWord (bytes + 12) != foundationRecordSize)
        return false;
    if (! decodeState (std::span<const std::uint8_t> (bytes + headerBytes, foundationRecordSize), out.parameters))
        return false;
    // Version 1 keeps the legacy mark; versions 2 and 3 clear it.
    out.legacy = version == 1;

    if (version < 3)
        return ui::decode (bytes + blobOffset, length - blobOffset, out.state);

    // Version 3 needs at least 16 bytes beyond the 228 fixed bytes.
    if (length < version3Overhead + 16)
        return false;
    // Compared as size minus the overhead, so a huge L cannot wrap around.
    const auto blobBytes = getWord (bytes + blobOffset);
    if (blobBytes != length - version3Overhead)
        return false;
    if (! ui::decode (bytes + blobOffset + 4, blobBytes, out.state))
        return false;
    // The scene block starts right after the blob. Because blobBytes equals the length minus the
    // overhead, exactly 168 bytes remain for it.
    if (! readSceneBlock (bytes + blobOffset + 4 + blobBytes, out.settings))
        return false;
    // Flags of 0 or 1 alone are not enough; the settings as a whole must also pass their own
    // validity check.
    return out.settings.valid();
}
} // namespace talvery
