#include "game/BreakGame.h"
#include "game/GameAudio.h"

#include <benchmark/benchmark.h>

namespace
{
// One output sample with the tune and an effect sounding (48 kHz, song 3).
void BM_GameSynthTick (benchmark::State& state)
{
    talvery::ui::GameSynth synth;
    synth.prepare (48000.0);
    synth.active = true;
    synth.volume = 1.0f;
    synth.level = 4;
    int n = 0, kind = 0;
    for (auto _ : state)
    {
        if (++n == 20000)
        {
            synth.effect.store (1 + kind++ % 6);
            n = 0;
        }
        benchmark::DoNotOptimize (synth.tick());
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_GameSynthTick)->Unit (benchmark::kNanosecond);

// The page's poll on a timer tick when the score service has nothing new.
void BM_BreakGamePollOnlineIdle (benchmark::State& state)
{
    talvery::ui::BreakGame game (false, [] { return 0.0; });
    game.stopTimer();
    game.pollOnline();
    for (auto _ : state)
        game.pollOnline();
}
BENCHMARK (BM_BreakGamePollOnlineIdle)->Unit (benchmark::kMicrosecond);
} // namespace
