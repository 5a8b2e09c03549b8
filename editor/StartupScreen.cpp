/*
 * Drives and paints the startup splash. advance() turns each clock reading into two clocks:
 * elapsed, which decides complete(), and animClock, which drives the logo's synthetic talking
 * level and the glow pulse. A click or one of three keys sets dismissed and ends the splash early.
 * The whole picture is laid out on a 640 x 420 design that designTransform() maps into the current
 * size, and both paint() and the logo's own transform use that mapping.
 */
#include "editor/StartupScreen.h"

#include "editor/Style.h"

#include <cmath>

namespace talvery::ui
{
StartupScreen::StartupScreen()
    : typeface (brandTypeface()), titleFont (juce::Font (typeface).withHeight (61.0f))
{
    logo.setArtwork (opalMouthArtwork());
    logo.interior = opalMouthInterior();
    logo.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (logo);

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
    // A non-finite reading is dropped entirely, leaving every clock and flag as it was.
    if (! std::isfinite (now))
        return;
    if (! showing)
    {
        lastNow = now;
        wasShowing = false;
        return;
    }

    // The first step after the window shows adds no time, and neither does a clock that runs
    // backwards, so time spent hidden never counts toward elapsed or the animation.
    const double dt = wasShowing ? std::max (now - lastNow, 0.0) : 0.0;
    lastNow = now;
    wasShowing = true;
    if (! started)
    {
        started = true;
        if (onShown)
            onShown();
    }

    elapsed += dt;
    motion = newMotion;
    // A stalled timer moves the animation by one frame's worth only.
    if (motion < 2)
        animClock += std::min (dt, 0.085);

    // The logo talks with a synthetic level.
    const double b = 0.5 - 0.5 * std::cos (5.4 * animClock);
    // b runs from 0 to 1 and back with a period of 2π / 5.4 ≈ 1.16 s of animClock, so the level
    // swings between 0.002 and 0.037. At motion 2 or more animClock stands still, and the level
    // holds at one value.
    logo.advance ((float) (0.002 + 0.035 * b * b), motion, animClock + 1.0);
    repaint();
}

// elapsed grows at every motion setting, so the splash completes after 1.15 s even when its
// animation is frozen.
bool StartupScreen::complete() const { return dismissed || elapsed >= displaySeconds; }

void StartupScreen::mouseDown (const juce::MouseEvent&) { dismissed = true; }

bool StartupScreen::keyPressed (const juce::KeyPress& key)
{
    // Any other key returns false, so it goes on to other handlers.
    if (key == juce::KeyPress::escapeKey || key == juce::KeyPress::returnKey || key == juce::KeyPress::spaceKey)
    {
        dismissed = true;
        return true;
    }
    return false;
}

float StartupScreen::pulse() const noexcept
{
    // One cycle takes 2π / 1.8 ≈ 3.5 s of animClock.
    return motion < 2 ? (float) (0.5 + 0.5 * std::sin (1.8 * animClock)) : 0.5f;
}

juce::AffineTransform StartupScreen::designTransform() const noexcept
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // Uniform scale that fits the design, centred in the component. Example: at 1280 x 420, s =
    // min(2, 1) = 1 and the design is shifted 320 to the right, leaving equal bands on each side.
    const float s = std::min (w / 640.0f, h / 420.0f);
    return juce::AffineTransform::scale (s).translated (w / 2.0f - 320.0f * s, h / 2.0f - 210.0f * s);
}

void StartupScreen::resized()
{
    // These bounds are in design units. The transform that follows maps them the way paint() maps
    // its drawing, and it is set again on each resize because it depends on the size.
    logo.setBounds (192, 36, 256, 200);
    logo.setTransform (designTransform());
}

void StartupScreen::paint (juce::Graphics& g)
{
    // Filled before the transform is added, so the bands outside the design are covered too, as
    // setOpaque (true) requires.
    g.fillAll (skinColour (0));
    g.addTransform (designTransform());

    const float p = pulse();
    juce::ColourGradient glow (skinColour (7).withAlpha (0.1f + 0.035f * p), 320.0f, 150.0f,
                               skinColour (0).withAlpha (0.0f), 320.0f, 355.0f, true);
    glow.addColour (0.5, skinColour (8).withAlpha (0.035f));
    g.setGradientFill (glow);
    g.fillEllipse (45.0f, -80.0f, 550.0f, 460.0f);

    juce::ColourGradient word (skinColour (7), 186.0f, 258.0f, skinColour (8), 465.0f, 280.0f, false);
    word.addColour (0.46, skinColour (5));
    g.setGradientFill (word);
    g.setFont (titleFont);
    g.drawText ("Talvery", juce::Rectangle<float> (100.0f, 226.0f, 440.0f, 76.0f), juce::Justification::centred, true);

    text (g, "CHARACTER. VOICE. STORY.", { 100.0f, 303.0f, 440.0f, 22.0f }, 11.0f, skinColour (6),
          juce::Justification::centred);
    text (g, "Ready to shape your voice", { 100.0f, 341.0f, 440.0f, 23.0f }, 14.0f, skinColour (5),
          juce::Justification::centred);
    text (g, "FENWOOD MARK HOUSE & TONE MILL", { 100.0f, 387.0f, 440.0f, 16.0f }, 9.5f, skinColour (6),
          juce::Justification::centred);

    g.setColour (skinColour (4).withAlpha (0.6f));
    // A 1-unit border inset so it stays inside the 640 x 420 design.
    g.drawRoundedRectangle (1.0f, 1.0f, 638.0f, 418.0f, 12.0f, 1.0f);
}
} // namespace talvery::ui
