/*
 * Measures the file player's cost per 64-sample block: tenSeconds builds sine clips, each
 * benchmark hands them to a FilePlayer (one looping clip, or three in comparison), and runBlocks
 * drives beginBlock, 64 next calls and endBlock per iteration.
 */
#include "recording/FilePlayer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
using talvery::recording::AudioClip;
using talvery::recording::FilePlayer;

// The phase advances frequency / rate radians per sample, so 2000 gives about 318 cycles a second;
// every channel holds the same samples at half scale.
std::shared_ptr<const AudioClip> tenSeconds (int channels, double rate, float frequency)
{
    auto clip = std::make_shared<AudioClip>();
    clip->sampleRate = rate;
    clip->audio.setSize (channels, (int) (10 * rate));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < clip->audio.getNumSamples(); ++i)
            clip->audio.setSample (c, i, 0.5f * std::sin (frequency * (float) i / (float) rate));
    return clip;
}

// One 64-sample block of the player as the processor drives it, per iteration.
void runBlocks (benchmark::State& state, FilePlayer& player, bool keepSwitching)
{
    float sink = 0.0f;
    int comparisonIndex = 0;
    for (auto _ : state)
    {
        // A new switch waits until the previous crossfade has reached 1; indexes cycle 1, 2, 0, 1,
        // starting from the clip played first.
        if (keepSwitching && player.crossfade >= 1.0f)
            player.switchComparison (comparisonIndex = (comparisonIndex + 1) % 3);
        // A false return flags the run as failed, but this block is still played and ended.
        if (! player.beginBlock (48000.0))
            state.SkipWithError ("the play ended");
        float l, r;
        for (int n = 0; n < 64; ++n)
        {
            player.next (l, r);
            sink += l + r;
        }
        player.endBlock();
    }
    benchmark::DoNotOptimize (sink);
    // Items are sample frames: 64 per iteration, each a left and right pair.
    state.SetItemsProcessed (state.iterations() * 64);
}

// A 44.1 kHz stereo clip looping dry in a 48 kHz host.
void filePlayerOneClip (benchmark::State& state)
{
    FilePlayer player;
    const auto clip = tenSeconds (2, 44100.0, 2000.0f);
    player.play (clip, { 0, clip->audio.getNumSamples() }, false, true);
    runBlocks (state, player, false);
    player.stop (true);
}
BENCHMARK (filePlayerOneClip);

// Three clips compared, kept in a crossfade (a switch whenever one ends).
void filePlayerComparisonCrossfading (benchmark::State& state)
{
    FilePlayer player;
    player.playComparison ({ tenSeconds (2, 48000.0, 1000.0f), tenSeconds (2, 48000.0, 1500.0f),
                             tenSeconds (2, 48000.0, 2500.0f) },
                           0);
    runBlocks (state, player, true);
    player.stop (true);
}
BENCHMARK (filePlayerComparisonCrossfading);
} // namespace
