// The spatial rack on its own state, recording what it hands out: the
// character recalls and the Reset as one whole state each, the switches, the
// tempo-sync rule, the tabs and their hints, the layout, and a recall through
// the window as one undo entry.
#include "pages/SpatialRack.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace talvery
{
namespace
{
// Holds one rack over its own State and records both callbacks: single-key edits go to `edits`,
// whole-state replacements go to `replacements`. The members are built in the order they are
// declared. So `skin` and `state` exist before `rack` is built with a reference to `state` and two
// lambdas that capture `this`.
struct Rack
{
    // 1160 by 235 is the wide layout whose bounds LayoutAtBothWidths checks first.
    Rack() { rack.setSize (1160, 235); }

    // What the rack shows after the state changed elsewhere.
    void set (ui::Key key, float value)
    {
        // Writing the state directly records no edit. The following sync is what makes the rack
        // show the new value, as if another part of the editor had changed it.
        state.set (key, value);
        rack.sync();
    }

    juce::ComboBox& menu (ui::Key key)
    {
        // Controls are found by component ID, which is "ui." followed by the key's spec id, for
        // example "ui.space.delay.mode".
        auto* box = dynamic_cast<juce::ComboBox*> (test::findById (rack, "ui." + juce::String (ui::spec (key).id)));
        EXPECT_NE (box, nullptr) << ui::spec (key).id;
        return *box;
    }

    test::ScopedSkin skin { 0 };
    ui::State state;
    std::vector<std::pair<ui::Key, float>> edits;
    std::vector<ui::State> replacements;
    // The rack reports user changes only through these two callbacks and never writes `state`
    // itself.
    ui::SpatialRack rack { state, [this] (ui::Key k, float v) { edits.emplace_back (k, v); },
                           [this] (const ui::State& s) { replacements.push_back (s); } };
};

TEST (SpatialRack, CharacterChoicesRecallTheirStartingValuesInOneStep)
{
    using namespace ui;
    const struct
    {
        const char* name;
        Key choice;
        int item;
        // Lists only the keys a recall sets. Every other key must keep the value it had before the
        // recall.
        std::map<Key, float> expected;
    } recalls[] {
        { "Slap", spaceDelayMode, 3,
          { { spaceDelayMode, 3.0f }, { spaceDelayTime, 90.0f }, { spaceDelayFeedback, 12.0f },
            { spaceDelaySpread, 24.0f }, { spaceDelayMix, 26.0f }, { spaceDelaySync, 0.0f },
            { spaceDelayEnabled, 1.0f }, { spaceEnabled, 1.0f } } },
        { "Stereo", spaceDelayMode, 0,
          { { spaceDelayMode, 0.0f }, { spaceDelayTime, 320.0f }, { spaceDelayFeedback, 28.0f },
            { spaceDelaySpread, 18.0f }, { spaceDelayMix, 22.0f }, { spaceDelaySync, 0.0f },
            { spaceDelayEnabled, 1.0f }, { spaceEnabled, 1.0f } } },
        { "Cavern", spaceReverbType, 4,
          { { spaceReverbType, 4.0f }, { spaceReverbDecay, 12.0f }, { spaceReverbSize, 90.0f },
            { spaceReverbDamping, 55.0f }, { spaceReverbPredelay, 30.0f }, { spaceReverbMix, 40.0f },
            { spaceReverbEnabled, 1.0f }, { spaceEnabled, 1.0f } } },
        { "Hall", spaceReverbType, 3,
          { { spaceReverbType, 3.0f }, { spaceReverbDecay, 5.0f }, { spaceReverbSize, 70.0f },
            { spaceReverbDamping, 42.0f }, { spaceReverbPredelay, 30.0f }, { spaceReverbMix, 28.0f },
            { spaceReverbEnabled, 1.0f }, { spaceEnabled, 1.0f } } },
        { "Room", spaceReverbType, 0,
          { { spaceReverbType, 0.0f }, { spaceReverbDecay, 0.8f }, { spaceReverbSize, 35.0f },
            { spaceReverbDamping, 52.0f }, { spaceReverbPredelay, 12.0f }, { spaceReverbMix, 28.0f },
            { spaceReverbEnabled, 1.0f }, { spaceEnabled, 1.0f } } },
    };

    for (const auto& recall : recalls)
    {
        SCOPED_TRACE (recall.name);
        Rack r;
        // Everything the recall switches on starts off, and tempo sync on.
        for (auto key : { spaceEnabled, spaceDelayEnabled, spaceReverbEnabled })
            r.state.set (key, 0.0f);
        // Sync starts on so that each delay recall's sync of 0 is a visible change. Reverb rows
        // leave it at 1.
        r.state.set (spaceDelaySync, 1.0f);
        // Mod depth is in no row's expected map, so the comparison below proves that a recall
        // leaves unrelated keys alone.
        r.state.set (spaceModDepth, 77.0f);
        r.state.set (spaceReverbType, 5.0f); // no row chooses Ambient: every choice is a change
        r.rack.sync();
        // Copied before the selection so each key that is not expected can be compared with its
        // old value.
        const auto before = r.state;

        auto& menu = r.menu (recall.choice);
        // ComboBox IDs are one more than the item index, so "Slap" at item 3 is selected with ID 4
        // and is expected to store mode 3.0.
        menu.setSelectedId (recall.item + 1, juce::sendNotificationSync);
        EXPECT_EQ (menu.getText(), recall.name);
        // A recall must arrive as exactly one whole-state replacement, with no single-key edits
        // mixed in.
        EXPECT_TRUE (r.edits.empty());
        ASSERT_EQ (r.replacements.size(), 1u);
        const auto& after = r.replacements[0];
        for (const auto& row : specifications())
        {
            const auto found = recall.expected.find (row.key);
            // Walks every key in the specification, not just the expected ones.
            EXPECT_EQ (after[row.key], found != recall.expected.end() ? found->second : before[row.key]) << row.id;
        }
    }
}

TEST (SpatialRack, ResetRestoresTheSectionInOneStep)
{
    Rack r;
    r.state.set (ui::spaceReverbDecay, 20.0f);
    r.state.set (ui::spaceDriveEnabled, 1.0f);
    r.state.set (ui::spaceDelayTime, 700.0f);
    // Voice pitch lies outside the spatial section, so the Reset must keep it at 5.
    r.state.set (ui::voicePitch, 5.0f);
    auto* reset = dynamic_cast<juce::Button*> (test::findById (r.rack, "ui.reset.spatial"));
    ASSERT_NE (reset, nullptr);
    EXPECT_EQ (reset->getTooltip(), "Restore the Spatial FX rack defaults.");
    test::click (*reset);

    ASSERT_EQ (r.replacements.size(), 1u);
    EXPECT_TRUE (r.edits.empty());
    auto expected = r.state;
    // The expected result is built with State::reset for the spatial section, so only spatial keys
    // return to their defaults.
    expected.reset (ui::Section::spatial);
    EXPECT_EQ (r.replacements[0], expected);
    // Decay goes from 20 back to 5, the value the section reset gives it.
    EXPECT_EQ (r.replacements[0][ui::spaceReverbDecay], 5.0f);
    EXPECT_EQ (r.replacements[0][ui::voicePitch], 5.0f);
}

TEST (SpatialRack, SwitchesNameTheirEffectAndSendOneKey)
{
    Rack r;
    auto& rackButton = r.rack.rackButton;
    EXPECT_EQ (rackButton.getButtonText(), "Spatial rack bypassed");
    // The click sends spaceEnabled 1 but does not change the button. The text changes only after
    // the state is set and synced on the next line.
    test::click (rackButton);
    r.set (ui::spaceEnabled, 1.0f);
    EXPECT_EQ (rackButton.getButtonText(), "Spatial rack ON");
    EXPECT_TRUE (rackButton.getToggleState());
    test::click (rackButton);
    // The second click sends 0 because the synced state was on. Each click inverts the shown state
    // and sends only that one key.
    EXPECT_EQ (r.edits, (std::vector<std::pair<ui::Key, float>> { { ui::spaceEnabled, 1.0f }, { ui::spaceEnabled, 0.0f } }));

    const struct
    {
        int tab;
        bool on;
        const char* text;
    } cases[] { { 0, true, "Delay enabled" }, { 1, false, "Reverb off" }, { 2, false, "Modulation off" },
                { 3, true, "Drive enabled" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Each page names the key for its effect's enable switch, which the shared effect button
        // flips.
        const auto key = ui::SpatialRack::pages[(std::size_t) c.tab].enable;
        r.state.set (key, c.on ? 1.0f : 0.0f);
        test::click (r.rack.tabs[(std::size_t) c.tab]);
        EXPECT_EQ (r.rack.selectedTab, c.tab);
        EXPECT_EQ (r.rack.effectButton.getButtonText(), c.text);
        EXPECT_EQ (r.rack.effectButton.getToggleState(), c.on);
        // Exactly one tab button is toggled, the one just clicked.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (r.rack.tabs[(std::size_t) k].getToggleState(), k == c.tab);

        r.edits.clear();
        test::click (r.rack.effectButton);
        // The effect button sends the inverse of the page's stored enable value.
        EXPECT_EQ (r.edits, (std::vector<std::pair<ui::Key, float>> { { key, c.on ? 0.0f : 1.0f } }));
    }
    // No switch ever produces a whole-state replacement.
    EXPECT_TRUE (r.replacements.empty());
}

TEST (SpatialRack, TabsShowTheirOwnControlsAndTempoSyncSwapsTimeForDivision)
{
    Rack r;
    for (int tab = 0; tab < 4; ++tab)
    {
        test::click (r.rack.tabs[(std::size_t) tab]);
        for (int k = 0; k < 4; ++k)
            for (auto* control : r.rack.controls[(std::size_t) k])
            {
                // Some pages leave slots empty, so null entries are skipped.
                if (control == nullptr)
                    continue;
                EXPECT_EQ (control->isVisible(), k == tab) << tab << " shows " << control->getComponentID();
            }
        // The routing choice is shared by every tab and stays visible on each.
        EXPECT_TRUE (r.rack.routingChoice->isVisible());
    }
    // Drive's slot 4 is the empty slot that the loop above skips.
    EXPECT_EQ (r.rack.controls[3][4], nullptr) << "Drive's slot 4 stays empty";

    test::click (r.rack.tabs[0]);
    auto* time = test::findById (r.rack, "ui.space.delay.time");
    auto& division = r.menu (ui::spaceDelayDivision);
    ASSERT_NE (time, nullptr);
    // With sync off, time is editable and division is disabled. Setting sync to 1 swaps the two.
    EXPECT_TRUE (time->isEnabled());
    EXPECT_FALSE (division.isEnabled());
    r.set (ui::spaceDelaySync, 1.0f);
    EXPECT_FALSE (time->isEnabled());
    EXPECT_TRUE (division.isEnabled());

    // A plain control edits its own key; the tempo toggle too.
    auto* sync = dynamic_cast<juce::Button*> (test::findById (r.rack, "ui.space.delay.sync"));
    ASSERT_NE (sync, nullptr);
    EXPECT_EQ (sync->getButtonText(), "Tempo sync");
    // Sync is 1 at this point, so the click sends 0.
    test::click (*sync);
    // ID 8 is item index 7, which is sent as 7.0 and shows as "1/8 dotted".
    division.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_EQ (r.edits, (std::vector<std::pair<ui::Key, float>> { { ui::spaceDelaySync, 0.0f },
                                                                   { ui::spaceDelayDivision, 7.0f } }));
    EXPECT_EQ (division.getText(), "1/8 dotted");
}

TEST (SpatialRack, CellsTextsAndTooltips)
{
    Rack r;
    auto* rate = dynamic_cast<juce::Slider*> (test::findById (r.rack, "ui.space.mod.rate"));
    auto* tone = dynamic_cast<juce::Slider*> (test::findById (r.rack, "ui.space.drive.tone"));
    ASSERT_NE (rate, nullptr);
    ASSERT_NE (tone, nullptr);
    EXPECT_EQ (rate->getTextFromValue (0.32), "0.32 Hz");
    EXPECT_EQ (tone->getTooltip(), "Raise Tone to concentrate drive on higher frequencies.");
    // Each slider sits inside a SliderCell whose label names the control.
    auto* cell = dynamic_cast<ui::SpatialRack::SliderCell*> (rate->getParentComponent());
    ASSERT_NE (cell, nullptr);
    EXPECT_EQ (cell->label.getText(), "Rate");
    // The slider spans the cell's full width, 26 pixels tall, starting below the label at y 23.
    EXPECT_EQ (cell->slider.getBounds(), juce::Rectangle<int> (0, 23, cell->getWidth(), 26));

    EXPECT_EQ (r.rack.routingChoice->menu.getName(), "Delay and reverb routing");
    EXPECT_EQ (r.rack.routingChoice->menu.getTooltip(),
               "Drive and modulation run first. Choose how delay and reverb are combined.");
    EXPECT_EQ (r.menu (ui::spaceDelayMode).getTooltip(),
               "Choosing a delay character recalls starting values and enables the rack.");
    EXPECT_EQ (r.menu (ui::spaceReverbType).getTooltip(),
               "Choosing a reverb character recalls starting values and enables the rack.");
    // getItemText takes a zero-based index, so 9 is the tenth division.
    EXPECT_EQ (r.menu (ui::spaceDelayDivision).getItemText (9), "1/16 triplet");
}

TEST (SpatialRack, LayoutAtBothWidths)
{
    Rack r;
    using R = juce::Rectangle<int>;
    // Tabs step by 122 pixels at full width. Tab 3 sits at x 378, width 115.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (r.rack.tabs[(std::size_t) k].getBounds(), R (12 + 122 * k, 45, 115, 27)) << k;
    EXPECT_EQ (r.rack.effectButton.getBounds(), R (503, 45, 154, 27));
    EXPECT_EQ (r.rack.rackButton.getBounds(), R (912, 9, 138, 23));
    EXPECT_EQ (r.rack.routingChoice->getBounds(), R (895, 40, 248, 43));
    EXPECT_EQ (r.rack.controls[0][6]->getBounds(), R (239, 145, 215, 55));
    EXPECT_EQ (r.rack.controls[1][4]->getBounds(), R (920, 84, 215, 55));

    // At 480 wide the step shrinks to 77 and the width to 70, so tab 3 sits at x 243 and the
    // effect button moves to x 323.
    r.rack.setSize (480, 235);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (r.rack.tabs[(std::size_t) k].getBounds(), R (12 + 77 * k, 45, 70, 27)) << k;
    EXPECT_EQ (r.rack.effectButton.getBounds(), R (323, 45, 154, 27));
}

TEST (SpatialRack, HintFollowsTheTabAndTheMode)
{
    Rack r;
    const struct
    {
        int tab;
        ui::Key mode;
        float value;
        const char* hint;
    } cases[] {
        { 0, ui::spaceDelayMode, 0.0f, "Tempo sync follows the host. Speech ducking leaves room for the direct voice." },
        { 1, ui::spaceReverbType, 0.0f, "Decay is measured in seconds. Use the wet filters to shape the reverb tail." },
        { 2, ui::spaceModMode, 1.0f, "Phaser gives a synthetic voice a sweeping tone." },
        { 2, ui::spaceModMode, 2.0f, "Flanger adds metallic movement for helmets and machinery." },
        { 3, ui::spaceDriveMode, 0.0f, "Soft clip rounds peaks and adds grit to dialogue." },
        { 3, ui::spaceDriveMode, 2.0f, "Crush adds stepped digital texture to communications and synthetic voices." },
    };
    for (const auto& c : cases)
        for (const bool rackOn : { true, false })
        {
            // Each hint is checked with the rack both on and bypassed.
            SCOPED_TRACE (juce::String (c.hint) + (rackOn ? " (on)" : " (bypassed)"));
            r.state.set (c.mode, c.value);
            r.state.set (ui::spaceEnabled, rackOn ? 1.0f : 0.0f);
            test::click (r.rack.tabs[(std::size_t) c.tab]);
            // When bypassed, the rack's suffix follows the hint. Spaces are removed from the
            // expected text before it is looked up among the drawn texts.
            const auto expected = (juce::String (c.hint) + (rackOn ? "" : "  Enable the rack to listen."))
                                      .removeCharacters (" ");
            EXPECT_TRUE (test::drawnTexts (r.rack).contains (expected)) << test::drawnTexts (r.rack).joinIntoString ("|");
        }
}

TEST (SpatialRackReference, EachTab)
{
    Rack r;
    // `look` is declared after `r`, so it is destroyed first. The rack's look-and-feel is cleared
    // at the end for that reason.
    test::FixedLook look;
    r.rack.setLookAndFeel (&look);
    r.set (ui::spaceEnabled, 1.0f);
    for (int tab = 0; tab < 4; ++tab)
    {
        test::click (r.rack.tabs[(std::size_t) tab]);
        // A click flashes the button down for 100 ms; draw every tab at rest so the
        // picture does not depend on how fast the test runs.
        for (auto& t : r.rack.tabs)
            t.setState (juce::Button::buttonNormal);
        // Each tab's painted picture is compared with its own reference image, numbered by tab.
        EXPECT_TRUE (test::matchesReference (test::paint (r.rack), "spatial-rack-tab-" + juce::String (tab)));
    }
    r.rack.setLookAndFeel (nullptr);
}

// Through the window: a recall is one undo entry and reaches the processor.
TEST (SpatialRackInTheWindow, ARecallIsOneUndoEntry)
{
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = window.open();
    // The editor's timer is stopped so that only the recall below changes state during the test.
    editor.stopTimer();
    auto& impl = window.impl();
    impl.showPage (Editor::Impl::Page::vocalFx);
    auto* mode = dynamic_cast<juce::ComboBox*> (test::findById (*impl.spatialRack, "ui.space.delay.mode"));
    ASSERT_NE (mode, nullptr);
    ASSERT_TRUE (impl.spatialRack->isVisible());

    // The stack is cleared so its size counts only this recall.
    impl.undoStack.clear();
    const auto before = window.processor->getInterfaceState();
    // ID 4 selects "Slap", so mode 3 and a 90 ms delay are expected, with the rack switched on.
    mode->setSelectedId (4, juce::sendNotificationSync);
    const auto after = window.processor->getInterfaceState();
    ASSERT_EQ (impl.undoStack.size(), 1u);
    // The single undo entry holds the state from before the recall, so undoing restores all of it
    // in one step.
    EXPECT_EQ (impl.undoStack.back().state, before);
    EXPECT_EQ (after[ui::spaceDelayMode], 3.0f);
    EXPECT_EQ (after[ui::spaceDelayTime], 90.0f);
    EXPECT_EQ (after[ui::spaceEnabled], 1.0f);
    // The editor's own state must match the processor's after the recall.
    EXPECT_EQ (impl.state, after);
    EXPECT_EQ (impl.spatialRack->rackButton.getButtonText(), "Spatial rack ON");
}
} // namespace
} // namespace talvery
