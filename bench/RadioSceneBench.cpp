#include "effects/RadioScene.h"

#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <vector>

// "core_share" is the seconds of one core spent per second of 48 kHz stereo
// audio (0.003 = 3 ms/s). Each iteration is one second.
namespace
{
using namespace talvery;

constexpr double rate = 48000.0;

// The scene on a voice that talks for 0.4 s in every second: an opening cue,
// the bed (argument: 0 none, else bed 1-10 at full density) while speaking
// and holding, and a closing cue after a 0.25 s hold. At most one cue plays
// at a time.
void radioScene (benchmark::State& bench)
{
    const auto bed = static_cast<float> (bench.range (0));
    ui::State s;
    s.set (ui::radioSceneEnabled, 1.0f);
    s.set (ui::radioSceneShortHold, 1.0f);
    s.set (ui::radioSceneBackground, bed);
    s.set (ui::radioSceneBackgroundEnabled, bed > 0.0f ? 1.0f : 0.0f);
    s.set (ui::radioSceneDensity, 100.0f);
    dsp::RadioScene scene;
    scene.prepare (rate);
    const auto voice = talvery::bench::voiceLikeInput (rate);
    const auto talking = static_cast<std::size_t> (0.4 * rate);
    for (auto _ : bench)
    {
        for (std::size_t i = 0; i < voice.size(); ++i)
        {
            const float x = i < talking ? voice[i] : 0.0f;
            float l = x, r = x;
            scene.tick (l, r, x, s, false, 960);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    talvery::bench::reportCoreShare (bench, static_cast<double> (voice.size()), rate);
}
BENCHMARK (radioScene)->Unit (benchmark::kMillisecond)->Arg (0)->Arg (8)->Arg (10);

// The scene switched off and faded: it returns at once.
void radioSceneDisabled (benchmark::State& bench)
{
    const ui::State s;
    dsp::RadioScene scene;
    scene.prepare (rate);
    const auto voice = talvery::bench::voiceLikeInput (rate);
    for (auto _ : bench)
    {
        for (std::size_t i = 0; i < voice.size(); ++i)
        {
            float l = voice[i], r = voice[i];
            scene.tick (l, r, voice[i], s, false, 960);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    talvery::bench::reportCoreShare (bench, static_cast<double> (voice.size()), rate);
}
BENCHMARK (radioSceneDisabled)->Unit (benchmark::kMillisecond);
} // namespace
