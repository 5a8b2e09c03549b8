#include "editor/Obsidian.h"

#include "editor/Brand.h"
#include "editor/HaloAssets.h"
#include "editor/TransformedImage.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace talvery::ui
{
namespace
{
    const juce::Rectangle<int> haloArea { 0, 0, 1280, 749 };

    juce::Colour rgb (std::uint32_t value) { return juce::Colour (0xff000000 | value); }

    float wave (double t, double period, double offset = 0.0)
    {
        return static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * std::fmod (t, period) / period + offset));
    }

    // An enlargement of an ARGB picture: target pixel (x, y) shows source
    // pixel (columns[x], rows[y]). Neighbours showing one source pixel form a
    // run: each run's pixel is read once and stored four at a time into a
    // row with room at its end for the last store's spill.
    class Enlargement
    {
    public:
        Enlargement (const std::vector<int>& columnMap, const std::vector<int>& rowMap)
            : rows (rowMap), row (columnMap.size() * 4 + 16)
        {
            for (const auto column : columnMap)
            {
                if (runs.empty() || runs.back().first != column)
                    runs.emplace_back (column, 0);
                ++runs.back().second;
            }
        }

        // Target row `y` of the enlargement (its width in words, and a spill).
        const juce::uint8* line (const juce::Image::BitmapData& from, int y)
        {
            const auto sourceRow = rows[static_cast<size_t> (y)];

            if (sourceRow == builtRow)
                return row.data();

            const auto* sourceLine = from.getLinePointer (sourceRow);
            auto* out = row.data();

            for (const auto& [column, count] : runs)
            {
                std::int32_t word;
                std::memcpy (&word, sourceLine + column * 4, 4);
                const auto value = _mm_set1_epi32 (word);

                for (int k = 0; k < count; k += 4)
                    _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + 4 * k), value);

                out += 4 * count;
            }

            builtRow = sourceRow;
            return row.data();
        }

    private:
        const std::vector<int>& rows;
        std::vector<std::pair<int, int>> runs;
        std::vector<juce::uint8> row;
        int builtRow = -1;
    };

    // The enlargement into an image of its size. Both images ARGB.
    void fillByMap (const juce::Image& source, juce::Image& target, const std::vector<int>& columns,
                    const std::vector<int>& rows)
    {
        const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to (target, juce::Image::BitmapData::writeOnly);
        jassert (from.pixelStride == 4 && to.pixelStride == 4 && static_cast<int> (columns.size()) == to.width
                 && static_cast<int> (rows.size()) == to.height);
        Enlargement enlargement (columns, rows);

        for (int y = 0; y < to.height; ++y)
            std::memcpy (to.getLinePointer (y), enlargement.line (from, y), static_cast<size_t> (to.width) * 4);
    }

    // The enlargement, opaque, written straight into the window's pixels
    // with its top left at `target.at`, inside the clip: what copying the
    // enlarged image there gives, without the image.
    void enlargeInto (const juce::Image& source, const StraightTarget& target, const std::vector<int>& columns,
                      const std::vector<int>& rows)
    {
        const auto area = juce::Rectangle<int> (target.at.x, target.at.y, static_cast<int> (columns.size()),
                                                static_cast<int> (rows.size()))
                              .getIntersection (target.pixels.getBounds());
        juce::RectangleList<int> parts (target.clip);
        parts.clipTo (area);

        if (parts.isEmpty())
            return;

        const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to (target.pixels, juce::Image::BitmapData::readWrite);
        jassert (from.pixelStride == 4 && to.pixelStride == 4);
        Enlargement enlargement (columns, rows);
        const auto bounds = parts.getBounds();

        for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
        {
            const juce::uint8* line = nullptr;

            for (const auto& part : parts)
            {
                if (y < part.getY() || y >= part.getBottom())
                    continue;

                if (line == nullptr)
                    line = enlargement.line (from, y - target.at.y);

                std::memcpy (to.getPixelPointer (part.getX(), y), line + (part.getX() - target.at.x) * 4,
                             static_cast<size_t> (part.getWidth()) * 4);
            }
        }
    }

    // The canvas halo's 4 x 4 blocks of low-resolution pixels.
    const std::vector<int>& blocksAlong (int length)
    {
        static const auto make = [] (int n) {
            std::vector<int> indices (static_cast<size_t> (n));
            for (int i = 0; i < n; ++i)
                indices[static_cast<size_t> (i)] = i / 4;
            return indices;
        };
        static const std::vector<int> columns = make (haloArea.getWidth()), rows = make (haloArea.getHeight());
        return length == haloArea.getWidth() ? columns : rows;
    }

    bool isWholePixelShift (const juce::AffineTransform& t) noexcept
    {
        return t.isOnlyTranslation() && t.getTranslationX() == std::floor (t.getTranslationX())
            && t.getTranslationY() == std::floor (t.getTranslationY());
    }
} // namespace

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
    paint (g, {}, time, level, motion, home, haloTime, intensity);
}

void ObsidianArtwork::paint (juce::Graphics& g, const juce::AffineTransform& canvas, double time, float level, int motion,
                             bool home, double haloTime, float intensity)
{
    const auto skin = skinOf (detail::selectedSkin);
    const auto prototype = skin == SkinId::prototype;
    const auto c = [] (int role) { return skinColour (role); };

    // 1, 2
    const auto i = std::isfinite (intensity) ? juce::jlimit (0.0f, 1.3f, intensity) : 0.0f;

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

    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (canvas);

    // 3-5 The line under the header, the brand glow and the wordmark: the
    // same every tick, kept and blended again over the moving halo.
    const auto line = c (4).withAlpha (0.5f);
    const auto brandAccent = (prototype ? rgb (0x17464b) : c (10).interpolatedWith (c (0), 0.38f)).withAlpha (0.35f);
    juce::ColourGradient wordmark (prototype ? rgb (0x91e3e9) : c (7), 110.0f, 32.0f,
                                   prototype ? rgb (0xafa7ed) : c (7).interpolatedWith (c (8), 0.5f), 257.0f, 54.0f, false);
    wordmark.addColour (0.38, prototype ? rgb (0xe0f4ef) : c (5).interpolatedWith (c (7), 0.28f));
    wordmark.addColour (0.66, prototype ? rgb (0x7ed5df) : c (7));
    const juce::Rectangle<float> wordmarkArea (110.0f, 22.0f, 162.0f, 38.0f);

    KeptOperations::Key brand;
    brand.add (line);
    brand.add (brandAccent);

    for (int k = 0; k < wordmark.getNumColours(); ++k)
    {
        brand.add (wordmark.getColour (k));
        brand.add (static_cast<float> (wordmark.getColourPosition (k)));
    }

    juce::GlyphArrangement glyphs;
    keptBrand.draw (
        g, brand,
        [&] {
            glyphs.clear();
            layOutLine (glyphs, wordmarkFont, "Talvery", wordmarkArea, juce::Justification::centredLeft);
            return KeptOperations::Prepared { 2 + glyphs.getNumGlyphs(), { 10.0f, 2.0f, 1240.0f, 92.0f } };
        },
        [&] (juce::Graphics& to, int op) {
            if (op == 0)
            {
                to.setColour (line);
                to.fillRect (34.0f, 91.0f, 1212.0f, 1.0f);
            }
            else if (op == 1)
            {
                to.setGradientFill (juce::ColourGradient (brandAccent, 68.0f, 37.0f, juce::Colours::transparentBlack, 160.0f, 75.0f, true));
                to.fillRect (12.0f, 4.0f, 260.0f, 78.0f);
            }
            else
            {
                to.setGradientFill (wordmark);
                glyphs.getGlyph (op - 2).draw (to);
            }
        });
    g.setFont (wordmarkFont);

    // 6
    text (g, "OBSIDIAN / VOICE INSTRUMENT", { 111.0f, 61.0f, 184.0f, 15.0f }, 9.5f, c (7), juce::Justification::centredLeft);

    // 7 The strings of Home and their pulses.
    stringsDrawn = 0;
    pulseDotsDrawn = 0;

    if (! home)
        return;

    static constexpr int roles[] { 7, 8, 7 };
    static constexpr double periods[] { 8.0, 11.0, 14.0 };
    static constexpr double offsets[] { 0.0, 0.33, 0.66 };

    for (size_t s = 0; s < 3; ++s)
    {
        // A string stays where it is: kept.
        const auto colour = c (roles[s]);
        KeptOperations::Key still;
        still.add (static_cast<int> (s));
        still.add (colour);
        keptStrings.draw (g, strings[s].getBounds().expanded (2.0f), still, 1, [&] (juce::Graphics& to, int) {
            to.setColour (colour.withAlpha (0.12f));
            to.strokePath (strings[s], juce::PathStrokeType (0.7f));
        });
        ++stringsDrawn;

        if (motion != 0 || ! std::isfinite (time))
            continue;

        const auto position = time / periods[s] + offsets[s];
        const auto p = static_cast<float> (position - std::floor (position));
        // A fraction just below 1 can round to 1.0f, where the sine dips below 0.
        const auto envelope = juce::jmax (0.0f, std::sin (juce::MathConstants<float>::pi * p));
        const auto brightness = 0.62f + 0.2f * (std::isfinite (level) ? level : 0.0f);
        const auto length = strings[s].getLength (juce::AffineTransform(), 0.6f);

        for (int j = 23; j >= 0; --j)
        {
            const auto q = p - 0.006f * static_cast<float> (j);

            if (q < 0.0f)
                continue;

            const auto point = strings[s].getPointAlongPath (q * length, juce::AffineTransform(), 0.6f);
            const auto a = envelope * brightness * (1.0f - static_cast<float> (j) / 24.0f);
            g.setColour (colour.withAlpha (0.16f * a));
            g.fillEllipse (juce::Rectangle<float> (10.0f, 6.0f).withCentre (point));
            g.setColour (colour.withAlpha (a));
            g.fillEllipse (juce::Rectangle<float> (2.4f, 2.0f).withCentre (point));
            ++pulseDotsDrawn;
        }
    }
}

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

    if (! lowRes.isValid())
        lowRes = juce::Image (juce::Image::ARGB, 320, 188, false); // opaque: the base covers it

    if (skinNumber != renderedSkin || t != renderedTime || intensity != renderedIntensity || home != renderedHome
        || renders == 0)
    {
        const auto& assets = haloAssets (skinNumber);
        const auto i = intensity;
        {
            juce::Graphics low (lowRes);
            drawImagePart (low, assets.base, assets.base.getBounds(), {});
            low.addTransform (juce::AffineTransform::scale (0.25f));

            const auto s17 = wave (t, 17.0);
            const auto c13 = 0.5f + 0.5f * static_cast<float> (std::cos (juce::MathConstants<double>::twoPi * std::fmod (t, 13.0) / 13.0));
            const auto s21 = wave (t, 21.0), s26 = wave (t, 26.0), s15 = wave (t, 15.0, 0.42);
            const auto k = home ? i : 0.76f * i;

            struct Glow
            {
                float rx, ry, angle, x, y, opacity;
            };

            const Glow glows[] {
                { 580.0f, 475.0f, -0.13f, 660.0f + 16.0f * s17, 427.0f, k * (0.19f + 0.04f * c13) },
                { 355.0f, 193.0f, -0.65f, 496.0f - 26.0f * s17, 365.0f + 12.0f * c13, k * (0.19f + 0.035f * c13) },
                { 690.0f, 118.0f, -0.14f, 320.0f + 60.0f * s21, 668.0f + 14.0f * s26, 0.14f * k },
                { 463.0f, 53.0f, -0.18f, 470.0f - 54.0f * s15, 668.0f + 12.0f * s15, 0.095f * k },
                { 280.0f, 565.0f, 0.19f, 1104.0f, 475.0f, 0.12f * i },
                { 385.0f, 84.0f, -0.13f, 215.0f + 22.0f * s17, 76.0f, 0.15f * i },
            };

            // The renderer's quarter scale, composed as it composes it.
            const auto quarter = juce::AffineTransform::scale (0.25f).translated (0.0f, 0.0f);

            for (size_t n = 0; n < 6; ++n)
            {
                const auto& glow = glows[n];
                spriteOpacities[n] = glow.opacity;
                const auto placed = juce::AffineTransform::translation (-64.0f, -64.0f)
                                        .scaled (glow.rx / 64.0f, glow.ry / 64.0f)
                                        .rotated (glow.angle)
                                        .translated (glow.x, glow.y);
                const auto opacity = juce::jlimit (0.0f, 1.0f, glow.opacity);
                const auto alpha = juce::Colours::black.withAlpha (opacity).getAlpha();

                // Glow 4 neither moves nor breathes: what it blends is kept per skin and intensity.
                if (n == 4 && ! glowsByRenderer && prepareFixedGlow (assets.sprites[n], placed.followedBy (quarter), alpha, skinNumber))
                {
                    juce::Graphics plain (lowRes);
                    drawInk (plain, fixedGlow.image, fixedGlow.ink, {});
                    continue;
                }

                // Drawn straight into the pixels, skipping the sprite's transparent corners.
                if (glowsByRenderer
                    || ! blendImageTransformed (lowRes, assets.sprites[n], placed.followedBy (quarter), alpha, lowRes.getBounds()))
                {
                    low.setOpacity (opacity);
                    low.drawImageTransformed (assets.sprites[n], placed);
                }
            }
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
    const auto drawCanvasHalo = [&] {
        g.addTransform (canvas);

        if (g.reduceClipRegion (haloArea))
        {
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.setOpacity (1.0f);

            // Each low-resolution pixel becomes a 4 x 4 block.
            if (const auto target = straightTarget (g, {}))
                enlargeInto (lowRes, *target, blocksAlong (haloArea.getWidth()), blocksAlong (haloArea.getHeight()));
            else
                drawImagePart (g, haloImage(), haloArea, {});
        }
    };

    if (isWholePixelShift (pixels) || ! prepareWindowHalo (pixels))
    {
        juce::Graphics::ScopedSaveState saved (g);
        drawCanvasHalo();
        return;
    }

    const auto area = windowHalo.area;
    {
        juce::Graphics::ScopedSaveState saved (g);

        if (k != 1.0f)
            g.addTransform (juce::AffineTransform::scale (1.0f / k));

        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.setOpacity (1.0f);

        if (const auto target = straightTarget (g, area.getPosition()))
            enlargeInto (lowRes, *target, windowHalo.columns, windowHalo.rows);
        else
            drawImagePart (g, windowHaloImage(), { area.getWidth(), area.getHeight() }, area.getPosition());
    }

    // The pixels the halo's edges cross only in part: drawn as before.
    if (area != haloArea.toFloat().transformedBy (pixels).getSmallestIntegerContainer())
    {
        juce::Graphics::ScopedSaveState saved (g);

        if (k != 1.0f)
            g.addTransform (juce::AffineTransform::scale (1.0f / k));

        g.excludeClipRegion (area);

        if (k != 1.0f)
            g.addTransform (juce::AffineTransform::scale (k));

        drawCanvasHalo();
    }
}

const juce::Image& ObsidianArtwork::haloImage()
{
    if (haloFilledFrom != renders && lowRes.isValid())
    {
        if (! halo.isValid())
            halo = juce::Image (juce::Image::ARGB, haloArea.getWidth(), haloArea.getHeight(), false);

        fillByMap (lowRes, halo, blocksAlong (haloArea.getWidth()), blocksAlong (haloArea.getHeight()));
        haloFilledFrom = renders;
    }

    return halo;
}

const juce::Image& ObsidianArtwork::windowHaloImage()
{
    if (windowHalo.image.isValid() && windowHalo.filledFrom != renders && lowRes.isValid())
    {
        fillByMap (lowRes, windowHalo.image, windowHalo.columns, windowHalo.rows);
        windowHalo.filledFrom = renders;
        ++windowHaloFills;
    }

    return windowHalo.image;
}

juce::Rectangle<int> ObsidianArtwork::haloCover (juce::Graphics& g, const juce::AffineTransform& canvas, float intensity)
{
    const auto i = std::isfinite (intensity) ? juce::jlimit (0.0f, 1.3f, intensity) : 0.0f;

    if (i == 0.0f || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
        return {};

    if (isWholePixelShift (canvas))
        return haloArea + juce::Point<int> (static_cast<int> (canvas.getTranslationX()), static_cast<int> (canvas.getTranslationY()));

    return prepareWindowHalo (canvas) ? windowHalo.area : juce::Rectangle<int>();
}

bool ObsidianArtwork::prepareFixedGlow (const juce::Image& sprite, const juce::AffineTransform& placed, int alpha,
                                        std::int32_t skin)
{
    if (fixedGlow.image.isValid() && fixedGlow.skin == skin && fixedGlow.alpha == alpha)
        return true;

    // Blended onto nothing, each pixel holds exactly what the sprite adds to a
    // picture under it.
    fixedGlow.image = juce::Image (juce::Image::ARGB, lowRes.getWidth(), lowRes.getHeight(), true);

    if (! blendImageTransformed (fixedGlow.image, sprite, placed, alpha, fixedGlow.image.getBounds()))
    {
        fixedGlow.image = {};
        return false;
    }

    fixedGlow.ink = inkBands (fixedGlow.image);
    fixedGlow.skin = skin;
    fixedGlow.alpha = alpha;
    return true;
}

bool ObsidianArtwork::prepareWindowHalo (const juce::AffineTransform& pixels)
{
    if (windowHalo.image.isValid() && windowHalo.canvas == pixels)
        return true;

    windowHalo.canvas = pixels;
    windowHalo.image = {};
    windowHalo.filledFrom = -1;

    const auto outer = haloArea.toFloat().transformedBy (pixels).getSmallestIntegerContainer();

    if (pixels.mat01 != 0.0f || pixels.mat10 != 0.0f || outer.isEmpty() || outer.getX() < 0 || outer.getY() < 0)
        return false;

    // Which low-resolution pixel each window pixel shows is what the
    // renderer's own fill of the canvas halo picks: a picture of pixel
    // numbers drawn the way the halo is drawn tells it, once per size. Its
    // alpha tells the pixels the halo covers whole.
    juce::Image numbers (juce::Image::RGB, haloArea.getWidth(), haloArea.getHeight(), false);
    {
        juce::Image::BitmapData data (numbers, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < data.height; ++y)
            for (int x = 0; x < data.width; ++x)
            {
                auto* pixel = data.getPixelPointer (x, y);
                const auto column = x / 4;
                juce::PixelRGB rgb;
                rgb.setARGB (255, static_cast<juce::uint8> (column & 0xff), static_cast<juce::uint8> (y / 4),
                             static_cast<juce::uint8> (column >> 8));
                *reinterpret_cast<juce::PixelRGB*> (pixel) = rgb;
            }
    }

    juce::Image shown (juce::Image::ARGB, outer.getRight(), outer.getBottom(), true);
    {
        juce::Graphics g (shown);
        g.addTransform (pixels);
        g.reduceClipRegion (haloArea);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImageAt (numbers, 0, 0);
    }

    const juce::Image::BitmapData data (shown, juce::Image::BitmapData::readOnly);
    const auto whole = [&] (int x, int y) { return data.getPixelColour (x, y).getAlpha() == 255; };
    const auto middleX = outer.getCentreX(), middleY = outer.getCentreY();
    auto left = outer.getX(), right = outer.getRight(), top = outer.getY(), bottom = outer.getBottom();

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

    for (int x = left; x < right; ++x)
    {
        const auto c = data.getPixelColour (x, middleY);
        windowHalo.columns[static_cast<size_t> (x - left)] = c.getRed() | (c.getBlue() << 8);
    }

    for (int y = top; y < bottom; ++y)
        windowHalo.rows[static_cast<size_t> (y - top)] = data.getPixelColour (middleX, y).getGreen();

    windowHalo.image = juce::Image (juce::Image::ARGB, right - left, bottom - top, false);
    return true;
}

void ObsidianArtwork::drawObsidianBase (juce::Graphics& g, SkinId skin)
{
    drawObsidianBackground (g, static_cast<int> (skin));
}

} // namespace talvery::ui
