/*
 * Builds and draws the Voice Chase mouth, and maps levels onto ten colour themes. A 384 x 128
 * sheet of three poses is cut into three 128 x 128 frames at slots 0, 12 and 24. The eleven frames
 * between each neighbouring pair are made by morph, which bends each column along six key rows and
 * cross-fades the two source poses, giving 25 frames indexed by openness. The brand sheet's frames
 * are built lazily, once, behind a function-local static. drawBreakMouth picks a frame from
 * openness, mirrors and tilts it by heading, and draws it centred in its area.
 */
#include "game/BreakArt.h"

#include <TalveryBrand.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvery::ui
{
namespace
{
// Forces the alpha byte to full, so every theme colour is opaque whatever the top byte of rgb.
constexpr juce::uint32 opaque (juce::uint32 rgb) { return 0xff000000u | rgb; }

// Indexed by gameTheme as (level - 1) % 10. Each entry's three colours fill c0, c1 and c2 in that
// order.
const std::array<GameTheme, 10> themes { {
    { "OPAL OVERTURE", juce::Colour (opaque (0x94E2E5)), juce::Colour (opaque (0xB4A5E4)), juce::Colour (opaque (0x0B1D24)) },
    { "SATELLITE GLASS", juce::Colour (opaque (0xB9DBE4)), juce::Colour (opaque (0x879FDF)), juce::Colour (opaque (0x101E2B)) },
    { "TIDAL GARDEN", juce::Colour (opaque (0x89DCCC)), juce::Colour (opaque (0xC1B1E7)), juce::Colour (opaque (0x0B2427)) },
    { "IRIS CIRCUIT", juce::Colour (opaque (0xBAB2E4)), juce::Colour (opaque (0x8AD6DE)), juce::Colour (opaque (0x181B2C)) },
    { "PEARL ECHO", juce::Colour (opaque (0xC7E4DA)), juce::Colour (opaque (0xB4B3DE)), juce::Colour (opaque (0x122322)) },
    { "LUNAR CURRENT", juce::Colour (opaque (0x8DD7DE)), juce::Colour (opaque (0xA6BFE5)), juce::Colour (opaque (0x0B202A)) },
    { "PETROL HORIZON", juce::Colour (opaque (0x9FCFE2)), juce::Colour (opaque (0xC5B7E8)), juce::Colour (opaque (0x0D202B)) },
    { "PRISM RUNNER", juce::Colour (opaque (0xC1B5E8)), juce::Colour (opaque (0x82D5D1)), juce::Colour (opaque (0x181D2C)) },
    { "OPAL AFTERGLOW", juce::Colour (opaque (0xA0DFDB)), juce::Colour (opaque (0xC2C5E1)), juce::Colour (opaque (0x0B2429)) },
    { "OBSIDIAN RETURN", juce::Colour (opaque (0xD2E9E2)), juce::Colour (opaque (0x9DBAE4)), juce::Colour (opaque (0x14222A)) },
} };

// p + (q - p) * weight / 256 on a packed pixel, two 8-bit channels at a time.
inline std::uint32_t blend (std::uint32_t p, std::uint32_t q, std::uint32_t weight) noexcept
{
    // Weights run 0..256, so keep + weight is always 256 and the >> 8 divides by exactly the
    // total. Weight 0 returns p and weight 256 returns q.
    const auto keep = 256u - weight;
    // Two channels sit in separate 16-bit lanes. Each lane's sum stays at most 255 * 256 = 65280,
    // below 2^16, so one lane never spills into the other.
    const auto low = (((p & 0x00ff00ffu) * keep + (q & 0x00ff00ffu) * weight) >> 8) & 0x00ff00ffu;
    // The other two channels are shifted down first so their sums also fit. Masking the high byte
    // of each lane then divides by 256 and puts the result back in its original position.
    const auto high = (((p & 0xff00ff00u) >> 8) * keep + ((q & 0xff00ff00u) >> 8) * weight) & 0xff00ff00u;
    return low | high;
}

// Column x of `image` between row floor(y) and the next, rows clamped to 0..126.
inline std::uint32_t sampleColumn (const juce::Image::BitmapData& image, int x, float y) noexcept
{
    // Rows are clamped to 0..126 so that row + 1 stays inside the frame. For example, y = 40.25
    // reads rows 40 and 41 with a weight of 64 toward row 41.
    const auto below = std::floor (y);
    const auto row = std::clamp (static_cast<int> (below), 0, breakMouth::frameSize - 2);
    const auto weight = static_cast<std::uint32_t> ((y - below) * 256.0f);
    const auto* upper = reinterpret_cast<const std::uint32_t*> (image.getPixelPointer (x, row));
    const auto* lower = reinterpret_cast<const std::uint32_t*> (image.getPixelPointer (x, row + 1));
    // std::min keeps the weight inside blend's 0..256 range.
    return blend (*upper, *lower, std::min (weight, 256u));
}

// Copies the 128 x 128 square whose left edge is column `left`, one line at a time. The sheet must
// already be ARGB, since each line is copied as 128 packed 32-bit pixels.
juce::Image crop (const juce::Image& sheet, int left)
{
    juce::Image frame (juce::Image::ARGB, breakMouth::frameSize, breakMouth::frameSize, false);
    const juce::Image::BitmapData from (sheet, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (frame, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < breakMouth::frameSize; ++y)
        std::memcpy (to.getLinePointer (y), from.getPixelPointer (left, y),
                     static_cast<size_t> (breakMouth::frameSize) * sizeof (std::uint32_t));
    return frame;
}

// Building this object builds the brand frames. expressions() holds one as a static, so that work
// happens on the first call only.
struct BrandFrames
{
    BrandFrames()
    {
        // Brings the image leak counters to life before these frames, so they
        // outlive them and see every frame released at exit.
        juce::Image warmUp (juce::Image::ARGB, 1, 1, true);
        // The brand sheet is loaded through the image cache. If its size is not 384 x 128, every
        // frame stays empty and nothing is drawn.
        frames = breakMouth::expressions (
            juce::ImageCache::getFromMemory (TalveryBrand::voicechasemouthv1_png, TalveryBrand::voicechasemouthv1_pngSize));
    }

    breakMouth::Frames frames;
};
} // namespace

const GameTheme& gameTheme (int level)
{
    // Levels below 1 use the first theme. Level 11 gives (11 - 1) % 10 = 0, the first theme again.
    return themes[static_cast<size_t> ((std::max (level, 1) - 1) % 10)];
}

namespace breakMouth
{
    const Frames& expressions()
    {
        // Initialised on the first call and kept until exit. The language guarantees a
        // function-local static is initialised only once.
        static const BrandFrames brand;
        return brand.frames;
    }

    Frames expressions (const juce::Image& sheet)
    {
        Frames frames;
        // Any other size returns 25 invalid images, which drawBreakMouth skips.
        if (! sheet.isValid() || sheet.getWidth() != sheetWidth || sheet.getHeight() != frameSize)
            return frames;

        const auto argb = sheet.convertedToFormat (juce::Image::ARGB);
        // The closed, half-open and open poses come from columns 0, 128 and 256 and land at frames
        // 0, 12 and 24.
        for (int pose = 0; pose < 3; ++pose)
            frames[static_cast<size_t> (pose * 12)] = crop (argb, pose * frameSize);
        for (int k = 1; k <= 11; ++k)
        {
            // Frame k lies k/12 of the way from closed to half open, and frame 12 + k the same
            // fraction from half open to open. For example, k = 6 gives t = 0.5.
            const auto t = static_cast<float> (k) / 12.0f;
            frames[static_cast<size_t> (k)] = morph (frames[0], frames[12], 0, t);
            frames[static_cast<size_t> (12 + k)] = morph (frames[12], frames[24], 1, t);
        }
        return frames;
    }

    juce::Image morph (juce::Image a, juce::Image b, unsigned long segment, float t)
    {
        juce::Image result (juce::Image::ARGB, frameSize, frameSize, false);
        // A segment above 1 would read past poseRows. That, or a wrong image size, yields a fully
        // transparent frame.
        if (segment > 1 || a.getWidth() != frameSize || a.getHeight() != frameSize || b.getWidth() != frameSize
            || b.getHeight() != frameSize)
        {
            result.clear (result.getBounds());
            return result;
        }

        // The images are taken by value, so these conversions replace only the local copies.
        a = a.convertedToFormat (juce::Image::ARGB);
        b = b.convertedToFormat (juce::Image::ARGB);
        const juce::Image::BitmapData from (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData into (b, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);

        const auto& pose0 = poseRows[0];
        const auto& first = poseRows[segment];
        const auto& second = poseRows[segment + 1];
        // t in 0..1 becomes a cross-fade weight of 0..256 toward b.
        const auto mix = static_cast<std::uint32_t> (t * 256.0f);
        constexpr auto pi = juce::MathConstants<float>::pi;

        for (int x = 0; x < frameSize; ++x)
        {
            // u is 0.3 at the edge columns and close to 1.0 at the centre column. The deformation
            // is therefore strongest mid-mouth, and the edges stay nearer the closed pose.
            const auto u = 0.3f + 0.7f * std::sin (static_cast<float> (x) * pi / 127.0f);
            std::array<float, 6> keyA {}, keyB {}, keys {};
            for (size_t j = 0; j < 6; ++j)
            {
                // keyA holds the six key rows of pose `segment` at this column, keyB those of pose
                // segment + 1, and keys the output's rows at progress t.
                keyA[j] = std::lerp (pose0[j], first[j], u);
                keyB[j] = std::lerp (pose0[j], second[j], u);
                keys[j] = std::lerp (keyA[j], keyB[j], t);
            }

            // Each output row in band j is mapped by its fraction within keys[j-1]..keys[j] to the
            // same fraction of that band in each source. For segment 0 at the centre column and t
            // = 0.5, key row 2 sits at lerp(61, 55, 0.5) = 58, so output row 58 samples row 61 of
            // a and row 55 of b.
            for (size_t j = 1; j < 6; ++j)
            {
                const auto top = static_cast<int> (std::ceil (keys[j - 1]));
                // The last band runs to the bottom edge so that row 127 is filled; with the
                // ceiling of 127 alone it would be excluded.
                const auto end = j == 5 ? frameSize : static_cast<int> (std::ceil (keys[j]));
                const auto span = keys[j] - keys[j - 1];
                for (int y = std::max (top, 0); y < std::min (end, frameSize); ++y)
                {
                    // A zero-height band would divide by zero, so f falls back to 0 and samples
                    // the band's top key row.
                    const auto f = span != 0.0f ? (static_cast<float> (y) - keys[j - 1]) / span : 0.0f;
                    const auto sampleA = sampleColumn (from, x, std::lerp (keyA[j - 1], keyA[j], f));
                    const auto sampleB = sampleColumn (into, x, std::lerp (keyB[j - 1], keyB[j], f));
                    *reinterpret_cast<std::uint32_t*> (out.getPixelPointer (x, y)) = blend (sampleA, sampleB, std::min (mix, 256u));
                }
            }
        }
        return result;
    }
} // namespace breakMouth

void drawBreakMouth (juce::Graphics& g, juce::Rectangle<float> area, float openness, float angle, float opacity)
{
    drawBreakMouth (g, breakMouth::expressions(), area, openness, angle, opacity);
}

void drawBreakMouth (juce::Graphics& g, const breakMouth::Frames& frames, juce::Rectangle<float> area,
                     float openness, float angle, float opacity)
{
    const auto size = std::min (area.getWidth(), area.getHeight());
    // The negated comparisons also reject NaN, so a zero, negative or NaN size or opacity draws
    // nothing.
    if (! (size > 0.0f) || ! (opacity > 0.0f))
        return;
    // Openness is clamped and rounded onto 0..24. For example, 0.5 gives lround(12.0) = 12, the
    // half-open pose, and 1.0 gives frame 24.
    const auto index = static_cast<size_t> (std::lround (std::clamp (openness, 0.0f, 1.0f) * 24.0f));
    const auto& frame = frames[index];
    if (! frame.isValid())
        return;

    const auto half = static_cast<float> (breakMouth::frameSize) / 2.0f;
    const auto scale = size / static_cast<float> (breakMouth::frameSize);
    // A mouth heading left faces left; up and down tilt it.
    const auto mirror = std::cos (angle) < -0.5f ? -1.0f : 1.0f;
    // The frame is centred on the origin, then scaled to the square's side. It is flipped
    // horizontally when the heading is within 60 degrees of left. It is rotated by up to 0.48
    // radians from sin(angle), then moved to the area's centre.
    const auto transform = juce::AffineTransform::translation (-half, -half)
                               .scaled (scale * mirror, scale)
                               .rotated (0.48f * std::sin (angle))
                               .translated (area.getCentreX(), area.getCentreY());
    // Restores the previous opacity once drawing ends.
    juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (std::min (opacity, 1.0f));
    g.drawImageTransformed (frame, transform);
}
} // namespace talvery::ui
