// The control pages (modulation, sound design, performance, creative lab) and
// the radio-scene page's layout: where each control lands, the carrier
// sliders' enablement, the sound design page's resets, the performance page
// under adopted stage controls, and their reference images.
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using Kind = ui::Overlay::Kind;
using Rect = juce::Rectangle<int>;

// A control's expected rectangle in design units: a slider sits 21 px under
// its caption; menus and dials are placed by their titled box.
struct Row
{
    // Full control id, with the "ui." prefix, as findById takes it.
    const char* id;
    // Rectangle in design units, before the page origin is added.
    Rect design;
    // Set only by S: marks a slider, whose component sits below its caption.
    bool slider = false;

    // Example: S ("ui.mod.1.amount", 474, 151, 230, 49) expects (474, 172, 230, 28), which is 21
    // px lower and 21 px shorter. Non-slider rows are expected exactly as written.
    Rect expected() const
    {
        return slider ? Rect (design.getX(), design.getY() + 21, design.getWidth(), design.getHeight() - 21) : design;
    }
};

// Builds a slider row.
Row S (const char* id, int x, int y, int w, int h) { return { id, { x, y, w, h }, true }; }
// Builds a row compared as given: buttons, menus, dials and labels.
Row C (const char* id, int x, int y, int w, int h) { return { id, { x, y, w, h }, false }; }

// The placed component of a control: a menu's or a dial's titled box.
juce::Component* placed (juce::Component& root, const juce::String& id)
{
    // A missing id yields null, and the callers assert on that.
    auto* c = test::findById (root, id);
    if (c == nullptr)
        return nullptr;
    auto* parent = c->getParentComponent();
    // When the found component's parent is a Choice or a Dial, the parent is the box placed on the
    // page, so its bounds are the ones compared.
    if (dynamic_cast<ui::Choice*> (parent) != nullptr || dynamic_cast<ui::Dial*> (parent) != nullptr)
        return parent;
    return c;
}

// The window with one page open: modal kinds on the 1280 x 800 canvas, the
// scrolling kinds as a page whose content is exactly 740 units wide.
struct OpenPage
{
    // Opens the editor, then the page of the given kind with a null second argument. An embedded
    // slot of 0 or more means the page lives among the embedded pages; a negative slot means it is
    // the modal overlay.
    explicit OpenPage (Kind kind)
    {
        window.open();
        auto& impl = window.impl();
        impl.open (kind, nullptr);
        const int slot = Editor::Impl::embeddedSlot (kind);
        page = slot >= 0 ? impl.embeddedPages[(std::size_t) slot].get() : impl.overlay.get();
    }

    // Lays a scrolling page out embedded, its content 740 wide; the origin of the design rectangles.
    juce::Point<int> designOrigin()
    {
        if (auto* viewport = dynamic_cast<juce::Viewport*> (test::findById (*page, "ui.tools.viewport")))
        {
            // The page is switched to embedded mode, and its width is grown by the scrollbar's
            // thickness so that the viewed content itself is 740 units wide. The design origin is
            // then (0, 0).
            page->setEmbeddedPage (true);
            page->setBounds (0, 0, 740 + viewport->getScrollBarThickness(), 600);
            return {};
        }
        // A modal page's design rectangles are measured from its panel's top-left corner.
        return page->panelBounds().getPosition();
    }

    // Members are built in declaration order, so the environment exists before the window and is
    // destroyed after it. The constructor body runs only once all three members exist.
    test::ScopedEnvironment environment;
    test::Window window;
    ui::Overlay* page = nullptr;
};

// Compares each row's placed component with its expected rectangle shifted by the page origin, and
// checks that it is visible. A missing control ends the function at its ASSERT, so later rows go
// unchecked.
void expectLayout (Kind kind, std::initializer_list<Row> rows)
{
    SCOPED_TRACE ((int) kind);
    OpenPage open (kind);
    ASSERT_NE (open.page, nullptr);
    const auto origin = open.designOrigin();
    for (const auto& row : rows)
    {
        auto* c = placed (*open.page, row.id);
        ASSERT_NE (c, nullptr) << row.id;
        EXPECT_EQ (c->getBounds(), row.expected() + origin) << row.id;
        EXPECT_TRUE (c->isVisible()) << row.id;
    }
}

// Four routes of source, target and amount stacked 61 units apart (151, 212, 273, 334), with the
// reset button below them.
TEST (ControlPages, ModulationPlacesFourRoutes)
{
    expectLayout (Kind::modulation,
                  { C ("ui.reset.modulation", 24, 411, 200, 27), C ("ui.mod.1.source", 24, 151, 205, 47),
                    C ("ui.mod.1.target", 246, 151, 205, 47), S ("ui.mod.1.amount", 474, 151, 230, 49),
                    C ("ui.mod.2.source", 24, 212, 205, 47), C ("ui.mod.2.target", 246, 212, 205, 47),
                    S ("ui.mod.2.amount", 474, 212, 230, 49), C ("ui.mod.3.source", 24, 273, 205, 47),
                    C ("ui.mod.3.target", 246, 273, 205, 47), S ("ui.mod.3.amount", 474, 273, 230, 49),
                    C ("ui.mod.4.source", 24, 334, 205, 47), C ("ui.mod.4.target", 246, 334, 205, 47),
                    S ("ui.mod.4.amount", 474, 334, 230, 49) });

    // A second window opens the page again to check the menus' default picks.
    OpenPage page (Kind::modulation);
    auto* target = dynamic_cast<juce::ComboBox*> (test::findById (*page.page, "ui.mod.3.target"));
    ASSERT_NE (target, nullptr);
    // The target menu offers six items.
    EXPECT_EQ (target->getNumItems(), 6);
    EXPECT_EQ (target->getText(), "Formant") << "route 3 targets the formant by default";
    auto* source = dynamic_cast<juce::ComboBox*> (test::findById (*page.page, "ui.mod.4.source"));
    ASSERT_NE (source, nullptr);
    EXPECT_EQ (source->getText(), "MIDI CC");
}

// The amount row is compared as a placed box, as a dial's titled box, while the breakup slider
// gets the 21 px caption offset.
TEST (ControlPages, PerformancePlacesItsDialAndControls)
{
    expectLayout (Kind::performance,
                  { C ("ui.performance.enabled", 24, 110, 330, 28), C ("ui.performance.mode", 24, 165, 330, 52),
                    C ("ui.performance.amount", 420, 105, 210, 210), S ("ui.performance.breakup", 374, 325, 330, 52),
                    C ("ui.performance.defaults", 24, 450, 220, 28) });
}

// Each of the three modules has a reset button at x 530 heading its block, with the block's
// controls in two columns at x 24 and 374.
TEST (ControlPages, CreativeLabPlacesThreeModules)
{
    expectLayout (Kind::creativeLab,
                  { C ("ui.reset.digital", 530, 10, 174, 27), C ("ui.digital.enabled", 24, 50, 330, 28),
                    C ("ui.digital.companding", 374, 50, 330, 28), S ("ui.digital.bits", 24, 96, 330, 52),
                    S ("ui.digital.rate", 374, 96, 330, 52), S ("ui.digital.mix", 24, 158, 330, 52),
                    C ("ui.reset.orbital", 530, 294, 174, 27), C ("ui.orbital.enabled", 24, 334, 330, 28),
                    S ("ui.orbital.shift", 24, 380, 330, 52), S ("ui.orbital.delay", 374, 380, 330, 52),
                    S ("ui.orbital.feedback", 24, 442, 330, 52), S ("ui.orbital.mix", 374, 442, 330, 52),
                    S ("ui.orbital.stereo", 24, 504, 330, 52), C ("ui.reset.aftervoice", 530, 662, 174, 27),
                    C ("ui.aftervoice.enabled", 24, 704, 330, 28), S ("ui.aftervoice.mix", 24, 750, 330, 52),
                    S ("ui.aftervoice.window", 374, 750, 330, 52), S ("ui.aftervoice.pitch", 24, 812, 330, 52),
                    S ("ui.aftervoice.decay", 374, 812, 330, 52), S ("ui.aftervoice.threshold", 24, 874, 330, 52),
                    S ("ui.aftervoice.orbit", 374, 874, 330, 52) });
}

// The blocks run down one scrolling page: vocoder, comms, carriers, radio, liquid and carrier
// models. The radio scene section starts at y 2000.
TEST (ControlPages, SoundDesignPlacesItsBlocksAndTheRadioSceneAt2000)
{
    expectLayout (
        Kind::soundDesign,
        { C ("ui.reset.vocoder", 530, 7, 174, 27),
          C ("ui.vocoder.source", 24, 43, 330, 47),
          C ("ui.vocoder.design", 374, 43, 330, 47),
          S ("ui.vocoder.bandwidth", 24, 105, 330, 49),
          S ("ui.vocoder.low", 374, 105, 330, 49),
          S ("ui.vocoder.high", 24, 165, 330, 49),
          S ("ui.vocoder.tilt", 374, 165, 330, 49),
          S ("ui.vocoder.unvoiced", 24, 225, 330, 49),
          S ("ui.vocoder.blend", 374, 225, 330, 49),
          C ("ui.vocoder.speech_bands", 24, 285, 330, 47),
          C ("ui.reset.comms", 350, 355, 165, 24),
          C ("ui.comms.enabled", 530, 355, 174, 24),
          S ("ui.comms.lowcut", 24, 395, 330, 49),
          S ("ui.comms.highcut", 374, 395, 330, 49),
          S ("ui.comms.focus", 24, 455, 330, 49),
          S ("ui.comms.presence", 374, 455, 330, 49),
          S ("ui.comms.drive", 24, 515, 330, 49),
          S ("ui.comms.threshold", 374, 515, 330, 49),
          S ("ui.comms.ratio", 24, 575, 330, 49),
          S ("ui.comms.release", 374, 575, 330, 49),
          S ("ui.comms.level", 24, 635, 330, 49),
          S ("ui.comms.blend", 374, 635, 330, 49),
          C ("ui.vocoder.carrier_style", 24, 757, 330, 47),
          C ("ui.vocoder.speech.density", 374, 757, 330, 47),
          S ("ui.vocoder.drone.root", 24, 822, 330, 52),
          S ("ui.vocoder.drone.interval", 374, 822, 330, 52),
          S ("ui.vocoder.drone.motion", 24, 884, 330, 52),
          S ("ui.vocoder.drone.noise", 374, 884, 330, 52),
          S ("ui.vocoder.speech.snap", 24, 946, 330, 52),
          S ("ui.vocoder.speech.narrow", 374, 946, 330, 52),
          S ("ui.radio.texture", 24, 1056, 330, 52),
          S ("ui.radio.squelch", 374, 1056, 330, 52),
          S ("ui.radio.threshold", 24, 1118, 330, 52),
          C ("ui.master.final_mono", 374, 1130, 330, 28),
          C ("ui.reset.liquid", 530, 1192, 174, 27),
          C ("ui.liquid.enabled", 24, 1230, 330, 28),
          S ("ui.liquid.blend", 24, 1295, 330, 52),
          S ("ui.liquid.grain", 374, 1295, 330, 52),
          S ("ui.liquid.shift", 24, 1357, 330, 52),
          S ("ui.liquid.metal", 374, 1357, 330, 52),
          S ("ui.liquid.feedback", 24, 1419, 330, 52),
          S ("ui.liquid.motion", 374, 1419, 330, 52),
          S ("ui.vocoder.tract", 24, 1612, 330, 52),
          C ("ui.carrier.follow_voice", 374, 1620, 330, 28),
          C ("ui.carrier.model", 24, 1678, 330, 47),
          S ("ui.carrier.pulse_formant", 374, 1678, 330, 52),
          S ("ui.carrier.articulation", 24, 1836, 680, 52),
          C ("ui.radio.scene.enabled", 24, 2000, 330, 28),
          C ("ui.reset.radio_scene", 474, 2000, 230, 28),
          C ("ui.radio_scene.preview.stop", 544, 2632, 160, 30),
          C ("ui.radio_scene.preview_status", 24, 2669, 680, 40) });

    // Any kind beyond the table is the same page.
    for (const auto kind : { Kind::soundDesign, (Kind) 12 })
    {
        // Opening kind 12 must give the same page as the sound design kind: a viewport whose
        // content is 2784 units tall, holding controls from both its carrier block and its radio
        // scene block.
        OpenPage open (kind);
        auto* viewport = dynamic_cast<juce::Viewport*> (test::findById (*open.page, "ui.tools.viewport"));
        ASSERT_NE (viewport, nullptr);
        EXPECT_EQ (viewport->getViewedComponent()->getHeight(), 2784);
        EXPECT_NE (test::findById (*open.page, "ui.carrier.articulation"), nullptr);
        EXPECT_NE (test::findById (*open.page, "ui.radio_scene.preview_status"), nullptr);
    }
}

// The same radio scene section as on the sound design page, but starting at y 20. Variant buttons
// sit in rows of five at 25-unit steps, and the previews sit at the bottom.
TEST (ControlPages, RadioScenePagePlacesItsSectionAt20)
{
    expectLayout (Kind::radioScene,
                  { C ("ui.radio.scene.enabled", 24, 20, 330, 28), C ("ui.reset.radio_scene", 474, 20, 230, 28),
                    C ("ui.radio.scene.start", 24, 62, 330, 47), C ("ui.radio.scene.end", 374, 62, 330, 47),
                    C ("ui.radio.scene.background", 24, 123, 330, 47),
                    C ("ui.radio.scene.variation", 374, 123, 330, 47),
                    C ("ui.radio_scene.variant.0.0", 24, 202, 63, 24),
                    C ("ui.radio_scene.variant.0.4", 284, 202, 63, 24),
                    C ("ui.radio_scene.variant.0.5", 24, 227, 63, 24),
                    C ("ui.radio_scene.variant.0.9", 284, 227, 63, 24),
                    C ("ui.radio_scene.variant.1.0", 374, 202, 63, 24),
                    C ("ui.radio_scene.variant.1.7", 504, 227, 63, 24),
                    C ("ui.radio.scene.beep_filter", 24, 261, 330, 28),
                    C ("ui.radio.scene.clean_beeps", 374, 261, 330, 28),
                    S ("ui.radio.scene.beep_boost", 24, 300, 330, 52),
                    C ("ui.radio_scene.disconnect", 374, 300, 330, 52),
                    S ("ui.radio.scene.cue_level", 24, 360, 330, 52),
                    S ("ui.radio.scene.threshold", 374, 360, 330, 52),
                    S ("ui.radio.scene.bed_level", 24, 420, 330, 52),
                    S ("ui.radio.scene.density", 374, 420, 330, 52), S ("ui.radio.scene.duck", 24, 480, 330, 52),
                    C ("ui.radio.scene.background_enabled", 374, 496, 330, 28),
                    C ("ui.radio_scene.status", 24, 538, 680, 40),
                    C ("ui.radio_scene.preview.0", 24, 652, 162, 30),
                    C ("ui.radio_scene.preview.1", 194, 652, 162, 30),
                    C ("ui.radio_scene.preview.2", 364, 652, 162, 30),
                    C ("ui.radio_scene.preview.stop", 544, 652, 160, 30),
                    C ("ui.radio_scene.preview_status", 24, 689, 680, 40) });

    // Checks the beep filter's caption, and the item counts and default texts of the start and
    // background menus.
    OpenPage open (Kind::radioScene);
    auto* filter = dynamic_cast<juce::Button*> (test::findById (*open.page, "ui.radio.scene.beep_filter"));
    ASSERT_NE (filter, nullptr);
    EXPECT_EQ (filter->getButtonText(), "Radio filter on beeps");
    auto* start = dynamic_cast<juce::ComboBox*> (test::findById (*open.page, "ui.radio.scene.start"));
    ASSERT_NE (start, nullptr);
    // Nineteen start items, defaulting to "Tactical transmission".
    EXPECT_EQ (start->getNumItems(), 19);
    EXPECT_EQ (start->getText(), "Tactical transmission");
    auto* background = dynamic_cast<juce::ComboBox*> (test::findById (*open.page, "ui.radio.scene.background"));
    ASSERT_NE (background, nullptr);
    EXPECT_EQ (background->getNumItems(), 11);
    // Eleven background items; the last, at index 10, is "Deep carrier".
    EXPECT_EQ (background->getItemText (10), "Deep carrier");
}

// Each case opens a fresh sound design page, edits carrier style, carrier model and follow voice,
// then checks which of the five sliders are enabled. Example: style 3 with follow voice on enables
// only the interval and noise sliders. Each disabled slider carries the shared tooltip, and each
// enabled one has an empty tooltip.
TEST (ControlPages, CarrierSlidersFollowTheCarrierModeAndFollowVoice)
{
    const char* const tooltip = "Not used by this carrier mode. Choose a pitched drone/tone-burst model for pitch "
                                "controls; disable Follow voice to set a fixed note.";
    struct Case
    {
        // Shown in the failure trace.
        const char* name;
        // Values written to the carrier style, carrier model and follow voice keys, in that order.
        float style, model, follow;
        // Expected enablement of the root, interval, motion, noise and pulse formant sliders.
        bool root, interval, motion, noise, formant;
    };
    const Case cases[] {
        { "defaults", 0, 0, 0, false, false, false, false, false },
        { "VOSIM, follow voice", 0, 1, 1, false, false, false, false, true },
        { "VOSIM, fixed note", 0, 1, 0, true, false, false, false, true },
        { "dual saw drone", 2, 0, 0, true, true, true, true, false },
        { "dual pulse drone, follow voice", 3, 0, 1, false, true, false, true, false },
        { "glass drone, pulsar", 4, 2, 0, true, false, false, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OpenPage open (Kind::soundDesign);
        auto& impl = open.window.impl();
        impl.edit (ui::vocoderCarrierStyle, c.style);
        impl.edit (ui::carrierModel, c.model);
        impl.edit (ui::carrierFollowVoice, c.follow);
        const std::pair<const char*, bool> sliders[] { { "ui.vocoder.drone.root", c.root },
                                                       { "ui.vocoder.drone.interval", c.interval },
                                                       { "ui.vocoder.drone.motion", c.motion },
                                                       { "ui.vocoder.drone.noise", c.noise },
                                                       { "ui.carrier.pulse_formant", c.formant } };
        for (const auto& [id, enabled] : sliders)
        {
            auto* slider = dynamic_cast<juce::Slider*> (test::findById (*open.page, id));
            ASSERT_NE (slider, nullptr) << id;
            EXPECT_EQ (slider->isEnabled(), enabled) << id;
            EXPECT_EQ (slider->getTooltip(), enabled ? "" : tooltip) << id;
        }
    }
}

// Edits keys from both blocks, clicks one reset, then checks that only its block's keys return to
// their defaults while the rest keep the edited values.
TEST (ControlPages, EachResetOfTheSoundDesignPageKeepsTheOtherBlock)
{
    struct Case
    {
        const char* reset;
        // Which side the reset restores: keys outside the radio scene section, or keys inside it.
        bool commsRestored, sceneRestored;
    };
    for (const auto& c : { Case { "ui.reset.comms", true, false }, Case { "ui.reset.radio_scene", false, true } })
    {
        SCOPED_TRACE (c.reset);
        OpenPage open (Kind::soundDesign);
        auto& impl = open.window.impl();
        const std::pair<ui::Key, float> edits[] { { ui::commsFocus, 900.0f },      { ui::radioTexture, 40.0f },
                                                  { ui::masterFinalMono, 1.0f },   { ui::radioSceneDuck, 10.0f },
                                                  { ui::radioSceneStartProtocol, 4 }, { ui::radioSceneShortHold, 2 } };
        for (const auto& [key, value] : edits)
            impl.edit (key, value);
        auto* reset = dynamic_cast<juce::Button*> (test::findById (*open.page, c.reset));
        ASSERT_NE (reset, nullptr);
        test::click (*reset);

        const auto state = open.window.processor->getInterfaceState();
        for (const auto& [key, value] : edits)
        {
            // A key's side is decided by belongsTo with the radio scene section. Any key not in
            // that section follows commsRestored.
            const bool restored = ui::belongsTo (key, ui::Section::radioScene) ? c.sceneRestored : c.commsRestored;
            EXPECT_EQ (state[key], restored ? ui::spec (key).defaultValue : value) << ui::spec (key).id;
        }
    }
}

// Opens the overlay from the stage header button. After the amount edit, all five performance
// controls must stay hidden on that page.
TEST (ControlPages, AdoptedStageControlsKeepThePerformanceControlsHidden)
{
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = window.open();
    auto& impl = window.impl();
    auto* stage = dynamic_cast<juce::Button*> (test::findById (editor, "ui.header.stage"));
    ASSERT_NE (stage, nullptr);
    test::click (*stage);
    ASSERT_NE (impl.overlay, nullptr);
    auto& page = *impl.overlay;
    EXPECT_EQ (page.title(), "Stage Performance");
    impl.edit (ui::performanceAmount, 40.0f);
    // The page is synced and laid out again by hand, so visibility is checked after the edit has
    // reached it.
    page.sync();
    page.resized();
    for (const auto* id : { "ui.performance.enabled", "ui.performance.mode", "ui.performance.amount",
                            "ui.performance.breakup", "ui.performance.defaults" })
    {
        const auto* c = placed (page, id);
        ASSERT_NE (c, nullptr) << id;
        EXPECT_FALSE (c->isVisible()) << id;
    }
}

TEST (ControlPagesReference, PagesMatchTheirReferences)
{
    // A fixed skin is used, so the painted pages can match the stored images.
    test::ScopedSkin skin (0);
    for (const auto kind : { Kind::modulation, Kind::soundDesign, Kind::performance, Kind::creativeLab,
                             Kind::radioScene })
    {
        SCOPED_TRACE ((int) kind);
        OpenPage open (kind);
        // The timer is stopped, and the page synced, so the painted frame does not change between
        // runs.
        open.window.editor->stopTimer();
        open.page->sync();
        // Each reference image is named after the kind's integer value.
        EXPECT_TRUE (test::matchesReference (test::paint (*open.page), "control-page-" + juce::String ((int) kind)));
    }

    // Scrolled views: the radio page's status and preview controls, and long
    // explanations, which wrap at the font's normal width.
    const struct
    {
        // A page kind whose content scrolls.
        Kind kind;
        // Vertical scroll offset, in content units, set on the viewport before painting.
        int viewY;
        // Name of the reference image this view must match.
        const char* name;
    } scrolled[] { { Kind::radioScene, 779, "control-page-8-lower" },
                   { Kind::vocalTools, 600, "control-page-5-explanations" },
                   { Kind::creativeLab, 880, "control-page-10-aftervoice" },
                   { Kind::soundDesign, 1840, "control-page-4-carriers" } };
    for (const auto& view : scrolled)
    {
        SCOPED_TRACE (view.name);
        OpenPage open (view.kind);
        open.window.editor->stopTimer();
        open.page->sync();
        auto* viewport = dynamic_cast<juce::Viewport*> (test::findById (*open.page, "ui.tools.viewport"));
        ASSERT_NE (viewport, nullptr);
        // Scrolls the content so the lower part of the page is the part painted.
        viewport->setViewPosition (0, view.viewY);
        EXPECT_TRUE (test::matchesReference (test::paint (*open.page), view.name));
    }
}
} // namespace
} // namespace talvery
