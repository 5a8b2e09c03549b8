#pragma once

// The "Character & Scene" tab of the file studio: edits the design session of
// the studio document (a game character, its scenario, variants and export
// options) and composes the activity sentence the studio shows while the tab
// is open. Message thread only.
//
// Stand-in: its final interface with the construction, the live-state follow
// and the activity sentence; the controls arrive with the designer page.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace talvery
{
class Processor;
}

namespace talvery::ui
{
class FileStudio;

class GameDesigner : public juce::Component
{
public:
    // The studio's render-tail slider and its notice label are placed on this
    // page while the tab shows; the page never owns them.
    GameDesigner (Processor& processor, FileStudio& studio, juce::Slider& tail, juce::Label& tailNotice);
    ~GameDesigner() override;

    // Writes the design session into the page's controls.
    void sync();

    // Every studio tick: follows the live scenario, the input activity and the
    // activity sentence.
    void updateActivity();

    void resized() override;

    // What the studio's selection line shows while this tab is open.
    juce::String activitySentence;

    // Ticks left for which live input counts as present.
    std::int32_t inputHold = 0;

private:
    // Takes the live scenario fields into the design session; true when one changed.
    bool followLiveScenario();

    Processor& processor;
    FileStudio& studio;
    juce::Slider& tail;
    juce::Label& tailNotice;
    std::int32_t seenGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GameDesigner)
};
} // namespace talvery::ui
