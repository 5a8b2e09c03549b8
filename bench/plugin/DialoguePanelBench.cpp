#include "core/Processor.h"
#include "studio/DialoguePanel.h"
#include "support/BenchSessions.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using namespace talvery;

// A dialogue page over its own processor showing the large session (256 lines
// of 4000 characters, 8 takes each), its timer stopped. No file is read or saved.
// Each line's text is its own, so every sync replaces the text field's 4000
// characters: spoken words, the session's texts (`unbroken`), which open with
// 2500 characters above U+FFFF and no space, or Chinese, Japanese and Korean
// lines spoken by characters with such names (`cjk`).
enum class Text { words, unbroken, cjk };

struct Page
{
    explicit Page (Text kind)
    {
        page = std::make_unique<ui::DialoguePanel> (processor, [] { return recording::DialogueCharacter(); });
        page->stopTimer();
        page->setSize (1000, 525);
        page->session = bench::largeSession();
        const auto words = juce::String::repeatedString (kind == Text::cjk
                                                             ? juce::String::fromUTF8 ("守住大门，潮水在黎明时转向。門を守れ、潮は夜明けに変わる。"
                                                                                       "문을 지켜라, 조수는 새벽에 바뀐다. Łukasz: ")
                                                             : juce::String ("Hold the gate, the tide turns at dawn. "),
                                                         110);
        for (std::size_t i = 0; i < page->session.lines.size(); ++i)
        {
            auto& text = page->session.lines[i].text;
            text = (juce::String (static_cast<int> (i)) + " " + (kind == Text::unbroken ? text : words)).substring (0, 4000);
        }
        if (kind == Text::cjk)
        {
            const char* names[] = { "李雷", "韩梅梅", "東京", "佐藤", "서울", "김민준", "Łukasz" };
            for (std::size_t c = 0; c < page->session.characters.size(); ++c)
                page->session.characters[c].identity.name = juce::String::fromUTF8 (names[c % 7]) + " " + juce::String ((int) c);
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

// Refills the list, both boxes, the text fields and the labels for one line;
// text 0 is words, 1 unbroken, 2 Chinese, Japanese and Korean.
void dialoguePanelSync256 (benchmark::State& state)
{
    Page p (static_cast<Text> (state.range (0)));
    p.page->sync (255); // fonts and glyphs loaded once
    int row = 0;
    for (auto _ : state)
    {
        syncStep (*p.page, row);
        row = (row + 97) % 256;
    }
}
BENCHMARK (dialoguePanelSync256)->ArgName ("text")->DenseRange (0, 2)->Unit (benchmark::kMillisecond);


// One 20 Hz tick with a line selected, nothing running: the enabling of every control.
void dialoguePanelIdleTick (benchmark::State& state)
{
    Page p (Text::words);
    p.page->sync (0);
    p.page->timerCallback();
    for (auto _ : state)
        tickStep (*p.page);
}
BENCHMARK (dialoguePanelIdleTick)->Unit (benchmark::kMicrosecond);
// The launch of an audition, out of line like the steps above; with the tick
// it is the page's own share (--separate-threads=yes
// --toggle-collect='*previewStep*' --toggle-collect='*tickStep*').
[[gnu::noinline]] void previewStep (ui::DialoguePanel& page) { page.preview (0, false); }

// A page over a processor whose host runs at 48 kHz (no audio blocks run),
// showing a session of `lines` lines of one take of `seconds` each.
struct JobPage
{
    JobPage (int lines, double seconds)
    {
        processor.hostSampleRate = 48000.0;
        processor.studioSession.renderTail = 2.0;
        ready = bench::makeSession (temp.folder, lines, seconds, session, file);
        page = std::make_unique<ui::DialoguePanel> (processor, [] { return recording::DialogueCharacter(); });
        page->stopTimer();
        page->setSize (1000, 525);
        page->openSession (file);
    }

    ~JobPage() { page.reset(); }

    // Waits for the worker, then times the tick that takes the job back.
    double handBackMs()
    {
        while (page->worker.isThreadRunning())
            juce::Thread::sleep (1);
        const auto start = std::chrono::steady_clock::now();
        tickStep (*page);
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    }

    bench::BenchFolder temp;
    ui::Look look;
    Processor processor;
    recording::DialogueSession session;
    juce::File file;
    bool ready = false;
    std::unique_ptr<ui::DialoguePanel> page;
};

double msSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

// "Dry" on a line with a 30-second take: the launch, the three renders on the
// worker, and the tick that adopts them and starts the comparison. The
// counters give the page's own share: the launch and the hand-back.
void dialoguePanelAudition30s (benchmark::State& state)
{
    JobPage p (1, 30.0);
    if (! p.ready)
    {
        state.SkipWithError ("could not build the session");
        return;
    }
    double launch = 0.0, handBack = 0.0;
    for (auto _ : state)
    {
        p.page->invalidatePreview();
        p.processor.filePlayer.stop (true);
        const auto start = std::chrono::steady_clock::now();
        previewStep (*p.page);
        launch = msSince (start);
        handBack = p.handBackMs();
    }
    if (p.page->previewMode != 0)
        state.SkipWithError (p.page->status.getText().toRawUTF8());
    state.counters["launchMs"] = launch;
    state.counters["handBackMs"] = handBack;
}
BENCHMARK (dialoguePanelAudition30s)->Unit (benchmark::kSecond)->Iterations (1);

// "Export session..." of 64 lines with 2-second stereo takes, mono, a 2 s tail:
// the launch, the export on the worker and the hand-back.
void dialoguePanelExport64 (benchmark::State& state)
{
    JobPage p (64, 2.0);
    if (! p.ready)
    {
        state.SkipWithError ("could not build the session");
        return;
    }
    const auto into = p.temp.folder.getChildFile ("exports");
    into.createDirectory();
    double handBack = 0.0;
    for (auto _ : state)
    {
        p.page->exportTo (into, 0);
        handBack = p.handBackMs();
    }
    if (! p.page->exportFolder.getChildFile ("session_export.json").existsAsFile())
        state.SkipWithError (p.page->status.getText().toRawUTF8());
    state.counters["handBackMs"] = handBack;
}
BENCHMARK (dialoguePanelExport64)->Unit (benchmark::kSecond)->Iterations (1);
} // namespace
