#pragma once

// Controls shared by the window and the overlay, studio and game pages, and the
// widget bank that builds them from registry rows and binds them to state keys.
// Message thread only.

#include "core/State.h"
#include "editor/Style.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace talvery::ui
{
// A slider range that snaps on the registry row's decimal grid, so every value
// lands on exactly the float the state holds (a reset writes the default).
juce::NormalisableRange<double> rangeOf (const Spec& row);

// The vector pads' arrow keys: (x, y) moved by 1, or 0.1 with shift, and kept in
// 0..100 (y grows downwards); nothing for any other key.
std::optional<juce::Point<float>> vectorKeyStep (const juce::KeyPress& key, float x, float y);

// A slider that leaves the mouse wheel to its page when it sits in a scrolling
// view: the wheel is enabled exactly when no ancestor is a juce::Viewport.
class ParameterSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;

    void parentHierarchyChanged() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterSlider)
};

// A text box in the interface font whose placeholder and text follow skin changes.
class TextField : public juce::TextEditor
{
public:
    TextField();

    void lookAndFeelChanged() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextField)
};

// Text and name, component ID, keyboard focus and the selected skin's blue as
// the "on" colour: how every page sets up its text buttons.
void buttonStyle (juce::TextButton& button, const juce::String& text, const juce::String& id);

// One item per string (UTF-8), in order; from a braced list or a table.
juce::StringArray items (std::initializer_list<const char*> texts);
juce::StringArray items (std::span<const char* const> texts);

//==============================================================================
// A titled box with a Reset button and a power toggle that stays hidden until
// the owner sets `showPower` (applied by `resized`). The accent is read on every
// paint, so the box follows skin changes.
class Module : public juce::Component
{
public:
    using Accent = juce::Colour (*)();

    Module (const juce::String& title, Accent accent);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::TextButton power;
    juce::TextButton reset;
    juce::String title;
    bool showPower = false;
    Accent accent;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Module)
};

//==============================================================================
// A rotary control built from one registry row, with its caption above.
class Dial : public juce::Component
{
public:
    explicit Dial (const Spec& row);

    void paint (juce::Graphics& g) override;
    void resized() override;

    ParameterSlider slider;
    const Spec* const row;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Dial)
};

//==============================================================================
// The menu box of the window and every page. A pick, from its menu or by an
// arrow key on the box, is reported (listeners, then `onChange`) before the
// pick returns. The framework's box posts that report and `onChange` then reads
// the box, so a refresh from the state running in between (the window's tick,
// on a busy machine) would set the box back and have the earlier item reported.
// Looks and items are the framework's.
class MenuBox : public juce::ComboBox
{
public:
    using juce::ComboBox::ComboBox;

    void showPopup() override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuBox)
};

//==============================================================================
// A menu with its title above; item k (from 0) has id k + 1, and id 1 starts selected.
class Choice : public juce::Component
{
public:
    Choice (const juce::String& title, const juce::StringArray& items, const juce::String& id);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::String title;
    MenuBox menu;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Choice)
};

//==============================================================================
// The vector scene pad: shows `vector.x` and `vector.y` of the state it reads,
// the four scenes with their weights, and reports drags, clicks and arrow keys
// through `onMove` (x and y 0..100, y growing downwards). The owner writes the
// state and repaints.
class VectorPad : public juce::Component
{
public:
    explicit VectorPad (const State& state);
    ~VectorPad() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Scene names by scene value 0..7.
    static const juce::StringArray& sceneNames();

    std::function<void (float x, float y)> onMove;
    float glow = 0.55f;
    const State& state;

private:
    void moveTo (juce::Point<float> position);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VectorPad)
};

//==============================================================================
// A level bar fed once per editor tick: a fast-decaying level, a slower hold
// mark and a clip mark that lasts 60 feeds.
class PeakMeter : public juce::Component
{
public:
    static constexpr std::int32_t clipFeeds = 60;

    // Takes the latest peak (linear magnitude); a non-finite peak counts as a clip.
    void feed (float peak);

    // "CLIP" while the clip mark lasts, else the level as "-6.0 dBFS" (never below -60).
    juce::String readout() const;

    void paint (juce::Graphics& g) override;

    float getLevel() const noexcept { return level; }
    float getHold() const noexcept { return hold; }
    std::int32_t getClipCountdown() const noexcept { return clipCountdown; }

    // The level in dB, floored at -60 (a level of 0 or less reads -60).
    static float decibels (float linear) noexcept;

private:
    float level = 0.0f;
    float hold = 0.0f;
    std::int32_t clipCountdown = 0;
};

//==============================================================================
// Builds controls from registry rows, owns them and binds each to a key of a
// state: a user change of a bound control reports (key, value) through
// `onChange`; `sync` writes the state back into every bound control without
// notifications. One control has at most one binding; several controls may
// share a key. Every bound control's component ID is "ui." + the registry id.
class WidgetBank
{
public:
    explicit WidgetBank (const State& state);
    ~WidgetBank();

    // Creates a control, adds it visible to `parent` and keeps it.
    template <typename Control, typename... Arguments>
    Control& make (juce::Component& parent, Arguments&&... arguments)
    {
        auto control = std::make_unique<Control> (std::forward<Arguments> (arguments)...);
        auto& made = *control;
        controls.push_back (std::move (control));
        parent.addAndMakeVisible (made);
        return made;
    }

    Dial& dial (juce::Component& parent, Key key);
    Choice& choice (juce::Component& parent, Key key, const juce::StringArray& itemTexts);
    ParameterSlider& line (juce::Component& parent, Key key);

    // Sets a slider up from the key's row (linear, value box on the right) and binds it.
    void bind (juce::Slider& slider, Key key);

    // Binds a toggle button the owner built: on reads as 1, off as 0.
    void bind (juce::Button& button, Key key);

    // Every bound control shows the state's value of its key; no notifications.
    void sync();

    const State& state;
    std::function<void (Key, float)> onChange;

private:
    struct Binding
    {
        juce::Component* control;
        Key key;
    };

    void addBinding (juce::Component& control, Key key);
    void report (Key key, float value);

    std::vector<std::unique_ptr<juce::Component>> controls;
    std::vector<Binding> bindings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WidgetBank)
};
} // namespace talvery::ui
