#include "game/BreakGame.h"

namespace talvery::ui
{
BreakGame::BreakGame (bool shouldAnimate) : animate (shouldAnimate)
{
    setComponentID ("ui.break.game");
    setWantsKeyboardFocus (true);
}

BreakGame::~BreakGame() = default;

bool BreakGame::keyPressed (const juce::KeyPress& key)
{
    const bool f11 = key.getKeyCode() == juce::KeyPress::F11Key;
    const bool leave = fullscreenPresentation && key.getKeyCode() == juce::KeyPress::escapeKey;
    if (! f11 && ! leave)
        return false;
    if (toggleFullscreen)
        toggleFullscreen();
    return true;
}

void BreakGame::paint (juce::Graphics&) {}

void BreakGame::setFullscreenPresentation (bool fullscreen) { fullscreenPresentation = fullscreen; }
} // namespace talvery::ui
