#pragma once

// Drawing pictures at a cost that follows their ink. The renderer resamples
// every pixel an image covers, and copies every pixel of an image, however
// much of it is transparent; the halo's glow sprites have transparent
// corners, the lens pad's layers transparent margins.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace talvery::ui
{
// Blends `source` (ARGB) through `transform` (source pixels to `target`
// pixels) into `target` (RGB or ARGB) at `alpha` (0 to 255), inside `clip`.
// Gives exactly what a `juce::Graphics` on `target` clipped to `clip` draws
// with `setOpacity` giving that alpha and `drawImageTransformed` at medium
// quality. Returns false, drawing nothing, for a transform the renderer would
// draw as a copy (a translation) or not at all (a singular one): those stay
// the renderer's.
bool blendImageTransformed (juce::Image& target, const juce::Image& source, const juce::AffineTransform& transform,
                            int alpha, juce::Rectangle<int> clip);

// How far each pixel of a picture is, in whole pixels (at most 255, in the
// larger of the two directions), from a place where resampling the picture
// can give ink: a turned picture's fill passes over its empty stretches
// several pixels at a time. For a picture that no longer changes.
struct InkDistances
{
    InkDistances() = default;
    explicit InkDistances (const juce::Image& image);

    int width = 0, height = 0;
    std::vector<std::uint8_t> distances;
};

// The same into what `g` draws on: what `g.drawImageTransformed (source,
// transform)` draws at medium quality, written into the software renderer's
// pixels where its clip is a list of rectangles. Returns false, drawing
// nothing, where `g` must draw it (another renderer, clip or quality, a
// copy, a singular transform).
// With `ink` (of `source`), empty stretches are passed over faster.
bool blendImageTransformed (juce::Graphics& g, const juce::Image& source, const juce::AffineTransform& transform,
                            const InkDistances* ink = nullptr);

// Where an image has ink: bands of `rows` rows, each as wide as the ink in
// it and a pixel more on either side, in the image's pixels; empty for an
// image without ink. Copying an image into this clip gives every pixel the
// whole copy gives, as blending a transparent pixel changes nothing.
juce::RectangleList<int> inkBands (const juce::Image& image, int rows = 16);

// Draws what `g.drawImageAt (image.getClippedImage (part), at.x, at.y)`
// draws: into the software renderer's pixels directly where its transform
// is a shift and its clip a list of rectangles (the same blends, four pixels
// at a time, passing over transparent ones), through `g` otherwise. False
// when `g` drew it.
bool drawImagePart (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> part, juce::Point<int> at);

// Draws `image` at `at` (whole units of `g`) where `ink` (from `inkBands`)
// says it has ink, band by band: the pixels a copy of the whole image gives,
// without blending its transparent ones.
void drawInk (juce::Graphics& g, const juce::Image& image, const juce::RectangleList<int>& ink, juce::Point<int> at);
} // namespace talvery::ui
