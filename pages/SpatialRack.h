#pragma once

// The spatial rack's page. Stand-in: final interface, no controls yet.

#include "core/State.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace talvery::ui
{
class SpatialRack : public juce::Component
{
public:
    SpatialRack (State& state, std::function<void (Key, float)> onEdit, std::function<void (const State&)> onReplace);
    ~SpatialRack() override;

    // Brings the bound controls, tabs and toggle texts up to the state.
    void sync();

private:
    State& state;
    std::function<void (Key, float)> onEdit;
    std::function<void (const State&)> onReplace;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpatialRack)
};
} // namespace talvery::ui
