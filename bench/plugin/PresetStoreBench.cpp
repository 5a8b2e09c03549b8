#include "core/PresetStore.h"

#include <benchmark/benchmark.h>

namespace
{
// Message-thread file work, no target: a baseline for reading one preset file's
// text (pre-scan, JSON parse, checks, base64, state blob and foundation record).
void presetDecode (benchmark::State& state)
{
    const juce::String text = talvery::PresetStore::encode (talvery::PresetStore::factory (295));
    talvery::Preset preset;
    for (auto _ : state)
    {
        const auto result = talvery::PresetStore::decode (text, preset);
        benchmark::DoNotOptimize (result.wasOk());
    }
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * static_cast<std::int64_t> (text.getNumBytesAsUTF8()));
}
BENCHMARK (presetDecode)->Unit (benchmark::kMicrosecond)->MinTime (0.5);

// The writer's side: the factory record to its one-line JSON text.
void presetEncode (benchmark::State& state)
{
    const auto preset = talvery::PresetStore::factory (295);
    for (auto _ : state)
        benchmark::DoNotOptimize (talvery::PresetStore::encode (preset).length());
}
BENCHMARK (presetEncode)->Unit (benchmark::kMicrosecond)->MinTime (0.5);
} // namespace
