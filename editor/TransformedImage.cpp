#include "editor/TransformedImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <vector>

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

        // Without a branch: where the carry falls is hard to foresee.
        void next() noexcept
        {
            modulo += remainder;
            const auto carry = static_cast<int> (modulo > 0);
            n += step + carry;
            modulo -= numSteps & -carry;
        }

        // `k` calls of `next` at once.
        void skip (int k) noexcept
        {
            const auto total = static_cast<long long> (modulo) + static_cast<long long> (k) * remainder;
            const auto carries = total > 0 ? (total + numSteps - 1) / numSteps : 0;
            n += k * step + static_cast<int> (carries);
            modulo = static_cast<int> (total - carries * numSteps);
        }

        // The most a step moves, in 1/256 pixel.
        int largestStep() const noexcept { return juce::jmax (std::abs (step), std::abs (step + 1)); }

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

    // PixelARGB::blend of four pixels at once: per byte, s + (d * (256 - sa)) >> 8,
    // clamped to 255; `s` scaled first by `extra` / 256 when `scaled`.
    template <bool scaled>
    forcedinline __m128i blendFour (__m128i s, __m128i d, __m128i extra) noexcept
    {
        const auto zero = _mm_setzero_si128();
        auto low = _mm_unpacklo_epi8 (s, zero), high = _mm_unpackhi_epi8 (s, zero);

        if constexpr (scaled)
        {
            low = _mm_srli_epi16 (_mm_mullo_epi16 (low, extra), 8);
            high = _mm_srli_epi16 (_mm_mullo_epi16 (high, extra), 8);
        }

        const auto full = _mm_set1_epi16 (256);
        const auto keepLow = _mm_sub_epi16 (full, _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (low, 0xff), 0xff));
        const auto keepHigh = _mm_sub_epi16 (full, _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (high, 0xff), 0xff));
        low = _mm_add_epi16 (low, _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (d, zero), keepLow), 8));
        high = _mm_add_epi16 (high, _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (d, zero), keepHigh), 8));
        return _mm_packus_epi16 (low, high);
    }

    // The edge-table callback: the renderer's transformed image fill, the
    // same arithmetic, with transparent samples left out (blending nothing
    // leaves a pixel as it was).
    template <class Dest>
    struct Fill
    {
        Fill (const juce::Image::BitmapData& to, const juce::Image::BitmapData& from, const juce::AffineTransform& t,
              int alpha, const InkDistances* ink) noexcept
            : dest (to), src (from), inverse (t.inverted()), extraAlpha (alpha + 1), maxX (from.width - 1),
              maxY (from.height - 1),
              distances (ink != nullptr && ink->width == from.width && ink->height == from.height ? ink->distances.data() : nullptr)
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

            if (distances != nullptr)
            {
                if (a < 0xfe)
                    span<true, true> (x, width, static_cast<juce::uint32> (a));
                else
                    span<false, true> (x, width, 0);
            }
            else if (a < 0xfe)
            {
                span<true> (x, width, static_cast<juce::uint32> (a));
            }
            else
            {
                span<false> (x, width, 0);
            }
        }

        void handleEdgeTableLineFull (int x, int width) noexcept { handleEdgeTableLine (x, width, 255); }

    private:
        template <bool withAlpha, bool passOver = false>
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
            const auto largestX = passOver ? juce::jmax (1, xs.largestStep()) : 1;
            const auto largestY = passOver ? juce::jmax (1, ys.largestStep()) : 1;
            int i = 0;

            // Four samples at a time where all four lie inside the picture.
            if constexpr (std::is_same_v<Dest, juce::PixelARGB>)
            {
                const auto factor = _mm_set1_epi16 (static_cast<short> (a));

                for (; i + 4 <= width; i += 4, out += 16)
                {
                    int hx[4], hy[4];

                    for (int j = 0; j < 4; ++j)
                    {
                        hx[j] = xs.n;
                        hy[j] = ys.n;
                        xs.next();
                        ys.next();
                    }

                    // Along a span both coordinates move one way: the first and
                    // last samples inside mean all four are.
                    const auto inside = juce::isPositiveAndBelow (hx[0] >> 8, maxX) & juce::isPositiveAndBelow (hy[0] >> 8, maxY)
                                      & juce::isPositiveAndBelow (hx[3] >> 8, maxX) & juce::isPositiveAndBelow (hy[3] >> 8, maxY);

                    if (! inside)
                    {
                        for (int j = 0; j < 4; ++j)
                            blendAt<withAlpha> (out + 4 * j, sampleAt (hx[j], hy[j]), a);

                        continue;
                    }

                    if constexpr (passOver)
                    {
                        // No ink under the four: pass over what the last one's distance allows.
                        auto any = _mm_setzero_si128();

                        for (int j = 0; j < 4; ++j)
                        {
                            const auto* p = src.getPixelPointer (hx[j] >> 8, hy[j] >> 8);
                            any = _mm_or_si128 (any, _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)));
                            any = _mm_or_si128 (any, _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p + src.lineStride)));
                        }

                        if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (any, _mm_setzero_si128())) == 0xffff)
                        {
                            const auto k = stepsWithoutInk (xs, ys, hx[3], hy[3], largestX, largestY, width - 4 - i);
                            xs.skip (k);
                            ys.skip (k);
                            i += k;
                            out += 4 * k;
                            continue;
                        }
                    }

                    const auto samples = averageFour (hx, hy);

                    if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (samples, _mm_setzero_si128())) != 0xffff)
                        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out),
                                          blendFour<withAlpha> (samples, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (out)), factor));
                }
            }

            for (; i < width; ++i, out += dest.pixelStride)
            {
                const auto hx = xs.n, hy = ys.n;
                xs.next();
                ys.next();

                const auto sample = sampleAt (hx, hy);

                if (sample.getNativeARGB() == 0)
                {
                    // Far from ink the next samples are transparent too.
                    if constexpr (passOver)
                    {
                        if (juce::isPositiveAndBelow (hx >> 8, maxX) && juce::isPositiveAndBelow (hy >> 8, maxY))
                        {
                            const auto k = stepsWithoutInk (xs, ys, hx, hy, largestX, largestY, width - 1 - i);
                            xs.skip (k);
                            ys.skip (k);
                            i += k;
                            out += k * dest.pixelStride;
                        }
                    }

                    continue;
                }

                blendAt<withAlpha> (out, sample, a);
            }
        }

        // How many of the next samples, at most `limit`, surely read no ink
        // after a transparent one at (hx, hy) inside the picture. A sample k
        // steps on reads the four pixels from a corner at most
        // (part + k * step) / 256 pixels away each way, part being how far
        // into its pixel (hx, hy) lies, counted along the steps; a sample off
        // the picture reads its edge, nearer still.
        int stepsWithoutInk (const Steps& xs, const Steps& ys, int hx, int hy, int largestX, int largestY, int limit) const noexcept
        {
            const auto reach = 256 * static_cast<int> (distances[(hy >> 8) * (maxX + 1) + (hx >> 8)]) - 1;
            const auto partX = xs.step >= 0 ? (hx & 255) : 255 - (hx & 255);
            const auto partY = ys.step >= 0 ? (hy & 255) : 255 - (hy & 255);
            return juce::jmax (0, juce::jmin ((reach - partX) / largestX, (reach - partY) / largestY, limit));
        }

        template <bool withAlpha>
        static void blendAt (juce::uint8* out, juce::PixelARGB sample, juce::uint32 a) noexcept
        {
            if (sample.getNativeARGB() == 0)
                return;

            if constexpr (withAlpha)
                reinterpret_cast<Dest*> (out)->blend (sample, a);
            else
                reinterpret_cast<Dest*> (out)->blend (sample);
        }

        // Four samples inside the picture, as `average4` gives each: the
        // weighted sums stay below 2^24, so single floats hold them exactly.
        __m128i averageFour (const int (&hx)[4], const int (&hy)[4]) const noexcept
        {
            const auto zero = _mm_setzero_si128();
            const auto half = _mm_set1_ps (32768.0f), scale = _mm_set1_ps (1.0f / 65536.0f);
            __m128i sums[4];

            for (int j = 0; j < 4; ++j)
            {
                const auto fx = hx[j] & 255, fy = hy[j] & 255;
                const auto* p = src.getPixelPointer (hx[j] >> 8, hy[j] >> 8);
                auto upper = _mm_unpacklo_epi8 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)), zero);
                auto lower = _mm_unpacklo_epi8 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p + src.lineStride)), zero);
                // Each byte of the left pixel next to the same byte of the right one.
                upper = _mm_unpacklo_epi16 (upper, _mm_srli_si128 (upper, 8));
                lower = _mm_unpacklo_epi16 (lower, _mm_srli_si128 (lower, 8));
                const auto across = _mm_set1_epi32 ((256 - fx) | (fx << 16));
                const auto top = _mm_cvtepi32_ps (_mm_madd_epi16 (upper, across));
                const auto bottom = _mm_cvtepi32_ps (_mm_madd_epi16 (lower, across));
                const auto sum = _mm_add_ps (_mm_add_ps (_mm_mul_ps (top, _mm_set1_ps (static_cast<float> (256 - fy))),
                                                         _mm_mul_ps (bottom, _mm_set1_ps (static_cast<float> (fy)))),
                                             half);
                sums[j] = _mm_cvttps_epi32 (_mm_mul_ps (sum, scale));
            }

            return _mm_packus_epi16 (_mm_packs_epi32 (sums[0], sums[1]), _mm_packs_epi32 (sums[2], sums[3]));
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
        const std::uint8_t* const distances;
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

namespace
{
    // The renderer's medium-quality fill of `table` from `source` through `transform`.
    void fillTransformed (juce::Image::BitmapData& to, const juce::EdgeTable& table, const juce::Image& source,
                          const juce::AffineTransform& transform, int alpha, const InkDistances* ink = nullptr)
    {
        const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
        alpha = juce::jmin (alpha, 255);

        if (to.pixelFormat == juce::Image::ARGB)
        {
            Fill<juce::PixelARGB> fill (to, from, transform, alpha, ink);
            table.iterate (fill);
        }
        else
        {
            Fill<juce::PixelRGB> fill (to, from, transform, alpha, ink);
            table.iterate (fill);
        }
    }

    // The renderer's clip for a transformed image: `table`, cut to the
    // source's outline through the transform.
    void clipToOutline (juce::EdgeTable& table, const juce::Image& source, const juce::AffineTransform& transform)
    {
        juce::Path outline;
        outline.addRectangle (source.getBounds());
        table.clipToEdgeTable (juce::EdgeTable (table.getMaximumBounds(), outline, transform));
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

    juce::EdgeTable table { juce::RectangleList<int> (clip) };
    clipToOutline (table, source, transform);

    if (table.isEmpty())
        return true;

    juce::Image::BitmapData to (target, juce::Image::BitmapData::readWrite);
    fillTransformed (to, table, source, transform, alpha);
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

namespace
{
    using RendererState = juce::RenderingHelpers::SoftwareRendererSavedState;

    // The software renderer keeps its state to itself; a pointer to the
    // member, named through a class derived from it, reads it in place. Only
    // the renderer itself: a class derived from it may watch what is drawn.
    struct RendererAccess : juce::LowLevelGraphicsSoftwareRenderer
    {
        static RendererState* stateOf (juce::Graphics& g) noexcept
        {
            auto& context = g.getInternalContext();

            if (typeid (context) != typeid (juce::LowLevelGraphicsSoftwareRenderer))
                return nullptr;

            auto& renderer = static_cast<juce::LowLevelGraphicsSoftwareRenderer&> (context);
            return &*(renderer.*(&RendererAccess::stack));
        }
    };

    // A run of ARGB onto ARGB, four pixels at a time; transparent sources are
    // passed over and opaque ones copied, as blending them gives.
    template <bool scaled>
    void blendRunARGB (juce::uint8* d, const juce::uint8* s, int width, juce::uint32 extra) noexcept
    {
        const auto zero = _mm_setzero_si128();
        const auto alphas = _mm_set1_epi32 (static_cast<int> (0xff000000u));
        const auto factor = _mm_set1_epi16 (static_cast<short> (extra));
        const auto opaque = [&] (__m128i pixels) {
            return _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_and_si128 (pixels, alphas), alphas)) == 0xffff;
        };
        const auto four = [&] (juce::uint8* to, __m128i source) {
            if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (source, zero)) == 0xffff)
                return;

            if (! scaled && opaque (source))
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (to), source);
            else
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (to),
                                  blendFour<scaled> (source, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (to)), factor));
        };
        int x = 0;

        for (; x + 16 <= width; x += 16, d += 64, s += 64)
        {
            const auto* from = reinterpret_cast<const __m128i*> (s);
            const __m128i p[] { _mm_loadu_si128 (from), _mm_loadu_si128 (from + 1), _mm_loadu_si128 (from + 2),
                                _mm_loadu_si128 (from + 3) };

            // Sixteen opaque pixels (a picture's inside) are a copy.
            if (! scaled && opaque (_mm_and_si128 (_mm_and_si128 (p[0], p[1]), _mm_and_si128 (p[2], p[3]))))
            {
                auto* to = reinterpret_cast<__m128i*> (d);

                for (int k = 0; k < 4; ++k)
                    _mm_storeu_si128 (to + k, p[k]);

                continue;
            }

            for (int k = 0; k < 4; ++k)
                four (d + 16 * k, p[k]);
        }

        for (; x + 4 <= width; x += 4, d += 16, s += 16)
            four (d, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (s)));

        for (; x < width; ++x, d += 4, s += 4)
        {
            if (const auto source = readPixel (s); source != 0)
            {
                if constexpr (scaled)
                    reinterpret_cast<juce::PixelARGB*> (d)->blend (pixel (source), extra);
                else
                    reinterpret_cast<juce::PixelARGB*> (d)->blend (pixel (source));
            }
        }
    }

    template <class Dest, class Src>
    void blendPixels (juce::uint8* d, const juce::uint8* s, int width, int dStride, int sStride, juce::uint32 extra,
                      bool scaled) noexcept
    {
        for (int x = 0; x < width; ++x, d += dStride, s += sStride)
        {
            if constexpr (std::is_same_v<Src, juce::PixelARGB>)
                if (readPixel (s) == 0)
                    continue;

            const auto& source = *reinterpret_cast<const Src*> (s);

            if (scaled)
                reinterpret_cast<Dest*> (d)->blend (source, extra);
            else
                reinterpret_cast<Dest*> (d)->blend (source);
        }
    }

    // One run of the renderer's image fill: its first pixel blended at
    // alpha + 1, the rest at alpha, or plainly from 254 up.
    template <class Dest, class Src>
    void fillRun (juce::uint8* d, const juce::uint8* s, int width, int dStride, int sStride, int alpha) noexcept
    {
        blendPixels<Dest, Src> (d, s, 1, dStride, sStride, static_cast<juce::uint32> (alpha + 1), true);
        d += dStride;
        s += sStride;
        --width;
        const auto plain = alpha >= 0xfe;

        if constexpr (std::is_same_v<Dest, juce::PixelARGB> && std::is_same_v<Src, juce::PixelARGB>)
        {
            if (plain)
                blendRunARGB<false> (d, s, width, 0);
            else
                blendRunARGB<true> (d, s, width, static_cast<juce::uint32> (alpha));
        }
        else
        {
            blendPixels<Dest, Src> (d, s, width, dStride, sStride, static_cast<juce::uint32> (alpha), ! plain);
        }
    }

    template <class Dest, class Src>
    void fillRuns (const juce::Image::BitmapData& to, const juce::Image::BitmapData& from,
                   const juce::RectangleList<int>& clip, juce::Rectangle<int> shown, juce::Point<int> offset, int alpha)
    {
        // The renderer's fill of the image's rectangle clipped to the list
        // gives each row maximal runs: touching rectangles make one run. The
        // caller takes lists of up to 32 rectangles.
        std::array<juce::Range<int>, 32> runs;
        std::array<juce::Rectangle<int>, 32> near;
        size_t nearCount = 0;

        for (const auto& r : clip)
            if (r.intersects (shown))
                near[nearCount++] = r;

        for (int y = shown.getY(); y < shown.getBottom(); ++y)
        {
            size_t count = 0;

            for (size_t k = 0; k < nearCount; ++k)
            {
                const auto& r = near[k];

                if (y < r.getY() || y >= r.getBottom())
                    continue;

                const auto range = juce::Range<int> (r.getX(), r.getRight()).getIntersectionWith (shown.getHorizontalRange());

                if (range.isEmpty())
                    continue;

                runs[count++] = range;
            }

            std::sort (runs.begin(), runs.begin() + static_cast<std::ptrdiff_t> (count),
                       [] (auto a, auto b) { return a.getStart() < b.getStart(); });

            auto* destLine = to.getLinePointer (y);
            const auto* sourceLine = from.getLinePointer (y - offset.y);

            for (size_t i = 0; i < count;)
            {
                auto run = runs[i++];

                while (i < count && runs[i].getStart() <= run.getEnd())
                    run = run.getUnionWith (runs[i++]);

                fillRun<Dest, Src> (destLine + run.getStart() * to.pixelStride,
                                    sourceLine + (run.getStart() - offset.x) * from.pixelStride, run.getLength(),
                                    to.pixelStride, from.pixelStride, alpha);
            }
        }
    }

    // The renderer's clip as a list of rectangles, and a pixel format this
    // file writes; null where the renderer must draw.
    const juce::RectangleList<int>* rectangleClip (const RendererState& state) noexcept
    {
        const auto* list = dynamic_cast<const RendererState::RectangleListRegionType*> (state.clip.get());
        const auto format = state.image.getFormat();

        if (list == nullptr || list->clip.getNumRectangles() > 32 || (format != juce::Image::ARGB && format != juce::Image::RGB))
            return nullptr;

        return &list->clip;
    }

    // The renderer's copy of `part` of `image` with its top left at the
    // target pixel `at`, inside `clip`.
    void blendPart (RendererState& state, const juce::RectangleList<int>& clip, const juce::Image& image,
                    juce::Rectangle<int> part, juce::Point<int> at, int alpha)
    {
        const auto shown = juce::Rectangle<int> (at.x, at.y, part.getWidth(), part.getHeight()).getIntersection (state.image.getBounds());

        if (shown.isEmpty())
            return;

        juce::Image::BitmapData to (state.image, juce::Image::BitmapData::readWrite);
        const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
        const auto offset = at - part.getPosition();
        const auto argbSource = image.getFormat() == juce::Image::ARGB;

        if (to.pixelFormat == juce::Image::ARGB)
        {
            if (argbSource)
                fillRuns<juce::PixelARGB, juce::PixelARGB> (to, from, clip, shown, offset, alpha);
            else
                fillRuns<juce::PixelARGB, juce::PixelRGB> (to, from, clip, shown, offset, alpha);
        }
        else if (argbSource)
        {
            fillRuns<juce::PixelRGB, juce::PixelARGB> (to, from, clip, shown, offset, alpha);
        }
        else
        {
            fillRuns<juce::PixelRGB, juce::PixelRGB> (to, from, clip, shown, offset, alpha);
        }
    }

    // The pixel where the renderer puts a copy of an image placed at `at`;
    // nothing where it would resample the image instead.
    std::optional<juce::Point<int>> copyPosition (const RendererState& state, juce::Point<int> at)
    {
        const auto t = state.transform.getTransformWith (
            juce::AffineTransform::translation (static_cast<float> (at.x), static_cast<float> (at.y)));

        if (! isCopy (t))
            return {};

        const auto tx = static_cast<int> (t.getTranslationX() * 256.0f), ty = static_cast<int> (t.getTranslationY() * 256.0f);

        if (state.interpolationQuality != juce::Graphics::lowResamplingQuality && ((tx | ty) & 224) != 0)
            return {};

        return juce::Point<int> ((tx + 128) >> 8, (ty + 128) >> 8);
    }

    bool drawStraight (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> part, juce::Point<int> at)
    {
        auto* state = RendererAccess::stateOf (g);

        if (state == nullptr || state->clip == nullptr)
            return state != nullptr; // nothing to draw into

        const auto* clip = rectangleClip (*state);
        const auto sourceFormat = image.getFormat();

        if (clip == nullptr || (sourceFormat != juce::Image::ARGB && sourceFormat != juce::Image::RGB))
            return false;

        const auto alpha = static_cast<int> (state->fillType.colour.getAlpha());

        if (alpha == 0)
            return true;

        const auto position = copyPosition (*state, at);

        if (! position)
            return false;

        blendPart (*state, *clip, image, part, *position, alpha);
        return true;
    }
} // namespace

InkDistances::InkDistances (const juce::Image& image)
{
    if (! image.isValid() || image.getFormat() != juce::Image::ARGB || image.getWidth() < 2 || image.getHeight() < 2)
        return;

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    width = data.width;
    height = data.height;
    distances.assign (static_cast<size_t> (width * height), 255);
    const auto at = [this] (int x, int y) -> std::uint8_t& { return distances[static_cast<size_t> (y * width + x)]; };
    const auto inked = [&] (int x, int y) { return readPixel (data.getPixelPointer (x, y)) != 0; };

    // Zero where a sample's four pixels from here hold ink.
    for (int y = 0; y + 1 < height; ++y)
        for (int x = 0; x + 1 < width; ++x)
            if (inked (x, y) || inked (x + 1, y) || inked (x, y + 1) || inked (x + 1, y + 1))
                at (x, y) = 0;

    // Chessboard distances, a pass each way.
    const auto relax = [&] (int x, int y, int dx, int dy) {
        const auto nx = x + dx, ny = y + dy;
        if (nx >= 0 && nx < width && ny >= 0 && ny < height)
            at (x, y) = static_cast<std::uint8_t> (juce::jmin<int> (at (x, y), at (nx, ny) + 1));
    };

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            relax (x, y, -1, 0);
            relax (x, y, -1, -1);
            relax (x, y, 0, -1);
            relax (x, y, 1, -1);
        }

    for (int y = height - 1; y >= 0; --y)
        for (int x = width - 1; x >= 0; --x)
        {
            relax (x, y, 1, 0);
            relax (x, y, 1, 1);
            relax (x, y, 0, 1);
            relax (x, y, -1, 1);
        }
}

bool blendImageTransformed (juce::Graphics& g, const juce::Image& source, const juce::AffineTransform& transform,
                            const InkDistances* ink)
{
    auto* state = RendererAccess::stateOf (g);

    if (state == nullptr || source.getFormat() != juce::Image::ARGB || ! source.isValid()
        || state->interpolationQuality != juce::Graphics::mediumResamplingQuality)
        return false;

    const auto t = state->transform.getTransformWith (transform);

    if (isCopy (t) || t.isSingularity())
        return false;

    if (state->clip == nullptr || state->fillType.colour.isTransparent())
        return true;

    const auto* list = dynamic_cast<const RendererState::RectangleListRegionType*> (state->clip.get());
    const auto format = state->image.getFormat();

    if (list == nullptr || (format != juce::Image::ARGB && format != juce::Image::RGB))
        return false;

    juce::EdgeTable table (list->clip);
    clipToOutline (table, source, t);

    if (! table.isEmpty())
    {
        juce::Image::BitmapData to (state->image, juce::Image::BitmapData::readWrite);
        fillTransformed (to, table, source, t, state->fillType.colour.getAlpha(), ink);
    }

    return true;
}

std::optional<StraightTarget> straightTarget (juce::Graphics& g, juce::Point<int> at)
{
    auto* state = RendererAccess::stateOf (g);

    if (state == nullptr || state->image.getFormat() != juce::Image::ARGB)
        return {};

    if (state->clip == nullptr)
        return StraightTarget { state->image, {}, at }; // nothing to draw into

    const auto* clip = rectangleClip (*state);
    const auto position = copyPosition (*state, at);

    if (clip == nullptr || ! position || state->fillType.colour.getAlpha() != 255)
        return {};

    return StraightTarget { state->image, *clip, *position };
}

bool drawImagePart (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> part, juce::Point<int> at)
{
    part = part.getIntersection (image.getBounds());

    if (part.isEmpty() || g.isClipEmpty())
        return true;

    if (drawStraight (g, image, part, at))
        return true;

    g.drawImageAt (image.getClippedImage (part), at.x, at.y);
    return false;
}

void drawInk (juce::Graphics& g, const juce::Image& image, const juce::RectangleList<int>& ink, juce::Point<int> at)
{
    // One draw per band: a clip of many rectangles costs the renderer more
    // than the pixels it spares.
    for (const auto& band : ink)
        drawImagePart (g, image, band, at + band.getPosition());
}

void KeptOperations::Key::add (int value) noexcept
{
    if (size < static_cast<int> (words.size()))
        words[static_cast<size_t> (size++)] = static_cast<std::uint32_t> (value);
    else
        overflow = true;
}

void KeptOperations::Key::add (float value) noexcept
{
    std::int32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    add (bits);
}

void KeptOperations::Key::add (juce::Rectangle<float> r) noexcept
{
    add (r.getX());
    add (r.getY());
    add (r.getWidth());
    add (r.getHeight());
}

void KeptOperations::Key::add (const juce::String& value)
{
    text << value.length() << ':' << value;
}

bool KeptOperations::Key::operator== (const Key& other) const noexcept
{
    return size == other.size && overflow == other.overflow && text == other.text
        && std::equal (words.begin(), words.begin() + size, other.words.begin());
}

std::uint64_t KeptOperations::Key::hash() const noexcept
{
    auto h = static_cast<std::uint64_t> (text.hashCode64()) ^ 14695981039346656037ull;

    for (int i = 0; i < size; ++i)
        h = (h ^ words[static_cast<size_t> (i)]) * 1099511628211ull;

    return h;
}

bool KeptOperations::draw (juce::Graphics& g, juce::Rectangle<float> area, Key key, int count,
                           const std::function<void (juce::Graphics&, int)>& operation)
{
    return draw (g, std::move (key), [&] { return Prepared { count, area }; }, operation);
}

bool KeptOperations::draw (juce::Graphics& g, Key key, const std::function<Prepared()>& prepare,
                           const std::function<void (juce::Graphics&, int)>& operation)
{
    const auto drawThrough = [&] {
        const auto prepared = prepare();

        for (int i = 0; i < prepared.count; ++i)
        {
            juce::Graphics::ScopedSaveState saved (g);
            operation (g, i);
        }

        return false;
    };

    auto* state = RendererAccess::stateOf (g);

    if (state == nullptr)
        return drawThrough();

    if (state->clip == nullptr)
        return false;

    const auto* clip = rectangleClip (*state);

    if (clip == nullptr)
        return drawThrough();

    // The window pixels, as the renderer holds them, and the clip's bounds:
    // the renderer cuts a path's edges to them.
    const auto& t = state->transform;
    const auto clipBounds = clip->getBounds();
    key.add (clipBounds.toFloat());
    key.add (t.isOnlyTranslated ? 1 : 0);
    key.add (t.offset.x);
    key.add (t.offset.y);

    if (! t.isOnlyTranslated)
        for (const auto m : { t.complexTransform.mat00, t.complexTransform.mat01, t.complexTransform.mat02,
                              t.complexTransform.mat10, t.complexTransform.mat11, t.complexTransform.mat12 })
            key.add (m);

    if (key.overflow)
        return drawThrough();

    const auto hash = key.hash();
    auto found = entries.find (hash);

    if (found == entries.end() || ! (found->second.key == key))
    {
        // Seen for the first time: drawn, and remembered.
        if (found != entries.end())
            entries.erase (found);

        if (entries.size() >= capacity)
            entries.erase (std::min_element (entries.begin(), entries.end(), [] (const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            }));

        entries.emplace (hash, Entry { std::move (key), {}, false, true, ++uses });
        return drawThrough();
    }

    auto& entry = found->second;
    entry.lastUse = ++uses;

    if (! entry.keepable)
        return drawThrough();

    if (! entry.kept)
    {
        // Drawn alone, each onto nothing, through the same transform.
        const auto prepared = prepare();
        const auto pixels = t.isOnlyTranslated ? juce::AffineTransform::translation (t.offset.toFloat()) : t.complexTransform;
        const auto box = prepared.area.transformedBy (pixels).getSmallestIntegerContainer().expanded (2);
        const auto region = box.getIntersection (clipBounds);

        // Clipped there, a path's edges are cut where the paint's clip cuts
        // them inside the area, and two pixels or more beyond its ink outside.
        if (region.isEmpty() || region.getX() < 0 || region.getY() < 0 || prepared.count <= 0)
        {
            entry.keepable = false;
            return drawThrough();
        }

        if (! scratch.isValid() || scratch.getWidth() < region.getRight() || scratch.getHeight() < region.getBottom())
            scratch = juce::Image (juce::Image::ARGB, juce::jmax (region.getRight(), scratch.getWidth()),
                                   juce::jmax (region.getBottom(), scratch.getHeight()), true, juce::SoftwareImageType());

        entry.operations.clear();
        juce::Graphics alone (scratch);
        alone.reduceClipRegion (region);

        if (t.isOnlyTranslated)
            alone.setOrigin (t.offset);
        else
            alone.addTransform (t.complexTransform);

        std::vector<juce::Image> layers;

        for (int i = 0; i < prepared.count && entry.keepable; ++i)
        {
            {
                juce::Graphics::ScopedSaveState saved (alone);
                operation (alone, i);
            }

            juce::Image::BitmapData used (scratch, region.getX(), region.getY(), region.getWidth(), region.getHeight(),
                                          juce::Image::BitmapData::readWrite);

            // Ink on an edge the paint's clip does not cut may go on beyond it.
            const auto inked = [&] (int x, int y) { return readPixel (used.getPixelPointer (x, y)) != 0; };

            for (int y = 0; y < used.height && entry.keepable; ++y)
                if ((region.getX() > clipBounds.getX() && inked (0, y))
                    || (region.getRight() < clipBounds.getRight() && inked (used.width - 1, y)))
                    entry.keepable = false;

            for (int x = 0; x < used.width && entry.keepable; ++x)
                if ((region.getY() > clipBounds.getY() && inked (x, 0))
                    || (region.getBottom() < clipBounds.getBottom() && inked (x, used.height - 1)))
                    entry.keepable = false;

            if (entry.keepable)
            {
                // An operation that shares no pixel with the last layer joins
                // it: each of its pixels is still blended once, after every
                // earlier operation's.
                auto overlaps = layers.empty();

                if (! overlaps)
                {
                    const juce::Image::BitmapData last (layers.back(), juce::Image::BitmapData::readOnly);

                    for (int y = 0; y < used.height && ! overlaps; ++y)
                        for (int x = 0; x < used.width && ! overlaps; ++x)
                            overlaps = inked (x, y) && readPixel (last.getPixelPointer (x, y)) != 0;
                }

                if (overlaps)
                {
                    layers.push_back (scratch.getClippedImage (region).createCopy());
                }
                else
                {
                    juce::Image::BitmapData last (layers.back(), juce::Image::BitmapData::readWrite);

                    for (int y = 0; y < used.height; ++y)
                        for (int x = 0; x < used.width; ++x)
                            if (inked (x, y))
                                std::memcpy (last.getPixelPointer (x, y), used.getPixelPointer (x, y), 4);
                }
            }

            for (int y = 0; y < used.height; ++y)
                std::memset (used.getLinePointer (y), 0, static_cast<size_t> (used.width * used.pixelStride));
        }

        // Only the part of each layer with ink is kept.
        for (const auto& layer : layers)
        {
            const auto ink = inkBands (layer);

            if (ink.isEmpty())
                continue;

            const auto inkArea = ink.getBounds();
            Kept kept { layer.getClippedImage (inkArea).createCopy(), ink, region.getPosition() + inkArea.getPosition() };
            kept.ink.offsetAll (-inkArea.getPosition());
            entry.operations.push_back (std::move (kept));
        }

        if (! entry.keepable)
        {
            entry.operations.clear();
            return drawThrough();
        }

        entry.kept = true;
        ++keeps;
    }

    for (const auto& kept : entry.operations)
        for (const auto& band : kept.ink)
            blendPart (*state, *clip, kept.image, band, kept.at + band.getPosition(), 255);

    ++keptDraws;
    return true;
}
} // namespace talvery::ui
