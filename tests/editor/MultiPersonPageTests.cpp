// The multi-person scene page against a real processor: the status sentences
// in their priority order, routing and levels, the draft and its dirtiness,
// the cost asked for only when it can change, preset picks, the pan texts, the
// layout and the reference image.
#include "core/FactoryPresets.h"
#include "core/Processor.h"
#include "pages/MultiPersonScenePage.h"
#include "support/EditorCensus.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"
#include "support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace talvery
{
namespace
{
using Page = ui::MultiPersonScenePage;

using talvery::test::sceneOf;

// A processor and, once opened, the page on it; browse requests are recorded.
struct Scene
{
    // One call of the page's browse callback: the lane, the preset index and the component passed
    // as anchor.
    struct Browse
    {
        int lane, preset;
        juce::Component* anchor;
    };

    // Always 48 kHz. The block size sets the DSP budget the page shows: 8 at 512 samples and 4 at
    // 64.
    void prepare (int blockSize = 512) { processor.prepareToPlay (48000.0, blockSize); }

    Page& open()
    {
        // The callback only records its arguments, so tests can check what a preset button asked
        // to browse.
        page = std::make_unique<Page> (processor, [this] (int lane, int preset, juce::Component& anchor) {
            browses.push_back ({ lane, preset, &anchor });
        });
        // 1232 by 600 is the size that the layout and pixel checks below are written for.
        page->setSize (1232, 600);
        return *page;
    }

    // Blocks whose channel c carries the constant level 0.1 (c + 1).
    void runBlocks (int count)
    {
        // Stereo at 512 samples, matching prepare's default block size.
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < count; ++b)
        {
            // Refilled every block because processBlock works in place on the buffer. Channel 0
            // gets 0.1 and channel 1 gets 0.2. The page reads these as 20·log10(0.1) = −20.0 and
            // 20·log10(0.2) ≈ −14.0 dBFS.
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f * (float) (c + 1), 512);
            processor.processBlock (buffer, midi);
        }
    }

    // The processor's count of cost requests; tests read it before and after an edit to see
    // whether the page asked again.
    std::int64_t costCalls() const { return processor.multiPersonCostCalls.load(); }

    // Members are destroyed in reverse order, so the page goes first, before the processor it was
    // built on, and the skin last.
    test::ScopedSkin skin { 0 };
    Processor processor;
    std::vector<Browse> browses;
    // Stays empty until open() is called.
    std::unique_ptr<Page> page;
};

juce::Colour textColour (const juce::Label& label) { return label.findColour (juce::Label::textColourId); }

// Sync notification runs the page's change handler before this returns.
void select (juce::ComboBox& box, int id) { box.setSelectedId (id, juce::sendNotificationSync); }

// Each row builds one situation and expects a status sentence, its skin colour index, and whether
// Apply is enabled.
TEST (MultiPersonPage, StatusSentencesInPriorityOrder)
{
    const struct
    {
        const char* name;
        std::function<void (Scene&)> setUp;
        const char* sentence;
        int colour;
        bool applyEnabled;
    } rows[] {
        { "two active lanes share an input",
          [] (Scene& s) {
              s.prepare();
              // Lane 1 is moved onto the same input as lane 0, with both lanes active in the
              // two-lane draft.
              select (s.open().lanes[1].inputBox, 1);
          },
          "Each voice needs a different input. Review the inputs before applying.", 9, false },
        { "enabled over the budget",
          [] (Scene& s) {
              // At 64-sample blocks the budget is 4, and five enabled voices cost more than that.
              s.prepare (64);
              auto& page = s.open();
              select (page.countBox, 5);
              test::click (page.enableButton);
          },
          "Over the DSP budget. Reduce the number of voices or choose lighter presets.", 9, false },
        { "an unapplied trim",
          [] (Scene& s) {
              s.prepare();
              // A trim on lane 0 makes the draft differ from the applied scene; this is the only
              // row that offers Apply.
              s.open().lanes[0].trimSlider.setValue (3.0, juce::sendNotificationSync);
          },
          "Unapplied changes  |  Apply scene to hear this setup.", 6, true },
        { "the processor reports a failed setup",
          [] (Scene& s) {
              s.prepare();
              s.processor.processingMode.store (4);
              s.open();
          },
          "Audio setup failed  |  Check the host routing, sample rate and buffer.", 6, false },
        { "a new scene waits for the audio thread",
          [] (Scene& s) {
              s.prepare();
              s.open();
              // The processor accepts the scene, but the audio thread has not yet taken it up,
              // which is the waiting state this row expects.
              ASSERT_TRUE (s.processor.setMultiPersonSettings (sceneOf (2)).wasOk());
          },
          "Applying the audio configuration...", 6, false },
        { "active with a lane on an input the host does not give",
          [] (Scene& s) {
              // Stored before prepare, so prepare brings the scene up. The third lane's input is
              // not among the two channels the host gives.
              s.processor.storeMultiPersonSettings (sceneOf (3));
              s.prepare();
              s.open();
          },
          "Scene active  |  Enable and route the missing inputs in your host.", 6, false },
        { "active with every lane routed",
          [] (Scene& s) {
              s.processor.storeMultiPersonSettings (sceneOf (2));
              s.prepare();
              s.open();
          },
          "Scene active  |  All voice lanes feed the stereo output.", 6, false },
        { "applied and enabled, no audio",
          [] (Scene& s) {
              // No prepare here: the scene is stored and enabled, but no audio has started.
              s.processor.storeMultiPersonSettings (sceneOf (2));
              s.open();
          },
          "Scene ready  |  Start your host audio to hear the scene.", 6, false },
        { "applied and enabled, audio runs but no scene is installed",
          [] (Scene& s) {
              s.processor.storeMultiPersonSettings (sceneOf (2));
              s.prepare();
              // Cleared after prepare, so the processor reports no installed scene although one is
              // stored.
              s.processor.multiPersonActive.store (false);
              s.open();
          },
          "Scene requested  |  Check the host routing and audio setup.", 6, false },
        { "the stereo voice",
          [] (Scene& s) {
              s.prepare();
              s.open();
          },
          "Stereo active  |  Enable the scene and apply to switch to independent voices.", 6, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Scene s;
        row.setUp (s);
        ASSERT_NE (s.page, nullptr);
        // One refresh after setup brings the labels in line with the processor state built above.
        s.page->refresh();
        EXPECT_EQ (s.page->statusLabel.getText(), row.sentence);
        EXPECT_EQ (textColour (s.page->statusLabel), ui::skinColour (row.colour));
        EXPECT_EQ (s.page->applyButton.isEnabled(), row.applyEnabled);
        // Apply's lit state and its enabled state must agree in every row.
        EXPECT_EQ (s.page->applyButton.getToggleState(), row.applyEnabled);
    }
}

TEST (MultiPersonPage, InvalidAndOverBudgetDraftsShowTheirCost)
{
    Scene s;
    s.prepare();
    auto& page = s.open();

    // A hidden lane may share an input; an active one may not.
    select (page.lanes[2].inputBox, 1);
    // Lane 2 is beyond the default count of two, so sharing input 1 keeps the draft valid. Its
    // cost equals the processor's cost for the same draft.
    EXPECT_EQ (page.draftCost, s.processor.multiPersonCost (page.draft));
    EXPECT_GE (page.draftCost, 0);
    select (page.lanes[1].inputBox, 1);
    // With active lane 1 on the same input, the draft is invalid: its cost is stored as -1 and
    // shown as "--".
    EXPECT_EQ (page.draftCost, -1);
    EXPECT_EQ (page.budgetLabel.getText(), "DSP budget  -- / 8");
    EXPECT_EQ (textColour (page.budgetLabel), ui::skinColour (6)) << "an invalid draft is not over budget";

    // Over budget: the cost against the budget in amber.
    Scene small;
    // A second scene at 64-sample blocks, with a budget of 4.
    small.prepare (64);
    auto& over = small.open();
    select (over.countBox, 5);
    // Five voices are selected but the scene is off, so the label keeps skin colour 6.
    EXPECT_EQ (textColour (over.budgetLabel), ui::skinColour (6)) << "a disabled draft is never over budget";
    test::click (over.enableButton);
    EXPECT_EQ (over.enableButton.getButtonText(), "Scene on");
    // Once enabled, the label shows the cost against 4 and turns to skin colour 9.
    EXPECT_EQ (over.budgetLabel.getText(), "DSP budget  " + juce::String (over.draftCost) + " / 4");
    EXPECT_GT (over.draftCost, 4);
    EXPECT_EQ (textColour (over.budgetLabel), ui::skinColour (9));
}

TEST (MultiPersonPage, ARefusedApplyKeepsTheDraftAndOffersRevert)
{
    Scene s;
    s.prepare();
    auto& page = s.open();
    select (page.countBox, 5);
    test::click (page.enableButton);
    // Five lanes fit the budget of 8 at 512 samples, so Apply is offered.
    ASSERT_TRUE (page.applyButton.isEnabled()) << "five lanes fit at 512 samples";

    // The host moves to short blocks before the page looks again.
    s.processor.prepareToPlay (48000.0, 64);
    // The budget is checked again on Apply, now against 64-sample blocks, and the apply is
    // refused.
    test::click (page.applyButton);
    EXPECT_EQ (page.statusLabel.getText(), "The selected voices exceed the Live budget at this buffer size. Reduce the "
                                           "number of voices or choose lighter presets.");
    EXPECT_EQ (textColour (page.statusLabel), ui::skinColour (9));
    EXPECT_TRUE (page.revertButton.isEnabled());
    // The refused draft stays enabled with five lanes, while the processor keeps the scene it had.
    EXPECT_TRUE (page.draft.enabled);
    EXPECT_EQ (page.draft.count, 5u);
    EXPECT_FALSE (s.processor.multiPersonSettings().enabled);

    // Revert copies the applied scene back into the draft: disabled, two lanes, count box ID 2.
    // The stored error is cleared and Revert turns off.
    test::click (page.revertButton);
    EXPECT_FALSE (page.draft.enabled);
    EXPECT_EQ (page.draft.count, 2u);
    EXPECT_EQ (page.countBox.getSelectedId(), 2);
    EXPECT_FALSE (page.enableButton.getToggleState());
    EXPECT_FALSE (page.revertButton.isEnabled());
    EXPECT_TRUE (page.applyError.isEmpty());
}

TEST (MultiPersonPage, ApplyHandsTheDraftToTheProcessor)
{
    Scene s;
    s.prepare();
    auto& page = s.open();
    EXPECT_FALSE (page.revertButton.isEnabled());
    select (page.countBox, 3);
    // Pan -25 on the slider is stored as -0.25: the slider works in percent, the settings in a
    // fraction.
    page.lanes[2].panSlider.setValue (-25.0, juce::sendNotificationSync);
    test::click (page.lanes[2].muteButton);
    EXPECT_EQ (page.lanes[2].muteButton.getButtonText(), "Muted");
    EXPECT_TRUE (page.revertButton.isEnabled());

    // Apply stores count 3 with lane 2's pan and mute. The draft now equals what was applied, so
    // it is clean and both Apply and Revert switch off.
    test::click (page.applyButton);
    const auto stored = s.processor.multiPersonSettings();
    EXPECT_EQ (stored.count, 3u);
    EXPECT_EQ (stored.lanes[2].pan, -0.25f);
    EXPECT_TRUE (stored.lanes[2].mute);
    EXPECT_FALSE (page.draftDirty);
    EXPECT_FALSE (page.applyButton.isEnabled());
    EXPECT_FALSE (page.revertButton.isEnabled());
    // The scene was never enabled, so the stereo sentence stays.
    EXPECT_EQ (page.statusLabel.getText(), "Stereo active  |  Enable the scene and apply to switch to independent voices.");
}

TEST (MultiPersonPage, MixerEditsMakeTheDraftDirtyWithoutACost)
{
    Scene s;
    s.prepare();
    auto& page = s.open();
    auto& lane = page.lanes[1];
    const struct
    {
        const char* name;
        std::function<void()> change, undo;
    } edits[] {
        { "trim", [&] { lane.trimSlider.setValue (-6.5, juce::sendNotificationSync); },
          [&] { lane.trimSlider.setValue (0.0, juce::sendNotificationSync); } },
        { "pan", [&] { lane.panSlider.setValue (40.0, juce::sendNotificationSync); },
          [&] { lane.panSlider.setValue (0.0, juce::sendNotificationSync); } },
        { "mute", [&] { test::click (lane.muteButton); }, [&] { test::click (lane.muteButton); } },
    };
    // Each edit is made and then undone by hand. Dirtiness follows the comparison with the applied
    // scene, so putting the value back clears it.
    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        const auto calls = s.costCalls();
        edit.change();
        EXPECT_TRUE (page.draftDirty);
        EXPECT_TRUE (page.applyButton.isEnabled());
        edit.undo();
        EXPECT_FALSE (page.draftDirty);
        EXPECT_FALSE (page.applyButton.isEnabled());
        // Trim, pan and mute leave the cost as it is, so the page does not ask for it.
        EXPECT_EQ (s.costCalls(), calls);
    }

    // A clean refresh asks for no cost; an input edit does.
    auto calls = s.costCalls();
    // Three refreshes of a clean page make no cost request.
    for (int tick = 0; tick < 3; ++tick)
        page.refresh();
    EXPECT_EQ (s.costCalls(), calls);
    select (lane.inputBox, 4);
    // An input change can change the cost, so it makes exactly one request.
    EXPECT_EQ (s.costCalls(), calls + 1);
}

TEST (MultiPersonPage, HiddenLanesKeepTheirValuesAndCountForDirtiness)
{
    Scene s;
    // Three lanes, with lane 2 trimmed to 4, are stored before the page opens.
    auto settings = sceneOf (3, false);
    settings.lanes[2].trim = 4.0f;
    s.processor.storeMultiPersonSettings (settings);
    s.prepare();
    auto& page = s.open();

    // Paints the whole page so rows can be compared pixel by pixel before and after the count
    // changes.
    const auto bands = [&] { return test::paint (page); };
    const auto three = bands();
    // Count 1 hides every lane after the first.
    select (page.countBox, 1);
    EXPECT_TRUE (page.lanes[0].presetButton.isVisible());
    for (std::size_t i = 1; i < scene::laneCount; ++i)
    {
        EXPECT_FALSE (page.lanes[i].presetButton.isVisible()) << i;
        EXPECT_FALSE (page.lanes[i].nameLabel.isVisible()) << i;
    }
    // The monitor counts voice inputs only over the lanes within the count: one of one here.
    EXPECT_EQ (page.monitorLabel.getText(), "Live  |  1/1 voice inputs available");
    const auto one = bands();
    // Beside the lanes' controls: the first row's band stays, the second's goes.
    EXPECT_FALSE (test::differs (test::pixel (three, 17, 160), test::pixel (one, 17, 160)));
    EXPECT_TRUE (test::differs (test::pixel (three, 17, 205), test::pixel (one, 17, 205)));

    // Hidden lane 2 keeps trim 4 in the draft, and count 1 against the applied 3 makes the draft
    // dirty.
    EXPECT_EQ (page.draft.lanes[2].trim, 4.0f);
    EXPECT_TRUE (page.draftDirty);
    select (page.countBox, 3);
    // Back at three lanes, the draft equals the applied scene again, and lane 2's slider shows the
    // kept trim of 4.
    EXPECT_FALSE (page.draftDirty);
    EXPECT_EQ (page.lanes[2].trimSlider.getValue(), 4.0);

    // A lane beyond the count still takes part in the comparison.
    page.draft.lanes[6].pan = 0.25f;
    // Lane 6 is edited directly in the draft. The refresh finds that it differs from the applied
    // scene, although lane 6 is beyond the count.
    page.refresh();
    EXPECT_TRUE (page.draftDirty);
}

TEST (MultiPersonPage, AHostRestoreWhileDirtyKeepsTheDraft)
{
    Scene s;
    s.prepare();
    auto& page = s.open();

    // Clean: the page follows.
    auto restored = sceneOf (2, false);
    // Preset 7 on lane 0 is stored from the host side while the draft is clean.
    restored.lanes[0].preset = 7;
    s.processor.storeMultiPersonSettings (restored);
    page.refresh();
    // On refresh, a clean draft is replaced by the stored scene, and the preset button shows
    // factory entry 7's name.
    EXPECT_EQ (page.draft.lanes[0].preset, 7u);
    EXPECT_EQ (page.lanes[0].presetButton.getButtonText(), juce::String::fromUTF8 (ui::factoryEntries()[7].name));

    // Dirty: only `applied` follows.
    page.lanes[0].trimSlider.setValue (3.0, juce::sendNotificationSync);
    restored.lanes[1].mute = true;
    s.processor.storeMultiPersonSettings (restored);
    page.refresh();
    // With a trim edit pending, the stored scene goes into applied only: the draft keeps its trim
    // of 3 and does not take the mute.
    EXPECT_TRUE (page.applied.lanes[1].mute);
    EXPECT_FALSE (page.draft.lanes[1].mute);
    EXPECT_EQ (page.draft.lanes[0].trim, 3.0f);
    EXPECT_TRUE (page.draftDirty);

    // The host brings exactly the draft: nothing left to apply.
    s.processor.storeMultiPersonSettings (page.draft);
    // Draft and applied now match, so nothing is dirty, and the slider still reads 3.
    page.refresh();
    EXPECT_FALSE (page.draftDirty);
    EXPECT_FALSE (page.applyButton.isEnabled());
    EXPECT_EQ (page.lanes[0].trimSlider.getValue(), 3.0);
}

TEST (MultiPersonPage, WithoutAudioEveryLaneReadsNoAudio)
{
    Scene s;
    // Stored but never prepared, so no audio reaches any lane.
    s.processor.storeMultiPersonSettings (sceneOf (3));
    auto& page = s.open();
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (page.lanes[i].routingLabel.getText(), "No audio") << i;
        EXPECT_EQ (textColour (page.lanes[i].routingLabel), ui::skinColour (6)) << i;
        EXPECT_EQ (page.lanes[i].levelLabel.getText(), "--") << i;
    }
    // The cost is still computed without audio and shown against 8.
    EXPECT_EQ (page.budgetLabel.getText(), "DSP budget  " + juce::String (page.draftCost) + " / 8");
    // Zero of three inputs are available, and no PDC part appears without audio.
    EXPECT_EQ (page.monitorLabel.getText(), "Live  |  0/3 voice inputs available");
    EXPECT_EQ (page.statusLabel.getText(), "Scene ready  |  Start your host audio to hear the scene.");
}

TEST (MultiPersonPage, RoutingLevelsAndLatencyWhileTheSceneRuns)
{
    Scene s;
    s.processor.storeMultiPersonSettings (sceneOf (3));
    s.prepare();
    // Stored before prepare, so prepare installs the scene at once.
    ASSERT_TRUE (s.processor.multiPersonActive.load());
    // Two blocks pass through the processor so the page has levels to read.
    s.runBlocks (2);
    auto& page = s.open();
    page.refresh();

    // Lanes 0 and 1 sit on the two host channels and read Available in colour 7. Lane 2 has no
    // channel: it reads No route in colour 9 and shows no level.
    EXPECT_EQ (page.lanes[0].routingLabel.getText(), "Available");
    EXPECT_EQ (textColour (page.lanes[0].routingLabel), ui::skinColour (7));
    EXPECT_EQ (page.lanes[2].routingLabel.getText(), "No route");
    EXPECT_EQ (textColour (page.lanes[2].routingLabel), ui::skinColour (9));
    // The 0.1 and 0.2 fed by runBlocks give −20.0 and −14.0 dBFS.
    EXPECT_EQ (page.lanes[0].levelLabel.getText(), "-20.0 dBFS");
    EXPECT_EQ (page.lanes[1].levelLabel.getText(), "-14.0 dBFS");
    EXPECT_EQ (page.lanes[2].levelLabel.getText(), "--");
    // PDC in milliseconds is the latency in samples × 1000 / 48000, shown with one decimal; e.g.
    // 480 samples read 10.0.
    const auto pdc = juce::String (s.processor.getLatencySamples() * 1000.0 / 48000.0, 1);
    EXPECT_EQ (page.monitorLabel.getText(), "Live  |  " + pdc + " ms PDC  |  2/3 voice inputs available");

    // Swapped inputs are routed but not yet playing there: no level until applied.
    select (page.lanes[0].inputBox, 2);
    // Lane 0 goes to input 2 and lane 1 to input 1. Both inputs exist, so routing still reads
    // Available, but levels appear only for the applied routing.
    select (page.lanes[1].inputBox, 1);
    EXPECT_EQ (page.lanes[0].routingLabel.getText(), "Available");
    EXPECT_EQ (page.lanes[0].levelLabel.getText(), "--");
    EXPECT_EQ (page.lanes[1].levelLabel.getText(), "--");
}

TEST (MultiPersonPage, FactoryPresetPicksStayInsideTheDraft)
{
    Scene s;
    auto& page = s.open();
    // The draft and the cost count are taken before the invalid picks.
    const auto before = page.draft;
    const auto calls = s.costCalls();
    // Lanes -1 and 8 lie outside the eight lanes, and lane 2 is beyond the draft's two-lane count.
    // Presets 353 and -1 lie outside the factory list, whose last index is 352. Each pick leaves
    // the draft unchanged and asks for no cost.
    for (const auto& [lane, preset] : { std::pair { -1, 5 }, std::pair { 2, 5 }, std::pair { 8, 5 },
                                       std::pair { 0, 353 }, std::pair { 0, -1 } })
    {
        page.selectFactoryPreset (lane, preset);
        EXPECT_EQ (page.draft.lanes, before.lanes) << lane << ", " << preset;
    }
    EXPECT_EQ (s.costCalls(), calls);

    // The last valid preset is taken on lane 0. The draft, button text and title update, and one
    // cost request follows.
    page.selectFactoryPreset (0, 352);
    const auto name = juce::String::fromUTF8 (ui::factoryEntries()[352].name);
    EXPECT_EQ (page.draft.lanes[0].preset, 352u);
    EXPECT_EQ (page.lanes[0].presetButton.getButtonText(), name);
    // The title numbers lanes from 1, so lane 0 is "Voice 1".
    EXPECT_EQ (page.lanes[0].presetButton.getTitle(), "Voice 1 preset, " + name);
    EXPECT_EQ (s.costCalls(), calls + 1);
    EXPECT_TRUE (page.draftDirty);
}

TEST (MultiPersonPage, PanReadsAndTakesLeftCentreRight)
{
    Scene s;
    auto& pan = s.open().lanes[0].panSlider;
    for (const auto& [value, text] : { std::pair { 0.0, "C" }, std::pair { -30.0, "L 30" }, std::pair { 100.0, "R 100" },
                                      std::pair { 7.0, "R 7" } })
        EXPECT_EQ (pan.textFromValueFunction (value), text) << value;
    // Parsing ignores case and spaces and accepts a bare number or a trailing %. An L prefix makes
    // 30 negative, while "L -20" stays at -20.
    for (const auto& [typed, value] : { std::pair { "l 30", -30.0 }, std::pair { "R100", 100.0 }, std::pair { "c", 0.0 },
                                       std::pair { "45", 45.0 }, std::pair { " L -20 ", -20.0 }, std::pair { "-12%", -12.0 } })
        EXPECT_EQ (pan.getValueFromText (typed), value) << typed;

    // A typed value reaches the draft as a fraction.
    pan.setValue (pan.getValueFromText ("L 30"), juce::sendNotificationSync);
    // "L 30" is -30 on the slider and -0.3 in the draft.
    EXPECT_EQ (s.page->draft.lanes[0].pan, -0.3f);
}

TEST (MultiPersonPage, ControlsCarryTheirIdsNamesAndOrder)
{
    Scene s;
    auto& page = s.open();
    // IDs and names number lanes from 1, so lanes[3] carries "lane.4" and "Voice 4".
    EXPECT_EQ (page.getComponentID(), "ui.multi_person.page");
    EXPECT_EQ (page.getName(), "Multi-Person Scene");
    EXPECT_EQ (page.countBox.getName(), "Number of voices");
    EXPECT_EQ (page.countBox.getItemText (0), "1 voice");
    EXPECT_EQ (page.countBox.getItemText (7), "8 voices");

    auto& lane = page.lanes[3];
    const struct
    {
        juce::Component* control;
        const char* id;
        const char* name;
    } controls[] {
        { &lane.inputBox, "ui.multi_person.lane.4.input", "Voice 4 source" },
        { &lane.routingLabel, "ui.multi_person.lane.4.routing", "" },
        { &lane.presetButton, "ui.multi_person.lane.4.preset", "Voice 4 preset" },
        { &lane.trimSlider, "ui.multi_person.lane.4.trim", "Voice 4 trim" },
        { &lane.panSlider, "ui.multi_person.lane.4.pan", "Voice 4 pan" },
        { &lane.meter, "ui.multi_person.lane.4.peak", "" },
        { &lane.muteButton, "ui.multi_person.lane.4.mute", "Voice 4 mute" },
    };
    for (const auto& c : controls)
    {
        EXPECT_EQ (c.control->getComponentID(), c.id);
        // The routing label and the meter have empty names; the meter is described by its title
        // instead.
        EXPECT_EQ (c.control->getName(), c.name) << c.id;
    }
    EXPECT_EQ (lane.meter.getTitle(), "Voice 4 peak input");
    EXPECT_EQ (lane.presetButton.getTooltip(), "Browse presets for Voice 4.");
    EXPECT_TRUE ((bool) lane.presetButton.getProperties()["browsePreset"]);
    EXPECT_EQ (lane.inputBox.getItemText (7), "Input 8");

    // Child order: the seven page controls, then each lane's nine children, from name label to
    // mute button.
    const std::vector<juce::Component*> order { &page.enableButton, &page.countBox, &page.applyButton,
                                                &page.revertButton, &page.monitorLabel, &page.budgetLabel,
                                                &page.statusLabel, &page.lanes[0].nameLabel, &page.lanes[0].inputBox,
                                                &page.lanes[0].routingLabel, &page.lanes[0].presetButton,
                                                &page.lanes[0].trimSlider, &page.lanes[0].panSlider,
                                                &page.lanes[0].meter, &page.lanes[0].levelLabel,
                                                &page.lanes[0].muteButton, &page.lanes[1].nameLabel };
    for (std::size_t k = 0; k < order.size(); ++k)
        EXPECT_EQ (page.getChildComponent ((int) k), order[k]) << k;
    // Seven page controls plus nine children per lane for eight lanes: 7 + 72 = 79.
    EXPECT_EQ (page.getNumChildComponents(), 7 + 9 * 8);
}

TEST (MultiPersonPage, LayoutAndBrowseClicks)
{
    Scene s;
    s.processor.storeMultiPersonSettings (sceneOf (3, false));
    auto& page = s.open();
    using R = juce::Rectangle<int>;
    // Apply ends at 1078 + 130 = 1208, 24 pixels inside the 1232 width. The status line (24 +
    // 1184) and lane 7's mute button (1138 + 70) share that right edge.
    EXPECT_EQ (page.revertButton.getBounds(), R (962, 32, 106, 30));
    EXPECT_EQ (page.applyButton.getBounds(), R (1078, 32, 130, 30));
    EXPECT_EQ (page.statusLabel.getBounds(), R (24, 505, 1184, 28));
    EXPECT_EQ (page.lanes[2].presetButton.getBounds(), R (309, 234, 338, 27));
    EXPECT_EQ (page.lanes[7].muteButton.getBounds(), R (1138, 459, 70, 27));

    // Lane 2 is within the three-lane draft, so the pick is taken, and the following click carries
    // preset 40.
    page.selectFactoryPreset (2, 40);
    // The click calls the browse callback with the lane, the current preset and the button as
    // anchor.
    test::click (page.lanes[2].presetButton);
    ASSERT_EQ (s.browses.size(), 1u);
    EXPECT_EQ (s.browses[0].lane, 2);
    EXPECT_EQ (s.browses[0].preset, 40);
    EXPECT_EQ (s.browses[0].anchor, &page.lanes[2].presetButton);
}

TEST (MultiPersonPageReference, ThreeLanes)
{
    Scene s;
    // A fixed look-and-feel, so the painted image does not depend on the default look.
    test::FixedLook look;
    auto settings = sceneOf (3);
    settings.lanes[1].preset = 120;
    settings.lanes[1].pan = -0.3f;
    settings.lanes[2].trim = -4.5f;
    settings.lanes[2].mute = true;
    s.processor.storeMultiPersonSettings (settings);
    auto& page = s.open();
    page.setLookAndFeel (&look);
    EXPECT_TRUE (test::matchesReference (test::paint (page), "multi-person-page-three-lanes"));
    // look is a local destroyed before the page, so the page drops its pointer first; JUCE expects
    // a look-and-feel to outlive the components using it.
    page.setLookAndFeel (nullptr);
}

// The window's census finds the page's controls on page 13 only and the
// spatial rack's on Vocal FX and Full Chain.
TEST (PageCensus, MultiPersonAndSpatialRackControlsSitOnTheirPages)
{
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = window.open();
    // The timer is stopped so no tick changes the editor while the census walks it.
    editor.stopTimer();
    const auto census = test::takeCensus (editor);

    using P = Editor::Impl::Page;
    // Counts of matching controls, checked against the totals below.
    int multiPerson = 0, space = 0;
    for (const auto& c : census.controls)
    {
        const auto id = c.component->getComponentID();
        if (id.startsWith ("ui.multi_person."))
        {
            ++multiPerson;
            // Multi-person controls must be reached on the multi-person page alone.
            EXPECT_EQ (c.pages, std::set<P> { P::multiPersonScene }) << id;
        }
        if (id.startsWith ("ui.space.") || id == "ui.reset.spatial")
        {
            ++space;
            // Spatial controls, and the spatial Reset, must appear on exactly Vocal FX and Full
            // Chain.
            EXPECT_EQ (c.pages, (std::set<P> { P::vocalFx, P::fullChain })) << id;
        }
    }
    // Enable, count, apply, revert and two lanes of input, preset, trim, pan and mute.
    EXPECT_EQ (multiPerson, 4 + 2 * 5);
    // Four tabs, rack and effect buttons, routing, Reset and the Delay tab's ten controls.
    EXPECT_EQ (space, 4 + 2 + 1 + 1 + 10);
}
} // namespace
} // namespace talvery
