#pragma once

// The brand pictures, drawn from vector paths and gradients. The committed
// PNGs under resources/brand/ are this generator's output: run the editor
// tests with TALVERY_UPDATE_ARTWORK=1 to write them again (review like code).

#include <juce_graphics/juce_graphics.h>

namespace talvery::brandart
{
struct Picture
{
    const char* fileName;
    int width;
    int height;
};

// The five pictures, in the resource order.
inline constexpr Picture pictures[] = {
    { "talvery-opal-open-v1.png", 1536, 1024 },
    { "talvery-opal-lips-v1.png", 1536, 1024 },
    { "talvery-lips-mark-ui-v1.png", 384, 192 },
    { "talvery-mouth-expressions-magenta-v1.png", 1774, 887 },
    { "voice-chase-mouth-v1.png", 384, 128 },
};

// Draws picture `index` (0 to 4) as a new ARGB image of its size.
juce::Image draw (int index);
} // namespace talvery::brandart
