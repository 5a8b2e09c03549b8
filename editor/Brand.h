#pragma once

// The brand on screen: the maker's lettering, the living opal lips logo, and
// the pictures they draw, decoded from the embedded resources (namespace
// TalveryBrand, generated from resources/brand/). Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace talvery::ui
{
// The closed opal lips, cropped and scaled for the logos: 414 by 276 ARGB, or
// the null image when the resource does not decode at 1536 by 1024. Built once
// per process on first use.
const juce::Image& opalMouthArtwork();

// The inside of the open mouth: 1016 by 390 ARGB, or the null image.
const juce::Image& opalMouthInterior();

// The brand typeface (Montserrat Bold) from the embedded font. Each user
// keeps its own reference as a member: a function static would outlive the
// leak detector.
juce::Typeface::Ptr brandTypeface();

// The maker's lettering beside a small wave glyph of cycling colour.
class BrandHeader : public juce::Component
{
public:
    BrandHeader();
    ~BrandHeader() override;

    // The glyph colour at `time` seconds: a 32 s cosine-eased cycle under
    // motion 0, otherwise (or for a time that is not finite) the first colour.
    static juce::Colour colourAt (double time, int motion);

    void paint (juce::Graphics& g) override;

    juce::Typeface::Ptr typeface;
    juce::Font nameFont;
    juce::Font subFont;
    juce::Path glyph;
    juce::Colour colour;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrandHeader)
};

// The living logo: the opal lips open with the input level, and while the
// input stays quiet they smile, bite or kiss about once a minute.
class AnimatedLogo : public juce::Component
{
public:
    struct Offset
    {
        float top = 0.0f;
        float bottom = 0.0f;
    };

    AnimatedLogo();
    ~AnimatedLogo() override;

    // Takes new artwork and finds where its lips meet; an invalid image is ignored.
    void setArtwork (juce::Image artwork);

    // One animation step: input peak (linear), the look's motion (0 full,
    // 1 reduced, 2 static), time in seconds.
    void advance (float inputPeak, int motion, double time);

    // Rebuilds the deformed picture for the current animated values, only
    // when they changed since the last rebuild.
    void updateWarp();

    void paint (juce::Graphics& g) override;

    // The animated values: jaw opening, smile, kiss, lip bite.
    float getOpen() const noexcept { return open; }
    float getSmile() const noexcept { return smile; }
    float getKiss() const noexcept { return kiss; }
    float getBite() const noexcept { return bite; }
    float getEnvelope() const noexcept { return envelope; }
    int getGesture() const noexcept { return gesture; }
    double getClock() const noexcept { return clock; }
    const std::vector<float>& getLipLine() const noexcept { return lipLine; }
    bool isAtRest() const noexcept;

    // Test seam: sets the four animated values directly.
    void setAnimatedValues (float open, float smile, float kiss, float bite);
    // How many times the warped picture has been rebuilt, and how many
    // repaints `advance` has asked for.
    int getWarpCount() const noexcept { return warpCount; }
    int getRepaintRequests() const noexcept { return repaintRequests; }

    juce::Image source;
    juce::Image warped;
    // The optional mouth interior, set by the owner after `setArtwork`.
    juce::Image interior;
    std::vector<Offset> offsets;

private:
    float open = 0.0f, smile = 0.0f, kiss = 0.0f, bite = 0.0f;
    std::vector<float> lipLine;
    bool hasArtwork = false;
    std::array<float, 4> warpedFor {};
    int pad = 0;
    bool warpValid = false;
    float envelope = 0.0f;
    double lastTime = 0.0, clock = 0.0, nextGesture = 0.0, gestureStart = 0.0;
    int gesture = 0;
    int lastGesture = 0;
    int warpCount = 0;
    int repaintRequests = 0;

    void requestRepaint();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnimatedLogo)
};
} // namespace talvery::ui
