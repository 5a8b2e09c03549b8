// The window's construction: header, navigation and footer controls, page
// switching and its memory, the host-parameter controls, the canvas layout of
// every page and the status lines.
#include "core/FactoryPresets.h"
#include "support/EditorCensus.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using test::ScopedEnvironment;
using test::Window;
using Page = Editor::Impl::Page;
using Kind = ui::Overlay::Kind;

// Looks the id up anywhere in the editor's tree and throws when nothing is found or the component
// is not a TextButton. A bad id then fails the test with a message naming the id, instead of
// dereferencing null.
juce::TextButton& button (Editor& editor, const juce::String& id)
{
    auto* found = dynamic_cast<juce::TextButton*> (test::findById (editor, id));
    if (found == nullptr)
        throw std::runtime_error ("no text button " + id.toStdString());
    return *found;
}

// Returns getBounds() unchanged, so the expected rectangles below are in the 1280 x 800 canvas
// space and stay the same at any zoom.
juce::Rectangle<int> canvasBounds (const juce::Component& c)
{
    // Children of the window carry the canvas transform; their bounds are canvas units.
    return c.getBounds();
}

using Shell = test::OpenedWindow;

TEST (EditorShell, HeaderNavigationAndFooterFollowTheirTables)
{
    Shell shell;
    auto& editor = shell.editor();

    // One expectation per button: its component id, its visible text (nullptr skips the text and
    // name checks), and its exact tooltip (an empty string means the button has no tooltip).
    struct Row
    {
        const char* id;
        const char* text;
        const char* tooltip;
    };
    // The selector's text is the current preset name, so its row gives nullptr for the text and
    // only its tooltip and common properties are checked.
    const Row rows[] {
        { "ui.header.previous", "<", "Previous preset in the factory catalog." },
        { "ui.header.next", ">", "Next preset in the factory catalog." },
        { "ui.header.browser", "Library", "" },
        { "ui.header.compare", "A / B", "" },
        { "ui.header.undo", "Undo", "" },
        { "ui.header.settings", "Settings", "Audio processing, tuning and appearance preferences." },
        { "ui.header.stage", "Stage", "Open HIT slots, Talk and momentary Bleep." },
        { "ui.header.vocal_tools", "Vocal Tools", "" },
        { "ui.header.radio_scene", "Radio Scene", "" },
        { "ui.header.noise", "Noise Reduction", "Open Noise Reduction (currently off)." },
        { "ui.header.creative_lab", "Creative Lab", "" },
        { "ui.header.file_studio", "Game Voice Studio", "" },
        { "ui.header.stop_file", "Stop file audition",
          "End the file audition and return to the host input. Recording is unaffected." },
        { "audio.global.bypass", "Bypass", "" },
        { "ui.recipe.selector", nullptr, "Search and browse factory sounds and your saved presets." },
        { "ui.header.multi_person", "Multi-Person Scene", "Route multiple inputs through independent voice presets." },
        { "ui.nav.home", "Home", "" },
        { "ui.workspace.voice", "Voice", "" },
        { "ui.workspace.effects", "Effects & Tools", "" },
        { "ui.nav.1", "Pitch & Scale", "" },
        { "ui.nav.2", "Voice & Formant", "" },
        { "ui.nav.3", "Vector", "" },
        { "ui.nav.4", "Harmony / Vocoder", "" },
        { "ui.nav.5", "Character", "" },
        { "ui.nav.6", "Vocal FX", "" },
        { "ui.nav.all", "Full Chain", "All voice and vocal FX controls in one view." },
    };
    // Every listed button must also take keyboard focus and sit directly under the editor, not
    // inside a nested container.
    for (const auto& row : rows)
    {
        auto& b = button (editor, row.id);
        if (row.text != nullptr)
        {
            EXPECT_EQ (b.getButtonText(), row.text) << row.id;
            // Radio Scene is the one button whose accessible name differs from its caption. Its
            // name is checked separately after the loop.
            if (juce::String (row.id) != "ui.header.radio_scene")
            {
                EXPECT_EQ (b.getName(), row.text) << row.id;
            }
        }
        EXPECT_EQ (b.getTooltip(), row.tooltip) << row.id;
        EXPECT_TRUE (b.getWantsKeyboardFocus()) << row.id;
        EXPECT_EQ (b.getParentComponent(), &editor) << row.id;
    }

    EXPECT_EQ (button (editor, "ui.header.radio_scene").getName(), "Radio Scene FX");
    // Only the start and end of the reset tooltip are fixed. Whatever lies between them is left
    // free.
    const auto reset = button (editor, "ui.header.reset_sound").getTooltip();
    EXPECT_TRUE (reset.startsWith ("Restore all sound controls and Input/Output Gain. ")) << reset;
    EXPECT_TRUE (reset.endsWith (" Undo restores the previous sound.")) << reset;
    // Splitting on "." keeps empty tokens, so "A. B. C." gives "A", " B", " C" and a trailing "".
    // Four tokens therefore means exactly three sentences.
    EXPECT_EQ (juce::StringArray::fromTokens (reset, ".", "").size(), 4) << "three sentences";
    // The selector is marked with a browsePreset property, and the bypass button latches its
    // toggle state when clicked.
    EXPECT_TRUE ((bool) button (editor, "ui.recipe.selector").getProperties()["browsePreset"]);
    EXPECT_TRUE (button (editor, "audio.global.bypass").getClickingTogglesState());

    auto* logo = test::findById (editor, "ui.brand.logo");
    ASSERT_NE (logo, nullptr);
    // The logo carries its context-menu text as a component property rather than as a tooltip.
    EXPECT_EQ (logo->getProperties()["contextMenu"].toString(), "Take a little break");

    auto& zoom = shell.impl().zoom;
    // Item ids are not in display order: 50% and 60% use ids 6 and 7, 75% to 150% use ids 1 to 5,
    // and Fit to screen uses 100. The list is checked in display order.
    const int ids[] { 6, 7, 1, 2, 3, 4, 5, 100 };
    const char* labels[] { "50%", "60%", "75%", "90%", "100%", "125%", "150%", "Fit to screen" };
    ASSERT_EQ (zoom.getNumItems(), 8);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (zoom.getItemId (i), ids[i]);
        // The Fit to screen entry's text is not compared. Only its id, 100, is pinned.
        if (ids[i] != 100)
        {
            EXPECT_EQ (zoom.getItemText (i), labels[i]);
        }
    }
    EXPECT_EQ (zoom.getTooltip(), "Set window size. Fit to screen uses the current display.");

    // Page tabs: exactly these 13 buttons, whatever else the window holds.
    juce::StringArray tabs;
    // A std::function is used because a lambda cannot call itself by name. The walk visits every
    // descendant, so tabs nested at any depth are counted, and each tab must use a 15-point font.
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c) {
        if (c.getProperties().contains ("pageTab"))
        {
            tabs.add (c.getComponentID());
            EXPECT_EQ ((double) c.getProperties()["fontSize"], 15.0) << c.getComponentID();
        }
        for (auto* child : c.getChildren())
            walk (*child);
    };
    walk (editor);
    // Both lists are sorted the same way, so the comparison ignores tree order while still
    // catching extra, missing or duplicate tabs.
    tabs.sort (false);
    juce::StringArray expected { "ui.nav.1", "ui.nav.2", "ui.nav.3", "ui.nav.4", "ui.nav.5", "ui.nav.6",
                                 "ui.nav.all", "ui.header.radio_scene", "ui.header.vocal_tools",
                                 "ui.header.file_studio", "ui.header.multi_person", "ui.header.creative_lab",
                                 "ui.header.noise" };
    expected.sort (false);
    EXPECT_EQ (tabs, expected);
}

// The tooltip window stands over the window as its child, in the window's
// pixels, and the window's look draws it in the selected skin.
TEST (EditorShell, TooltipsAreAChildDrawnInTheSkin)
{
    // The scope selects skin 0 for the duration of the test and restores the previous skin when it
    // exits.
    test::ScopedSkin restore (0);
    Shell shell;
    auto& impl = shell.impl();
    auto& tips = impl.tooltips;
    // The tooltip window is a child of the editor, not a desktop window. It is therefore clipped
    // to the editor and painted with it.
    EXPECT_EQ (tips.getParentComponent(), &shell.editor());
    EXPECT_FALSE (tips.isOpaque()) << "the look rounds its corners";
    // The identity transform after a resize shows that the tooltip works in the window's own
    // pixels and does not take the canvas scaling its siblings get.
    shell.editor().setSize (640, 400);
    EXPECT_TRUE (tips.getTransform().isIdentity());

    // The same checks run for the named skin and for skin 4. This shows the tooltip colours follow
    // whichever skin is selected, not only the default.
    for (const auto skin : { ui::SkinId::granat, static_cast<ui::SkinId> (4) })
    {
        SCOPED_TRACE ((int) skin);
        ASSERT_TRUE (impl.selectSkin (skin).wasOk());
        EXPECT_EQ (tips.findColour (juce::TooltipWindow::backgroundColourId), ui::skinColour (2));
        EXPECT_EQ (tips.findColour (juce::TooltipWindow::textColourId), ui::skinColour (5));
        EXPECT_EQ (tips.findColour (juce::TooltipWindow::outlineColourId), ui::skinColour (4));

        // displayTip takes a screen position, so the editor-local point (100, 100) is converted to
        // global coordinates first.
        tips.displayTip (shell.editor().localPointToGlobal (juce::Point<int> (100, 100)), "Tip");
        ASSERT_TRUE (tips.isVisible());
        // The tip must fit entirely inside the editor, because as a child it could not be seen
        // outside it.
        EXPECT_TRUE (shell.editor().getLocalBounds().contains (tips.getBounds()));
        const auto image = test::paint (tips);
        const int middle = image.getHeight() / 2;
        // Three pixels in from the left edge is fill and must match the background colour exactly.
        // The edge pixel itself is outline and is allowed a tolerance of 8, which leaves room for
        // antialiasing.
        EXPECT_FALSE (test::differs (test::pixel (image, 3, middle), ui::skinColour (2)));
        EXPECT_FALSE (test::differs (test::pixel (image, 0, middle), ui::skinColour (4), 8));
        tips.hideTip();
    }
}

TEST (EditorShell, EveryClickReachesItsPageOrItsTarget)
{
    Shell shell;
    auto& editor = shell.editor();
    auto& impl = shell.impl();
    // The factory index is set once, before any click, so every button starts from a known
    // catalogue entry.
    impl.state.set (ui::factoryIndex, 291.0f);

    struct Case
    {
        // One click per case, with the page, overlay, undo and status effects it must have.
        const char* id;
        int page;             // the page shown afterwards, -1 when it stays
        int modal;            // the kind of the modal overlay opened, 0 for none
        bool invoker;         // the button is the modal overlay's invoker
        int reset;            // the section reset, -1 for none
        const char* status;   // the status message afterwards, or nullptr to leave it unchecked
    };
    const Case cases[] {
        { "ui.nav.1", 1, 0, false, -1, nullptr },
        { "ui.nav.2", 2, 0, false, -1, nullptr },
        { "ui.nav.3", 3, 0, false, -1, nullptr },
        { "ui.nav.4", 4, 0, false, -1, nullptr },
        { "ui.nav.5", 5, 0, false, -1, nullptr },
        { "ui.nav.6", 6, 0, false, -1, nullptr },
        { "ui.nav.all", 7, 0, false, -1, nullptr },
        { "ui.nav.home", 0, 0, false, -1, nullptr },
        { "ui.header.file_studio", 8, 0, false, -1, nullptr },
        { "ui.header.radio_scene", 9, 0, false, -1, nullptr },
        { "ui.header.vocal_tools", 10, 0, false, -1, nullptr },
        { "ui.header.creative_lab", 11, 0, false, -1, nullptr },
        { "ui.header.noise", 12, 0, false, -1, nullptr },
        { "ui.header.browser", -1, 1, true, -1, nullptr },
        { "ui.recipe.selector", -1, 1, true, -1, nullptr },
        { "ui.header.settings", -1, 2, false, -1, nullptr },
        { "ui.header.stage", -1, 9, true, -1, nullptr },
        { "ui.header.compare", -1, 0, false, -1, "Comparison B - vocal processing snapshot" },
        { "ui.header.undo", -1, 0, false, -1, "" },
        { "ui.header.reset_sound", -1, 0, false, 4, nullptr },
        { "ui.header.multi_person", 13, 0, false, -1, nullptr },
        { "ui.reset.pitch", -1, 0, false, 5, nullptr },
        { "ui.reset.vector", -1, 0, false, 7, nullptr },
        { "ui.reset.voice", -1, 0, false, 6, nullptr },
        { "ui.reset.ensemble", -1, 0, false, 8, nullptr },
        { "ui.reset.character", -1, 0, false, 9, nullptr },
        { "ui.reset.fx", -1, 0, false, 10, nullptr },
    };
    // Each iteration first returns to Vocal FX and clears the overlay, status message and compare
    // flag. Every case then starts from the same state, and -1 can mean "still on Vocal FX".
    for (const auto& c : cases)
    {
        impl.showPage (Page::vocalFx);
        impl.overlay.reset();
        impl.statusMessage.clear();
        impl.comparing = false;
        // The undo depth is read before the click, so a reset is measured as exactly one new undo
        // step.
        const auto undoDepth = impl.undoStack.size();
        auto& pressed = button (editor, c.id);
        test::click (pressed);
        EXPECT_EQ ((int) impl.page, c.page < 0 ? (int) Page::vocalFx : c.page) << c.id;
        if (c.modal != 0)
        {
            ASSERT_NE (impl.overlay, nullptr) << c.id;
            EXPECT_EQ ((int) impl.overlay->kind, c.modal) << c.id;
            // Only the buttons marked as invokers are recorded as the overlay's invoker. The
            // settings button opens its overlay with no invoker, so the check expects nullptr
            // there.
            EXPECT_EQ (impl.overlayInvoker.getComponent(), c.invoker ? &pressed : nullptr) << c.id;
        }
        else
        {
            EXPECT_EQ (impl.overlay, nullptr) << c.id;
        }
        if (c.reset >= 0)
        {
            // A reset is one undo step with its message.
            EXPECT_EQ (impl.undoStack.size(), undoDepth + 1) << c.id;
            EXPECT_EQ (impl.statusMessage, "Defaults restored - Undo is available") << c.id;
        }
        // For undo the expected status is an empty string, so it must leave the cleared message
        // empty. A nullptr leaves the message unchecked.
        if (c.status != nullptr)
        {
            EXPECT_EQ (impl.statusMessage, c.status) << c.id;
        }
    }

    // Catalogue stepping from a signature entry: forwards to its neighbour, backwards round to the one before.
    impl.state.set (ui::factoryIndex, 291.0f);
    // Each step is compared with adjacentFactoryPreset for the same entry and direction, so the
    // test follows the catalogue's own ordering and does not hard-code neighbour indices.
    test::click (button (editor, "ui.header.next"));
    EXPECT_EQ ((int) impl.state[ui::factoryIndex], ui::adjacentFactoryPreset (291, true));
    impl.state.set (ui::factoryIndex, 291.0f);
    test::click (button (editor, "ui.header.previous"));
    EXPECT_EQ ((int) impl.state[ui::factoryIndex], ui::adjacentFactoryPreset (291, false));

    // The stage panel's buttons reach the slot handlers.
    test::click (impl.stage.store[1]);
    EXPECT_TRUE (impl.hitSlots[1].has_value());
    EXPECT_EQ (impl.stageStatus, "Stored HIT 2");

    // The logo's break and the dashboard's sound design open their overlays.
    impl.logo.onBreak();
    ASSERT_NE (impl.overlay, nullptr);
    EXPECT_EQ (impl.overlay->kind, Kind::game);
    impl.home->onSoundDesign();
    ASSERT_NE (impl.overlay, nullptr);
    EXPECT_EQ (impl.overlay->kind, Kind::soundDesign);
}

TEST (EditorShell, VoiceAndEffectsRememberTheirLastPage)
{
    Shell shell;
    auto& editor = shell.editor();
    auto& impl = shell.impl();
    auto& voice = button (editor, "ui.workspace.voice");
    auto& effects = button (editor, "ui.workspace.effects");

    // A fresh window opens on Home. The first visit to each group lands on that group's first
    // page: Pitch & Scale for Voice and Vocal FX for Effects.
    EXPECT_EQ (impl.page, Page::home);
    test::click (voice);
    EXPECT_EQ (impl.page, Page::pitchAndScale);
    test::click (effects);
    EXPECT_EQ (impl.page, Page::vocalFx);
    // Vocal FX is a module page, so reaching it creates none of the embedded pages.
    EXPECT_TRUE (std::all_of (impl.embeddedPages.begin(), impl.embeddedPages.end(),
                              [] (const auto& p) { return p == nullptr; }))
        << "Vocal FX is shown, not opened";

    // The sequence is Harmony (voice group), then Noise Reduction (effects group), then Home. The
    // workspace buttons must then return to the last page visited in each group, not to the
    // group's first page.
    test::click (button (editor, "ui.nav.4"));
    test::click (button (editor, "ui.header.noise"));
    test::click (button (editor, "ui.nav.home"));
    test::click (effects);
    EXPECT_EQ (impl.page, Page::noiseReduction);
    // Visiting Noise Reduction created its embedded page in slot 4, and returning to it shows that
    // same page again.
    ASSERT_NE (impl.embeddedPages[4], nullptr);
    EXPECT_TRUE (impl.embeddedPages[4]->isVisible());
    test::click (voice);
    EXPECT_EQ (impl.page, Page::harmonyVocoder);

    // Game Voice Studio, Home and the scene page belong to neither group.
    test::click (button (editor, "ui.header.file_studio"));
    // These three pages leave both remembered pages untouched. Full Chain, however, does count as
    // a voice-group page and updates lastModulePage.
    impl.showPage (Page::multiPersonScene);
    impl.showPage (Page::home);
    EXPECT_EQ (impl.lastModulePage, Page::harmonyVocoder);
    EXPECT_EQ (impl.lastToolPage, Page::noiseReduction);
    test::click (button (editor, "ui.nav.all"));
    EXPECT_EQ (impl.lastModulePage, Page::fullChain);

    // Showing a page scrolls the workspace back to the top.
    impl.viewport.setViewPosition (0, 300);
    ASSERT_GT (impl.viewport.getViewPositionY(), 0);
    impl.showPage (Page::fullChain);
    EXPECT_EQ (impl.viewport.getViewPositionY(), 0);
}

TEST (EditorShell, SyncWritesTheNoiseTooltipAndThePresetName)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& processor = *shell.window.processor;

    // The tooltip's on/off wording follows the noise-enable value through the edit path, with no
    // extra sync call.
    impl.edit (ui::inputNoiseEnabled, 1.0f);
    EXPECT_EQ (impl.noiseReduction.getTooltip(), "Open Noise Reduction (currently on).");
    impl.edit (ui::inputNoiseEnabled, 0.0f);
    EXPECT_EQ (impl.noiseReduction.getTooltip(), "Open Noise Reduction (currently off).");

    // For each factory index, both the selector's caption and its accessible title are built from
    // the catalogue entry's UTF-8 name.
    for (const int index : { 0, 17, 291, 352 })
    {
        impl.edit (ui::factoryIndex, (float) index);
        const juce::String name = juce::String::fromUTF8 (ui::factoryEntries()[(std::size_t) index].name);
        EXPECT_EQ (impl.presetSelector.getButtonText(), name) << index;
        EXPECT_EQ (impl.presetSelector.getTitle(), "Browse presets. Current preset: " + name);
    }
    // A non-empty processor preset name takes the caption's place once sync runs. A user preset is
    // therefore shown by name rather than by its factory entry.
    processor.currentPresetName = "My Radio Voice";
    impl.sync();
    EXPECT_EQ (impl.presetSelector.getButtonText(), "My Radio Voice");
}

TEST (EditorShell, HostParameterControlsUseAttachmentsNotTheEditPath)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& tree = shell.window.processor->parameterTree;
    auto* inputParameter = tree.getParameter ("input.gain_db");
    auto* bypassParameter = tree.getParameter ("global.bypass");

    // The three host-facing sliders share text-box layout, editability and the obsidian style.
    // Only the two gain sliders, which have names, are checked for their range, step, unit and
    // reset value.
    struct Slider
    {
        juce::Slider* slider;
        const char* id;
        const char* name;
        int decimals;
    };
    for (const auto& s : { Slider { &impl.inputGain, "audio.input.gain_db", "Input Gain", 1 },
                           Slider { &impl.outputGain, "audio.output.gain_db", "Output Gain", 1 },
                           Slider { &impl.mix, "ui.master.mix", nullptr, 0 } })
    {
        EXPECT_EQ (s.slider->getComponentID(), s.id);
        EXPECT_EQ (s.slider->getTextBoxPosition(), juce::Slider::TextBoxBelow) << s.id;
        EXPECT_EQ (s.slider->getTextBoxWidth(), 246) << s.id;
        EXPECT_EQ (s.slider->getTextBoxHeight(), 24) << s.id;
        EXPECT_TRUE (s.slider->isTextBoxEditable()) << s.id;
        EXPECT_EQ (s.slider->getNumDecimalPlacesToDisplay(), s.decimals) << s.id;
        EXPECT_TRUE ((bool) s.slider->getProperties()["obsidian"]) << s.id;
        if (s.name != nullptr)
        {
            EXPECT_EQ (s.slider->getName(), s.name);
            EXPECT_EQ (s.slider->getTooltip(), juce::String (s.name) + " - connected to audio and host automation");
            EXPECT_EQ (s.slider->getMinimum(), -24.0);
            EXPECT_EQ (s.slider->getMaximum(), 24.0);
            EXPECT_NEAR (s.slider->getInterval(), 0.01, 1e-6);
            EXPECT_EQ (s.slider->getTextValueSuffix(), " dB");
            EXPECT_EQ (s.slider->getDoubleClickReturnValue(), 0.0);
        }
    }
    // With one decimal, -3.26 rounds to "-3.3 dB". The mix slider shows no decimals, so 42.4 is
    // displayed as "42" followed by its suffix.
    EXPECT_EQ (impl.inputGain.getTextFromValue (-3.26), "-3.3 dB");
    EXPECT_EQ (impl.outputGain.getTextFromValue (12.0), "12.0 dB");
    EXPECT_EQ (impl.mix.getTextFromValue (42.4), juce::String ("42") + impl.mix.getTextValueSuffix());

    // The user's slider move reaches the host parameter; a double click resets it to 0 dB.
    impl.inputGain.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_NEAR (inputParameter->convertFrom0to1 (inputParameter->getValue()), -6.0f, 1e-4f);
    impl.inputGain.setValue (impl.inputGain.getDoubleClickReturnValue(), juce::sendNotificationSync);
    EXPECT_NEAR (inputParameter->convertFrom0to1 (inputParameter->getValue()), 0.0f, 1e-4f);
    // Both moves leave the undo stack empty. Attachment-bound controls bypass the editor's edit
    // path, which is the path that records undo steps.
    EXPECT_TRUE (impl.undoStack.empty());

    // Automation moves the slider without an undo entry.
    inputParameter->setValueNotifyingHost (inputParameter->convertTo0to1 (12.0f));
    test::deliverMessages();
    EXPECT_NEAR (impl.inputGain.getValue(), 12.0, 1e-3);
    EXPECT_TRUE (impl.undoStack.empty());

    // Bypass toggles the host parameter.
    test::click (impl.bypass);
    // Bypass is a boolean parameter. Its normalised value is compared against the 0.5 midpoint
    // rather than against exactly 0 or 1.
    EXPECT_GE (bypassParameter->getValue(), 0.5f);
    test::click (impl.bypass);
    EXPECT_LT (bypassParameter->getValue(), 0.5f);
    EXPECT_TRUE (impl.undoStack.empty());
}

TEST (EditorShell, StopFileAuditionEndsTheAuditionAndLeavesTheRecorder)
{
    Shell shell;
    auto& impl = shell.impl();
    auto& processor = *shell.window.processor;
    shell.environment.showing = false;

    // tick recomputes the button's visibility. It shows while a loop audition or dialogue preview
    // is active, and also while the file player's state is 1.
    impl.tick();
    EXPECT_FALSE (impl.stopAudition.isVisible());
    processor.studioSession.loopAudition = true;
    processor.studioSession.dialoguePreview = true;
    impl.tick();
    EXPECT_TRUE (impl.stopAudition.isVisible());
    processor.studioSession.loopAudition = false;
    processor.filePlayer.state.store (1);
    impl.tick();
    EXPECT_TRUE (impl.stopAudition.isVisible()) << "shown while the player plays";

    // The recorder state is captured before the click, so the test can prove that stopping the
    // audition leaves any recording untouched.
    const auto recorderState = processor.takeRecorder.state.load();
    processor.studioSession.loopAudition = true;
    test::click (impl.stopAudition);
    EXPECT_FALSE (processor.studioSession.loopAudition);
    EXPECT_FALSE (processor.studioSession.dialoguePreview);
    // The player is asked to fade out and its state is not changed directly. That is why the test
    // sets the state back to 0 itself before the last tick.
    EXPECT_TRUE (processor.filePlayer.fadeOutRequested.load()) << "a fade-out, not a cut";
    EXPECT_EQ (processor.takeRecorder.state.load(), recorderState);
    processor.filePlayer.state.store (0);
    impl.tick();
    EXPECT_FALSE (impl.stopAudition.isVisible());
}

TEST (EditorShell, FixedRegionsAndPageRowsSitWhereTheCanvasPutsThem)
{
    Shell shell;
    auto& editor = shell.editor();
    auto& impl = shell.impl();

    // The logo, header controls, main tabs and footer controls must keep these canvas positions on
    // every one of the 14 pages.
    const std::pair<const char*, juce::Rectangle<int>> fixed[] {
        { "ui.brand.logo", { 18, 0, 88, 84 } },
        { "ui.header.previous", { 570, 20, 28, 30 } },
        { "ui.recipe.selector", { 606, 20, 344, 30 } },
        { "ui.header.next", { 958, 20, 28, 30 } },
        { "ui.header.browser", { 1024, 30, 100, 36 } },
        { "audio.global.bypass", { 1137, 30, 109, 36 } },
        { "ui.nav.home", { 124, 99, 91, 29 } },
        { "ui.workspace.voice", { 223, 99, 106, 29 } },
        { "ui.workspace.effects", { 337, 99, 140, 29 } },
        { "ui.header.file_studio", { 485, 99, 184, 29 } },
        { "ui.header.multi_person", { 677, 99, 169, 29 } },
        { "ui.header.stage", { 854, 99, 149, 29 } },
        { "ui.header.settings", { 1030, 99, 102, 29 } },
        { "ui.header.compare", { 426, 763, 58, 28 } },
        { "ui.header.undo", { 490, 763, 62, 28 } },
        { "ui.header.reset_sound", { 558, 763, 94, 28 } },
        { "ui.header.stop_file", { 724, 763, 152, 28 } },
        { "ui.header.zoom", { 1070, 761, 166, 31 } },
    };
    const char* voiceRow[] { "ui.nav.1", "ui.nav.2", "ui.nav.3", "ui.nav.4", "ui.nav.5", "ui.nav.all" };
    const char* effectsRow[] { "ui.nav.6", "ui.header.radio_scene", "ui.header.vocal_tools",
                               "ui.header.creative_lab", "ui.header.noise" };

    // Pages 0 to 13 are shown in turn, so any layout that depends on the page is exercised on all
    // of them.
    for (int p = 0; p <= 13; ++p)
    {
        const auto page = (Page) p;
        impl.showPage (page);
        SCOPED_TRACE ("page " + std::to_string (p));
        EXPECT_EQ (impl.header.getBounds(), juce::Rectangle<int> (299, 18, 259, 50));
        for (const auto& [id, bounds] : fixed)
            EXPECT_EQ (canvasBounds (*test::findById (editor, id)), bounds) << id;

        // The voice row shows on pages 1 to 5 and 7, the effects row on pages 6 and 9 to 12. Pages
        // 0, 8 and 13 show neither row.
        const bool voiceGroup = (p >= 1 && p <= 5) || p == 7;
        const bool toolGroup = p == 6 || (p >= 9 && p <= 12);
        for (int k = 0; k < 6; ++k)
        {
            auto& b = button (editor, voiceRow[k]);
            // Both rows share one slot grid: 145-wide tabs every 151 units starting at x 124. Slot
            // k = 5 therefore starts at 124 + 755 = 879 and ends at 1024.
            EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (124 + 151 * k, 137, 145, 29)) << voiceRow[k];
            EXPECT_EQ (b.isVisible(), voiceGroup) << voiceRow[k];
        }
        for (int k = 0; k < 5; ++k)
        {
            auto& b = button (editor, effectsRow[k]);
            EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (124 + 151 * k, 137, 145, 29)) << effectsRow[k];
            EXPECT_EQ (b.isVisible(), toolGroup) << effectsRow[k];
        }

        // Toggle states: the workspace tab of the page's group and the page's own tab.
        const std::pair<const char*, bool> toggles[] {
            { "ui.nav.home", p == 0 },        { "ui.workspace.voice", voiceGroup },
            { "ui.workspace.effects", toolGroup }, { "ui.header.file_studio", p == 8 },
            { "ui.header.multi_person", p == 13 }, { "ui.nav.1", p == 1 },
            { "ui.nav.5", p == 5 },           { "ui.nav.all", p == 7 },
            { "ui.nav.6", p == 6 },           { "ui.header.radio_scene", p == 9 },
            { "ui.header.noise", p == 12 },
        };
        for (const auto& [id, on] : toggles)
            EXPECT_EQ (button (editor, id).getToggleState(), on) << id;

        // The viewport and the width slider exist only on module pages 1 to 7. The gain and mix
        // sliders and the meters also show on Home, where they take a different layout.
        const bool modules = p >= 1 && p <= 7;
        EXPECT_EQ (impl.viewport.isVisible(), modules);
        EXPECT_EQ (impl.home->isVisible(), p == 0);
        EXPECT_EQ (impl.width.isVisible(), modules);
        for (auto* c : std::initializer_list<juce::Component*> { &impl.inputGain, &impl.outputGain, &impl.mix,
                                                                 &impl.inputMeter, &impl.outputMeter })
            EXPECT_EQ (c->isVisible(), p <= 7) << c->getComponentID();

        if (modules)
        {
            // On module pages the controls form a footer strip with four 280-wide slots placed 303
            // apart, starting at x 34. Each meter sits 3 units below its gain slider.
            EXPECT_EQ (impl.viewport.getBounds(), juce::Rectangle<int> (24, 177, 1232, 443));
            EXPECT_EQ (impl.inputGain.getBounds(), juce::Rectangle<int> (34, 640, 280, 49));
            EXPECT_EQ (impl.outputGain.getBounds(), juce::Rectangle<int> (337, 640, 280, 49));
            EXPECT_EQ (impl.mix.getBounds(), juce::Rectangle<int> (640, 640, 280, 49));
            EXPECT_EQ (impl.width.getBounds(), juce::Rectangle<int> (943, 640, 280, 49));
            EXPECT_EQ (impl.inputMeter.getBounds(), juce::Rectangle<int> (34, 692, 280, 3));
            EXPECT_EQ (impl.outputMeter.getBounds(), juce::Rectangle<int> (337, 692, 280, 3));
            EXPECT_EQ (impl.workspace.getWidth(), 1218);
            // Only Full Chain stacks every part. Its last part ends at 1025 + 157 = 1182, and with
            // a 12-unit margin the workspace is 1194 tall. Every other module page fits in 440.
            EXPECT_EQ (impl.workspace.getHeight(), p == 7 ? 1194 : 440);
        }

        // Every visible child of the window lies inside the canvas and is not empty.
        for (auto* child : editor.getChildren())
            if (child->isVisible())
            {
                EXPECT_FALSE (child->getBounds().isEmpty()) << child->getComponentID();
                // Every visible child must lie inside the 1280 x 800 canvas, on all pages. This
                // catches controls placed off-window or collapsed to an empty rectangle.
                EXPECT_TRUE (juce::Rectangle<int> (0, 0, 1280, 800).contains (child->getBounds()))
                    << child->getComponentID() << " " << child->getBounds().toString();
            }
    }

    // Home moves the shared controls: the gains and meters stack on the left, mix moves to the
    // right, and the dashboard covers the whole canvas behind them.
    impl.showPage (Page::home);
    EXPECT_EQ (impl.inputGain.getBounds(), juce::Rectangle<int> (34, 482, 250, 48));
    EXPECT_EQ (impl.outputGain.getBounds(), juce::Rectangle<int> (34, 561, 250, 48));
    EXPECT_EQ (impl.mix.getBounds(), juce::Rectangle<int> (1006, 580, 240, 48));
    EXPECT_EQ (impl.inputMeter.getBounds(), juce::Rectangle<int> (34, 533, 250, 3));
    EXPECT_EQ (impl.outputMeter.getBounds(), juce::Rectangle<int> (34, 612, 250, 3));
    EXPECT_EQ (impl.home->getBounds(), juce::Rectangle<int> (0, 0, 1280, 800));
}

TEST (EditorShell, TheWorkspaceComposesEachPage)
{
    Shell shell;
    auto& impl = shell.impl();
    using R = juce::Rectangle<int>;
    // The module parts and the two racks, listed in the column order of the table below. The racks
    // are held by pointer.
    juce::Component* parts[] { &impl.pitchModule, &impl.vectorModule, &impl.voiceModule, &impl.harmonyModule,
                               &impl.characterModule, &impl.effectsModule, impl.spatialRack.get(),
                               impl.voiceLayers.get() };

    // Per page: the bounds of each visible part, in the order of `parts`; empty = hidden.
    const std::pair<Page, std::array<R, 8>> pages[] {
        { Page::pitchAndScale, { R (219, 8, 780, 355), {}, {}, {}, {}, {}, {}, {} } },
        { Page::voiceAndFormant, { R(), {}, R (219, 8, 780, 355), {}, {}, {}, {}, {} } },
        { Page::vector, { R(), R (219, 8, 780, 355), {}, {}, {}, {}, {}, {} } },
        { Page::harmonyVocoder, { R(), {}, {}, R (29, 8, 1160, 228), {}, {}, {}, {} } },
        { Page::character, { R(), {}, {}, {}, R (219, 8, 780, 228), {}, {}, R (219, 248, 780, 157) } },
        { Page::vocalFx, { R(), {}, {}, {}, {}, R (29, 8, 1160, 151), R (29, 171, 1160, 235), {} } },
        { Page::fullChain,
          { R (12, 8, 346, 355), R (370, 8, 441, 355), R (823, 8, 383, 355), R (12, 375, 799, 228),
            R (823, 375, 383, 228), R (12, 615, 1194, 151), R (12, 778, 1194, 235), R (12, 1025, 1194, 157) } },
    };
    for (const auto& [page, bounds] : pages)
    {
        impl.showPage (page);
        for (std::size_t i = 0; i < 8; ++i)
        {
            // Visibility is tied to the table: a part with an empty rectangle must be hidden, and
            // a part with bounds must show there and be a child of the workspace.
            EXPECT_EQ (parts[i]->isVisible(), ! bounds[i].isEmpty()) << (int) page << " part " << i;
            if (! bounds[i].isEmpty())
            {
                EXPECT_EQ (parts[i]->getBounds(), bounds[i]) << (int) page << " part " << i;
                EXPECT_EQ (parts[i]->getParentComponent(), &impl.workspace);
            }
        }
    }
    impl.showPage (Page::pitchAndScale);
    // The analysis strip is a child of the pitch module, not of the workspace, so its bounds are
    // relative to that module.
    EXPECT_EQ (impl.analysis.getBounds(), R (12, 311, 756, 28));
    EXPECT_EQ (impl.analysis.getParentComponent(), &impl.pitchModule);
}

TEST (EditorShell, ProcessingAndMessageLinesFollowTheReadouts)
{
    using R = Editor::Impl::StatusReadouts;
    // processingLine is static and depends only on the readouts, so the footer text can be tested
    // without building a window.
    const auto line = [] (R r) { return Editor::Impl::processingLine (r).toStdString(); };

    R live;
    live.sampleRate = 48000.0;
    live.latencySamples = 960;
    live.appliedConfiguration = 0b11;
    // 960 samples at 48 kHz is 20.0 ms. In these cases configuration 0b11 yields Live with Guard
    // appended, and 0b100 yields Studio without it.
    EXPECT_EQ (line (live), "Live: 20.0 ms PDC  |  Guard");

    auto studio = live;
    studio.appliedConfiguration = 0b100;
    // 3392 samples at 48 kHz is 70.67 ms, which is displayed to one decimal as 70.7.
    studio.latencySamples = 3392;
    EXPECT_EQ (line (studio), "Studio: 70.7 ms PDC");
    auto scene = live;
    scene.scene = true;
    scene.appliedConfiguration = 0;
    EXPECT_EQ (line (scene), "Scene Live: 20.0 ms PDC");

    // Each state below overrides the one before it: a pending change replaces the line, a zero
    // sample rate overrides pending, and a failed setup overrides both.
    auto pending = live;
    pending.pending = true;
    EXPECT_EQ (line (pending), "Applying processing mode...");
    auto unprepared = pending;
    unprepared.sampleRate = 0.0;
    EXPECT_EQ (line (unprepared), "Audio not prepared");
    auto failed = unprepared;
    failed.setupFailed = true;
    EXPECT_EQ (line (failed), "Processing setup failed");

    // The message line: the carrier fallback wins over the status message; the scene notice covers pages 0-7.
    const auto message = [] (R r, Page page, const char* status) {
        return Editor::Impl::messageLine (r, page, status).toStdString();
    };
    R plain;
    EXPECT_EQ (message (plain, Page::home, ""), "");
    EXPECT_EQ (message (plain, Page::home, "Saved"), "Saved");
    plain.carrierFallback = true;
    EXPECT_EQ (message (plain, Page::vocalFx, "Saved"), "External carrier unavailable - aligned lead fallback");
    R withScene;
    withScene.scene = true;
    withScene.carrierFallback = true;
    EXPECT_EQ (message (withScene, Page::fullChain, "Saved"), "Scene uses presets from Multi-Person Scene");
    EXPECT_EQ (message (withScene, Page::home, ""), "Scene uses presets from Multi-Person Scene");
    EXPECT_EQ (message (withScene, Page::gameVoiceStudio, "Saved"), "Saved");
}

TEST (EditorShell, FooterAndSettingsPageReadTheRateOfTheLastPrepare)
{
    // Both status lines read the rate of the last prepare, never JUCE's own
    // rate: a Standalone sets that before any device opens, and it outlives a
    // release.
    struct Case
    {
        const char* name;
        bool prepare, release;
        const char* footer;
        const char* settings;
    };
    const Case cases[] {
        { "rate set, never prepared", false, false, "Audio not prepared", "Audio engine idle" },
        { "prepared, then released", true, true, "Audio not prepared", "Audio engine idle" },
        { "prepared", true, false, "Live: 23.0 ms PDC  |  Guard",
          "Live   /   Plug-in latency 23.0 ms (1104 samples)   /   Peak guard on\n"
          "48.0 kHz   /   Host block up to 512 samples" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Shell shell;
        auto& processor = shell.processor();
        auto& impl = shell.impl();
        // Latency mode 1 and the peak guard are set so the prepared case yields the "Live ... |
        // Guard" footer.
        impl.edit (ui::engineLatencyMode, 1.0f);
        impl.edit (ui::masterPeakGuard, 1.0f);
        // What JUCE's Standalone does when it creates the plug-in.
        processor.setRateAndBufferSizeDetails (44100.0, 512);
        if (c.prepare)
            shell.window.processBlocks (2);
        if (c.release)
            processor.releaseResources();

        EXPECT_EQ (Editor::Impl::processingLine (impl.readouts()).toStdString(), c.footer);
        const auto texts = test::drawnTexts (shell.editor()).joinIntoString ("|");
        // Drawn text runs contain no spaces, so the expected footer is joined with its slash
        // prefix and stripped of spaces before searching.
        const auto drawn = ("0.18.1/" + juce::String (c.footer)).removeCharacters (" ");
        EXPECT_TRUE (texts.contains (drawn)) << texts;

        // The settings overlay is opened and synced explicitly so its processing-status label
        // holds the current readouts.
        impl.open (Kind::settings, nullptr);
        impl.overlay->sync();
        auto* status = dynamic_cast<juce::Label*> (test::findById (*impl.overlay, "ui.settings.processing_status"));
        ASSERT_NE (status, nullptr);
        EXPECT_EQ (status->getText().toStdString(), c.settings);
        // Only the prepared-and-not-released case still needs a release, so it gets one before the
        // shell goes out of scope.
        if (c.prepare && ! c.release)
            processor.releaseResources();
    }
}

TEST (EditorShell, FooterLinesMoveUpForAMessage)
{
    Shell shell;
    auto& impl = shell.impl();
    const auto background = test::paint (shell.editor());
    // Where the processing line's ink starts, inside its column of the footer.
    const auto inkTop = [&] (const juce::Image& image) {
        for (int y = 751; y < 798; ++y)
            for (int x = 34; x < 200; ++x)
                if (test::differs (test::pixel (image, x, y), test::pixel (image, 20, y), 24))
                    return y;
        return -1;
    };
    const int without = inkTop (background);
    impl.statusMessage = "Preferences could not be read";
    const auto withMessage = test::paint (shell.editor());
    const int with = inkTop (withMessage);
    ASSERT_GT (without, 0);
    // Showing a status message lifts the processing line by exactly 8 pixels to make room, and the
    // message itself is drawn.
    EXPECT_EQ (without - with, 8);
    const auto texts = test::drawnTexts (shell.editor());
    EXPECT_TRUE (texts.contains ("Preferencescouldnotberead")) << texts.joinIntoString ("|");
}

TEST (EditorShell, ACorruptPreferenceFileStillBuildsTheWindowAndShowsWhy)
{
    ScopedEnvironment environment;
    test::TempFolder folder;
    // Writing text that is not valid JSON to the preferences file makes the window's preference
    // load fail.
    ASSERT_TRUE (folder.child ("preset-browser.json").replaceWithText ("{ not json"));
    Window window (folder.child ("preset-browser.json"));
    auto& editor = window.open();
    const auto message = window.impl().statusMessage;
    ASSERT_TRUE (message.isNotEmpty());
    EXPECT_NE (test::findById (editor, "ui.nav.all"), nullptr);
    // The window is still built completely, with the Full Chain tab present, and syncs exactly
    // once despite the failed read.
    EXPECT_EQ (window.impl().syncCount, 1);
    // Drawn runs carry no spaces; a long message is shortened at its end.
    const auto drawn = test::drawnTexts (editor).joinIntoString ("");
    // Only the first 16 characters are compared, because a long message is shortened at its end
    // when drawn.
    EXPECT_TRUE (drawn.contains (message.removeCharacters (" \t\n").substring (0, 16))) << drawn;
}

TEST (EditorShell, BandsDrawPerPage)
{
    Shell shell;
    auto& impl = shell.impl();
    // Every page except Home must show skin colour 1 at (640, 95).
    const auto band = ui::skinColour (1);
    juce::Image pages[14];
    for (int p = 0; p <= 13; ++p)
    {
        impl.showPage ((Page) p);
        pages[p] = test::paint (shell.editor());
        if (p >= 1)
        {
            EXPECT_FALSE (test::differs (test::pixel (pages[p], 640, 95), band)) << p;
        }
    }
    // At (20, 150) pages 8 and 13 match each other but differ from page 1. Neither shows a tab
    // row, whereas page 1 does.
    EXPECT_TRUE (test::differs (test::pixel (pages[1], 20, 150), test::pixel (pages[8], 20, 150)));
    EXPECT_FALSE (test::differs (test::pixel (pages[8], 20, 150), test::pixel (pages[13], 20, 150)));
}
} // namespace
} // namespace talvery

namespace talvery
{
namespace
{
// The window in skin 0 with a fixed clock and no motion, against reference images.
TEST (EditorShellReference, PagesMatchTheirReferences)
{
    test::ScopedSkin skin (0);
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = window.open();
    // The timer is stopped and motion is set, so nothing animates between paints and each image is
    // repeatable.
    editor.stopTimer();
    auto& impl = window.impl();
    impl.edit (ui::appearanceMotion, 2.0f);

    for (const auto page : { Page::home, Page::pitchAndScale, Page::fullChain })
    {
        impl.showPage (page);
        EXPECT_TRUE (test::matchesReference (test::paint (editor), "shell-page-" + juce::String ((int) page)));
    }

    // Page 9 shows its embedded page; page 1 under a modal overlay.
    impl.open (Kind::radioScene, nullptr);
    EXPECT_TRUE (test::matchesReference (test::paint (editor), "shell-page-9"));
    impl.showPage (Page::pitchAndScale);
    impl.open (Kind::settings, nullptr);
    EXPECT_TRUE (test::matchesReference (test::paint (editor), "shell-page-1-modal"));
    impl.closeOverlay();

    impl.showPage (Page::pitchAndScale);
    // Sized as the window sizes itself, so the menu does not read as a user's custom size.
    const auto resize = [&] (int w, int h) {
        impl.applyingSize = true;
        editor.setSize (w, h);
        impl.applyingSize = false;
    };
    // 960 x 600 is 75% of the 1280 x 800 canvas. The window is restored to full size afterwards.
    resize (960, 600);
    EXPECT_TRUE (test::matchesReference (test::paint (editor), "shell-page-1-75"));
    resize (1280, 800);

    test::ScopedSkin porcelain (4);
    // tick runs between the skin change and the paint, and the skin scope restores the previous
    // skin when the test ends.
    impl.tick();
    EXPECT_TRUE (test::matchesReference (test::paint (editor), "shell-page-1-skin-4"));
}
} // namespace
} // namespace talvery
