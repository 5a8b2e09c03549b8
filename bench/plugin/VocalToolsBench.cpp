#include "core/Processor.h"
#include "pages/Overlay.h"
#include "pages/PitchScope.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
using namespace talvery;

// One editor tick of the embedded vocal tools page while audio runs: a new
// pitch frame each tick (the scope full, the guide text rebuilt) through `sync`.
void BM_VocalToolsSyncWithNewFrame (benchmark::State& state)
{
    ui::Look look;
    Processor processor;
    processor.hostSampleRate.store (48000.0);
    ui::State copy;
    ui::Overlay page (ui::Overlay::Kind::vocalTools, copy, processor, [] (ui::Key, float) {}, [] (int) {}, [] {},
                      [] (ui::Section) {}, [] (int) {}, [] (const Preset&) {});
    page.setEmbeddedPage (true);
    page.setBounds (0, 0, 1232, 565);
    processor.pitchStatus.store (1);
    int tick = 0;
    const auto frame = [&] {
        ++tick;
        processor.inputPitchHz.store (220.0f * std::pow (2.0f, (float) (tick % 37) / 120.0f));
        processor.inputClarity.store (0.9f);
        processor.targetNote.store (57);
        processor.blockCounter.fetch_add (1, std::memory_order_acq_rel);
        page.sync();
    };
    for (int i = 0; i < 200; ++i)
        frame();
    for (auto _ : state)
        frame();
}
BENCHMARK (BM_VocalToolsSyncWithNewFrame)->Unit (benchmark::kMicrosecond);

// The scope's paint with 180 points, into a software image of its page size.
void BM_PitchScopePaintFull (benchmark::State& state)
{
    ui::Look look;
    ui::PitchScope scope;
    scope.setBounds (0, 0, 680, 145);
    for (int i = 0; i < ui::PitchScope::capacity; ++i)
        scope.add ({ 60.0f + 3.0f * std::sin ((float) i * 0.2f), 60.0f, 0.5f + 0.5f * (float) (i % 2), 1 + i % 2 });
    juce::Image image (juce::Image::ARGB, 680, 145, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        scope.paint (g);
    }
}
BENCHMARK (BM_PitchScopePaintFull)->Unit (benchmark::kMicrosecond);
} // namespace
