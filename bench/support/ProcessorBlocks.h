#pragma once

// Feeding a processor a looped mono input through processBlock, as the
// processor benchmarks do.
#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace talvery::bench
{
// `blocks` blocks of the buffer's size, the input copied to every channel from
// `position` on (wrapping before the input's end); advances `position`.
inline void processLooped (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                           const std::vector<float>& input, std::size_t& position, int blocks)
{
    const int size = buffer.getNumSamples();
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, input.data() + position, size);
        position = (position + static_cast<std::size_t> (size)) % (input.size() - static_cast<std::size_t> (size));
        processor.processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }
}
} // namespace talvery::bench
