/*
 * Draws four-byte ARGB images through an affine transform with bilinear sampling, finds where
 * their ink (any pixel whose 32-bit word is non-zero) lies, and keeps a component's painting as
 * one pixel-aligned picture. `inkDistances` builds a map that `blendTransformed` reads to jump
 * over blank runs, so the map must come from the same source image, which an assertion checks by
 * size. `inkRows` feeds `inkBands`, and `drawBands` paints only those inked rectangles.
 * `multiplyOpacity` and `enlarge` rework whole images, and `WindowPixelCache` repaints its one
 * image only after an invalidation or a change of scale, sub-pixel phase or size.
 */
#include "editor/TransformedImage.h"

#include <cmath>
#include <cstring>

namespace talvery::ui
{
namespace
{
    // Reads four bytes as one word through memcpy, so the pointer need not be aligned.
    std::uint32_t word (const juce::uint8* p) noexcept
    {
        std::uint32_t w;
        std::memcpy (&w, p, 4);
        return w;
    }

    // The weighted sum of up to four ARGB pixels, weights summing to 65536.
    juce::PixelARGB average (const juce::uint8* const* pixels, const std::uint32_t* weights, int count) noexcept
    {
        // Starting each channel at half of 65536 rounds the final shift by 16 to nearest instead
        // of down.
        std::uint32_t c[4] = { 0x8000, 0x8000, 0x8000, 0x8000 };

        for (int k = 0; k < count; ++k)
            for (int i = 0; i < 4; ++i)
                c[i] += weights[k] * pixels[k][i];

        std::uint8_t bytes[4];

        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<std::uint8_t> (c[i] >> 16);

        juce::PixelARGB p;
        std::memcpy (&p, bytes, 4);
        return p;
    }

    // The sample at source position (hx, hy) in 1/256 pixel, as the renderer
    // takes it at medium quality: bilinear inside, along the edge at the edges.
    juce::PixelARGB edgeSample (const juce::Image::BitmapData& from, int hx, int hy) noexcept
    {
        // Only reached for positions within half a pixel outside the interior, so lx and ly are at
        // least -1 and at most maxX and maxY.
        const auto maxX = from.width - 1, maxY = from.height - 1;
        const auto lx = hx >> 8, ly = hy >> 8;
        const auto fx = static_cast<std::uint32_t> (hx & 255), fy = static_cast<std::uint32_t> (hy & 255);
        const juce::uint8* pixels[2];
        std::uint32_t weights[2];

        // Column pair usable but row outside: interpolate across along the top row when ly is -1,
        // otherwise along the bottom row.
        if (lx >= 0 && lx < maxX)
        {
            pixels[0] = from.getPixelPointer (lx, ly < 0 ? 0 : maxY);
            pixels[1] = pixels[0] + 4;
            weights[0] = (256 - fx) << 8;
            weights[1] = fx << 8;
            return average (pixels, weights, 2);
        }

        // Row pair usable but column outside: interpolate down the left or right column.
        if (ly >= 0 && ly < maxY)
        {
            pixels[0] = from.getPixelPointer (lx < 0 ? 0 : maxX, ly);
            pixels[1] = pixels[0] + from.lineStride;
            weights[0] = (256 - fy) << 8;
            weights[1] = fy << 8;
            return average (pixels, weights, 2);
        }

        // Both axes outside means a corner, which takes the nearest pixel unblended.
        pixels[0] = from.getPixelPointer (juce::jlimit (0, maxX, lx), juce::jlimit (0, maxY, ly));
        weights[0] = 65536;
        return average (pixels, weights, 1);
    }

    // The interval of x (each bound may be infinite) where a + b x lies in [0, limit).
    void within (double a, double b, double limit, double& low, double& high) noexcept
    {
        // With no slope the interval is all or nothing; setting high below low marks it empty for
        // the caller.
        if (b == 0.0)
        {
            if (a < 0.0 || a >= limit)
                high = low - 1.0;
            return;
        }

        // A negative b reverses the bounds, hence the swap before narrowing low and high.
        auto x1 = -a / b, x2 = (limit - a) / b;

        if (x1 > x2)
            std::swap (x1, x2);

        low = std::max (low, x1);
        high = std::min (high, x2);
    }
} // namespace

// Returns, row by row, each pixel's distance in pixels to the nearest ink pixel, counting diagonal
// steps as 1 and saturating at 255; ink pixels read 0. For example, a pixel two columns and one
// row from ink reads 2.
std::vector<std::uint8_t> inkDistances (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto w = data.width, h = data.height;
    std::vector<std::uint8_t> d (static_cast<size_t> (w * h));
    const auto at = [&] (int x, int y) -> std::uint8_t& { return d[static_cast<size_t> (y * w + x)]; };

    // Two passes of the chamfer: every neighbour, diagonals included, a step of 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Blank pixels start at 255, so nothing can exceed what a byte holds.
            int v = word (data.getPixelPointer (x, y)) != 0 ? 0 : 255;

            if (y > 0)
            {
                v = std::min (v, at (x, y - 1) + 1);
                if (x > 0)
                    v = std::min (v, at (x - 1, y - 1) + 1);
                if (x + 1 < w)
                    v = std::min (v, at (x + 1, y - 1) + 1);
            }

            if (x > 0)
                v = std::min (v, at (x - 1, y) + 1);

            at (x, y) = static_cast<std::uint8_t> (v);
        }

    // The backward pass brings in distances from below and to the right, which the forward pass
    // could not yet see.
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x)
        {
            int v = at (x, y);

            if (y + 1 < h)
            {
                v = std::min (v, at (x, y + 1) + 1);
                if (x > 0)
                    v = std::min (v, at (x - 1, y + 1) + 1);
                if (x + 1 < w)
                    v = std::min (v, at (x + 1, y + 1) + 1);
            }

            if (x + 1 < w)
                v = std::min (v, at (x + 1, y) + 1);

            at (x, y) = static_cast<std::uint8_t> (v);
        }

    return d;
}

// Blends `source`, mapped by `transform`, into `target` at strength `alpha` (0-255), sampling
// bilinearly at each target pixel centre through the inverse transform; `ink`, when given, is
// `inkDistances` of `source`.
void blendTransformed (juce::Image& target, const juce::Image& source, const juce::AffineTransform& transform, int alpha,
                       const std::vector<std::uint8_t>* ink)
{
    // A singular transform has no inverse to sample through, so nothing is drawn.
    if (transform.isSingularity() || alpha <= 0 || ! target.isValid() || ! source.isValid())
        return;

    const juce::Image::BitmapData to (target, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    jassert (to.pixelStride == 4 && from.pixelStride == 4);
    jassert (ink == nullptr || ink->size() == static_cast<size_t> (from.width * from.height));

    const auto inverse = transform.inverted();
    // Maps alpha onto the renderer's 0-256 scale, for example 255 to 255, 254 to 254 and 128 to
    // 128.
    const auto level = static_cast<juce::uint32> ((255 * (juce::jlimit (0, 255, alpha) + 1)) >> 8);
    const auto maxX = from.width - 1, maxY = from.height - 1;
    const auto line = from.lineStride;
    // How far a sample moves per pixel of the target, in source pixels.
    const auto stride = std::max (std::abs (inverse.mat00), std::abs (inverse.mat10));
    // Only target pixels under the transformed source bounds are visited, clipped to the target.
    const auto area = juce::Rectangle<float> (static_cast<float> (from.width), static_cast<float> (from.height))
                          .transformedBy (transform)
                          .getSmallestIntegerContainer()
                          .getIntersection ({ to.width, to.height });

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        // Pixels whose centre maps inside the source, a pixel more either side.
        const auto cy = static_cast<double> (y) + 0.5;
        // Each call narrows low and high to the x range whose pixel centres map inside the source
        // along one axis, since a and b give the source coordinate of centre x as a + b x.
        auto low = static_cast<double> (area.getX()) - 0.5, high = static_cast<double> (area.getRight()) - 0.5;
        within (inverse.mat01 * cy + inverse.mat02 + 0.5 * inverse.mat00, inverse.mat00, from.width, low, high);
        within (inverse.mat11 * cy + inverse.mat12 + 0.5 * inverse.mat10, inverse.mat10, from.height, low, high);

        if (high < low)
            continue;

        // The extra pixel each side takes in the half-pixel fringe that edgeSample fades along the
        // border.
        const auto x0 = juce::jmax (area.getX(), static_cast<int> (std::floor (low)) - 1);
        const auto x1 = juce::jmin (area.getRight(), static_cast<int> (std::ceil (high)) + 1);

        if (x1 <= x0)
            continue;

        // Sample positions at pixel centres, in 1/256 pixel less half a pixel,
        // stepped in 16 more bits.
        auto sx = static_cast<float> (x0) + 0.5f, sy = static_cast<float> (y) + 0.5f;
        inverse.transformPoint (sx, sy);
        // The half pixel subtracted makes a position on a pixel centre land exactly on that pixel:
        // source x 10.75 gives hx 2624, so lx 10 and fx 64, a quarter of the way to pixel 11.
        const auto startX = static_cast<std::int64_t> (std::floor ((static_cast<double> (sx) * 256.0 - 128.0) * 65536.0));
        const auto startY = static_cast<std::int64_t> (std::floor ((static_cast<double> (sy) * 256.0 - 128.0) * 65536.0));
        const auto stepX = static_cast<std::int64_t> (std::llround (static_cast<double> (inverse.mat00) * 256.0 * 65536.0));
        const auto stepY = static_cast<std::int64_t> (std::llround (static_cast<double> (inverse.mat10) * 256.0 * 65536.0));
        // The row pointer is indexed from column 0 by x0 + i.
        auto* out = reinterpret_cast<juce::PixelARGB*> (to.getPixelPointer (0, y));

        for (int i = 0; x0 + i < x1; ++i)
        {
            // Stepping in 64-bit integers keeps every pixel of the row on the same exact grid,
            // with no drift from repeated float additions.
            const auto hx = static_cast<int> ((startX + stepX * i) >> 16);
            const auto hy = static_cast<int> ((startY + stepY * i) >> 16);
            const auto lx = hx >> 8, ly = hy >> 8;
            juce::PixelARGB sample;

            // The unsigned casts reject negative lx and ly, and lx below maxX keeps lx + 1 in
            // range, so all four neighbours exist.
            if (static_cast<unsigned> (lx) < static_cast<unsigned> (maxX) && static_cast<unsigned> (ly) < static_cast<unsigned> (maxY))
            {
                const auto* p = from.data + ly * line + lx * 4;
                const auto a = word (p), b = word (p + 4), c = word (p + line + 4), d = word (p + line);

                if ((a | b | c | d) == 0)
                {
                    // Blending nothing leaves the pixel as it is; far from ink, the next pixels too.
                    if (ink != nullptr)
                    {
                        // The map is read at the top-left of the 2x2 footprint; subtracting 3
                        // leaves room for the footprint and for rounding.
                        const auto distance = (*ink)[static_cast<size_t> (ly * from.width + lx)];

                        // Steps of at most `stride` source pixels each, so the skip spans about
                        // (distance - 3) / stride pixels; distance 20 at stride 0.5 skips 34 more,
                        // and the floor of 1/256 avoids dividing by zero.
                        if (distance > 3)
                            i += static_cast<int> ((distance - 3) / std::max (stride, 1.0f / 256.0f));
                    }

                    continue;
                }

                // The four weights multiply to a total of 65536, the same scale `average` uses.
                const auto fx = static_cast<std::uint32_t> (hx & 255), fy = static_cast<std::uint32_t> (hy & 255);
                const auto wa = (256 - fx) * (256 - fy), wb = fx * (256 - fy), wc = fx * fy, wd = (256 - fx) * fy;
                std::uint32_t packed = 0;

                for (int shift = 0; shift < 32; shift += 8)
                {
                    const auto channel = 0x8000 + wa * ((a >> shift) & 255) + wb * ((b >> shift) & 255)
                                       + wc * ((c >> shift) & 255) + wd * ((d >> shift) & 255);
                    packed |= (channel >> 16) << shift;
                }

                std::memcpy (static_cast<void*> (&sample), &packed, 4);
            }
            else if (lx >= -1 && lx <= maxX && ly >= -1 && ly <= maxY)
            {
                // The fringe within one pixel of the border samples the edge pixels; anything
                // farther out is left untouched.
                sample = edgeSample (from, hx, hy);
            }
            else
            {
                continue;
            }

            // From 0xfe the full-strength blend is used, matching `multiplyOpacity`.
            if (level >= 0xfe)
                out[x0 + i].blend (sample);
            else
                out[x0 + i].blend (sample, level);
        }
    }
}

// Gives each row's ink as a half-open column range; a row with no ink yields an empty range at the
// row's width.
std::vector<juce::Range<int>> inkRows (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    jassert (data.pixelStride == 4);
    std::vector<juce::Range<int>> rows (static_cast<size_t> (data.height));

    for (int y = 0; y < data.height; ++y)
    {
        const auto* line = reinterpret_cast<const std::uint32_t*> (data.getLinePointer (y));
        // The two scans trim zero words from each end; the second stops at left, so it never
        // crosses the first.
        auto left = 0, right = data.width;

        while (left < right && line[left] == 0)
            ++left;

        while (right > left && line[right - 1] == 0)
            --right;

        rows[static_cast<size_t> (y)] = { left, right };
    }

    return rows;
}

// Scales every pixel by `opacity` on the renderer's 0-256 scale, for example 0.5 to alpha 128,
// level 128, so each pixel is multiplied by 128/256.
void multiplyOpacity (juce::Image& image, float opacity)
{
    // The colour's alpha byte, one more as the multiplier, times 255 of 256 for a run.
    const auto alpha = juce::Colours::black.withAlpha (opacity).getAlpha();
    const auto level = (255 * (alpha + 1)) >> 8;

    // From 0xfe the renderer copies the pixels as they are.
    if (level >= 0xfe)
        return;

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    jassert (data.pixelStride == 4);

    for (int y = 0; y < data.height; ++y)
    {
        auto* line = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y));

        for (int x = 0; x < data.width; ++x)
            line[x].multiplyAlpha (level - 1); // it multiplies by one more
    }
}

// Groups rows into bands of `rowsPerBand` (at least 1) and returns one rectangle per band holding
// any ink, spanning the union of its rows' ranges; the last band may be shorter.
std::vector<juce::Rectangle<int>> inkBands (const std::vector<juce::Range<int>>& rows, int rowsPerBand)
{
    const auto step = static_cast<size_t> (std::max (1, rowsPerBand));
    std::vector<juce::Rectangle<int>> bands;

    for (size_t top = 0; top < rows.size(); top += step)
    {
        // Clamping keeps the final band inside the row count when it does not divide evenly.
        const auto bottom = std::min (rows.size(), top + step);
        juce::Range<int> ink;

        for (auto y = top; y < bottom; ++y)
            if (! rows[y].isEmpty())
                ink = ink.isEmpty() ? rows[y] : ink.getUnionWith (rows[y]);

        if (! ink.isEmpty())
            bands.push_back ({ ink.getStart(), static_cast<int> (top), ink.getLength(), static_cast<int> (bottom - top) });
    }

    return bands;
}

// Copies each band unscaled to the same offset from (x, y), skipping the blank parts of the image.
void drawBands (juce::Graphics& g, const juce::Image& image, int x, int y, const std::vector<juce::Rectangle<int>>& bands)
{
    for (const auto& band : bands)
        g.drawImage (image, x + band.getX(), y + band.getY(), band.getWidth(), band.getHeight(), band.getX(), band.getY(),
                     band.getWidth(), band.getHeight());
}

// Nearest-neighbour enlargement: target pixel (x, y) takes source pixel (columns[x], rows[y]),
// dropping alpha into an RGB target.
void enlarge (const juce::Image& source, juce::Image& target, const std::vector<int>& columns, const std::vector<int>& rows)
{
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (target, juce::Image::BitmapData::writeOnly);
    jassert (from.pixelStride == 4 && to.pixelFormat == juce::Image::RGB && static_cast<int> (columns.size()) == to.width
             && static_cast<int> (rows.size()) == to.height);
    const auto bytes = static_cast<size_t> (to.width * to.pixelStride);
    // Starting at -1 makes the first row always built; only consecutive repeats are copied, so a
    // source row that comes back later is built again.
    int builtRow = -1;

    for (int y = 0; y < to.height; ++y)
    {
        auto* line = to.getLinePointer (y);
        const auto sourceRow = rows[static_cast<size_t> (y)];

        // A row showing the same source row as the one above is a copy of it.
        if (sourceRow == builtRow)
        {
            std::memcpy (line, to.getLinePointer (y - 1), bytes);
            continue;
        }

        const auto* in = reinterpret_cast<const juce::PixelARGB*> (from.getLinePointer (sourceRow));

        // Advancing by the target's pixel stride steps over RGB pixels, whatever their padding.
        for (size_t x = 0; x < columns.size(); ++x, line += to.pixelStride)
            reinterpret_cast<juce::PixelRGB*> (line)->set (in[columns[x]]);

        builtRow = sourceRow;
    }
}

// `isLive`, when set and returning true, makes every paint bypass the cache.
WindowPixelCache::WindowPixelCache (juce::Component& c, std::function<bool()> isLive) : owner (c), live (std::move (isLive)) {}

// Any invalidation, whatever its area, discards the whole picture.
bool WindowPixelCache::invalidateAll()
{
    valid = false;
    return true;
}

bool WindowPixelCache::invalidate (const juce::Rectangle<int>&)
{
    valid = false;
    return true;
}

// Frees the image so the next paint allocates it anew.
void WindowPixelCache::releaseResources()
{
    image = {};
    valid = false;
}

// Paints the owner from a kept image in physical pixels, rebuilt only when needed.
void WindowPixelCache::paint (juce::Graphics& g)
{
    // Where the component's origin falls among the window's pixels: its
    // top-level component starts on a whole pixel.
    const auto k = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto* top = owner.getTopLevelComponent();
    const auto origin = top->getLocalPoint (&owner, juce::Point<float>());
    // `across` is how many top-level units one owner unit spans, so k / across is physical pixels
    // per top-level unit.
    const auto across = top->getLocalPoint (&owner, juce::Point<float> (1.0f, 0.0f)).x - origin.x;

    // Below a pixel per unit the kept picture's edges land where a direct paint's do not.
    if ((live && live()) || ! (k >= 1.0f) || ! (across > 0.0f))
    {
        owner.paintEntireComponent (g, false);
        return;
    }

    // For example k 1.5, origin 10.3 and across 1 put the origin at pixel 15.45, so the phase is
    // 0.45 and a width of 100 needs ceil(150.45), 151 pixels.
    const auto pixel = origin * (k / across);
    const juce::Point<float> at (pixel.x - std::floor (pixel.x), pixel.y - std::floor (pixel.y));
    const auto width = static_cast<int> (std::ceil (static_cast<float> (owner.getWidth()) * k + at.x));
    const auto height = static_cast<int> (std::ceil (static_cast<float> (owner.getHeight()) * k + at.y));

    if (width <= 0 || height <= 0)
        return;

    // A new phase changes where every edge falls in the image, so it forces a repaint just as a
    // scale change does.
    if (! valid || k != scale || at != phase || image.getWidth() != width || image.getHeight() != height)
    {
        // An image of the right size is cleared and reused instead of allocated again.
        if (image.getWidth() != width || image.getHeight() != height)
            image = juce::Image (juce::Image::ARGB, width, height, true);
        else
            image.clear (image.getBounds());

        juce::Graphics layer (image);
        layer.addTransform (juce::AffineTransform::scale (k).translated (at.x, at.y));
        // The owner's alpha is left out here and applied once when the image is drawn, so it is
        // not applied twice.
        owner.paintEntireComponent (layer, true);
        valid = true;
        scale = k;
        phase = at;
    }

    juce::Graphics::ScopedSaveState saved (g);
    // Undoes the phase shift and the scale, so each image pixel falls on one physical pixel.
    g.addTransform (juce::AffineTransform::translation (-phase.x, -phase.y).scaled (1.0f / k));
    // With pixels aligned one to one, low-quality resampling is enough.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (owner.getAlpha());
    g.drawImageAt (image, 0, 0);
}
} // namespace talvery::ui
