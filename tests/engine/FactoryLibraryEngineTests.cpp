#include "core/FactoryPresets.h"
#include "engine/VocalEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace
{
using namespace talvery;

// Every factory preset prepares the voice engine and turns a second of noise into
// finite, audible output, so no preset drives a module into a state it cannot process
// or mutes the voice; a preset that needs MIDI gets a held chord. The library is split
// into blocks of 40 presets so that each test stays short.
class FactoryLibraryEngine : public ::testing::TestWithParam<int>
{
};

TEST_P (FactoryLibraryEngine, EveryPresetProcessesASecondOfNoise)
{
    constexpr double rate = 16000.0;
    auto engine = std::make_unique<dsp::VocalEngine>();
    const int first = GetParam();
    for (int index = first; index < first + 40 && index < ui::factoryPresetCount; ++index)
    {
        const ui::State state = ui::factoryState (index);
        ASSERT_TRUE (engine->prepare (rate, state, {})) << index;
        if (ui::factoryEntries()[static_cast<std::size_t> (index)].midiRequired)
            for (int note : { 48, 55, 60, 64 })
                engine->deliverMidi (0x90, note, 100);
        std::uint32_t x = 0x2468aceu + static_cast<std::uint32_t> (index);
        bool finite = true;
        double energy = 0.0;
        for (int i = 0; i < static_cast<int> (rate); ++i)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const float v = 0.25f * (static_cast<float> (x >> 8) * 0x1.0p-23f - 1.0f);
            float left = v, right = v;
            engine->tick (left, right, v, true, false);
            finite = finite && std::isfinite (left) && std::isfinite (right);
            energy += static_cast<double> (left) * left;
        }
        EXPECT_TRUE (finite) << index;
        EXPECT_TRUE (std::isfinite (energy)) << index;
        EXPECT_GT (std::sqrt (energy / rate), 1.0e-3) << index << " is silent";
    }
}

INSTANTIATE_TEST_SUITE_P (Blocks, FactoryLibraryEngine, ::testing::Range (0, ui::factoryPresetCount, 40));
} // namespace
