#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace talvery::recording
{
// The file studio's document. The processor keeps it for the life of the
// plug-in instance so a reopened editor finds the same work; it is never saved.
//
// The loaded clip and the designer's document join it with the clip model and
// the character designer.
struct StudioSession
{
    // A dialogue take being recorded into a line; all empty while none is.
    struct LineCapture
    {
        juce::String sessionFile;
        juce::String folder;
        juce::String lineId;
        juce::String sessionId;
    };

    StudioSession() = default;
    ~StudioSession() = default;

    juce::String currentFile;
    juce::String lastExport;
    std::vector<juce::String> history;
    juce::Range<int> selection;
    double renderTail = 3.0;
    bool previewFromFile = false;
    bool loopAudition = false;
    bool dialoguePreview = false;
    juce::String dialogueFile;
    LineCapture capture;

    JUCE_DECLARE_NON_COPYABLE (StudioSession)
};
} // namespace talvery::recording
