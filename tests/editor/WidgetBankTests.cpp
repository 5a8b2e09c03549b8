// The widget bank: controls built from registry rows, bound to state keys.
#include "editor/Controls.h"
#include "support/EditorHarness.h"

#include <cmath>
#include <random>
#include <vector>

namespace talvery::ui
{
namespace
{
// One reported edit as onChange delivers it: the key and the float value the control wrote.
struct Edit
{
    Key key;
    float value;
};

// Each test gets a fresh state, a 600 by 400 page and a bank bound to that state. The bank's
// onChange only records edits, so a test can count exactly how many callbacks each step caused.
struct BankFixture : ::testing::Test
{
    BankFixture()
    {
        page.setSize (600, 400);
        // Recording instead of applying leaves the state untouched until applyAndSync. That lets
        // the tests prove that sync on its own fires no callbacks.
        bank.onChange = [this] (Key key, float value) { edits.push_back ({ key, value }); };
    }

    // What the editor does with an edit: write the state, then re-sync every control.
    void applyAndSync()
    {
        // Every recorded edit is replayed in order, so a later edit of the same key wins. The list
        // is never cleared here, so a second call replays the earlier edits again.
        for (const auto& e : edits)
            state.set (e.key, e.value);

        bank.sync();
    }

    State state;
    juce::Component page;
    // Declared after state, so the bank is built from a State that already exists.
    WidgetBank bank { state };
    std::vector<Edit> edits;
};

TEST_F (BankFixture, AChoiceIsNamedByItsKeyAndReportsItemIndices)
{
    auto& choice = bank.choice (page, pitchScale,
                                items ({ "Minor", "Major", "Harmonic minor", "Minor pentatonic", "Chromatic", "Custom" }));
    EXPECT_EQ (choice.getParentComponent(), &page);
    EXPECT_TRUE (choice.isVisible());
    EXPECT_EQ (choice.title, "Scale");
    EXPECT_EQ (choice.menu.getComponentID(), "ui.pitch.scale");
    EXPECT_EQ (test::findById (page, "ui.pitch.scale"), &choice.menu);

    // Choice ids are one-based: state value 3 selects id 4, and selecting id 1 reports 0.
    state.set (pitchScale, 3.0f);
    bank.sync();
    EXPECT_EQ (choice.menu.getSelectedId(), 4);
    EXPECT_TRUE (edits.empty());

    choice.menu.setSelectedId (1, juce::sendNotificationSync);
    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (edits[0].key, pitchScale);
    EXPECT_EQ (edits[0].value, 0.0f);
}

TEST_F (BankFixture, AButtonIsOnOnlyAboveOneHalf)
{
    juce::ToggleButton button ("Preserve formants");
    page.addAndMakeVisible (button);
    bank.bind (button, voicePreserve);
    EXPECT_EQ (button.getComponentID(), "ui.voice.preserve");

    // Raw writes: a step-1 key holds only whole values once made legal.
    const std::vector<std::pair<float, bool>> cases { { 0.0f, false }, { 0.5f, false }, { 0.51f, true }, { 1.0f, true }, { 0.5f, false } };

    for (const auto& [value, on] : cases)
    {
        // Writing through data() bypasses State::set, so the fractional values reach sync
        // unchanged.
        state.data()[voicePreserve] = value;
        bank.sync();
        EXPECT_EQ (button.getToggleState(), on) << value;
    }

    EXPECT_TRUE (edits.empty());
    button.setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (edits[0].key, voicePreserve);
    EXPECT_EQ (edits[0].value, 1.0f);
}

TEST_F (BankFixture, ALineIsALinearSliderSetUpFromItsRow)
{
    // The registry row for the key supplies the default that the double-click return must equal.
    const auto& row = spec (voicePitch);
    auto& line = bank.line (page, voicePitch);

    EXPECT_EQ (line.getParentComponent(), &page);
    EXPECT_EQ (line.getComponentID(), "ui.voice.pitch");
    EXPECT_EQ (line.getName(), "Pitch");
    EXPECT_EQ (line.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (line.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_TRUE (line.isTextBoxEditable());
    EXPECT_EQ (line.getTextBoxWidth(), 65);
    EXPECT_EQ (line.getTextBoxHeight(), 22);
    EXPECT_EQ (line.getNumDecimalPlacesToDisplay(), 1);
    EXPECT_EQ (line.getTextFromValue (7.3), "7.3 st");
    EXPECT_TRUE (line.getWantsKeyboardFocus());
    EXPECT_FALSE (line.getVelocityBasedMode());
    EXPECT_TRUE (line.isDoubleClickReturnEnabled());
    EXPECT_EQ (static_cast<float> (line.getDoubleClickReturnValue()), row.defaultValue);

    // The double-click value is what a reset writes: exactly the default.
    state.set (voicePitch, 7.3f);
    bank.sync();
    // Moving the slider to its double-click value imitates a reset. The reported float must equal
    // the row default exactly, with no drift from the double round trip.
    line.setValue (line.getDoubleClickReturnValue(), juce::sendNotificationSync);
    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (edits[0].value, row.defaultValue);

    // A whole-step key shows no decimals; a 0.01 step still one.
    EXPECT_EQ (bank.line (page, appearanceGlow).getTextFromValue (55.0), "55 %");
    // Only the first row with a 0.01 step is checked; if the registry has none, the loop checks
    // nothing.
    for (const auto& r : specifications())
    {
        if (r.step == 0.01f)
        {
            EXPECT_EQ (bank.line (page, r.key).getNumDecimalPlacesToDisplay(), 1) << r.id;
            break;
        }
    }
}

// A dial carries its component ID on its inner slider, and edits come from that slider.
TEST_F (BankFixture, ADialReportsItsSliderAndMakeKeepsAnyControl)
{
    auto& dial = bank.dial (page, voiceFormant);
    EXPECT_EQ (dial.getParentComponent(), &page);
    EXPECT_EQ (dial.slider.getComponentID(), "ui.voice.formant");

    dial.slider.setValue (2.5, juce::sendNotificationSync);
    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (edits[0].key, voiceFormant);
    EXPECT_EQ (edits[0].value, 2.5f);

    // Four children means each make call added exactly one child to the page: the dial, the label,
    // the slider and the choice.
    auto& label = bank.make<juce::Label> (page, juce::String(), juce::String());
    auto& slider = bank.make<ParameterSlider> (page);
    auto& choice = bank.make<Choice> (page, "Skin", items ({ "Granat studyjny", "Laguna" }), "ui.appearance.skin");
    EXPECT_EQ (label.getParentComponent(), &page);
    EXPECT_TRUE (slider.isVisible());
    EXPECT_EQ (test::findById (page, "ui.appearance.skin"), &choice.menu);
    EXPECT_EQ (page.getNumChildComponents(), 4);
}

// Two sliders and two buttons share keys, and sync must update every control bound to a key, not
// only the latest one.
TEST_F (BankFixture, TwoControlsOnOneKeyBothFollowSync)
{
    auto& dial = bank.dial (page, voicePitch);
    auto& line = bank.line (page, voicePitch);
    juce::TextButton first, second;
    bank.bind (first, voicePreserve);
    bank.bind (second, voicePreserve);

    state.set (voicePitch, -7.4f);
    state.set (voicePreserve, 0.0f);
    bank.sync();
    EXPECT_EQ (static_cast<float> (dial.slider.getValue()), -7.4f);
    EXPECT_EQ (static_cast<float> (line.getValue()), -7.4f);
    EXPECT_FALSE (first.getToggleState());
    EXPECT_FALSE (second.getToggleState());

    // An edit through one reaches the other through the state.
    line.setValue (5.0, juce::sendNotificationSync);
    applyAndSync();
    EXPECT_EQ (dial.slider.getValue(), 5.0);
}

// A sync that reported the values it pushes into controls would record new edits and feed them
// back into the state. This test shows that applying four edits and syncing adds none.
TEST_F (BankFixture, SyncAfterEditsSendsNothingBack)
{
    auto& dial = bank.dial (page, voiceBreath);
    auto& choice = bank.choice (page, sceneA, items ({ "Human", "Robot", "Deep", "Choir", "Radio", "Air", "Hard Tune", "Dub" }));
    auto& line = bank.line (page, vectorX);
    juce::ToggleButton toggle;
    toggle.setClickingTogglesState (true);
    page.addAndMakeVisible (toggle);
    bank.bind (toggle, voicePreserve);
    bank.sync();
    ASSERT_TRUE (edits.empty());

    // The dial goes to its maximum, the choice to id 7, the line to 12.3 and the toggle flips,
    // giving one edit per control.
    dial.slider.setValue (dial.slider.getMaximum(), juce::sendNotificationSync);
    choice.menu.setSelectedId (7, juce::sendNotificationSync);
    line.setValue (12.3, juce::sendNotificationSync);
    toggle.setToggleState (! toggle.getToggleState(), juce::sendNotificationSync);
    ASSERT_EQ (edits.size(), 4u);

    const auto before = state;
    applyAndSync();
    // The state must change, so the edits really were applied before the silent sync.
    EXPECT_NE (state, before);
    EXPECT_EQ (edits.size(), 4u) << "sync called onChange";

    // Choice id 7 stores 6, following the same one-based offset.
    EXPECT_EQ (state[sceneA], 6.0f);
    EXPECT_EQ (state[vectorX], 12.3f);
    EXPECT_EQ (choice.menu.getSelectedId(), 7);

    // Syncing again, with nothing changed, is silent too.
    bank.sync();
    EXPECT_EQ (edits.size(), 4u);
}

// Binding the same button again replaces its key rather than adding a second one. The ID follows
// the new key, and sync reads only inputNoiseEnabled, so the button is off even though
// voicePreserve is 1. Edits also report only the new key.
TEST_F (BankFixture, RebindingAControlKeepsOneBinding)
{
    juce::ToggleButton toggle;
    bank.bind (toggle, voicePreserve);
    bank.bind (toggle, inputNoiseEnabled);
    EXPECT_EQ (toggle.getComponentID(), "ui.input.noise.enabled");

    state.set (voicePreserve, 1.0f);
    state.set (inputNoiseEnabled, 0.0f);
    bank.sync();
    EXPECT_FALSE (toggle.getToggleState());

    toggle.setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (edits[0].key, inputNoiseEnabled);
}

// The bank owns the controls it makes and deletes them in reverse creation order, taking them off
// the page. The page is declared outside the bank's scope so it outlives the bank. Six children
// are the five tracked controls plus the line.
TEST (WidgetBank, DeletesItsControlsLastFirstAndReportsNothingWithoutACallback)
{
    // Each control notes its own destruction; later controls must go first.
    struct Tracked : juce::Component
    {
        Tracked (std::vector<int>& log, int number) : order (log), id (number) {}
        ~Tracked() override { order.push_back (id); }
        std::vector<int>& order;
        int id;
    };

    std::vector<int> order;
    juce::Component page;
    State state;
    {
        WidgetBank bank (state);
        for (int i = 0; i < 5; ++i)
            bank.make<Tracked> (page, order, i);

        auto& line = bank.line (page, voicePitch);
        EXPECT_EQ (page.getNumChildComponents(), 6);
        line.setValue (3.0, juce::sendNotificationSync); // no onChange set: dropped, no throw
    }
    EXPECT_EQ (order, (std::vector<int> { 4, 3, 2, 1, 0 }));
    EXPECT_EQ (page.getNumChildComponents(), 0);
}

//==============================================================================
// One control per registry key, synced from random valid states.

enum class Kind
{
    // The kind of control the census builds for a registry row.
    toggle,
    choice,
    line
};

// Whole-step rows from 0 to 1 become toggles, and whole-step rows from 0 up to 1023 become
// choices. All others become lines; for example, step 1 with range 0 to 7 gives an eight-item
// choice.
Kind kindOf (const Spec& row)
{
    if (row.step >= 1.0f && row.minimum == 0.0f && row.maximum == 1.0f)
        return Kind::toggle;

    // Whole-step keys from 0 with a sensible number of items (the favourite
    // bit words span 2^24 values and stay lines).
    if (row.step >= 1.0f && row.minimum == 0.0f && row.maximum <= 1023.0f)
        return Kind::choice;

    return Kind::line;
}

// The decimal grid value min + k x step, as the float nearest to it.
float gridValue (const Spec& row, double k)
{
    // Scaling to millionths and rounding makes the minimum and step exact integers before
    // multiplying, so error from a float step such as 0.1f does not grow with k. For example,
    // minimum -24, step 0.1 and k 73 give (-24000000 + 7300000) / 1e6 = -16.7. This assumes at
    // most six decimal places.
    const auto min = std::round (static_cast<double> (row.minimum) * 1.0e6);
    const auto step = std::round (static_cast<double> (row.step) * 1.0e6);
    return static_cast<float> ((min + k * step) / 1.0e6);
}

// Counts the whole steps from minimum to maximum, so the grid holds steps plus one values. The
// 1e-6 keeps a quotient such as 99.9999999 from a float step flooring to 99.
double gridSteps (const Spec& row)
{
    return std::floor ((static_cast<double> (row.maximum) - row.minimum) / row.step + 1.0e-6);
}

// Builds one control per registry row in registry order, so controls is indexed by key. shown
// depends on that order, which the census test partly checks by comparing the count with keyCount.
struct Census
{
    explicit Census (State& s) : state (s), bank (s)
    {
        page.setSize (800, 600);
        bank.onChange = [this] (Key key, float value) { edits.push_back ({ key, value }); };

        for (const auto& row : specifications())
        {
            switch (kindOf (row))
            {
                case Kind::toggle:
                {
                    // Clicking toggles state here, so the census buttons act like real toggles.
                    auto& toggle = bank.make<juce::ToggleButton> (page, juce::String::fromUTF8 (row.name));
                    toggle.setClickingTogglesState (true);
                    bank.bind (toggle, row.key);
                    controls.push_back (&toggle);
                    break;
                }
                case Kind::choice:
                {
                    juce::StringArray texts;
                    // Items run from 0 to maximum inclusive, giving maximum plus one entries, one
                    // per whole value.
                    for (int i = 0; i <= static_cast<int> (row.maximum); ++i)
                        texts.add ("Item " + juce::String (i));
                    controls.push_back (&bank.choice (page, row.key, texts));
                    break;
                }
                case Kind::line:
                    controls.push_back (&bank.line (page, row.key));
                    break;
            }
        }
    }

    // The value a control shows, in state terms.
    float shown (const Spec& row) const
    {
        // The control's real type is recovered from kindOf, which must classify the row just as
        // the constructor did.
        auto* control = controls[static_cast<size_t> (row.key)];

        switch (kindOf (row))
        {
            case Kind::toggle: return static_cast<juce::Button*> (control)->getToggleState() ? 1.0f : 0.0f;
            case Kind::choice: return static_cast<float> (static_cast<Choice*> (control)->menu.getSelectedId() - 1);
            case Kind::line: break;
        }

        return static_cast<float> (static_cast<juce::Slider*> (control)->getValue());
    }

    State& state;
    juce::Component page;
    WidgetBank bank;
    std::vector<juce::Component*> controls;
    std::vector<Edit> edits;
};

TEST (WidgetBankCensus, EveryKeyRoundTripsThroughItsControlExactly)
{
    State state;
    Census census (state);
    ASSERT_EQ (census.controls.size(), keyCount);
    // A fixed seed makes the random rounds repeatable.
    std::mt19937 random (20261214);

    // Every control is named by its key.
    for (const auto& row : specifications())
        EXPECT_NE (test::findById (census.page, juce::String ("ui.") + row.id), nullptr) << row.id;

    for (int round = 0; round < 6; ++round)
    {
        for (const auto& row : specifications())
        {
            // Round 0 sets every key to its minimum and round 1 every key to its maximum. Later
            // rounds pick a uniform whole step from 0 to steps. jmin keeps k at most steps even if
            // the draw reaches the upper bound.
            const auto steps = gridSteps (row);
            // The first rounds pin the ends of every range.
            const auto k = round == 0 ? 0.0 : (round == 1 ? steps : std::floor (std::uniform_real_distribution<double> (0.0, steps + 1.0) (random)));
            state.set (row.key, gridValue (row, juce::jmin (k, steps)));
        }

        if (! state.valid())
            state.set (scaleNote0, 1.0f); // an empty custom scale is the one invalid grid state

        ASSERT_TRUE (state.valid());
        // After one sync, each control must show its state value with exact float equality, so any
        // snapping or conversion in a control must be lossless.
        census.bank.sync();

        for (const auto& row : specifications())
            ASSERT_EQ (census.shown (row), state[row.key]) << row.id << " in round " << round;
    }

    // Six full syncs together produced no callbacks.
    EXPECT_TRUE (census.edits.empty());
}

// onChange only records, so the state never changes here, and every row starts from the value its
// control got from the single sync.
TEST (WidgetBankCensus, DrivingEachControlReportsItsOwnKeyAndValue)
{
    State state;
    Census census (state);
    census.bank.sync();

    for (const auto& row : specifications())
    {
        // Clearing per row means each assertion sees only this control's edit.
        census.edits.clear();
        auto* control = census.controls[static_cast<size_t> (row.key)];
        float expected = 0.0f;

        switch (kindOf (row))
        {
            case Kind::toggle:
            {
                auto* button = static_cast<juce::Button*> (control);
                expected = button->getToggleState() ? 0.0f : 1.0f;
                button->setToggleState (! button->getToggleState(), juce::sendNotificationSync);
                break;
            }
            case Kind::choice:
            {
                auto& menu = static_cast<Choice*> (control)->menu;
                // The choice advances one item and wraps from the last id back to id 1.
                const auto id = menu.getSelectedId() == menu.getNumItems() ? 1 : menu.getSelectedId() + 1;
                expected = static_cast<float> (id - 1);
                menu.setSelectedId (id, juce::sendNotificationSync);
                break;
            }
            case Kind::line:
            {
                auto* slider = static_cast<juce::Slider*> (control);
                const auto steps = gridSteps (row);
                // k is the current grid index. The slider moves one step up unless that passes the
                // maximum, in which case it moves one step down. For example, range 0 to 100 with
                // step 1 at 100 gives k 100 and an expected value of 99.
                const auto k = std::round ((static_cast<double> (state[row.key]) - row.minimum) / row.step);
                expected = gridValue (row, k + 1.0 <= steps ? k + 1.0 : k - 1.0);
                slider->setValue (expected, juce::sendNotificationSync);
                break;
            }
        }

        // Driving a control must report exactly one edit, carrying its own key and the exact grid
        // value.
        ASSERT_EQ (census.edits.size(), 1u) << row.id;
        EXPECT_EQ (census.edits[0].key, row.key) << row.id;
        EXPECT_EQ (census.edits[0].value, expected) << row.id;
    }
}
} // namespace
} // namespace talvery::ui
