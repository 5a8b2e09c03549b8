// The module pages: every registry control of pages 1 to 7 bound to its own
// key, the button rows and their one-edit clicks, the display rules, the rows
// inside the boxes, the Reset buttons and the reference images.
#include "support/EditorCensus.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

#include <tuple>

namespace talvery
{
namespace
{
using Page = Editor::Impl::Page;
using Kind = ui::Overlay::Kind;

// Fixture over one opened editor window. held() reads the processor's copy of the interface state.
// byId and button find controls by component ID. hostSets writes state from outside the editor.
// Together they let each test compare what the processor holds with what the controls show.
struct Shell : test::OpenedWindow
{
    // Returns a fresh copy on every call, so a value taken before an edit stays as it was and can
    // be compared with one taken after.
    ui::State held() { return processor().getInterfaceState(); }

    juce::Component& byId (const juce::String& id)
    {
        // Searches the editor's component tree by component ID.
        auto* c = test::findById (editor(), id);
        if (c == nullptr)
            ADD_FAILURE() << "no control " << id;
        // A missing ID records a non-fatal failure and hands back the editor itself, so the caller
        // still gets a reference and the test goes on to its next check.
        return c != nullptr ? *c : editor();
    }

    juce::Button& button (const juce::String& id)
    {
        // Casts the component found by ID to a button; the expectation records a failure under
        // that ID when it is some other kind of component.
        auto* b = dynamic_cast<juce::Button*> (&byId (id));
        EXPECT_NE (b, nullptr) << id;
        return *b;
    }

    // Puts a state into the processor as a host or preset would and lets one tick read it.
    void hostSets (const std::function<void (ui::State&)>& change)
    {
        auto s = held();
        change (s);
        processor().setInterfaceState (s);
        // Tests assert right after this returns, so the controls must catch up with the new state
        // within this single tick.
        impl().tick();
    }
};

// What a bound control shows, in state units.
float shownValue (juce::Component& c)
{
    // Sliders already hold state units, so their value passes through unchanged.
    if (auto* slider = dynamic_cast<juce::Slider*> (&c))
        return (float) slider->getValue();
    // Combo box IDs start at 1 while the state counts from 0: selected ID 70 reads as 69, which is
    // how the fixed-note menu shows MIDI note 69.
    if (auto* menu = dynamic_cast<juce::ComboBox*> (&c))
        return (float) (menu->getSelectedId() - 1);
    // Toggle buttons read 1 when on and 0 when off.
    if (auto* button = dynamic_cast<juce::Button*> (&c))
        return button->getToggleState() ? 1.0f : 0.0f;
    // Any other component is not a bound control; the failure is recorded and -1 is returned.
    ADD_FAILURE() << "not a bound control: " << c.getComponentID();
    return -1.0f;
}

// Moves a control as a user does, to a value other than the one it shows.
void drive (juce::Component& c)
{
    // A slider jumps to its minimum unless already there, else to its maximum, so the value
    // changes whenever the range is not a single point. A combo box moves to the next item and
    // wraps, so with three items index 2 goes to 0. A button gets one click. Sync notification
    // runs the editor's listener before this returns, so the state and undo stack can be read at
    // once.
    if (auto* slider = dynamic_cast<juce::Slider*> (&c))
        slider->setValue (slider->getValue() != slider->getMinimum() ? slider->getMinimum() : slider->getMaximum(),
                          juce::sendNotificationSync);
    else if (auto* menu = dynamic_cast<juce::ComboBox*> (&c))
        menu->setSelectedItemIndex ((menu->getSelectedItemIndex() + 1) % menu->getNumItems(), juce::sendNotificationSync);
    else if (auto* button = dynamic_cast<juce::Button*> (&c))
        test::click (*button);
}

// Every registry-bound control of pages 1 to 7, hidden ones included.
std::vector<ui::Key> boundKeys()
{
    std::vector<ui::Key> keys;
    // Keys 1 to 51 except voiceProfile, ensembleTab and characterType, which
    // ButtonRowsSetTheirKeyToTheirIndex covers through their button rows.
    for (int k = 1; k <= 51; ++k)
        if (k != ui::voiceProfile && k != ui::ensembleTab && k != ui::characterType)
            keys.push_back ((ui::Key) k);
    // The effects keys form one contiguous run, fxEqLowcut through fxReverbBlend inclusive.
    for (int k = ui::fxEqLowcut; k <= static_cast<int> (ui::fxReverbBlend); ++k)
        keys.push_back ((ui::Key) k);
    // Keys outside both runs are added by name.
    for (auto k : { ui::vectorEnabled, ui::masterMix, ui::masterWidth, ui::voiceLayerEnabled, ui::voiceLayerMix,
                    ui::voiceLayerFocus, ui::voiceLayerReactivity })
        keys.push_back (k);
    return keys;
}

// For each bound key, a host value must reach the control after one tick. One user move must make
// exactly one undo entry and change only that key. The key then goes back to its default before
// the next key runs.
TEST (ModulePages, EveryControlShowsAndEditsOnlyItsOwnKey)
{
    Shell shell;
    auto& impl = shell.impl();
    for (const auto key : boundKeys())
    {
        const auto& row = ui::spec (key);
        SCOPED_TRACE (row.id);
        auto& control = shell.byId ("ui." + juce::String (row.id));

        // A value other than the default, from the processor, shows after one tick.
        const float value = row.defaultValue != row.maximum ? row.maximum : row.minimum;
        // The value is the maximum unless the default already sits there, and then the minimum. A
        // 0 to 1 switch with default 0 is therefore set to 1, and shownValue must report exactly
        // that.
        shell.hostSets ([&] (ui::State& s) { s.set (key, value); });
        EXPECT_EQ (shownValue (control), value);

        // Emptied so that the size read after drive counts only the edit this control made.
        impl.undoStack.clear();
        const auto before = shell.held();
        drive (control);
        const auto after = shell.held();
        EXPECT_EQ (impl.undoStack.size(), 1u);
        EXPECT_NE (before[key], after[key]);
        // Every other registry key is compared as well, so a control that writes a second key
        // fails here with that key's ID.
        for (const auto& other : ui::specifications())
            if (other.key != key)
            {
                EXPECT_EQ (before[other.key], after[other.key]) << "also changed " << other.id;
            }
        // Put back through the host path so the next key starts from a state where this one is at
        // its default.
        shell.hostSets ([&] (ui::State& s) { s.set (key, row.defaultValue); });
    }
}

TEST (ModulePages, PagesOneToSevenShowEveryRowId)
{
    Shell shell;
    // The census records each interactive control with the set of pages it is reached on, and
    // lists any ID used twice.
    const auto census = test::takeCensus (shell.editor());
    juce::StringArray ids { "ui.pitch.analysis", "ui.ensemble.design", "ui.ensemble.performance", "ui.fx.power",
                            "ui.header.modulation", "ui.voice_layers", "ui.reset.voice_layers" };
    // The counts match the button rows checked elsewhere in these tests: five pitch modes, twelve
    // notes, six voice profiles, two ensemble tabs, eight character types, seven effects and five
    // layer modes.
    for (int i = 0; i < 5; ++i) ids.add ("ui.pitch.mode." + juce::String (i));
    for (int i = 0; i < 12; ++i) ids.add ("ui.note." + juce::String (i));
    for (int i = 0; i < 6; ++i) ids.add ("ui.voice.profile." + juce::String (i));
    for (int i = 0; i < 2; ++i) ids.add ("ui.ensemble.tab." + juce::String (i));
    for (int i = 0; i < 8; ++i) ids.add ("ui.character.type." + juce::String (i));
    for (int i = 0; i < 7; ++i) ids.add ("ui.fx.select." + juce::String (i));
    for (int i = 0; i < 5; ++i) ids.add ("ui.voice.layer.mode." + juce::String (i));
    // One Reset button per module box, named by its section word.
    for (auto* word : { "pitch", "vector", "voice", "ensemble", "character", "fx" })
        ids.add ("ui.reset." + juce::String (word));
    for (const auto& id : ids)
    {
        auto* c = test::findById (shell.editor(), id);
        ASSERT_NE (c, nullptr) << id;
        // Only interactive controls are looked up in the census; the others only have to exist.
        if (test::interactive (*c))
        {
            const auto* found = census.find (id);
            ASSERT_NE (found, nullptr) << id << " is not reached on any page";
            // pages is a set, so a count of 1 means the control can be reached on Full Chain,
            // besides any other page it lives on.
            EXPECT_EQ (found->pages.count (Page::fullChain), 1u) << id << " is not on Full Chain";
        }
    }
    // The IDs are joined into one string so a failure prints every clashing ID at once; an empty
    // string means there are none.
    EXPECT_EQ (census.duplicateIds().joinIntoString (", "), "");
}

TEST (ModulePages, ButtonRowsSetTheirKeyToTheirIndex)
{
    Shell shell;
    auto& impl = shell.impl();
    const struct
    {
        const char* stem;
        int count;
        ui::Key key;
    } rows[] { { "ui.pitch.mode.", 5, ui::pitchMode },         { "ui.voice.profile.", 6, ui::voiceProfile },
               { "ui.ensemble.tab.", 2, ui::ensembleTab },     { "ui.character.type.", 8, ui::characterType },
               { "ui.fx.select.", 7, ui::fxSelected } };
    // Each row is walked from its last index down to 0, so every click lands on an index other
    // than the one before.
    for (const auto& r : rows)
        for (int i = r.count - 1; i >= 0; --i)
        {
            const auto id = r.stem + juce::String (i);
            impl.undoStack.clear();
            test::click (shell.button (id));
            // The key holds the clicked index as a float, e.g. the third character type stores 2.
            EXPECT_EQ (shell.held()[r.key], (float) i) << id;
            EXPECT_EQ (impl.undoStack.size(), 1u) << id;
            // Exactly one button of the row is lit, the one just clicked, so each row behaves like
            // a set of radio buttons.
            for (int j = 0; j < r.count; ++j)
                EXPECT_EQ (shell.button (r.stem + juce::String (j)).getToggleState(), i == j) << id << " lights " << j;
        }
}

TEST (ModulePages, NoteButtonsEditTheScaleInOneStep)
{
    Shell shell;
    auto& impl = shell.impl();
    // Scale 1 is set from the host side first, so the mask read next is that scale's.
    shell.hostSets ([] (ui::State& s) { s.set (ui::pitchScale, 1.0f); });
    const int major = shell.held().noteMask();
    impl.undoStack.clear();

    // Clicking note 4 flips bit 4 of the mask, value 16, and moves pitchScale from 1 to 5, both
    // within one undo entry.
    test::click (shell.button ("ui.note.4"));
    EXPECT_EQ (shell.held()[ui::pitchScale], 5.0f);
    EXPECT_EQ (shell.held().noteMask(), major ^ (1 << 4));
    ASSERT_EQ (impl.undoStack.size(), 1u);
    // The top undo entry holds the state from before the click: scale 1 and the untouched mask.
    EXPECT_EQ (impl.undoStack.back().state[ui::pitchScale], 1.0f);
    EXPECT_EQ (impl.undoStack.back().state.noteMask(), major);
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ (shell.button ("ui.note." + juce::String (n)).getToggleState(), ((major ^ (1 << 4)) >> n) & 1) << n;

    // A custom scale down to C alone keeps C.
    shell.hostSets ([] (ui::State& s) {
        s.set (ui::pitchScale, 3.0f);
        // Toggling these four notes off the scale-3 mask leaves only bit 0, the mask value 1 that
        // the assertion checks.
        for (int n : { 3, 5, 7, 10 })
            s.toggleNote (n);
    });
    ASSERT_EQ (shell.held().noteMask(), 1);
    // Flipping bit 0 here would leave an empty mask, value 0. Instead the click leaves the mask at
    // 1 and the button lit.
    test::click (shell.button ("ui.note.0"));
    EXPECT_EQ (shell.held().noteMask(), 1);
    EXPECT_TRUE (shell.button ("ui.note.0").getToggleState());
}

TEST (ModulePages, PadMovesAreOneEditWithBothKeys)
{
    Shell shell;
    auto& impl = shell.impl();
    impl.showPage (Page::vector);
    impl.undoStack.clear();
    // The pad's move callback is invoked directly with pad coordinates instead of through mouse
    // events.
    ASSERT_TRUE (impl.pad.onMove != nullptr);
    impl.pad.onMove (60.0f, 70.0f);
    impl.pad.onMove (62.5f, 72.5f);
    // Two moves make two entries, each covering vectorX and vectorY together rather than one entry
    // per key.
    EXPECT_EQ (impl.undoStack.size(), 2u);
    EXPECT_EQ (shell.held()[ui::vectorX], 62.5f);
    EXPECT_EQ (shell.held()[ui::vectorY], 72.5f);
    // The top entry holds 60 and 70, the pair as it stood before the second move.
    EXPECT_EQ (impl.undoStack.back().state[ui::vectorX], 60.0f);
    EXPECT_EQ (impl.undoStack.back().state[ui::vectorY], 70.0f);
    // The vectorX slider follows the pad's new X, 62.5.
    EXPECT_EQ (impl.vectorX.getValue(), 62.5);
}

TEST (ModulePages, FixedNoteMenuListsEveryMidiNote)
{
    Shell shell;
    auto* menu = dynamic_cast<juce::ComboBox*> (&shell.byId ("ui.pitch.fixed"));
    ASSERT_NE (menu, nullptr);
    // One item per MIDI note, 0 to 127.
    ASSERT_EQ (menu->getNumItems(), 128);
    // Item text is the note name, then the number, with note 0 in octave -1. Note 60 is octave 60
    // / 12 − 1 = 4 with pitch class 60 % 12 = 0, giving "C4 / 60". Note 127 is octave 9 with pitch
    // class 7, giving "G9 / 127".
    EXPECT_EQ (menu->getItemText (0), "C-1 / 0");
    EXPECT_EQ (menu->getItemText (60), "C4 / 60");
    EXPECT_EQ (menu->getItemText (127), "G9 / 127");
    shell.hostSets ([] (ui::State& s) { s.set (ui::pitchFixed, 69.0f); });
    // The item ID is the note plus 1, so note 69 selects ID 70.
    EXPECT_EQ (menu->getSelectedId(), 70);
}

TEST (ModulePages, PitchMenusAndSummaryFollowTheMode)
{
    Shell shell;
    auto& impl = shell.impl();
    // Each case gives a pitch mode, which of the root, scale, fixed-note and fallback rows are
    // visible, and the summary text. Modes 0 and 2 show root and scale, mode 3 only the fixed
    // note, and mode 4 only the fallback.
    const struct
    {
        int mode;
        bool rootAndScale, fixed, fallback;
        const char* summary;
    } cases[] { { 0, true, false, false, "A / Major" }, { 2, true, false, false, "A / Major" },
                { 3, false, true, false, "C4" }, { 4, false, false, true, "MIDI" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        // All four pitch keys are set on every pass, so the cases differ only in the mode. Root 9
        // with scale 1 reads "A / Major", and fixed note 60 reads "C4".
        shell.hostSets ([&] (ui::State& s) {
            s.set (ui::pitchMode, (float) c.mode);
            s.set (ui::pitchRoot, 9.0f);
            s.set (ui::pitchScale, 1.0f);
            s.set (ui::pitchFixed, 60.0f);
        });
        EXPECT_EQ (impl.rows.root->isVisible(), c.rootAndScale);
        EXPECT_EQ (impl.rows.scale->isVisible(), c.rootAndScale);
        EXPECT_EQ (impl.rows.fixed->isVisible(), c.fixed);
        EXPECT_EQ (impl.rows.fallback->isVisible(), c.fallback);
        // The summary takes the scale's name from the scale menu's text, so the menu must already
        // show the scale set above.
        EXPECT_EQ (ui::pitchSummary (impl.state, impl.rows.scale->menu.getText()), c.summary);
        // No target note: the analysis line shows the summary in its place.
        impl.sync();
        // The analysis line must carry "TARGET " followed by the same summary; its full text is
        // printed on failure.
        EXPECT_TRUE (impl.analysis.getText().contains ("TARGET " + juce::String (c.summary))) << impl.analysis.getText();
    }
}

TEST (ModulePages, EnsembleTabsAndVocoderEnabling)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& rows = impl.rows;
    // Tab 0 shows the harmony rows, voice labels and pan label and hides the vocoder rows; tab 1
    // reverses this.
    shell.hostSets ([] (ui::State& s) { s.set (ui::ensembleTab, 0.0f); });
    EXPECT_TRUE (rows.harmonyMode->isVisible());
    EXPECT_TRUE (rows.harmonyLines[11]->isVisible());
    EXPECT_TRUE (impl.voiceLabels[3].isVisible());
    EXPECT_TRUE (impl.panLabel.isVisible());
    EXPECT_FALSE (rows.vocoderChoices[0]->isVisible());
    EXPECT_FALSE (rows.vocoderDials[3]->isVisible());

    shell.hostSets ([] (ui::State& s) { s.set (ui::ensembleTab, 1.0f); });
    EXPECT_FALSE (rows.harmonyMode->isVisible());
    EXPECT_FALSE (rows.harmonyLines[0]->isVisible());
    EXPECT_FALSE (impl.voiceLabels[0].isVisible());
    EXPECT_FALSE (impl.intervalLabel.isVisible());
    for (auto* c : rows.vocoderChoices)
        EXPECT_TRUE (c->isVisible());
    for (auto* d : rows.vocoderDials)
        EXPECT_TRUE (d->isVisible());
    // vocoderChoices[0] is the carrier menu and [1] the band menu; the enabling cases below index
    // them that way.
    EXPECT_EQ (rows.vocoderChoices[1]->title, "Classic bands");
    EXPECT_EQ (rows.vocoderChoices[0]->title, "Carrier");

    // Read across the rows, the cases give four rules. The carrier menu is enabled only when
    // style, model and follow are all 0. The band menu is enabled unless the design is 1. The wave
    // menu needs style and model at 0, with the voice followed or carrier at 0. The noise dial
    // needs style, model, follow and carrier all at 0.
    const struct
    {
        float style, model, follow, carrier, design;
        bool carrierOn, bandsOn, waveOn, noiseOn;
    } cases[] {
        { 0, 0, 0, 0, 0, true, true, true, true },      // classic internal synth
        { 0, 0, 0, 1, 0, true, true, false, false },    // external input: no wave, no noise
        { 0, 0, 1, 0, 0, false, true, true, false },    // following the voice: the wave still shapes it
        { 0, 0, 1, 2, 0, false, true, true, false },
        { 1, 0, 0, 0, 0, false, true, false, false },   // another excitation
        { 0, 1, 0, 0, 0, false, true, false, false },   // another carrier model
        { 0, 0, 0, 0, 1, true, false, true, true },     // another bank design
    };
    for (const auto& c : cases)
    {
        // All five inputs go into the trace so a failing case can be told apart from the others.
        SCOPED_TRACE (testing::Message() << c.style << " " << c.model << " " << c.follow << " " << c.carrier << " "
                                         << c.design);
        shell.hostSets ([&] (ui::State& s) {
            s.set (ui::vocoderCarrierStyle, c.style);
            s.set (ui::carrierModel, c.model);
            s.set (ui::carrierFollowVoice, c.follow);
            s.set (ui::vocoderCarrier, c.carrier);
            s.set (ui::vocoderDesign, c.design);
        });
        EXPECT_EQ (rows.vocoderChoices[0]->isEnabled(), c.carrierOn);
        EXPECT_EQ (rows.vocoderChoices[1]->isEnabled(), c.bandsOn);
        EXPECT_EQ (rows.vocoderChoices[2]->isEnabled(), c.waveOn);
        EXPECT_EQ (rows.vocoderDials[2]->isEnabled(), c.noiseOn);
    }
}

TEST (ModulePages, EffectsRackShowsTheSelectedEffect)
{
    Shell shell;
    auto& impl = shell.impl();
    impl.showPage (Page::vocalFx);
    // With effect 5 selected, the rack shows that effect's three captions, and its power button
    // reads and writes fxDelayEnabled.
    shell.hostSets ([] (ui::State& s) {
        s.set (ui::fxSelected, 5.0f);
        s.set (ui::fxDelayEnabled, 0.0f);
    });
    juce::StringArray shown;
    // Captions of every effect are scanned; only the selected effect's three should be visible.
    for (const auto& row : impl.rows.effectCaptions)
        for (auto* label : row)
            if (label->isVisible())
                shown.add (label->getText());
    EXPECT_EQ (shown.joinIntoString ("|"), "Time|Feedback|Blend");
    // Checking the first line of each effect is enough to show which effect's rows are out.
    for (std::size_t e = 0; e < 7; ++e)
        EXPECT_EQ (impl.rows.effectLines[e][0]->isVisible(), e == 5) << e;

    // The button's text and light come from the selected effect's enable key.
    auto& power = shell.button ("ui.fx.power");
    EXPECT_EQ (power.getButtonText(), "FX OFF");
    EXPECT_FALSE (power.getToggleState());
    test::click (power);
    EXPECT_EQ (shell.held()[ui::fxDelayEnabled], 1.0f);
    EXPECT_EQ (power.getButtonText(), "FX ON");
    EXPECT_TRUE (power.getToggleState());
    test::click (power);
    EXPECT_EQ (shell.held()[ui::fxDelayEnabled], 0.0f);
    // After switching on and off again, the reverb's enable key still equals a default-constructed
    // state's, so the button wrote only the selected effect's key.
    EXPECT_EQ (shell.held()[ui::fxReverbEnabled], ui::State()[ui::fxReverbEnabled]);

    // Effect 0's captions exist while hidden and keep their text and skin colour 6.
    auto* caption = impl.rows.effectCaptions[0][0];
    EXPECT_EQ (caption->getText(), "Low cut");
    EXPECT_EQ (caption->findColour (juce::Label::textColourId), ui::skinColour (6));
}

TEST (ModulePages, BoxesCarryTheirTitlesAndAccents)
{
    Shell shell;
    auto& impl = shell.impl();
    // Title and accent of each module box; the vector and voice boxes share violet.
    const std::tuple<ui::Module*, const char*, ui::Module::Accent> boxes[] = {
        { &impl.pitchModule, "Pitch & Scale", ui::blue },
        { &impl.vectorModule, "Vector Voice Morphing", ui::violet },
        { &impl.voiceModule, "Voice & Formant", ui::violet },
        { &impl.harmonyModule, "Harmony / Vocoder", ui::blue },
        { &impl.characterModule, "Character & Creative", ui::amber },
        { &impl.effectsModule, "Vocal FX Rack", ui::blue },
    };
    for (const auto& [box, title, accent] : boxes)
    {
        EXPECT_EQ (box->title, title);
        EXPECT_EQ (box->accent, accent) << title;
    }
}

TEST (ModulePages, PowerSwitchesReadOnAndOff)
{
    Shell shell;
    auto& impl = shell.impl();
    // Each of these five boxes has a power switch whose text follows its own enable key.
    for (auto [box, key] : { std::pair { &impl.pitchModule, ui::pitchEnabled },
                             std::pair { &impl.vectorModule, ui::vectorEnabled },
                             std::pair { &impl.voiceModule, ui::voiceEnabled },
                             std::pair { &impl.harmonyModule, ui::ensembleEnabled },
                             std::pair { &impl.characterModule, ui::characterEnabled } })
    {
        SCOPED_TRACE (box->title);
        EXPECT_TRUE (box->showPower);
        // C++17 lambdas cannot capture a structured binding by name, hence the init-capture.
        shell.hostSets ([key = key] (ui::State& s) { s.set (key, 1.0f); });
        EXPECT_EQ (box->power.getButtonText(), "ON");
        shell.hostSets ([key = key] (ui::State& s) { s.set (key, 0.0f); });
        EXPECT_EQ (box->power.getButtonText(), "OFF");
    }
    EXPECT_FALSE (impl.effectsModule.showPower);
}

TEST (ModulePages, BoxButtonsOpenTheirOverlays)
{
    Shell shell;
    auto& impl = shell.impl();
    impl.showPage (Page::harmonyVocoder);
    for (auto [id, kind] : { std::pair { "ui.ensemble.design", Kind::soundDesign },
                             std::pair { "ui.ensemble.performance", Kind::performance },
                             std::pair { "ui.header.modulation", Kind::modulation } })
    {
        // Each click creates an overlay of the matching kind and makes it visible.
        test::click (shell.button (id));
        ASSERT_NE (impl.overlay, nullptr) << id;
        EXPECT_EQ (impl.overlay->kind, kind) << id;
        EXPECT_TRUE (impl.overlay->isVisible());
        if (kind == Kind::performance)
        {
            // When the overlay is opened from the box, impl.stage is not one of its children.
            EXPECT_FALSE (impl.overlay->isParentOf (&impl.stage)) << "opened from the box, without the stage controls";
        }
        // Closed before the next click, so each button is checked against the overlay it opened
        // and not the one left open before.
        impl.closeOverlay();
    }
}

TEST (ModulePages, EachResetRestoresOnlyItsSection)
{
    Shell shell;
    // Each number is cast to ui::Section and passed to belongsTo, which decides the keys that
    // Reset must restore.
    const struct
    {
        const char* id;
        int section;
    } resets[] { { "ui.reset.pitch", 5 },     { "ui.reset.vector", 7 },    { "ui.reset.voice", 6 },
                 { "ui.reset.ensemble", 8 }, { "ui.reset.character", 9 }, { "ui.reset.fx", 10 } };
    for (const auto& r : resets)
    {
        SCOPED_TRACE (r.id);
        // Every sound key away from its default.
        shell.hostSets ([] (ui::State& s) {
            // Every key from 0 through fxReverbBlend goes to its maximum, or to its minimum when
            // the default is the maximum, so each one differs from its default.
            for (int k = 0; k <= static_cast<int> (ui::fxReverbBlend); ++k)
            {
                const auto& row = ui::spec ((ui::Key) k);
                s.set (row.key, row.defaultValue != row.maximum ? row.maximum : row.minimum);
            }
            // vectorEnabled lies outside the loop's range and is set on its own.
            s.set (ui::vectorEnabled, 1.0f);
        });
        const auto before = shell.held();
        test::click (shell.button (r.id));
        const auto after = shell.held();
        int restored = 0;
        for (const auto& row : ui::specifications())
        {
            if (ui::belongsTo (row.key, (ui::Section) r.section))
            {
                EXPECT_EQ (after[row.key], row.defaultValue) << row.id;
                // Counts the section's keys that were away from their default before the click.
                restored += before[row.key] != row.defaultValue;
            }
            else
                EXPECT_EQ (after[row.key], before[row.key]) << row.id;
        }
        // At least one key of the section must have been moved back, so a Reset whose section held
        // no changed key cannot pass unnoticed.
        EXPECT_GT (restored, 0);
    }
}

TEST (ModulePages, RowsInsideTheBoxes)
{
    Shell shell;
    auto& impl = shell.impl();
    using R = juce::Rectangle<int>;

    impl.showPage (Page::pitchAndScale);
    // All positions below assume the pitch box is 780 wide.
    ASSERT_EQ (impl.pitchModule.getWidth(), 780);
    // Five mode buttons, 148 wide on a 151 step, span 12 to 764.
    const int modeX[] { 12, 163, 314, 465, 616 };
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (impl.pitchModes[(std::size_t) k].getBounds(), R (modeX[k], 42, 148, 27)) << k;
    // Twelve notes, 61 wide on a 63 step: the last starts at 12 + 63·11 = 705 and ends at 766,
    // inside the 12-pixel margin of the 780-wide box.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ (impl.noteButtons[(std::size_t) k].getBounds(), R (12 + 63 * k, 136, 61, 30)) << k;
    // Three dials 252 wide fill 756 pixels from 12 to 768. That is the same span as the analysis
    // line, and as root (373) plus an 8-pixel gap plus scale (375).
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (impl.rows.pitchDials[(std::size_t) k]->getBounds(), R (12 + 252 * k, 179, 252, 111)) << k;
    EXPECT_EQ (impl.analysis.getBounds(), R (12, 311, 756, 28));
    EXPECT_EQ (impl.rows.root->getBounds(), R (12, 79, 373, 45));
    EXPECT_EQ (impl.rows.scale->getBounds(), R (393, 79, 375, 45));

    impl.showPage (Page::vocalFx);
    // The effects box is 1160 wide for the rows below.
    ASSERT_EQ (impl.effectsModule.getWidth(), 1160);
    for (std::size_t e = 0; e < 7; ++e)
        for (int k = 0; k < 3; ++k)
        {
            // Three columns 271 wide on steps of 283 and 284. Each caption is 18 tall at y 83,
            // above its line, which is 27 tall at y 105.
            const int x[] { 130, 413, 697 };
            EXPECT_EQ (impl.rows.effectLines[e][(std::size_t) k]->getBounds(), R (x[k], 105, 271, 27));
            EXPECT_EQ (impl.rows.effectCaptions[e][(std::size_t) k]->getBounds(), R (x[k], 83, 271, 18));
        }
    EXPECT_EQ (impl.modulation.getBounds(), R (993, 106, 155, 27));

    impl.showPage (Page::harmonyVocoder);
    // Harmony lines are indexed 3·voice + column. Rows start at y 136 on a 21 step with height 22,
    // so neighbouring rows overlap by one pixel.
    for (int v = 0; v < 4; ++v)
        for (int k = 0; k < 3; ++k)
        {
            const int x[] { 42, 410, 779 };
            EXPECT_EQ (impl.rows.harmonyLines[(std::size_t) (3 * v + k)]->getBounds(), R (x[k], 136 + 21 * v, 361, 22));
        }
    EXPECT_EQ (impl.voiceDesign.getBounds(), R (1002, 42, 146, 25));
}

//==============================================================================
// The voice layer rack on its own state, recording what it hands out.
struct Rack
{
    // Starts at 780 wide, the narrower of the two widths RowsAtBothWidths lays out.
    Rack()
    {
        rack.setSize (780, 157);
    }

    ui::State state;
    // Each single-key edit the rack sends, in order.
    std::vector<std::pair<ui::Key, float>> changes;
    // Each whole state the rack sends, in order.
    std::vector<ui::State> states;
    // Declared after state, changes and states. Members initialize in declaration order, so all
    // three exist before the rack's constructor receives them. The first callback records
    // single-key edits, the second whole states.
    ui::VoiceLayerRack rack { state, [this] (ui::Key k, float v) { changes.emplace_back (k, v); },
                              [this] (const ui::State& s) { states.push_back (s); } };
};

TEST (VoiceLayerRack, PresetsAreOneWholeEdit)
{
    Rack r;
    ASSERT_EQ (r.rack.getComponentID(), "ui.voice_layers");
    // The mode already reads 2, yet the click on preset 2 below still sends a state, so a matching
    // mode alone does not count as playing.
    r.state.set (ui::voiceLayerMode, 2.0f);
    r.rack.sync();
    auto& subharmonic = r.rack.presetButtons[2];
    EXPECT_EQ (subharmonic.getComponentID(), "ui.voice.layer.mode.2");
    EXPECT_EQ (subharmonic.getButtonText(), "Subharmonic");
    EXPECT_EQ (subharmonic.getTooltip(), "Voiced notes drive a synthesized undertone an octave below.");

    // The preset goes out as one whole state through the second callback, with no single-key
    // changes: mode 2, mix 72, focus 35, reactivity 68, and the layer switched on.
    test::click (subharmonic);
    ASSERT_EQ (r.states.size(), 1u);
    EXPECT_TRUE (r.changes.empty());
    const auto& s = r.states[0];
    EXPECT_EQ (s[ui::voiceLayerMode], 2.0f);
    EXPECT_EQ (s[ui::voiceLayerMix], 72.0f);
    EXPECT_EQ (s[ui::voiceLayerFocus], 35.0f);
    EXPECT_EQ (s[ui::voiceLayerReactivity], 68.0f);
    EXPECT_EQ (s[ui::voiceLayerEnabled], 1.0f);

    // Already playing: nothing.
    r.state = s;
    r.rack.sync();
    test::click (subharmonic);
    EXPECT_EQ (r.states.size(), 1u);

    // Preset 3 sends mode 3 with mix 78, focus 68 and reactivity 67.
    test::click (r.rack.presetButtons[3]);
    ASSERT_EQ (r.states.size(), 2u);
    EXPECT_EQ (r.states[1][ui::voiceLayerMode], 3.0f);
    EXPECT_EQ (r.states[1][ui::voiceLayerMix], 78.0f);
    EXPECT_EQ (r.states[1][ui::voiceLayerFocus], 68.0f);
    EXPECT_EQ (r.states[1][ui::voiceLayerReactivity], 67.0f);

    // Reset: the five layer keys at their defaults, nothing else touched.
    r.state.set (ui::voicePitch, 5.0f);
    auto* reset = test::findById (r.rack, "ui.reset.voice_layers");
    ASSERT_NE (reset, nullptr);
    test::click (*dynamic_cast<juce::Button*> (reset));
    ASSERT_EQ (r.states.size(), 3u);
    const auto& d = r.states[2];
    // Defaults are: layer off, mode 0, mix 60, focus 50 and reactivity 50.
    EXPECT_EQ (d[ui::voiceLayerEnabled], 0.0f);
    EXPECT_EQ (d[ui::voiceLayerMode], 0.0f);
    EXPECT_EQ (d[ui::voiceLayerMix], 60.0f);
    EXPECT_EQ (d[ui::voiceLayerFocus], 50.0f);
    EXPECT_EQ (d[ui::voiceLayerReactivity], 50.0f);
    // The 5 set just before survives the reset, so the sent state is built from the rack's current
    // state with only the layer keys changed.
    EXPECT_EQ (d[ui::voicePitch], 5.0f);
}

TEST (VoiceLayerRack, PowerLabelsAndDescription)
{
    Rack r;
    auto& power = r.rack.power;
    // Reads off on a fresh state, matching the 0 that the reset sends as the default.
    EXPECT_EQ (power.getButtonText(), "Layer OFF");
    // The power button sends a single key change, not a whole state.
    test::click (power);
    ASSERT_EQ (r.changes.size(), 1u);
    EXPECT_EQ (r.changes[0], std::make_pair (ui::voiceLayerEnabled, 1.0f));

    // The label follows the rack's state, so the test sets the key and syncs, as the rack's owner
    // would after receiving the change.
    r.state.set (ui::voiceLayerEnabled, 1.0f);
    r.rack.sync();
    EXPECT_EQ (power.getButtonText(), "Layer ON");
    EXPECT_TRUE (power.getToggleState());
    test::click (power);
    // Clicked while on, it sends 0.
    EXPECT_EQ (r.changes.back(), std::make_pair (ui::voiceLayerEnabled, 0.0f));

    juce::StringArray labels;
    for (auto& l : r.rack.labels)
        labels.add (l.getText());
    EXPECT_EQ (labels.joinIntoString ("|"), "Layer mix|Tone|Response");

    // The slider edits go out as single key changes.
    r.rack.sliders[1].setValue (80.0, juce::sendNotificationSync);
    // sliders[1], captioned "Tone", writes voiceLayerFocus.
    EXPECT_EQ (r.changes.back(), std::make_pair (ui::voiceLayerFocus, 80.0f));

    for (int type = 0; type < 5; ++type)
    {
        // Each mode in turn must light only its own preset button and draw that preset's
        // description.
        r.state.set (ui::voiceLayerMode, (float) type);
        r.rack.sync();
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ (r.rack.presetButtons[(std::size_t) k].getToggleState(), k == type);
        const auto texts = test::drawnTexts (r.rack);
        EXPECT_TRUE (texts.contains (juce::String (ui::VoiceLayerRack::presets[(std::size_t) type].description)
                                         .removeCharacters (" ")))
            << type << ": " << texts.joinIntoString ("|");
    }
}

TEST (VoiceLayerRack, RowsAtBothWidths)
{
    Rack r;
    using R = juce::Rectangle<int>;
    // At 1194 wide the power button ends at 1094. Presets are 229 wide on a 234 step. Sliders are
    // 378 wide on a 390 step, with their labels 18 tall directly above at y 80.
    r.rack.setSize (1194, 157);
    EXPECT_EQ (r.rack.power.getBounds(), R (986, 9, 108, 23));
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (r.rack.presetButtons[(std::size_t) k].getBounds(), R (12 + 234 * k, 42, 229, 28));
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (r.rack.sliders[(std::size_t) k].getBounds(), R (12 + 390 * k, 98, 378, 26));
        EXPECT_EQ (r.rack.labels[(std::size_t) k].getBounds(), R (12 + 390 * k, 80, 378, 18));
    }
    // At 780 wide, presets shrink to 146 on a 151 step and sliders to 240 on a 252 step, keeping
    // the 12-pixel left edge.
    r.rack.setSize (780, 157);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (r.rack.presetButtons[(std::size_t) k].getBounds(), R (12 + 151 * k, 42, 146, 28));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (r.rack.sliders[(std::size_t) k].getBounds(), R (12 + 252 * k, 98, 240, 26));
}

TEST (VoiceLayerRack, HalfOnReadsOn)
{
    Rack r;
    // The registry rounds the switch; the rule itself reads "at least 0.5".
    r.state.set (ui::voiceLayerEnabled, 0.5f);
    r.rack.sync();
    EXPECT_EQ (r.rack.power.getButtonText(), "Layer ON");
}

//==============================================================================
TEST (ModulePagesReference, PagesMatchTheirReferences)
{
    // Skin 0 and the appearanceMotion setting are fixed before any page is painted, so every image
    // is drawn with the same look.
    test::ScopedSkin skin (0);
    Shell shell;
    auto& impl = shell.impl();
    impl.edit (ui::appearanceMotion, 2.0f);
    for (int p = 1; p <= 7; ++p)
    {
        // Pages 1 to 7 are cast straight to Page, each painted and matched against module-page-N.
        impl.showPage ((Page) p);
        EXPECT_TRUE (test::matchesReference (test::paint (shell.editor()), "module-page-" + juce::String (p)));
    }
    impl.showPage (Page::harmonyVocoder);
    // The vocoder tab and then the switched-on layer are set through impl.edit, each on its own
    // page, before painting.
    impl.edit (ui::ensembleTab, 1.0f);
    EXPECT_TRUE (test::matchesReference (test::paint (shell.editor()), "module-page-4-vocoder"));
    impl.showPage (Page::character);
    impl.edit (ui::voiceLayerEnabled, 1.0f);
    EXPECT_TRUE (test::matchesReference (test::paint (shell.editor()), "module-page-5-layer-on"));
}
} // namespace
} // namespace talvery
