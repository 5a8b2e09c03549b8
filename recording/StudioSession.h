#pragma once

#include "effects/ScenarioSettings.h"
#include "recording/AudioClip.h"
#include "recording/CharacterIdentity.h"
#include "recording/EngineExport.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace talvery::recording
{
// The character and scene designer's document. Copyable, so a background job
// can take it by value.
struct GameDesignSession
{
    CharacterIdentity identity; // empty id: not valid until one is created or loaded
    IdentityVariation variation;
    game::ScenarioSettings scene;
    std::int32_t family = 0; // row of the recipe table
    std::int32_t recipe = 0; // 0-3 within the family
    std::int32_t count = 10; // variants to generate
    std::uint32_t seed = 1202;
    EngineExportOptions exportOptions { 0, "GameDialogue", "und", true };
};

// The file studio's document. The processor keeps it for the life of the
// plug-in instance so a reopened editor finds the same work; it is never saved.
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

    std::shared_ptr<const AudioClip> clip;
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
    GameDesignSession game;

    JUCE_DECLARE_NON_COPYABLE (StudioSession)
};
} // namespace talvery::recording
