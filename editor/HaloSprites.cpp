/*
 * Draws and caches the six glow sprites of each skin on the first request for that skin and keeps
 * them in a function-local static until exit, so the references haloSprite returns stay valid.
 * Colours follow haloSpriteColour: a fixed table for the prototype skin and blends of palette
 * roles for the others. A counter of built skins shows how often drawing happened.
 */
#include "editor/HaloSprites.h"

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

        // One row of six sprites per skin, indexed by skinOf's result.
        std::array<std::array<juce::Image, haloSpriteCount>, skinCount> sprites;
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
        // Full colour at the centre fading to transparent at half the sprite width; the stops
        // between shape the falloff.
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
        // Clamping keeps any sprite number inside the six-entry table.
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
        // Sprites 1 and 5, and any unexpected number, use role 10 unblended.
        default: return c (10);
    }
}

const juce::Image& haloSprite (int skinNumber, int sprite)
{
    auto& store = cache();
    const auto skin = static_cast<size_t> (skinOf (skinNumber));
    auto& sprites = store.sprites[skin];

    // All six sprites of a skin are drawn together, so an invalid first sprite is enough to tell
    // that the skin is undrawn.
    if (! sprites[0].isValid())
    {
        for (int i = 0; i < haloSpriteCount; ++i)
            sprites[static_cast<size_t> (i)] = drawSprite (haloSpriteColour (static_cast<int> (skin), i));

        ++store.built;
    }

    // Out-of-range numbers clamp: sprite 9 returns sprite 5 and -1 returns sprite 0.
    return sprites[static_cast<size_t> (juce::jlimit (0, haloSpriteCount - 1, sprite))];
}

int haloSpriteSkinsBuilt() noexcept { return cache().built; }
} // namespace talvery::ui
