#include "core/FactoryPresets.h"
#include "core/Processor.h"

#include "support/BenchSignals.h"
#include "support/ProcessorBlocks.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int blocksPerMinute = static_cast<int> (60.0 * rate) / block; // 5625

// What a host pays to create and destroy one instance: buses, the 282 host
// parameters, the interface state and the engine allocation.
void constructAndDestroy (benchmark::State& state)
{
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        benchmark::DoNotOptimize (processor.get());
    }
}
BENCHMARK (constructAndDestroy)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// 60 s of 48 kHz stereo in 512-sample blocks through processBlock (factory preset 0).
void processorMinute (benchmark::State& state)
{
    talvery::Processor processor;
    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);
    const auto input = talvery::bench::voiceLikeInput (rate);
    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), block);
    juce::MidiBuffer midi;
    std::size_t position = 0;
    for (auto _ : state)
        talvery::bench::processLooped (processor, buffer, midi, input, position, blocksPerMinute);
    state.counters["realtime_x"] = benchmark::Counter (static_cast<double> (state.iterations()) * 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK (processorMinute)->Unit (benchmark::kMillisecond)->MinTime (5.0);

// The same minute through the engine alone: its setState per block and its
// tick per sample, as the processor calls them. The difference to
// processorMinute is the processor's own cost.
void engineMinute (benchmark::State& state)
{
    auto engine = std::make_unique<talvery::dsp::VocalEngine>();
    const auto preset = talvery::ui::factoryState (0);
    if (! engine->prepare (rate, preset, {}))
    {
        state.SkipWithError ("prepare failed");
        return;
    }
    const auto input = talvery::bench::voiceLikeInput (rate);
    std::vector<float> left (block), right (block);
    std::size_t position = 0;
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerMinute; ++b)
        {
            engine->setState (preset, {});
            for (int i = 0; i < block; ++i)
            {
                float l = input[position + static_cast<std::size_t> (i)], r = l;
                engine->tick (l, r, 0.0f, false, false);
                left[static_cast<std::size_t> (i)] = l;
                right[static_cast<std::size_t> (i)] = r;
            }
            position = (position + block) % (input.size() - block);
            benchmark::ClobberMemory();
        }
    }
    state.counters["realtime_x"] = benchmark::Counter (static_cast<double> (state.iterations()) * 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK (engineMinute)->Unit (benchmark::kMillisecond)->MinTime (5.0);

// A parked processor: what a block costs while the engine is being rebuilt.
void parkedMinute (benchmark::State& state)
{
    talvery::Processor processor;
    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);
    processor.processingMode.store (2);
    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), block);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerMinute; ++b)
        {
            buffer.setSample (0, 0, 0.5f);
            processor.processBlock (buffer, midi);
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK (parkedMinute)->Unit (benchmark::kMillisecond);
} // namespace
