#pragma once

// Pixel loops of the editor's own, on images it owns, in plain C++: a
// resampled picture blended into another (the halo's glows, the lens pad's
// turned orbits) and an enlargement by whole pixels (the halo at the
// window's pixels); and a component kept as a picture at the window's pixels.
// What reaches the window is drawn through juce::Graphics.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace talvery::ui
{
// Blends `source` (ARGB) through `transform` (source pixels to `target`
// pixels) into `target` (ARGB) at `alpha` (0 to 255): bilinear samples taken
// at pixel centres and blended as juce::Graphics draws an image at medium
// quality. Samples with no ink are passed over, so the cost follows the ink.
// The edges of the drawn area are not antialiased: a source whose outermost
// pixels are transparent draws what the renderer draws. A singular transform
// draws nothing. With `ink` (the source's `inkDistances`), the empty
// stretches of a source that is mostly transparent are passed over.
void blendTransformed (juce::Image& target, const juce::Image& source, const juce::AffineTransform& transform, int alpha,
                       const std::vector<std::uint8_t>* ink = nullptr);

// How far each pixel of an ARGB picture is from its nearest pixel with ink,
// in whole pixels in the larger of the two directions, at most 255.
std::vector<std::uint8_t> inkDistances (const juce::Image& image);

// Where an ARGB picture has ink: for each row, from its first pixel with ink
// to just past its last (empty for a row without ink).
std::vector<juce::Range<int>> inkRows (const juce::Image& image);

// Multiplies an ARGB picture by `opacity` as the renderer multiplies a run of
// pixels it draws at that opacity, so that drawing the result opaque blends
// what drawing the picture at the opacity blends. (The renderer takes the
// first pixel of each run one 256th stronger.)
void multiplyOpacity (juce::Image& image, float opacity);

// Ink by rows (as `inkRows` gives it) in bands of `rowsPerBand` rows: each
// band the smallest rectangle holding its ink, bands without ink left out.
std::vector<juce::Rectangle<int>> inkBands (const std::vector<juce::Range<int>>& rows, int rowsPerBand = 16);

// Draws only the `bands` (rectangles of its own pixels) of `image`, with its
// top left at (x, y). Where the rest is transparent this is what drawImageAt
// draws, since blending a transparent pixel changes nothing, at the cost of
// the ink alone.
void drawBands (juce::Graphics& g, const juce::Image& image, int x, int y, const std::vector<juce::Rectangle<int>>& bands);

// Fills `target` (RGB, columns.size() x rows.size()) so that its pixel
// (x, y) is the pixel (columns[x], rows[y]) of `source` (opaque ARGB).
void enlarge (const juce::Image& source, juce::Image& target, const std::vector<int>& columns, const std::vector<int>& rows);

// A component's picture kept at the window's pixels, for one painted over a
// moving background: drawn again only when it repaints itself (hover, state,
// text, skin), when its size, the pixels per unit or the fraction of a pixel
// it starts at change, and copied at a whole-pixel offset in between. While
// `live` answers true its picture follows a clock, and it is painted directly.
class WindowPixelCache final : public juce::CachedComponentImage
{
public:
    WindowPixelCache (juce::Component& owner, std::function<bool()> live);

    void paint (juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

private:
    juce::Component& owner;
    std::function<bool()> live;
    juce::Image image;
    juce::Point<float> phase;
    float scale = 0.0f;
    bool valid = false;
};
} // namespace talvery::ui
