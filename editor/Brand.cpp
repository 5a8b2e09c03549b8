/*
 * Decodes the embedded brand images and font, draws the lettered header beside its stroked glyph,
 * and runs the animated lips logo. AnimatedLogo receives its artwork through setArtwork, which
 * finds where the lips meet in each column. advance is called once per frame with the input peak,
 * the motion level and the time, and eases an envelope and occasional gestures into four values:
 * open, smile, kiss and bite. paint clips a dark cavity with teeth or an interior picture to the
 * opening, then draws a warped copy of the artwork. updateWarp rebuilds that copy only when the
 * four values change, and paint shows nothing until a valid picture has been set.
 */
#include "editor/Brand.h"

#include "TalveryBrand.h"
#include "editor/Style.h"

#include <cmath>

namespace talvery::ui
{
namespace
{
    // A picture of its own (never shared with the image cache), ARGB, in memory.
    juce::Image softwareArgb (const juce::Image& image)
    {
        // The software image type keeps the pixels in main memory, where the BitmapData reads and
        // writes in setArtwork and updateWarp can reach each byte.
        return juce::SoftwareImageType().convert (image.convertedToFormat (juce::Image::ARGB));
    }

    constexpr float pi = juce::MathConstants<float>::pi;
} // namespace

const juce::Image& opalMouthArtwork()
{
    static const juce::Image image = [] {
        const auto lips = juce::ImageCache::getFromMemory (TalveryBrand::talveryopallipsv1_png,
                                                           TalveryBrand::talveryopallipsv1_pngSize);
        // The crop rectangle below assumes exactly this size, so any other size gives the null
        // image instead of a crop of the wrong region.
        if (! lips.isValid() || lips.getWidth() != 1536 || lips.getHeight() != 1024)
            return juce::Image();
        // The 1344 by 896 crop has the same 3:2 shape as both the 1536 by 1024 source and the 414
        // by 276 result, so the rescale does not distort the lips.
        const auto crop = lips.getClippedImage ({ 96, 64, 1344, 896 });
        return softwareArgb (crop.rescaled (414, 276, juce::Graphics::highResamplingQuality));
    }();
    return image;
}

const juce::Image& opalMouthInterior()
{
    static const juce::Image image = [] {
        const auto open = juce::ImageCache::getFromMemory (TalveryBrand::talveryopalopenv1_png,
                                                           TalveryBrand::talveryopalopenv1_pngSize);
        if (! open.isValid())
            return juce::Image();
        // createCopy gives the clipped region its own pixels, apart from the cached picture,
        // before the conversion to memory ARGB.
        return softwareArgb (open.getClippedImage ({ 260, 325, 1016, 390 }).createCopy());
    }();
    return image;
}

juce::Typeface::Ptr brandTypeface()
{
    // Each call builds a new typeface from the font bytes, so BrandHeader builds one in its
    // constructor and keeps it.
    return juce::Typeface::createSystemTypefaceFor (TalveryBrand::MontserratBold_ttf,
                                                    (size_t) TalveryBrand::MontserratBold_ttfSize);
}

//==============================================================================
// BrandHeader

BrandHeader::BrandHeader()
    : typeface (brandTypeface()),
      nameFont (juce::Font (typeface).withHeight (16.0f).withExtraKerningFactor (-0.04f)),
      subFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 8.0f, juce::Font::plain)
                   .withExtraKerningFactor (0.1f)),
      colour (0xff66c3d2)
{
    // Each row holds the x, top y and bottom y of one vertical stroke in glyph units. paint scales
    // them by 19/21 and moves them 23 right and 6 down, so the first stroke (x 4, y 16..26) lands
    // at about x 26.6, y 20.5..29.5.
    const float strokes[5][3] = { { 4, 16, 26 }, { 12, 9, 33 }, { 21, 14, 28 }, { 30, 4, 38 }, { 38, 16, 26 } };
    for (const auto& s : strokes)
    {
        glyph.startNewSubPath (s[0], s[1]);
        glyph.lineTo (s[0], s[2]);
    }
    setComponentID ("ui.brand.qeb");
    setTitle ("Fenwood Mark House & Tone Mill");
    // Clicks pass through both the header and its children to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
}

BrandHeader::~BrandHeader() = default;

juce::Colour BrandHeader::colourAt (double time, int motion)
{
    static constexpr juce::uint32 cycle[5] = { 0xff66c3d2, 0xff72dcff, 0xffb395e5, 0xffdd8fc8, 0xff66c3d2 };
    // Reduced or static motion, and a NaN or infinite time, stay on the first colour.
    if (motion != 0 || ! std::isfinite (time))
        return juce::Colour (cycle[0]);
    // Negative times count as 0. The 32 s period splits into four 8 s legs, so u runs from 0 to 4
    // and its whole part picks the leg. Example: time 44 gives fmod 12 and u 1.5, which is leg 1.
    // The cosine ease at f 0.5 is also 0.5, so the colour lies halfway between the second and
    // third entries.
    const double u = std::fmod (std::max (time, 0.0), 32.0) / 8.0;
    // The clamp keeps i + 1 inside the five-entry table. The last entry repeats the first, so the
    // cycle wraps without a jump.
    const int i = juce::jlimit (0, 3, (int) u);
    const double f = u - i;
    const auto ease = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * f));
    return juce::Colour (cycle[i]).interpolatedWith (juce::Colour (cycle[i + 1]), ease);
}

void BrandHeader::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const bool light = selectedPalette().light != 0;

    // A 1.2 px bar down the left edge, faint at both ends and strongest at y 25, the middle of its
    // 50 px gradient.
    juce::ColourGradient bar (skinColour (4).withAlpha (0.03f), 1.0f, 0.0f, skinColour (4).withAlpha (0.03f), 1.0f,
                              50.0f, false);
    bar.addColour (0.5, skinColour (7).withAlpha (0.65f));
    g.setGradientFill (bar);
    g.fillRoundedRectangle (0.0f, 2.0f, 1.2f, 46.0f, 0.6f);

    // Light palettes take a darker version of the glyph colour.
    g.setColour (light ? colour.darker (0.7f) : colour);
    g.strokePath (glyph, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                  juce::AffineTransform::scale (19.0f / 21.0f).translated (23.0f, 6.0f));

    g.setFont (nameFont);
    g.setColour (skinColour (5));
    // Both text boxes start right of the glyph and reach the component's right edge. The final
    // true draws an ellipsis when the text does not fit.
    g.drawText ("FENWOOD MARK", juce::Rectangle<float> (73.0f, 5.0f, w - 73.0f, 25.0f),
                juce::Justification::centredLeft, true);

    g.setFont (subFont);
    g.setColour (light ? skinColour (6) : skinColour (6).brighter (0.12f));
    g.drawText ("HOUSE & TONE MILL", juce::Rectangle<float> (74.0f, 29.0f, w - 74.0f, 16.0f),
                juce::Justification::centredLeft, true);
}

//==============================================================================
// AnimatedLogo

AnimatedLogo::AnimatedLogo() = default;
AnimatedLogo::~AnimatedLogo() = default;

bool AnimatedLogo::isAtRest() const noexcept
{
    // Exact zeros are reachable because advance snaps the envelope below 0.001 and snaps each
    // value within 0.0001 of a zero target.
    return open == 0.0f && smile == 0.0f && kiss == 0.0f && bite == 0.0f && gesture == 0 && envelope == 0.0f;
}

void AnimatedLogo::setAnimatedValues (float newOpen, float newSmile, float newKiss, float newBite)
{
    open = newOpen;
    smile = newSmile;
    kiss = newKiss;
    bite = newBite;
    // Repaints directly rather than through requestRepaint, so repaintRequests counts only the
    // repaints that advance asks for.
    repaint();
}

void AnimatedLogo::setArtwork (juce::Image artwork)
{
    if (! artwork.isValid())
        return;

    // Stays true once any valid artwork is given. paint uses it to pick the fit and the cavity
    // drawing, and advance uses it to scale the jaw.
    hasArtwork = true;
    source = softwareArgb (artwork);
    const int w = source.getWidth(), h = source.getHeight();
    // The warped image gets 45 percent of the source height as padding above and below, room for
    // lips pushed past the source's edges. Example: a 276 px high source gives pad 124 and a
    // warped image 524 px high.
    pad = (int) (0.45 * h);
    warped = juce::Image (juce::Image::ARGB, w, h + 2 * pad, true, juce::SoftwareImageType());
    offsets.assign ((size_t) w, Offset {});
    // Columns with no dark seam keep the middle height as their lip line.
    std::vector<float> found ((size_t) w, (float) h / 2.0f);

    // Where the lips meet: the darkest opaque pixel near the middle height,
    // favouring rows closer to the middle.
    const juce::Image::BitmapData pixels (source, juce::Image::BitmapData::readOnly);
    for (int x = 0; x < w; ++x)
    {
        float best = 1000.0f;
        int bestRow = h / 2;
        // Only rows 43 to 58 percent of the way down are searched. For h 276 that is rows 118
        // through 159.
        for (int y = (int) (0.43 * h); y < (int) (0.58 * h); ++y)
        {
            const auto c = pixels.getPixelColour (x, y);
            // Pixels under alpha 171, about two thirds opaque, are ignored.
            if (c.getAlpha() < 171)
                continue;
            // The score is brightness on a 0..255 scale plus a small penalty for distance from the
            // middle: a row 40 away from the middle adds 1.
            const float score = 255.0f * c.getPerceivedBrightness() + 0.025f * std::abs ((float) y - (float) h / 2.0f);
            if (score < best)
            {
                best = score;
                bestRow = y;
            }
        }
        // Only a score under 70 counts as the seam. A best of 1000 means no pixel in the band was
        // opaque enough. The +0.5 puts the line at the centre of its row.
        if (best < 70.0f)
            found[(size_t) x] = (float) bestRow + 0.5f;
    }

    lipLine.assign ((size_t) w, 0.0f);
    // A nine-column moving average smooths the line. Indices past either edge repeat the edge
    // column, so a one-column source averages nine copies of its only value.
    for (int x = 0; x < w; ++x)
    {
        float sum = 0.0f;
        for (int k = x - 4; k <= x + 4; ++k)
            sum += found[(size_t) juce::jlimit (0, w - 1, k)];
        lipLine[(size_t) x] = sum / 9.0f;
    }

    // Forces the next updateWarp to rebuild, even for unchanged values, because the source has
    // changed.
    warpValid = false;
    setTitle ("Opal Glass animated lips");
    setDescription ("Smooth input-level jaw opening and occasional smile, lip bite and kiss. Not phoneme lip-sync.");
    repaint();
}

void AnimatedLogo::advance (float inputPeak, int motion, double time)
{
    // The first call assumes one frame at 30 fps. Later calls use the time since the previous
    // call, held to 0..0.1 s, so a stall or a clock that runs backwards moves the animation at
    // most 0.1 s.
    const double dt = lastTime <= 0.0 ? 1.0 / 30.0 : juce::jlimit (0.0, 0.1, time - lastTime);
    clock += dt;
    lastTime = time;

    float target = 0.0f;
    if (motion < 2)
    {
        // Peaks at or below 0.001 give no opening, and 0.131 or more gives full opening. The
        // square root makes quiet input open the mouth more. Example: peak 0.0335 gives a = 0.25
        // and target 0.5. A NaN peak counts as silence.
        const float a = ((std::isfinite (inputPeak) ? inputPeak : 0.0f) - 0.001f) / 0.13f;
        target = a <= 0.0f ? 0.0f : std::sqrt (juce::jlimit (0.0f, 1.0f, a));
    }
    // Rising uses a 45 ms time constant and falling uses 150 ms. The exponential factor keeps the
    // response the same at any frame rate: at 30 fps a rise closes about 52 percent of the gap
    // each frame.
    const double constant = target <= envelope ? 0.15 : 0.045;
    envelope += (target - envelope) * (float) (1.0 - std::exp (-dt / constant));
    if (envelope < 0.001f)
        envelope = 0.0f;

    // The first call schedules the first gesture a minute ahead. Under reduced motion the deadline
    // keeps moving forward on every call.
    if (nextGesture == 0.0 || motion == 1)
        nextGesture = clock + 60.0;

    // Static motion clears everything at once. It asks for a repaint only on a step that leaves a
    // non-rest state, so it asks for no more repaints once the logo is at rest.
    if (motion >= 2)
    {
        const bool wasAtRest = open == 0.0f && smile == 0.0f && kiss == 0.0f && bite == 0.0f && gesture == 0
                               && envelope == 0.0f;
        gesture = 0;
        open = smile = kiss = bite = 0.0f;
        envelope = 0.0f;
        nextGesture = clock + 60.0;
        if (! wasAtRest)
            requestRepaint();
        return;
    }

    // An envelope above 0.04 cancels a running gesture. A new gesture starts only under full
    // motion, near silence (envelope below 0.015) and once its minute has passed.
    if (envelope > 0.04f)
        gesture = 0;
    if (motion == 0 && gesture == 0 && envelope < 0.015f && clock >= nextGesture)
    {
        // Gestures rotate 1, 2, 3, 1 and so on, which the targets below make smile, bite and kiss.
        gesture = lastGesture % 3 + 1;
        lastGesture = gesture;
        gestureStart = clock;
        nextGesture = clock + 60.0;
    }

    float s = 0.0f;
    if (gesture != 0)
    {
        // Each gesture lasts 2.6 s. Along a half sine, s rises from 0 to 1 at 1.3 s and falls back
        // to 0.
        const double p = (clock - gestureStart) / 2.6;
        if (p >= 1.0)
            gesture = 0;
        else
            s = (float) std::sin (juce::MathConstants<double>::pi * p);
    }

    // With artwork, full input gives open 1.2. Without artwork it gives 0.85.
    const float base = envelope * (hasArtwork ? 1.2f : 0.85f);
    std::array<float, 4> targets { base, 0.0f, 0.0f, 0.0f }; // open, smile, kiss, bite
    if (gesture == 1)
        targets = { base + 0.48f * s, s, 0.0f, 0.0f };
    else if (gesture == 2)
        targets = { base + 0.32f * s, 0.2f * s, 0.0f, s };
    else if (gesture == 3)
        targets = { base + 0.08f * s, 0.0f, s, 0.0f };

    // Every value eases toward its target with a 70 ms time constant, about 38 percent of the gap
    // per frame at 30 fps. A value within 0.0001 of its target snaps to it, and moved records
    // whether any value changed by more than that.
    const auto factor = (float) (1.0 - std::exp (-dt / 0.07));
    bool moved = false;
    float* values[4] = { &open, &smile, &kiss, &bite };
    for (size_t i = 0; i < 4; ++i)
    {
        float& v = *values[i];
        const float before = v;
        v += (targets[i] - v) * factor;
        if (std::abs (targets[i] - v) < 0.0001f)
            v = targets[i];
        moved = moved || std::abs (v - before) > 0.0001f;
    }
    // A running gesture asks for a repaint on every step, even when the easing barely moved.
    if (moved || gesture != 0)
        requestRepaint();
}

void AnimatedLogo::requestRepaint()
{
    // Counted for getRepaintRequests before the repaint.
    ++repaintRequests;
    repaint();
}

void AnimatedLogo::updateWarp()
{
    const std::array<float, 4> now { open, smile, kiss, bite };
    // Returns early when the values match the last rebuild, or when setArtwork has never given a
    // valid picture.
    if ((warpValid && warpedFor == now) || ! source.isValid() || ! warped.isValid())
        return;
    ++warpCount;

    const int w = source.getWidth(), h = source.getHeight();
    const float fh = (float) h;
    // At open 1 the jaw gap is 28 percent of the source height. Of that gap, 24 percent lifts the
    // upper lip and 76 percent drops the lower lip.
    const float jaw = open * fh * 0.28f;
    for (int x = 0; x < w; ++x)
    {
        // u runs from -1 at the left edge to 1 at the right. e is 1 at the centre and 0 at the
        // corners, so the jaw opens most in the middle. Smile raises the corners (negative is up)
        // by up to 10.5 percent of the height.
        const float u = 2.0f * ((float) x + 0.5f) / (float) w - 1.0f;
        const float e = std::max (1.0f - u * u, 0.0f);
        const float corner = -0.105f * fh * smile * std::pow (std::abs (u), 1.6f);
        const float bell = std::pow (e, 0.68f);
        // Bite lowers the upper lip by 1.5 percent of the height everywhere and raises the lower
        // lip by up to 3.5 percent at the centre. paint's upperEdge and lowerEdge repeat these
        // terms in display units, so any change here must be made there too, or the cavity will
        // not match the gap.
        offsets[(size_t) x].top = corner - 0.24f * jaw * bell + 0.015f * fh * bite;
        offsets[(size_t) x].bottom = corner + 0.76f * jaw * bell - 0.035f * fh * bite * std::sqrt (e);
    }

    const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (warped, juce::Image::BitmapData::writeOnly);
    // Each output row maps back to a source row. Above the lip line plus the top offset it samples
    // shifted by top. Below the lip line plus the bottom offset it samples shifted by bottom.
    // Between the two it is the transparent opening.
    for (int r = 0; r < warped.getHeight(); ++r)
    {
        auto* line = out.getLinePointer (r);
        // The centre of the output row in source coordinates; the first pad rows lie above the
        // source.
        const float ys = (float) (r - pad) + 0.5f;
        for (int x = 0; x < w; ++x)
        {
            auto* dest = line + x * out.pixelStride;
            const auto& o = offsets[(size_t) x];
            const float lip = lipLine[(size_t) x];
            float row;
            // Example: with lip 138, top -10 and bottom 30, ys 100.5 samples source row 110, ys
            // 170.5 samples row 140, and ys 150.5 falls in the gap.
            if (ys < lip + o.top)
                row = ys - o.top - 0.5f;
            else if (ys >= lip + o.bottom)
                row = ys - o.bottom - 0.5f;
            else
                row = -1.0f; // the open mouth

            // The opening and any row mapped outside the source become fully transparent.
            if (row < 0.0f || row > fh - 1.0f)
            {
                std::fill (dest, dest + 4, (juce::uint8) 0);
                continue;
            }
            // Blends two neighbouring source rows with an 8-bit fraction, and the +128 rounds the
            // division by 256. All four bytes get the same weights, so the byte order of the pixel
            // format does not matter. The last source row pairs with itself.
            const int r0 = (int) std::floor (row);
            const int r1 = std::min (r0 + 1, h - 1);
            const int f = juce::roundToInt (256.0f * (row - (float) r0));
            const auto* a = in.getPixelPointer (x, r0);
            const auto* b = in.getPixelPointer (x, r1);
            for (int c = 0; c < 4; ++c)
                dest[c] = (juce::uint8) ((b[c] * f + a[c] * (256 - f) + 128) / 256);
        }
    }

    // Records the values this image was built for, so repeated paints skip the rebuild.
    warpedFor = now;
    warpValid = true;
}

void AnimatedLogo::paint (juce::Graphics& g)
{
    if (! source.isValid())
        return;

    const auto bounds = getLocalBounds().toFloat();
    const float W = (float) source.getWidth(), H = (float) source.getHeight();
    // Leaves a 3 px margin left and right and 4 px above and below. The scale fits the width or 74
    // percent of the height (82 percent without artwork), whichever is smaller.
    const float aw = std::max (bounds.getWidth() - 6.0f, 0.0f), ah = std::max (bounds.getHeight() - 8.0f, 0.0f);
    const float fit = std::min (aw / W, (hasArtwork ? 0.74f : 0.82f) * ah / H);
    // Smile widens the picture by up to 4.5 percent. Kiss narrows it by up to 25 percent and makes
    // it up to 16 percent taller. The result is centred in the margin box.
    const float dw = (1.0f + 0.045f * smile - 0.25f * kiss) * fit * W;
    const float dh = (1.0f + 0.16f * kiss) * fit * H;
    const float lx = bounds.getX() + 3.0f + aw / 2.0f - dw / 2.0f;
    const float ty = bounds.getY() + 4.0f + ah / 2.0f - dh / 2.0f;
    // The jaw in display pixels, using the same 28 percent rule that updateWarp applies in source
    // pixels.
    const float jaw = open * dh * 0.28f;

    // Maps a 0..1 position across the mouth to the lip line in source pixels, interpolating
    // between columns. Without a lip line it returns a fixed row near half the height.
    auto lipAt = [this, W, H] (float t) {
        if (lipLine.empty())
            return 0.4982f * H;
        const float pos = juce::jlimit (0.0f, W - 1.0f, t * (W - 1.0f));
        const auto i0 = (size_t) pos;
        const auto i1 = std::min (i0 + 1, lipLine.size() - 1);
        const float frac = pos - (float) i0;
        return lipLine[i0] + (lipLine[i1] - lipLine[i0]) * frac;
    };
    // Converts the lip line to display y and adds the smile's corner lift. upperEdge and lowerEdge
    // add updateWarp's jaw and bite terms, so the cavity lines up with the gap in the warped
    // picture.
    auto lineY = [&] (float t, float u) {
        return ty + dh * lipAt (t) / H - 0.105f * dh * smile * std::pow (std::abs (u), 1.6f);
    };
    auto upperEdge = [&] (float t) {
        const float u = 2.0f * t - 1.0f;
        return lineY (t, u) - 0.24f * jaw * std::pow (std::max (1.0f - u * u, 0.0f), 0.68f) + 0.015f * dh * bite;
    };
    auto lowerEdge = [&] (float t) {
        const float u = 2.0f * t - 1.0f;
        const float e = std::max (1.0f - u * u, 0.0f);
        return lineY (t, u) + 0.76f * jaw * std::pow (e, 0.68f) - 0.035f * dh * bite * std::sqrt (e);
    };

    // No cavity is drawn until open passes 0.02.
    if (open > 0.02f)
    {
        juce::Path mouth;
        // The outline runs left to right along the upper edge in 64 steps, then back along the
        // lower edge, closing one shape.
        for (int i = 0; i <= 64; ++i)
        {
            const float t = (float) i / 64.0f;
            if (i == 0)
                mouth.startNewSubPath (lx, upperEdge (t));
            else
                mouth.lineTo (lx + dw * t, upperEdge (t));
        }
        for (int i = 64; i >= 0; --i)
        {
            const float t = (float) i / 64.0f;
            mouth.lineTo (lx + dw * t, lowerEdge (t));
        }
        mouth.closeSubPath();

        // Restores the clip at the end of this block, before the lips are drawn over the cavity.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (mouth);
        const bool drawInterior = hasArtwork && interior.isValid();
        // With artwork the cavity is filled dark. Unless a kiss is past halfway, the interior
        // picture fades in as open goes from 0.12 to 0.37.
        if (hasArtwork)
        {
            g.setColour (juce::Colour (0xff03090d));
            g.fillPath (mouth);
            if (drawInterior && kiss < 0.5f)
            {
                g.setOpacity (juce::jlimit (0.0f, 1.0f, (open - 0.12f) * 4.0f));
                // The interior is 85 percent as wide as the mouth, starts 7.5 percent in, and its
                // top sits near the upper lip's height at the centre.
                g.drawImage (interior,
                             { lx + 0.075f * dw, ty + dh * lipAt (0.5f) / H - 0.24f * jaw - 0.01f * dh, 0.85f * dw,
                               0.34f * dh },
                             juce::RectanglePlacement::stretchToFit);
            }
        }
        // Without the interior picture, twelve teeth hang from the upper edge. Their widths add up
        // to 1, so together they span 76 percent of the mouth, from 12 to 88 percent across.
        if (! drawInterior)
        {
            static constexpr float widths[12] = { 0.055f, 0.065f, 0.075f, 0.085f, 0.1f, 0.12f,
                                                  0.12f,  0.1f,   0.085f, 0.075f, 0.065f, 0.055f };
            float x0 = lx + 0.12f * dw;
            for (const float fraction : widths)
            {
                const float x1 = x0 + fraction * 0.76f * dw;
                // u is the tooth's centre from -1 to 1 across the mouth. Outer teeth sit lower and
                // are shorter, from 20 percent of the height at the centre down to 13.5 percent at
                // the ends, and bite shortens every tooth by up to 8 percent.
                const float u = ((x0 + x1) / 2.0f - lx - dw / 2.0f) / (dw / 2.0f);
                const float top = upperEdge ((u + 1.0f) / 2.0f) + 0.018f * dh * u * u - 0.008f * dh;
                const float th = dh * (0.2f - 0.065f * std::abs (u)) * (1.0f - 0.08f * bite);
                // Leaves a 0.03 px gap after each tooth, and no tooth is narrower than 0.5 px.
                const juce::Rectangle<float> tooth (x0, top, std::max (x1 - x0 - 0.03f, 0.5f), th);
                const float corner = std::min (0.2f * th, 1.2f);
                g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe9dae1), 0.0f, top, juce::Colour (0xfff8f3ed),
                                                         0.0f, top + th, false));
                g.fillRoundedRectangle (tooth, corner);
                g.setColour (juce::Colour (0x446d6e86));
                g.drawRoundedRectangle (tooth, corner, 0.25f);
                x0 = x1;
            }
        }
    }

    // At rest the source is drawn unchanged and no warp is built.
    if (open == 0.0f && smile == 0.0f && kiss == 0.0f && bite == 0.0f)
    {
        g.drawImage (source, { lx, ty, dw, dh }, juce::RectanglePlacement::stretchToFit);
        return;
    }
    updateWarp();
    // The warped picture is taller by the pad rows. Its rectangle therefore starts that many rows
    // higher at display scale and covers the full warped height, which keeps the lips where the
    // resting picture puts them.
    g.drawImage (warped, { lx, ty - dh * (float) pad / H, dw, dh * (float) warped.getHeight() / H },
                 juce::RectanglePlacement::stretchToFit);
}
} // namespace talvery::ui
