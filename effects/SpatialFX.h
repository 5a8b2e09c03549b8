#pragma once

#include "core/State.h"
#include "effects/CreativeRackFX.h"
#include "effects/SpatialRing.h"
#include "engine/Biquad.h"

#include <array>
#include <cstdint>

namespace talvery::dsp
{
// The spatial rack near the end of the voice chain: drive and modulation,
// then a tempo-aware stereo delay with four characters, then an eight-line
// reverb, in series (delay into reverb) or as two parallel sends, with
// speech ducking and per-effect low and high cuts. Every control change is
// click-free: switches and mixes glide over 12 ms, delay times, network
// lengths and cut filters crossfade over 25 ms, drive and modulation ramp
// over 15 ms.
//
// prepare allocates every ring (about 15 s of stereo delay); configure, tick
// and reset never allocate, and reset never passes over ring memory.
class SpatialFX
{
public:
    using Ring = SpatialRing;

    // A read position that crossfades from its old delay to a new one over
    // 25 ms instead of jumping; a target set during a crossfade waits for it.
    struct Tap
    {
        double from = 1.0;
        double to = 1.0;
        double target = 1.0;
        double progress = 1.0;

        // The ring read at to x scale + offset samples back (while
        // crossfading, moved from the read at from toward it by progress).
        float read (const Ring& ring, double offset, double scale) const noexcept
        {
            const float now = ring.read (to * scale + offset);
            if (progress >= 1.0)
                return now;
            const float before = ring.read (from * scale + offset);
            return before + (now - before) * static_cast<float> (progress);
        }
        // Starts a crossfade at once when settled, else leaves it waiting.
        void setTarget (double delay) noexcept;
        // One sample of crossfade; step = 1 / (0.025 x rate).
        void advance (double step) noexcept
        {
            if (progress < 1.0)
            {
                progress += step;
                if (progress < 1.0)
                    return;
                progress = 1.0;
            }
            if (to - target > 0.01 || target - to > 0.01)
            {
                from = to;
                to = target;
                progress = 0.0;
            }
        }
        // Settled at the given delay (or at its own target).
        void settle (double delay) noexcept;
        void settle() noexcept { settle (target); }
        bool settled() const noexcept { return progress >= 1.0; }
    };

    // The low and high cut of one effect: two filter sets that crossfade over
    // 25 ms whenever the settings change.
    struct Cuts
    {
        struct Path
        {
            // High-pass left, high-pass right, low-pass left, low-pass right.
            std::array<Biquad, 4> sections {};
            float lowCut = 0.0f;
            float highCut = 0.0f;

            // Designs the high-passes at the low cut and the low-passes at
            // the high cut, Q 0.707.
            void set (double sampleRate, std::array<float, 2> cuts) noexcept;
            std::array<float, 2> tick (std::array<float, 2> in) noexcept;
            void clear() noexcept;
            bool differs (const Path& other) const noexcept
            {
                return lowCut != other.lowCut || highCut != other.highCut;
            }
        };

        std::array<Path, 2> paths {};
        // The latest requested settings.
        Path scratch {};
        double sampleRate = 48000.0;
        double step = 1.0 / 1200.0;
        double progress = 1.0;
        std::int32_t active = 0;
        bool initialised = false;

        // Forgets every design (a new sample rate).
        void prepare (double sampleRate) noexcept;
        // Requests new settings: the first ones apply at once, later ones
        // crossfade once any running crossfade has ended.
        void request (std::array<float, 2> cuts) noexcept;
        std::array<float, 2> tick (std::array<float, 2> in) noexcept;
        // One sample of crossfade without filtering (the effect is idle).
        void advance() noexcept;
        // Filter states cleared, any crossfade ended on the latest settings.
        void reset() noexcept;

    private:
        void startIfChanged() noexcept;
        void stepProgress() noexcept;
    };

    static constexpr int controlCount = 24; // space.enabled .. space.reverb.highcut
    static constexpr int lineCount = 8;

    SpatialFX() noexcept;
    ~SpatialFX();

    // False (nothing changed) outside 8000..192000 Hz or when not finite.
    bool prepare (double sampleRate);
    // A tempo that is not finite or outside 20..300 counts as 120.
    void configure (const ui::State& state, double tempo) noexcept;
    void reset() noexcept;
    void tick (float& left, float& right) noexcept
    {
        if (resting())
            return;
        process (left, right);
    }
    // A switched-off rack that has faded out and reset: every tick costs this test only.
    bool resting() const noexcept { return rackOn == 0 && rackGlide == 0.0f && ! running; }

    // The wet pairs of the delay and the reverb for one input pair; active is
    // false while the effect only rings out.
    std::array<float, 2> processDelay (const std::array<float, 2>& input, bool active) noexcept;
    std::array<float, 2> processReverb (const std::array<float, 2>& input, bool active) noexcept;

    // Seconds of tail of the rack's settings in the state; 0 when the rack is off.
    static double tailLength (const ui::State& state, double tempo) noexcept;

    // Network line i in seconds as the current settings ask (the tap's target).
    double lineSeconds (int line) const noexcept;

    // Rings: delay left and right, pre-delay left and right, the diffusers
    // (first and second of the left channel, then of the right) and the
    // network lines.
    std::array<Ring, 2> delayRings;
    std::array<Ring, 2> preDelayRings;
    std::array<Ring, 4> diffuserRings;
    std::array<Ring, lineCount> networkRings;
    std::array<Tap, 2> delayTaps {};
    std::array<Tap, lineCount> networkTaps {};
    Tap preDelayTap {};

    CreativeRackFX::Modulation modulation;
    CreativeRackFX::Drive drive;
    Cuts delayCuts;
    Cuts reverbCuts;

    // The controls as last configured; NaN until seen.
    std::array<float, controlCount> controls {};

    double sampleRate = 48000.0;
    double tempo = 120.0;
    double tapStep = 1.0 / 1200.0;
    float glideStep = 1.0f / 576.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float envelope = 0.0f;

    // Glides and their targets.
    float rackGlide = 0.0f;
    float delayMix = 0.0f, delayMixTarget = 0.0f;
    float reverbMix = 0.0f, reverbMixTarget = 0.0f;
    float routingGlide = 0.0f;
    float feedback = 0.0f, feedbackTarget = 0.0f;
    float delayDuck = 0.0f, delayDuckTarget = 0.0f;
    float reverbDuck = 0.0f, reverbDuckTarget = 0.0f;
    float width = 0.0f, widthTarget = 0.0f;
    float damping = 0.0f, dampingTarget = 0.0f;
    float diffusion = 0.0f, diffusionTarget = 0.0f;
    std::array<float, lineCount> gains {}, gainTargets {};
    std::array<float, lineCount> dampingStates {};
    // Stereo, ping-pong, tape, slap.
    std::array<float, 4> characterWeights { 1.0f, 0.0f, 0.0f, 0.0f };
    double wowPhase = 0.0;

    std::int32_t rackOn = 0;
    std::int32_t delayOn = 0;
    std::int32_t reverbOn = 0;
    std::int32_t delayCharacter = 0;
    std::int32_t routing = 0;

    bool prepared = false;
    bool running = false;
    bool delayUsed = false;
    bool reverbUsed = false;
    // False once every glide sits on its target; configure and reset set it.
    bool gliding = true;

private:
    void process (float& left, float& right) noexcept;
    void configureReverb (const std::array<bool, controlCount>& changed) noexcept;
    void glide() noexcept;
};
} // namespace talvery::dsp
