#pragma once

// The window's background artwork: the base, the studio halo, the brand
// block and, on Home, the strings with their pulses; and the home dashboard.

#include "editor/Dashboard.h"
#include "editor/Style.h"

#include <array>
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

    // The halo of the last render at a quarter of the canvas resolution
    // (320 x 188, opaque ARGB); each of its pixels covers 4 x 4 canvas units.
    const juce::Image& lowResHalo() const noexcept { return lowRes; }

private:
    // The halo at window pixels: the low-resolution pixel each window pixel
    // of `area` shows is what the renderer's nearest-neighbour fill of the
    // canvas halo picks there, taken once per size.
    struct WindowHalo
    {
        juce::AffineTransform canvas;
        juce::Rectangle<int> area;
        std::vector<int> columns, rows;
        juce::Image image;
        int filledFrom = -1; // `renders` when the image was last filled
        bool probed = false;
    };

    bool prepareWindowHalo (const juce::AffineTransform& pixels);
    void drawCanvasHalo (juce::Graphics& g, const juce::AffineTransform& canvas);

    // What stands still over the halo (the header line, the brand glow, the
    // wordmark and its line, the strings of Home) at the window's pixels.
    struct StillLayer
    {
        juce::AffineTransform pixels;
        juce::Rectangle<int> area;
        juce::Image image;
        std::vector<juce::Rectangle<int>> parts; // where it draws, in its own pixels
        std::int32_t skin = -1;
        bool home = false;
    };

    void paintStill (juce::Graphics& g, bool home);
    void drawStill (juce::Graphics& g, const juce::AffineTransform& canvas, bool home);

    // Glow 4 neither moves nor breathes: what it blends into the halo, drawn
    // onto nothing, per skin and opacity, with each row's first and last pixel with ink.
    struct FixedGlow
    {
        juce::Image image;
        std::vector<juce::Range<int>> rows;
        std::int32_t skin = -1;
        int alpha = -1;
    };

    void blendFixedGlow (const juce::Image& sprite, const juce::AffineTransform& placed, int alpha, std::int32_t skin);

    juce::Typeface::Ptr typeface;
    juce::Font wordmarkFont;
    juce::Image lowRes;
    std::int32_t renderedSkin = 10;
    double renderedTime = 0.0;
    float renderedIntensity = 0.0f;
    bool renderedHome = false;
    std::array<juce::Path, 3> strings;
    WindowHalo windowHalo;
    StillLayer still;
    FixedGlow fixedGlow;
};

} // namespace talvery::ui
