#pragma once

// The window's background artwork: the base, the studio halo, the brand
// block and, on Home, the strings with their pulses; and the home dashboard.

#include "editor/Dashboard.h"
#include "editor/Style.h"

#include <array>
#include <functional>

namespace talvery::ui
{
class ObsidianArtwork
{
public:
    ObsidianArtwork();

    // The canvas background and halo; `g` is in canvas units.
    void paint (juce::Graphics& g, double time, float level, int motion, bool home, double haloTime, float intensity);

    void paintStudioHalo (juce::Graphics& g, SkinId skin, double haloTime, bool home, float intensity);
    void drawObsidianBase (juce::Graphics& g, SkinId skin);

    // Read by tests: halo renders, the sprite opacities of the last render,
    // the strings and pulse dots drawn by the last paint.
    int renders = 0;
    std::array<float, 6> spriteOpacities {};
    int stringsDrawn = 0;
    int pulseDotsDrawn = 0;

    // The enlarged halo of the last render (1280 x 749 RGB).
    const juce::Image& haloImage() const noexcept { return halo; }

private:
    juce::Typeface::Ptr typeface;
    juce::Font wordmarkFont;
    juce::Image lowRes;
    juce::Image halo;
    std::int32_t renderedSkin = 10;
    double renderedTime = 0.0;
    float renderedIntensity = 0.0f;
    bool renderedHome = false;
    std::array<juce::Path, 3> strings;
};

} // namespace talvery::ui
