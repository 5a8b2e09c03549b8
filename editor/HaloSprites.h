#pragma once

// The six glow sprites of each skin's studio halo, built once per skin and kept
// for the whole process. The window's halo and the lens pad both draw them.

#include "editor/Style.h"

namespace talvery::ui
{
inline constexpr int haloSpriteCount = 6;
inline constexpr int haloSpriteSize = 128;

// The sprite's opaque colour for a skin (a number outside 0-9 reads as 0).
juce::Colour haloSpriteColour (int skinNumber, int sprite);

// Sprite 0-5 of a skin, 128 x 128 ARGB. Message thread only: the first call
// for a skin draws its sprites.
const juce::Image& haloSprite (int skinNumber, int sprite);

// How many skins have had their sprites drawn in this process.
int haloSpriteSkinsBuilt() noexcept;
} // namespace talvery::ui
