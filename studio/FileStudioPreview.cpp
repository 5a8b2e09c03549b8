// The file studio's live character preview and the identity snapshot that
// every render and profile of the Character & Scene tab uses.

#include "core/Processor.h"
#include "recording/CharacterIdentity.h"
#include "studio/FileStudio.h"
#include "studio/FileStudioParts.h"

#include <exception>

namespace talvery::ui
{
// Walks every specification row and copies a value only for keys in the spatial or radio-scene
// sections, or in the numeric key range voiceLayerEnabled..voiceLayerReactivity inclusive. That
// range test relies on the voice layer keys being contiguous in the key order. All other keys in
// target keep their own values.
void copyRackKeys (State& target, const State& source) noexcept
{
    for (const auto& row : specifications())
        if (belongsTo (row.key, Section::spatial) || belongsTo (row.key, Section::radioScene)
            || (row.key >= voiceLayerEnabled && row.key <= voiceLayerReactivity))
            target.set (row.key, source[row.key]);
}

// Reapplies the preview with the mode chosen last, so an identity or scene edit is heard without
// changing the Character only / Character + scene choice.
void FileStudio::invalidatePreview() { applyLivePreview (scenePreview); }

void FileStudio::applyLivePreview (bool withScene)
{
    const auto& game = document.game;
    // With no valid identity, or while a take is recording, nothing changes: not even the
    // remembered mode or the two toggles.
    if (! game.identity.valid() || processor.takeRecorder.busy())
        return;
    scenePreview = withScene;
    characterOnly.setToggleState (! withScene, juce::dontSendNotification);
    characterScene.setToggleState (withScene, juce::dontSendNotification);

    std::vector<recording::CharacterVariant> variants;
    try
    {
        // Asks for a single variant of the identity, using the document's variation and seed.
        variants = recording::identityVariants (game.identity, game.variation, 1, game.seed, "live-preview");
    }
    catch (const std::exception&)
    {
        return; // a variation out of range: nothing to preview
    }
    if (variants.empty())
        return;
    const auto& voice = variants.front().preset;

    const auto current = processor.getInterfaceState();
    auto s = voice.state;
    // Preferences and rack keys come from the current interface state, so the preview swaps only
    // the voice and scene and keeps the user's spatial, radio and voice-layer settings.
    s.preservePreferencesFrom (current);
    copyRackKeys (s, current);
    // The scene's values are written either way, so switching it on later changes nothing else.
    s.set (scenarioEnabled, withScene ? 1.0f : 0.0f);
    game::setScenarioKeys (s, game.scene);
    processor.setInterfaceState (s);

    const auto live = processor.snapshot();
    // Input gain and bypass stay live; only the output gain comes from the variant.
    processor.setFoundationParameters ({ live.inputGainDb, voice.parameters.outputGainDb, live.bypass });
    processor.currentPresetName = game.identity.name;
}

double FileStudio::ensureScenarioTail()
{
    // Only ever raises the tail: with a 2.0 s slider and a 3.5 s effect tail, the slider and
    // document become 3.5 s; with a 5.0 s slider nothing changes.
    const double effectTail = processor.getTailLengthSeconds();
    if (effectTail > tail.getValue())
    {
        tail.setValue (effectTail, juce::dontSendNotification);
        document.renderTail = tail.getValue();
    }
    return tail.getValue();
}

void FileStudio::previewCharacter (bool withScene)
{
    applyLivePreview (withScene);
    // With host input as the source, applying the preview is all that is needed.
    if (! document.previewFromFile)
    {
        updateSelection();
        return;
    }
    if (document.clip == nullptr)
    {
        setStatus ("Import an audio file to loop it, or select Host input (live).");
        return;
    }
    if (! (processor.hostSampleRate.load() > 0.0))
    {
        setStatus ("Start the host audio engine to listen.");
        return;
    }
    document.loopAudition = true;
    // A pending mode change or a player that is not idle leaves playback alone; loopAudition is
    // still set.
    if (processor.processingModePending() || processor.filePlayer.state.load (std::memory_order_acquire) != 0)
        return;
    processor.filePlayer.play (document.clip, document.selection, true, true);
}

recording::CharacterIdentity FileStudio::renderIdentitySnapshot() const
{
    // Works on a copy, so the document's identity keeps its own scenario flag, tempo and rack
    // keys.
    auto identity = document.game.identity;
    auto& state = identity.voice.state;
    state.set (scenarioEnabled, 0.0f);
    state.set (fxTempo, processor.tempoInUse.load());
    copyRackKeys (state, processor.getInterfaceState());

    const auto live = processor.snapshot();
    identity.voice.parameters.inputGainDb = live.inputGainDb;
    identity.voice.parameters.bypass = live.bypass;
    return identity;
}
} // namespace talvery::ui
