#pragma once

#include "core/State.h"
#include "engine/Biquad.h"
#include "engine/Noise.h"

#include <cstdint>

namespace talvery::dsp
{
// The finishing details of a radio transmission: a band-limited texture
// noise that follows the voice and squelch bursts (noise and a 1370 Hz tone)
// when the trigger opens and closes a transmission gate.
//
// The gate opens when the trigger envelope passes 3 dB over the threshold and
// closes after 70 ms spent 3 dB under it; samples between the two bounds
// neither refresh nor count down the hold. With both controls at 0 and both
// amounts settled, tick returns at once and leaves the pair untouched.
class RadioFinish
{
public:
    static constexpr std::uint32_t noiseSeed = Noise::defaultSeed;
    static constexpr double toneHz = 1370.0;

    RadioFinish() noexcept = default;

    void prepare (double sampleRate);
    void tick (float& left, float& right, float trigger, const ui::State& state) noexcept
    {
        if (resting (state))
            return;
        process (left, right, trigger, state);
    }
    // No texture or squelch asked or left: every tick leaves the pair and the state as they are.
    bool resting (const ui::State& state) const noexcept
    {
        return state[ui::radioTexture] == 0.0f && state[ui::radioSquelch] == 0.0f && textureAmount == 0.0f
               && squelchAmount == 0.0f;
    }
    // Clears the running state and reseeds the noise; the hold length stays.
    void reset() noexcept;

    // Read-outs of the running state.
    float envelope() const noexcept { return triggerEnvelope; }
    float burst() const noexcept { return burstLevel; }
    float texture() const noexcept { return textureAmount; }
    float squelch() const noexcept { return squelchAmount; }
    bool transmitting() const noexcept { return lastTransmitting != 0; }
    bool gateOpened() const noexcept { return gateOpenedFlag != 0; }
    std::int32_t holdSamples() const noexcept { return holdLength; }

    double sampleRate = 48000.0;

private:
    void process (float& left, float& right, float trigger, const ui::State& state) noexcept;

    double tonePhase = 0.0;
    double toneIncrement = toneHz / 48000.0;
    float triggerEnvelope = 0.0f;
    float burstLevel = 0.0f;
    float textureAmount = 0.0f;
    float squelchAmount = 0.0f;
    float glide = 1.0f;
    float attack = 1.0f;
    float release = 1.0f;
    float burstDecay = 0.0f;
    float thresholdDb = 0.0f;
    float thresholdGain = 1.0f;
    bool thresholdKnown = false;
    std::int32_t holdCounter = 0;
    std::int32_t holdLength = 0;
    std::uint8_t gateOpenedFlag = 0;
    std::uint8_t lastTransmitting = 0;
    Noise noise { noiseSeed };
    Biquad noiseHighPass, noiseLowPass;
};
} // namespace talvery::dsp
