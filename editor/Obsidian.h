#pragma once

// The window's background artwork: the base, the studio halo, the brand
// block and, on Home, the strings with their pulses; and the home dashboard.

#include "editor/Dashboard.h"
#include "editor/Style.h"
#include "editor/TransformedImage.h"

#include <array>
#include <functional>
#include <vector>

namespace talvery::ui
{
class ObsidianArtwork
{
public:
    ObsidianArtwork();

    // The canvas background and halo; `g` is in canvas units.
    void paint (juce::Graphics& g, double time, float level, int motion, bool home, double haloTime, float intensity);

    // The same with `g` in window units and `canvas` mapping canvas units to
    // them; `g`'s transform is left as it was. The halo is drawn at the
    // window's own pixel size, so a tick never resamples it.
    void paint (juce::Graphics& g, const juce::AffineTransform& canvas, double time, float level, int motion, bool home,
                double haloTime, float intensity);

    // The window units `paint` with these arguments covers with opaque halo
    // pixels (empty when it draws no halo, or draws it at a display scale).
    juce::Rectangle<int> haloCover (juce::Graphics& g, const juce::AffineTransform& canvas, float intensity);

    void paintStudioHalo (juce::Graphics& g, const juce::AffineTransform& canvas, SkinId skin, double haloTime, bool home,
                          float intensity);
    void drawObsidianBase (juce::Graphics& g, SkinId skin);

    // Read by tests: halo renders, the sprite opacities of the last render,
    // the strings and pulse dots drawn by the last paint.
    int renders = 0;
    std::array<float, 6> spriteOpacities {};
    int stringsDrawn = 0;
    int pulseDotsDrawn = 0;

    // Set by tests: every glow drawn by the renderer itself, none kept.
    bool glowsByRenderer = false;

    // The enlarged halo of the last render (1280 x 749, opaque ARGB: the
    // window's own format, so drawing it is a copy). Filled when asked for:
    // where the window's pixels can be written, the enlargement goes
    // straight into them instead.
    const juce::Image& haloImage();

    // The halo at window pixels, the part of the halo area that covers whole
    // pixels; empty while the canvas is drawn at 1:1. Filled when asked for.
    const juce::Image& windowHaloImage();

    // Times the window-pixel halo was filled from a render.
    int windowHaloFills = 0;

private:
    // The low-resolution pixel each window pixel of `area` shows: what the
    // renderer's nearest-neighbour fill of `halo` through the canvas picks.
    struct WindowHalo
    {
        juce::AffineTransform canvas;
        juce::Rectangle<int> area;
        std::vector<int> columns, rows;
        juce::Image image;
        int filledFrom = -1; // `renders` when the image was last filled
    };

    bool prepareWindowHalo (const juce::AffineTransform& pixels);

    // Glow 4 at its place in `lowRes`, as it blends there, for one skin and
    // alpha; false when it cannot be drawn so.
    struct FixedGlow
    {
        juce::Image image;
        juce::RectangleList<int> ink;
        std::int32_t skin = -1;
        int alpha = -1;
    };

    bool prepareFixedGlow (const juce::Image& sprite, const juce::AffineTransform& placed, int alpha, std::int32_t skin);

    juce::Typeface::Ptr typeface;
    juce::Font wordmarkFont;
    juce::Image lowRes;
    juce::Image halo;
    int haloFilledFrom = -1; // `renders` when `halo` was last filled
    std::int32_t renderedSkin = 10;
    double renderedTime = 0.0;
    float renderedIntensity = 0.0f;
    bool renderedHome = false;
    std::array<juce::Path, 3> strings;
    KeptOperations keptBrand { 16 }, keptStrings { 16 };
    WindowHalo windowHalo;
    FixedGlow fixedGlow;
};

} // namespace talvery::ui
