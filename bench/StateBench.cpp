/*
 * Times the parameter State: setting two keys, computing the note mask and weights, a spec lookup
 * per key, and an encode/decode round trip.
 */
#include "core/StateBlob.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace talvery::ui;

void stateSet (benchmark::State& bench)
{
    State s;
    float v = 0.0f;
    for (auto _ : bench)
    {
        s.set (voicePitch, v);
        s.set (pitchFixed, v * 10.0f);
        // v steps by 0.37 and drops to -12 once it passes 11, so it stays between -12 and about
        // 11.37.
        v = v > 11.0f ? -12.0f : v + 0.37f;
        benchmark::DoNotOptimize (s);
    }
}
BENCHMARK (stateSet);

void noteMaskAndWeights (benchmark::State& bench)
{
    State s;
    s.set (pitchScale, 1.0f);
    s.set (pitchRoot, 2.0f);
    for (auto _ : bench)
    {
        benchmark::DoNotOptimize (s.noteMask());
        benchmark::DoNotOptimize (s.weights());
    }
}
BENCHMARK (noteMaskAndWeights);

void specLookup (benchmark::State& bench)
{
    std::uint64_t k = 0;
    for (auto _ : bench)
    {
        benchmark::DoNotOptimize (spec (static_cast<Key> (k)).maximum);
        // k cycles through every key index from 0 to keyCount - 1, so each key is looked up in
        // turn.
        k = (k + 1) % keyCount;
    }
}
BENCHMARK (specLookup);

void encodeDecode (benchmark::State& bench)
{
    const State s;
    State out;
    for (auto _ : bench)
    {
        // A new blob is encoded on every iteration, so each timing covers both encode and decode
        // of a default State.
        const auto blob = encode (s);
        benchmark::DoNotOptimize (decode (blob.data(), blob.size(), out));
    }
}
BENCHMARK (encodeDecode);
} // namespace
