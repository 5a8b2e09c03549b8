// The census of the window: every control reached through the navigation has
// an ID of its own, and every registry control sits on its page, bound.
#include "core/ControlRegistry.h"
#include "support/EditorCensus.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using Page = Editor::Impl::Page;

// Each registry control the window shows at the default state, with a page it
// is shown on. The home page adds its rows when it lands.
struct RegistryRow
{
    // Registry id without the "ui." prefix: the test prepends "ui." to find the component, and
    // compares the bare id with each specification's id and with the recall map's keys.
    const char* id;
    // Shown with impl.showPage before the control is looked up or its opener is clicked.
    Page page;
    // When set, the census must report this button as the overlay that shows the control, and the
    // control is then looked up inside the overlay the click opens, not in the census.
    const char* opener = nullptr;  // a modal overlay's opener, clicked on `page`
};

// Controls a page hides until the state asks for them (the fixed-note and MIDI
// menus, the vocoder tab, the other effects) are covered by the module page tests.
const RegistryRow registryControls[] {
    { "master.mix", Page::pitchAndScale },
    { "master.width", Page::pitchAndScale },
    { "pitch.enabled", Page::pitchAndScale },
    { "pitch.root", Page::pitchAndScale },
    { "pitch.scale", Page::pitchAndScale },
    { "pitch.retune", Page::pitchAndScale },
    { "pitch.humanize", Page::pitchAndScale },
    { "pitch.amount", Page::pitchAndScale },
    { "voice.enabled", Page::voiceAndFormant },
    { "voice.pitch", Page::voiceAndFormant },
    { "voice.formant", Page::voiceAndFormant },
    { "voice.brightness", Page::voiceAndFormant },
    { "voice.depth", Page::voiceAndFormant },
    { "voice.breath", Page::voiceAndFormant },
    { "voice.width", Page::voiceAndFormant },
    { "voice.preserve", Page::voiceAndFormant },
    { "vector.enabled", Page::vector },
    { "vector.x", Page::vector },
    { "vector.y", Page::vector },
    { "scene.a", Page::vector },
    { "scene.b", Page::vector },
    { "scene.c", Page::vector },
    { "scene.d", Page::vector },
    { "ensemble.enabled", Page::harmonyVocoder },
    { "harmony.mode", Page::harmonyVocoder },
    { "harmony.1.interval", Page::harmonyVocoder },
    { "harmony.1.level", Page::harmonyVocoder },
    { "harmony.1.pan", Page::harmonyVocoder },
    { "harmony.2.interval", Page::harmonyVocoder },
    { "harmony.2.level", Page::harmonyVocoder },
    { "harmony.2.pan", Page::harmonyVocoder },
    { "harmony.3.interval", Page::harmonyVocoder },
    { "harmony.3.level", Page::harmonyVocoder },
    { "harmony.3.pan", Page::harmonyVocoder },
    { "harmony.4.interval", Page::harmonyVocoder },
    { "harmony.4.level", Page::harmonyVocoder },
    { "harmony.4.pan", Page::harmonyVocoder },
    { "character.enabled", Page::character },
    { "character.drive", Page::character },
    { "character.texture", Page::character },
    { "character.depth", Page::character },
    { "character.blend", Page::character },
    { "voice.layer.enabled", Page::character },
    { "voice.layer.mix", Page::character },
    { "voice.layer.focus", Page::character },
    { "voice.layer.reactivity", Page::character },
    { "fx.eq.lowcut", Page::vocalFx },
    { "fx.eq.presence", Page::vocalFx },
    { "fx.eq.air", Page::vocalFx },
    { "space.enabled", Page::vocalFx },
    { "space.routing", Page::vocalFx },
    { "space.delay.mode", Page::vocalFx },
    { "space.delay.time", Page::vocalFx },
    { "space.delay.feedback", Page::vocalFx },
    { "space.delay.mix", Page::vocalFx },
    { "space.delay.spread", Page::vocalFx },
    { "space.delay.sync", Page::vocalFx },
    { "space.delay.division", Page::vocalFx },
    { "space.delay.duck", Page::vocalFx },
    { "space.delay.lowcut", Page::vocalFx },
    { "space.delay.highcut", Page::vocalFx },
    { "input.noise.enabled", Page::noiseReduction },
    { "input.noise.amount", Page::noiseReduction },
    { "input.noise.sensitivity", Page::noiseReduction },
    { "pitch.focus.low", Page::vocalTools },
    { "pitch.focus.high", Page::vocalTools },
    { "pitch.tolerance", Page::vocalTools },
    { "pitch.hysteresis", Page::vocalTools },
    { "pitch.focus.confidence", Page::vocalTools },
    { "pitch.expression", Page::vocalTools },
    { "voice.consonant_guard", Page::vocalTools },
    { "input.highpass", Page::vocalTools },
    { "input.expander.enabled", Page::vocalTools },
    { "input.expander.threshold", Page::vocalTools },
    { "input.expander.range", Page::vocalTools },
    { "input.expander.release", Page::vocalTools },
    { "master.rms_match", Page::vocalTools },
    { "fx.wet.duck", Page::vocalTools },
    { "fx.delay.sync", Page::vocalTools },
    { "fx.delay.division", Page::vocalTools },
    { "fx.tempo", Page::vocalTools },
    { "midi.channel", Page::vocalTools },
    { "midi.mod_cc", Page::vocalTools },
    { "voice.formant_lift", Page::vocalTools },
    { "harmony.fine_spread", Page::vocalTools },
    { "master.peak_guard", Page::vocalTools },
    { "master.peak_ceiling", Page::vocalTools },
    { "voice.strict_character", Page::vocalTools },
    { "voice.register.enabled", Page::vocalTools },
    { "voice.register.hz", Page::vocalTools },
    { "voice.register.amount", Page::vocalTools },
    { "voice.timbre_body", Page::vocalTools },
    { "voice.timbre_nasal", Page::vocalTools },
    { "voice.identity_tract", Page::vocalTools },
    { "engine.latency_mode", Page::home, "ui.header.settings" },
    { "engine.detail_mode", Page::home, "ui.header.settings" },
    { "engine.pitch_method", Page::home, "ui.header.settings" },
    { "engine.studio_window", Page::home, "ui.header.settings" },
    { "appearance.motion", Page::home, "ui.header.settings" },
    { "appearance.glow", Page::home, "ui.header.settings" },
    { "tuning.a4", Page::home, "ui.header.settings" },
    { "vector.level_comp", Page::home, "ui.header.settings" },
    // The radio scene page; the sound design page repeats its controls.
    { "radio.scene.enabled", Page::radioScene },
    { "radio.scene.start", Page::radioScene },
    { "radio.scene.end", Page::radioScene },
    { "radio.scene.background", Page::radioScene },
    { "radio.scene.variation", Page::radioScene },
    { "radio.scene.beep_filter", Page::radioScene },
    { "radio.scene.clean_beeps", Page::radioScene },
    { "radio.scene.beep_boost", Page::radioScene },
    { "radio.scene.cue_level", Page::radioScene },
    { "radio.scene.threshold", Page::radioScene },
    { "radio.scene.bed_level", Page::radioScene },
    { "radio.scene.density", Page::radioScene },
    { "radio.scene.duck", Page::radioScene },
    { "radio.scene.background_enabled", Page::radioScene },
    { "digital.enabled", Page::creativeLab },
    { "digital.companding", Page::creativeLab },
    { "digital.bits", Page::creativeLab },
    { "digital.rate", Page::creativeLab },
    { "digital.mix", Page::creativeLab },
    { "orbital.enabled", Page::creativeLab },
    { "orbital.shift", Page::creativeLab },
    { "orbital.delay", Page::creativeLab },
    { "orbital.feedback", Page::creativeLab },
    { "orbital.mix", Page::creativeLab },
    { "orbital.stereo", Page::creativeLab },
    { "aftervoice.enabled", Page::creativeLab },
    { "aftervoice.mix", Page::creativeLab },
    { "aftervoice.window", Page::creativeLab },
    { "aftervoice.pitch", Page::creativeLab },
    { "aftervoice.decay", Page::creativeLab },
    { "aftervoice.threshold", Page::creativeLab },
    { "aftervoice.orbit", Page::creativeLab },
    { "mod.1.source", Page::vocalFx, "ui.header.modulation" },
    { "mod.1.target", Page::vocalFx, "ui.header.modulation" },
    { "mod.1.amount", Page::vocalFx, "ui.header.modulation" },
    { "mod.2.source", Page::vocalFx, "ui.header.modulation" },
    { "mod.2.target", Page::vocalFx, "ui.header.modulation" },
    { "mod.2.amount", Page::vocalFx, "ui.header.modulation" },
    { "mod.3.source", Page::vocalFx, "ui.header.modulation" },
    { "mod.3.target", Page::vocalFx, "ui.header.modulation" },
    { "mod.3.amount", Page::vocalFx, "ui.header.modulation" },
    { "mod.4.source", Page::vocalFx, "ui.header.modulation" },
    { "mod.4.target", Page::vocalFx, "ui.header.modulation" },
    { "mod.4.amount", Page::vocalFx, "ui.header.modulation" },
    { "vocoder.source", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.design", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.bandwidth", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.low", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.high", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.tilt", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.unvoiced", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.blend", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.speech_bands", Page::harmonyVocoder, "ui.ensemble.design" },
    { "comms.enabled", Page::harmonyVocoder, "ui.ensemble.design" },
    { "comms.lowcut", Page::harmonyVocoder, "ui.ensemble.design" },
    { "comms.highcut", Page::harmonyVocoder, "ui.ensemble.design" },
    { "comms.focus", Page::harmonyVocoder, "ui.ensemble.design" },
    { "comms.presence", Page::harmonyVocoder, "ui.ensemble.design" },
    { "comms.drive", Page::harmonyVocoder, "ui.ensemble.design" },
    { "comms.threshold", Page::harmonyVocoder, "ui.ensemble.design" },
    { "comms.ratio", Page::harmonyVocoder, "ui.ensemble.design" },
    { "comms.release", Page::harmonyVocoder, "ui.ensemble.design" },
    { "comms.level", Page::harmonyVocoder, "ui.ensemble.design" },
    { "comms.blend", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.carrier_style", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.speech.density", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.drone.root", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.drone.interval", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.drone.motion", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.drone.noise", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.speech.snap", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.speech.narrow", Page::harmonyVocoder, "ui.ensemble.design" },
    { "radio.texture", Page::harmonyVocoder, "ui.ensemble.design" },
    { "radio.squelch", Page::harmonyVocoder, "ui.ensemble.design" },
    { "radio.threshold", Page::harmonyVocoder, "ui.ensemble.design" },
    { "master.final_mono", Page::harmonyVocoder, "ui.ensemble.design" },
    { "liquid.enabled", Page::harmonyVocoder, "ui.ensemble.design" },
    { "liquid.blend", Page::harmonyVocoder, "ui.ensemble.design" },
    { "liquid.grain", Page::harmonyVocoder, "ui.ensemble.design" },
    { "liquid.shift", Page::harmonyVocoder, "ui.ensemble.design" },
    { "liquid.metal", Page::harmonyVocoder, "ui.ensemble.design" },
    { "liquid.feedback", Page::harmonyVocoder, "ui.ensemble.design" },
    { "liquid.motion", Page::harmonyVocoder, "ui.ensemble.design" },
    { "vocoder.tract", Page::harmonyVocoder, "ui.ensemble.design" },
    { "carrier.follow_voice", Page::harmonyVocoder, "ui.ensemble.design" },
    { "carrier.model", Page::harmonyVocoder, "ui.ensemble.design" },
    { "carrier.pulse_formant", Page::harmonyVocoder, "ui.ensemble.design" },
    { "carrier.articulation", Page::harmonyVocoder, "ui.ensemble.design" },
    { "performance.enabled", Page::harmonyVocoder, "ui.ensemble.performance" },
    { "performance.mode", Page::harmonyVocoder, "ui.ensemble.performance" },
    { "performance.amount", Page::harmonyVocoder, "ui.ensemble.performance" },
    { "performance.breakup", Page::harmonyVocoder, "ui.ensemble.performance" },
};

// The studio designer's scenario controls carry "ui." + a registry id, but they
// edit the design session; its preview writes many keys and no undo entry.
const juce::StringArray unboundIds { "ui.scenario.type",      "ui.scenario.amount", "ui.scenario.distance",
                                     "ui.scenario.occlusion", "ui.scenario.room",   "ui.scenario.signal" };

// The spatial rack's character choices recall a set of starting values with
// their own key, as one edit: the keys such a choice may change.
const std::map<juce::String, juce::StringArray> recallKeys {
    { "space.delay.mode",
      { "space.delay.mode", "space.enabled", "space.delay.enabled", "space.delay.time", "space.delay.sync",
        "space.delay.feedback", "space.delay.spread", "space.delay.mix" } },
    { "space.reverb.type",
      { "space.reverb.type", "space.enabled", "space.reverb.enabled", "space.reverb.decay", "space.reverb.size",
        "space.reverb.damping", "space.reverb.predelay", "space.reverb.mix" } },
};

// Changes a control once as a user would: a slider to another value of its
// range, a button toggled, a menu to another item.
bool drive (juce::Component& c)
{
    // A slider moves to the midpoint of its range, snapped as the slider itself would snap it. If
    // it already sits there, it moves to its maximum instead. Example: on 0..100, a value of 20
    // goes to 50, and a value of 50 goes to 100.
    if (auto* slider = dynamic_cast<juce::Slider*> (&c))
    {
        const double middle = slider->snapValue ((slider->getMinimum() + slider->getMaximum()) / 2.0,
                                                 juce::Slider::notDragging);
        const double target = slider->getValue() != middle ? middle : slider->getMaximum();
        // The synchronous notification runs the slider's listeners before drive returns, so the
        // caller's state snapshot right after the call already holds the edit.
        slider->setValue (target, juce::sendNotificationSync);
        return true;
    }
    if (auto* button = dynamic_cast<juce::Button*> (&c))
    {
        // A button is toggled through the harness click, like any other button press in these
        // tests.
        test::click (*button);
        return true;
    }
    if (auto* menu = dynamic_cast<juce::ComboBox*> (&c))
    {
        // Steps to the next item and wraps to the first after the last. With three items at index
        // 2, the next is 0. With nothing selected, the index is -1, so the next is 0.
        const int next = (menu->getSelectedItemIndex() + 1) % menu->getNumItems();
        menu->setSelectedItemIndex (next, juce::sendNotificationSync);
        return true;
    }
    // Any other component type reports false, so the caller's ASSERT_TRUE stops on a control it
    // cannot change.
    return false;
}

// First checks the census taken at the default state: pages reached, hosted overlay pages, IDs and
// overlays. Then, for each table row, it shows the row's page, finds the control, drives it once,
// and checks that exactly one undo entry is added and that only the control's own key changes
// (plus its recall keys, if any).
TEST (EditorCensus, EveryControlHasItsOwnIdAndEveryRegistryControlIsBound)
{
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = window.open();
    // The editor's timer is stopped so no periodic callback runs between the before and after
    // snapshots of the interface state.
    editor.stopTimer();
    auto& impl = window.impl();

    // One census serves the whole test; the later loop only looks controls up in it and never
    // takes it again.
    const auto census = test::takeCensus (editor);
    std::set<int> reached;
    // A std::set holds each page once, so the count below is 1 exactly when the navigation reached
    // that page, and 0 otherwise.
    for (const auto page : census.pages)
        reached.insert ((int) page);
    // Pages 0 through 12, thirteen in all, must each be reached.
    for (int p = 0; p <= 12; ++p)
        EXPECT_EQ (reached.count (p), 1u) << "page " << p << " is not reached by the navigation";
    // A floor that fails if the census walked almost nothing.
    EXPECT_GT (census.controls.size(), 30u);

    // Each tool page shows its embedded overlay page, and no other page shows one.
    const std::map<Page, juce::String> hosted { { Page::gameVoiceStudio, "ui.page.11" },
                                                { Page::radioScene, "ui.page.8" },
                                                { Page::vocalTools, "ui.page.5" },
                                                { Page::creativeLab, "ui.page.10" },
                                                { Page::noiseReduction, "ui.page.6" } };
    // Map equality also fails when some other page hosts an extra overlay page or a listed page
    // hosts a different one.
    EXPECT_EQ (census.hosted, hosted);

    // The offending IDs are joined into one string, so a failure lists them and an empty string
    // means none.
    EXPECT_EQ (census.controlsWithoutId().joinIntoString (", "), "");
    // ASSERT rather than EXPECT, so the .at below never runs on a missing key.
    ASSERT_EQ (census.overlays.count ("ui.header.settings"), 1u);
    EXPECT_EQ (census.overlays.at ("ui.header.settings").kind, (int) ui::Overlay::Kind::settings);
    EXPECT_EQ (census.duplicateIds().joinIntoString (", "), "");
    EXPECT_EQ (census.plainMenuBoxes.joinIntoString (", "), "") << "every menu box reports its pick at once";
    // The stage controls must be present somewhere in the census; only their presence is checked.
    for (const auto* id : { "ui.stage.hit.1", "ui.stage.store.1", "ui.stage.hit.2", "ui.stage.store.2",
                            "ui.stage.talk", "ui.stage.bleep" })
    {
        EXPECT_NE (census.find (id), nullptr) << id;
    }

    // Every "ui." + registry id control is in the table.
    std::map<juce::String, const RegistryRow*> table;
    // The table is keyed by the full "ui." id, so two rows with the same id would collapse into
    // one entry and one of them would go untested.
    for (const auto& row : registryControls)
        table["ui." + juce::String (row.id)] = &row;
    // Unbound ids only need to be on the window. Any other specification whose control is found in
    // the census, or behind an overlay, must have a table row. Specifications shown nowhere at the
    // default state are skipped.
    for (const auto& row : ui::specifications())
    {
        const auto id = "ui." + juce::String (row.id);
        if (unboundIds.contains (id))
            EXPECT_NE (census.find (id), nullptr) << id;
        else if (census.find (id) != nullptr || census.overlayShowing (id).isNotEmpty())
        {
            EXPECT_EQ (table.count (id), 1u) << id << " is on the window but not in the table";
        }
    }

    // Runs in the map's id order, not the table's order. Each control starts from the state left
    // by the controls driven before it.
    for (const auto& [id, row] : table)
    {
        SCOPED_TRACE (id.toStdString());
        juce::Component* target = nullptr;
        // Shows the row's page first, so the lookup or the opener click happens on the page the
        // row names.
        impl.showPage (row->page);
        if (row->opener != nullptr)
        {
            // The opener the census recorded for this control must be the one the row names.
            EXPECT_EQ (census.overlayShowing (id), row->opener);
            auto* opener = dynamic_cast<juce::Button*> (test::findById (editor, row->opener));
            ASSERT_NE (opener, nullptr);
            test::click (*opener);
            // The click must have opened an overlay, or there is nowhere to search for the
            // control.
            ASSERT_NE (impl.overlay, nullptr);
            target = test::findById (*impl.overlay, id);
        }
        else
        {
            // Looks the control up as seen on the row's page, then checks that the census also
            // lists that page among the pages showing it.
            const auto* control = census.find (id, row->page);
            ASSERT_NE (control, nullptr);
            EXPECT_EQ (control->pages.count (row->page), 1u) << "not shown on page " << (int) row->page;
            target = control->component;
        }
        ASSERT_NE (target, nullptr);

        const auto before = window.processor->getInterfaceState();
        impl.undoStack.clear();  // the stack keeps 40 entries: start each control below the cap
        // Read after the clear rather than assumed, so the expectation below is one more than
        // whatever the cleared stack holds.
        const auto undoDepth = impl.undoStack.size();
        ASSERT_TRUE (drive (*target));
        const auto after = window.processor->getInterfaceState();
        // One user change is one undo entry, even when a recall choice rewrites several keys at
        // once.
        EXPECT_EQ (impl.undoStack.size(), undoDepth + 1);
        // Looked up by the bare id, because the recall map is keyed without the "ui." prefix.
        const auto recall = recallKeys.find (row->id);
        for (const auto& spec : ui::specifications())
        {
            // Compares every key's value in the two snapshots taken around the drive.
            const bool changed = before[spec.key] != after[spec.key];
            // The driven control's own key must change. Keys in its recall set may change or not.
            // Every other key must stay the same.
            if (juce::String (spec.id) == row->id)
                EXPECT_TRUE (changed) << spec.id;
            else if (recall != recallKeys.end() && recall->second.contains (spec.id))
                continue;
            else
                EXPECT_FALSE (changed) << spec.id;
        }
    }
}
} // namespace
} // namespace talvery
