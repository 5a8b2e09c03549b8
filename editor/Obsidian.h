#pragma once

// The home dashboard and the window's background artwork: the base, the
// studio halo, the brand block and, on Home, the strings with their pulses.
//
// Stand-in: the dashboard holds no controls yet.

#include "core/InputScopeTransport.h"
#include "core/State.h"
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

class ObsidianDashboard : public juce::Component
{
public:
    ObsidianDashboard (State& state, std::function<void (Key, float)> onChange,
                       std::function<void (float x, float y)> onVector);
    ~ObsidianDashboard() override;

    void sync();
    void advance (InputScopeTransport& scope, float inputPeak, double time, int motion);

    // The lens pad's halo frame: the window's halo time and glow.
    void setHaloFrame (double haloTime, float glow);

    void resized() override;
    void paint (juce::Graphics& g) override;

    std::function<void()> onSoundDesign;

    double haloTime = 0.0;
    float haloGlow = 0.0f;
    float level = 0.0f;

private:
    State& state;
    std::function<void (Key, float)> onChange;
    std::function<void (float, float)> onVector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ObsidianDashboard)
};
} // namespace talvery::ui
