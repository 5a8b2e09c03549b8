#pragma once

#include "core/State.h"

namespace talvery::dsp
{
// Radio-scene cues and background beds mixed into the voice pair.
// Pass-through until the cue and bed synthesis lands.
class RadioScene
{
public:
    RadioScene() noexcept = default;

    void prepare (double sampleRate);
    void reset() noexcept;

    // trigger: the voice sample the cues follow; hold: suspend new cues
    // (bypassed or Talk); latency: the engine's base latency in samples.
    void tick (float& left, float& right, float trigger, const ui::State& state, bool hold, int latency) noexcept;

    double sampleRate = 48000.0;
};
} // namespace talvery::dsp
