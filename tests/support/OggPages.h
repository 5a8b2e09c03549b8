#pragma once

// The pages of an Ogg stream as libogg's page sync finds them, and a page's
// checksum made good again after its bytes are changed: for the reader's
// tests and its fuzz target, which take Ogg files apart and damage them.
#include <ogg/ogg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace talvery::test::ogg
{
struct Page
{
    std::size_t offset = 0;
    std::size_t size = 0;
    std::int64_t granule = -1;
};

inline std::vector<Page> pages (const void* bytes, std::size_t size)
{
    std::vector<Page> found;
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    char* buffer = ogg_sync_buffer (&sync, static_cast<long> (size));
    std::memcpy (buffer, bytes, size);
    ogg_sync_wrote (&sync, static_cast<long> (size));
    std::size_t offset = 0;
    for (;;)
    {
        ogg_page page;
        const long result = ogg_sync_pageseek (&sync, &page);
        if (result == 0)
            break;
        if (result > 0)
            found.push_back ({ offset, static_cast<std::size_t> (result), ogg_page_granulepos (&page) });
        offset += static_cast<std::size_t> (std::labs (result));
    }
    ogg_sync_clear (&sync);
    return found;
}

// Sets the checksum of `page`, whose bytes `bytes` holds, to what they say.
inline void setChecksum (void* bytes, const Page& page)
{
    auto* header = static_cast<unsigned char*> (bytes) + page.offset;
    const long headerBytes = 27 + header[26];
    ogg_page og { header, headerBytes, header + headerBytes, static_cast<long> (page.size) - headerBytes };
    ogg_page_checksum_set (&og);
}

// Sets the page number of `page` to `sequence`, and its checksum so.
inline void setSequence (void* bytes, const Page& page, std::uint32_t sequence)
{
    auto* header = static_cast<unsigned char*> (bytes) + page.offset;
    for (int i = 0; i < 4; ++i)
        header[18 + i] = static_cast<unsigned char> (sequence >> (8 * i));
    setChecksum (bytes, page);
}

// Sets the granule position of `page` to `granule`, and its checksum so.
inline void setGranule (void* bytes, const Page& page, std::int64_t granule)
{
    auto* header = static_cast<unsigned char*> (bytes) + page.offset;
    for (int i = 0; i < 8; ++i)
        header[6 + i] = static_cast<unsigned char> (static_cast<std::uint64_t> (granule) >> (8 * i));
    setChecksum (bytes, page);
}
} // namespace talvery::test::ogg
