#include "studio/GameDesigner.h"

#include "core/Processor.h"
#include "effects/ScenarioSettings.h"
#include "recording/CharacterIdentity.h"
#include "studio/FileStudio.h"

#include <algorithm>

namespace talvery::ui
{
GameDesigner::GameDesigner (Processor& p, FileStudio& owner, juce::Slider& tailSlider, juce::Label& notice)
    : processor (p), studio (owner), tail (tailSlider), tailNotice (notice)
{
    setComponentID ("ui.game_designer");

    auto& design = processor.studioSession.game;
    if (! design.identity.valid())
        design.identity = recording::captureIdentity (processor.capturePreset ("Current voice"), "My character", "Custom");

    design.scene = game::scenarioOf (processor.getInterfaceState());
    seenGeneration = processor.interfaceGeneration.load();
    sync();
}

GameDesigner::~GameDesigner() = default;

void GameDesigner::sync() { repaint(); }

bool GameDesigner::followLiveScenario()
{
    const auto live = game::scenarioOf (processor.getInterfaceState());
    auto& scene = processor.studioSession.game.scene;
    if (live == scene)
        return false;
    scene = live;
    return true;
}

void GameDesigner::updateActivity()
{
    if (const auto generation = processor.interfaceGeneration.load(); generation != seenGeneration)
    {
        seenGeneration = generation;
        if (followLiveScenario())
            sync();
    }

    inputHold = processor.blockInputPeak.load (std::memory_order_relaxed) > 0.0005f ? 8 : std::max (0, inputHold - 1);

    const auto& document = processor.studioSession;
    if (! (processor.hostSampleRate.load() > 0.0))
        activitySentence = "Audio is closed. Start your audio device or DAW to audition.";
    else if (processor.snapshot().bypass)
        activitySentence = "Global bypass is on. Turn it off to hear the character and scene.";
    else if (processor.multiPersonActive.load())
        activitySentence = "Multi-Person Scene is active. Turn it off to audition this character.";
    else if (processor.processingModePending())
        activitySentence = "Applying voice configuration...";
    else if (! document.previewFromFile)
    {
        if (inputHold == 0)
            activitySentence = "No live input detected. Enable input monitoring or select a loaded file.";
        else if (processor.getInterfaceState()[scenarioEnabled] < 0.5f && ! document.game.scene.bypassed())
            activitySentence = "Live input. Choose Character + scene to hear the selected environment.";
        else
            activitySentence = "Live input detected.";
    }
    else if (document.clip != nullptr)
        activitySentence = (processor.filePlayer.state.load (std::memory_order_acquire) != 0 ? "Looping  " : "Loaded  ")
                           + document.clip->name;
    else
        activitySentence = "Import a file, then choose Character only or Character + scene.";
}

void GameDesigner::resized()
{
    // The export row's last cell holds the studio's render tail, with its notice below.
    const int w = getWidth();
    const int o = (w - 56) / 5;
    if (tail.getParentComponent() == this)
        tail.setBounds (12 + 4 * (o + 8), 375, o, 28);
    if (tailNotice.getParentComponent() == this)
        tailNotice.setBounds (12, 404, w - 24, 12);
}
} // namespace talvery::ui
