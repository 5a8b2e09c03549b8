/*
 * Lays out the Spatial FX module as four tabs, Delay, Reverb, Modulation and Drive, each with its
 * own list in controls, of which only the selected tab's are visible. The bank binds each menu,
 * toggle and slider to a state key and reports changes to changed, which forwards single edits
 * through onEdit and turns delay-mode and reverb-type choices into a whole-state onReplace with
 * recalled starting values. Reset and the rack and effect buttons use the same two callbacks. None
 * of these handlers write state directly, so buttons and visibility follow the state as of the
 * last sync call.
 */
#include "pages/SpatialRack.h"

#include <algorithm>

namespace talvery::ui
{
namespace
{
    // Starting values a delay character recalls, by `space.delay.mode`.
    struct DelayRecall
    {
        float time, feedback, spread;
    };
    // Indexed by the delay mode value in the menu's order; changed clamps the index to 0-3.
    constexpr std::array<DelayRecall, 4> delayRecalls { {
        { 320.0f, 28.0f, 18.0f }, // Stereo
        { 380.0f, 38.0f, 0.0f },  // Ping-pong
        { 295.0f, 44.0f, 9.0f },  // Tape
        { 90.0f, 12.0f, 24.0f },  // Slap
    } };

    // Starting values a reverb character recalls, by `space.reverb.type`.
    struct ReverbRecall
    {
        float decay, size, damping;
    };
    // Indexed by the reverb type value in the menu's order; changed clamps the index to 0-5.
    constexpr std::array<ReverbRecall, 6> reverbRecalls { {
        { 0.8f, 35.0f, 52.0f },   // Room
        { 1.8f, 52.0f, 44.0f },   // Chamber
        { 2.7f, 48.0f, 32.0f },   // Plate
        { 5.0f, 70.0f, 42.0f },   // Hall
        { 12.0f, 90.0f, 55.0f },  // Cavern
        { 20.0f, 100.0f, 28.0f }, // Ambient
    } };

    // One line per modulation mode in menu order, picked by hintOf.
    constexpr std::array<const char*, 3> modulationHints {
        "Dimension adds gentle stereo movement to a close voice.",
        "Phaser gives a synthetic voice a sweeping tone.",
        "Flanger adds metallic movement for helmets and machinery.",
    };

    constexpr std::array<const char*, 3> driveHints {
        "Soft clip rounds peaks and adds grit to dialogue.",
        "Wavefold gives creature voices sharp harmonics.",
        "Crush adds stepped digital texture to communications and synthetic voices.",
    };

    // Switch keys count as on above 0.5, matching the 0.0 and 1.0 the buttons write.
    bool on (const State& state, Key key) noexcept { return state[key] > 0.5f; }

    // The hint of a menu-driven tab: the line of the chosen mode.
    const char* hintOf (const std::array<const char*, 3>& hints, float mode) noexcept
    {
        // A mode of 1.0 picks the second line; out-of-range values are clamped, so 7 shows the
        // last line and -1 the first.
        return hints[(std::size_t) std::clamp ((int) mode, 0, (int) hints.size() - 1)];
    }
} // namespace

// Order must match tabs and controls: tab k's button, enable key and control list share index k.
const std::array<SpatialRack::Tab, 4> SpatialRack::pages { {
    { "Delay", "ui.space.tab.delay", spaceDelayEnabled },
    { "Reverb", "ui.space.tab.reverb", spaceReverbEnabled },
    { "Modulation", "ui.space.tab.modulation", spaceModEnabled },
    { "Drive", "ui.space.tab.drive", spaceDriveEnabled },
} };

//==============================================================================
SpatialRack::SliderCell::SliderCell (const Spec& row)
{
    label.setText (juce::String::fromUTF8 (row.name), juce::dontSendNotification);
    label.setFont (font (11.0f, false));
    label.setColour (juce::Label::textColourId, skinColour (6));
    // Clicks on the label fall through to the cell instead of being taken by the label.
    label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (label);
    addAndMakeVisible (slider);
}

void SpatialRack::SliderCell::resized()
{
    // 19 px label, 4 px gap and 26 px slider use 49 of the 55 px that resized gives each cell.
    label.setBounds (0, 0, getWidth(), 19);
    slider.setBounds (0, 23, getWidth(), 26);
}

//==============================================================================
SpatialRack::SpatialRack (State& s, std::function<void (Key, float)> edit, std::function<void (const State&)> replace)
    : state (s), onEdit (std::move (edit)), onReplace (std::move (replace)), module ("Spatial FX", violet), bank (s)
{
    setComponentID ("ui.spatial_rack");
    addAndMakeVisible (module);
    // Every bound control reports through changed, which decides between a single edit and a
    // recall.
    bank.onChange = [this] (Key key, float value) { changed (key, value); };

    module.reset.setComponentID ("ui.reset.spatial");
    module.reset.setTooltip ("Restore the Spatial FX rack defaults.");
    module.reset.onClick = [this] {
        // The reset works on a copy and hands the whole state over in one call, with only the
        // spatial section reset.
        auto copy = state;
        copy.reset (Section::spatial);
        if (onReplace)
            onReplace (copy);
    };

    module.addAndMakeVisible (rackButton);
    buttonStyle (rackButton, "Spatial rack bypassed", "ui.space.enabled");
    rackButton.setTooltip ("Enable or bypass the entire Spatial FX rack.");
    rackButton.onClick = [this] {
        // Toggles from the current state; the button's text changes only at the next sync.
        if (onEdit)
            onEdit (spaceEnabled, on (state, spaceEnabled) ? 0.0f : 1.0f);
    };

    for (std::size_t k = 0; k < tabs.size(); ++k)
    {
        module.addAndMakeVisible (tabs[k]);
        buttonStyle (tabs[k], pages[k].label, pages[k].id);
        // Tab clicks change only what is shown, never the state.
        tabs[k].onClick = [this, k] {
            selectedTab = (int) k;
            sync();
        };
    }

    module.addAndMakeVisible (effectButton);
    buttonStyle (effectButton, juce::String (pages[0].label) + " off", "ui.space.effect.enabled");
    effectButton.setTooltip ("Enable or disable the selected effect. Turn on the Spatial FX rack to hear it.");
    effectButton.onClick = [this] {
        // The key is read at click time, so the button toggles the effect of the tab selected
        // then.
        const auto key = pages[(std::size_t) selectedTab].enable;
        if (onEdit)
            onEdit (key, on (state, key) ? 0.0f : 1.0f);
    };

    // Kept so resized can place the routing menu.
    routingChoice = &bank.choice (module, spaceRouting, items ({ "Delay -> Reverb", "Parallel sends" }));
    routingChoice->menu.setName ("Delay and reverb routing");
    routingChoice->menu.setTooltip ("Drive and modulation run first. Choose how delay and reverb are combined.");

    // Delay
    auto& delayMode = bank.choice (module, spaceDelayMode, items ({ "Stereo", "Ping-pong", "Tape", "Slap" }));
    delayMode.menu.setTooltip ("Choosing a delay character recalls starting values and enables the rack.");
    auto& tempoSync = bank.make<juce::ToggleButton> (module, "Tempo sync");
    bank.bind (tempoSync, spaceDelaySync);
    auto& division = bank.choice (module, spaceDelayDivision,
                                  items ({ "1 bar", "1/2", "1/4", "1/8", "1/16", "1/32", "1/4 dotted", "1/8 dotted",
                                           "1/8 triplet", "1/16 triplet" }));
    // The order matters: sync enables index 1 (time) and index 6 (division) by tempo sync, and
    // resized puts indices 0-4 on the first row and 5-9 on the second.
    controls[0] = { &delayMode,
                    &slider (spaceDelayTime),
                    &slider (spaceDelayFeedback),
                    &slider (spaceDelayMix),
                    &slider (spaceDelaySpread),
                    &tempoSync,
                    &division,
                    &slider (spaceDelayDuck),
                    &slider (spaceDelayLowcut),
                    &slider (spaceDelayHighcut) };

    // Reverb
    auto& reverbType = bank.choice (module, spaceReverbType,
                                    items ({ "Room", "Chamber", "Plate", "Hall", "Cavern", "Ambient" }));
    reverbType.menu.setTooltip ("Choosing a reverb character recalls starting values and enables the rack.");
    controls[1] = { &reverbType,
                    &slider (spaceReverbDecay),
                    &slider (spaceReverbSize),
                    &slider (spaceReverbPredelay),
                    &slider (spaceReverbDamping),
                    &slider (spaceReverbWidth),
                    &slider (spaceReverbMix),
                    &slider (spaceReverbDuck),
                    &slider (spaceReverbLowcut),
                    &slider (spaceReverbHighcut) };

    // Modulation
    auto& modMode = bank.choice (module, spaceModMode, items ({ "Dimension", "Phaser", "Flanger" }));
    // sync and resized skip null entries, so a tab can fill fewer than ten slots.
    controls[2] = { &modMode, &slider (spaceModRate), &slider (spaceModDepth), &slider (spaceModFeedback),
                    &slider (spaceModMix) };

    // Drive
    auto& driveMode = bank.choice (module, spaceDriveMode, items ({ "Soft clip", "Wavefold", "Crush" }));
    controls[3] = { &driveMode, &slider (spaceDriveAmount), &slider (spaceDriveTone), &slider (spaceDriveMix) };

    // Brings buttons, tab visibility and control values in line with the state before the first
    // paint.
    sync();
}

SpatialRack::~SpatialRack() = default;

SpatialRack::SliderCell& SpatialRack::slider (Key key)
{
    // Cells are held through unique_ptr, so the reference returned and stored in controls stays
    // valid when cells grows.
    auto& cell = *cells.emplace_back (std::make_unique<SliderCell> (spec (key)));
    module.addAndMakeVisible (cell);
    bank.bind (cell.slider, key);
    if (key == spaceDriveTone)
        cell.slider.setTooltip ("Raise Tone to concentrate drive on higher frequencies.");
    if (key == spaceModRate)
        cell.slider.setNumDecimalPlacesToDisplay (2);
    return cell;
}

void SpatialRack::changed (Key key, float value)
{
    if (key != spaceDelayMode && key != spaceReverbType)
    {
        if (onEdit)
            onEdit (key, value);
        return;
    }

    // A character recall: the choice, its starting values and both switches in one edit.
    auto copy = state;
    copy.set (key, value);
    copy.set (spaceEnabled, 1.0f);
    const int v = (int) value;
    if (key == spaceDelayMode)
    {
        const auto& recall = delayRecalls[(std::size_t) std::clamp (v, 0, 3)];
        copy.set (spaceDelayEnabled, 1.0f);
        copy.set (spaceDelayTime, recall.time);
        copy.set (spaceDelaySync, 0.0f);
        copy.set (spaceDelayFeedback, recall.feedback);
        copy.set (spaceDelaySpread, recall.spread);
        // Only Slap takes the higher mix; Stereo, Ping-pong and Tape get 22.
        copy.set (spaceDelayMix, v > 2 ? 26.0f : 22.0f);
    }
    else
    {
        const auto& recall = reverbRecalls[(std::size_t) std::clamp (v, 0, 5)];
        copy.set (spaceReverbEnabled, 1.0f);
        copy.set (spaceReverbDecay, recall.decay);
        copy.set (spaceReverbSize, recall.size);
        copy.set (spaceReverbDamping, recall.damping);
        // Hall, Cavern and Ambient take the longer predelay, and Cavern and Ambient also the
        // higher mix: Hall gets predelay 30 and mix 28.
        copy.set (spaceReverbPredelay, v > 2 ? 30.0f : 12.0f);
        copy.set (spaceReverbMix, v > 3 ? 40.0f : 28.0f);
    }
    if (onReplace)
        onReplace (copy);
}

void SpatialRack::sync()
{
    bank.sync();

    const bool rackOn = on (state, spaceEnabled);
    rackButton.setButtonText (rackOn ? "Spatial rack ON" : "Spatial rack bypassed");
    rackButton.setToggleState (rackOn, juce::dontSendNotification);

    const auto& tab = pages[(std::size_t) selectedTab];
    const bool tabOn = on (state, tab.enable);
    effectButton.setButtonText (juce::String (tab.label) + (tabOn ? " enabled" : " off"));
    effectButton.setToggleState (tabOn, juce::dontSendNotification);

    // Only the selected tab's controls stay visible, since all tabs share the same grid positions.
    for (std::size_t k = 0; k < tabs.size(); ++k)
    {
        const bool selected = (int) k == selectedTab;
        tabs[k].setToggleState (selected, juce::dontSendNotification);
        for (auto* control : controls[k])
            if (control != nullptr)
                control->setVisible (selected);
    }

    // Tempo sync replaces the time by the division.
    const bool synced = on (state, spaceDelaySync);
    // Following the order of controls[0], exactly one of delay time and division is usable at a
    // time.
    controls[0][1]->setEnabled (! synced);
    controls[0][6]->setEnabled (synced);

    // Repaints so paintOverChildren draws the hint for the selected tab and mode.
    repaint();
}

void SpatialRack::resized()
{
    const int w = getWidth();
    module.setBounds (getLocalBounds());
    rackButton.setBounds (w - 248, 9, 138, 23);

    // Tab width is 70 px below 500 px, else a quarter of what is left after 220 px, capped at 115:
    // 600 px gives 95, 800 px gives 115.
    const int d = w < 500 ? 70 : std::min ((w - 220) / 4, 115);
    for (int k = 0; k < (int) tabs.size(); ++k)
        tabs[(std::size_t) k].setBounds (12 + k * (d + 7), 45, d, 27);
    // Four tabs with 7 px gaps end at 4d + 33, so the effect button starts 10 px after the last
    // tab.
    effectButton.setBounds (4 * d + 43, 45, 154, 27);
    routingChoice->setBounds (w - 265, 40, 248, 43);

    // Five columns: at a width of 800 each column is 155 px and each control 143 px; indices 0-4
    // sit at y 84, the rest at y 145.
    const int f = (w - 24) / 5;
    for (auto& tab : controls)
        for (int k = 0; k < (int) tab.size(); ++k)
            if (auto* control = tab[(std::size_t) k])
                control->setBounds (12 + (k % 5) * f, k < 5 ? 84 : 145, f - 12, 55);
}

void SpatialRack::paintOverChildren (juce::Graphics& g)
{
    juce::String hint;
    switch (selectedTab)
    {
        case 0: hint = "Tempo sync follows the host. Speech ducking leaves room for the direct voice."; break;
        case 1: hint = "Decay is measured in seconds. Use the wet filters to shape the reverb tail."; break;
        case 2: hint = hintOf (modulationHints, state[spaceModMode]); break;
        default: hint = hintOf (driveHints, state[spaceDriveMode]); break;
    }
    // The note is appended whichever tab is shown.
    if (state[spaceEnabled] < 0.5f)
        hint << "  Enable the rack to listen.";

    // Drawn at y 208, just below the second control row, which ends at 200.
    text (g, hint, { 12.0f, 208.0f, (float) (getWidth() - 24), 20.0f }, 11.0f, skinColour (6),
          juce::Justification::centredLeft);
}
} // namespace talvery::ui
