#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace talvery::dsp
{
// Configuration of a pitch detector. The defaults are the voice engine's and
// the pitch-synchronous shifter's: {rate, 55, 1000, 5, -60, 0.75, 0.75}. Onsets
// ask no more clarity than holding does: a speaking voice's full-window
// clarity often sits at 0.75..0.85, and the two-frame onset rule already
// guards against a single lucky frame.
struct PitchConfig
{
    double sampleRate = 48000.0; // 8000..192000 Hz
    double minimumHz = 55.0;     // at least 40
    double maximumHz = 1000.0;   // above minimumHz, at most 1500, below 0.2 x sampleRate
    double intervalMs = 5.0;     // 2..20 ms between frames
    float silenceDb = -60.0f;    // -100..-6 dB
    float onsetClarity = 0.75f;  // 0.6..0.99: clarity needed while unvoiced
    float holdClarity = 0.75f;   // 0.5..onsetClarity: clarity needed while voiced
};

// The configuration the voice engine and its shifters track pitch with.
inline PitchConfig voicePitchConfig (double sampleRate) noexcept
{
    PitchConfig config;
    config.sampleRate = sampleRate;
    return config;
}

// One analysis result. Sample indices count input samples from 0 at the last reset.
struct PitchFrame
{
    std::uint64_t newestSample = 0;   // newest input sample analysed
    std::uint64_t supportStart = 0;   // oldest input sample the frame depends on
    std::uint64_t centreSample = 0;   // centre of the analysed stretch, FIR delay included
    float hz = 0.0f;                  // accepted pitch; 0 when not voiced
    float rawHz = 0.0f;               // full-window estimate before voicing; 0 when silent
    float clarity = 0.0f;             // 1 - normalised difference at the chosen lag, 0..1
    float levelDb = -120.0f;          // power of the mean-removed stretch, never below -120
    bool voiced = false;
    bool unstable = false;            // the half-window estimates disagree, with each other or the full one
    // |cents| between the half-window estimates; 0 when the halves could not
    // hold the period (longer than a half window) and did not judge the frame.
    float spreadCents = 0.0f;
    std::uint64_t nonFiniteCount = 0; // non-finite inputs replaced by 0 since the reset
};

// 1200 x log2(a / b); NaN unless both are positive and finite.
double centsBetween (double a, double b) noexcept;

// Monophonic YIN tracker on a decimated copy of the input. The difference sums
// of every lag are slid along sample by sample (with Kahan compensation, one
// lag recomputed exactly per frame), so a frame costs only its normalisation.
// One thread at a time; push/process/reset never allocate.
class PitchDetector
{
public:
    using FrameCallback = void (*) (void* user, const PitchFrame& frame) noexcept;

    enum class Window
    {
        full,
        firstHalf,
        secondHalf
    };

    PitchDetector() = default;

    // Validates and stores the configuration, sizes every buffer (the only
    // allocation), designs the anti-alias filter and resets. False leaves the
    // detector unprepared.
    bool prepare (PitchConfig config);

    // Clears the signal history and voicing; keeps configuration and filter.
    void reset() noexcept;

    // Input samples one frame depends on: (L - 1) x D + T, 0 when unprepared.
    std::uint64_t supportSamples() const noexcept;

    // Takes one input sample; true when a new frame was written into `frame`
    // (left untouched otherwise).
    bool push (float sample, PitchFrame& frame) noexcept;

    // Pushes samples until one completes a frame (written into `frame`,
    // `framed` set) or all `count` are taken; returns how many were taken.
    // The same as that many pushes.
    std::size_t pushUntilFrame (const float* samples, std::size_t count, PitchFrame& frame, bool& framed) noexcept;

    // Pushes every sample; calls back (when not null) after each new frame.
    void process (std::span<const float> samples, FrameCallback callback, void* user) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    const PitchConfig& config() const noexcept { return configuration; }

    // Derived sizes (lags and lengths in decimated samples).
    std::uint64_t decimation() const noexcept { return decimationFactor; }
    double analysisRate() const noexcept { return rate; }
    std::uint64_t longestLag() const noexcept { return maxLag; }
    std::uint64_t ringLength() const noexcept { return analysisCopy.size(); }
    std::uint64_t halfWindow() const noexcept { return halfLength; }
    std::uint64_t secondHalfStart() const noexcept { return secondStart; }
    std::uint64_t firLength() const noexcept { return taps.size(); }
    std::uint64_t hop() const noexcept { return hopLength; }
    // newestSample - centreSample of every frame.
    std::uint64_t centreOffset() const noexcept;

    // Inspection: the running difference sums of one window, indexed by lag
    // (index 0 unused), and the decimated history oldest first (out needs
    // ringLength() entries). Used to check the sums against a recomputation.
    // Lags whose slides were put off are brought up to date first.
    std::span<const double> differenceSums (Window window) const noexcept;
    void copyDecimatedHistory (std::span<float> out) const noexcept;

    // Frames ahead of its recomputation within which a lag that the last
    // frame did not read has its slides put off (0: never).
    static constexpr std::uint64_t deferralFrames = 64;
    // Test hook: put off slides within `frames` frames of a recomputation
    // (at most deferralFrames; 0 slides every lag every sample).
    void deferForTesting (std::uint64_t frames) noexcept { deferFrames = std::min (frames, deferralFrames); }

private:
    bool decimate (PitchFrame& frame) noexcept;
    void advanceDifferences (float evicted) noexcept;
    PitchFrame analyse() noexcept;
    void rebaseDifference() noexcept;
    void unvoice() noexcept;
    void catchUp (std::uint64_t lastLag) const noexcept;
    void deferUnread() noexcept;

    PitchConfig configuration;
    std::vector<float> taps;          // T
    std::vector<float> reversedTaps;  // T, the oldest sample's tap first
    std::vector<double> firProducts;  // T, one decimated sample's products, oldest first
    std::vector<float> inputRing;     // T
    // Decimated ring of L samples, stored twice in a row (2 x L) so every
    // window reads one contiguous stretch starting at the write index.
    std::vector<float> decimatedRing;
    std::vector<float> analysisCopy;  // L
    std::vector<float> fullNormalised; // M + 2
    std::vector<float> halfNormalised; // M + 2, shared by the two halves
    // The running sums are brought up to date when read (`catchUp`), which a
    // const reader may do too.
    mutable std::vector<double> fullSums;      // M + 2, by lag
    mutable std::vector<double> firstSums;
    mutable std::vector<double> secondSums;
    mutable std::vector<double> fullCompensation;
    mutable std::vector<double> firstCompensation;
    mutable std::vector<double> secondCompensation;
    mutable std::vector<double> carriedTerms;   // M + 2: the squared differences that entered the second half last
    // Put-off slides. A lag that the last frame did not read and that is
    // recomputed from scratch within deferralFrames frames skips its slides:
    // lags deferredFirst..deferredLast (none when first > last) have taken
    // the slides before decimated sample slidTo[t] (non-decreasing along the
    // lags) and are replayed from `history` when read, or dropped when
    // recomputed.
    std::vector<float> history;                 // 2 x H: the decimated samples, stored twice in a row
    mutable std::vector<std::uint64_t> slidTo;  // M + 2
    mutable std::uint64_t deferredFirst = 1;
    mutable std::uint64_t deferredLast = 0;
    std::uint64_t historyLength = 0;            // H
    std::uint64_t deferFrames = deferralFrames;
    std::uint64_t slides = 0;                   // decimated samples since the reset
    std::uint64_t readBound = 0;                // the highest lag the current frame read
    std::uint64_t halfLength = 0;  // W
    std::uint64_t secondStart = 0; // S
    std::uint64_t rebaseLag = 1;   // 1..M + 1
    std::uint64_t decimationFactor = 1;
    std::uint64_t inputWrite = 0;
    std::uint64_t decimatedWrite = 0;
    std::uint64_t decimationPhase = 0;
    std::uint64_t maxLag = 0;      // M
    std::uint64_t twiceMaxLag = 0; // 2 x M
    std::uint64_t hopLength = 0;
    std::uint64_t fillCount = 0;
    std::uint64_t hopCountdown = 0;
    std::uint64_t sampleCount = 0;
    std::uint64_t nonFiniteCount = 0;
    double rate = 0.0;
    std::int32_t onsetCount = 0;
    bool prepared = false;
    bool voicing = false;
};
} // namespace talvery::dsp
