/*
 * Renders the brand's lip pictures into images using only JUCE paths and gradients. `draw` makes a
 * transparent ARGB image at the chosen picture's size and paints one mouth, a 4×2 grid of
 * expressions, or a row of three poses. Every mouth goes through `drawMouth`: the dark interior
 * first, then each lip, then the outlines, then an optional seam. The lips are painted over the
 * gap's edges. The lip, gap and seam outlines all build on `innerEdge` and `cornerY`, so they meet
 * at the same two corners.
 */
#include "tools/brand/BrandArtwork.h"

// Opal glass lips: each lip a vertical gradient of pale opal toward violet,
// a teal sheen from the corners and a soft gloss, the gap between them dark.
// Everything is a path or a gradient, so the pictures are exact on every
// machine with the same renderer.

namespace talvery::brandart
{
namespace
{
    using juce::Colour;
    using juce::ColourGradient;
    using juce::Path;

    // Per lip, two colours run top to bottom; the rest are the corner sheen, the outline stroke,
    // the mouth interior and the line where closed lips meet.
    struct Palette
    {
        Colour upperTop, upperBottom, lowerTop, lowerBottom, sheen, outline, interior, seam;
    };

    // Used by the three single-mouth pictures and by the poses.
    const Palette opal { Colour (0xffe9bddc), Colour (0xff8e58b4), Colour (0xff9d64c0), Colour (0xffe4afd8),
                         Colour (0xff66c3d2), Colour (0xff4a2460), Colour (0xff03090d), Colour (0xff1c0b18) };

    // Used only by the expression grid.
    const Palette magenta { Colour (0xfff08ac8), Colour (0xffa3166f), Colour (0xffb01f7c), Colour (0xffef7fc0),
                            Colour (0xffb395e5), Colour (0xff5c0c3e), Colour (0xff12040c), Colour (0xff1a0611) };

    // A mouth in picture pixels: the upper lip's top (at its two peaks), the
    // gap between the lips at the middle, the lower lip's bottom. `smile`
    // lifts the corners; `seam` draws a dark line where closed lips meet.
    struct Mouth
    {
        // The vertical fields run downward in pixel space: top ≤ gapTop ≤ gapBottom ≤ bottom. The
        // lip heights and gloss sizes are taken from these differences.
        float cx, width, top, gapTop, gapBottom, bottom;
        float smile = 0.0f;
        float seam = 0.0f;
        bool teeth = false;
        bool tongue = false;
    };

    // The corners sit at the gap's middle, lifted by `smile` because y grows downward; for
    // example, gapTop 325 and gapBottom 715 give 520.
    float cornerY (const Mouth& m) { return 0.5f * (m.gapTop + m.gapBottom) - m.smile; }

    // The edge between the corners through `y` at the middle, left to right
    // (or right to left), appended to `p`.
    void innerEdge (Path& p, const Mouth& m, float y, bool leftToRight)
    {
        // The path's current point must already be at the starting corner. Each of the two cubics
        // holds its control points at `y`, so the edge stays flat across the middle and bends to
        // the corner height only near the ends.
        const float w = m.width, cx = m.cx, cy = cornerY (m);
        const float xL = cx - 0.5f * w, xR = cx + 0.5f * w;
        if (leftToRight)
        {
            p.cubicTo (xL + 0.2f * w, y, cx - 0.12f * w, y, cx, y);
            p.cubicTo (cx + 0.12f * w, y, xR - 0.2f * w, y, xR, cy);
        }
        else
        {
            p.cubicTo (xR - 0.2f * w, y, cx + 0.12f * w, y, cx, y);
            p.cubicTo (cx - 0.12f * w, y, xL + 0.2f * w, y, xL, cy);
        }
    }

    // Goes from the left corner up to two peaks at `top` (cx ± 0.13 w), dips to 16 % of the lip
    // height at the centre, reaches the right corner, then returns along the gap's top edge.
    Path upperLip (const Mouth& m)
    {
        const float w = m.width, cx = m.cx, cy = cornerY (m), top = m.top;
        // Measured to the gap's middle rather than to gapTop, so the peak curves scale with the
        // whole upper half of the mouth.
        const float hu = 0.5f * (m.gapTop + m.gapBottom) - top;
        const float xL = cx - 0.5f * w, xR = cx + 0.5f * w;
        Path p;
        p.startNewSubPath (xL, cy);
        p.cubicTo (xL + 0.18f * w, top + 0.45f * hu, cx - 0.26f * w, top, cx - 0.13f * w, top);
        p.cubicTo (cx - 0.07f * w, top, cx - 0.03f * w, top + 0.16f * hu, cx, top + 0.16f * hu);
        p.cubicTo (cx + 0.03f * w, top + 0.16f * hu, cx + 0.07f * w, top, cx + 0.13f * w, top);
        p.cubicTo (cx + 0.26f * w, top, xR - 0.18f * w, top + 0.45f * hu, xR, cy);
        innerEdge (p, m, m.gapTop, false);
        p.closeSubPath();
        return p;
    }

    // Follows the gap's lower edge to the right corner, then goes round to the lowest point at
    // (cx, bottom) and back to the left corner.
    Path lowerLip (const Mouth& m)
    {
        const float w = m.width, cx = m.cx, cy = cornerY (m), bottom = m.bottom;
        const float hl = bottom - 0.5f * (m.gapTop + m.gapBottom);
        const float xL = cx - 0.5f * w, xR = cx + 0.5f * w;
        Path p;
        p.startNewSubPath (xL, cy);
        innerEdge (p, m, m.gapBottom, true);
        p.cubicTo (xR - 0.1f * w, cy + 0.65f * hl, cx + 0.24f * w, bottom, cx, bottom);
        p.cubicTo (cx - 0.24f * w, bottom, xL + 0.1f * w, cy + 0.65f * hl, xL, cy);
        p.closeSubPath();
        return p;
    }

    // The region between the two inner edges. When gapTop equals gapBottom it has no area.
    Path gap (const Mouth& m)
    {
        const float cx = m.cx, cy = cornerY (m), xL = cx - 0.5f * m.width;
        Path p;
        p.startNewSubPath (xL, cy);
        innerEdge (p, m, m.gapTop, true);
        innerEdge (p, m, m.gapBottom, false);
        p.closeSubPath();
        return p;
    }

    // Both gradient points share x = 0, so the base fill varies only from y0 to y1. The clip set
    // after it keeps the sheen and gloss inside the lip, and `saved` restores the clip on return.
    void fillLip (juce::Graphics& g, const Path& lip, Colour top, Colour bottom, float y0, float y1,
                  const Mouth& m, const Palette& pal, float glossY, float glossH)
    {
        g.setGradientFill (ColourGradient (top, 0.0f, y0, bottom, 0.0f, y1, false));
        g.fillPath (lip);

        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (lip);
        // Opal sheen: teal from either corner, fading toward the middle.
        ColourGradient sheen (pal.sheen.withAlpha (0.42f), m.cx - 0.5f * m.width, 0.0f,
                              pal.sheen.withAlpha (0.42f), m.cx + 0.5f * m.width, 0.0f, false);
        // The stops at 0.3 and 0.7 leave the middle 40 % of the width free of sheen.
        sheen.addColour (0.3, pal.sheen.withAlpha (0.0f));
        sheen.addColour (0.7, pal.sheen.withAlpha (0.0f));
        g.setGradientFill (sheen);
        g.fillPath (lip);
        // Gloss: a soft white highlight left of the middle.
        const float gx = m.cx - 0.1f * m.width, gw = 0.22f * m.width;
        // A radial gradient centred at gx with a radius of half gw, filling an ellipse gw wide and
        // glossH tall.
        ColourGradient gloss (Colour (0x8cffffff), gx, glossY, Colour (0x00ffffff), gx + 0.5f * gw, glossY, true);
        g.setGradientFill (gloss);
        g.fillEllipse (gx - 0.5f * gw, glossY - 0.5f * glossH, gw, glossH);
    }

    // Gaps under 8 px get only the flat interior colour, with no throat, tongue or teeth.
    void drawInterior (juce::Graphics& g, const Mouth& m, const Palette& pal)
    {
        const Path hole = gap (m);
        g.setColour (pal.interior);
        g.fillPath (hole);
        const float h = m.gapBottom - m.gapTop;
        if (h < 8.0f)
            return;

        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (hole);
        const float mid = 0.5f * (m.gapTop + m.gapBottom);
        // The throat: a warm dark glow at the back of the mouth.
        g.setGradientFill (ColourGradient (Colour (0xff3a1028), m.cx, mid, pal.interior, m.cx + 0.4f * m.width, mid, true));
        g.fillEllipse (m.cx - 0.4f * m.width, m.gapTop, 0.8f * m.width, h);
        if (m.tongue)
        {
            const float tw = 0.5f * m.width, th = 0.5f * h;
            g.setGradientFill (ColourGradient (Colour (0xffc4587a), m.cx, m.gapBottom - th,
                                               Colour (0xff6e1f3c), m.cx, m.gapBottom + 0.2f * th, false));
            g.fillEllipse (m.cx - 0.5f * tw, m.gapBottom - th, tw, 1.4f * th);
        }
        if (m.teeth)
        {
            // The teeth get no taller than 22 % of the gap and 6 % of the width. The band starts 2
            // px above gapTop, where the upper lip, drawn afterwards, covers it.
            const float th = juce::jmin (0.22f * h, 0.06f * m.width);
            const float x0 = m.cx - 0.36f * m.width, span = 0.72f * m.width;
            g.setGradientFill (ColourGradient (Colour (0xfff8f3ed), 0.0f, m.gapTop, Colour (0xffe2d2dc), 0.0f,
                                               m.gapTop + th, false));
            g.fillRect (x0, m.gapTop - 2.0f, span, th + 2.0f);
            g.setColour (Colour (0x446d6e86));
            // Nine dividers split the band into ten teeth.
            for (int i = 1; i < 10; ++i)
                g.fillRect (x0 + span * (float) i / 10.0f, m.gapTop, juce::jmax (1.0f, 0.004f * m.width), th);
        }
    }

    void drawMouth (juce::Graphics& g, const Mouth& m, const Palette& pal)
    {
        // The interior is painted first so the lips and their outlines cover its ragged edges.
        drawInterior (g, m, pal);
        const Path upper = upperLip (m), lower = lowerLip (m);
        const float mid = 0.5f * (m.gapTop + m.gapBottom);
        fillLip (g, upper, pal.upperTop, pal.upperBottom, m.top, m.gapTop, m, pal, m.top + 0.4f * (mid - m.top),
                 0.3f * (mid - m.top));
        fillLip (g, lower, pal.lowerTop, pal.lowerBottom, m.gapBottom, m.bottom, m, pal,
                 m.gapBottom + 0.42f * (m.bottom - mid), 0.32f * (m.bottom - mid));

        const float line = juce::jmax (1.0f, 0.004f * m.width);
        g.setColour (pal.outline.withAlpha (0.7f));
        g.strokePath (upper, juce::PathStrokeType (line));
        g.strokePath (lower, juce::PathStrokeType (line));

        // Only a positive seam width strokes a line, and it runs along the gap's middle from
        // corner to corner.
        if (m.seam > 0.0f)
        {
            // Where closed lips meet: dark and opaque from corner to corner.
            Path seam;
            seam.startNewSubPath (m.cx - 0.5f * m.width, cornerY (m));
            innerEdge (seam, m, mid, true);
            g.setColour (pal.seam);
            g.strokePath (seam, juce::PathStrokeType (m.seam, juce::PathStrokeType::curved,
                                                      juce::PathStrokeType::rounded));
        }
    }

    // Each cell's values are fractions of the cell's size. For width 1024 the cells are 256 px
    // wide, so the first mouth is 0.80 × 256 = 204.8 px across. Only gaps with a half-height under
    // 0.02 (the rest and smile cells) get a seam.
    void drawExpressions (juce::Graphics& g, int width, int height)
    {
        // Two rows of four: rest, smile, talk, shout, kiss, grin, bite, surprise.
        struct Cell
        {
            float widthScale, upper, gapHalf, lower, smile;
            bool teeth, tongue;
        };
        const Cell cells[] = {
            { 0.80f, 0.17f, 0.012f, 0.19f, 0.00f, false, false }, { 0.86f, 0.15f, 0.012f, 0.17f, 0.09f, false, false },
            { 0.76f, 0.16f, 0.07f, 0.18f, 0.00f, true, true },     { 0.70f, 0.15f, 0.15f, 0.17f, 0.00f, true, true },
            { 0.44f, 0.16f, 0.03f, 0.18f, 0.00f, false, false },   { 0.84f, 0.14f, 0.05f, 0.15f, 0.08f, true, false },
            { 0.78f, 0.16f, 0.035f, 0.15f, 0.02f, true, false },   { 0.50f, 0.14f, 0.12f, 0.16f, 0.00f, false, true },
        };
        const float cw = (float) width / 4.0f, ch = (float) height / 2.0f;
        for (int i = 0; i < 8; ++i)
        {
            const auto& c = cells[i];
            const float cx = cw * ((float) (i % 4) + 0.5f), cy = ch * ((float) (i / 4) + 0.5f);
            Mouth m { cx, c.widthScale * cw, cy - (c.upper + c.gapHalf) * ch, cy - c.gapHalf * ch,
                      cy + c.gapHalf * ch, cy + (c.gapHalf + c.lower) * ch, c.smile * ch,
                      c.gapHalf < 0.02f ? 0.012f * cw : 0.0f, c.teeth, c.tongue };
            drawMouth (g, m, magenta);
        }
    }

    // Three 128-px columns centred at 64, 192 and 320; each row lists top, gapTop, gapBottom and
    // bottom. Only the open pose shows teeth and tongue.
    void drawPoses (juce::Graphics& g)
    {
        // Closed, half open and open: upper lip top, the gap, lower lip bottom.
        const float rows[3][4] = { { 32, 61, 64, 96 }, { 29, 55, 66, 98 }, { 23, 48, 77, 109 } };
        for (int i = 0; i < 3; ++i)
        {
            Mouth m { 64.0f + 128.0f * (float) i, 108.0f, rows[i][0], rows[i][1], rows[i][2], rows[i][3] };
            m.teeth = m.tongue = i == 2;
            drawMouth (g, m, opal);
        }
    }
} // namespace

// `index` must address an entry of `pictures`. Indices 0 to 2 are single mouths, 3 is the
// expression grid, and any other index draws the poses.
juce::Image draw (int index)
{
    const auto& picture = pictures[index];
    juce::Image image (juce::Image::ARGB, picture.width, picture.height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    switch (index)
    {
        // Picture 0 is wide open with teeth and tongue. Pictures 1 and 2 nearly close, with seams
        // 14 and 4 px wide.
        case 0: drawMouth (g, { 768.0f, 1300.0f, 190.0f, 325.0f, 715.0f, 860.0f, 0.0f, 0.0f, true, true }, opal); break;
        case 1: drawMouth (g, { 768.0f, 1276.0f, 330.0f, 506.0f, 518.0f, 700.0f, 0.0f, 14.0f }, opal); break;
        case 2: drawMouth (g, { 192.0f, 330.0f, 46.0f, 94.0f, 98.0f, 148.0f, 0.0f, 4.0f }, opal); break;
        case 3: drawExpressions (g, picture.width, picture.height); break;
        default: drawPoses (g); break;
    }
    return image;
}
} // namespace talvery::brandart
