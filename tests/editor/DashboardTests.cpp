// The home dashboard: its children, their texts and edits, the smoothed
// level, the input oscilloscope and the scope feed of the real processor.
#include "core/ControlRegistry.h"
#include "editor/Dashboard.h"
#include "support/AllocationCounter.h"
#include "support/EditorCensus.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvery
{
namespace
{
using ui::InputOscilloscope;
using ui::ObsidianDashboard;
using Page = Editor::Impl::Page;

// The dashboard gets callbacks that only record edits and vector moves. This lets the tests check
// what it reports, while the state changes only when a test writes it.
struct DashboardFixture : ::testing::Test
{
    DashboardFixture()
    {
        dashboard.setBounds (0, 0, 1280, 800);
    }

    ui::State state;
    std::vector<std::pair<ui::Key, float>> edits;
    std::vector<std::pair<float, float>> vectors;
    ObsidianDashboard dashboard { state, [this] (ui::Key k, float v) { edits.emplace_back (k, v); },
                                  [this] (float x, float y) { vectors.emplace_back (x, y); } };

    // Searches by component ID anywhere under the dashboard. A missing ID throws an exception
    // naming it, so the test fails with that ID instead of dereferencing null.
    juce::Component& child (const juce::String& id)
    {
        auto* found = test::findById (dashboard, id);
        if (found == nullptr)
            throw std::runtime_error ("no child " + id.toStdString());
        return *found;
    }

    // A reference dynamic_cast throws std::bad_cast if the child has another type.
    juce::TextButton& button (const juce::String& id) { return dynamic_cast<juce::TextButton&> (child (id)); }
    juce::Slider& slider (const juce::String& id) { return dynamic_cast<juce::Slider&> (child (id)); }
};

TEST_F (DashboardFixture, ChildrenCarryTheirIdsTextsAndBounds)
{
    struct Row
    {
        const char* id;
        const char* text;
        juce::Rectangle<int> bounds;
    };

    // Slider bounds are those of their fader; the fader puts them at (0, 28).
    const std::vector<Row> rows {
        { "ui.lens.pad", nullptr, { 310, 138, 680, 496 } },
        { "ui.lens.scope", nullptr, { 570, 54, 416, 34 } },
        { "ui.lens.voice.pitch", nullptr, { 0, 28, 240, 89 } },
        { "ui.lens.voice.formant", nullptr, { 0, 28, 240, 89 } },
        { "ui.lens.voice.brightness", nullptr, { 0, 28, 240, 89 } },
        { "ui.lens.corner.0", nullptr, { 34, 263, 250, 28 } },
        { "ui.lens.corner.1", nullptr, { 34, 297, 250, 28 } },
        { "ui.lens.corner.2", nullptr, { 34, 331, 250, 28 } },
        { "ui.lens.corner.3", nullptr, { 34, 365, 250, 28 } },
        { "ui.lens.power.voice.enabled", "Voice ON", { 34, 654, 104, 29 } },
        { "ui.lens.power.pitch.enabled", "Pitch ON", { 146, 654, 92, 29 } },
        { "ui.lens.mode.0", "Natural", { 250, 654, 85, 29 } },
        { "ui.lens.mode.1", "Scale Lock", { 341, 654, 85, 29 } },
        { "ui.lens.mode.2", "Hard Tune", { 432, 654, 85, 29 } },
        { "ui.lens.mode.3", "Fixed", { 523, 654, 85, 29 } },
        { "ui.lens.mode.4", "MIDI", { 614, 654, 85, 29 } },
        { "ui.lens.power.vector.enabled", "Vector OFF", { 563, 618, 174, 27 } },
        { "ui.lens.design", "Sound design", { 1110, 654, 136, 29 } },
    };

    EXPECT_EQ (dashboard.getComponentID(), "ui.lens.home");
    EXPECT_EQ (dashboard.getName(), "Voice overview");
    // There are 18 direct children. The three macro sliders are not among them, because each sits
    // inside its own fader.
    EXPECT_EQ (dashboard.getNumChildComponents(), 18);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        auto& c = child (row.id);
        EXPECT_EQ (c.getBounds(), row.bounds);
        if (row.text != nullptr)
        {
            EXPECT_EQ (dynamic_cast<juce::Button&> (c).getButtonText(), row.text);
        }
    }

    // Each macro slider's parent is its fader, and the fader's parent is the dashboard.
    for (const auto* macro : { "ui.lens.voice.pitch", "ui.lens.voice.formant", "ui.lens.voice.brightness" })
        EXPECT_EQ (child (macro).getParentComponent()->getParentComponent(), &dashboard);

    EXPECT_EQ (button ("ui.lens.corner.2").getTooltip(), "Select this vector corner. Edit scene assignments in Vector.");
    // Only the "quiet" property on the first mode button is checked here.
    EXPECT_TRUE ((bool) button ("ui.lens.mode.0").getProperties()["quiet"]);
    EXPECT_EQ (slider ("ui.lens.voice.pitch").getTooltip(),
               "Pitch / host automation. Voice must be enabled. Double-click resets.");
}

TEST_F (DashboardFixture, SyncShowsTheStateAndClicksReportEdits)
{
    state.set (ui::vectorX, 35.0f);
    state.set (ui::vectorY, 30.0f);
    // Scenes A to D get the values 0 to 3: Human, Robot, Deep and Choir. At x 0.35, y 0.30 the
    // bilinear weights are 0.65 x 0.7 = 45.5%, 0.35 x 0.7 = 24.5%, 0.65 x 0.3 = 19.5% and 0.35 x
    // 0.3 = 10.5%.
    for (std::size_t k = 0; k < 4; ++k)
        state.set ((ui::Key) (ui::sceneA + k), (float) k);
    state.set (ui::pitchMode, 2.0f);
    state.set (ui::voiceEnabled, 0.0f);
    dashboard.sync();

    EXPECT_EQ (button ("ui.lens.corner.0").getButtonText(), "A   Human   45.5%");
    EXPECT_EQ (button ("ui.lens.corner.1").getButtonText(), "B   Robot   24.5%");
    EXPECT_EQ (button ("ui.lens.corner.2").getButtonText(), "C   Deep   19.5%");
    EXPECT_EQ (button ("ui.lens.corner.3").getButtonText(), "D   Choir   10.5%");

    // Only the button for pitch mode 2 is toggled on.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (button ("ui.lens.mode." + juce::String (i)).getToggleState(), i == 2) << i;

    auto& voice = button ("ui.lens.power.voice.enabled");
    EXPECT_EQ (voice.getButtonText(), "Voice OFF");
    EXPECT_FALSE (voice.getToggleState());
    // Clicking reports the opposite of the synced value, here 1 for a voice that is off.
    test::click (voice);
    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (edits[0], std::make_pair (ui::voiceEnabled, 1.0f));
    EXPECT_EQ (state[ui::voiceEnabled], 0.0f) << "the dashboard never writes the state";

    state.set (ui::voiceEnabled, 1.0f);
    dashboard.sync();
    EXPECT_EQ (voice.getButtonText(), "Voice ON");
    // With voice on, the click reports 0. A mode button reports its index as the pitch mode.
    test::click (voice);
    test::click (button ("ui.lens.mode.4"));
    ASSERT_EQ (edits.size(), 3u);
    EXPECT_EQ (edits[1], std::make_pair (ui::voiceEnabled, 0.0f));
    EXPECT_EQ (edits[2], std::make_pair (ui::pitchMode, 4.0f));

    // Corner D maps to (100, 100), A to (0, 0) and B to (100, 0), the pad's corners with y growing
    // downwards.
    test::click (button ("ui.lens.corner.3"));
    test::click (button ("ui.lens.corner.0"));
    test::click (button ("ui.lens.corner.1"));
    const std::vector<std::pair<float, float>> corners { { 100.0f, 100.0f }, { 0.0f, 0.0f }, { 100.0f, 0.0f } };
    EXPECT_EQ (vectors, corners);

    // The lens pad reports through the same callback.
    vectors.clear();
    // The lens pad steps from the state's x of 35 to 36 and reports through the same vector
    // callback as the corner buttons.
    dashboard.lens.keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    ASSERT_EQ (vectors.size(), 1u);
    EXPECT_FLOAT_EQ (vectors[0].first, 36.0f);

    int designs = 0;
    test::click (button ("ui.lens.design")); // no callback yet: nothing happens
    dashboard.onSoundDesign = [&] { ++designs; };
    test::click (button ("ui.lens.design"));
    EXPECT_EQ (designs, 1);
}

TEST_F (DashboardFixture, MacroFadersShowTheirDecimalsAndResetToDefaults)
{
    struct Case
    {
        const char* id;
        ui::Key key;
        double value;
        const char* text;
        double reset;
    };

    // Pitch and formant show one decimal with " st", and brightness shows a whole number with "
    // %". Double-click returns them to 0, 0 and 50.
    const std::vector<Case> cases {
        { "ui.lens.voice.pitch", ui::voicePitch, -4.5, "-4.5 st", 0.0 },
        { "ui.lens.voice.formant", ui::voiceFormant, 2.3, "2.3 st", 0.0 },
        { "ui.lens.voice.brightness", ui::voiceBrightness, 73.0, "73 %", 50.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        state.set (c.key, (float) c.value);
        dashboard.sync();
        auto& s = slider (c.id);
        EXPECT_EQ (s.getTextFromValue (s.getValue()), c.text);
        EXPECT_TRUE (s.isDoubleClickReturnEnabled());
        EXPECT_DOUBLE_EQ (s.getDoubleClickReturnValue(), c.reset);

        edits.clear();
        // A synchronous change from the synced value to the reset value reports exactly one edit,
        // carrying that control's key and the new value.
        s.setValue (c.reset, juce::sendNotificationSync);
        ASSERT_EQ (edits.size(), 1u);
        EXPECT_EQ (edits[0].first, c.key);
        EXPECT_FLOAT_EQ (edits[0].second, (float) c.reset);
    }
}

TEST_F (DashboardFixture, LevelRisesFastFallsSlowAndLongGapsAreLimited)
{
    InputScopeTransport transport;
    // On the first call the time step is taken as 1/30 s. The level then rises as if towards 1
    // with a 0.045 s time constant: 1 - e^(-0.741) ≈ 0.523.
    dashboard.advance (transport, 0.4f, 10.0, 1); // first call: 1/30 s
    EXPECT_NEAR (dashboard.level, 1.0f - std::exp (-(1.0f / 30.0f) / 0.045f), 1e-5f);

    const auto risen = dashboard.level;
    // The level falls with a 0.24 s time constant. Over 0.1 s it keeps e^(-0.1 / 0.24) ≈ 0.659 of
    // its value.
    dashboard.advance (transport, 0.0f, 10.1, 1);
    EXPECT_NEAR (dashboard.level, risen - (1.0f - std::exp (-0.1f / 0.24f)) * risen, 1e-5f);

    const auto fallen = dashboard.level;
    // A 5 s gap is limited to 0.2 s, so the level keeps e^(-0.833) ≈ 0.435 and does not drop
    // almost to zero.
    dashboard.advance (transport, 0.0f, 15.1, 1); // 5 s away counts 0.2 s
    EXPECT_NEAR (dashboard.level, fallen * std::exp (-0.2f / 0.24f), 1e-5f);

    const auto now = dashboard.level;
    // A clock that runs backwards counts as a zero step, so even a new input leaves the level
    // unchanged.
    dashboard.advance (transport, 0.2f, 14.0, 1); // backwards: 0
    EXPECT_FLOAT_EQ (dashboard.level, now);
}

//==============================================================================
struct ScopeFixture : ::testing::Test
{
    ScopeFixture()
    {
        // The scope reads time from seconds, so the tests control how long it has gone without
        // frames.
        scope.setSize (416, 34);
        scope.now = [this] { return seconds; };
    }

    void feed (int frames, float amplitude, double& phase)
    {
        // Frame n has left = amplitude x sin(0.05 n) and right = -left, counted from the phase
        // passed in. This lets the tests predict any slot's contents.
        for (int i = 0; i < frames; ++i, phase += 0.05)
            pushInputScopeFrame (transport, { amplitude * (float) std::sin (phase), -amplitude * (float) std::sin (phase) });
    }

    InputScopeTransport transport;
    InputOscilloscope scope;
    double seconds = 100.0;
};

TEST_F (ScopeFixture, FramesReachTheHistoryAndTheTraceShowsTheNewestHalf)
{
    double phase = 0.0;
    feed (700, 0.5f, phase);
    // The update drains the transport up to its write index and copies each frame into the
    // history.
    scope.update (transport, true);
    EXPECT_EQ (transport.readIndex.load(), 700u);
    EXPECT_EQ (scope.getWriteIndex(), 700u);
    EXPECT_NEAR (scope.historyAt (10).left, 0.5f * std::sin (10 * 0.05), 1e-6f);
    EXPECT_NEAR (scope.historyAt (10).right, -0.5f * std::sin (10 * 0.05), 1e-6f);
    EXPECT_NEAR (scope.getPeak(), 0.5f, 1e-3f);

    feed (600, 0.5f, phase); // wraps the history
    scope.update (transport, true);
    EXPECT_EQ (scope.getWriteIndex(), 1300u);
    // The history holds 1024 slots, so frame 1299 lands in slot 1299 % 1024 = 275.
    EXPECT_NEAR (scope.historyAt (1299 % 1024).left, 0.5f * std::sin (1299 * 0.05), 1e-5f);

    // The trace has 256 points, one for every second frame of the newest 512. Point i reads slot
    // (write + 512 + 2i) % 1024, which here gives 788 for point 0 and 274 for point 255.
    for (const int i : { 0, 1, 100, 255 })
        EXPECT_EQ (scope.traceSlot (i), (int) ((1300 + 512 + 2 * i) % 1024)) << i;

    // Oldest on the left: point 0 shows frame 1300 - 512, point 255 frame 1298.
    EXPECT_NEAR (scope.historyAt (scope.traceSlot (0)).left, 0.5f * std::sin ((1300 - 512) * 0.05), 1e-5f);
    EXPECT_NEAR (scope.historyAt (scope.traceSlot (255)).left, 0.5f * std::sin (1298 * 0.05), 1e-5f);
}

TEST_F (ScopeFixture, MotionOffKeepsDrainingAndLeavesTheHistory)
{
    double phase = 0.0;
    feed (300, 0.5f, phase);
    scope.update (transport, true);
    const auto kept = scope.historyAt (100).left;
    EXPECT_TRUE (test::drawnTexts (scope).contains ("INPUT/PRE-GAIN/AUTOSCALE"));

    feed (500, 0.9f, phase);
    // With motion off the update still drains to 800, so the transport does not fill up. The
    // history, the write index and the kept sample all stay as they were, and the overlay text
    // changes.
    scope.update (transport, false);
    EXPECT_EQ (transport.readIndex.load(), 800u) << "drained while static";
    EXPECT_TRUE (scope.isIdle());
    EXPECT_EQ (scope.getWriteIndex(), 300u);
    EXPECT_EQ (scope.historyAt (100).left, kept);
    EXPECT_TRUE (test::drawnTexts (scope).contains ("INPUT/STATIC-MOTIONOFF"));

    // 0.3 s without frames (while active) flattens the traces.
    scope.update (transport, true);
    EXPECT_FALSE (scope.isIdle());
    EXPECT_EQ (scope.historyAt (100).left, kept);
    seconds += 0.31;
    scope.update (transport, true);

    for (int slot = 0; slot < InputOscilloscope::historySize; ++slot)
        ASSERT_EQ (scope.historyAt (slot).left, 0.0f) << slot;
}

TEST_F (ScopeFixture, GainFollowsThePeakWithinItsLimits)
{
    pushInputScopeFrame (transport, { 0.001f, 0.0f });
    scope.update (transport, true);
    // A tiny peak drives the gain towards its upper limit of 128, moving 12% of the way each
    // update: 1 + 127 x 0.12 = 16.24, then 16.24 + 111.76 x 0.12 ≈ 29.65. The second frame's peak
    // comes from the right channel's negative sample, so the size of either channel counts.
    EXPECT_NEAR (scope.getGain(), 1.0f + (128.0f - 1.0f) * 0.12f, 1e-4f);
    const auto g1 = scope.getGain();
    pushInputScopeFrame (transport, { 0.0f, -0.001f });
    scope.update (transport, true);
    EXPECT_NEAR (scope.getGain(), g1 + (128.0f - g1) * 0.12f, 1e-4f);

    // A peak above full scale drives the gain towards its lower limit of 1. The gain falls 12% of
    // the way, from about 29.65 to 26.21.
    pushInputScopeFrame (transport, { 1.3f, 0.0f });
    scope.update (transport, true);
    const auto g2 = scope.getGain();
    EXPECT_NEAR (g2, g1 + (128.0f - g1) * 0.12f + (1.0f - (g1 + (128.0f - g1) * 0.12f)) * 0.12f, 1e-3f);
    EXPECT_LT (g2, g1 + (128.0f - g1) * 0.12f);
}

TEST_F (ScopeFixture, AnUpdateAllocatesNothing)
{
    ui::State state;
    ObsidianDashboard dashboard { state, [] (ui::Key, float) {}, [] (float, float) {} };
    dashboard.setBounds (0, 0, 1280, 800);
    double phase = 0.0;
    // One update runs before the counted ticks, at 1.0 s. Each counted tick then feeds 400 frames
    // and advances 1/30 s, and no heap allocation may happen during the advance.
    dashboard.advance (transport, 0.3f, 1.0, 0);

    for (int tick = 1; tick <= 5; ++tick)
    {
        feed (400, 0.5f, phase);
        test::AllocationScope allocations;
        dashboard.advance (transport, 0.3f, 1.0 + tick / 30.0, 0);
        EXPECT_EQ (allocations.allocations(), 0u) << tick;
    }
}

//==============================================================================
TEST (HomeDashboardWindow, TheProcessorFeedsTheScopeOnlyWhileHomeShowsAnimated)
{
    // Each tick moves the test clock on by 33 ms and runs the editor's timer by hand, because the
    // editor's own timer is stopped. Each block fills both channels with a sine of amplitude 0.3.
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = window.open();
    editor.stopTimer();
    auto& impl = window.impl();
    auto& processor = *window.processor;
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto block = [&] {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.3f * std::sin ((float) i * 0.1f));
        processor.processBlock (buffer, midi);
    };
    const auto tick = [&] {
        environment.ms += 33.0;
        editor.timerCallback();
    };

    // The first tick, with home showing, marks the visualisation as active. The next block then
    // writes frames, and the following tick drains them all into the home scope.
    tick();
    ASSERT_TRUE (processor.inputScope.homeVisualisationActive.load());
    block();
    EXPECT_GT (processor.inputScope.writeIndex.load(), 0u);
    tick();
    EXPECT_GT (impl.home->scope.getWriteIndex(), 0u);
    EXPECT_EQ (processor.inputScope.readIndex.load(), processor.inputScope.writeIndex.load());

    // Each change below is followed by a tick and then a block. A write index that stays at fed
    // shows that the processor stopped writing frames.
    const auto fed = processor.inputScope.writeIndex.load();
    impl.showPage (Page::vocalFx);
    tick();
    block();
    EXPECT_EQ (processor.inputScope.writeIndex.load(), fed) << "another page";

    impl.showPage (Page::home);
    impl.edit (ui::appearanceMotion, 2.0f);
    tick();
    block();
    EXPECT_EQ (processor.inputScope.writeIndex.load(), fed) << "motion 2";

    impl.edit (ui::appearanceMotion, 0.0f);
    tick();
    block();
    // Motion 0 on home lets the processor write frames again.
    EXPECT_GT (processor.inputScope.writeIndex.load(), fed);
    processor.releaseResources();
}

TEST (HomeDashboardWindow, CensusFindsEveryLensIdOnHomeOnly)
{
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = window.open();
    editor.stopTimer();
    const auto census = test::takeCensus (editor);

    // Each lens ID must exist in the editor. Each interactive one must be counted by the census on
    // the home page and on no other page.
    for (const auto& id : test::lensIds())
    {
        SCOPED_TRACE (id.toStdString());
        auto* component = test::findById (editor, id);
        ASSERT_NE (component, nullptr);

        if (test::interactive (*component))
        {
            const auto* control = census.find (id);
            ASSERT_NE (control, nullptr);
            EXPECT_EQ (control->pages, std::set<Page> { Page::home });
        }
    }

    int lensControls = 0;
    for (const auto& control : census.controls)
        lensControls += control.component->getComponentID().startsWith ("ui.lens.") ? 1 : 0;
    EXPECT_EQ (lensControls, 17) << "every control but the scope";
}
} // namespace
} // namespace talvery

namespace talvery
{
namespace
{
// In skins 0 and 9 the same position and a fixed halo time of 6.5 are set, so each paint is the
// same from run to run and can be matched against its reference image. The width is asserted
// first, so a mismatch in size fails clearly.
TEST (HomeDashboardReference, HomeInSkinsZeroAndNineWithAStillHalo)
{
    for (const int skin : { 0, 9 })
    {
        test::ScopedEnvironment environment;
        test::Window window;
        auto& editor = window.open();
        editor.stopTimer();
        auto& impl = window.impl();
        test::ScopedSkin selected (skin);
        impl.tick(); // takes the skin over
        impl.state.set (ui::vectorX, 35.0f);
        impl.state.set (ui::vectorY, 30.0f);
        impl.home->sync();
        impl.haloTime = 6.5;
        impl.home->setHaloFrame (6.5, 1.0f);
        ASSERT_EQ (editor.getWidth(), 1280);
        EXPECT_TRUE (test::matchesReference (test::paint (editor), "home-skin-" + juce::String (skin)));
    }
}
} // namespace
} // namespace talvery
