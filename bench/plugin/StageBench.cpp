#include "core/Processor.h"
#include "editor/EditorImpl.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace talvery;

// A processor whose browser preferences are bound to a temporary file, so the
// window reads no user file and writes none.
struct StageHost
{
    StageHost() { processor.browserPreferences.load (folder.getChildFile ("preset-browser.json")); }
    ~StageHost() { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile ("talvery-stage-bench");
    ui::Look look;
    Processor processor;
};

// A HIT recall from the click to the relayout: state, gains, sync and layout.
void BM_StageHitRecall (benchmark::State& state)
{
    StageHost host;
    Editor editor (host.processor, host.folder.getChildFile ("appearance-skin.txt"));
    auto& impl = *editor.impl;
    impl.storeStageHit (0);
    for (auto _ : state)
    {
        impl.recallStageHit (0);
        impl.undoStack.clear();
    }
}
BENCHMARK (BM_StageHitRecall)->Unit (benchmark::kMicrosecond);

// An A/B swap from the click to the relayout.
void BM_CompareSwap (benchmark::State& state)
{
    StageHost host;
    Editor editor (host.processor, host.folder.getChildFile ("appearance-skin.txt"));
    auto& impl = *editor.impl;
    impl.edit (ui::masterMix, 40.0f);
    for (auto _ : state)
        impl.swapCompare();
}
BENCHMARK (BM_CompareSwap)->Unit (benchmark::kMicrosecond);
} // namespace
