#pragma once

// Controls shared by the window and the overlay, studio and game pages.

#include "editor/Style.h"

namespace talvery::ui
{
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
} // namespace talvery::ui
