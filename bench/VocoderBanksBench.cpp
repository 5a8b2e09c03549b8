#include "effects/SpeechVocoder.h"
#include "effects/TractTalkbox.h"
#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

// The vocoder's speech bank and talk box, one second of 48 kHz per iteration.
namespace
{
using namespace talvery;

constexpr double rate = 48000.0;

std::vector<float> noiseCarrier (std::size_t n)
{
    std::vector<float> x (n);
    std::uint32_t s = 0x7619ac41u;
    for (auto& v : x)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        v = static_cast<float> (0.5 * (static_cast<double> (s >> 8) * 0x1.0p-23 - 1.0));
    }
    return x;
}

// `instances` speech banks of `bands` channels on the same input: two run
// while the vocoder crossfades between band counts.
void speechBank (benchmark::State& state, int bands, int instances)
{
    const auto voice = bench::harmonicVoice (rate);
    const auto carrier = noiseCarrier (voice.size());
    std::vector<std::unique_ptr<dsp::SpeechVocoder>> banks;
    for (int i = 0; i < instances; ++i)
    {
        banks.push_back (std::make_unique<dsp::SpeechVocoder>());
        banks.back()->prepare (rate);
        banks.back()->configure (bands - 4 * i, 10.0f, 80.0f, 40.0f, 80.0f, 12000.0f, 3.0f);
    }
    for (auto _ : state)
        for (std::size_t i = 0; i < voice.size(); ++i)
        {
            float y = 0.0f;
            for (auto& b : banks)
                y += b->tick (voice[i], carrier[i]);
            benchmark::DoNotOptimize (y);
        }
    bench::reportCoreShare (state, static_cast<double> (voice.size()), rate);
}

void speechBank100 (benchmark::State& state) { speechBank (state, 100, 1); }
void speechBank24 (benchmark::State& state) { speechBank (state, 24, 1); }
void speechBankCrossfade (benchmark::State& state) { speechBank (state, 100, 2); }
BENCHMARK (speechBank100)->Unit (benchmark::kMillisecond);
BENCHMARK (speechBank24)->Unit (benchmark::kMillisecond);
BENCHMARK (speechBankCrossfade)->Unit (benchmark::kMillisecond);

// The talk box analyses a whole window in the one sample that ends a hop, so
// besides the mean it reports the 64-sample blocks that hold an analysis
// (their mean, and the worst block seen, which on a shared machine also
// catches preemption).
void talkbox (benchmark::State& state)
{
    const auto voice = bench::harmonicVoice (rate);
    const auto carrier = noiseCarrier (voice.size());
    auto box = std::make_unique<dsp::TractTalkbox>();
    box->prepare (rate);
    const auto hop = static_cast<std::uint64_t> (box->hopLength());
    const auto window = static_cast<std::uint64_t> (box->windowLength());
    using clock = std::chrono::steady_clock;
    double worstBlock = 0.0, plainTotal = 0.0, plainBlocks = 0.0, analysisTotal = 0.0, analysisBlocks = 0.0;
    std::uint64_t ticks = 0; // since prepare: the analysis runs on tick t when (t + 1) is a multiple of the hop, from N on
    for (auto _ : state)
        for (std::size_t start = 0; start < voice.size(); start += 64)
        {
            const std::size_t end = std::min (voice.size(), start + 64);
            const std::uint64_t last = ticks + (end - start); // one past the block's last tick, counted from 1
            const bool analyses = last >= window && (last / hop) > (ticks / hop);
            const auto begin = clock::now();
            for (std::size_t i = start; i < end; ++i)
            {
                float y = box->tick (voice[i], carrier[i]);
                benchmark::DoNotOptimize (y);
            }
            const double us = std::chrono::duration<double, std::micro> (clock::now() - begin).count();
            ticks = last;
            worstBlock = std::max (worstBlock, us);
            (analyses ? analysisTotal : plainTotal) += us;
            (analyses ? analysisBlocks : plainBlocks) += 1.0;
        }
    bench::reportCoreShare (state, static_cast<double> (voice.size()), rate);
    state.counters["analysis_block_us"] = analysisBlocks > 0.0 ? analysisTotal / analysisBlocks : 0.0;
    state.counters["plain_block_us"] = plainBlocks > 0.0 ? plainTotal / plainBlocks : 0.0;
    state.counters["worst_block_us"] = worstBlock;
}
BENCHMARK (talkbox)->Unit (benchmark::kMillisecond);
} // namespace
