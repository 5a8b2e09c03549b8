// The vocal tools page as the window embeds it (layout, readouts, practice,
// tool presets, taps, MIDI learn, panic, the reference tone), its pitch scope,
// and the adaptive tone panel over a real processor.
#include "core/ToolPresets.h"
#include "pages/AdaptiveTonePanel.h"
#include "pages/PitchScope.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"
#include "support/VirtualOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace talvery
{
namespace
{
using Kind = ui::Overlay::Kind;
using Suggestion = dsp::AdaptiveToneSuggestion;

template <typename Control>
Control& byId (juce::Component& root, const juce::String& id)
{
    auto* c = dynamic_cast<Control*> (test::findById (root, id));
    if (c == nullptr)
        throw std::runtime_error ("no " + id.toStdString());
    return *c;
}

//==============================================================================
// The adaptive tone panel over a processor that runs blocks as a host does.
struct TonePanel
{
    TonePanel()
    {
        panel = std::make_unique<ui::AdaptiveTonePanel> (processor());
        panel->setBounds (0, 0, 680, 176);
        panel->setVisible (true);
    }

    Processor& processor() { return *window.processor; }
    juce::String status() { return byId<juce::Label> (*panel, "ui.adaptive_tone.status").getText(); }
    juce::Button& measure() { return byId<juce::Button> (*panel, "ui.adaptive_tone.measure"); }
    juce::Button& apply() { return byId<juce::Button> (*panel, "ui.adaptive_tone.apply"); }
    std::uint32_t stateBits() const { return window.processor->toneCapture.stateWord.load() & 3u; }

    // Blocks of a 3.5 s voiced phrase (220 Hz with harmonics, a syllable
    // envelope around -20 dBFS) followed by a pause of quiet noise.
    void feedPhraseAndPause (double seconds)
    {
        if (! window.prepared)
            window.prepare();
        const int block = test::Window::blockSize;
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int done = 0; done < (int) (seconds * test::Window::sampleRate); done += block)
        {
            for (int i = 0; i < block; ++i)
            {
                const double t = (fed + i) / test::Window::sampleRate;
                const double w = 2.0 * juce::MathConstants<double>::pi * t;
                float x = 0.0f;
                if (std::fmod (t, 5.0) < 3.5)
                    x = (float) (0.12 * (0.6 + 0.4 * std::sin (w * 3.0))
                                 * (std::sin (w * 220.0) + 0.5 * std::sin (w * 440.0) + 0.2 * std::sin (w * 3300.0)));
                else
                    x = 0.002f * (2.0f * random.nextFloat() - 1.0f);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            fed += block;
            processor().processBlock (buffer, midi);
        }
    }

    // The suggestion the capture's frames give, read before the panel collects them.
    Suggestion expectedSuggestion()
    {
        dsp::AdaptiveToneCapture::Measurement m;
        m.frames = processor().toneCapture.frames();
        m.sampleRate = processor().toneCapture.sampleRate();
        return dsp::suggestAdaptiveTone (m, processor().snapshot().inputGainDb);
    }

    test::ScopedEnvironment environment;
    test::Window window;
    std::unique_ptr<ui::AdaptiveTonePanel> panel;
    juce::Random random { 7 };
    std::int64_t fed = 0;
};

TEST (AdaptiveTonePanel, PreviewTextsOfHandMadeSuggestions)
{
    TonePanel t;
    auto& panel = *t.panel;
    juce::Label* labels[3] {};
    int n = 0;
    for (auto* child : panel.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            labels[n++] = label;
    ASSERT_EQ (n, 3);
    auto& toneLabel = *labels[1];
    auto& dynamicsLabel = *labels[2];

    Suggestion s;
    s.status = 0;
    s.peakDb = -6.0f;
    s.eq = Suggestion::Eq { 53.0f, 1.2f, -0.7f };
    s.deEsser = Suggestion::DeEsser { 6500.0f, 41.0f, 6.0f };
    panel.showPreview (s);
    EXPECT_EQ (toneLabel.getText(), "EQ 53 Hz, +1.2 dB presence, -0.7 dB air   |   De-esser 41%");
    EXPECT_EQ (dynamicsLabel.getText(), "");
    EXPECT_EQ (t.status(), "Peak -6.0 dBFS");
    EXPECT_TRUE (t.apply().isEnabled());

    s = {};
    s.status = 0;
    s.peakDb = -6.0f;
    s.compressor = Suggestion::Compressor { -24.5f, 2.0f, 120.0f };
    s.expander = Suggestion::Expander { -52.0f, 12.0f, 180.0f };
    panel.showPreview (s);
    EXPECT_EQ (toneLabel.getText(), "");
    EXPECT_EQ (dynamicsLabel.getText(), "Compressor -24.5 dB / 2.0:1   |   Expander -52 dB");

    s = {};
    s.status = 0;
    s.peakDb = -6.0f;
    panel.showPreview (s);
    EXPECT_EQ (t.status(), "No adjustments suggested   |   Peak -6.0 dBFS");
    EXPECT_EQ (toneLabel.getText() + dynamicsLabel.getText(), "");
    EXPECT_FALSE (t.apply().isEnabled());

    // The trim shows from a whole decibel on, either way.
    struct Trim
    {
        float db;
        const char* shown;
    };
    for (const auto& c : { Trim { 0.9f, "" }, Trim { -0.9f, "" },
                           Trim { 1.0f, "   |   Suggested digital input trim change +1.0 dB" },
                           Trim { -1.0f, "   |   Suggested digital input trim change -1.0 dB" } })
    {
        s.trimDb = c.db;
        s.eq = Suggestion::Eq { 25.0f, 0.5f, 0.0f };
        panel.showPreview (s);
        EXPECT_EQ (t.status(), "Peak -6.0 dBFS" + juce::String (c.shown)) << c.db;
    }

    s.status = 2;
    panel.showPreview (s);
    EXPECT_EQ (t.status(), "Dry input is near clipping. Lower the interface gain and retry.");
    EXPECT_FALSE (t.apply().isEnabled());
    s.status = 1;
    panel.showPreview (s);
    EXPECT_EQ (t.status(), "Too little usable voice. Try a phrase followed by a pause.");

    EXPECT_EQ (ui::AdaptiveTonePanel::signedDb (0.0f), "0.0 dB");
    EXPECT_EQ (ui::AdaptiveTonePanel::signedDb (0.04f), "+0.0 dB");
}

TEST (AdaptiveTonePanel, RefusesToArmWithoutTheMainChainRunning)
{
    TonePanel t;
    EXPECT_EQ (t.status(), "Analyze five seconds of dry input to suggest vocal processing.");
    EXPECT_EQ (t.panel->getComponentID(), "ui.adaptive_tone");

    // Released: no sample rate.
    test::click (t.measure());
    EXPECT_EQ (t.status(), "Start the audio engine and select an input.");
    EXPECT_EQ (t.stateBits(), 0u);

    t.window.prepare();
    t.processor().multiPersonActive.store (true);
    test::click (t.measure());
    EXPECT_EQ (t.status(), "Open the main vocal chain to analyze its input.");
    EXPECT_EQ (t.stateBits(), 0u);
    EXPECT_FALSE (t.panel->isCapturing());
    EXPECT_EQ (t.measure().getButtonText(), "Analyze input");
}

TEST (AdaptiveTonePanel, AnalysisOfAPhraseAppliesTheShownGroupsWithTheirSwitches)
{
    TonePanel t;
    t.window.prepare();
    const auto before = t.processor().getInterfaceState();

    test::click (t.measure());
    EXPECT_EQ (t.stateBits(), 1u);
    EXPECT_EQ (t.measure().getButtonText(), "Cancel analysis");
    EXPECT_EQ (t.status(), "Speak or sing normally, then leave a short pause.");

    t.feedPhraseAndPause (4.9);
    t.panel->timerCallback();
    EXPECT_TRUE (t.panel->isCapturing()) << "not complete yet";
    t.feedPhraseAndPause (0.2);
    ASSERT_EQ (t.stateBits(), 2u);
    const auto expected = t.expectedSuggestion();
    ASSERT_EQ (expected.status, 0);
    ASSERT_TRUE (expected.hasAdjustments());

    t.panel->timerCallback();
    EXPECT_FALSE (t.panel->isCapturing());
    EXPECT_EQ (t.stateBits(), 0u);
    EXPECT_EQ (t.measure().getButtonText(), "Analyze input");
    EXPECT_TRUE (t.status().startsWith ("Peak -")) << t.status();
    EXPECT_TRUE (t.apply().isEnabled());

    test::click (t.apply());
    EXPECT_EQ (t.status(), "Applied the displayed vocal processing settings.");
    EXPECT_FALSE (t.apply().isEnabled());
    const auto after = t.processor().getInterfaceState();
    struct Group
    {
        bool present;
        ui::Key enable;
        std::array<ui::Key, 3> keys;
        std::array<float, 3> values;
    };
    const auto eq = expected.eq.value_or (Suggestion::Eq {});
    const auto comp = expected.compressor.value_or (Suggestion::Compressor {});
    const auto de = expected.deEsser.value_or (Suggestion::DeEsser {});
    const auto ex = expected.expander.value_or (Suggestion::Expander {});
    const Group groups[] {
        { expected.eq.has_value(), ui::fxEqEnabled, { ui::fxEqLowcut, ui::fxEqPresence, ui::fxEqAir },
          { eq.lowCutHz, eq.presenceDb, eq.airDb } },
        { expected.compressor.has_value(), ui::fxCompEnabled, { ui::fxCompThreshold, ui::fxCompRatio, ui::fxCompRelease },
          { comp.thresholdDb, comp.ratio, comp.releaseMs } },
        { expected.deEsser.has_value(), ui::fxDeessEnabled, { ui::fxDeessFrequency, ui::fxDeessAmount, ui::fxDeessRange },
          { de.frequencyHz, de.amountPercent, de.rangeDb } },
        { expected.expander.has_value(), ui::inputExpanderEnabled,
          { ui::inputExpanderThreshold, ui::inputExpanderRange, ui::inputExpanderRelease },
          { ex.thresholdDb, ex.rangeDb, ex.releaseMs } },
    };
    std::set<ui::Key> written;
    for (const auto& g : groups)
    {
        SCOPED_TRACE (ui::spec (g.enable).id);
        if (! g.present)
            continue;
        EXPECT_EQ (after[g.enable], 1.0f);
        written.insert (g.enable);
        for (std::size_t i = 0; i < 3; ++i)
        {
            // As the host parameter keeps it: within half the key's step.
            const auto& row = ui::spec (g.keys[i]);
            EXPECT_NEAR (after[g.keys[i]], g.values[i], row.step * 0.5f + 1.0e-4f) << row.id;
            EXPECT_NE (after[g.keys[i]], before[g.keys[i]]) << ui::spec (g.keys[i]).id;
            written.insert (g.keys[i]);
        }
    }
    for (const auto& row : ui::specifications())
        if (written.count (row.key) == 0)
            EXPECT_EQ (after[row.key], before[row.key]) << row.id;

    // Nothing left to apply.
    test::click (t.apply());
    EXPECT_EQ (t.status(), "Applied the displayed vocal processing settings.");
}

// Arms, runs the phrase and collects it: the panel shows a preview that may be applied.
void analyse (TonePanel& t)
{
    if (! t.window.prepared)
        t.window.prepare();
    test::click (t.measure());
    t.feedPhraseAndPause (5.1);
    t.panel->timerCallback();
    ASSERT_TRUE (t.apply().isEnabled()) << t.status();
}

TEST (AdaptiveTonePanel, AChangedSetupRefusesTheApplyAndKeepsTheState)
{
    TonePanel t;
    analyse (t);
    const auto gain = t.processor().snapshot().inputGainDb;
    t.processor().setFoundationParameters ({ gain + 0.1f, 0.0f, false });
    ASSERT_GT (std::abs (t.processor().snapshot().inputGainDb - gain), 0.05f);
    const auto before = t.processor().getInterfaceState();

    test::click (t.apply());
    EXPECT_EQ (t.status(), "Audio setup changed. Analyze the input again.");
    EXPECT_FALSE (t.apply().isEnabled());
    EXPECT_TRUE (t.processor().getInterfaceState() == before);

    // A scene installed since the analysis refuses too; a gain moved back within 0.05 dB does not.
    t.processor().setFoundationParameters ({ gain, 0.0f, false });
    analyse (t);
    t.processor().multiPersonActive.store (true);
    test::click (t.apply());
    EXPECT_EQ (t.status(), "Audio setup changed. Analyze the input again.");
    t.processor().multiPersonActive.store (false);
    analyse (t);
    t.processor().setFoundationParameters ({ gain + 0.04f, 0.0f, false });
    test::click (t.apply());
    EXPECT_EQ (t.status(), "Applied the displayed vocal processing settings.");
}

TEST (AdaptiveTonePanel, TimeOutCancelAndDestructionLeaveTheCaptureIdle)
{
    TonePanel t;
    t.window.prepare();
    t.environment.ms = 1000.0;
    test::click (t.measure());
    ASSERT_EQ (t.stateBits(), 1u);

    // No blocks for 10 s.
    t.environment.ms = 10999.0;
    t.panel->timerCallback();
    EXPECT_TRUE (t.panel->isCapturing());
    t.environment.ms = 11000.0;
    t.panel->timerCallback();
    EXPECT_FALSE (t.panel->isCapturing());
    EXPECT_EQ (t.status(), "No complete input capture. Check audio routing and try again.");
    EXPECT_EQ (t.stateBits(), 0u);
    EXPECT_EQ (t.measure().getButtonText(), "Analyze input");

    // The button cancels; so does hiding the panel.
    test::click (t.measure());
    test::click (t.measure());
    EXPECT_EQ (t.status(), "Analysis canceled.");
    EXPECT_EQ (t.stateBits(), 0u);
    test::click (t.measure());
    ASSERT_EQ (t.stateBits(), 1u);
    t.panel->setVisible (false);
    EXPECT_EQ (t.status(), "Analysis canceled.");
    EXPECT_EQ (t.stateBits(), 0u);
    EXPECT_FALSE (t.panel->isCapturing());

    // Destroyed while armed.
    t.panel->setVisible (true);
    test::click (t.measure());
    ASSERT_EQ (t.stateBits(), 1u);
    t.panel.reset();
    EXPECT_EQ (t.stateBits(), 0u);
}

} // namespace
} // namespace talvery
