#include "TalveryBrand.h"
#include "editor/Brand.h"
#include "editor/StartupScreen.h"
#include "editor/Style.h"

#include <benchmark/benchmark.h>

namespace
{
// What the first call of `opalMouthArtwork` does: decode the closed lips,
// crop, rescale to 414 by 276 (without the image cache, so every run decodes).
[[gnu::noinline]] juce::Image decodeArtworkOnce()
{
    const auto lips = juce::PNGImageFormat::loadFrom (TalveryBrand::talveryopallipsv1_png,
                                                      (size_t) TalveryBrand::talveryopallipsv1_pngSize);
    return lips.getClippedImage ({ 96, 64, 1344, 896 })
        .rescaled (414, 276, juce::Graphics::highResamplingQuality)
        .convertedToFormat (juce::Image::ARGB);
}

void decodeArtwork (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (decodeArtworkOnce());
}
BENCHMARK (decodeArtwork)->Unit (benchmark::kMillisecond);

// Out of line so that callgrind can count one call (--toggle-collect=*paintLogoOnce*).
[[gnu::noinline]] void paintLogoOnce (talvery::ui::AnimatedLogo& logo, juce::Image& image)
{
    juce::Graphics g (image);
    logo.paintEntireComponent (g, true);
}

// The window's logo (88 by 84): at rest, then with the values changing on
// every frame so that each paint rebuilds the warp.
void paintLogo (benchmark::State& state)
{
    const bool warping = state.range (0) != 0;
    talvery::ui::AnimatedLogo logo;
    logo.setArtwork (talvery::ui::opalMouthArtwork());
    logo.interior = talvery::ui::opalMouthInterior();
    logo.setBounds (0, 0, 88, 84);
    juce::Image image (juce::Image::ARGB, 88, 84, true, juce::SoftwareImageType());
    int frame = 0;
    for (auto _ : state)
    {
        if (warping)
        {
            const float s = (float) (++frame % 30) / 30.0f;
            logo.setAnimatedValues (0.2f + 0.4f * s, 0.5f * s, 0.0f, 0.2f * s);
        }
        paintLogoOnce (logo, image);
    }
    state.SetLabel (warping ? "warping" : "at rest");
}
BENCHMARK (paintLogo)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

[[gnu::noinline]] void splashFrameOnce (talvery::ui::StartupScreen& splash, juce::Image& image, double now)
{
    splash.advance (now, true, 0);
    juce::Graphics g (image);
    splash.paintEntireComponent (g, true);
}

// One frame of the startup screen at 1280 by 800: a step and a full paint.
void splashFrame (benchmark::State& state)
{
    talvery::ui::Look look;
    talvery::ui::StartupScreen splash;
    splash.setLookAndFeel (&look);
    splash.setSize (1280, 800);
    juce::Image image (juce::Image::ARGB, 1280, 800, true, juce::SoftwareImageType());
    double now = 10.0;
    for (auto _ : state)
    {
        now += 1.0 / 30.0;
        splashFrameOnce (splash, image, now);
    }
    splash.setLookAndFeel (nullptr);
}
BENCHMARK (splashFrame)->Unit (benchmark::kMillisecond);
} // namespace
