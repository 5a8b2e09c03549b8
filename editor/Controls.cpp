#include "editor/Controls.h"

namespace talvery::ui
{
void ParameterSlider::parentHierarchyChanged()
{
    juce::Slider::parentHierarchyChanged();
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
    refreshTextField (*this);
}
} // namespace talvery::ui
