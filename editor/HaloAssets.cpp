/*
 * Draws and caches each skin's picture set: a quarter-scale background and six radial glow
 * sprites. A skin's set is built on the first haloAssets call for it and kept in a function-local
 * static until exit, so returned references stay valid. Sprite colours come from haloSpriteColour,
 * which uses a fixed table for the prototype skin and blends of palette roles for the others.
 * drawObsidianBackground paints both the cached base and any caller's canvas, and a counter
 * records how many skins have been built.
 */
#include "editor/HaloAssets.h"

namespace talvery::ui
{
namespace
{
    struct SpriteCache
    {
        SpriteCache()
        {
            // Brings the image leak counters to life before this cache, so they
            // outlive it and see every sprite released at exit.
            juce::Image warmUp (juce::Image::ARGB, 1, 1, true);
        }

        // One slot per skin, indexed by skinOf's result; an invalid base image marks a slot not
        // yet drawn.
        std::array<HaloAssets, skinCount> skins;
        int built = 0;
    };

    SpriteCache& cache()
    {
        static SpriteCache instance;
        return instance;
    }

    juce::Image drawSprite (juce::Colour colour)
    {
        juce::Image image (juce::Image::ARGB, haloSpriteSize, haloSpriteSize, true);
        juce::Graphics g (image);
        const auto c = static_cast<float> (haloSpriteSize) / 2.0f;
        // The radial gradient runs from the full colour at the centre to transparent at radius c,
        // half the sprite width, so the corners stay empty; for example, the middle stops give 76%
        // alpha at 30% of the radius.
        juce::ColourGradient gradient (colour, c, c, colour.withAlpha (0.0f), c + c, c, true);
        gradient.addColour (0.3, colour.withAlpha (0.76f));
        gradient.addColour (0.59, colour.withAlpha (0.32f));
        gradient.addColour (0.83, colour.withAlpha (0.074f));
        g.setGradientFill (gradient);
        g.fillRect (image.getBounds());
        return image;
    }
} // namespace

juce::Colour haloSpriteColour (int skinNumber, int sprite)
{
    const auto skin = static_cast<int> (skinOf (skinNumber));

    if (skin == static_cast<int> (SkinId::prototype))
    {
        static constexpr std::uint32_t fixed[] { 0x2a838d, 0x51a7b0, 0x74a6ba, 0x5dacb8, 0x427eab, 0x6fcbd9 };
        // jlimit keeps the index inside the six-entry table, so sprite 9 reads entry 5 and -1
        // reads entry 0.
        return juce::Colour (0xff000000 | fixed[juce::jlimit (0, haloSpriteCount - 1, sprite)]);
    }

    const auto& colours = paletteOf (skin).colours;
    const auto c = [&] (int role) { return juce::Colour (0xff000000 | colours[static_cast<size_t> (role)]); };

    switch (sprite)
    {
        case 0:  return c (10).interpolatedWith (c (0), 0.32f);
        case 2:  return c (10).interpolatedWith (c (5), 0.38f);
        case 3:  return c (10).interpolatedWith (c (5), 0.16f);
        case 4:  return c (10).interpolatedWith (c (8), 0.4f);
        // Sprites 1 and 5, and any other number, use role 10 unblended.
        default: return c (10);
    }
}

void drawObsidianBackground (juce::Graphics& g, int skinNumber)
{
    const auto skin = static_cast<int> (skinOf (skinNumber));
    const auto& colours = paletteOf (skin).colours;
    const auto window = juce::Colour (0xff000000 | colours[0]);
    const auto accent = skin == static_cast<int> (SkinId::prototype)
                            ? juce::Colour (0xff11313a)
                            : window.interpolatedWith (juce::Colour (0xff000000 | colours[10]), 0.48f);
    g.fillAll (window);
    // Coordinates are canvas units; the cached base draws at scale 0.25, so this centre lands near
    // 164, 91 in the 320 x 188 image.
    g.setGradientFill (juce::ColourGradient (accent.withAlpha (0.16f), 655.0f, 365.0f, juce::Colours::transparentBlack,
                                             1050.0f, 700.0f, true));
    g.fillAll();
}

const HaloAssets& haloAssets (int skinNumber)
{
    auto& store = cache();
    const auto skin = static_cast<int> (skinOf (skinNumber));
    auto& assets = store.skins[static_cast<size_t> (skin)];

    // base is assigned only after all six sprites are drawn, so a valid base means the whole slot
    // is complete.
    if (! assets.base.isValid())
    {
        juce::Image base (juce::Image::RGB, 320, 188, false);
        {
            juce::Graphics g (base);
            // At a quarter scale, canvas coordinates 0 to 1280 by 0 to 752 fill the 320 x 188
            // image.
            g.addTransform (juce::AffineTransform::scale (0.25f));
            drawObsidianBackground (g, skin);
        }

        for (int i = 0; i < haloSpriteCount; ++i)
            assets.sprites[static_cast<size_t> (i)] = drawSprite (haloSpriteColour (skin, i));

        // Opaque ARGB, as the halo is kept: drawn into it, it is a copy.
        assets.base = base.convertedToFormat (juce::Image::ARGB);
        // Counts first builds only; later calls for the same skin return the cached slot.
        ++store.built;
    }

    return assets;
}

int haloAssetsBuilt() noexcept { return cache().built; }
} // namespace talvery::ui
