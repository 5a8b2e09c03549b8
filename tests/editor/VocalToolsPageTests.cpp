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
#include <limits>
#include <set>
#include <vector>

namespace talvery
{
namespace
{
using Kind = ui::Overlay::Kind;
using Suggestion = dsp::AdaptiveToneSuggestion;

// Looks the ID up anywhere under root and casts the result to Control. A missing ID and a
// component of another type both end in the same std::runtime_error naming the ID, so the test
// stops at the lookup and never dereferences null.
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
    // Builds the panel over the window's processor in a 680 by 176 box, the size the page layout
    // test expects for ui.adaptive_tone. The processor is not prepared here: a test that needs a
    // sample rate calls window.prepare, or feeds blocks, which prepares it. The panel is declared
    // after window, so it is destroyed first, while its processor still exists.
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
    // Only the low two bits are read. The tests take 0 as idle, 1 as armed after the measure
    // click, and 2 as a completed capture that the panel has not yet collected.
    std::uint32_t stateBits() const { return window.processor->toneCapture.stateWord.load() & 3u; }

    // Blocks of a 3.5 s voiced phrase (220 Hz with harmonics, a syllable
    // envelope around -20 dBFS) followed by a pause of quiet noise.
    void feedPhraseAndPause (double seconds)
    {
        // Prepares on the first feed only, so feeding in several calls keeps one prepared
        // processor.
        if (! window.prepared)
            window.prepare();
        const int block = test::Window::blockSize;
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // Whole blocks are sent while fewer samples than seconds times the rate have gone out, so
        // the last block may run past the requested length.
        for (int done = 0; done < (int) (seconds * test::Window::sampleRate); done += block)
        {
            for (int i = 0; i < block; ++i)
            {
                // Time is counted from every sample fed so far, so consecutive calls continue one
                // timeline. The 5 s phrase-and-pause pattern repeats: 4.9 s ends in the pause, and
                // another 0.2 s crosses 5.0 s into the next phrase.
                const double t = (fed + i) / test::Window::sampleRate;
                const double w = 2.0 * juce::MathConstants<double>::pi * t;
                float x = 0.0f;
                // Voiced for the first 3.5 s of each 5 s. The envelope runs between 0.2 and 1.0 at
                // 3 Hz and scales 0.12 times a 220 Hz fundamental with 440 Hz and 3300 Hz
                // partials. The rest is uniform noise within plus or minus 0.002.
                if (std::fmod (t, 5.0) < 3.5)
                    x = (float) (0.12 * (0.6 + 0.4 * std::sin (w * 3.0))
                                 * (std::sin (w * 220.0) + 0.5 * std::sin (w * 440.0) + 0.2 * std::sin (w * 3300.0)));
                else
                    x = 0.002f * (2.0f * random.nextFloat() - 1.0f);
                // Both channels carry the same sample.
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            fed += block;
            // Each block goes through processBlock with an empty MIDI buffer, as a host would call
            // it.
            processor().processBlock (buffer, midi);
        }
    }

    // The suggestion the capture's frames give, read before the panel collects them.
    Suggestion expectedSuggestion()
    {
        // Runs the same suggestion function on the capture's frames and rate, with the processor's
        // current input gain. Called while the capture is complete and before timerCallback
        // collects it, so the test knows the values the panel will apply.
        dsp::AdaptiveToneCapture::Measurement m;
        m.frames = processor().toneCapture.frames();
        m.sampleRate = processor().toneCapture.sampleRate();
        return dsp::suggestAdaptiveTone (m, processor().snapshot().inputGainDb);
    }

    test::ScopedEnvironment environment;
    test::Window window;
    std::unique_ptr<ui::AdaptiveTonePanel> panel;
    // A fixed seed keeps the pause noise the same on every run.
    juce::Random random { 7 };
    // Total samples fed so far; it is the time base for the next block.
    std::int64_t fed = 0;
};

TEST (AdaptiveTonePanel, PreviewTextsOfHandMadeSuggestions)
{
    TonePanel t;
    auto& panel = *t.panel;
    // Collects the panel's Label children in child order. The test requires exactly three, takes
    // the second as the tone line and the third as the dynamics line, and reads the status by its
    // ID.
    juce::Label* labels[3] {};
    int n = 0;
    for (auto* child : panel.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            labels[n++] = label;
    ASSERT_EQ (n, 3);
    auto& toneLabel = *labels[1];
    auto& dynamicsLabel = *labels[2];

    // EQ and de-esser go to the tone line, joined by a spaced bar. The low cut shows as a whole
    // number, presence and air as signed decimals, and only the de-esser amount shows. The peak
    // goes to the status line.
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

    // Assigning {} clears every optional group before the next case sets its own.
    s = {};
    s.status = 0;
    s.peakDb = -6.0f;
    // The compressor shows its threshold to one decimal and its ratio; the expander shows only a
    // whole-decibel threshold. Neither release shows.
    s.compressor = Suggestion::Compressor { -24.5f, 2.0f, 120.0f };
    s.expander = Suggestion::Expander { -52.0f, 12.0f, 180.0f };
    panel.showPreview (s);
    EXPECT_EQ (toneLabel.getText(), "");
    EXPECT_EQ (dynamicsLabel.getText(), "Compressor -24.5 dB / 2.0:1   |   Expander -52 dB");

    // With no group present, the status gains a "No adjustments suggested" prefix and Apply is
    // disabled.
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
    // The trim joins the status from a magnitude of 1 dB: 0.9 and -0.9 add nothing, while 1.0 and
    // -1.0 add a signed line. An EQ group is set so the "No adjustments" prefix stays out of the
    // comparison.
    for (const auto& c : { Trim { 0.9f, "" }, Trim { -0.9f, "" },
                           Trim { 1.0f, "   |   Suggested digital input trim change +1.0 dB" },
                           Trim { -1.0f, "   |   Suggested digital input trim change -1.0 dB" } })
    {
        s.trimDb = c.db;
        s.eq = Suggestion::Eq { 25.0f, 0.5f, 0.0f };
        panel.showPreview (s);
        EXPECT_EQ (t.status(), "Peak -6.0 dBFS" + juce::String (c.shown)) << c.db;
    }

    // Status 2 and status 1 replace the whole status line with a fixed message, and status 2
    // leaves Apply disabled.
    s.status = 2;
    panel.showPreview (s);
    EXPECT_EQ (t.status(), "Dry input is near clipping. Lower the interface gain and retry.");
    EXPECT_FALSE (t.apply().isEnabled());
    s.status = 1;
    panel.showPreview (s);
    EXPECT_EQ (t.status(), "Too little usable voice. Try a phrase followed by a pause.");

    // Zero has no sign, but 0.04 reads "+0.0 dB", so the sign follows the value before it is
    // rounded to one decimal.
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

    // Prepared now, but with the multi-person scene active the panel refuses with the main-chain
    // message and never arms.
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
    // The whole interface state before the apply, used to show that only the suggested keys
    // change.
    const auto before = t.processor().getInterfaceState();

    test::click (t.measure());
    EXPECT_EQ (t.stateBits(), 1u);
    EXPECT_EQ (t.measure().getButtonText(), "Cancel analysis");
    EXPECT_EQ (t.status(), "Speak or sing normally, then leave a short pause.");

    // 4.9 s ends inside the first pause: the capture is not yet complete, and a tick leaves the
    // panel capturing.
    t.feedPhraseAndPause (4.9);
    t.panel->timerCallback();
    EXPECT_TRUE (t.panel->isCapturing()) << "not complete yet";
    // 0.2 s more crosses the 5 s mark, and the capture reports complete.
    t.feedPhraseAndPause (0.2);
    ASSERT_EQ (t.stateBits(), 2u);
    const auto expected = t.expectedSuggestion();
    ASSERT_EQ (expected.status, 0);
    ASSERT_TRUE (expected.hasAdjustments());

    // The tick collects the capture: the state word returns to 0, the button reverts and a preview
    // with a peak reading appears.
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
    // One suggested group: whether it is present, its enable switch, and its three keys with the
    // values the suggestion gives them.
    struct Group
    {
        bool present;
        ui::Key enable;
        std::array<ui::Key, 3> keys;
        std::array<float, 3> values;
    };
    // value_or gives absent groups default values, only so that the table can be built; the
    // present flag skips them.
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
        // Each present group has its switch turned on as well as its three values written.
        EXPECT_EQ (after[g.enable], 1.0f);
        written.insert (g.enable);
        for (std::size_t i = 0; i < 3; ++i)
        {
            // As the host parameter keeps it: within half the key's step.
            const auto& row = ui::spec (g.keys[i]);
            // The stored value is held to the key's step, so the test allows half a step plus a
            // small margin.
            EXPECT_NEAR (after[g.keys[i]], g.values[i], row.step * 0.5f + 1.0e-4f) << row.id;
            // Each written value must differ from the value before, so a value that happened to
            // match would fail here.
            EXPECT_NE (after[g.keys[i]], before[g.keys[i]]) << ui::spec (g.keys[i]).id;
            written.insert (g.keys[i]);
        }
    }
    // Every key outside the present groups must keep its value.
    for (const auto& row : ui::specifications())
    {
        if (written.count (row.key) == 0)
        {
            EXPECT_EQ (after[row.key], before[row.key]) << row.id;
        }
    }

    // Nothing left to apply.
    test::click (t.apply());
    // After a successful apply, Apply is disabled, and the status stays as the first apply left
    // it.
    EXPECT_EQ (t.status(), "Applied the displayed vocal processing settings.");
}

// Arms, runs the phrase and collects it: the panel shows a preview that may be applied.
void analyse (TonePanel& t)
{
    // Prepares only if needed, then arms. 5.1 s runs past the 5 s mark, so one feed completes the
    // capture and the tick collects it. ASSERT only leaves this helper, and the calling test goes
    // on.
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
    // Raising the input gain by 0.1 dB exceeds the 0.05 dB that later counts as unchanged.
    const auto gain = t.processor().snapshot().inputGainDb;
    t.processor().setFoundationParameters ({ gain + 0.1f, 0.0f, false });
    ASSERT_GT (std::abs (t.processor().snapshot().inputGainDb - gain), 0.05f);
    const auto before = t.processor().getInterfaceState();

    // Refused: Apply is disabled and the interface state is left exactly as it was.
    test::click (t.apply());
    EXPECT_EQ (t.status(), "Audio setup changed. Analyze the input again.");
    EXPECT_FALSE (t.apply().isEnabled());
    EXPECT_TRUE (t.processor().getInterfaceState() == before);

    // A scene installed since the analysis refuses too; a gain moved back within 0.05 dB does not.
    t.processor().setFoundationParameters ({ gain, 0.0f, false });
    // Gain is back where it was, so a fresh analysis starts from the original setup.
    analyse (t);
    // A scene switched on after the analysis makes the apply fail like a gain change does.
    t.processor().multiPersonActive.store (true);
    test::click (t.apply());
    EXPECT_EQ (t.status(), "Audio setup changed. Analyze the input again.");
    t.processor().multiPersonActive.store (false);
    // A 0.04 dB shift is within the 0.05 dB allowance, so this apply goes through.
    analyse (t);
    t.processor().setFoundationParameters ({ gain + 0.04f, 0.0f, false });
    test::click (t.apply());
    EXPECT_EQ (t.status(), "Applied the displayed vocal processing settings.");
}

TEST (AdaptiveTonePanel, TimeOutCancelAndDestructionLeaveTheCaptureIdle)
{
    TonePanel t;
    t.window.prepare();
    // The test clock reads 1000 ms when the capture is armed, so the timeout is measured from
    // there.
    t.environment.ms = 1000.0;
    test::click (t.measure());
    ASSERT_EQ (t.stateBits(), 1u);

    // No blocks for 10 s.
    t.environment.ms = 10999.0;
    // At 10999 ms, 9999 ms have passed and the panel still waits. At 11000 ms exactly 10 s have
    // passed, and the panel gives up, shows its routing message and returns the capture to idle.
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
    // Hiding the armed panel cancels it with the same message, and the capture returns to idle.
    t.panel->setVisible (false);
    EXPECT_EQ (t.status(), "Analysis canceled.");
    EXPECT_EQ (t.stateBits(), 0u);
    EXPECT_FALSE (t.panel->isCapturing());

    // Destroyed while armed.
    t.panel->setVisible (true);
    test::click (t.measure());
    ASSERT_EQ (t.stateBits(), 1u);
    // Destroying the panel while armed must also return the capture to idle.
    t.panel.reset();
    EXPECT_EQ (t.stateBits(), 0u);
}

} // namespace
} // namespace talvery

namespace talvery
{
namespace
{
//==============================================================================
// The window with its vocal tools page open (window page slot 2).
struct ToolsPage
{
    // Opens the window and stops the timer of what open returns; the tests then drive the page by
    // calling sync themselves. It opens the vocal tools overlay with no opener and keeps the page
    // from embedded slot 2.
    ToolsPage()
    {
        window.open().stopTimer();
        window.impl().open (Kind::vocalTools, nullptr);
        page = window.impl().embeddedPages[2].get();
    }

    template <typename Control>
    Control& get (const juce::String& id)
    {
        return byId<Control> (*page, id);
    }

    juce::Label& label (const juce::String& id) { return get<juce::Label> (id); }
    juce::Button& button (const juce::String& id) { return get<juce::Button> (id); }
    ui::PitchScope& scope() { return get<ui::PitchScope> ("ui.tools.pitch_trace"); }
    ui::State state() const { return window.processor->getInterfaceState(); }
    Processor& processor() { return *window.processor; }

    // One block's readouts as the audio thread publishes them, then the page's tick.
    void frame (float hz, int status, float clarity = 0.9f, std::int32_t target = 69)
    {
        auto& p = processor();
        p.inputPitchHz.store (hz);
        p.pitchStatus.store (status);
        p.inputClarity.store (clarity);
        p.targetNote.store (target);
        // Bumping the counter marks a new block. A sync without a bump adds no point to the scope,
        // as the idle ticks below show.
        p.blockCounter.fetch_add (1, std::memory_order_acq_rel);
        page->sync();
    }

    // Sets the test clock first, so the tap is timed at ms.
    void tapAt (double ms)
    {
        environment.ms = ms;
        test::click (button ("ui.tools.tap_tempo"));
    }

    test::ScopedEnvironment environment;
    test::Window window;
    ui::Overlay* page = nullptr;
};

// Cents are measured from A440: 1200 gives 880 Hz, and -3600 gives 55 Hz, which is A1.
float hzAtCents (double cents) { return (float) (440.0 * std::pow (2.0, cents / 1200.0)); }

// The page's own reading of a frame's deviation from the nearest note.
double centsOf (float hz)
{
    // Fractional MIDI note, then its distance from the nearest whole note in cents. For example,
    // 445 Hz gives n = 69.196, which is +19.6 cents.
    const double n = 69.0 + 12.0 * std::log2 ((double) hz / 440.0);
    return (n - std::round (n)) * 100.0;
}

TEST (VocalToolsPage, LayoutAfterBothPassesOpensTheRows)
{
    ToolsPage tools;
    auto& content = *tools.scope().getParentComponent();
    // The content width w. Each x and width below is written for a width of 740 and scaled by w /
    // 740 with integer division; y values and heights are used as written.
    const int w = content.getWidth();
    ASSERT_GT (w, 0);
    struct Case
    {
        const char* id;
        int x, y, width, height;
    };
    const Case cases[] {
        { "ui.tools.presets", 24, 3, 310, 30 },
        { "ui.tools.apply_preset", 344, 3, 110, 30 },
        { "ui.reset.tools", 474, 3, 230, 30 },
        { "ui.tools.preset_description", 24, 42, 680, 50 },
        { "ui.reset.pitch_tools", 530, 103, 174, 27 },
        { "ui.tools.pitch_trace", 24, 138, 680, 145 },
        { "ui.tools.pitch_guide", 24, 343, 290, 30 },
        { "ui.tools.pitch_reference", 326, 343, 134, 32 },
        { "ui.tools.pitch_practice", 474, 343, 230, 32 },
        { "ui.tools.pitch_practice_status", 24, 380, 680, 42 },
        { "ui.pitch.focus.low", 24, 442 + 21, 330, 31 },
        { "ui.voice.consonant_guard", 24, 628 + 21, 330, 31 },
        { "ui.reset.input", 530, 704, 174, 27 },
        { "ui.input.expander.enabled", 374, 750, 330, 28 },
        { "ui.adaptive_tone", 24, 938, 680, 176 },
        { "ui.master.rms_match", 24, 1175, 330, 28 },
        { "ui.fx.tempo", 24, 1295 + 21, 330, 31 },
        { "ui.tools.tap_tempo", 374, 1295, 160, 30 },
        { "ui.tools.tempo_status", 374, 1328, 330, 38 },
        { "ui.tools.learn_cc", 24, 1484, 330, 32 },
        { "ui.tools.panic", 374, 1484, 330, 32 },
        { "ui.reset.master", 530, 1610, 174, 27 },
        { "ui.master.peak_guard", 24, 1725, 330, 28 },
        { "ui.master.final_mono", 24, 1792, 330, 28 },
        { "ui.voice.strict_character", 24, 1922, 680, 28 },
        { "ui.voice.register.enabled", 24, 2074, 330, 28 },
        { "ui.voice.identity_tract", 24, 2247 + 21, 330, 31 },
        { "ui.input.noise.enabled", 24, 2392, 330, 28 },
        { "ui.noise.learn", 24, 2392 + 116, 330, 34 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* found = test::findById (*tools.page, c.id);
        ASSERT_NE (found, nullptr);
        EXPECT_EQ (found->getBounds(), juce::Rectangle<int> (c.x * w / 740, c.y, c.width * w / 740, c.height));
    }
    // Scrolling content: the noise section's last text (2392 + 278 + 65) and 44 more.
    EXPECT_EQ (content.getHeight(), 2779);
    EXPECT_EQ (tools.page->title(), "Vocal Tools & Pitch Monitor");
}

TEST (VocalToolsPage, GuideReadsTheNearestNoteAndItsDeviation)
{
    ToolsPage tools;
    auto& guide = tools.label ("ui.tools.pitch_guide");
    // Colour 7 marks in tune, 9 off pitch, and 6 the idle prompt.
    const auto c7 = ui::skinColour (7), c9 = ui::skinColour (9), c6 = ui::skinColour (6);
    EXPECT_EQ (guide.getText(), "Sing a steady note");
    EXPECT_EQ (tools.scope().count, 0) << "no block ran";

    // The boundary: the float nearest 15 cents that reads at most 15, and the next one up.
    float in = hzAtCents (15.0);
    // Rounding to float can put hzAtCents (15) just over 15 cents, so the loop steps down one
    // float at a time until it reads at most 15. The next float up then reads over 15, and both
    // display +15.0, so the test pins the boundary: 15 cents is in tune, anything above is sharp.
    while (centsOf (in) > 15.0)
        in = std::nextafter (in, 0.0f);
    const float out = std::nextafter (in, 1000.0f);
    ASSERT_GT (centsOf (out), 15.0);

    struct Case
    {
        const char* name;
        float hz, a4;
        const char* text;
        juce::Colour colour;
    };
    const Case cases[] {
        { "A4 at 440", 440.0f, 440.0f, "A4   +0.0 ct   In tune", c7 },
        { "15 cents sharp", in, 440.0f, "A4   +15.0 ct   In tune", c7 },
        { "just over 15 cents", out, 440.0f, "A4   +15.0 ct   Sharp", c9 },
        { "40 cents flat", hzAtCents (-40.0), 440.0f, "A4   -40.0 ct   Flat", c9 },
        { "A4 tuned to 432", 432.0f, 432.0f, "A4   +0.0 ct   In tune", c7 },
        { "A5", 880.0f, 440.0f, "A5   +0.0 ct   In tune", c7 },
        { "A1, 49 cents sharp", hzAtCents (-3600.0 + 49.0), 440.0f, "A1   +49.0 ct   Sharp", c9 },
        { "below MIDI note 0", 7.0f, 440.0f, "Sing a steady note", c6 },
    };
    // Each case sets A4 first, so 432 Hz with A4 at 432 reads in tune. The 7 Hz case sits at note
    // 69 + 12 log2 (7 / 440), about -2.7, below MIDI note 0, and shows the idle prompt.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tools.window.impl().edit (ui::tuningA4, c.a4);
        tools.frame (c.hz, 1);
        EXPECT_EQ (guide.getText(), c.text);
        EXPECT_EQ (guide.findColour (juce::Label::textColourId), c.colour);
    }
}

TEST (VocalToolsPage, FramesFeedTheScopeAndTheGuideFades)
{
    ToolsPage tools;
    auto& guide = tools.label ("ui.tools.pitch_guide");
    tools.environment.ms = 5000.0;
    // The scope stores pitch as a MIDI note number, so 440 Hz is stored as 69.
    tools.frame (440.0f, 1, 0.8f, 69);
    ASSERT_EQ (tools.scope().count, 1);
    const auto& point = tools.scope().points[0];
    EXPECT_FLOAT_EQ (point.pitch, 69.0f);
    EXPECT_EQ (point.target, 69.0f);
    EXPECT_EQ (point.clarity, 0.8f);
    EXPECT_EQ (point.status, 1);

    // Idle ticks add nothing; the note holds for 400 ms after the last new frame.
    tools.environment.ms = 5399.0;
    tools.page->sync();
    EXPECT_EQ (tools.scope().count, 1);
    EXPECT_EQ (guide.getText(), "A4   +0.0 ct   In tune");
    tools.environment.ms = 5400.0;
    tools.page->sync();
    EXPECT_EQ (guide.getText(), "Sing a steady note");

    // A frame outside the F0 range still draws, but gives no note.
    tools.frame (440.0f, 1);
    tools.frame (440.0f, 2, 0.5f, -1);
    EXPECT_EQ (tools.scope().count, 3);
    EXPECT_EQ (tools.scope().points[2].status, 2);
    EXPECT_EQ (tools.scope().points[2].target, -1.0f);
    EXPECT_EQ (guide.getText(), "Sing a steady note");
    // A 0 Hz, status 0 frame is stored with pitch -1 at index 3.
    tools.frame (0.0f, 0);
    EXPECT_EQ (tools.scope().points[3].pitch, -1.0f);

    // The ring keeps the last 180.
    for (int i = 0; i < 200; ++i)
        tools.frame (220.0f, 1);
    EXPECT_EQ (tools.scope().count, 180);
    EXPECT_EQ (tools.scope().writeIndex, 204 % 180);
}

TEST (VocalToolsPage, PracticeCountsOnlyVoicedFramesWithinFifteenCents)
{
    ToolsPage tools;
    auto& practice = tools.label ("ui.tools.pitch_practice_status");
    auto& button = tools.button ("ui.tools.pitch_practice");
    EXPECT_EQ (practice.getText(), "Measures input pitch against the nearest semitone.");

    // A block published before the start is not counted.
    tools.processor().inputPitchHz.store (440.0f);
    tools.processor().pitchStatus.store (1);
    tools.processor().blockCounter.fetch_add (1);
    test::click (button);
    EXPECT_EQ (button.getButtonText(), "Finish pitch practice");
    EXPECT_EQ (practice.getText(), "Listening for voiced notes");

    // The counted values are 0, 4, 10, 10, 5, 2, 8 and 41. Their sum is 80, so the mean is 10.0,
    // and seven of the eight are within 15 cents, which is 87.5%. Status 3 frames repeat the
    // status 1 values, so both figures come out the same whether or not they count.
    const double cents[] { 0, 4, 10, -10, -5, 2, 8, 41 };
    double sum = 0.0;
    for (const double c : cents)
    {
        tools.frame (hzAtCents (c), 1);
        tools.frame (hzAtCents (c), 2);  // never counted
        tools.frame (hzAtCents (c), 3);
        sum += std::abs (centsOf (hzAtCents (c)));
    }
    const auto mean = juce::String (sum / 8.0, 1);
    EXPECT_EQ (mean, "10.0");
    EXPECT_EQ (practice.getText(), "Practising  /  87.5% within 15 ct  /  Mean deviation " + mean + " ct");
    // Finishing turns the line into a result, and later frames leave that result unchanged.
    test::click (button);
    EXPECT_EQ (button.getButtonText(), "Start pitch practice");
    EXPECT_EQ (practice.getText(), "Result  /  87.5% within 15 ct  /  Mean deviation " + mean + " ct");
    tools.frame (440.0f, 1);
    EXPECT_EQ (practice.getText(), "Result  /  87.5% within 15 ct  /  Mean deviation " + mean + " ct");

    // A new start clears the score; a third of the frames in tune shows in the general format.
    test::click (button);
    tools.frame (440.0f, 1);
    tools.frame (hzAtCents (30), 1);
    tools.frame (hzAtCents (-30), 1);
    EXPECT_TRUE (practice.getText().startsWith ("Practising  /  33.3333% within 15 ct")) << practice.getText();
}

TEST (VocalToolsPage, StatusAndTempoTextsReadTheProcessorsWords)
{
    ToolsPage tools;
    auto& p = tools.processor();
    // The tail shows each reading to one decimal, and the peak guard's 0.44 prints as -0.4 dB GR.
    p.correctionCents.store (12.34f);
    p.expanderReductionDb.store (3.21f);
    p.rmsMatchDb.store (-1.04f);
    p.wetDuckDb.store (2.5f);
    p.peakGuardDb.store (0.44f);
    p.tempoInUse.store (97.0f);
    const char* const tail = " | correction 12.3 ct\nInput expander GR 3.2 dB | RMS match -1.0 dB | wet duck 2.5 dB | "
                             "peak guard -0.4 dB GR";
    const std::pair<int, const char*> words[] { { 0, "Unvoiced / no accepted F0" }, { 1, "Accepted" },
                                                { 2, "Outside F0 range" }, { 3, "Below confidence gate" },
                                                { 7, "Unvoiced / no accepted F0" }, { -1, "Unvoiced / no accepted F0" } };
    for (const auto& [status, word] : words)
    {
        p.pitchStatus.store (status);
        tools.page->sync();
        // The two-line label under the scope has no ID of its own.
        juce::Label* statusLabel = nullptr;
        for (auto* child : tools.scope().getParentComponent()->getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child); l != nullptr && l->getBounds().getY() == 287)
                statusLabel = l;
        ASSERT_NE (statusLabel, nullptr);
        EXPECT_EQ (statusLabel->getText(), juce::String (word) + tail) << status;
    }
    // The first line shows the tempo in use to one decimal; with no taps yet, the second line asks
    // for taps.
    EXPECT_EQ (tools.label ("ui.tools.tempo_status").getText(), "Active 97.0 BPM\nTap twice to set fallback BPM");
}
} // namespace
} // namespace talvery

namespace talvery
{
namespace
{
TEST (VocalToolsPage, ToolPresetIsChosenThenAppliedAsOneUndoStep)
{
    ToolsPage tools;
    auto& box = tools.get<juce::ComboBox> ("ui.tools.presets");
    auto& apply = tools.button ("ui.tools.apply_preset");
    auto& description = tools.label ("ui.tools.preset_description");
    // The combo box has one item for each tool preset.
    ASSERT_EQ (box.getNumItems(), (int) ui::toolPresets().size());
    EXPECT_EQ (box.getTextWhenNothingSelected(), "Choose a tool preset...");
    EXPECT_EQ (description.getText(), "Tool presets change only their stated section; your main sound, gains and "
                                      "measured noise profile are preserved.");

    // Apply with nothing chosen does nothing.
    auto& impl = tools.window.impl();
    // With the undo stack cleared and nothing chosen, Apply must add no undo entry.
    impl.undoStack.clear();
    test::click (apply);
    EXPECT_EQ (impl.undoStack.size(), 0u);

    // Item ID 3 selects the preset at index 2. Selecting only updates the description and changes
    // no state.
    const auto& preset = ui::toolPresets()[2];
    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (description.getText(), "Selected - press Apply. " + juce::String::fromUTF8 (preset.description));
    EXPECT_EQ (apply.getButtonText(), "Apply");

    // The expected state is the current state with the preset applied; the click must produce
    // exactly that, as a single undo entry.
    auto expected = tools.state();
    ui::applyToolPreset (expected, 2);
    test::click (apply);
    EXPECT_EQ (impl.undoStack.size(), 1u);
    EXPECT_TRUE (tools.state() == expected);
    EXPECT_EQ (description.getText(), "Last applied: " + juce::String::fromUTF8 (preset.name) + ". "
                                          + juce::String::fromUTF8 (preset.description));
    // The button reads Reapply after an apply and returns to Apply once another item is chosen.
    EXPECT_EQ (apply.getButtonText(), "Reapply");
    box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (apply.getButtonText(), "Apply");

    // Panic is a word for the audio thread.
    tools.processor().panicRequest.store (false);
    test::click (tools.button ("ui.tools.panic"));
    EXPECT_TRUE (tools.processor().panicRequest.load());
}

TEST (VocalToolsPage, TapsSetTheFallbackTempo)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<double> taps;
        std::vector<float> tempoAfter;  // fx.tempo after each tap; it starts at 90
    };
    // BPM is 60000 divided by the mean interval. Intervals of 500 and 250 ms average 375 ms, which
    // is 160 BPM. In the four-interval case, intervals 500, 1000, 500, 500 and 1000 give 120, 80,
    // 90, 96 and 80: the last value averages only the latest four, 3000 / 4 = 750 ms. A gap of
    // 3001 ms restarts. A 100 ms tap is skipped and not taken as a new start, so a tap 200 ms
    // after the last accepted one gives 300.
    const Case cases[] {
        { "500 ms apart from the clock's origin", { 0, 500, 1000 }, { 90, 120, 120 } },
        { "a first tap 1 s after the origin starts, never measures", { 1000, 1500 }, { 90, 120 } },
        { "a first tap 2.5 s after the origin", { 2500, 3000, 3250 }, { 90, 120, 160 } },
        { "100 ms apart", { 0, 100 }, { 90, 90 } },
        // Measured from the last accepted tap: a tap 200 ms after it counts.
        { "every 100 ms", { 0, 100, 200 }, { 90, 90, 300 } },
        { "a short tap is ignored, not a new start", { 0, 100, 500 }, { 90, 90, 120 } },
        { "over 3 s restarts", { 0, 500, 3501, 4101 }, { 90, 120, 120, 100 } },
        { "the average of up to four intervals", { 0, 500, 1500, 2000, 2500, 3500 }, { 90, 120, 80, 90, 96, 80 } },
        { "a clock going back restarts", { 1000, 500, 1000 }, { 90, 90, 120 } },
        { "a non-finite time is ignored", { 0, nan, 500 }, { 90, 90, 120 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh page for each case, so no tap history carries over, with the tempo set to 90
        // first.
        ToolsPage tools;
        tools.window.impl().edit (ui::fxTempo, 90.0f);
        for (std::size_t i = 0; i < c.taps.size(); ++i)
        {
            tools.tapAt (c.taps[i]);
            EXPECT_NEAR (tools.state()[ui::fxTempo], c.tempoAfter[i], 0.05f) << "tap " << i;
        }
    }

    // Two taps 500 ms apart show the tapped fallback. A tap 100 ms later puts the second line back
    // to the prompt.
    ToolsPage tools;
    tools.processor().tempoInUse.store (120.0f);
    tools.tapAt (0);
    tools.tapAt (500);
    EXPECT_EQ (tools.label ("ui.tools.tempo_status").getText(), "Active 120.0 BPM\nTapped fallback 120.0 BPM");
    tools.tapAt (600);
    EXPECT_EQ (tools.label ("ui.tools.tempo_status").getText(), "Active 120.0 BPM\nTap twice to set fallback BPM");
}

TEST (VocalToolsPage, MidiLearnTakesTheFirstControllerEventAfterItStarts)
{
    ToolsPage tools;
    auto& learn = tools.button ("ui.tools.learn_cc");
    auto& word = tools.processor().lastControllerWord;
    // The controller number sits in the low 8 bits, with a counter above it. For example, event
    // (6, 11) is 6 × 256 + 11 = 1547.
    const auto event = [] (int count, int cc) { return (count << 8) | cc; };
    EXPECT_EQ (learn.getButtonText(), "Learn modulation CC");

    struct Case
    {
        const char* name;
        int before, after;
        float learnt;
    };
    // Learning takes the first word that differs from the one seen at the click. That includes a
    // new count for the same controller and a counter that wrapped from 0xFFFFFF to 0.
    const Case cases[] {
        { "another controller", event (5, 74), event (6, 11), 11 },
        { "the same controller again", event (6, 11), event (7, 11), 11 },
        { "a counter that wrapped", event (0xFFFFFF, 3), event (0, 3), 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The CC is reset to 1 before each case, so a learnt value is visible.
        tools.window.impl().edit (ui::midiModCc, 1.0f);
        word.store (c.before);
        test::click (learn);
        EXPECT_EQ (learn.getButtonText(), "Waiting for CC - click to cancel");
        // A sync with the word unchanged learns nothing and leaves learning on.
        tools.page->sync();
        EXPECT_EQ (tools.state()[ui::midiModCc], 1.0f) << "no event yet";
        word.store (c.after);
        tools.page->sync();
        EXPECT_EQ (learn.getButtonText(), "Learn modulation CC");
        EXPECT_EQ (tools.state()[ui::midiModCc], c.learnt);
        // Over: a later event teaches nothing.
        word.store (c.after + 0x100 + 1);
        tools.page->sync();
        EXPECT_EQ (tools.state()[ui::midiModCc], c.learnt);
    }

    // A second click cancels.
    word.store (event (9, 20));
    test::click (learn);
    test::click (learn);
    EXPECT_EQ (learn.getButtonText(), "Learn modulation CC");
    word.store (event (10, 21));
    tools.page->sync();
    EXPECT_NE (tools.state()[ui::midiModCc], 21.0f);
}

TEST (VocalToolsPage, ReferenceToneWithoutAndWithAnOutputDevice)
{
    {
        // With no output device open, the click only changes the tooltip to explain why, and the
        // button keeps reading Play A4.
        ToolsPage tools;
        auto& reference = tools.button ("ui.tools.pitch_reference");
        EXPECT_EQ (reference.getTooltip(), "Play a short reference tone at the current A4 tuning.");
        test::click (reference);
        EXPECT_EQ (reference.getButtonText(), "Play A4");
        EXPECT_EQ (reference.getTooltip(), "A4 playback unavailable: No shared output-only device is open.");
        tools.page->sync();
        EXPECT_EQ (reference.getButtonText(), "Play A4");
    }

    // The virtual output is declared before the page, so it outlives the page.
    test::ScopedVirtualOutput output;
    ToolsPage tools;
    auto& reference = tools.button ("ui.tools.pitch_reference");
    tools.window.impl().edit (ui::tuningA4, 432.0f);
    test::click (reference);
    EXPECT_EQ (reference.getButtonText(), "Stop A4");
    ASSERT_TRUE (output.isRunning());
    tools.page->sync();
    EXPECT_EQ (reference.getButtonText(), "Stop A4");

    // The 1 s tone ends: the first tick after it shows "Play A4" again.
    ASSERT_TRUE (output.pull (96));  // 49152 samples
    tools.page->sync();
    EXPECT_EQ (reference.getButtonText(), "Play A4");
    EXPECT_FALSE (output.isRunning());
    // It was the tuning's A4: 432 Hz crosses zero 864 times a second.
    const auto played = output.played();
    int crossings = 0;
    for (std::size_t i = 1; i < 48000 && i < played.size(); ++i)
        crossings += (played[i - 1] < 0.0f) != (played[i] < 0.0f);
    EXPECT_NEAR (crossings, 864, 3);

    // Stopped by its button and by the page's stop.
    test::click (reference);
    ASSERT_EQ (reference.getButtonText(), "Stop A4");
    test::click (reference);
    EXPECT_EQ (reference.getButtonText(), "Play A4");
    EXPECT_FALSE (output.isRunning());
    test::click (reference);
    tools.page->stopAudition();
    EXPECT_EQ (reference.getButtonText(), "Play A4");
    EXPECT_FALSE (output.isRunning());
}

//==============================================================================
TEST (PitchScope, EmptyScopeCentresOnMiddleC)
{
    test::ScopedSkin skin (0);
    ui::PitchScope scope;
    EXPECT_EQ (scope.getComponentID(), "ui.tools.pitch_trace");
    EXPECT_EQ (scope.getName(), "Input pitch and requested target history");
    scope.setBounds (0, 0, 680, 145);
    // The note with y 82.5 lies midway down the 109 px plot: 28 + 109 / 2. The 24 semitones from
    // 48 to 72 span 109 px, so notes 72 and 48 fall on the plot's top and bottom edges.
    const auto image = test::paint (scope);
    // Plot (38, 28, 634, 109): note 60 at y 82.5 covers row 82; 72 and 48 sit on its edges.
    const auto c0 = ui::skinColour (0), c2 = ui::skinColour (2), c4 = ui::skinColour (4);
    // The middle C line in colour 4 covers row 82. The edge rows read as colour 4 blended halfway
    // with colour 0.
    EXPECT_FALSE (test::differs (test::pixel (image, 300, 82), c4, 3));
    EXPECT_FALSE (test::differs (test::pixel (image, 300, 28), c0.interpolatedWith (c4, 0.5f), 6));
    EXPECT_FALSE (test::differs (test::pixel (image, 300, 136), c0.interpolatedWith (c4, 0.5f), 6));
    // Other semitones in c2; nothing left of the plot but the labels.
    EXPECT_TRUE (test::differs (test::pixel (image, 300, 82), c2, 3));
    const auto texts = test::drawnTexts (scope).joinIntoString ("|");
    // Labels run every three semitones, from C3 to C5.
    for (const auto* name : { "C3", "D#3", "F#3", "A3", "C4", "D#4", "F#4", "A4", "C5" })
        EXPECT_TRUE (texts.contains (name)) << name << " in " << texts;
    // The font's 15 px floor shortens the 69 px caption.
    EXPECT_TRUE (texts.contains ("INPUTPIT")) << texts;
    // Skin 0 does not draw the colour words of the legend.
    EXPECT_FALSE (texts.contains ("(blue)")) << texts;

    // The newest point picks the octave: pitch 78.1 centres on 84 (C6), 77.9 on 72.
    scope.add ({ 77.9f, 69.0f, 1.0f, 1 });
    EXPECT_TRUE (test::drawnTexts (scope).joinIntoString ("|").contains ("C4"));
    scope.add ({ 78.1f, 69.0f, 1.0f, 1 });
    const auto moved = test::drawnTexts (scope).joinIntoString ("|");
    EXPECT_TRUE (moved.contains ("C5") && moved.contains ("C6") && moved.contains ("C7")) << moved;
    EXPECT_FALSE (moved.contains ("C4")) << moved;

    // Values that are not finite are kept as none: the middle-C grid, nothing drawn from them.
    scope.add ({ std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                 std::numeric_limits<float>::quiet_NaN(), 1 });
    EXPECT_EQ (scope.points[2].pitch, -1.0f);
    EXPECT_EQ (scope.points[2].target, -1.0f);
    EXPECT_EQ (scope.points[2].clarity, 0.0f);
    const auto infinite = test::drawnTexts (scope).joinIntoString ("|");
    EXPECT_TRUE (infinite.contains ("C3") && infinite.contains ("C5")) << infinite;
}

TEST (PitchScope, SkinNineDrawsTheOneLineLegend)
{
    test::ScopedSkin skin (9);
    ui::PitchScope scope;
    scope.setBounds (0, 0, 680, 145);
    // The drawn texts come without spaces. The legend may reach the list as one text or as two, so
    // both joins are accepted.
    const auto texts = test::drawnTexts (scope).joinIntoString ("|");
    EXPECT_TRUE (texts.contains ("INPUTPITCH(blue)/TARGET(amber)|Livedisplay")
                 || texts.contains ("INPUTPITCH(blue)/TARGET(amber)Livedisplay"))
        << texts;
}

TEST (PitchScope, PointsDrawTheirStatusColourAndTheTarget)
{
    test::ScopedSkin skin (0);
    ui::PitchScope scope;
    scope.setBounds (0, 0, 680, 145);
    // 180 points fill the ring: the older 90 have status 1 and draw on the left, the newer 90 have
    // status 2 and draw on the right.
    for (int i = 0; i < 180; ++i)
        scope.add ({ 62.0f, 57.0f, 1.0f, i < 90 ? 1 : 2 });
    const auto image = test::paint (scope);
    // Pitch 62 at y 137 - 14 x 109 / 24 = 73.4; the target 57 at 96.1.
    const auto c7 = ui::skinColour (7), c8 = ui::skinColour (8), c9 = ui::skinColour (9);
    // The trace is antialiased, so each check accepts the given row or the rows just above and
    // below it, within a tolerance of 12.
    const auto near = [&] (int x, int y, juce::Colour c) {
        for (int dy = -1; dy <= 1; ++dy)
            if (! test::differs (test::pixel (image, x, y + dy), c, 12))
                return true;
        return false;
    };
    EXPECT_TRUE (near (200, 73, c7)) << "accepted frames, oldest half, on the left";
    EXPECT_TRUE (near (600, 73, c8)) << "other frames on the right";
    EXPECT_FALSE (near (600, 73, c7));
    // The target line is drawn in colour 9 blended 60% over colour 0, and checked at x 400 on the
    // target's row.
    const auto amber = ui::skinColour (0).interpolatedWith (c9, 0.6f);
    EXPECT_TRUE (near (400, 96, amber));
}
} // namespace
} // namespace talvery
