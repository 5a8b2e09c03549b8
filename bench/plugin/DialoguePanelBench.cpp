#include "core/Processor.h"
#include "studio/DialoguePanel.h"
#include "support/BenchSessions.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace talvery;

// A dialogue page over its own processor showing the large session (256 lines
// of 4000 characters, 8 takes each), its timer stopped. No file is read or saved.
// Each line's text is its own, so every sync replaces the text field's 4000
// characters: spoken words, or (`unbroken`) the session's texts, which open
// with 2500 characters above U+FFFF and no space.
struct Page
{
    explicit Page (bool unbroken)
    {
        page = std::make_unique<ui::DialoguePanel> (processor, [] { return recording::DialogueCharacter(); });
        page->stopTimer();
        page->setSize (1000, 525);
        page->session = bench::largeSession();
        const auto words = juce::String::repeatedString ("Hold the gate, the tide turns at dawn. ", 110);
        for (std::size_t i = 0; i < page->session.lines.size(); ++i)
        {
            auto& text = page->session.lines[i].text;
            text = (juce::String (static_cast<int> (i)) + " " + (unbroken ? text : words)).substring (0, 4000);
        }
        page->sessionFile = loaded.getSiblingFile ("Benchmark.tvsession");
        loaded.create();
        processor.studioSession.currentFile = loaded.getFullPathName();
    }

    ~Page()
    {
        page.reset();
        loaded.deleteFile();
    }

    juce::File loaded = juce::File::createTempFile (".wav");
    ui::Look look;
    Processor processor;
    std::unique_ptr<ui::DialoguePanel> page;
};

// The measured steps, out of line so that callgrind can count them alone
// (--toggle-collect='*syncStep*' or '*tickStep*'), without the warm-up.
[[gnu::noinline]] void syncStep (ui::DialoguePanel& page, int row) { page.sync (row); }
[[gnu::noinline]] void tickStep (ui::DialoguePanel& page) { page.timerCallback(); }

// Refills the list, both boxes, the text fields and the labels for one line.
void dialoguePanelSync256 (benchmark::State& state)
{
    Page p (state.range (0) != 0);
    p.page->sync (255); // fonts and glyphs loaded once
    int row = 0;
    for (auto _ : state)
    {
        syncStep (*p.page, row);
        row = (row + 97) % 256;
    }
}
BENCHMARK (dialoguePanelSync256)->ArgName ("unbroken")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// One 20 Hz tick with a line selected, nothing running: the enabling of every control.
void dialoguePanelIdleTick (benchmark::State& state)
{
    Page p (false);
    p.page->sync (0);
    p.page->timerCallback();
    for (auto _ : state)
        tickStep (*p.page);
}
BENCHMARK (dialoguePanelIdleTick)->Unit (benchmark::kMicrosecond);
} // namespace
