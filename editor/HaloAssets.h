#pragma once

// The cached pictures of each skin's studio halo: the base background at a
// quarter of canvas resolution and six glow sprites, drawn once per skin and
// kept for the whole process. The window's halo and the lens pad draw them.

#include "editor/Style.h"

namespace talvery::ui
{
inline constexpr int haloSpriteCount = 6;
inline constexpr int haloSpriteSize = 128;

struct HaloAssets
{
    juce::Image base;                                   // 320 x 188, opaque ARGB
    std::array<juce::Image, haloSpriteCount> sprites;   // 128 x 128 ARGB
};

// The skin's assets (a number outside 0-9 reads as 0). Message thread only:
// the first call for a skin draws them.
const HaloAssets& haloAssets (int skinNumber);

// The sprite's opaque colour for a skin (a number outside 0-9 reads as 0).
juce::Colour haloSpriteColour (int skinNumber, int sprite);

// The window's base background: colour 0 with a soft accent glow, over the clip.
void drawObsidianBackground (juce::Graphics& g, int skinNumber);

// How many skins have had their assets drawn in this process.
int haloAssetsBuilt() noexcept;
} // namespace talvery::ui
