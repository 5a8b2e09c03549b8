// The state-container reader and writer alone, without JUCE: the fuzz seeds
// survive write, read, write, and the size boundaries of each form hold.
#include "core/Foundation.h"
#include "core/ProcessorState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace talvery
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

Bytes seed (const std::string& name)
{
    std::ifstream in (std::string (TALVERY_SPEC_FIXTURES) + "/../fuzz/seeds/" + name, std::ios::binary);
    EXPECT_TRUE (in.good()) << name;
    return Bytes (std::istreambuf_iterator<char> (in), {});
}

bool read (const Bytes& b, RestoredState& out) { return readProcessorState (b.data(), static_cast<int> (b.size()), out); }

void putWord (Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (v >> (8 * i));
}

TEST (ProcessorStateReader, SeedsSurviveWriteReadWrite)
{
    struct Case
    {
        const char* name;
        std::size_t size;
        bool legacy;
        bool enabled;
    };
    for (const auto& c : { Case { "bare-record", 40, true, false }, Case { "version-1", 520, true, false },
                           Case { "version-2", 1420, false, false }, Case { "version-3", 1592, false, true } })
    {
        SCOPED_TRACE (c.name);
        const auto bytes = seed (c.name);
        ASSERT_EQ (bytes.size(), c.size);
        RestoredState first;
        ASSERT_TRUE (read (bytes, first));
        EXPECT_EQ (first.legacy, c.legacy);
        EXPECT_EQ (first.settings.enabled, c.enabled);

        const auto written = writeProcessorState (first.parameters, first.state, first.settings);
        EXPECT_EQ (written.size(), c.enabled ? 1592u : 1420u);
        RestoredState second;
        ASSERT_TRUE (read (written, second));
        EXPECT_FALSE (second.legacy);
        EXPECT_EQ (second.parameters.inputGainDb, first.parameters.inputGainDb);
        EXPECT_EQ (second.parameters.outputGainDb, first.parameters.outputGainDb);
        EXPECT_EQ (second.parameters.bypass, first.parameters.bypass);
        EXPECT_TRUE (second.state == first.state);
        EXPECT_TRUE (second.settings.lanes == first.settings.lanes);
        EXPECT_EQ (second.settings.count, first.settings.count);
        EXPECT_EQ (writeProcessorState (second.parameters, second.state, second.settings), written);
        if (c.size >= 1420)
            EXPECT_EQ (written, bytes); // the current writer's own output, byte for byte
    }
}

TEST (ProcessorStateReader, SizeBoundaries)
{
    const auto v3 = seed ("version-3");
    RestoredState out;
    // Version 3 needs 244 bytes at least (a 16-byte blob); below that no blob is read.
    Bytes small (243, 0);
    std::memcpy (small.data(), v3.data(), 56);
    putWord (small, 4, 3);
    putWord (small, 8, 243);
    putWord (small, 56, 15);
    EXPECT_FALSE (read (small, out));
    // 72 bytes is the smallest container considered; 41..71 and 0..39 never are.
    for (int size : { 0, 1, 39, 41, 71 })
        EXPECT_FALSE (readProcessorState (v3.data(), size, out)) << size;
    EXPECT_FALSE (readProcessorState (v3.data(), -5, out));
    // Any L other than size - 228, including one that would wrap, is refused.
    for (std::uint32_t l : { 0u, 1363u, 1365u, 0xFFFFFFFFu, 0xFFFFFF1Cu })
    {
        Bytes b = v3;
        putWord (b, 56, l);
        EXPECT_FALSE (read (b, out)) << l;
    }
    // A scene count of 0 or 9 is read as it stands and fails validation.
    for (std::uint32_t count : { 0u, 9u })
    {
        Bytes b = v3;
        putWord (b, 60 + 1364 + 4, count);
        EXPECT_FALSE (read (b, out)) << count;
    }
    // A preset of 352 is valid, 353 not.
    Bytes b = v3;
    putWord (b, 60 + 1364 + 8 + 4, 352);
    EXPECT_TRUE (read (b, out));
    EXPECT_EQ (out.settings.lanes[0].preset, 352u);
    putWord (b, 60 + 1364 + 8 + 4, 353);
    EXPECT_FALSE (read (b, out));
}
} // namespace
} // namespace talvery
