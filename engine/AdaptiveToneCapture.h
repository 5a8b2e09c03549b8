#pragma once

#include "engine/Biquad.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace talvery::dsp
{

// Five seconds of level and spectral-balance profile of the dry input, for the
// adaptive tone panel. The audio thread fills it while the panel has armed it;
// the two sides meet only through the atomic state word, so the audio thread
// never waits and the panel never reads a frame that is being written.
//
// State word: bits 0-1 the state (0 idle, 1 armed, 2 complete); bits 2-31 an
// arming sequence number that the panel raises at every arming.
//
// Transitions, one writer each: the panel moves idle -> armed (arm), armed ->
// idle (cancel / time-out) and complete -> idle (collect); the audio thread
// moves armed -> complete with a compare-exchange that fails if the panel has
// touched the word since the block began.
class AdaptiveToneCapture
{
public:
    static constexpr int frameCount = 250;

    static constexpr std::uint32_t stateMask = 3u;
    static constexpr std::uint32_t stateIdle = 0u;
    static constexpr std::uint32_t stateArmed = 1u;
    static constexpr std::uint32_t stateComplete = 2u;

    // One 20 ms frame, every value in dB and at least -120.
    struct Frame
    {
        float level = -120.0f;    // mean square of the louder channel
        float peak = -120.0f;     // largest squared sample of either channel
        float low = -120.0f;      // louder channel below 62 Hz
        float presence = -120.0f; // louder channel around 3.2 kHz
        float air = -120.0f;      // louder channel above 6.5 kHz
    };

    // What the panel takes away from a completed capture.
    struct Measurement
    {
        std::array<Frame, frameCount> frames{};
        bool complete = false;
        double sampleRate = 0.0; // the rate the capture ran at
    };

    // Per channel: the three band filters and the frame accumulators.
    struct Bands
    {
        Biquad lowPass;  // 62 Hz, Q 0.707
        Biquad bandPass; // 3200 Hz, Q 0.85
        Biquad highPass; // 6500 Hz, Q 0.707
        double sumOfSquares = 0.0;
        double largestSquare = 0.0;
        double lowEnergy = 0.0;
        double bandEnergy = 0.0;
        double highEnergy = 0.0;

        // Designs the three filters for the rate (each only when its design changed).
        void prepare(double sampleRate) noexcept;
        // Filters one sample and accumulates its energies.
        void add(float x) noexcept;
        // Filters back to pass-through, never designed; states and accumulators 0.
        void clear() noexcept;
        // Accumulators to 0; filter states continue.
        void clearAccumulators() noexcept;
    };

    // The state word, first member: the panel's side may use it directly.
    std::atomic<std::uint32_t> stateWord{0};

    AdaptiveToneCapture() noexcept;

    // Audio thread, once per block while armed: the block's dry input. right
    // may be null (mono). Skips the block unless left is present, the state is
    // armed and the rate is finite and within 8000..768000 Hz.
    void capture(double sampleRate, const float* left, const float* right, int count) noexcept;

    // ---- Panel side (message thread) ----
    // Arms a fresh capture: raises the sequence number and sets state 1 (release).
    // Returns the new word.
    std::uint32_t arm() noexcept;
    // Cancel or time-out: back to idle from any state (acq_rel).
    void cancel() noexcept;
    // When the capture is complete: copies the frames and the rate into out,
    // marks it complete, returns the word to idle and returns true. Otherwise
    // leaves out untouched and returns false.
    bool collect(Measurement& out) noexcept;

    // Any thread.
    std::uint32_t state() const noexcept { return stateWord.load(std::memory_order_acquire) & stateMask; }
    bool isArmed() const noexcept { return state() == stateArmed; }

    // Audio-thread view of the running capture (tests, diagnostics).
    const std::array<Frame, frameCount>& frames() const noexcept { return frameData; }
    double sampleRate() const noexcept { return rate; }
    std::uint64_t framesWritten() const noexcept { return written; }
    int frameLength() const noexcept { return lengthOfFrame; }

private:
    std::uint32_t startedWord = 0;
    std::array<Frame, frameCount> frameData{};
    double rate = 0.0;
    Bands leftBands;
    Bands rightBands;
    std::uint64_t written = 0;
    int samplesInFrame = 0;
    int lengthOfFrame = 0;

    void closeFrame(bool hasRight) noexcept;
};

} // namespace talvery::dsp
