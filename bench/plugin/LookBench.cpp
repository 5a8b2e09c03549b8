/*
 * Times the custom Look on two paths: one repaint of a row of four skinned controls, and a skin
 * switch over a tree of 300 buttons. ControlRow builds and lays out its controls, sets the look on
 * itself and clears it in its destructor. The skin benchmark steps the global selected skin
 * through each id in turn. It refreshes the look's colours, then refreshes the tree from the skin
 * being left, and finally resets the selected skin to 0.
 */
#include "editor/Controls.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
// A rotary, a linear slider, a button and a combo box, painted together as one
// repaint of a module row would.
struct ControlRow : juce::Component
{
    ControlRow()
    {
        rotary.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        rotary.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 21);
        // A signed range with 0.1 steps makes the text box show a negative decimal such as -3.4.
        rotary.setRange (-12.0, 12.0, 0.1);
        rotary.setValue (-3.4);
        linear.setSliderStyle (juce::Slider::LinearHorizontal);
        linear.setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 21);
        linear.setRange (0.0, 100.0, 1.0);
        linear.setValue (64.0);
        button.setButtonText ("Preserve formants");
        button.setToggleState (true, juce::dontSendNotification);
        // Item ids start at 1, so id 2 selects "Major".
        combo.addItemList ({ "Chromatic", "Major", "Minor" }, 1);
        combo.setSelectedId (2, juce::dontSendNotification);

        for (auto* c : std::initializer_list<juce::Component*> { &rotary, &linear, &button, &combo })
            addAndMakeVisible (c);

        setBounds (0, 0, 560, 120);
        rotary.setBounds (0, 0, 100, 120);
        linear.setBounds (110, 10, 300, 32);
        button.setBounds (110, 60, 160, 36);
        combo.setBounds (290, 60, 200, 30);
        setLookAndFeel (&look);
    }

    // look is a member and is destroyed before the juce::Component base, so the pointer is cleared
    // first to avoid it dangling during base destruction.
    ~ControlRow() override { setLookAndFeel (nullptr); }

    // Declared before the controls, look is destroyed after them, so it outlives every control
    // that uses it.
    talvery::ui::Look look;
    talvery::ui::ParameterSlider rotary, linear;
    juce::TextButton button;
    juce::ComboBox combo;
};

// Out of line so that callgrind can count one call (--toggle-collect=*paintOnce*).
[[gnu::noinline]] void paintOnce (ControlRow& row, juce::Image& image)
{
    juce::Graphics g (image);
    row.paintEntireComponent (g, true);
}

void paintControlRow (benchmark::State& state)
{
    ControlRow row;
    // The image matches the row, 560 by 120, and a software image keeps pixels in memory where
    // getPixelData can reach them.
    juce::Image image (juce::Image::ARGB, row.getWidth(), row.getHeight(), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        paintOnce (row, image);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (paintControlRow)->Unit (benchmark::kMicrosecond)->MinTime (0.5);

// One skin change as the window makes it: the look's colours, then the tree.
[[gnu::noinline]] int reskinOnce (talvery::ui::Look& look, juce::Component& root, int skin)
{
    // previous is the skin being left; refreshComponentSkin gets it alongside the new selection.
    const auto previous = static_cast<talvery::ui::SkinId> (skin);
    // The index wraps to 0 after the last skin, so a long run cycles through every skin.
    skin = (skin + 1) % talvery::ui::skinCount;
    talvery::ui::detail::selectedSkin = skin;
    look.refreshSkinColours();
    talvery::ui::refreshComponentSkin (root, previous);
    return skin;
}

// A skin change over 300 components carrying a few explicit skin colours each.
void refreshSkinOf300Components (benchmark::State& state)
{
    talvery::ui::Look look;
    juce::Component root;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;

    for (int i = 0; i < 300; ++i)
    {
        // The vector owns each button; root only holds pointers to them, so the buttons must
        // outlive root's use of them.
        auto& b = *buttons.emplace_back (std::make_unique<juce::TextButton> ("b" + juce::String (i)));
        b.setColour (juce::TextButton::buttonOnColourId, talvery::ui::blue());
        // Each button carries explicit skin colours, which gives refreshComponentSkin something to
        // update on every switch.
        b.setColour (juce::TextButton::textColourOffId, talvery::ui::skinColour (5).withAlpha (0.6f));
        root.addAndMakeVisible (b);
    }

    root.setLookAndFeel (&look);
    int skin = 0;

    for (auto _ : state)
        skin = reskinOnce (look, root, skin);

    root.setLookAndFeel (nullptr);
    // selectedSkin is global state, so it goes back to skin 0 for whatever runs next.
    talvery::ui::detail::selectedSkin = 0;
}
BENCHMARK (refreshSkinOf300Components)->Unit (benchmark::kMicrosecond)->MinTime (0.5);
} // namespace
