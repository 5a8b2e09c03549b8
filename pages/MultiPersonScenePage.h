#pragma once

// The multi-person scene page. Stand-in: final interface, no controls yet.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace talvery
{
class Processor;
}

namespace talvery::ui
{
class MultiPersonScenePage : public juce::Component
{
public:
    using BrowseCallback = std::function<void (int lane, int factoryIndex, juce::Component& anchor)>;

    MultiPersonScenePage (Processor& processor, BrowseCallback onBrowse);
    ~MultiPersonScenePage() override;

    // Re-reads the processor's multi-person settings, budget and status texts.
    void refresh();

    // Stores a factory preset in a draft lane (index 0-352, lane below the voice count).
    void selectFactoryPreset (int lane, int index);

private:
    Processor& processor;
    BrowseCallback onBrowse;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiPersonScenePage)
};
} // namespace talvery::ui
