#pragma once

// The multi-person scene page. Stand-in: final interface, no controls yet.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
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

    // What a lane's browse button will call; used by the window's tests until the page exists.
    void requestBrowse (int lane, juce::Component& anchor);

    // The draft's factory preset of each lane (-1: not chosen yet), and the calls of `refresh` so far.
    std::array<int, 8> draftPresets;
    std::int64_t refreshCount = 0;

private:
    Processor& processor;
    BrowseCallback onBrowse;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiPersonScenePage)
};
} // namespace talvery::ui
