#pragma once

// The brand pictures the logos draw, decoded from the embedded resources
// (namespace TalveryBrand, generated from resources/brand/).

#include <juce_graphics/juce_graphics.h>

namespace talvery::ui
{
// The closed opal lips, cropped and scaled for the logos: 414 by 276 ARGB, or
// the null image when the resource does not decode at 1536 by 1024. Built once
// per process on first use; message thread.
const juce::Image& opalMouthArtwork();

// The inside of the open mouth: 1016 by 390 ARGB, or the null image.
const juce::Image& opalMouthInterior();
} // namespace talvery::ui
