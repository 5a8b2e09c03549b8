/*
 * Keeps a fixed ring buffer of pitch points and draws them as a scrolling two-octave trace. `add`
 * overwrites the slot at `writeIndex`, advances it with wraparound and repaints, while `paint`
 * walks the buffer from oldest to newest. The view is centred on the newest pitch. A negative
 * pitch or target means "no value" throughout.
 */
#include "pages/PitchScope.h"

#include "editor/Style.h"

#include <algorithm>
#include <cmath>

namespace talvery::ui
{
PitchScope::PitchScope()
{
    setComponentID ("ui.tools.pitch_trace");
    setName ("Input pitch and requested target history");
}

void PitchScope::add (const Point& point)
{
    // A value that is not finite is kept as none: it must never reach the drawing.
    const auto finiteOr = [] (float v, float none) { return std::isfinite (v) ? v : none; };
    // Non-finite pitch or target becomes -1, which `paint` skips as absent. Non-finite clarity
    // becomes 0.
    points[(std::size_t) writeIndex] = { finiteOr (point.pitch, -1.0f), finiteOr (point.target, -1.0f),
                                         finiteOr (point.clarity, 0.0f), point.status };
    // Once the buffer is full, each new point replaces the oldest one.
    writeIndex = (writeIndex + 1) % capacity;
    // `count` grows until it reaches `capacity` and then stays there.
    count = std::min (count + 1, capacity);
    repaint();
}

void PitchScope::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();

    // Background.
    g.setColour (skinColour (0));
    g.fillRoundedRectangle (b, 6.0f);

    // The legend.
    const auto legend = skinColour (6);
    const auto left = juce::Justification::centredLeft;
    // When the selected skin is the same as skin 9's, the legend names its colours in words
    // instead of drawing coloured dots.
    if (skinOf (detail::selectedSkin) == skinOf (9))
    {
        text (g, "INPUT PITCH (blue) / TARGET (amber)  |  Live display", { 8.0f, 2.0f, b.getWidth() - 16.0f, 18.0f },
              10.0f, legend, left);
    }
    else
    {
        g.setColour (skinColour (7));
        g.fillEllipse (8.0f, 8.0f, 6.0f, 6.0f);
        text (g, "INPUT PITCH", { 18.0f, 2.0f, 69.0f, 18.0f }, 10.0f, legend, left);
        g.setColour (skinColour (9));
        g.fillEllipse (89.0f, 8.0f, 6.0f, 6.0f);
        text (g, "TARGET", { 99.0f, 2.0f, 50.0f, 18.0f }, 10.0f, legend, left);
        text (g, "Live display", { 154.0f, 2.0f, 90.0f, 18.0f }, 10.0f, legend, left);
    }

    // The plot, right of the note names and under the legend.
    const auto inner = getLocalBounds().reduced (8);
    // The note-name gutter takes at most 30 px. A narrower component gives the gutter all of its
    // width, leaving a plot of zero width.
    const int gutter = std::min (inner.getWidth(), 30);
    const juce::Rectangle<int> plot (inner.getX() + gutter, inner.getY() + 20, inner.getWidth() - gutter,
                                     std::max (inner.getBottom() - (inner.getY() + 20), 0));
    const auto plotLeft = (float) plot.getX();
    const auto plotRight = (float) plot.getRight();
    const auto plotBottom = (float) plot.getBottom();
    const auto plotWidth = (float) plot.getWidth();
    const auto plotHeight = (float) plot.getHeight();

    // Two octaves around the C nearest the newest pitch, else middle C. Halves round away from zero.
    const auto& newest = points[(std::size_t) ((writeIndex + capacity - 1) % capacity)];
    // Example: newest pitch 65 gives round(5.42) = 5, so centre 60 and range 48 to 72. Pitch 66
    // gives 5.5, which rounds to 6, so centre 72. With no points, or a newest point without pitch,
    // the centre is 60.
    const int centre = count > 0 && newest.pitch >= 0.0f ? 12 * (int) std::round (newest.pitch / 12.0f) : 60;
    const int lowest = centre - 12;
    // Maps `lowest` to the plot bottom and `lowest + 24` to its top. Values outside that range
    // land beyond the clip.
    const auto yOf = [&] (float v) { return plotBottom - (v - (float) lowest) / 24.0f * plotHeight; };

    {
        // A line a semitone, brighter on each C.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (plot);
        for (int v = lowest; v <= centre + 12; ++v)
        {
            g.setColour (skinColour (v % 12 == 0 ? 4 : 2));
            const float y = yOf ((float) v);
            g.drawLine (plotLeft, y, plotRight, y, 1.0f);
        }

        // The targets in amber; the pitch trace coloured by status, its alpha by clarity.
        const auto amber = skinColour (9).withAlpha (0.6f);
        // Example: with `writeIndex` 2, `count` 3 and `capacity` 5, the oldest slot is (2 + 5 - 3)
        // % 5 = 4.
        const int oldest = (writeIndex + capacity - count) % capacity;
        bool previousHasPitch = false;
        float previousX = 0.0f, previousY = 0.0f;
        for (int k = 0; k < count; ++k)
        {
            const auto& p = points[(std::size_t) ((oldest + k) % capacity)];
            // The newest point sits at the right edge, and each older point sits one step of
            // plotWidth / (capacity - 1) further left.
            const float x = plotRight - plotWidth * (float) (count - 1 - k) / (float) (capacity - 1);
            if (p.target >= 0.0f)
            {
                g.setColour (amber);
                g.fillRect (x, yOf (p.target), 2.0f, 1.0f);
            }
            if (p.pitch >= 0.0f)
            {
                const float y = yOf (p.pitch);
                // A segment needs a pitched predecessor, so an unpitched point breaks the trace
                // into separate pieces.
                if (previousHasPitch)
                {
                    // Status 1 uses the input-pitch legend colour. Weak clarity still keeps at
                    // least 0.2 alpha.
                    g.setColour (skinColour (p.status == 1 ? 7 : 8).withAlpha (std::clamp (p.clarity, 0.2f, 1.0f)));
                    g.drawLine (previousX, previousY, x, y, 1.5f);
                }
                previousX = x;
                previousY = y;
            }
            previousHasPitch = p.pitch >= 0.0f;
        }
    }

    // Note names every three semitones. Octaves below MIDI 0 count down (floor division).
    for (int v = lowest; v <= centre + 12; v += 3)
    {
        // Keeps the pitch class in 0 to 11 for negative values. Example: v = -3 gives class 9 and
        // octave (-3 - 9) / 12 - 1 = -2.
        const int pitchClass = ((v % 12) + 12) % 12;
        const int octave = (v - pitchClass) / 12 - 1;
        // Labels are drawn after the clip is released, so they land in the gutter left of the
        // plot.
        text (g, juce::String (notes[(std::size_t) pitchClass]) + juce::String (octave),
              { 3.0f, yOf ((float) v) - 7.0f, 32.0f, 14.0f }, 9.0f, skinColour (6), left);
    }
}
} // namespace talvery::ui
