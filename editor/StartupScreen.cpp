#include "editor/StartupScreen.h"

#include <cmath>

namespace talvery::ui
{
StartupScreen::StartupScreen()
{
    setComponentID ("ui.startup");
    setName ("Talvery startup");
    setTitle ("Talvery");
    setDescription ("Voice studio ready. Click to continue.");
    setOpaque (true);
    setWantsKeyboardFocus (true);
    setSize (640, 420);
}

StartupScreen::~StartupScreen() = default;

void StartupScreen::advance (double now, bool showing, int newMotion)
{
    motion = newMotion;
    if (showing)
    {
        if (! started)
        {
            started = true;
            if (onShown)
                onShown();
        }

        // A stalled timer advances the splash by one frame's worth only.
        if (wasShowing && std::isfinite (now - lastNow) && now > lastNow)
        {
            const double step = std::min (now - lastNow, 0.085);
            elapsed += step;
            animClock += step;
        }
        lastNow = now;
    }
    wasShowing = showing;
    repaint();
}

bool StartupScreen::complete() const { return dismissed || elapsed >= displaySeconds; }

void StartupScreen::mouseDown (const juce::MouseEvent&) { dismissed = true; }

void StartupScreen::paint (juce::Graphics& g) { g.fillAll (skinColour (0)); }

bool StartupScreen::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey || key == juce::KeyPress::returnKey || key == juce::KeyPress::spaceKey)
    {
        dismissed = true;
        return true;
    }
    return false;
}

void StartupScreen::resized() {}
} // namespace talvery::ui
