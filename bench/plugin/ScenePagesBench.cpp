// What one editor tick costs the multi-person page (`refresh`) and the spatial
// rack (`sync`).
#include "core/Processor.h"
#include "pages/MultiPersonScenePage.h"
#include "pages/SpatialRack.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace talvery;

// Out of line so that callgrind can count one call (--toggle-collect=*refreshOnce*).
[[gnu::noinline]] void refreshOnce (ui::MultiPersonScenePage& page) { page.refresh(); }

[[gnu::noinline]] void syncRackOnce (ui::SpatialRack& rack) { rack.sync(); }

// Eight lanes while the scene runs; argument 1: the lane peaks move every
// tick, so every level text changes; argument 0: nothing changes (the page
// still feeds its meters, which decay).
void BM_MultiPersonRefresh (benchmark::State& bench)
{
    ui::Look look;
    Processor processor;
    scene::Settings settings;
    settings.enabled = true;
    settings.count = 8;
    for (std::uint32_t i = 0; i < scene::laneCount; ++i)
        settings.lanes[i].input = i;
    processor.storeMultiPersonSettings (settings);
    processor.hostSampleRate.store (48000.0);
    processor.multiPersonActive.store (true);
    ui::MultiPersonScenePage page (processor, [] (int, int, juce::Component&) {});
    page.setLookAndFeel (&look);
    page.setBounds (0, 0, 1232, 600);
    const bool moving = bench.range (0) != 0;
    int tick = 0;
    for (auto _ : bench)
    {
        if (moving)
        {
            ++tick;
            for (std::size_t i = 0; i < processor.lanePeaks.size(); ++i)
                processor.lanePeaks[i].store ((float) ((tick + (int) i) % 50) / 50.0f);
        }
        refreshOnce (page);
    }
    page.setLookAndFeel (nullptr);
}
BENCHMARK (BM_MultiPersonRefresh)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

// The rack's sync: argument 0 with the state unchanged, 1 with every rack key
// moving between two states (a preset load or an undo each tick).
void BM_SpatialRackSync (benchmark::State& bench)
{
    ui::Look look;
    ui::State state, other;
    for (const auto& row : ui::specifications())
        if (ui::belongsTo (row.key, ui::Section::spatial))
            other.set (row.key, row.defaultValue == row.maximum ? row.minimum : row.maximum);
    ui::SpatialRack rack (state, [] (ui::Key, float) {}, [] (const ui::State&) {});
    rack.setLookAndFeel (&look);
    rack.setBounds (0, 0, 1160, 235);
    const bool moving = bench.range (0) != 0;
    for (auto _ : bench)
    {
        if (moving)
            std::swap (state, other);
        syncRackOnce (rack);
    }
    rack.setLookAndFeel (nullptr);
}
BENCHMARK (BM_SpatialRackSync)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace
