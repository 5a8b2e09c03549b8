/*
 * An interactive round pad turns pointer position, corner-label clicks and arrow keys into two
 * 0–100 vector coordinates, which it reports through onVector, and paints a lens picture around
 * them. advance is driven from outside with a time, a level and a motion mode; it eases an energy
 * value that spins orbiting dots and decides when to repaint. paint calls prepareLayers, which
 * rebuilds cached images only when size, skin, glow or pixel scale change, then composites the
 * halo sprite, the still layer and the turned orbit layer, copying only rows that hold ink. The
 * halo shows only while the intensity set by setHaloFrame is positive.
 */
#include "editor/LensPad.h"

#include "editor/Controls.h"
#include "editor/HaloAssets.h"
#include "editor/TransformedImage.h"

#include <cmath>
#include <cstring>

namespace talvery::ui
{
namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    // The rim's two crescents around the unit circle, stroked once per process.
    struct RimStroke
    {
        RimStroke()
        {
            juce::Path arc;
            // The arc spans ±1.11 rad around the top of the unit circle. Stroking it once lets
            // each frame only transform it: at radius 189 (scale 190), the wide stroke is 190 / 38
            // = 5 px.
            arc.addCentredArc (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, -1.11f, 1.11f, true);
            juce::PathStrokeType (1.0f / 38.0f).createStrokedPath (wide, arc);
            juce::PathStrokeType (0.175f / 38.0f).createStrokedPath (thin, arc);
        }

        juce::Path wide, thin;
    };

    const RimStroke& rimStroke()
    {
        static const RimStroke stroke;
        return stroke;
    }

    // Adds full alpha to a 24-bit colour value.
    juce::Colour rgb (std::uint32_t value) { return juce::Colour (0xff000000 | value); }
} // namespace

LensPad::LensPad (const State& s) : state (s)
{
    setComponentID ("ui.lens.pad");
    setName ("Vector voice lens");
    setDescription ("Drag or use arrow keys to set the four scene weights. Enable Vector to hear the morph. "
                    "Click a scene label to select its corner.");
    // Keyboard focus is needed for the arrow keys handled in keyPressed.
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
}

LensPad::~LensPad() = default;

LensPad::Geometry LensPad::geometry() const noexcept
{
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    // The diameter leaves 45 units on each side and 20 above and below: 490 x 440 gives d = 400,
    // x0 = 45, y0 = 20 and a centre at 245, 220. On a small component d can be zero or negative,
    // which callers check.
    const auto d = juce::jmin (w - 90.0f, h - 40.0f);
    const auto x0 = (w - d) / 2.0f, y0 = (h - d) / 2.0f, r = d / 2.0f;
    return { x0, y0, d, r, x0 + r, y0 + r };
}

juce::Rectangle<float> LensPad::sphere() const
{
    const auto g = geometry();
    return juce::Rectangle<float> (g.x0, g.y0, g.d, g.d) + getLocalBounds().getPosition().toFloat();
}

juce::Rectangle<float> LensPad::cornerBounds (int corner) const
{
    const auto g = geometry();
    // Corners 0 and 2 are on the left and 1 and 3 on the right; 0 and 1 are at the top, so the
    // index is row * 2 + column.
    const auto x = (corner == 0 || corner == 2) ? g.x0 + 14.0f : g.x0 + g.d - 154.0f;
    const auto y = corner < 2 ? g.y0 + 38.0f : g.y0 + g.d - 74.0f;
    return { x, y, 140.0f, 48.0f };
}

void LensPad::update (juce::Point<float> p)
{
    const auto g = geometry();

    // Written as ! (d > 0), the test rejects zero, negative and NaN diameters, which would divide
    // into infinities or flip the mapping.
    if (! onVector || ! (g.d > 0.0f))
        return;

    // Position maps linearly across the sphere's square and clamps outside it; with the example
    // geometry, the point 245, 120 gives 50, 25.
    onVector (juce::jlimit (0.0f, 100.0f, (p.x - g.x0) / g.d * 100.0f),
              juce::jlimit (0.0f, 100.0f, (p.y - g.y0) / g.d * 100.0f));
}

void LensPad::mouseDown (const juce::MouseEvent& event)
{
    const auto p = event.position;

    for (int k = 0; k < 4; ++k)
    {
        const auto label = cornerBounds (k);

        // Half-open hit test. A click on a label returns before update, so it snaps to the corner
        // and never also sets the clicked position.
        if (label.getX() <= p.x && p.x < label.getRight() && label.getY() <= p.y && p.y < label.getBottom())
        {
            if (onVector)
                onVector ((k == 1 || k == 3) ? 100.0f : 0.0f, k >= 2 ? 100.0f : 0.0f);

            return;
        }
    }

    update (p);
}

void LensPad::mouseDrag (const juce::MouseEvent& event) { update (event.position); }

void LensPad::visibilityChanged()
{
    // Clearing timed makes the first advance after the pad is shown again use a fixed 1/30 s step,
    // not the whole time spent hidden.
    if (! isShowing())
        timed = false;
}

bool LensPad::keyPressed (const juce::KeyPress& key)
{
    const auto moved = vectorKeyStep (key, state[vectorX], state[vectorY]);
    // Returning false passes keys that do not move the point on to other key listeners.
    if (! moved)
        return false;
    if (onVector)
        onVector (moved->x, moved->y);
    return true;
}

// These repaints show or hide the focus ring drawn at the end of paint.
void LensPad::focusOfChildComponentChanged (FocusChangeType) { repaint(); }
void LensPad::focusGained (FocusChangeType) { repaint(); }
void LensPad::focusLost (FocusChangeType) { repaint(); }

void LensPad::advance (double time, float lvl, int motion)
{
    // Remembering earlier activity forces one more repaint after energy reaches zero, which clears
    // the last dots.
    const auto wasActive = energy > 0.0f;

    if (std::isfinite (time))
    {
        // The first timed call uses 1/30 s; later steps clamp to 0–0.085 s, so a stall or a clock
        // going backwards cannot cause a jump.
        const auto dt = timed ? juce::jlimit (0.0, 0.085, time - lastTime) : 1.0 / 30.0;
        lastTime = time;
        timed = true;

        if (motion != 2 && state[vectorEnabled] > 0.5f)
        {
            // Level above a floor of 0.003 maps over a span of 0.22 and is then square-rooted: a
            // level of 0.058 gives a = 0.25 and a target of 0.5. A non-finite level reads as
            // silence.
            const auto a = ((std::isfinite (lvl) ? lvl : 0.0f) - 0.003f) / 0.22f;
            const auto target = a < 0.0f ? 0.0f : std::sqrt (juce::jlimit (0.0f, 1.0f, a));
            // The rise is fast and the fall slow, and the exponential step does not depend on
            // frame rate: rising at dt = 1/30, energy covers about 40% of the gap.
            const auto tau = target <= energy ? 0.48 : 0.065;
            energy += static_cast<float> (1.0 - std::exp (-dt / tau)) * (target - energy);

            // Snapping to zero ends the decay; without it, energy only approaches zero and
            // repaints would never stop.
            if (energy < 0.001f)
                energy = 0.0f;

            // Spin is in radians per second, from 0.35 at the smallest energy to 3.55 at full
            // energy. Wrapping phase at 2π keeps its precision.
            spin = energy > 0.0f ? 3.2f * energy + 0.35f : 0.0f;
            phase = std::fmod (phase + static_cast<double> (spin) * dt, twoPi);
        }
        else
        {
            // Motion mode 2, or vector off, stops the dots at once rather than easing them out.
            energy = 0.0f;
            spin = 0.0f;
        }
    }

    auto newDrift = 0.0;
    auto newLevel = std::isfinite (lvl) ? juce::jlimit (0.0f, 1.0f, lvl) : 0.0f;

    // Drift moves in ticks of 0.0045 rad twenty times a second, so between ticks it is unchanged
    // and needs no repaint; at 10 s it is 200 * 0.0045 = 0.9.
    if (motion == 0 && std::isfinite (time))
        newDrift = std::fmod (std::trunc (time * 20.0) * 0.0045, twoPi);

    if (motion == 2)
    {
        newDrift = 0.0;
        newLevel = 0.0f;
    }

    // Repaints only when something visible changed; the 0.002 dead band ignores level jitter.
    // repaintRequests counts each request.
    if (newDrift != drift || std::abs (newLevel - level) > 0.002f || energy > 0.0f || wasActive)
    {
        drift = newDrift;
        level = newLevel;
        ++repaintRequests;
        repaint();
    }
}

void LensPad::setHaloFrame (double time, float intensity)
{
    haloTime = time;
    // Intensity clamps to 0–1.3, and a non-finite value hides the halo.
    haloIntensity = std::isfinite (intensity) ? juce::jlimit (0.0f, 1.3f, intensity) : 0.0f;
}

void LensPad::prepareLayers (float pixelScale)
{
    const auto skin = static_cast<std::int32_t> (skinOf (detail::selectedSkin));
    const auto glow = state[appearanceGlow];
    // A zero, negative or non-finite scale falls back to 1.
    const auto ps = pixelScale > 0.0f && std::isfinite (pixelScale) ? pixelScale : 1.0f;
    const auto width = juce::roundToInt (static_cast<float> (getWidth()) * ps);
    const auto height = juce::roundToInt (static_cast<float> (getHeight()) * ps);

    if (getWidth() <= 0 || getHeight() <= 0 || width <= 0 || height <= 0)
        return;

    // The cache key is size in physical pixels, skin, glow and scale. A rebuild bumps layerBuilds,
    // which tells drawStudioLens that its sprite is stale.
    if (layer.isValid() && layer.getWidth() == width && layer.getHeight() == height && layerSkin == skin
        && layerGlow == glow && layerScale == ps)
        return;

    layerSkin = skin;
    layerGlow = glow;
    layerScale = ps;
    ++layerBuilds;

    const auto geo = geometry();
    const auto accent = skinColour (7), second = skinColour (8);
    const auto prototype = skin == static_cast<std::int32_t> (SkinId::prototype);
    const auto top = prototype ? rgb (0x203f43) : skinColour (1).interpolatedWith (skinColour (10), 0.28f);
    const auto bottom = prototype ? rgb (0x10232b) : skinColour (1).interpolatedWith (skinColour (10), 0.1f);

    // Both layers hold window pixels, so drawing them never resamples.
    layer = juce::Image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (layer);
        g.addTransform (juce::AffineTransform::scale (ps));

        // The glow ellipse reaches 35 units past the sphere, and the gradient fades out at r + 35,
        // so it ends at the ellipse edge.
        const auto glowSize = juce::jmax (0.0f, geo.d + 70.0f);
        g.setGradientFill (juce::ColourGradient (accent.withAlpha (glow / 100.0f * 0.075f), geo.cx, geo.cy,
                                                 juce::Colours::transparentBlack, geo.cx + geo.r + 35.0f, geo.cy, true));
        g.fillEllipse (geo.x0 - 35.0f, geo.y0 - 35.0f, glowSize, glowSize);

        g.setGradientFill (juce::ColourGradient (top.withAlpha (0.54f), geo.cx - 45.0f, geo.cy + 30.0f,
                                                 bottom.withAlpha (0.45f), geo.x0 + geo.d, geo.y0, true));
        g.fillEllipse (geo.x0, geo.y0, geo.d, geo.d);

        g.setColour (accent.withAlpha (0.1f));

        // Thirteen evenly spaced rings, the outermost at radius r.
        for (int k = 1; k <= 13; ++k)
        {
            const auto radius = static_cast<float> (k) * geo.r / 13.0f;
            g.drawEllipse (geo.cx - radius, geo.cy - radius, 2.0f * radius, 2.0f * radius, 0.75f);
        }
    }

    // The square of side 2r + 4 holds the widest orbit with a 2-unit margin for its stroke,
    // centred at half, half.
    const auto side = juce::jmax (1, static_cast<int> (2.0f * geo.r + 4.0f));
    orbitLayer = juce::Image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt (static_cast<float> (side) * ps)),
                              juce::jmax (1, juce::roundToInt (static_cast<float> (side) * ps)), true);
    {
        juce::Graphics g (orbitLayer);
        g.addTransform (juce::AffineTransform::scale (ps));
        const auto half = static_cast<float> (side) / 2.0f;

        for (int i = 0; i < 8; ++i)
        {
            // Orbit i is flattened to f = 0.2 + 0.08 i (0.76 for the last) and turned 0.39 i rad,
            // the same as the dot paths in paint, so the dots ride these ellipses.
            const auto f = 0.2f + 0.08f * static_cast<float> (i);
            juce::Path orbit;
            orbit.addEllipse (-geo.r, -f * geo.r, 2.0f * geo.r, 2.0f * f * geo.r);
            orbit.applyTransform (juce::AffineTransform::rotation (0.39f * static_cast<float> (i)));
            orbit.applyTransform (juce::AffineTransform::translation (half, half));
            g.setColour ((i % 3 == 0 ? second : accent).withAlpha (0.175f));
            g.strokePath (orbit, juce::PathStrokeType (0.85f));
        }
    }

    // Kept for blendTransformed, which receives it with each blend of this layer.
    orbitInk = inkDistances (orbitLayer);
    frame = juce::Image (juce::Image::ARGB, width, height, true);

    // Where the frame can have ink: the still layer's, and the orbits turned
    // within a circle around the centre (a pixel more for their resampling).
    auto rows = inkRows (layer);
    // At r = 200 and scale 1, the orbit layer is 404 px wide, so reach is 204.
    const auto reach = static_cast<float> (orbitLayer.getWidth()) / 2.0f + 2.0f;
    const auto centreX = geo.cx * ps, centreY = geo.cy * ps;

    // Each physical row within reach widens its ink span to the chord of that circle; other rows
    // keep the still layer's span.
    for (int y = 0; y < height; ++y)
    {
        const auto dy = static_cast<float> (y) + 0.5f - centreY;

        if (std::abs (dy) > reach)
            continue;

        const auto half = std::sqrt (reach * reach - dy * dy);
        const juce::Range<int> across (juce::jmax (0, static_cast<int> (std::floor (centreX - half))),
                                       juce::jmin (width, static_cast<int> (std::ceil (centreX + half))));
        auto& row = rows[static_cast<size_t> (y)];

        if (! across.isEmpty())
            row = row.isEmpty() ? across : row.getUnionWith (across);
    }

    frameBands = inkBands (rows);
    // Alpha bytes are 0–255, so -1 forces drawLayers to recompose the frame after a rebuild.
    frameAlpha = -1;
}

void LensPad::drawStudioLens (juce::Graphics& g, juce::Point<float> centre, float radius, double time, float intensity)
{
    const auto skin = static_cast<int> (skinOf (detail::selectedSkin));
    // A sine with a 17-second period that sways the sprite and the rim; a non-finite time holds it
    // at 0.
    const auto s = std::isfinite (time) ? static_cast<float> (std::sin (twoPi * std::fmod (time, 17.0) / 17.0)) : 0.0f;
    const auto cx = centre.x, cy = centre.y, r = radius;

    // The sprite changes only with the layers (size, skin, pixels per unit)
    // and its opacity; each frame moves the picture made of it.
    const auto ps = layerScale > 0.0f ? layerScale : 1.0f;
    const juce::Point<float> at (cx - 0.46f * r + 12.0f * s, cy + 0.24f * r);
    const auto opacity = 0.14f * intensity;
    // Comparing the alpha byte, not the float, stops intensity changes that round to the same byte
    // from rebuilding the sprite.
    const auto spriteByte = juce::Colours::black.withAlpha (opacity).getAlpha();

    if (spriteLayers != layerBuilds || spriteAlpha != spriteByte || ! haloSprite.isValid())
    {
        // Centres the 128-unit sprite on the origin, stretches it to about 1.44r by 1.48r, tilts
        // it, moves it to at and converts it to physical pixels. The bounds offset below fits it
        // into the smallest image.
        const auto placed = juce::AffineTransform::translation (-64.0f, -64.0f)
                                .scaled (0.72f * r / 64.0f, 0.74f * r / 64.0f)
                                .rotated (-0.4f)
                                .translated (at)
                                .scaled (ps);
        const auto bounds = juce::Rectangle<float> (128.0f, 128.0f).transformedBy (placed).getSmallestIntegerContainer();
        haloSprite = juce::Image (juce::Image::ARGB, juce::jmax (1, bounds.getWidth()), juce::jmax (1, bounds.getHeight()), true);
        {
            juce::Graphics painter (haloSprite);
            painter.drawImageTransformed (haloAssets (skin).sprites[5],
                                          placed.translated (static_cast<float> (-bounds.getX()),
                                                             static_cast<float> (-bounds.getY())));
        }

        // Multiplied in once; drawn opaque, it blends what drawing it at the opacity blends.
        multiplyOpacity (haloSprite, opacity);
        spriteBands = inkBands (inkRows (haloSprite));
        spriteOrigin = bounds.getPosition();
        // Stores the position at build time; later frames shift the cached image by whole pixels
        // instead of redrawing it.
        spriteAt = at * ps;
        spriteLayers = layerBuilds;
        spriteAlpha = spriteByte;
    }

    {
        // The move is rounded, so a 3.4 px shift in physical pixels draws 3 px over.
        const auto moved = spriteOrigin + (at * ps - spriteAt).roundToInt();
        juce::Graphics::ScopedSaveState saved (g);
        // Scaling by 1 / ps maps one image pixel to one physical pixel, so no resampling takes
        // place.
        g.addTransform (juce::AffineTransform::scale (1.0f / ps));
        g.setOpacity (1.0f);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        drawBands (g, haloSprite, moved.x, moved.y, spriteBands);
    }

    const auto a = 4.44f + 0.21f * s;
    const auto rim = skin == static_cast<int> (SkinId::prototype) ? rgb (0x6fcbd9) : skinColour (10);
    const auto alpha = 0.35f * intensity;
    // The gradient is radial from the arc's midpoint, at angle a clockwise from the top, fading
    // out 1.12 rad away, so the rim is brightest in the middle and dims toward its ends at ±1.11.
    juce::ColourGradient gradient (rim.withAlpha (alpha), cx + r * std::sin (a), cy - r * std::cos (a),
                                   juce::Colours::transparentBlack, cx + r * std::sin (a + 1.12f),
                                   cy - r * std::cos (a + 1.12f), true);
    gradient.addColour (0.46, rim.withAlpha (0.51f * alpha));

    // Scaling by r + 1 puts the stroked arc just outside the sphere's edge.
    const auto transform = juce::AffineTransform::scale (r + 1.0f).rotated (a).translated (cx, cy);
    const auto& strokes = rimStroke();
    g.setGradientFill (gradient);
    g.fillPath (strokes.wide, transform);
    // The thin stroke is drawn 1.34 times as opaque as the wide one.
    gradient.multiplyOpacity (1.34f);
    g.setGradientFill (gradient);
    g.fillPath (strokes.thin, transform);
}

void LensPad::drawLayers (juce::Graphics& g, const Geometry& geo)
{
    // The turned orbits are resampled over a copy of the still layer, again
    // only when their angle or opacity changed; the frame is copied at a
    // whole-pixel offset, window pixels onto window pixels.
    const auto ps = layerScale;
    // Orbit opacity rises with level: about 0.69 at silence and full at level 1.
    const auto alpha = juce::Colours::black.withAlpha (juce::jmin (1.0f, (0.12f + 0.055f * level) / 0.175f)).getAlpha();

    // With drift in ticks and alpha in bytes, a steady frame skips recomposing and only copies.
    if (alpha != frameAlpha || drift != frameDrift)
    {
        {
            const juce::Image::BitmapData from (layer, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData to (frame, juce::Image::BitmapData::writeOnly);

            // Restores the still layer before the orbits blend over it. The copy goes row by row
            // because a line's stride can exceed width times pixel stride; both images have the
            // same size from prepareLayers.
            for (int y = 0; y < to.height; ++y)
                std::memcpy (to.getLinePointer (y), from.getLinePointer (y), static_cast<size_t> (to.width * to.pixelStride));
        }

        if (geo.r > 0.0f)
        {
            const auto half = static_cast<float> (orbitLayer.getWidth()) / 2.0f;
            // Turns the orbit layer by drift about its own centre and places that centre on the
            // sphere's centre in physical pixels.
            const auto placed = juce::AffineTransform::translation (-half, -half)
                                    .rotated (static_cast<float> (drift))
                                    .translated (geo.cx * ps, geo.cy * ps);
            blendTransformed (frame, orbitLayer, placed, alpha, &orbitInk);
        }

        frameAlpha = alpha;
        frameDrift = drift;
    }

    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (1.0f / ps));
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    drawBands (g, frame, 0, 0, frameBands);
}

void LensPad::paint (juce::Graphics& g)
{
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Runs on every paint but returns at once while the cache key matches.
    prepareLayers (pixelScale);

    const auto geo = geometry();
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    const auto c = [] (int role) { return skinColour (role); };

    // The halo goes down first, under the layers and dots.
    if (geo.r > 0.0f && haloIntensity > 0.0f)
    {
        juce::Graphics::ScopedSaveState saved (g);
        drawStudioLens (g, { geo.cx, geo.cy }, geo.r, haloTime, haloIntensity);
    }

    if (layer.isValid())
        drawLayers (g, geo);

    if (energy > 0.0f)
    {
        const auto accent = c (7), second = c (8);

        for (int i = 0; i < 8; ++i)
        {
            // Matches orbit i's angle and flattening; t staggers the heads by 1.4 rad around their
            // ellipses.
            const auto b = static_cast<float> (drift) + 0.39f * static_cast<float> (i);
            const auto f = 0.2f + 0.08f * static_cast<float> (i);
            const auto t = static_cast<float> (phase) + 1.4f * static_cast<float> (i);
            const auto rotation = juce::AffineTransform::rotation (b).translated (geo.cx, geo.cy);
            const auto at = [&] (float u) { return juce::Point<float> (geo.r * std::cos (u), f * geo.r * std::sin (u)).transformedBy (rotation); };
            const auto disc = [&] (juce::Point<float> p, float diameter) { g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (p)); };
            const auto colour = i % 3 == 0 ? second : accent;

            const auto head = at (t);
            g.setColour (colour.withAlpha (0.13f * energy));
            disc (head, 20.0f);

            // Five trail dots lag behind each head, the furthest the faintest.
            static constexpr float lags[] { 0.275f, 0.22f, 0.165f, 0.11f, 0.055f };
            static constexpr float alphas[] { 0.04f, 0.058f, 0.076f, 0.094f, 0.112f };

            for (int k = 0; k < 5; ++k)
            {
                g.setColour (colour.withAlpha (alphas[k] * energy));
                disc (at (t - lags[k]), 4.0f);
            }

            // Each head is a wide faint disc, a solid core and a small centre in role 5.
            g.setColour (colour.withAlpha (0.92f * energy));
            disc (head, 6.2f);
            g.setColour (c (5).withAlpha (0.9f * energy));
            disc (head, 2.5f);
        }
    }

    static constexpr const char* letters[] { "A", "B", "C", "D" };
    static constexpr Key scenes[] { sceneA, sceneB, sceneC, sceneD };
    const auto weights = state.weights();
    const auto& names = VectorPad::sceneNames();

    for (int k = 0; k < 4; ++k)
    {
        const auto label = cornerBounds (k);
        g.setColour (c (3).withAlpha (0.85f));
        g.fillRect (label);

        // Clamps a stored scene value into the list of names.
        const auto scene = juce::jlimit (0, names.size() - 1, static_cast<int> (state[scenes[k]]));
        text (g, juce::String (letters[k]) + " / " + names[scene], { label.getX() + 8.0f, label.getY() + 3.0f, 124.0f, 20.0f },
              16.0f, c (5), juce::Justification::centredLeft);
        text (g, cornerWeightText (weights[static_cast<size_t> (k)]), { label.getX() + 8.0f, label.getY() + 23.0f, 124.0f, 22.0f },
              18.0f, c (7), juce::Justification::centredLeft);
    }

    // The inverse of update's mapping, so the marker sits where the pointer set it.
    const auto px = geo.x0 + geo.d * state[vectorX] / 100.0f;
    const auto py = geo.y0 + geo.d * state[vectorY] / 100.0f;
    g.setGradientFill (juce::ColourGradient (c (7).withAlpha (0.22f + 0.16f * level), px, py,
                                             juce::Colours::transparentBlack, px + 29.0f, py, true));
    g.fillEllipse (juce::Rectangle<float> (58.0f, 58.0f).withCentre ({ px, py }));
    g.setColour (c (7).withAlpha (0.7f));
    g.drawEllipse (juce::Rectangle<float> (14.0f, 14.0f).withCentre ({ px, py }), 1.0f);
    g.setColour (c (5));
    g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre ({ px, py }));

    text (g, "VECTOR VOICE MORPHING", { 0.0f, h - 18.0f, w, 16.0f }, 15.0f, c (6), juce::Justification::centred);

    // When the pad or a child has focus, a ring is drawn 3 units outside the sphere.
    if (hasKeyboardFocus (true))
    {
        const auto size = juce::jmax (0.0f, geo.d + 6.0f);
        g.setColour (c (7));
        g.drawEllipse (geo.x0 - 3.0f, geo.y0 - 3.0f, size, size, 1.0f);
    }
}

// One decimal place: a weight of 0.25 reads "25.0 %".
juce::String LensPad::cornerWeightText (float weight) { return juce::String (weight * 100.0f, 1) + " %"; }
} // namespace talvery::ui
