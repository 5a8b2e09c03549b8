#include "core/Processor.h"
#include "pages/Overlay.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace
{
using namespace talvery;
using Kind = ui::Overlay::Kind;

std::unique_ptr<ui::Overlay> makePage (Kind kind, ui::State& state, Processor& processor)
{
    auto page = std::make_unique<ui::Overlay> (
        kind, state, processor, [] (ui::Key, float) {}, [] (int) {}, [] {}, [] (ui::Section) {}, [] (int) {},
        [] (const Preset&) {});
    return page;
}

// What one editor tick costs the pages: `sync` of the five embedded pages
// (vocal tools, noise, radio scene, creative lab, file studio) while the
// processor runs.
void BM_OverlaySyncEmbeddedPages (benchmark::State& state)
{
    ui::Look look;
    Processor processor;
    processor.hostSampleRate.store (48000.0);
    ui::State copy;
    std::array<std::unique_ptr<ui::Overlay>, 5> pages;
    const std::array<Kind, 5> kinds { Kind::vocalTools, Kind::noiseReduction, Kind::radioScene, Kind::creativeLab,
                                      Kind::fileStudio };
    for (std::size_t i = 0; i < kinds.size(); ++i)
    {
        pages[i] = makePage (kinds[i], copy, processor);
        pages[i]->setEmbeddedPage (true);
        pages[i]->setBounds (0, 0, 1232, 565);
    }
    for (auto _ : state)
        for (auto& page : pages)
            page->sync();
}
BENCHMARK (BM_OverlaySyncEmbeddedPages)->Unit (benchmark::kMicrosecond);

// `sync` of one page (argument: its kind) at idle, and with a status word that
// moves every tick (the noise measurement's progress, the host block size), so
// the page rebuilds its status text.
void BM_OverlaySyncPage (benchmark::State& state)
{
    ui::Look look;
    Processor processor;
    processor.hostSampleRate.store (48000.0);
    ui::State copy;
    const auto kind = (Kind) state.range (0);
    const bool moving = state.range (1) != 0;
    auto page = makePage (kind, copy, processor);
    page->setBounds (0, 0, 1280, 800);
    int tick = 0;
    for (auto _ : state)
    {
        if (moving)
        {
            ++tick;
            processor.noiseLearnState.store (1);
            processor.noiseLearnProgress.store ((float) (tick % 100) / 100.0f);
            processor.hostBlockSize.store (256 + tick % 2);
        }
        page->sync();
    }
}
BENCHMARK (BM_OverlaySyncPage)
    ->ArgsProduct ({ { (int) Kind::settings, (int) Kind::noiseReduction }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
} // namespace
