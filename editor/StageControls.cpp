// The stage panel and the three ways of moving between whole sounds: the HIT
// slots, the A/B compare slot and Undo. Message thread only; Talk and Bleep are
// flags the audio thread reads once per block.

#include "core/Processor.h"
#include "editor/EditorImpl.h"

#include <algorithm>

namespace talvery
{
namespace
{
// Shown in the status line instead of stageStatus whenever the multi-person chain is active.
const juce::String singleVocalOnly { "Stage controls are available for the single-vocal chain." };
} // namespace

// Builds two HIT/Store pairs with IDs such as "ui.stage.hit.1" and "ui.stage.store.2". Talk flips
// its own toggle state on each click, and Bleep fires when the mouse goes down rather than on
// release.
Editor::Impl::StageControls::StageControls()
{
    setComponentID ("ui.stage.controls");
    for (std::size_t i = 0; i < 2; ++i)
    {
        const juce::String n (i + 1);
        ui::buttonStyle (recall[i], "HIT " + n, "ui.stage.hit." + n);
        recall[i].setTooltip ("Recall the sound saved in this slot.");
        recall[i].setEnabled (false); // the slots start empty
        ui::buttonStyle (store[i], "Store " + n, "ui.stage.store." + n);
        store[i].setTooltip ("Save the current sound in this slot for this editor session.");
    }
    ui::buttonStyle (talk, "Talk", "ui.stage.talk");
    talk.setTooltip ("Keep vocal cleanup, EQ, compression and de-essing. Click again to resume the full chain.");
    talk.setClickingTogglesState (true);
    ui::buttonStyle (bleep, "Hold to bleep", "ui.stage.bleep");
    bleep.setTooltip ("Replace the vocal with a steady tone while held.");
    bleep.setTriggeredOnMouseDown (true);

    status.setFont (ui::font (15.0f, false));
    status.setJustificationType (juce::Justification::centredLeft);

    for (std::size_t i = 0; i < 2; ++i)
    {
        addAndMakeVisible (recall[i]);
        addAndMakeVisible (store[i]);
    }
    addAndMakeVisible (talk);
    addAndMakeVisible (bleep);
    addAndMakeVisible (status);
}

Editor::Impl::StageControls::~StageControls() = default;

void Editor::Impl::StageControls::paint (juce::Graphics& g)
{
    ui::surface (g, getLocalBounds().toFloat(), ui::blue(), 7.0f);
}

void Editor::Impl::StageControls::resized()
{
    // Layout: a 16 px margin, then a top row up to 42 px tall split into quarters (two HIT/Store
    // columns, Talk, and Bleep in whatever is left), a 12 px gap and a 24 px status line.
    auto area = getLocalBounds().reduced (16);
    // Clamped at zero so a component smaller than the 32 px of margins gives empty bounds rather
    // than negative sizes.
    const int W = std::max (0, getWidth() - 32);
    const int H = std::max (0, getHeight() - 32);
    area = { area.getX(), area.getY(), W, H };

    auto row = area.removeFromTop (std::min (H, 42));
    const int q = W / 4;
    for (std::size_t i = 0; i < 2; ++i)
    {
        auto column = row.removeFromLeft (q);
        // Example: W = 400 gives q = 100, c = 92 and d = 44. Store takes the right 44 px of the
        // column, and HIT takes 92 − 44 − 5 = 43 px at its left. That leaves a 5 px gap between
        // them and 8 px before the next column.
        const int c = std::max (column.getWidth() - 8, 0);
        const int d = c * 48 / 100;
        store[i].setBounds (column.getX() + c - d, column.getY(), d, column.getHeight());
        recall[i].setBounds (column.getX(), column.getY(), std::max (c - d - 5, 0), column.getHeight());
    }
    auto talkColumn = row.removeFromLeft (q);
    talk.setBounds (talkColumn.withWidth (std::max (talkColumn.getWidth() - 8, 0)));
    // Bleep takes the rest of the row: one quarter plus the remainder of W / 4.
    bleep.setBounds (row);

    area.removeFromTop (std::min (12, area.getHeight()));
    status.setBounds (area.removeFromTop (std::min (24, area.getHeight())));
}

//==============================================================================

bool Editor::Impl::stageShowing() const
{
    // Walks up from the stage panel to the editor. A hidden component on the way means not
    // showing, and reaching the editor defers to its showing(). A chain that never reaches the
    // editor counts as hidden.
    for (const juce::Component* c = &stage; c != nullptr; c = c->getParentComponent())
    {
        if (c == &editor)
            return showing();
        if (! c->isVisible())
            return false;
    }
    return false;
}

void Editor::Impl::updateStageControls()
{
    // While the multi-person chain is active, the whole panel is disabled and both Talk and Bleep
    // are forced off, so the audio thread reads them as cleared.
    const bool m = processor.multiPersonActive.load (std::memory_order_acquire);
    stage.setEnabled (! m);
    if (m)
    {
        stage.talk.setToggleState (false, juce::dontSendNotification);
        processor.talkActive.store (false, std::memory_order_relaxed);
        processor.bleepActive.store (false, std::memory_order_relaxed);
    }
    // The editor's stage button mirrors Talk's toggle state.
    stageButton.setToggleState (stage.talk.getToggleState(), juce::dontSendNotification);
    // A HIT button is enabled only once its slot holds a snapshot.
    for (std::size_t i = 0; i < hitSlots.size(); ++i)
        stage.recall[i].setEnabled (hitSlots[i].has_value());
    stage.status.setText (m ? singleVocalOnly : stageStatus, juce::dontSendNotification);
}

void Editor::Impl::storeStageHit (std::size_t slot)
{
    // An out-of-range slot or an active multi-person chain makes this do nothing. Otherwise the
    // slot's previous snapshot is replaced.
    if (slot >= hitSlots.size() || processor.multiPersonActive.load (std::memory_order_acquire))
        return;
    // What the audio side plays now, host automation included.
    hitSlots[slot] = Snapshot { processor.getInterfaceState(), processor.snapshot(), processor.currentPresetName,
                                processor.currentPresetUuid };
    stageStatus = "Stored HIT " + juce::String ((int) slot + 1);
    updateStageControls();
}

void Editor::Impl::recallStageHit (std::size_t slot)
{
    if (slot >= hitSlots.size() || ! hitSlots[slot].has_value()
        || processor.multiPersonActive.load (std::memory_order_acquire))
        return;

    // Undo returns to what was heard before the recall.
    state = processor.getInterfaceState();
    remember();

    const auto& hit = *hitSlots[slot];
    auto next = hit.state;
    // Starts from the slot's interface state, but carries over the preferences of the present
    // state.
    next.preservePreferencesFrom (state);
    // The engine choices and the peak guard belong to the session, not to the sound.
    for (const auto key : { ui::enginePitchMethod, ui::engineStudioWindow, ui::masterPeakGuard })
        next.set (key, state[key]);

    // Only the output gain comes from the slot; every other foundation parameter keeps its present
    // value.
    auto parameters = processor.snapshot();
    parameters.outputGainDb = hit.parameters.outputGainDb;

    state = next;
    processor.setFoundationParameters (parameters);
    processor.currentPresetName = hit.presetName;
    processor.currentPresetUuid = hit.presetUuid;

    // A recall also turns Talk off, both the button and the flag the audio thread reads.
    stage.talk.setToggleState (false, juce::dontSendNotification);
    processor.talkActive.store (false, std::memory_order_relaxed);

    stageStatus = "Recalled HIT " + juce::String ((int) slot + 1);
    updateStageControls();
    // Runs last, after the state, the parameters and the preset identity have all been set.
    writeThrough();
}

void Editor::Impl::talkClicked()
{
    // Clicking has already flipped the button, so its state is the new one.
    const bool on = stage.talk.getToggleState();
    processor.talkActive.store (on, std::memory_order_relaxed);
    stageStatus = on ? "Talk on" : "Full vocal chain restored";
    updateStageControls();
}

void Editor::Impl::bleepChanged()
{
    // The tone is on only while the button is held, the stage is actually visible and the
    // multi-person chain is off. A call after release, or while hidden, clears the flag.
    const bool held = stage.bleep.isDown() && stageShowing();
    processor.bleepActive.store (held && ! processor.multiPersonActive.load (std::memory_order_acquire),
                                 std::memory_order_relaxed);
}

void Editor::Impl::swapCompare()
{
    // Captures the editor's current state, then exchanges it with compareSlot, so a second swap
    // brings it back. comparing flips on each call, so the first swap reports B.
    Snapshot present { state, processor.snapshot(), processor.currentPresetName, processor.currentPresetUuid };

    state = compareSlot.state;
    processor.setFoundationParameters (compareSlot.parameters);
    processor.currentPresetName = compareSlot.presetName;
    processor.currentPresetUuid = compareSlot.presetUuid;
    compareSlot = std::move (present);

    comparing = ! comparing;
    statusMessage = juce::String ("Comparison ") + (comparing ? "B" : "A") + " - vocal processing snapshot";
    writeThrough();
}

void Editor::Impl::undoLast()
{
    // With an empty stack nothing happens. Each call pops one snapshot and restores its state, its
    // parameters and its preset name and UUID.
    if (undoStack.empty())
        return;
    auto last = std::move (undoStack.back());
    undoStack.pop_back();

    state = last.state;
    processor.setFoundationParameters (last.parameters);
    processor.currentPresetName = last.presetName;
    processor.currentPresetUuid = last.presetUuid;
    writeThrough();
}
} // namespace talvery
