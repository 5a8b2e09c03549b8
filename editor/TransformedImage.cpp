#include "editor/TransformedImage.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace talvery::ui
{
namespace
{
    // Steps a 24.8 fixed-point coordinate evenly from one end of a span to
    // the other in whole steps, as the renderer's span interpolator does.
    struct Steps
    {
        void set (int n1, int n2, int steps) noexcept
        {
            numSteps = steps;
            step = (n2 - n1) / numSteps;
            remainder = modulo = (n2 - n1) % numSteps;
            n = n1 - 128; // medium quality samples half a pixel back

            if (modulo <= 0)
            {
                modulo += numSteps;
                remainder += numSteps;
                --step;
            }

            modulo -= numSteps;
        }

        void next() noexcept
        {
            modulo += remainder;
            n += step;

            if (modulo > 0)
            {
                modulo -= numSteps;
                ++n;
            }
        }

        int n = 0;
        int numSteps = 1, step = 0, modulo = 0, remainder = 0;
    };

    std::uint32_t readPixel (const juce::uint8* p) noexcept
    {
        std::uint32_t v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }

    juce::PixelARGB pixel (std::uint32_t native) noexcept
    {
        static_assert (sizeof (juce::PixelARGB) == sizeof native);
        juce::PixelARGB p;
        std::memcpy (static_cast<void*> (&p), &native, sizeof native);
        return p;
    }

    // The edge-table callback: the renderer's transformed image fill, the
    // same arithmetic, with transparent samples left out (blending nothing
    // leaves a pixel as it was).
    template <class Dest>
    struct Fill
    {
        Fill (const juce::Image::BitmapData& to, const juce::Image::BitmapData& from, const juce::AffineTransform& t,
              int alpha) noexcept
            : dest (to), src (from), inverse (t.inverted()), extraAlpha (alpha + 1), maxX (from.width - 1),
              maxY (from.height - 1)
        {
        }

        void setEdgeTableYPos (int y) noexcept
        {
            currentY = y;
            line = dest.getLinePointer (y);
        }

        void handleEdgeTablePixel (int x, int level) noexcept { span<true> (x, 1, static_cast<juce::uint32> ((level * extraAlpha) >> 8)); }
        void handleEdgeTablePixelFull (int x) noexcept { span<true> (x, 1, static_cast<juce::uint32> (extraAlpha)); }

        void handleEdgeTableLine (int x, int width, int level) noexcept
        {
            const auto a = (level * extraAlpha) >> 8;

            if (a < 0xfe)
                span<true> (x, width, static_cast<juce::uint32> (a));
            else
                span<false> (x, width, 0);
        }

        void handleEdgeTableLineFull (int x, int width) noexcept { handleEdgeTableLine (x, width, 255); }

    private:
        template <bool withAlpha>
        void span (int x, int width, juce::uint32 a) noexcept
        {
            auto sx = static_cast<float> (x) + 0.5f, sy = static_cast<float> (currentY) + 0.5f;
            auto x1 = sx, y1 = sy;
            sx += static_cast<float> (width);
            inverse.transformPoints (x1, y1, sx, sy);
            Steps xs, ys;
            xs.set (static_cast<int> (x1 * 256.0f), static_cast<int> (sx * 256.0f), width);
            ys.set (static_cast<int> (y1 * 256.0f), static_cast<int> (sy * 256.0f), width);

            auto* out = line + x * dest.pixelStride;

            for (int i = 0; i < width; ++i, out += dest.pixelStride)
            {
                const auto hx = xs.n, hy = ys.n;
                xs.next();
                ys.next();

                const auto sample = sampleAt (hx, hy);

                if (sample.getNativeARGB() == 0)
                    continue;

                if constexpr (withAlpha)
                    reinterpret_cast<Dest*> (out)->blend (sample, a);
                else
                    reinterpret_cast<Dest*> (out)->blend (sample);
            }
        }

        forcedinline juce::PixelARGB sampleAt (int hx, int hy) const noexcept
        {
            auto lx = hx >> 8, ly = hy >> 8;
            const auto fx = static_cast<juce::uint32> (hx & 255), fy = static_cast<juce::uint32> (hy & 255);

            if (juce::isPositiveAndBelow (lx, maxX))
            {
                if (juce::isPositiveAndBelow (ly, maxY))
                    return average4 (src.getPixelPointer (lx, ly), src.lineStride, fx, fy);

                // The top or bottom edge.
                return average2 (src.getPixelPointer (lx, ly < 0 ? 0 : maxY), src.pixelStride, fx);
            }

            if (juce::isPositiveAndBelow (ly, maxY))
                return average2 (src.getPixelPointer (lx < 0 ? 0 : maxX, ly), src.lineStride, fy); // a side

            lx = juce::jlimit (0, maxX, lx);
            ly = juce::jlimit (0, maxY, ly);
            return pixel (readPixel (src.getPixelPointer (lx, ly)));
        }

        // The four pixels from `p` to the one below and right, weighted by how
        // near the sample is to each: the renderer's integer sums, one row at a
        // time (the same sums, so the same bytes).
        static juce::PixelARGB average4 (const juce::uint8* p, int lineStride, juce::uint32 fx, juce::uint32 fy) noexcept
        {
            const auto zero = _mm_setzero_si128();
            const auto upper = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p));
            const auto lower = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p + lineStride));

            if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (_mm_or_si128 (upper, lower), zero)) == 0xffff)
                return pixel (0);

            const auto left = static_cast<short> (256 - fx), right = static_cast<short> (fx);
            const auto across = _mm_set_epi16 (right, right, right, right, left, left, left, left);
            auto top = _mm_mullo_epi16 (_mm_unpacklo_epi8 (upper, zero), across);
            auto bottom = _mm_mullo_epi16 (_mm_unpacklo_epi8 (lower, zero), across);
            top = _mm_add_epi16 (top, _mm_srli_si128 (top, 8)); // at most 255 x 256: fits 16 bits
            bottom = _mm_add_epi16 (bottom, _mm_srli_si128 (bottom, 8));

            const auto up = _mm_set1_epi16 (static_cast<short> (256 - fy)), down = _mm_set1_epi16 (static_cast<short> (fy));
            const auto wide = [] (__m128i a, __m128i w) {
                return _mm_unpacklo_epi16 (_mm_mullo_epi16 (a, w), _mm_mulhi_epu16 (a, w));
            };
            auto sum = _mm_add_epi32 (_mm_add_epi32 (wide (top, up), wide (bottom, down)), _mm_set1_epi32 (256 * 128));
            sum = _mm_srli_epi32 (sum, 16);
            sum = _mm_packs_epi32 (sum, sum);
            return pixel (static_cast<std::uint32_t> (_mm_cvtsi128_si32 (_mm_packus_epi16 (sum, sum))));
        }

        static juce::PixelARGB average2 (const juce::uint8* p, int stride, juce::uint32 f) noexcept
        {
            const auto first = readPixel (p), second = readPixel (p + stride);
            std::uint32_t c[4] { 128, 128, 128, 128 };

            for (int byte = 0; byte < 4; ++byte)
                c[byte] += (256 - f) * ((first >> (8 * byte)) & 0xff) + f * ((second >> (8 * byte)) & 0xff);

            return fromBytes (c, 8);
        }

        // Memory byte k of the pixel is c[k] >> shift.
        static juce::PixelARGB fromBytes (const std::uint32_t (&c)[4], int shift) noexcept
        {
            std::uint32_t v = 0;

            for (int byte = 0; byte < 4; ++byte)
                v |= ((c[byte] >> shift) & 0xff) << (8 * byte);

            return pixel (v);
        }

        const juce::Image::BitmapData& dest;
        const juce::Image::BitmapData& src;
        const juce::AffineTransform inverse;
        const int extraAlpha;
        const int maxX, maxY;
        int currentY = 0;
        juce::uint8* line = nullptr;
    };

    bool isCopy (const juce::AffineTransform& t) noexcept
    {
        constexpr auto tolerance = 0.002f;
        return std::abs (t.mat01) < tolerance && std::abs (t.mat10) < tolerance && std::abs (t.mat00 - 1.0f) < tolerance
            && std::abs (t.mat11 - 1.0f) < tolerance;
    }
} // namespace

bool blendImageTransformed (juce::Image& target, const juce::Image& source, const juce::AffineTransform& transform,
                            int alpha, juce::Rectangle<int> clip)
{
    jassert (source.getFormat() == juce::Image::ARGB && target.getFormat() != juce::Image::SingleChannel);

    if (isCopy (transform) || transform.isSingularity() || source.getFormat() != juce::Image::ARGB
        || target.getFormat() == juce::Image::SingleChannel)
        return false;

    clip = clip.getIntersection (target.getBounds());

    if (alpha <= 0 || clip.isEmpty() || ! source.isValid())
        return true;

    // The renderer's clip: the rectangle, cut to the source's outline through the transform.
    juce::EdgeTable table { juce::RectangleList<int> (clip) };
    juce::Path outline;
    outline.addRectangle (source.getBounds());
    table.clipToEdgeTable (juce::EdgeTable (table.getMaximumBounds(), outline, transform));

    if (table.isEmpty())
        return true;

    juce::Image::BitmapData to (target, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    alpha = juce::jmin (alpha, 255);

    if (to.pixelFormat == juce::Image::ARGB)
    {
        Fill<juce::PixelARGB> fill (to, from, transform, alpha);
        table.iterate (fill);
    }
    else
    {
        Fill<juce::PixelRGB> fill (to, from, transform, alpha);
        table.iterate (fill);
    }

    return true;
}
juce::RectangleList<int> inkBands (const juce::Image& image, int rows)
{
    juce::RectangleList<int> bands;

    if (! image.isValid() || image.getFormat() != juce::Image::ARGB)
    {
        bands.add (image.getBounds());
        return bands;
    }

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    rows = juce::jmax (1, rows);

    for (int top = 0; top < data.height; top += rows)
    {
        const auto bottom = juce::jmin (data.height, top + rows);
        int first = data.width, last = -1;

        for (int y = top; y < bottom; ++y)
        {
            const auto* line = data.getLinePointer (y);
            const auto inked = [&] (int x) { return readPixel (line + x * data.pixelStride) != 0; };

            for (int x = 0; x < first; ++x)
                if (inked (x))
                {
                    first = x;
                    break;
                }

            for (int x = data.width - 1; x > last; --x)
                if (inked (x))
                {
                    last = x;
                    break;
                }
        }

        if (first <= last)
            bands.addWithoutMerging (juce::Rectangle<int> (first - 1, top, last - first + 3, bottom - top)
                                         .getIntersection (image.getBounds()));
    }

    return bands;
}

void drawInk (juce::Graphics& g, const juce::Image& image, const juce::RectangleList<int>& ink, juce::Point<int> at)
{
    // One draw per band: a clip of many rectangles costs the renderer more
    // than the pixels it spares.
    for (const auto& band : ink)
        g.drawImageAt (image.getClippedImage (band), at.x + band.getX(), at.y + band.getY());
}
} // namespace talvery::ui
