#include "editor/Editor.h"

#include "core/Processor.h"

namespace talvery
{
Editor::Editor (Processor& processorToShow, juce::File folder)
    : juce::AudioProcessorEditor (processorToShow), owner (processorToShow), preferencesFolder (std::move (folder))
{
    setOpaque (true);
    setSize (canvasWidth, canvasHeight);
}

Editor::~Editor() = default;

void Editor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff14161b));
    g.setColour (juce::Colour (0xffe8eaef));
    g.setFont (juce::Font (48.0f, juce::Font::bold));
    g.drawText (owner.getName(), getLocalBounds(), juce::Justification::centred, false);
}
} // namespace talvery
