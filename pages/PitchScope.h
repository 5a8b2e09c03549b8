#pragma once

// The vocal tools page's live pitch display: the last 180 pitch frames the
// page saw (about 6 s at the editor's 30 Hz), drawn as the input pitch over a
// semitone grid of two octaves centred on the newest note's octave, with the
// requested target beneath it. The page appends; the scope only draws.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace talvery::ui
{
class PitchScope : public juce::Component
{
public:
    static constexpr int capacity = 180;

    // A pitch or target below 0 means none.
    struct Point
    {
        float pitch = -1.0f;   // input pitch as a fractional MIDI note
        float target = -1.0f;  // requested note
        float clarity = 0.0f;  // 0-1
        int status = 0;        // the detector's status; 1 accepted
    };

    PitchScope();

    // Appends a point, dropping the oldest when full, and repaints. A pitch,
    // target or clarity that is not finite is stored as none (or 0).
    void add (const Point& point);

    void paint (juce::Graphics& g) override;

    std::array<Point, capacity> points;
    int writeIndex = 0;
    int count = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchScope)
};
} // namespace talvery::ui
