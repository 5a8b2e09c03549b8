#include "editor/Obsidian.h"

namespace talvery::ui
{
ObsidianArtwork::ObsidianArtwork() = default;

void ObsidianArtwork::paint (juce::Graphics& g, double, float, int, bool, double, float)
{
    drawObsidianBase (g, skinOf (detail::selectedSkin));
}

void ObsidianArtwork::paintStudioHalo (juce::Graphics&, SkinId, double, bool, float) {}

void ObsidianArtwork::drawObsidianBase (juce::Graphics& g, SkinId skin)
{
    g.fillAll (juce::Colour (0xff000000u | paletteOf ((int) skin).colours[0]));
}

ObsidianDashboard::ObsidianDashboard (State& s, std::function<void (Key, float)> change,
                                      std::function<void (float, float)> vector)
    : state (s), onChange (std::move (change)), onVector (std::move (vector))
{
    sync();
}

ObsidianDashboard::~ObsidianDashboard() = default;

void ObsidianDashboard::sync() {}

void ObsidianDashboard::advance (InputScopeTransport&, float inputPeak, double, int)
{
    level = std::isfinite (inputPeak) ? juce::jlimit (0.0f, 1.0f, inputPeak) : 0.0f;
}

void ObsidianDashboard::setHaloFrame (double time, float glow)
{
    haloTime = time;
    haloGlow = glow;
}

void ObsidianDashboard::resized() {}

void ObsidianDashboard::paint (juce::Graphics&) {}
} // namespace talvery::ui
