#pragma once

// The home dashboard and the halo painter of the window.
//
// Stand-ins: final interfaces; the halo painter fills the canvas with the
// window colour, the dashboard holds no controls yet.

#include "core/InputScopeTransport.h"
#include "core/State.h"
#include "editor/Style.h"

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
