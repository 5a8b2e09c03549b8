#pragma once

// Drawing pictures at a cost that follows their ink. The renderer resamples
// every pixel an image covers, and copies every pixel of an image, however
// much of it is transparent; the halo's glow sprites have transparent
// corners, the lens pad's layers transparent margins.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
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

// Where `g` would copy an opaque image with its top left at `at` (units of
// `g`): the software renderer's ARGB pixels, the rectangles of its clip and
// the pixel `at` falls on, for writing such a picture straight in. Empty
// where the renderer must draw it (another renderer, clip or pixel format, a
// transform it would resample through, less than full opacity).
struct StraightTarget
{
    juce::Image pixels;
    juce::RectangleList<int> clip;
    juce::Point<int> at;
};

std::optional<StraightTarget> straightTarget (juce::Graphics& g, juce::Point<int> at);

// Draws `image` at `at` (whole units of `g`) where `ink` (from `inkBands`)
// says it has ink, band by band: the pixels a copy of the whole image gives,
// without blending its transparent ones.
void drawInk (juce::Graphics& g, const juce::Image& image, const juce::RectangleList<int>& ink, juce::Point<int> at);

// What a few drawing operations add to any picture under them, kept at the
// window's pixels. Drawn alone onto nothing, an operation leaves in each pixel
// exactly what it blends onto any picture (the renderer's blend adds it and
// keeps the rest by its alpha), so blending the kept pixels, operation by
// operation in order, gives the picture drawing them gives. Operations are
// kept once drawn twice running with the same key at the same window pixels
// (each kept image is a copy of what they drew, under the same transform and
// clip bounds, which decide a path's edge pixels), and blended straight into
// the software renderer's pixels where its clip is a list of rectangles;
// otherwise, and the first time, they are drawn through `g`.
class KeptOperations
{
public:
    // Everything the operations' pixels follow from, besides the window's
    // pixel transform (which the key takes itself).
    struct Key
    {
        void add (float value) noexcept;
        void add (int value) noexcept;
        void add (juce::Colour colour) noexcept { add (static_cast<int> (colour.getARGB())); }
        void add (juce::Rectangle<float> r) noexcept;
        void add (const juce::String& text); // may allocate

        bool operator== (const Key& other) const noexcept;
        std::uint64_t hash() const noexcept;

        std::array<std::uint32_t, 48> words {};
        juce::String text;
        int size = 0;
        bool overflow = false; // too much to tell apart: never kept
    };

    explicit KeptOperations (size_t entriesKept = 256) : capacity (entriesKept) {}

    // Draws operations 0 to count - 1 in order (`operation` draws one; each
    // runs in a saved state of its own), all inside `area` (units of `g`).
    // True when kept pixels were blended.
    bool draw (juce::Graphics& g, juce::Rectangle<float> area, Key key, int count,
               const std::function<void (juce::Graphics&, int)>& operation);

    // The same where working out the operations costs: `prepare` is called
    // only when they are drawn, and tells how many there are and the area
    // they draw in. Operations whose ink reaches the area's edge are never
    // kept, so an area too small costs speed, never pixels.
    struct Prepared
    {
        int count = 0;
        juce::Rectangle<float> area;
    };

    bool draw (juce::Graphics& g, Key key, const std::function<Prepared()>& prepare,
               const std::function<void (juce::Graphics&, int)>& operation);

    int keptDraws = 0; // read by tests: draws that blended kept pixels
    int keeps = 0;     // read by tests: times operations were drawn to be kept

private:
    struct Kept
    {
        juce::Image image;
        juce::RectangleList<int> ink;
        juce::Point<int> at; // the window pixel of the image's top left
    };

    struct Entry
    {
        Key key;
        std::vector<Kept> operations;
        bool kept = false;
        bool keepable = true;
        std::uint64_t lastUse = 0;
    };

    size_t capacity;
    std::unordered_map<std::uint64_t, Entry> entries;
    std::uint64_t uses = 0;
    juce::Image scratch;
};
} // namespace talvery::ui
