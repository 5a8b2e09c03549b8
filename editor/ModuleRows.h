#pragma once

// The contents of the six module boxes: the bank-built controls that the
// window's layout and sync address one by one, how they are built and placed,
// and the rules that keep them consistent with the state.
// Message thread only.

#include "core/State.h"
#include "editor/Controls.h"
#include "editor/Editor.h"

#include <array>

namespace talvery
{
namespace ui
{
    struct ModuleRows
    {
        Choice* root = nullptr;
        Choice* scale = nullptr;
        Choice* fixed = nullptr;
        Choice* fallback = nullptr;
        std::array<Dial*, 3> pitchDials {};
        std::array<Choice*, 4> scenes {};
        std::array<Dial*, 6> voiceDials {};
        Choice* harmonyMode = nullptr;
        std::array<ParameterSlider*, 12> harmonyLines {};  // voice by voice: interval, level, pan
        std::array<Choice*, 3> vocoderChoices {};         // carrier, bands, wave
        std::array<Dial*, 4> vocoderDials {};             // attack, release, noise, level
        std::array<Dial*, 4> characterDials {};
        std::array<std::array<ParameterSlider*, 3>, 7> effectLines {};
        std::array<std::array<juce::Label*, 3>, 7> effectCaptions {};
    };

    // The 128 items of the fixed-note menu: "C-1 / 0" ... "G9 / 127".
    juce::StringArray fixedNoteItems();

    // The analysis line's stand-in target: "MIDI", the fixed note ("C4"), or
    // the root and the scale menu's text ("A / Minor").
    juce::String pitchSummary (const State& state, const juce::String& scaleText);
} // namespace ui

// Fills the six module boxes, binds their power switches and wires every click.
void buildModuleRows (Editor::Impl& impl);

// Places the rows inside the boxes from each box's current width.
void layoutModuleRows (Editor::Impl& impl);

// Toggle states, visibility and enabling that follow the state; run after the
// widget bank has written every bound value.
void syncModuleRows (Editor::Impl& impl);
} // namespace talvery
