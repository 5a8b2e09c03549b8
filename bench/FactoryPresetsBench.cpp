/*
 * Times building each factory preset state in turn, cycling through all factoryPresetCount
 * indices, and walking from preset to neighbour with adjacentFactoryPreset starting at index 291.
 */
#include "core/FactoryPresets.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace talvery::ui;

// The whole library, one preset per iteration: items/s is presets built per second.
void factoryStateAllIndices (benchmark::State& bench)
{
    int index = 0;
    for (auto _ : bench)
    {
        State s = factoryState (index);
        benchmark::DoNotOptimize (s);
        index = index == factoryPresetCount - 1 ? 0 : index + 1;
    }
    bench.SetItemsProcessed (bench.iterations());
}
BENCHMARK (factoryStateAllIndices);

void adjacentFactoryPresetWalk (benchmark::State& bench)
{
    int index = 291;
    for (auto _ : bench)
    {
        // Each result feeds the next call, so the walk follows wherever the function leads.
        index = adjacentFactoryPreset (index, true);
        benchmark::DoNotOptimize (index);
    }
}
BENCHMARK (adjacentFactoryPresetWalk);
} // namespace
