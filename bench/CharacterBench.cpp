#include "effects/Character.h"
#include "effects/VoiceLayers.h"

#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

// "core_share" is the seconds of one core spent per second of 48 kHz stereo
// audio (0.004 = 4 ms/s).
namespace
{
using namespace talvery;

constexpr double rate = 48000.0;
constexpr int block = 512;

// One character pair at the registry defaults (type 0, drive 25 %, texture
// 35 %, depth 45 %, detail on), on stereo input (unlinked) or mono (linked).
void characterPair (benchmark::State& bench, bool stereo)
{
    std::array<dsp::Character, 2> pair;
    for (auto& c : pair)
        c.prepare (rate);
    bool link = true;
    const auto input = talvery::bench::voiceLikeInput (rate);
    // Half a second first, so the detail fade has settled.
    for (std::size_t i = 0; i < input.size() / 2; ++i)
        dsp::Character::tickPair (pair, link, { input[i], stereo ? 0.8f * input[i] : input[i] }, 0, 0.25f, 0.35f,
                                  0.45f, true);
    std::size_t position = 0;
    for (auto _ : bench)
    {
        for (int i = 0; i < block; ++i)
        {
            const float l = input[position];
            const float r = stereo ? 0.8f * l : l;
            position = position + 1 == input.size() ? 0 : position + 1;
            benchmark::DoNotOptimize (dsp::Character::tickPair (pair, link, { l, r }, 0, 0.25f, 0.35f, 0.45f, true));
        }
    }
    talvery::bench::reportCoreShare (bench, block, rate);
}

void characterPairStereo (benchmark::State& bench)
{
    characterPair (bench, true);
}
BENCHMARK (characterPairStereo)->Unit (benchmark::kMicrosecond);

void characterPairMonoLinked (benchmark::State& bench)
{
    characterPair (bench, false);
}
BENCHMARK (characterPairMonoLinked)->Unit (benchmark::kMicrosecond);

// The voice layers in one settled mode (argument 0-4), or off (argument -1).
void voiceLayers (benchmark::State& bench)
{
    const auto mode = static_cast<int> (bench.range (0));
    dsp::VoiceLayers layers;
    layers.prepare (rate);
    layers.mode = mode < 0 ? 0 : mode;
    layers.mixTarget = mode < 0 ? 0.0f : 0.6f;
    layers.toneTarget = layers.responseTarget = 0.5f;
    layers.reset();
    const auto input = talvery::bench::voiceLikeInput (rate);
    // Half a second first, so the mix has reached its target.
    for (std::size_t i = 0; i < input.size() / 2; ++i)
    {
        float l = input[i], r = 0.8f * l;
        layers.tick (l, r);
    }
    std::size_t position = 0;
    for (auto _ : bench)
    {
        for (int i = 0; i < block; ++i)
        {
            float l = input[position], r = 0.8f * l;
            position = position + 1 == input.size() ? 0 : position + 1;
            layers.tick (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    talvery::bench::reportCoreShare (bench, block, rate);
}
BENCHMARK (voiceLayers)->Unit (benchmark::kMicrosecond)->DenseRange (-1, 4);

// A mode crossfade held open: two modes (arguments) render on every sample;
// the weights are put back to an even split before each block.
void voiceLayersCrossfade (benchmark::State& bench)
{
    const auto from = static_cast<std::size_t> (bench.range (0));
    const auto to = static_cast<std::size_t> (bench.range (1));
    dsp::VoiceLayers layers;
    layers.prepare (rate);
    layers.mode = static_cast<int> (to);
    layers.mixTarget = 0.6f;
    layers.toneTarget = layers.responseTarget = 0.5f;
    layers.reset();
    const auto input = talvery::bench::voiceLikeInput (rate);
    std::size_t position = 0;
    for (auto _ : bench)
    {
        layers.weights.fill (0.0f);
        layers.weights[from] = 0.5f;
        layers.weights[to] = 0.5f;
        layers.switching = 1;
        for (int i = 0; i < block; ++i)
        {
            float l = input[position], r = 0.8f * l;
            position = position + 1 == input.size() ? 0 : position + 1;
            layers.tick (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    talvery::bench::reportCoreShare (bench, block, rate);
}
BENCHMARK (voiceLayersCrossfade)->Unit (benchmark::kMicrosecond)->Args ({ 0, 1 })->Args ({ 1, 3 })->Args ({ 2, 4 });
} // namespace
