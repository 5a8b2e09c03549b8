/*
 * Paints the window's obsidian artwork: the skin's base, an animated studio halo, a cached still
 * layer, and on Home the pulse dots along three strings. The halo is rendered into a 320 x 188
 * low-resolution image from the skin's assets and six blended glow sprites, and only when skin,
 * time, intensity or home change. When the canvas maps to window pixels without rotation or shear,
 * `prepareWindowHalo` works out once per transform which low-resolution pixel each window pixel
 * shows, and an opaque window-sized image is filled from those tables. Otherwise the
 * low-resolution image is drawn through the canvas as 4 x 4 blocks. The counters `stringsDrawn`,
 * `pulseDotsDrawn` and `renders` record what painting did.
 */
#include "editor/Obsidian.h"

#include "editor/Brand.h"
#include "editor/HaloAssets.h"
#include "editor/TransformedImage.h"

#include <cmath>
#include <cstring>

namespace talvery::ui
{
namespace
{
    // 320 x 188 blocks of 4 units would cover 1280 x 752, so this 749-unit height trims the last
    // row of blocks.
    const juce::Rectangle<int> haloArea { 0, 0, 1280, 749 };

    // Where the still layer draws: the brand glow, the wordmark and its line;
    // the header line; the strings. Only these parts of it are copied.
    const juce::Rectangle<float> stillArea { 10.0f, 2.0f, 1240.0f, 158.0f };
    // Each part lies inside `stillArea`: the brand glow with the wordmark and brand line, the
    // header line, and the three strings.
    const juce::Rectangle<float> stillParts[] { { 10.0f, 2.0f, 288.0f, 82.0f }, { 32.0f, 89.0f, 1216.0f, 5.0f },
                                                { 326.0f, 130.0f, 674.0f, 28.0f } };

    // Forces full alpha onto a 24-bit colour value.
    juce::Colour rgb (std::uint32_t value) { return juce::Colour (0xff000000 | value); }

    // A picture at a quarter of canvas resolution drawn over the halo area,
    // each of its pixels a 4 x 4 block; the area's last row of blocks is cut
    // at 749 units, its edge antialiased as the edge of a picture would be.
    void drawBlocks (juce::Graphics& g, const juce::Image& image)
    {
        // Clipping first means nothing is drawn when the halo area is off-screen. Low resampling
        // quality samples the nearest pixel, so each image pixel stays a hard 4 x 4 block.
        juce::Path area;
        area.addRectangle (haloArea.toFloat());

        if (g.reduceClipRegion (area))
        {
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.setOpacity (1.0f);
            g.drawImageTransformed (image, juce::AffineTransform::scale (4.0f));
        }
    }

    // `fmod` keeps the angle small for large times; `offset` is in radians. For example, t = 4.25
    // with period 17 gives sin(pi / 2) = 1.
    float wave (double t, double period, double offset = 0.0)
    {
        return static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * std::fmod (t, period) / period + offset));
    }
} // namespace

// The three strings are the same curve, each 5 units lower than the one before, from (330, 141 +
// dy) to (996, 140 + dy).
ObsidianArtwork::ObsidianArtwork()
    : typeface (brandTypeface()), wordmarkFont (typeface)
{
    wordmarkFont.setHeight (29.0f);

    for (int i = 0; i < 3; ++i)
    {
        const auto dy = 5.0f * static_cast<float> (i);
        strings[static_cast<size_t> (i)].startNewSubPath (330.0f, 141.0f + dy);
        strings[static_cast<size_t> (i)].cubicTo (520.0f, 134.0f + dy, 830.0f, 148.0f + dy, 996.0f, 140.0f + dy);
    }
}

void ObsidianArtwork::paint (juce::Graphics& g, double time, float level, int motion, bool home, double haloTime,
                             float intensity)
{
    // Without a canvas transform, canvas units are window units.
    paint (g, {}, time, level, motion, home, haloTime, intensity);
}

void ObsidianArtwork::paint (juce::Graphics& g, const juce::AffineTransform& canvas, double time, float level, int motion,
                             bool home, double haloTime, float intensity)
{
    const auto skin = skinOf (detail::selectedSkin);

    // The base, and the studio halo over it while the glow is on.
    const auto i = std::isfinite (intensity) ? juce::jlimit (0.0f, 1.3f, intensity) : 0.0f;

    // With the glow off only the base is drawn. Otherwise the base skips the halo area, which the
    // opaque halo then paints.
    if (i == 0.0f)
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.addTransform (canvas);
        drawObsidianBase (g, skin);
    }
    else
    {
        {
            juce::Graphics::ScopedSaveState saved (g);
            g.addTransform (canvas);
            g.excludeClipRegion (haloArea);
            drawObsidianBase (g, skin);
        }

        paintStudioHalo (g, canvas, skin, haloTime, home, i);
    }

    // The header line, the brand glow and lettering and the strings at rest: the same every
    // tick, one image over the moving halo.
    drawStill (g, canvas, home);

    // The pulses along the strings of Home.
    stringsDrawn = home ? 3 : 0;
    pulseDotsDrawn = 0;

    // Pulses move only on Home with motion 0 and a finite time.
    if (! home || motion != 0 || ! std::isfinite (time))
        return;

    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (canvas);

    static constexpr int roles[] { 7, 8, 7 };
    static constexpr double periods[] { 8.0, 11.0, 14.0 };
    static constexpr double offsets[] { 0.0, 0.33, 0.66 };

    for (size_t s = 0; s < 3; ++s)
    {
        const auto colour = skinColour (roles[s]);
        // `p` is the pulse head's place along the string, from 0 up to 1: time = 20 on string 1
        // gives 20 / 11 + 0.33 = 2.148, so p = 0.148. Each string loops at its own period, a third
        // of a cycle apart.
        const auto position = time / periods[s] + offsets[s];
        const auto p = static_cast<float> (position - std::floor (position));
        // A fraction just below 1 can round to 1.0f, where the sine dips below 0.
        const auto envelope = juce::jmax (0.0f, std::sin (juce::MathConstants<float>::pi * p));
        const auto brightness = 0.62f + 0.2f * (std::isfinite (level) ? level : 0.0f);
        const auto length = strings[s].getLength (juce::AffineTransform(), 0.6f);

        // 24 dots trail behind the head at steps of 0.006 of the path. Drawing j from 23 down to 0
        // puts the head on top; alpha falls linearly from full at the head to 1/24 at the tail.
        // Dots before the string's start are skipped, so an early pulse has a short tail.
        for (int j = 23; j >= 0; --j)
        {
            const auto q = p - 0.006f * static_cast<float> (j);

            if (q < 0.0f)
                continue;

            const auto point = strings[s].getPointAlongPath (q * length, juce::AffineTransform(), 0.6f);
            const auto a = envelope * brightness * (1.0f - static_cast<float> (j) / 24.0f);
            // Each dot is a faint 10 x 6 glow under a 2.4 x 2 core.
            g.setColour (colour.withAlpha (0.16f * a));
            g.fillEllipse (juce::Rectangle<float> (10.0f, 6.0f).withCentre (point));
            g.setColour (colour.withAlpha (a));
            g.fillEllipse (juce::Rectangle<float> (2.4f, 2.0f).withCentre (point));
            ++pulseDotsDrawn;
        }
    }
}

// Draws in canvas units; the caller sets the transform. The prototype skin uses fixed colours, and
// the other skins derive them from skin colour roles.
void ObsidianArtwork::paintStill (juce::Graphics& g, bool home)
{
    const auto prototype = skinOf (detail::selectedSkin) == SkinId::prototype;
    const auto c = [] (int role) { return skinColour (role); };

    // The line under the header.
    g.setColour (c (4).withAlpha (0.5f));
    g.fillRect (34.0f, 91.0f, 1212.0f, 1.0f);

    // The brand glow.
    const auto brandAccent = (prototype ? rgb (0x17464b) : c (10).interpolatedWith (c (0), 0.38f)).withAlpha (0.35f);
    // A radial gradient centred at (68, 37), fading to transparent by the distance to (160, 75).
    g.setGradientFill (juce::ColourGradient (brandAccent, 68.0f, 37.0f, juce::Colours::transparentBlack, 160.0f, 75.0f, true));
    g.fillRect (12.0f, 4.0f, 260.0f, 78.0f);

    // The wordmark.
    juce::ColourGradient wordmark (prototype ? rgb (0x91e3e9) : c (7), 110.0f, 32.0f,
                                   prototype ? rgb (0xafa7ed) : c (7).interpolatedWith (c (8), 0.5f), 257.0f, 54.0f, false);
    wordmark.addColour (0.38, prototype ? rgb (0xe0f4ef) : c (5).interpolatedWith (c (7), 0.28f));
    wordmark.addColour (0.66, prototype ? rgb (0x7ed5df) : c (7));
    juce::GlyphArrangement glyphs;
    layOutLine (glyphs, wordmarkFont, "Talvery", { 110.0f, 22.0f, 162.0f, 38.0f }, juce::Justification::centredLeft);
    g.setGradientFill (wordmark);
    glyphs.draw (g);

    // The brand line under the wordmark.
    text (g, "OBSIDIAN / VOICE INSTRUMENT", { 111.0f, 61.0f, 184.0f, 15.0f }, 9.5f, c (7), juce::Justification::centredLeft);

    // The strings of Home at rest.
    if (! home)
        return;

    static constexpr int roles[] { 7, 8, 7 };

    for (size_t s = 0; s < 3; ++s)
    {
        g.setColour (c (roles[s]).withAlpha (0.12f));
        g.strokePath (strings[s], juce::PathStrokeType (0.7f));
    }
}

// The cached image is keyed on the pixel transform, the skin and `home`. Any change redraws it,
// and otherwise every paint only copies it.
void ObsidianArtwork::drawStill (juce::Graphics& g, const juce::AffineTransform& canvas, bool home)
{
    // Window units are pixels scaled by k (a host's display scale).
    const auto k = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto pixels = canvas.scaled (k);
    const auto skin = static_cast<std::int32_t> (skinOf (detail::selectedSkin));

    if (! still.image.isValid() || still.pixels != pixels || still.skin != skin || still.home != home)
    {
        // Drawn with the window's pixel grid, so that a copy at a whole-pixel offset puts every edge where drawing it puts it.
        still.area = stillArea.transformedBy (pixels).getSmallestIntegerContainer();
        still.image = {};

        if (still.area.isEmpty())
            return;

        still.image = juce::Image (juce::Image::ARGB, still.area.getWidth(), still.area.getHeight(), true);
        still.pixels = pixels;
        still.skin = skin;
        still.home = home;
        juce::Graphics layer (still.image);
        layer.addTransform (pixels.translated (static_cast<float> (-still.area.getX()), static_cast<float> (-still.area.getY())));
        paintStill (layer, home);

        // Parts are turned into image-local pixel rectangles clipped to the image, so only those
        // bands are copied.
        still.parts.clear();

        for (const auto& part : stillParts)
            still.parts.push_back (part.transformedBy (pixels).getSmallestIntegerContainer().getIntersection (still.area)
                                   - still.area.getPosition());
    }

    juce::Graphics::ScopedSaveState saved (g);

    // Undoing the display scale lets the image be drawn at whole device pixels, one image pixel
    // per window pixel.
    if (k != 1.0f)
        g.addTransform (juce::AffineTransform::scale (1.0f / k));

    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (1.0f);
    drawBands (g, still.image, still.area.getX(), still.area.getY(), still.parts);
}

// The probe's saved state restores the clip, so checking the clip leaves `g` unchanged; nothing is
// done when the halo area is not visible.
void ObsidianArtwork::paintStudioHalo (juce::Graphics& g, const juce::AffineTransform& canvas, SkinId skin,
                                       double haloTime, bool home, float intensity)
{
    {
        juce::Graphics::ScopedSaveState probe (g);
        g.addTransform (canvas);

        if (! g.reduceClipRegion (haloArea))
            return;
    }

    const auto t = std::isfinite (haloTime) ? haloTime : 0.0;
    const auto skinNumber = static_cast<std::int32_t> (skinOf (static_cast<int> (skin)));

    // Allocated once and not cleared: each render copies the base's rows over it first, `to.width`
    // pixels of 4 bytes per row.
    if (! lowRes.isValid())
        lowRes = juce::Image (juce::Image::ARGB, 320, 188, false); // opaque: the base covers it

    // `renders == 0` forces the first render, even when the other keys happen to match their
    // initial values.
    if (skinNumber != renderedSkin || t != renderedTime || intensity != renderedIntensity || home != renderedHome
        || renders == 0)
    {
        const auto& assets = haloAssets (skinNumber);
        const auto i = intensity;
        {
            const juce::Image::BitmapData from (assets.base, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData to (lowRes, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < to.height; ++y)
                std::memcpy (to.getLinePointer (y), from.getLinePointer (y), static_cast<size_t> (to.width) * 4);
        }

        // The `s` values run from -1 to 1 and `c13` from 0 to 1; they drift glow centres and
        // opacities over periods of 13 to 26 time units.
        const auto s17 = wave (t, 17.0);
        const auto c13 = 0.5f + 0.5f * static_cast<float> (std::cos (juce::MathConstants<double>::twoPi * std::fmod (t, 13.0) / 13.0));
        const auto s21 = wave (t, 21.0), s26 = wave (t, 26.0), s15 = wave (t, 15.0, 0.42);
        // Off Home the four moving glows are dimmed to 76%; glows 4 and 5 use `i` either way.
        const auto k = home ? i : 0.76f * i;

        struct Glow
        {
            float rx, ry, angle, x, y, opacity;
        };

        // Per glow: x and y radii and rotation in radians, centre in canvas units, then opacity.
        const Glow glows[] {
            { 580.0f, 475.0f, -0.13f, 660.0f + 16.0f * s17, 427.0f, k * (0.19f + 0.04f * c13) },
            { 355.0f, 193.0f, -0.65f, 496.0f - 26.0f * s17, 365.0f + 12.0f * c13, k * (0.19f + 0.035f * c13) },
            { 690.0f, 118.0f, -0.14f, 320.0f + 60.0f * s21, 668.0f + 14.0f * s26, 0.14f * k },
            { 463.0f, 53.0f, -0.18f, 470.0f - 54.0f * s15, 668.0f + 12.0f * s15, 0.095f * k },
            { 280.0f, 565.0f, 0.19f, 1104.0f, 475.0f, 0.12f * i },
            { 385.0f, 84.0f, -0.13f, 215.0f + 22.0f * s17, 76.0f, 0.15f * i },
        };

        for (size_t n = 0; n < 6; ++n)
        {
            const auto& glow = glows[n];
            spriteOpacities[n] = glow.opacity;
            // Centres the 128-pixel sprite on its (64, 64), scales it to the glow's radii, rotates
            // it, moves it to the glow's centre, then scales by 0.25 into low-resolution pixels.
            // For glow 4, rx = 280 is a 4.375 scale and the centre lands at (276, 118.75).
            const auto placed = juce::AffineTransform::translation (-64.0f, -64.0f)
                                    .scaled (glow.rx / 64.0f, glow.ry / 64.0f)
                                    .rotated (glow.angle)
                                    .translated (glow.x, glow.y)
                                    .scaled (0.25f);
            // Opacity clamped to 0..1 becomes a 0..255 alpha byte.
            const auto alpha = juce::Colours::black.withAlpha (juce::jlimit (0.0f, 1.0f, glow.opacity)).getAlpha();

            // Glow 4 never moves and its opacity depends only on `i`, so its blend is cached in
            // `blendFixedGlow`.
            if (n == 4)
                blendFixedGlow (assets.sprites[n], placed, alpha, skinNumber);
            else
                blendTransformed (lowRes, assets.sprites[n], placed, alpha);
        }

        renderedSkin = skinNumber;
        renderedTime = t;
        renderedIntensity = intensity;
        renderedHome = home;
        ++renders;
    }

    // Window units are pixels scaled by k (a host's display scale).
    const auto k = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto pixels = canvas.scaled (k);

    // Without a usable window halo (rotation, shear, an edge left of or above the window, or no
    // whole pixel), the low-resolution halo is drawn through the canvas.
    if (! prepareWindowHalo (pixels))
    {
        juce::Graphics::ScopedSaveState saved (g);
        drawCanvasHalo (g, canvas);
        return;
    }

    // The window image is refilled only when `renders` has moved on since it was last filled.
    if (windowHalo.filledFrom != renders)
    {
        enlarge (lowRes, windowHalo.image, windowHalo.columns, windowHalo.rows);
        windowHalo.filledFrom = renders;
    }

    const auto area = windowHalo.area;
    {
        juce::Graphics::ScopedSaveState saved (g);

        if (k != 1.0f)
            g.addTransform (juce::AffineTransform::scale (1.0f / k));

        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.setOpacity (1.0f);
        // Opaque and drawn at whole pixels after undoing the scale, so it replaces the window's
        // pixels with no blending.
        g.drawImageAt (windowHalo.image, area.getX(), area.getY());
    }

    // The pixels the halo's edges cross only in part: drawn through the canvas.
    if (area != haloArea.toFloat().transformedBy (pixels).getSmallestIntegerContainer())
    {
        juce::Graphics::ScopedSaveState saved (g);

        if (k != 1.0f)
            g.addTransform (juce::AffineTransform::scale (1.0f / k));

        g.excludeClipRegion (area);

        if (k != 1.0f)
            g.addTransform (juce::AffineTransform::scale (k));

        drawCanvasHalo (g, canvas);
    }
}

// The cache key holds only skin and alpha, which is enough while the placement passed in stays the
// same, as glow 4's does.
void ObsidianArtwork::blendFixedGlow (const juce::Image& sprite, const juce::AffineTransform& placed, int alpha,
                                      std::int32_t skin)
{
    if (fixedGlow.skin != skin || fixedGlow.alpha != alpha)
    {
        // Blended onto nothing, each pixel holds exactly what the sprite adds to
        // a picture under it: blending it gives what blending the sprite gives.
        fixedGlow.image = juce::Image (juce::Image::ARGB, lowRes.getWidth(), lowRes.getHeight(), true);
        blendTransformed (fixedGlow.image, sprite, placed, alpha);
        // Rows of the cached image record where it has ink, so the blend below only touches those
        // ranges.
        fixedGlow.rows = inkRows (fixedGlow.image);

        fixedGlow.skin = skin;
        fixedGlow.alpha = alpha;
    }

    const juce::Image::BitmapData from (fixedGlow.image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (lowRes, juce::Image::BitmapData::readWrite);

    // Blends the cached pixels over `lowRes` row by row, only within each row's ink range.
    for (size_t y = 0; y < fixedGlow.rows.size(); ++y)
    {
        const auto* in = reinterpret_cast<const juce::PixelARGB*> (from.getLinePointer (static_cast<int> (y)));
        auto* out = reinterpret_cast<juce::PixelARGB*> (to.getLinePointer (static_cast<int> (y)));

        for (auto x = fixedGlow.rows[y].getStart(); x < fixedGlow.rows[y].getEnd(); ++x)
            out[x].blend (in[x]);
    }
}

// The low-resolution halo through the canvas, each of its pixels a 4 x 4 block.
void ObsidianArtwork::drawCanvasHalo (juce::Graphics& g, const juce::AffineTransform& canvas)
{
    g.addTransform (canvas);
    drawBlocks (g, lowRes);
}

// Returns the window pixels the opaque halo covers. It is empty when the glow is off, when the
// display scale is not 1, or when no window halo can be made. With a scale of 1 the canvas already
// is the pixel transform.
juce::Rectangle<int> ObsidianArtwork::haloCover (juce::Graphics& g, const juce::AffineTransform& canvas, float intensity)
{
    const auto i = std::isfinite (intensity) ? juce::jlimit (0.0f, 1.3f, intensity) : 0.0f;

    if (i == 0.0f || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
        return {};

    return prepareWindowHalo (canvas) ? windowHalo.area : juce::Rectangle<int>();
}

// Results are cached per transform, failures included, through `probed`.
bool ObsidianArtwork::prepareWindowHalo (const juce::AffineTransform& pixels)
{
    if (windowHalo.probed && windowHalo.canvas == pixels)
        return windowHalo.image.isValid();

    // What was made for another size goes.
    windowHalo = {};
    windowHalo.canvas = pixels;
    windowHalo.probed = true;

    const auto outer = haloArea.toFloat().transformedBy (pixels).getSmallestIntegerContainer();

    // Only scaling and translation are handled, and the halo must not start left of or above the
    // probe image's origin.
    if (pixels.mat01 != 0.0f || pixels.mat10 != 0.0f || outer.isEmpty() || outer.getX() < 0 || outer.getY() < 0)
        return false;

    // Which low-resolution pixel each window pixel shows is what the
    // renderer's own fill of the canvas halo picks: a picture of pixel
    // numbers drawn the way the halo is drawn tells it, once per size. Its
    // alpha tells the pixels the halo covers whole.
    juce::Image numbers (juce::Image::RGB, 320, 188, false);
    {
        juce::Image::BitmapData data (numbers, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < data.height; ++y)
            for (int x = 0; x < data.width; ++x)
                data.setPixelColour (x, y, juce::Colour (static_cast<juce::uint8> (x & 0xff), static_cast<juce::uint8> (y),
                                                         static_cast<juce::uint8> (x >> 8)));
    }

    // Transparent and as large as the halo's right and bottom edges, so a pixel with alpha 255 is
    // one the halo covers whole.
    juce::Image shown (juce::Image::ARGB, outer.getRight(), outer.getBottom(), true);
    {
        juce::Graphics g (shown);
        g.addTransform (pixels);
        drawBlocks (g, numbers);
    }

    const juce::Image::BitmapData data (shown, juce::Image::BitmapData::readOnly);
    const auto whole = [&] (int x, int y) { return data.getPixelColour (x, y).getAlpha() == 255; };
    const auto middleX = outer.getCentreX(), middleY = outer.getCentreY();
    auto left = outer.getX(), right = outer.getRight(), top = outer.getY(), bottom = outer.getBottom();

    // Scans inward along the middle row and column until a wholly covered pixel is found on each
    // side.
    while (left < right && ! whole (left, middleY))
        ++left;
    while (right > left && ! whole (right - 1, middleY))
        --right;
    while (top < bottom && ! whole (middleX, top))
        ++top;
    while (bottom > top && ! whole (middleX, bottom - 1))
        --bottom;

    if (right <= left || bottom <= top)
        return false;

    windowHalo.area = { left, top, right - left, bottom - top };
    windowHalo.columns.resize (static_cast<size_t> (right - left));
    windowHalo.rows.resize (static_cast<size_t> (bottom - top));

    // Decodes which low-resolution column each window column shows from red and blue on the middle
    // row, and each row from green on the middle column.
    for (int x = left; x < right; ++x)
    {
        const auto c = data.getPixelColour (x, middleY);
        windowHalo.columns[static_cast<size_t> (x - left)] = c.getRed() | (c.getBlue() << 8);
    }

    for (int y = top; y < bottom; ++y)
        windowHalo.rows[static_cast<size_t> (y - top)] = data.getPixelColour (middleX, y).getGreen();

    // Opaque: copying it sets the window's pixels without blending.
    windowHalo.image = juce::Image (juce::Image::RGB, right - left, bottom - top, false);
    return true;
}

// Hands the skin to the shared background drawing as its number.
void ObsidianArtwork::drawObsidianBase (juce::Graphics& g, SkinId skin)
{
    drawObsidianBackground (g, static_cast<int> (skin));
}

} // namespace talvery::ui
