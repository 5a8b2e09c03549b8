/*
 * Builds the editor's parameter controls from registry rows and keeps them in step with the shown
 * State. rangeOf gives each slider a range that snaps to the exact decimal grid. WidgetBank
 * creates and binds dials, choices, line sliders and buttons: each user edit goes through report
 * to onChange, and sync writes state values back without notifications. MenuBox shows the combo
 * box's menu asynchronously and reports the pick synchronously. VectorPad turns mouse and
 * arrow-key input into 0..100 positions for onMove, and PeakMeter turns fed peaks into a decaying
 * bar, a hold line and a dBFS readout.
 */
#include "editor/Controls.h"

#include <cmath>

namespace talvery::ui
{
namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

juce::String componentIdOf (const Spec& row) { return "ui." + utf8 (row.id); }

// Any step below 1 shows one decimal and whole steps show none, so a 0.01 step also shows one
// decimal.
int decimalsFor (const Spec& row) noexcept { return row.step < 1.0f ? 1 : 0; }

// A menu box's menu has closed on `result` (0: nothing picked): the pick is reported now.
void menuAnswered (int result, MenuBox* box)
{
    if (box == nullptr)
        return;
    // Clears the open state the box set when it showed the menu.
    box->hidePopup();
    // The synchronous notification runs onChange before this call returns.
    if (result != 0)
        box->setSelectedId (result, juce::sendNotificationSync);
}

} // namespace

// The registry's values lie on decimal grids (steps of 1, 0.1 and 0.01) and the
// state holds the float nearest each grid point. Snapping by the float step in
// double (start + 0.100000001 x k) would give 1.8e-7 for 0 on a -12..12 range,
// so a reset to the default would not write the default. Counting in whole
// units of the step's last decimal and dividing once lands on the double
// nearest the decimal, whose float is the state's value.
juce::NormalisableRange<double> rangeOf (const Spec& row)
{
    const auto step = static_cast<double> (row.step);

    // Tries scales 1, 10, 100 and so on up to a million, until the step times the scale is a whole
    // number of units. Example: 0.1 becomes 1 unit at scale 10, and 0.25 becomes 25 units at scale
    // 100.
    for (double scale = 1.0; scale <= 1.0e6 && step > 0.0; scale *= 10.0)
    {
        const auto units = std::round (step * scale);

        // A step of zero or less, or one that fits no scale, falls through to a plain interval
        // range.
        if (units < 1.0 || std::abs (step * scale - units) > 1.0e-5 * units)
            continue;

        juce::NormalisableRange<double> range (row.minimum, row.maximum, nullptr, nullptr,
                                               [scale, units] (double start, double end, double v)
                                               {
                                                   // Counts whole units from the start and divides
                                                   // once. Example: on -12..12 with step 0.1, v 0.00001
                                                   // gives startUnits -120 and k 120, and snaps to
                                                   // exactly 0.
                                                   const auto startUnits = std::round (start * scale);
                                                   const auto k = std::floor ((v * scale - startUnits) / units + 0.5);
                                                   const auto snapped = (startUnits + k * units) / scale;
                                                   // Keeps the result within start..end. The negated
                                                   // comparison also sends a NaN to start.
                                                   return ! (snapped > start) ? start : (snapped >= end ? end : snapped);
                                               });
        // The custom snap does not set the interval, so it is filled in here.
        range.interval = step;
        return range;
    }

    return { row.minimum, row.maximum, step };
}

void ParameterSlider::parentHierarchyChanged()
{
    juce::Slider::parentHierarchyChanged();
    // Inside a viewport the wheel scrolls the view; elsewhere it turns the slider. The check runs
    // again on every change of parent.
    setScrollWheelEnabled (findParentComponentOfClass<juce::Viewport>() == nullptr);
}

TextField::TextField()
    : juce::TextEditor (juce::String())
{
    setFont (font (16.0f, false));
}

void TextField::lookAndFeelChanged()
{
    juce::TextEditor::lookAndFeelChanged();
    // refreshTextField runs after the base handler, so its settings are applied last.
    refreshTextField (*this);
}

void buttonStyle (juce::TextButton& button, const juce::String& text, const juce::String& id)
{
    button.setButtonText (text);
    button.setName (text);
    button.setComponentID (id);
    button.setWantsKeyboardFocus (true);
    button.setColour (juce::TextButton::buttonOnColourId, skinColour (7));
}

juce::StringArray items (std::initializer_list<const char*> texts)
{
    return items (std::span<const char* const> (texts.begin(), texts.size()));
}

juce::StringArray items (std::span<const char* const> texts)
{
    juce::StringArray result;
    result.ensureStorageAllocated (static_cast<int> (texts.size()));

    for (const auto* t : texts)
        result.add (utf8 (t));

    return result;
}

//==============================================================================
Module::Module (const juce::String& titleText, Accent accentColour)
    : title (titleText), accent (accentColour)
{
    // In release builds a null accent falls back to skin role 7, both here and in paint.
    jassert (accent != nullptr);
    setName (title);

    // power starts hidden; resized shows it according to showPower.
    addChildComponent (power);
    addAndMakeVisible (reset);

    buttonStyle (reset, "Reset", "ui.module.reset");
    reset.setTooltip ("Restore this module's default sound settings.");

    // Taken once: the skin change re-colours it with the rest of the tree.
    power.setColour (juce::TextButton::buttonOnColourId, accent != nullptr ? accent() : skinColour (7));
    power.setClickingTogglesState (true);
}

void Module::resized()
{
    const int w = getWidth();
    // Both buttons are pinned to the right edge of the header. Power ends 9 px from the edge, and
    // reset ends 7 px left of power.
    power.setBounds (w - 39, 9, 30, 23);
    // Visibility is taken from showPower on every layout pass.
    power.setVisible (showPower);
    reset.setBounds (w - 99, 9, 53, 23);
}

void Module::paint (juce::Graphics& g)
{
    const auto colour = accent != nullptr ? accent() : skinColour (7);
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());

    // The surface is inset 1 px. The 37 px header band fades out between y 1 and y 40, and the
    // divider sits at y 38.
    surface (g, { 1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f) }, colour, 7.0f);

    const auto band = skinColour (2);
    g.setGradientFill (juce::ColourGradient (band.brighter (0.12f), 0.0f, 1.0f, band.withAlpha (0.0f), 0.0f, 40.0f, false));
    g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), 37.0f, 6.0f);

    g.setColour (skinColour (4).withAlpha (0.8f));
    g.drawHorizontalLine (38, 1.0f, w - 1.0f);

    g.setColour (colour.withAlpha (0.16f));
    // A faint 12 px disc with a 4 px dot at its centre (19, 20) marks the accent.
    g.fillEllipse (13.0f, 14.0f, 12.0f, 12.0f);
    g.setColour (colour);
    g.fillEllipse (17.0f, 18.0f, 4.0f, 4.0f);

    // The title box stops 128 px short of the right edge, leaving the buttons clear.
    text (g, title.toUpperCase(), { 31.0f, 7.0f, juce::jmax (w - 128.0f, 0.0f), 26.0f }, 12.0f, skinColour (5),
          juce::Justification::centredLeft);
}

//==============================================================================
Dial::Dial (const Spec& registryRow) : row (&registryRow)
{
    const auto name = utf8 (row->name);

    keepCursorVisible (slider);
    slider.setName (name);
    slider.setTitle (name);
    slider.setComponentID (componentIdOf (*row));
    // The snapping range is installed before the default is set, so the default lands on the grid.
    slider.setNormalisableRange (rangeOf (*row));
    slider.setValue (row->defaultValue, juce::dontSendNotification);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 21);
    slider.setTextValueSuffix (utf8 (row->unit));
    slider.setDoubleClickReturnValue (true, row->defaultValue);
    slider.setNumDecimalPlacesToDisplay (decimalsFor (*row));
    slider.setMouseDragSensitivity (180);
    slider.setWantsKeyboardFocus (true);
    slider.setTooltip (name + " - connected to local audio processing and host automation. Double-click to reset.");
    addAndMakeVisible (slider);
}

void Dial::resized()
{
    slider.setBounds (getLocalBounds().withTrimmedTop (17));
}

void Dial::paint (juce::Graphics& g)
{
    text (g, utf8 (row->name), { 0.0f, 0.0f, static_cast<float> (getWidth()), 17.0f }, 11.0f, skinColour (6),
          juce::Justification::centred);
}

//==============================================================================
void MenuBox::showPopup()
{
    // Only an accessibility press opens the menu without a click or Return:
    // open it the way Return does, which marks it open and comes back here.
    if (! isPopupActive())
    {
        juce::ComboBox::keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        return;
    }

    // The box's one child is its text, whose height the look sizes the items by.
    auto* text = dynamic_cast<juce::Label*> (getChildComponent (0));
    if (text == nullptr)
    {
        // The framework's box changed: its menu would report a pick a message late again.
        jassertfalse;
        return juce::ComboBox::showPopup();
    }

    // The framework's menu: the selected item ticked, or the no-choices line.
    auto menu = *getRootMenu();
    if (menu.getNumItems() > 0)
    {
        const int selected = getSelectedId();
        // The recursive iterator reaches submenu items too. Items with id 0 are left alone.
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (auto& item = it.getItem(); item.itemID != 0)
                item.isTicked = item.itemID == selected;
    }
    else
    {
        // A disabled, unticked line when there are no items; it cannot be picked, so its id is
        // never reported.
        menu.addItem (1, getTextWhenNoChoicesAvailable(), false, false);
    }

    auto& look = getLookAndFeel();
    menu.setLookAndFeel (&look);
    // The look sizes the menu items by the box's text label. menuAnswered receives the result
    // together with this box.
    menu.showMenuAsync (look.getOptionsForComboBoxPopupMenu (*this, *text),
                        juce::ModalCallbackFunction::forComponent (menuAnswered, this));
}

bool MenuBox::keyPressed (const juce::KeyPress& key)
{
    int step = 0;
    // Up and left move to earlier items, down and right to later ones; any other key goes to the
    // combo box.
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::leftKey)
        step = -1;
    else if (key == juce::KeyPress::downKey || key == juce::KeyPress::rightKey)
        step = 1;
    else
        return juce::ComboBox::keyPressed (key);

    // The next enabled item that way, if any.
    for (int i = getSelectedItemIndex() + step; juce::isPositiveAndBelow (i, getNumItems()); i += step)
    {
        // Disabled items are skipped; past either end nothing changes.
        if (isItemEnabled (getItemId (i)))
        {
            setSelectedItemIndex (i, juce::sendNotificationSync);
            break;
        }
    }
    // Arrow keys are always consumed, even when the selection did not change, so they never reach
    // the parent.
    return true;
}

//==============================================================================
Choice::Choice (const juce::String& titleText, const juce::StringArray& itemTexts, const juce::String& id)
    : title (titleText)
{
    addAndMakeVisible (menu);
    // Item ids start at 1, so each id is its index plus 1, and the bank reports id - 1 as the
    // value.
    menu.addItemList (itemTexts, 1);
    menu.setSelectedId (1, juce::dontSendNotification);
    menu.setName (title);
    menu.setTitle (title);
    menu.setComponentID (id);
    menu.setTooltip (title + " - interface setting");
}

void Choice::resized()
{
    const int h = getHeight();
    // The menu sits under a 17 px title. Heights below 19 give it 1 px rather than zero or a
    // negative height.
    menu.setBounds (0, 17, getWidth(), h < 19 ? 1 : h - 17);
}

void Choice::paint (juce::Graphics& g)
{
    text (g, title, { 0.0f, 0.0f, static_cast<float> (getWidth()), 15.0f }, 11.0f, skinColour (6),
          juce::Justification::centredLeft);
}

//==============================================================================
namespace
{
constexpr float padInset = 15.0f;

// The position within the pad's active area, 0..100, for one axis.
float padPosition (float mouse, float start, float length) noexcept
{
    // The active area leaves out 15 px at each end. Example: width 230 and mouse 130 give span 200
    // and (130 - 15) / 200 = 57.5.
    const auto span = juce::jmax (length - 2.0f * padInset, 0.0f);

    // A pad no wider than its insets has no active area: either side of it is an end.
    if (span <= 0.0f)
        return mouse > start + padInset ? 100.0f : 0.0f;

    return juce::jlimit (0.0f, 100.0f, (mouse - (start + padInset)) / span * 100.0f);
}

class VectorPadAccessibility final : public juce::AccessibilityHandler
{
public:
    // A group role with one read-only text value, which reads like "X 40.0, Y 57.5".
    explicit VectorPadAccessibility (VectorPad& pad)
        : juce::AccessibilityHandler (pad, juce::AccessibilityRole::group, {},
                                      { std::make_unique<Position> (pad) })
    {
    }

private:
    // Read-only: the pad is moved with the arrow keys, which it handles itself.
    class Position final : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit Position (VectorPad& p) : pad (p) {}

        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override
        {
            return "X " + juce::String (pad.state[vectorX], 1) + ", Y " + juce::String (pad.state[vectorY], 1);
        }
        void setValueAsString (const juce::String&) override {}

    private:
        VectorPad& pad;
    };
};
} // namespace

VectorPad::VectorPad (const State& shown) : state (shown)
{
    setComponentID ("ui.vector.pad");
    setName ("Vector voice scene position");
    setTitle ("Vector voice scene position");
    setDescription ("Use arrow keys or drag to change four scene weights. Interface only.");
    setWantsKeyboardFocus (true);
}

VectorPad::~VectorPad()
{
    // The owner's callback may capture the owner; it goes before anything else.
    onMove = nullptr;
}

const juce::StringArray& VectorPad::sceneNames()
{
    // The index order must match the scene values stored in state, because paint uses each value
    // directly as an index into this list.
    static const juce::StringArray names { "Human", "Robot", "Deep", "Choir", "Radio", "Air", "Hard Tune", "Dub" };
    return names;
}

void VectorPad::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    const float ix = 1.0f, iy = 1.0f, iw = juce::jmax (w - 2.0f, 0.0f), ih = juce::jmax (h - 2.0f, 0.0f);
    const juce::Rectangle<float> inner (ix, iy, iw, ih);
    const auto c = [] (int role) { return skinColour (role); };

    // 1. Background.
    const auto tint = skinOf (detail::selectedSkin) == SkinId::prototype ? juce::Colour (0xff142a3c)
                                                                         : c (2).interpolatedWith (c (7), 0.16f);
    g.setGradientFill (juce::ColourGradient (c (3), ix, iy, tint, ix + iw, iy + ih, false));
    g.fillRoundedRectangle (inner, 5.0f);

    // 2. The glow around the position.
    const auto px = ix + 14.0f + (iw - 28.0f) * state[vectorX] / 100.0f;
    const auto py = iy + 14.0f + (ih - 28.0f) * state[vectorY] / 100.0f;
    // A radial glow centred on the puck, its strength scaled by glow.
    g.setGradientFill (juce::ColourGradient (c (8).withAlpha (glow * 0.1f), px, py, c (8).withAlpha (0.0f),
                                             px + iw / 2.0f, py + ih / 2.0f, true));
    g.fillRoundedRectangle (inner, 5.0f);

    // 3. Grid.
    g.setColour (c (4).withAlpha (0.4f));

    for (const auto fraction : { 0.25f, 0.5f, 0.75f })
    {
        // Grid lines at each quarter of the inner width and height.
        g.drawVerticalLine (static_cast<int> (ix + iw * fraction), iy, iy + ih);
        g.drawHorizontalLine (static_cast<int> (iy + ih * fraction), ix, ix + iw);
    }

    // 4. Outline.
    g.setColour (c (4));
    g.drawRoundedRectangle (inner, 5.0f, 1.0f);

    // 5. Watermark.
    text (g, "VECTOR", { ix, iy + (ih - 30.0f) / 2.0f, iw, 30.0f }, 24.0f, c (5).withAlpha (0.09f),
          juce::Justification::centred);

    // 6. The four scene corners.
    static constexpr const char* letters[] { "A", "B", "C", "D" };
    static constexpr Key scenes[] { sceneA, sceneB, sceneC, sceneD };
    const auto weights = state.weights();
    const auto& names = sceneNames();

    for (int k = 0; k < 4; ++k)
    {
        // A is top left, B top right, C bottom left and D bottom right. Right-hand corners start
        // 92 px from the edge to make room for their two text lines.
        const auto cx = (k == 0 || k == 2) ? ix + 9.0f : ix + iw - 92.0f;
        const auto cy = k < 2 ? iy + 8.0f : iy + ih - 33.0f;
        // A and B share colour role 7; C uses 8 and D uses 9.
        const auto colour = k < 2 ? c (7) : (k == 2 ? c (8) : c (9));
        const juce::Rectangle<float> circle (cx, cy, 24.0f, 24.0f);

        g.setColour (c (3));
        g.fillEllipse (circle);
        g.setColour (colour);
        g.drawEllipse (circle, 1.0f);
        text (g, letters[k], circle, 11.0f, colour, juce::Justification::centred);

        const auto scene = static_cast<int> (state[scenes[k]]);
        text (g, names[scene], { cx + 29.0f, cy, 65.0f, 13.0f }, 11.0f, c (5), juce::Justification::centredLeft);
        // Each corner's weight shows as a percentage with one decimal.
        text (g, juce::String (weights[static_cast<size_t> (k)] * 100.0f, 1) + "%", { cx + 29.0f, cy + 13.0f, 65.0f, 13.0f },
              10.0f, c (6), juce::Justification::centredLeft);
    }

    // 7. The puck.
    const auto disc = [&] (float diameter) { return juce::Rectangle<float> (diameter, diameter).withCentre ({ px, py }); };
    // Two faint halos under a 22 px outlined disc with a 6 px centre dot.
    g.setColour (c (7).withAlpha (glow * 0.08f));
    g.fillEllipse (disc (44.0f));
    g.setColour (c (8).withAlpha (glow * 0.14f));
    g.fillEllipse (disc (32.0f));
    g.setColour (c (2));
    g.fillEllipse (disc (22.0f));
    g.setColour (c (5));
    g.drawEllipse (disc (22.0f), 1.0f);
    g.fillEllipse (disc (6.0f));

    // 8. Focus.
    if (hasKeyboardFocus (true))
    {
        g.setColour (c (7));
        g.drawRoundedRectangle ({ ix + 1.0f, iy + 1.0f, juce::jmax (iw - 2.0f, 0.0f), juce::jmax (ih - 2.0f, 0.0f) }, 5.0f, 1.5f);
    }
}

void VectorPad::moveTo (juce::Point<float> position)
{
    // event.position is in the pad's own coordinates, so each axis is measured from 0.
    const auto x = padPosition (position.x, 0.0f, static_cast<float> (getWidth()));
    const auto y = padPosition (position.y, 0.0f, static_cast<float> (getHeight()));

    // The pad stores nothing; it only passes the position to onMove.
    if (onMove)
        onMove (x, y);
}

void VectorPad::mouseDown (const juce::MouseEvent& event) { moveTo (event.position); }

void VectorPad::mouseDrag (const juce::MouseEvent& event) { moveTo (event.position); }

std::optional<juce::Point<float>> vectorKeyStep (const juce::KeyPress& key, float x, float y)
{
    const auto code = key.getKeyCode();
    // Shift gives fine steps of 0.1, otherwise steps of 1 on the 0..100 scale.
    const auto step = key.getModifiers().isShiftDown() ? 0.1f : 1.0f;

    if (code == juce::KeyPress::leftKey)
        x -= step;
    else if (code == juce::KeyPress::rightKey)
        x += step;
    else if (code == juce::KeyPress::upKey)
        y -= step;
    else if (code == juce::KeyPress::downKey)
        y += step;
    else
        return std::nullopt;

    // Results stay within 0..100. Example: x 99.5 with the right key gives 100.
    return juce::Point<float> (juce::jlimit (0.0f, 100.0f, x), juce::jlimit (0.0f, 100.0f, y));
}

bool VectorPad::keyPressed (const juce::KeyPress& key)
{
    const auto moved = vectorKeyStep (key, state[vectorX], state[vectorY]);
    // Keys other than arrows return false, so other handlers can take them.
    if (! moved)
        return false;
    if (onMove)
        onMove (moved->x, moved->y);
    return true;
}

// Repaints to show or hide the focus outline.
void VectorPad::focusGained (FocusChangeType) { repaint(); }

void VectorPad::focusLost (FocusChangeType) { repaint(); }

void VectorPad::focusOfChildComponentChanged (FocusChangeType) { repaint(); }

std::unique_ptr<juce::AccessibilityHandler> VectorPad::createAccessibilityHandler()
{
    return std::make_unique<VectorPadAccessibility> (*this);
}

//==============================================================================
void PeakMeter::feed (float peak)
{
    // A non-finite peak means a broken signal: show it as a clip rather than
    // letting an infinite level stick at full scale.
    if (! std::isfinite (peak))
        peak = 1.0f;

    // Unless a new peak is higher, level falls to 83 percent on each feed and hold to 98 percent.
    // That halves level in about 4 feeds and hold in about 34.
    level = juce::jmax (level * 0.83f, peak);
    hold = juce::jmax (hold * 0.98f, peak);

    // Any full-scale peak restarts the clip countdown; each quieter feed counts it down by one.
    if (peak >= 1.0f)
        clipCountdown = clipFeeds;
    else if (clipCountdown > 0)
        --clipCountdown;

    repaint();
}

float PeakMeter::decibels (float linear) noexcept
{
    // Silence and anything below -60 dB read as -60. Example: 0.5 gives about -6.0.
    return linear > 0.0f ? juce::jmax (20.0f * std::log10 (linear), -60.0f) : -60.0f;
}

juce::String PeakMeter::readout() const
{
    if (clipCountdown > 0)
        return "CLIP";

    // Adding +0 turns a level that rounds to -0.0 into 0.0.
    const auto tenths = std::round (decibels (level) * 10.0f) / 10.0f + 0.0f;
    return juce::String (tenths, 1) + " dBFS";
}

void PeakMeter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // Bar length is linear in dB from -60 to 0. Example: a level of 0.5 fills about 90 percent.
    const auto fraction = [] (float linear) { return juce::jlimit (0.0f, 1.0f, (decibels (linear) + 60.0f) / 60.0f); };

    g.setColour (skinColour (3));
    g.fillRoundedRectangle (bounds, 2.0f);

    // While clipping, the far end of the gradient switches to role 9.
    g.setGradientFill (juce::ColourGradient (skinColour (7), x, y, skinColour (clipCountdown > 0 ? 9 : 8), x + w, y, false));
    g.fillRoundedRectangle (x, y, fraction (level) * w, h, 2.0f);

    g.setColour (skinColour (5));
    g.drawVerticalLine (static_cast<int> (x + fraction (hold) * w), y, y + h);
}

//==============================================================================
WidgetBank::WidgetBank (const State& shown) : state (shown) {}

WidgetBank::~WidgetBank()
{
    // Bindings hold raw pointers to the controls, so they are cleared before any control is
    // destroyed.
    bindings.clear();

    // Last created first, so no control outlives one made before it.
    while (! controls.empty())
        controls.pop_back();
}

void WidgetBank::report (Key key, float value)
{
    // The owner sets onChange before showing anything; an unset one drops the edit.
    if (onChange)
        onChange (key, value);
}

void WidgetBank::addBinding (juce::Component& control, Key key)
{
    // A control bound twice keeps a single binding with the newer key.
    for (auto& binding : bindings)
    {
        if (binding.control == &control)
        {
            binding.key = key;
            return;
        }
    }

    bindings.push_back ({ &control, key });
}

Dial& WidgetBank::dial (juce::Component& parent, Key key)
{
    auto& made = make<Dial> (parent, spec (key));
    addBinding (made, key);
    // The handler lives inside the slider it captures, so it goes away with that slider.
    made.slider.onValueChange = [this, key, &slider = made.slider] { report (key, static_cast<float> (slider.getValue())); };
    return made;
}

Choice& WidgetBank::choice (juce::Component& parent, Key key, const juce::StringArray& itemTexts)
{
    const auto& row = spec (key);
    auto& made = make<Choice> (parent, utf8 (row.name), itemTexts, componentIdOf (row));
    addBinding (made, key);
    // Menu ids start at 1, so the reported value is the zero-based index.
    made.menu.onChange = [this, key, &menu = made.menu] { report (key, static_cast<float> (menu.getSelectedId() - 1)); };
    return made;
}

ParameterSlider& WidgetBank::line (juce::Component& parent, Key key)
{
    auto& made = make<ParameterSlider> (parent);
    bind (made, key);
    return made;
}

void WidgetBank::bind (juce::Slider& slider, Key key)
{
    const auto& row = spec (key);
    const auto name = utf8 (row.name);

    keepCursorVisible (slider);
    slider.setName (name);
    slider.setTitle (name);
    slider.setComponentID (componentIdOf (row));
    slider.setNormalisableRange (rangeOf (row));
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 65, 22);
    slider.setTextValueSuffix (utf8 (row.unit));
    slider.setNumDecimalPlacesToDisplay (decimalsFor (row));
    slider.setDoubleClickReturnValue (true, row.defaultValue);
    slider.setWantsKeyboardFocus (true);

    addBinding (slider, key);
    slider.onValueChange = [this, key, &slider] { report (key, static_cast<float> (slider.getValue())); };
}

void WidgetBank::bind (juce::Button& button, Key key)
{
    button.setComponentID (componentIdOf (spec (key)));
    addBinding (button, key);
    // The toggle state is reported as 1 or 0, replacing the button's onClick.
    button.onClick = [this, key, &button] { report (key, button.getToggleState() ? 1.0f : 0.0f); };
}

void WidgetBank::sync()
{
    // Writes every bound control from state without notifications, so sync never calls report.
    for (const auto& binding : bindings)
    {
        if (binding.control == nullptr)
            continue;

        const auto v = state[binding.key];

        // Dials are tested first and reach their inner slider. A choice maps the value back to id
        // value + 1, and a button turns on above 0.5.
        if (auto* dialControl = dynamic_cast<Dial*> (binding.control))
            dialControl->slider.setValue (v, juce::dontSendNotification);
        else if (auto* slider = dynamic_cast<juce::Slider*> (binding.control))
            slider->setValue (v, juce::dontSendNotification);
        else if (auto* choiceControl = dynamic_cast<Choice*> (binding.control))
            choiceControl->menu.setSelectedId (static_cast<int> (v) + 1, juce::dontSendNotification);
        else if (auto* button = dynamic_cast<juce::Button*> (binding.control))
            button->setToggleState (v > 0.5f, juce::dontSendNotification);
    }
}
} // namespace talvery::ui
