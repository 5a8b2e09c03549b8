#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace talvery::dsp
{
struct AftervoiceParameters
{
    bool enabled = false;
    float mixPercent = 0.0f;      // "Memory level", 0..100, default 35
    float windowMs = 0.0f;        // "Memory length", 80..400, default 240
    float pitchSemitones = 0.0f;  // "Memory pitch", -12..12, default 7
    float decaySeconds = 0.0f;    // "Memory decay", 0.2..5, default 1.6
    float thresholdDbfs = 0.0f;   // "Phrase trigger", -80..-12, default -55
    float orbitPercent = 0.0f;    // "Memory orbit", 0..100, default 70
};

// Phrase-triggered memory echo: it keeps recording the last moments of the
// voice, and when the speaker falls silent for 100 ms after a phrase it plays
// the end of that phrase back as a pitched, decaying memory swirling between
// the channels. It adds to the signal and never replaces it.
//
// States: off (inactive), listening (active, not playing) and playing. Each
// phrase gives at most one memory; a new phrase fades the memory out over
// 20 ms. Switching off fades the mix over 20 ms, then clears everything but
// the ring contents. The owner calls `setSampleRate` when it prepares (the
// only allocation); its reset leaves the aftervoice alone.
class Aftervoice
{
public:
    Aftervoice() noexcept = default;

    // Rings of ceil(0.75 x rate) + 4 zeroed samples; every other field 0 or false.
    void setSampleRate (double sampleRate);

    // One stereo sample in place; `trigger` is the level the phrase detector follows.
    void tick (float& left, float& right, float trigger, const AftervoiceParameters& parameters) noexcept;
    // Off, faded and cleared: every tick with these parameters leaves the pair and the state as they are.
    bool resting (const AftervoiceParameters& parameters) const noexcept;

    // Members, in order.
    std::array<std::vector<float>, 2> capture;  // capture rings, left and right
    std::array<std::vector<float>, 2> memory;   // the memory being played, left and right
    std::uint64_t ringLength = 0;
    std::uint64_t writeIndex = 0;
    std::uint64_t fillCount = 0;                // stops at ring length - 2
    std::uint64_t memoryLength = 0;
    std::uint64_t markIndex = 0;                // write index and fill count at the last loud sample
    std::uint64_t markFill = 0;
    double sampleRate = 48000.0;
    double mix = 0.0;                           // 0..1, glided
    double envelope = 0.0;
    double readPosition = 0.0;                  // samples into the memory
    double orbitPhase = 0.0;                    // 0..1
    std::uint64_t quietCount = 0;               // samples since the voice was last loud
    std::uint64_t playbackCount = 0;            // samples since the memory started
    std::uint64_t fadeCount = 0;                // samples left of an interrupt fade, 0 when none runs
    std::uint64_t replayCount = 0;              // memories started since the last clear
    bool loud = false;
    bool armed = false;                         // a phrase was heard since the last trigger decision
    bool playing = false;
    bool active = false;

private:
    static double mixTarget (const AftervoiceParameters& parameters) noexcept;
    // Clears every field but the rings and the rate.
    void clearState() noexcept;

    // Values derived from the threshold and the pitch, recomputed when they move.
    double thresholdDb = 1.0;                   // the threshold `thresholdLinear` was computed for
    double thresholdLinear = 0.0;
    double ratioPitch = 0.0;                    // the pitch `ratio` was computed for
    double ratio = 1.0;
};
} // namespace talvery::dsp
