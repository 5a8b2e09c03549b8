// The multi-person block: eight lanes of factory preset 0 on an eight-channel
// main input at 48 kHz in 512-sample blocks, through processBlock, beside the
// same scene engine ticked alone. The difference is the block's own work.
#include "core/Processor.h"

#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int blocksPerSecond = 94; // 1.0027 s of audio

struct EightLanes
{
    explicit EightLanes (std::uint32_t count = 8)
    {
        auto layout = processor.getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::discreteChannels (8);
        processor.setBusesLayout (layout);
        talvery::scene::Settings scene;
        scene.enabled = true;
        scene.count = count;
        for (std::uint32_t i = 0; i < 8; ++i)
            scene.lanes[i].input = i;
        processor.storeMultiPersonSettings (scene);
        processor.prepareToPlay (rate, block);
        input = talvery::bench::voiceLikeInput (rate);
    }

    // Channel c reads the voice from its own offset.
    float sample (int channel, std::size_t position) const
    {
        return input[(position + static_cast<std::size_t> (channel) * 4801) % input.size()];
    }

    talvery::Processor processor;
    std::vector<float> input;
};

void sceneBlockSecond (benchmark::State& state)
{
    EightLanes lanes (static_cast<std::uint32_t> (state.range (0)));
    if (! lanes.processor.multiPersonActive.load())
    {
        state.SkipWithError ("no scene installed");
        return;
    }
    juce::AudioBuffer<float> buffer (8, block);
    juce::MidiBuffer midi;
    std::size_t position = 0;
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            for (int c = 0; c < 8; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, lanes.sample (c, position + static_cast<std::size_t> (i)));
            position += block;
            lanes.processor.processBlock (buffer, midi);
            benchmark::ClobberMemory();
        }
    }
    talvery::bench::reportCoreShare (state, blocksPerSecond * block, rate);
}
// Eight lanes, the budget at 512 samples; one lane shows the block's own
// work (the same for any count) beside a small tick.
BENCHMARK (sceneBlockSecond)->Arg (8)->Arg (1)->Unit (benchmark::kMillisecond)->MinTime (3.0);

// The installed scene engine alone, fed the same eight sources sample by sample.
void sceneTickSecond (benchmark::State& state)
{
    EightLanes lanes (static_cast<std::uint32_t> (state.range (0)));
    auto* engine = lanes.processor.sceneEngine.get();
    if (engine == nullptr)
    {
        state.SkipWithError ("no scene installed");
        return;
    }
    const juce::ScopedNoDenormals noDenormals;
    juce::AudioBuffer<float> buffer (8, block);
    std::array<float, 8> sources {};
    std::vector<float> left (block), right (block);
    std::size_t position = 0;
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            // The same buffer filling as sceneBlockSecond, so only the block's own work differs.
            for (int c = 0; c < 8; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, lanes.sample (c, position + static_cast<std::size_t> (i)));
            position += block;
            for (int i = 0; i < block; ++i)
            {
                for (int c = 0; c < 8; ++c)
                    sources[static_cast<std::size_t> (c)] = buffer.getSample (c, i);
                float l = 0.0f, r = 0.0f;
                engine->tick (sources, l, r, false, 0.0f, false, 1.0f, nullptr);
                left[static_cast<std::size_t> (i)] = l;
                right[static_cast<std::size_t> (i)] = r;
            }
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }
    }
    talvery::bench::reportCoreShare (state, blocksPerSecond * block, rate);
}
BENCHMARK (sceneTickSecond)->Arg (8)->Arg (1)->Unit (benchmark::kMillisecond)->MinTime (3.0);
} // namespace
