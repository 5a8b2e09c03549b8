#include "editor/Brand.h"

#include "TalveryBrand.h"

namespace talvery::ui
{
namespace
{
    // A picture of its own (never shared with the image cache), ARGB, in memory.
    juce::Image softwareArgb (const juce::Image& image)
    {
        return juce::SoftwareImageType().convert (image.convertedToFormat (juce::Image::ARGB));
    }
} // namespace

const juce::Image& opalMouthArtwork()
{
    static const juce::Image image = [] {
        const auto lips = juce::ImageCache::getFromMemory (TalveryBrand::talveryopallipsv1_png,
                                                           TalveryBrand::talveryopallipsv1_pngSize);
        if (! lips.isValid() || lips.getWidth() != 1536 || lips.getHeight() != 1024)
            return juce::Image();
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
        return softwareArgb (open.getClippedImage ({ 260, 325, 1016, 390 }).createCopy());
    }();
    return image;
}
} // namespace talvery::ui
