/*
 * Finds and parses FLAC frame headers without libFLAC, believing a header only once its CRC-8
 * matches, and reads metadata block headers. It also computes the frame CRC-16 eight bytes at a
 * time. findFrameHeader jumps between 0xff bytes and tries each one with readFrameHeader. crc16
 * takes a running value, so a frame can be checked in pieces.
 */
#include "recording/decoding/FlacFrameHeaders.h"

#include <array>
#include <cstring>

namespace talvery::recording::flac
{
namespace
{
// crc16Tables[k][b]: the CRC-16 of byte b followed by k zero bytes, so that
// eight bytes are taken at once.
constexpr auto crc16Tables = [] {
    std::array<std::array<std::uint16_t, 256>, 8> tables {};
    for (unsigned int b = 0; b < 256; ++b)
    {
        // The CRC-16 with polynomial 0x8005, most significant bit first, starting from 0.
        unsigned int crc = b << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = ((crc << 1) ^ ((crc & 0x8000) != 0 ? 0x8005 : 0)) & 0xffff;
        tables[0][b] = static_cast<std::uint16_t> (crc);
    }
    for (size_t k = 1; k < tables.size(); ++k)
        for (unsigned int b = 0; b < 256; ++b)
        {
            const unsigned int before = tables[k - 1][b];
            // Feeding one zero byte into the CRC of table k - 1 gives table k.
            tables[k][b] = static_cast<std::uint16_t> (((before << 8) ^ tables[0][before >> 8]) & 0xffff);
        }
    return tables;
}();
} // namespace

// libFLAC has no call that reads a header alone (each reads on into the
// frame and searches past a bad one, which makes a scan of damage
// quadratic), so the frames are found here and libFLAC is handed only them.
std::optional<FrameHeader> readFrameHeader (const unsigned char* b, std::int64_t size) noexcept
{
    // The sync is 0xff then 0xf8 or 0xf9; the low bit marks variable block sizes.
    if (size < 6 || b[0] != 0xff || (b[1] & 0xfe) != 0xf8)
        return std::nullopt;
    const int blockCode = b[2] >> 4, rateCode = b[2] & 0x0f, channelCode = b[3] >> 4, bitsCode = (b[3] >> 1) & 7;
    // Reserved codes are refused. Rate code 0 and depth code 0 pass and give 0.
    if (blockCode == 0 || rateCode == 15 || channelCode > 10 || bitsCode == 3 || (b[3] & 1) != 0)
        return std::nullopt;
    const bool variable = (b[1] & 1) != 0;
    int more = 0; // bytes after the number's lead
    // Counts the lead's one bits after the first; for example, 0xE5 gives more = 2. A lead of 0xFF
    // is refused.
    if (b[4] >= 0x80)
        for (more = 1; (b[4] & (0x40 >> more)) != 0; ++more)
            if (more == 6)
                return std::nullopt;
    // A frame number has at most 31 bits: libFLAC refuses the 7-byte form.
    if (more == 6 && ! variable)
        return std::nullopt;
    const int blockBytes = blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    const int rateBytes = rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0;
    // Four fixed bytes, the lead, the continuation bytes, any block-size and rate bytes, then the
    // CRC-8. For example, a fixed-size header with number 0, block code 12 and rate code 9 is 6
    // bytes.
    const std::int64_t length = 5 + more + blockBytes + rateBytes + 1;
    if (length > size)
        return std::nullopt;
    unsigned int crc = 0;
    // The CRC-8 uses polynomial 0x07 over every byte but the last, which must equal it.
    for (std::int64_t i = 0; i + 1 < length; ++i)
    {
        crc ^= b[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = ((crc << 1) ^ ((crc & 0x80) != 0 ? 0x07 : 0)) & 0xff;
    }
    if (crc != b[length - 1])
        return std::nullopt;

    FrameHeader header;
    header.variable = variable;
    // The lead keeps 0x3f >> more bits, so 0xE5 gives 5; each continuation byte, which must be
    // 10xxxxxx, adds 6 bits.
    header.number = more == 0 ? b[4] : b[4] & (0x3f >> more);
    for (int i = 5; i < 5 + more; ++i)
    {
        if ((b[i] & 0xc0) != 0x80)
            return std::nullopt;
        header.number = (header.number << 6) | (b[i] & 0x3f);
    }
    const int at = 5 + more; // the block size and rate that follow the number
    // Codes 2 to 5 give 576 to 4608, and codes 8 to 15 give 256 to 32768. Codes 6 and 7 store the
    // size minus one.
    if (blockCode == 1)
        header.blocksize = 192;
    else if (blockCode <= 5)
        header.blocksize = 576u << (blockCode - 2);
    else if (blockCode <= 7)
        header.blocksize = (blockCode == 6 ? b[at] : (b[at] << 8) | b[at + 1]) + 1u;
    else
        header.blocksize = 256u << (blockCode - 8);
    static constexpr unsigned int rates[] = { 0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000 };
    const auto* rate = b + at + blockBytes;
    // Code 12 stores kHz, code 13 stores Hz, and code 14 stores tens of Hz.
    header.sampleRate = rateCode < 12   ? rates[rateCode]
                        : rateCode == 12 ? rate[0] * 1000u
                                         : ((rate[0] << 8) | rate[1]) * (rateCode == 13 ? 1u : 10u);
    // Codes 8 to 10 are two-channel stereo codings.
    header.channels = channelCode < 8 ? static_cast<unsigned int> (channelCode) + 1 : 2;
    static constexpr unsigned int depths[] = { 0, 8, 12, 0, 16, 20, 24, 32 };
    header.bits = depths[bitsCode];
    return header;
}

std::int64_t findFrameHeader (const unsigned char* bytes, std::int64_t from, std::int64_t last, std::int64_t size,
                              FrameHeader& header) noexcept
{
    for (auto i = from; i < last;)
    {
        // Only offsets before `last` are tried as a header's start, but a header may use bytes up
        // to `size`.
        const void* hit = std::memchr (bytes + i, 0xff, static_cast<size_t> (last - i));
        if (hit == nullptr)
            return -1;
        i = static_cast<const unsigned char*> (hit) - bytes;
        if (const auto found = readFrameHeader (bytes + i, size - i))
        {
            header = *found;
            return i;
        }
        ++i;
    }
    return -1;
}

std::int64_t metadataBlockLength (const unsigned char* b, bool& last) noexcept
{
    last = (b[0] & 0x80) != 0;
    // Needs four readable bytes. For example, 0x80 00 00 22 is the last block, with 4 + 34 = 38
    // bytes.
    return 4 + ((static_cast<std::int64_t> (b[1]) << 16) | (b[2] << 8) | b[3]);
}

std::uint16_t crc16 (const unsigned char* bytes, std::int64_t count, std::uint16_t crc) noexcept
{
    const auto& t = crc16Tables;
    unsigned int c = crc;
    // Takes eight bytes at once: the running CRC's two bytes fold into the first two input bytes,
    // and each byte is looked up in the table for the zero bytes that follow it in the group.
    for (; count >= 8; count -= 8, bytes += 8)
        c = t[7][bytes[0] ^ (c >> 8)] ^ t[6][bytes[1] ^ (c & 0xff)] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^ t[3][bytes[4]] ^ t[2][bytes[5]]
            ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    // The remaining bytes, fewer than eight, go one at a time. Passing the result back in as crc
    // continues the same CRC over the next piece.
    for (; count > 0; --count, ++bytes)
        c = ((c << 8) & 0xffff) ^ t[0][bytes[0] ^ (c >> 8)];
    return static_cast<std::uint16_t> (c);
}
} // namespace talvery::recording::flac
