#pragma once

#include "engine/AdaptiveToneCapture.h"

#include <optional>

namespace talvery::dsp
{

// Suggested vocal-processing settings from five seconds of dry input. Each
// group is present only when the measurement asks for it.
struct AdaptiveToneSuggestion
{
    struct Eq
    {
        float lowCutHz, presenceDb, airDb;
    };
    struct Compressor
    {
        float thresholdDb, ratio, releaseMs;
    };
    struct DeEsser
    {
        float frequencyHz, amountPercent, rangeDb;
    };
    struct Expander
    {
        float thresholdDb, rangeDb, releaseMs;
    };

    static constexpr int madeSuggestion = 0;
    static constexpr int tooLittleVoice = 1;
    static constexpr int nearClipping = 2;

    int status = tooLittleVoice;
    float peakDb = -120.0f; // highest frame peak
    float trimDb = 0.0f;    // suggested change of the input trim (shown, never applied)
    std::optional<Eq> eq;
    std::optional<Compressor> compressor;
    std::optional<DeEsser> deEsser;
    std::optional<Expander> expander;

    bool hasAdjustments() const noexcept { return eq || compressor || deEsser || expander; }
};

// Pure: the suggestion for a completed capture taken at input gain `gainDb`.
// All arithmetic and comparisons are single precision, so every platform
// suggests the same values from the same frames.
AdaptiveToneSuggestion suggestAdaptiveTone(const AdaptiveToneCapture::Measurement& m, float gainDb) noexcept;

} // namespace talvery::dsp
