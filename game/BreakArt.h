#pragma once

// The artwork of Voice Chase: the ten level themes and the animated mouth, 25
// expression frames morphed from a sprite sheet of three poses. Message thread
// only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace talvery::ui
{
struct GameTheme
{
    const char* name;
    juce::Colour c0; // primary
    juce::Colour c1; // secondary
    juce::Colour c2; // background
};

// The theme of a level: themes repeat every ten levels; levels below 1 read as 1.
const GameTheme& gameTheme (int level);

namespace breakMouth
{
    inline constexpr int frameCount = 25;
    inline constexpr int frameSize = 128;
    inline constexpr int sheetWidth = 3 * frameSize;

    // For each pose (closed, half open, open), six key rows the morph pulls
    // toward one another.
    inline constexpr std::array<std::array<float, 6>, 3> poseRows { {
        { 0.0f, 32.0f, 61.0f, 64.0f, 96.0f, 127.0f },
        { 0.0f, 29.0f, 55.0f, 66.0f, 98.0f, 127.0f },
        { 0.0f, 23.0f, 48.0f, 77.0f, 109.0f, 127.0f },
    } };

    using Frames = std::array<juce::Image, frameCount>;

    // The frames of the brand's sheet, built once per process on first use.
    const Frames& expressions();

    // The frames of `sheet`: all empty unless it is 384 x 128.
    Frames expressions (const juce::Image& sheet);

    // Segment s blends pose s into pose s + 1 by t; both images 128 x 128 ARGB.
    juce::Image morph (juce::Image a, juce::Image b, unsigned long segment, float t);
} // namespace breakMouth

// The mouth in `area` (a square of the smaller side, centred): openness 0..1
// picks the frame, `angle` (radians) the heading it faces.
void drawBreakMouth (juce::Graphics& g, juce::Rectangle<float> area, float openness, float angle, float opacity);
void drawBreakMouth (juce::Graphics& g, const breakMouth::Frames& frames, juce::Rectangle<float> area,
                     float openness, float angle, float opacity);
} // namespace talvery::ui
