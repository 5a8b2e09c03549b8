// The file studio's live character preview and its helpers, used by the
// Character & Scene tab.
//
// Stand-ins: `applyLivePreview` shows the chosen preview on its two buttons
// but does not yet put the character into the live state, and
// `renderIdentitySnapshot` is the design identity without the live overlay;
// both are completed with the character preview.

#include "core/Processor.h"
#include "studio/FileStudio.h"

namespace talvery::ui
{
void FileStudio::invalidatePreview() { applyLivePreview (scenePreview); }

void FileStudio::applyLivePreview (bool withScene)
{
    if (! document.game.identity.valid() || processor.takeRecorder.busy())
        return;
    scenePreview = withScene;
    characterOnly.setToggleState (! withScene, juce::dontSendNotification);
    characterScene.setToggleState (withScene, juce::dontSendNotification);
}

double FileStudio::ensureScenarioTail()
{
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
    if (processor.processingModePending() || processor.filePlayer.state.load (std::memory_order_acquire) != 0)
        return;
    processor.filePlayer.play (document.clip, document.selection, true, true);
}

recording::CharacterIdentity FileStudio::renderIdentitySnapshot() const { return document.game.identity; }
} // namespace talvery::ui
