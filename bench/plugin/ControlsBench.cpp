#include "editor/Controls.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace talvery;

// One bound control per registry key, as a page full of them would hold: a
// toggle for each switch, a choice for each small whole-number list, a line
// slider otherwise.
struct FullBank
{
    FullBank() : bank (state)
    {
        page.setBounds (0, 0, 1200, 800);
        bank.onChange = [] (ui::Key, float) {};

        for (const auto& row : ui::specifications())
        {
            if (row.step >= 1.0f && row.minimum == 0.0f && row.maximum == 1.0f)
            {
                bank.bind (bank.make<juce::ToggleButton> (page, juce::String::fromUTF8 (row.name)), row.key);
            }
            else if (row.step >= 1.0f && row.minimum == 0.0f && row.maximum <= 31.0f)
            {
                juce::StringArray texts;
                for (int i = 0; i <= static_cast<int> (row.maximum); ++i)
                    texts.add ("Item " + juce::String (i));
                bank.choice (page, row.key, texts).setBounds (0, 0, 160, 45);
            }
            else
            {
                bank.line (page, row.key).setBounds (0, 0, 300, 30);
            }
        }

        page.setLookAndFeel (&look);

        // A second state with every key moved, so each sync rewrites every control.
        for (const auto& row : ui::specifications())
            other.set (row.key, row.defaultValue == row.maximum ? row.minimum : row.maximum);
    }

    ~FullBank() { page.setLookAndFeel (nullptr); }

    ui::Look look;
    ui::State state, other;
    juce::Component page;
    ui::WidgetBank bank;
};

// Out of line so that callgrind can count one call (--toggle-collect=*syncOnce*).
[[gnu::noinline]] void syncOnce (FullBank& full)
{
    std::swap (full.state, full.other);
    full.bank.sync();
}

// Every value of 337 controls changes: the worst case of a preset load or an undo.
void syncBankOf337Controls (benchmark::State& state)
{
    FullBank full;

    for (auto _ : state)
        syncOnce (full);
}
BENCHMARK (syncBankOf337Controls)->Unit (benchmark::kMicrosecond)->MinTime (0.5);

// Nothing changed: the sync after the editor's own edit.
void syncUnchangedBankOf337Controls (benchmark::State& state)
{
    FullBank full;
    full.bank.sync();

    for (auto _ : state)
        full.bank.sync();
}
BENCHMARK (syncUnchangedBankOf337Controls)->Unit (benchmark::kMicrosecond)->MinTime (0.5);

[[gnu::noinline]] void paintPadOnce (ui::VectorPad& pad, juce::Image& image)
{
    juce::Graphics g (image);
    pad.paintEntireComponent (g, true);
}

// The vector pad at its Vector-page size, under the window's look (which keeps
// the interface typefaces loaded).
void paintVectorPad756x191 (benchmark::State& state)
{
    ui::Look look;
    ui::State shown;
    shown.set (ui::vectorX, 35.0f);
    shown.set (ui::vectorY, 60.0f);
    ui::VectorPad pad (shown);
    pad.setBounds (0, 0, 756, 191);
    pad.setLookAndFeel (&look);
    juce::Image image (juce::Image::ARGB, 756, 191, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        paintPadOnce (pad, image);
        benchmark::DoNotOptimize (image.getPixelData());
    }

    pad.setLookAndFeel (nullptr);
}
BENCHMARK (paintVectorPad756x191)->Unit (benchmark::kMicrosecond)->MinTime (0.5);
} // namespace
