#include "engine/AdaptiveToneSuggestion.h"
#include "tests/support/ToneMeasurements.h"

#include <benchmark/benchmark.h>

namespace
{
// One suggestion from a completed five-second capture (message thread, once
// per analysis): a phrase and pause that reaches every step and every group.
void BM_SuggestAdaptiveTone (benchmark::State& state)
{
    talvery::test::PhraseAndPause shape;
    shape.sibilantFrames = 30;
    const auto measurement = shape.make();
    if (! talvery::dsp::suggestAdaptiveTone (measurement, 0.0f).deEsser)
        state.SkipWithError ("the measurement does not reach every group");
    for (auto _ : state)
        benchmark::DoNotOptimize (talvery::dsp::suggestAdaptiveTone (measurement, 0.0f));
}
BENCHMARK (BM_SuggestAdaptiveTone)->Unit (benchmark::kMicrosecond);
} // namespace
