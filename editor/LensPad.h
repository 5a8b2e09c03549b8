#pragma once

// The home page's vector voice lens: a glass sphere on which a puck blends the
// four vector scenes, with the scene weights in its corners. It reads the
// window's state copy and reports positions through `onVector`; the owner
// writes the state.

#include "core/State.h"
#include "editor/Style.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace talvery::ui
{
class LensPad : public juce::Component
{
public:
    explicit LensPad (const State& state);
    ~LensPad() override;

    juce::Rectangle<float> sphere() const;
    juce::Rectangle<float> cornerBounds (int corner) const;

    // Maps a point to a position (0..100 each) and reports it.
    void update (juce::Point<float> p);

    // One animation step; `motion` is the look's motion value.
    void advance (double time, float level, int motion);

    void setHaloFrame (double haloTime, float intensity);

    // Redraws the layers when the size, skin, glow or the pixels per unit
    // (`pixelScale`, what the window's scale and the display make of a unit) changed.
    void prepareLayers (float pixelScale = 1.0f);

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

    std::function<void (float x, float y)> onVector;

    // A corner's weight (0..1) as its label shows it.
    static juce::String cornerWeightText (float weight);

    // Read by tests and the dashboard.
    double getPhase() const noexcept { return phase; }
    float getEnergy() const noexcept { return energy; }
    float getSpin() const noexcept { return spin; }
    double getDrift() const noexcept { return drift; }
    float getLevel() const noexcept { return level; }
    double getHaloTime() const noexcept { return haloTime; }
    float getHaloIntensity() const noexcept { return haloIntensity; }
    int layerBuilds = 0;     // times `prepareLayers` redrew the layers
    int repaintRequests = 0; // times `advance` asked for a repaint

private:
    struct Geometry
    {
        float x0, y0, d, r, cx, cy;
    };

    Geometry geometry() const noexcept;
    void drawStudioLens (juce::Graphics& g, juce::Point<float> centre, float radius, double time, float intensity);

    void drawLayers (juce::Graphics& g, const Geometry& geo);

    // The still layer (glow, sphere, rings) and the orbit layer, at window
    // pixels; `frame` is the still layer with the orbit layer turned by
    // `frameDrift` over it at `frameAlpha`, what the pad draws.
    juce::Image layer;
    juce::Image orbitLayer;
    std::vector<std::uint8_t> orbitInk; // how far each pixel of the orbit layer is from its ink
    juce::Image frame;
    std::vector<juce::Rectangle<int>> frameBands; // where the frame has ink
    double frameDrift = 0.0;
    int frameAlpha = -1;
    // Glow sprite 5 at its size and angle in window pixels, with its opacity
    // (`spriteAlpha`) multiplied in, drawn where it stood at `spriteAt`
    // (pixels); later frames move it by whole pixels.
    juce::Image haloSprite;
    std::vector<juce::Rectangle<int>> spriteBands;
    juce::Point<int> spriteOrigin;
    juce::Point<float> spriteAt;
    int spriteLayers = -1; // `layerBuilds` the sprite was drawn for
    juce::uint8 spriteAlpha = 0;
    std::int32_t layerSkin = 10;
    float layerGlow = -1.0f;
    float layerScale = 0.0f;
    double lastTime = 0.0;
    bool timed = false;
    double phase = 0.0;
    float energy = 0.0f;
    float spin = 0.0f;
    const State& state;
    double drift = 0.0;
    double haloTime = 0.0;
    float level = 0.0f;
    float haloIntensity = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LensPad)
};
} // namespace talvery::ui
