#include "game/GameAudio.h"

namespace talvery::ui
{
GameAudio::~GameAudio() { close(); }

juce::String GameAudio::open (const juce::String&)
{
    if (opened)
        return {};
    return noSharedOutputMessage;
}

void GameAudio::close() { opened = false; }

juce::String GameAudio::deviceName() const { return {}; }

juce::StringArray GameAudio::availableOutputs() { return {}; }

void GameAudio::prepareToPlay (int, double) { synth.effect.store (0); }

void GameAudio::releaseResources() {}

void GameAudio::getNextAudioBlock (const juce::AudioSourceChannelInfo& block) { block.clearActiveBufferRegion(); }
} // namespace talvery::ui
