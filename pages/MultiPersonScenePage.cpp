/*
 * Edits a multi-person scene as a draft copy of the processor's settings. The enable button, voice
 * count and per-lane input, preset, trim, pan and mute controls write into `draft`, while
 * `applied` mirrors what the processor last reported. Every edit goes through draftChanged, which
 * re-costs when needed, recomputes the dirty flag and calls refresh. applyDraft hands the draft to
 * the processor and, on success, reloads both copies through revertDraft. refresh also follows
 * outside changes to the processor's settings, sets lane visibility, routing text and meters, and
 * picks a single status message by priority.
 */
#include "pages/MultiPersonScenePage.h"

#include "core/FactoryPresets.h"
#include "core/Processor.h"

#include <cmath>

namespace talvery::ui
{
namespace
{
    // A read-only text: the interface font at `size`, no border, no clicks.
    void labelStyle (juce::Label& label, float size, int colour, juce::Justification justification)
    {
        label.setFont (font (size, false));
        label.setColour (juce::Label::textColourId, skinColour (colour));
        label.setJustificationType (justification);
        label.setBorderSize ({});
        label.setInterceptsMouseClicks (false, false);
    }

    // Text and colour are set together, so a label's colour always matches the message it
    // currently shows.
    void showText (juce::Label& label, const juce::String& text, int colour)
    {
        label.setText (text, juce::dontSendNotification);
        label.setColour (juce::Label::textColourId, skinColour (colour));
    }

    // A horizontal lane slider with its value box on the right; double-click
    // (or Alt-click) returns it to 0.
    void laneSlider (juce::Slider& slider, double minimum, double maximum, double step, const juce::String& suffix)
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 58, 23);
        slider.setRange (minimum, maximum, step);
        slider.setTextValueSuffix (suffix);
        slider.setDoubleClickReturnValue (true, 0.0);
        keepCursorVisible (slider);
    }

    bool sameLanes (const scene::Settings& a, const scene::Settings& b) noexcept
    {
        // Only enabled, count and the whole lanes array decide whether two settings differ. This
        // includes lanes beyond count, so edits to hidden lanes still count toward the dirty flag.
        return a.enabled == b.enabled && a.count == b.count && a.lanes == b.lanes;
    }

    juce::String laneWord (int lane, const char* word)
    {
        // The lane index is zero-based, so laneWord (0, "trim") gives "Voice 1 trim".
        return "Voice " + juce::String (lane + 1) + " " + word;
    }

    // A lane's nine controls in the order they join the page.
    std::array<juce::Component*, 9> partsOf (MultiPersonScenePage::LaneControls& lane)
    {
        return { &lane.nameLabel, &lane.inputBox,  &lane.routingLabel, &lane.presetButton, &lane.trimSlider,
                 &lane.panSlider, &lane.meter,     &lane.levelLabel,   &lane.muteButton };
    }

    constexpr int c6 = 6, c7 = 7, c9 = 9;
} // namespace

// The draft starts as an unedited copy of applied, so the page opens with no unapplied changes.
MultiPersonScenePage::MultiPersonScenePage (Processor& p, BrowseCallback browse)
    : processor (p), onBrowse (std::move (browse)), applied (p.multiPersonSettings()), draft (applied)
{
    buttonStyle (enableButton, "Scene off", "ui.multi_person.enabled");
    enableButton.setTooltip ("Enable the scene or return to Stereo. The change takes effect when you apply.");
    enableButton.setClickingTogglesState (true);
    enableButton.onClick = [this] {
        // The toggle changes only the draft; the processor sees it after Apply scene.
        draft.enabled = enableButton.getToggleState();
        draftChanged (true);
    };

    // Item IDs equal the voice count, 1 to 8, because a JUCE ComboBox reserves ID 0 for "nothing
    // selected".
    for (int n = 1; n <= 8; ++n)
        countBox.addItem (juce::String (n) + (n == 1 ? " voice" : " voices"), n);
    countBox.setComponentID ("ui.multi_person.count");
    countBox.setName ("Number of voices");
    countBox.onChange = [this] {
        // An ID of 0 means nothing is selected, which is no count to store.
        if (const int id = countBox.getSelectedId(); id > 0)
        {
            draft.count = (std::uint32_t) id;
            draftChanged (true);
        }
    };

    buttonStyle (applyButton, "Apply scene", "ui.multi_person.apply");
    applyButton.onClick = [this] { applyDraft(); };
    buttonStyle (revertButton, "Revert edits", "ui.multi_person.revert");
    revertButton.onClick = [this] { revertDraft(); };

    monitorLabel.setComponentID ("ui.multi_person.monitor");
    monitorLabel.setTooltip ("PDC is the plug-in latency. Hardware and host monitoring can add latency.");
    budgetLabel.setComponentID ("ui.multi_person.budget");
    budgetLabel.setTooltip ("Preset cost and available Live capacity at the current sample rate and buffer size.");
    statusLabel.setComponentID ("ui.multi_person.status");
    for (auto* label : { &monitorLabel, &budgetLabel, &statusLabel })
        labelStyle (*label, 13.0f, c6, juce::Justification::centredLeft);

    addAndMakeVisible (enableButton);
    addAndMakeVisible (countBox);
    addAndMakeVisible (applyButton);
    addAndMakeVisible (revertButton);
    addAndMakeVisible (monitorLabel);
    addAndMakeVisible (budgetLabel);
    addAndMakeVisible (statusLabel);

    for (int i = 0; i < (int) lanes.size(); ++i)
    {
        auto& lane = lanes[(std::size_t) i];
        const auto id = [i] (const char* suffix) { return "ui.multi_person.lane." + juce::String (i + 1) + "." + suffix; };

        lane.nameLabel.setText ("Voice " + juce::String (i + 1), juce::dontSendNotification);
        labelStyle (lane.nameLabel, 14.0f, 5, juce::Justification::centredLeft);
        labelStyle (lane.routingLabel, 11.0f, c6, juce::Justification::centredLeft);
        lane.routingLabel.setComponentID (id ("routing"));
        labelStyle (lane.levelLabel, 11.0f, c6, juce::Justification::centredRight);

        // Item n stands for the zero-based input n - 1. loadControls adds the 1 back when it
        // selects the item.
        for (int input = 1; input <= 8; ++input)
            lane.inputBox.addItem ("Input " + juce::String (input), input);
        lane.inputBox.setComponentID (id ("input"));
        lane.inputBox.setName (laneWord (i, "source"));
        // An input change asks for a re-cost: the status text treats a negative cost as two voices
        // sharing an input.
        lane.inputBox.onChange = [this, i] {
            if (const int selected = lanes[(std::size_t) i].inputBox.getSelectedId(); selected > 0)
            {
                draft.lanes[(std::size_t) i].input = (std::uint32_t) (selected - 1);
                draftChanged (true);
            }
        };

        buttonStyle (lane.presetButton, {}, id ("preset"));
        lane.presetButton.setName (laneWord (i, "preset"));
        lane.presetButton.setTooltip ("Browse presets for Voice " + juce::String (i + 1) + ".");
        lane.presetButton.getProperties().set ("browsePreset", true);
        lane.presetButton.onClick = [this, i] { requestBrowse (i, lanes[(std::size_t) i].presetButton); };

        laneSlider (lane.trimSlider, -24.0, 24.0, 0.5, " dB");
        lane.trimSlider.setComponentID (id ("trim"));
        lane.trimSlider.setName (laneWord (i, "trim"));
        // Trim, pan and mute pass false and keep the last computed cost; only count, input, enable
        // and preset changes re-cost.
        lane.trimSlider.onValueChange = [this, i] {
            draft.lanes[(std::size_t) i].trim = (float) lanes[(std::size_t) i].trimSlider.getValue();
            draftChanged (false);
        };

        // The texts first: the value box takes its first text when it is made.
        lane.panSlider.textFromValueFunction = panText;
        lane.panSlider.valueFromTextFunction = panValue;
        laneSlider (lane.panSlider, -100.0, 100.0, 1.0, "%");
        lane.panSlider.setComponentID (id ("pan"));
        lane.panSlider.setName (laneWord (i, "pan"));
        lane.panSlider.onValueChange = [this, i] {
            // The slider works in percent, from -100 to 100, while the draft stores -1 to 1, so 50
            // % is stored as 0.5.
            draft.lanes[(std::size_t) i].pan = (float) (lanes[(std::size_t) i].panSlider.getValue() * 0.01);
            draftChanged (false);
        };

        lane.meter.setComponentID (id ("peak"));
        lane.meter.setTitle (laneWord (i, "peak input"));

        buttonStyle (lane.muteButton, "Mute", id ("mute"));
        lane.muteButton.setName (laneWord (i, "mute"));
        lane.muteButton.setClickingTogglesState (true);
        lane.muteButton.onClick = [this, i] {
            draft.lanes[(std::size_t) i].mute = lanes[(std::size_t) i].muteButton.getToggleState();
            draftChanged (false);
        };

        for (auto* c : partsOf (lane))
            addAndMakeVisible (c);
    }

    setComponentID ("ui.multi_person.page");
    setName ("Multi-Person Scene");
    // loadControls fills the controls and computes draftCost before refresh reads it.
    loadControls();
    refresh();
}

MultiPersonScenePage::~MultiPersonScenePage() = default;

//==============================================================================
juce::String MultiPersonScenePage::panText (double percent)
{
    // Truncation toward zero gives "L 37" for -37.6. Exactly 0 is "C".
    if (percent == 0.0)
        return "C";
    return juce::String (percent < 0.0 ? "L " : "R ") + juce::String ((int) std::trunc (std::abs (percent)));
}

double MultiPersonScenePage::panValue (const juce::String& typed)
{
    // Case and spaces are ignored: "l 30" gives -30, "R -30" gives 30 because of the abs, anything
    // starting with "C" gives 0, and a plain "-30" is parsed as a number.
    const auto t = typed.trim().toUpperCase();
    const auto after = [&t] { return std::abs (t.substring (1).trim().getDoubleValue()); };
    if (t.startsWithChar ('C'))
        return 0.0;
    if (t.startsWithChar ('L'))
        return -after();
    if (t.startsWithChar ('R'))
        return after();
    return t.getDoubleValue();
}

bool MultiPersonScenePage::differsFromApplied() const noexcept { return ! sameLanes (draft, applied); }

void MultiPersonScenePage::showPreset (int lane)
{
    const auto entries = factoryEntries();
    // An out-of-range preset index is clamped to the last factory entry instead of reading past
    // the list.
    const auto index = std::min ((std::size_t) draft.lanes[(std::size_t) lane].preset, entries.size() - 1);
    const auto name = juce::String::fromUTF8 (entries[index].name);
    auto& button = lanes[(std::size_t) lane].presetButton;
    button.setButtonText (name);
    // The title joins the control name and the preset, for example "Voice 2 preset, <name>".
    button.setTitle (button.getName() + ", " + name);
}

void MultiPersonScenePage::loadControls()
{
    // Every setter here uses dontSendNotification, so loading the draft never re-enters the change
    // handlers.
    enableButton.setToggleState (draft.enabled, juce::dontSendNotification);
    countBox.setSelectedId ((int) draft.count, juce::dontSendNotification);
    for (int i = 0; i < (int) lanes.size(); ++i)
    {
        auto& lane = lanes[(std::size_t) i];
        const auto& d = draft.lanes[(std::size_t) i];
        lane.inputBox.setSelectedId ((int) d.input + 1, juce::dontSendNotification);
        showPreset (i);
        lane.trimSlider.setValue (d.trim, juce::dontSendNotification);
        lane.panSlider.setValue (d.pan * 100.0, juce::dontSendNotification);
        lane.muteButton.setToggleState (d.mute, juce::dontSendNotification);
    }
    draftCost = processor.multiPersonCost (draft);
}

void MultiPersonScenePage::draftChanged (bool recost)
{
    // Without a re-cost, draftCost keeps its last value.
    if (recost)
        draftCost = processor.multiPersonCost (draft);
    // Any edit clears the last apply error, because that message was about the earlier draft.
    applyError.clear();
    draftDirty = differsFromApplied();
    refresh();
    repaint();
}

void MultiPersonScenePage::applyDraft()
{
    // On failure the draft, the controls and the dirty flag stay as they are, and refresh shows
    // the error.
    const auto result = processor.setMultiPersonSettings (draft);
    if (result.failed())
    {
        // The draft stays for the user to correct.
        applyError = result.getErrorMessage();
        refresh();
        return;
    }
    // On success, revertDraft reads the settings back from the processor, so applied and draft
    // reflect what the processor now holds.
    revertDraft();
}

void MultiPersonScenePage::revertDraft()
{
    applied = processor.multiPersonSettings();
    draft = applied;
    draftDirty = false;
    applyError.clear();
    loadControls();
    refresh();
    repaint();
}

void MultiPersonScenePage::selectFactoryPreset (int lane, int index)
{
    // Hidden lanes at or beyond the current count are ignored, and so are preset indices outside
    // the factory list.
    if (index < 0 || index >= factoryPresetCount || lane < 0 || lane >= (int) draft.count)
        return;
    draft.lanes[(std::size_t) lane].preset = (std::uint32_t) index;
    showPreset (lane);
    draftChanged (true);
}

void MultiPersonScenePage::requestBrowse (int lane, juce::Component& anchor)
{
    // The browser gets the lane's current draft preset, so it can mark the present choice.
    if (onBrowse && lane >= 0 && lane < (int) lanes.size())
        onBrowse (lane, (int) draft.lanes[(std::size_t) lane].preset, anchor);
}

//==============================================================================
void MultiPersonScenePage::refresh()
{
    ++refreshCount;

    // 1. Follow the processor; a dirty draft stays, only `applied` moves.
    if (const auto current = processor.multiPersonSettings(); ! sameLanes (current, applied))
    {
        applied = current;
        // A clean draft follows outside changes. A dirty draft keeps the user's edits, and the
        // dirty flag below is measured against the new applied.
        if (! draftDirty)
        {
            draft = current;
            loadControls();
        }
        repaint();
    }
    draftDirty = differsFromApplied();

    // 2. The audio situation.
    const double rate = processor.hostSampleRate.load();
    const bool running = rate > 0.0;
    // With no audio the mask is 0, so every lane reads as unrouted and shows "No audio".
    const std::uint32_t mask = running ? processor.multiPersonInputMask() : 0u;
    const std::int32_t budget = processor.multiPersonBudget();
    const bool active = running && processor.multiPersonActive.load (std::memory_order_acquire);
    const bool pending = running && processor.processingModePending();
    const juce::String unrouted = running ? "No route" : "No audio";
    // Only an enabled draft can be over budget, so switching the scene off removes that block on
    // Apply.
    const bool overBudget = draft.enabled && budget < draftCost;

    // 3. The lanes.
    int routedCount = 0;
    for (int i = 0; i < (int) lanes.size(); ++i)
    {
        auto& lane = lanes[(std::size_t) i];
        // Lanes past the draft count hide all nine of their parts and skip the rest of the loop.
        const bool visible = i < (int) draft.count;
        for (auto* c : partsOf (lane))
            c->setVisible (visible);
        if (! visible)
            continue;

        const auto& d = draft.lanes[(std::size_t) i];
        // Bit n of the mask marks input n as routed. With mask 0b101, inputs 0 and 2 are routed
        // and input 1 is not. Inputs 8 and up are never routed, which also keeps the shift under
        // 32.
        const bool routed = d.input < 8 && ((mask >> d.input) & 1u) != 0;
        showText (lane.routingLabel, routed ? "Available" : unrouted, routed ? c7 : (running ? c9 : c6));
        lane.muteButton.setButtonText (d.mute ? "Muted" : "Mute");

        // A lane is metered only when the scene runs, no mode change is pending, and the applied
        // scene has this lane on the same input. This way the peak shown belongs to the input
        // selected on screen.
        const bool metered = active && ! pending && routed && i < (int) applied.count
                             && d.input == applied.lanes[(std::size_t) i].input;
        // Unmetered lanes are fed 0 and show "--", so they never keep a stale level.
        lane.meter.feed (metered ? processor.multiPersonPeak (i) : 0.0f);
        lane.levelLabel.setText (metered ? lane.meter.readout() : "--", juce::dontSendNotification);
        routedCount += routed ? 1 : 0;
    }

    // 4. Buttons.
    enableButton.setButtonText (draft.enabled ? "Scene on" : "Scene off");
    // Apply needs a valid cost (distinct inputs), unapplied changes and a cost within budget.
    const bool canApply = draftCost >= 0 && draftDirty && ! overBudget;
    applyButton.setEnabled (canApply);
    applyButton.setToggleState (canApply, juce::dontSendNotification);
    // Revert stays usable after a failed apply even if the draft matches applied, so the error can
    // be cleared.
    revertButton.setEnabled (draftDirty || applyError.isNotEmpty());

    // 5. Monitor.
    juce::String monitor ("Live");
    if (active)
        monitor << "  |  " << juce::String (processor.getLatencySamples() * 1000.0 / rate, 1) << " ms PDC";
    monitor << "  |  " << routedCount << "/" << (int) draft.count << " voice inputs available";
    monitorLabel.setText (monitor, juce::dontSendNotification);

    // 6. Budget.
    showText (budgetLabel,
              "DSP budget  " + (draftCost < 0 ? juce::String ("--") : juce::String (draftCost)) + " / "
                  + juce::String (budget),
              overBudget ? c9 : c6);

    // 7. Status.
    juce::String status = applyError;
    if (status.isEmpty())
    {
        if (draftCost < 0)
            status = "Each voice needs a different input. Review the inputs before applying.";
        else if (overBudget)
            status = "Over the DSP budget. Reduce the number of voices or choose lighter presets.";
        else if (draftDirty)
            status = "Unapplied changes  |  Apply scene to hear this setup.";
        else if (processor.processingSetupFailed())
            status = "Audio setup failed  |  Check the host routing, sample rate and buffer.";
        else if (pending)
            status = "Applying the audio configuration...";
        else if (active && routedCount < (int) draft.count)
            status = "Scene active  |  Enable and route the missing inputs in your host.";
        else if (active)
            status = "Scene active  |  All voice lanes feed the stereo output.";
        else if (applied.enabled && ! running)
            status = "Scene ready  |  Start your host audio to hear the scene.";
        else if (applied.enabled)
            status = "Scene requested  |  Check the host routing and audio setup.";
        else
            status = "Stereo active  |  Enable the scene and apply to switch to independent voices.";
    }
    // Errors, over-budget drafts and shared inputs are drawn in the warning colour; all other
    // statuses use the normal one.
    showText (statusLabel, status, applyError.isNotEmpty() || overBudget || draftCost < 0 ? c9 : c6);
}

//==============================================================================
void MultiPersonScenePage::resized()
{
    const int w = getWidth();
    // Fixed pixel layout. Only the Revert and Apply buttons and the status width follow the
    // component's width.
    enableButton.setBounds (24, 32, 132, 30);
    countBox.setBounds (166, 32, 104, 30);
    monitorLabel.setBounds (296, 22, 420, 22);
    budgetLabel.setBounds (296, 50, 400, 22);
    revertButton.setBounds (w - 270, 32, 106, 30);
    applyButton.setBounds (w - 154, 32, 130, 30);
    statusLabel.setBounds (24, 505, w - 48, 28);
    for (int i = 0; i < (int) lanes.size(); ++i)
    {
        auto& lane = lanes[(std::size_t) i];
        // Each lane sits 45 px below the previous one, matching the stripes paint draws at 138 +
        // 45 * i.
        const int y = 45 * i;
        lane.nameLabel.setBounds (24, 138 + y, 80, 39);
        lane.inputBox.setBounds (110, 144 + y, 96, 27);
        lane.routingLabel.setBounds (217, 138 + y, 80, 39);
        lane.presetButton.setBounds (309, 144 + y, 338, 27);
        lane.trimSlider.setBounds (661, 145 + y, 132, 25);
        lane.panSlider.setBounds (807, 145 + y, 132, 25);
        lane.meter.setBounds (953, 153 + y, 97, 9);
        lane.levelLabel.setBounds (1058, 138 + y, 68, 39);
        lane.muteButton.setBounds (1138, 144 + y, 70, 27);
    }
}

void MultiPersonScenePage::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto bounds = getLocalBounds().toFloat();
    surface (g,
             { bounds.getX() + 0.5f, bounds.getY() + 0.5f, std::max (bounds.getWidth() - 1.0f, 0.0f),
               std::max (bounds.getHeight() - 1.0f, 0.0f) },
             skinColour (c7), 8.0f);

    const juce::Rectangle<float> header { 12.0f, 12.0f, w - 24.0f, 71.0f };
    g.setColour (skinColour (3).withAlpha (0.83f));
    g.fillRoundedRectangle (header, 6.0f);
    g.setColour (skinColour (4).withAlpha (0.68f));
    g.drawRoundedRectangle (header, 6.0f, 1.0f);

    text (g, "Route microphones in your host or standalone audio settings, then assign a preset to each voice.",
          { 24.0f, 88.0f, 1140.0f, 21.0f }, 13.0f, skinColour (c6), juce::Justification::centredLeft);

    static constexpr struct
    {
        const char* text;
        float x, width;
    } headings[] { { "Voice", 24.0f, 82.0f },  { "Host input", 110.0f, 180.0f }, { "Voice preset", 309.0f, 338.0f },
                   { "Trim", 661.0f, 132.0f }, { "Pan", 807.0f, 132.0f },        { "Input level", 953.0f, 165.0f } };
    for (const auto& heading : headings)
        text (g, heading.text, { heading.x, 110.0f, heading.width, 24.0f }, 12.0f, skinColour (c7),
              juce::Justification::centredLeft);

    // Stripes alternate in colour and are drawn only for the lanes the draft makes visible.
    for (int i = 0; i < (int) draft.count && i < (int) lanes.size(); ++i)
    {
        g.setColour (i % 2 == 0 ? skinColour (2).withAlpha (0.57f) : skinColour (3).withAlpha (0.63f));
        g.fillRoundedRectangle ({ 12.0f, 138.0f + 45.0f * (float) i, w - 24.0f, 39.0f }, 5.0f);
    }

    g.setColour (skinColour (4).withAlpha (0.65f));
    // The separator at y 501 sits just above the status label, which starts at y 505.
    g.drawHorizontalLine (501, 24.0f, w - 24.0f);
}
} // namespace talvery::ui
