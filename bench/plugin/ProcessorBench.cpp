#include "core/Processor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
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

// One pass-through block of 512 stereo samples.
void passThroughBlock (benchmark::State& state)
{
    talvery::Processor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), 512);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (c, i, 0.25f);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (passThroughBlock);
} // namespace
