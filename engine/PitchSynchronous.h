#pragma once

#include "engine/FloatLanes.h"
#include "engine/PitchDetector.h"
#include "engine/SampleGuard.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace talvery::dsp
{
// sanitise (x, limit) on two samples at once, bit for bit.
inline std::array<float, 2> sanitisedPair (float first, float second, float limit) noexcept
{
    const FourLanes y = guardedLanes (FourLanes { first, second, 0.0f, 0.0f }, limit);
    return { y[0], y[1] };
}

// The "Pulse" pitch engine: a time-domain pitch-synchronous overlap-add
// shifter for one channel.
//
// The input is delayed by a fixed latency. Around pitch epochs of the input,
// Hann-windowed grains two source periods long are cut, resampled by the
// formant ratio and laid down at synthesis marks one output period apart, so
// pitch and formant move independently and the duration is kept. Unvoiced
// stretches, or stretches without a shift, crossfade over 5 ms to the delayed
// input, or (when the caller asks for it) to a two-tap delay-line shifter.
//
// Time axis: the shifter counts input samples from 0 at the last reset. Pitch
// frames (their centreSample) and the sample times handed to the callback are
// on that clock. The output at tick n is the processed input of sample
// n - latency().
//
// One thread at a time. Only the constructor, prepare and release allocate.
class PitchSynchronous
{
public:
    // Live renders grains while they play (20 ms base latency); Studio adds
    // them ahead of time into an output ring (60 ms). Any value other than
    // Live counts as Studio.
    enum class Profile : int
    {
        Studio = 0,
        Live = 1,
    };

    // The shift of one voice at one time, as the owner's callback returns it.
    struct Control
    {
        double pitch = 0.0;          // semitones, used clamped to -24..24
        double formant = 0.0;        // semitones, used clamped to -6..12
        bool active = true;          // a shift is defined at this time
        bool shiftUnvoiced = false;  // unvoiced stretches go through the two-tap shifter
    };

    // context, sample time on the shifter's clock, pitch in Hz (0 or less: unvoiced).
    using Callback = Control (*) (void* context, double time, float hz);

    // A grain of the live profile, rendered sample by sample while it plays.
    struct Grain
    {
        double mark = 0.0;          // synthesis mark, sample index
        double epoch = 0.0;         // analysis epoch, sample index
        double formantRatio = 1.0;
        double end = 0.0;           // last output sample the grain covers
        double cos = 1.0;           // window phasor at the current output sample
        double sin = 0.0;
        double cosStep = 1.0;       // phasor rotation per sample
        double sinStep = 0.0;
        // While the grains go unheard their phasors stand still: the read
        // position cos and sin stand at, caught up when the grains are heard again.
        std::int64_t phaseAt = 0;
        float gain = 1.0f;
        // None of its reads, from the sample it started on to its end, falls
        // outside the kept input: unheard, it has no reads to count.
        bool quiet = false;
        // Quiet, and none of its reads before the input's start either: each
        // reads the ring as it is.
        bool inRange = false;
    };

    // The last epoch search and its answer. A voice owns one and shares it
    // between its two shifters: both read the same analysis signal, so the
    // second side takes the first side's epoch without searching.
    struct EpochCache
    {
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::int64_t epoch = 0;
        bool valid = false;
    };

    static constexpr std::size_t maxLiveGrains = 256;
    static constexpr std::size_t historySize = 128;
    static constexpr int maxMarkStepsPerSample = 256;

    // Unprepared (ticks return 0) and in use.
    PitchSynchronous();

    // Sizes the rings for the rate and resets. pitch and formant are the fixed
    // shifts used without a callback (-12..12 and -6..6 semitones). Without
    // external frames the shifter runs a pitch detector of its own on its
    // input. A non-zero latency override replaces the profile's latency; it
    // must lie between that latency and ceil(0.15 x rate). Returns false, and
    // leaves the shifter unprepared, on any invalid argument.
    bool prepare (double sampleRate, double pitchSemitones, double formantSemitones,
                  bool externalFrames, Profile profile, int latencyOverride);

    // Frees the rings; the shifter counts as unprepared until the next prepare.
    void release();

    // Clears the running state and restarts the clock at 0; ring sizes stay.
    void reset();

    // Makes every output-ring slot count as empty.
    void invalidateGrains();

    // The shift source: called at every mark with the context. Null: the fixed
    // ratios of prepare, as if {0, 0, true, false} had been returned. Within
    // one tick the shift must depend on nothing but the time and the pitch:
    // a second ask with both the same as the last one takes its answer.
    void setCallback (Callback callback, void* context) noexcept;
    // The epoch cache shared with the voice's other shifter (may be null).
    void setEpochCache (EpochCache* cache) noexcept;

    // Reads the input ring of `inputFrom` and the analysis ring of
    // `analysisFrom` in place of this shifter's own, and stops writing the
    // shared ones (null: this shifter's own ring, written by it). For shifters
    // fed the same input (and analysis) samples on the same clock: each source
    // must be prepared at the same rate, reset together with this shifter, and
    // ticked before it on every sample, and a shifter reading another's
    // analysis ring must be given the same frames on the same samples: it
    // looks up pitches in the other's frame history too. prepare and release
    // undo the sharing.
    // False, changing nothing, when a source is not prepared alike.
    bool shareRings (const PitchSynchronous* inputFrom, const PitchSynchronous* analysisFrom) noexcept;

    // Renders the live grains of `follower` along with this shifter's own.
    // The two must read the same analysis ring and frame history, share the
    // callback, its context and the epoch cache, and be fed the same frames
    // and in-use flags on the same clock, `follower` ticked right after this
    // one on every sample: their marks, epochs and windows are then the
    // same, and only the input they read differs. The follower then takes
    // its grains and their sum from this shifter. Null ends a pairing.
    // Live profile only; false, changing nothing, for shifters not alike.
    // prepare and release end the pairing on either side.
    bool pairWith (PitchSynchronous* follower) noexcept;

    // Written by the owner before each tick. A shifter out of use returns its
    // input delayed, unshifted; back in use it restarts its marks.
    void setInUse (bool inUse) noexcept
    {
        if (inUse == inUseFlag)
            return;
        inUseFlag = inUse;
        if (inUse)
            idle = idleReading = false;
        refreshReady();
        dropQuiet();
    }
    bool inUse() const noexcept { return inUseFlag; }

    // One sample: input, analysis sample (the signal epochs are searched in),
    // and the pitch frame produced on this sample, or null. Returns the output.
    float tick (float input, float analysis, const PitchFrame* frame) noexcept
    {
        // Out of use, with the grains and fades already dropped and no frame
        // to record: only the rings and the clock move. The engine keeps most
        // of its shifters here, so this stays inline and minimal.
        if (idle && frame == nullptr)
        {
            const auto write = samples & idleMask;
            if (writesInput)
                inputRing[write] = sanitise (input, 8.0f);
            if (writesAnalysis)
                analysisRing[write] = std::isfinite (analysis) ? analysis : 0.0f;
            const auto readIndex = (samples - idleLatency) & idleMask;
            ++samples;
            lastDelayedValue = inputData()[readIndex];
            return lastDelayedValue;
        }
        return tickFull (input, analysis, frame);
    }

    // One sample of this shifter and then `second`, fed the same analysis
    // sample and frame: exactly output = { tick (input, ...), second.tick
    // (secondInput, ...) }. For a pair (`second` this shifter's follower)
    // whose grains are faded out and stay unheard on this sample, the two
    // ticks take one shorter path. `steady`, if not null, is what the
    // callback would answer every ask of this sample, whatever the time and
    // pitch: while it shifts nothing, a resting pair asks nothing, and
    // between the samples where a mark comes due or a grain ends, only the
    // rings and the clocks move.
    void tickWith (PitchSynchronous& second, float input, float secondInput, float analysis, const PitchFrame* frame,
                   std::array<float, 2>& output, const Control* steady = nullptr) noexcept
    {
        if (pairFollower == &second)
        {
            if (steady != nullptr && frame == nullptr && quietNow (second, *steady))
            {
                tickQuietPair (second, input, secondInput, analysis, output);
                return;
            }
            if (restingWith (second))
            {
                tickRestingPair (second, input, secondInput, analysis, frame, output, steady);
                return;
            }
        }
        output[0] = tick (input, analysis, frame);
        output[1] = second.tick (secondInput, analysis, frame);
    }

    // An out-of-use shifter that only reads shared rings: its tick merely
    // advances the clock and returns the delayed shared input, which the
    // rings' writer holds as delayedInput(); a frame goes to the history it
    // looks pitches up in, its analysis source's. Lets an owner with many
    // such shifters skip the rest of the call.
    bool idleReader() const noexcept { return idleReading; }
    // That tick, for an idleReader().
    void advanceIdle() noexcept { ++samples; }
    // An idleReader() whose clock stands equal to the source's may lend it:
    // its clock then reads the source's, so its owner need not advance it on
    // every sample. settleClock ends the lending before the next tick, the
    // clock standing at `clock`; reset, prepare and release end it too.
    void followClock (const PitchSynchronous* source) noexcept { clockSource = source; }
    void settleClock (std::uint64_t clock) noexcept
    {
        dropQuiet();
        samples = clock;
        clockSource = nullptr;
    }
    // The input sample `latency()` samples before the newest one stored: the
    // delayed input the last tick worked on (0 before that many arrived).
    float delayedInput() const noexcept
    {
        const auto n = sampleCount();
        if (n <= idleLatency || ! prepared)
            return 0.0f;
        return inputData()[(n - 1 - idleLatency) & idleMask];
    }

    // delayedInput() as the last tick left it, kept from that tick's own
    // read (advanceIdle reads nothing).
    float lastDelayed() const noexcept { return lastDelayedValue; }

    // Ticks each input sample as input and analysis sample (0 when input is
    // null) with no frame. Nothing when output is null or count is 0.
    void process (const float* input, float* output, std::size_t count) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    int latency() const noexcept { return latencySamples; }
    Profile profile() const noexcept { return profileInUse; }
    double margin() const noexcept { return marginSamples; }
    std::size_t ringSize() const noexcept { return inputRing.size(); }
    std::uint64_t sampleCount() const noexcept { return clockSource != nullptr ? clockSource->samples : samples; }

    // Diagnostics: reads outside the kept input, live grains not started.
    std::uint64_t futureReads() const noexcept { return futureReadCount; }
    std::uint64_t pastReads() const noexcept { return pastReadCount; }
    std::uint64_t droppedGrains() const noexcept { return droppedGrainCount; }
    std::uint64_t unavailableReads() const noexcept
    {
        return droppedGrainCount + futureReadCount + pastReadCount;
    }

    // Observation of the running state.
    bool shifting() const noexcept { return shiftingLatch; }
    float grainFade() const noexcept { return grainFadeValue; }
    float fallbackFade() const noexcept { return fallbackFadeValue; }
    double nextMark() const noexcept { return nextMarkPosition; }
    std::uint64_t liveGrainCount() const noexcept { return grainCount; }
    std::uint32_t generation() const noexcept { return generationStamp; }
    // Epoch searches actually run (cache hits not counted), since construction.
    std::uint64_t epochSearches() const noexcept { return epochSearchCount; }
    // Grains started (live) or added (studio), since construction.
    std::uint64_t grainsAdded() const noexcept { return grainsAddedCount; }

    // Test hook: places the generation counter, e.g. just before its wrap.
    void setGenerationForTesting (std::uint32_t value) noexcept { generationStamp = value; }
    // Test hook: the long way round, to check the shortcuts against. The
    // grains are summed on every sample, heard or not (which turns every
    // phasor and counts every read), every read is checked against the kept
    // input, and the read position always asks for its own shift.
    void setFullPathForTesting (bool on) noexcept
    {
        fullPath = on;
        refreshReady();
        dropQuiet();
    }
    // Test hook: the pitch at `time` from the frames recorded so far, by the
    // full scan or as the read position looks it up (through what it kept
    // from its last look-up).
    float pitchAtForTesting (double time, bool fullScan) noexcept;

    // The quiet pass's bounds on the read position r = clock - latency, a
    // whole number >= 0 (exact as a double below 2^53): r < until holds
    // exactly for r < ceil (until), and ! (end < r) for r <= floor (end) (for
    // every r if end is NaN). Returns the first clock at which the two no
    // longer both hold.
    static std::uint64_t quietLimit (double until, double end, std::uint64_t latency) noexcept;

private:
    float tickFull (float input, float analysis, const PitchFrame* frame) noexcept;
    // Both sides of a live pair in use and past the latency on one clock,
    // asking a callback, with the grains and the two-tap shifter faded out
    // and no shift latched: until a shift is asked for, neither side's
    // grains reach its output.
    bool restingWith (const PitchSynchronous& second) const noexcept
    {
        // While shifting, the first test fails.
        return grainFadeValue == 0.0f && ! shiftingLatch && fallbackFadeValue == 0.0f
               && second.grainFadeValue == 0.0f && ! second.shiftingLatch && second.fallbackFadeValue == 0.0f
               && readyToRest && second.readyToRest && samples >= static_cast<std::uint64_t> (latencySamples)
               && second.samples == samples;
    }
    // What restingWith asks of each side that changes only with a setting
    // or with coming into use, kept in readyToRest.
    void refreshReady() noexcept
    {
        readyToRest = prepared && inUseFlag && started && callbackFunction != nullptr && profileInUse == Profile::Live
                      && externalFrames && ! fullPath;
    }
    void tickRestingPair (PitchSynchronous& second, float input, float secondInput, float analysis,
                          const PitchFrame* frame, std::array<float, 2>& output, const Control* steady) noexcept;
    // What the last resting tick of a pair under a steady answer left for
    // the next samples: while both clocks stand at `clock`, nothing but a
    // quiet tick has moved either side since (every other tick moves a
    // clock; every other change drops the pass), and the frames looked up
    // are those it saw. Under the same answer and with no frame, a sample
    // is then quiet while no mark comes due (the
    // marks stopped at once where they stand, before `until`) and no grain
    // ends (none before `end`; none may read out of range and the phasors
    // stand: the unheard sum would pass over no grain and count nothing).
    struct QuietPass
    {
        bool held = false;
        std::uint64_t clock = 0, edits = 0;
        double pitch = 0.0, formant = 0.0; // the steady answer, compared bit for bit
        // The first clock at which the read position r = clock - latency
        // no longer satisfies r < until && ! (end < r) (see quietLimit).
        std::uint64_t limit = 0;
    };
    bool quietNow (const PitchSynchronous& second, const Control& steady) const noexcept
    {
        const QuietPass& q = quietPass;
        return q.held && q.clock == samples && second.samples == samples && samples < q.limit
               && q.edits == historyOwner().historyEdits && bitEqual (q.pitch, steady.pitch)
               && bitEqual (q.formant, steady.formant);
    }
    // Drops the pass of this shifter's pair.
    void dropQuiet() noexcept
    {
        quietPass.held = false;
        if (pairLeader != nullptr)
            pairLeader->quietPass.held = false;
    }
    // That sample: only the rings and the clocks move. The render holds
    // nothing new for the follower (what it leaves for one is read on its
    // own sample only): the follower took the pass's tick's render, and
    // holds its marks and grains as they still stand; both fades stand at
    // the 0 that tick set. The rings hold sanitised samples, which the
    // output guard leaves as they are.
    [[gnu::always_inline]] void tickQuietPair (PitchSynchronous& second, float input, float secondInput, float analysis,
                                               std::array<float, 2>& output) noexcept
    {
        const auto readIndex = (samples - static_cast<std::uint64_t> (latencySamples)) & mask;
        const float a = std::isfinite (analysis) ? analysis : 0.0f;
        const auto stored = sanitisedPair (input, secondInput, 8.0f);
        auto quiet = [readIndex, a] (PitchSynchronous& side, float x) noexcept
        {
            const auto write = side.samples & side.mask;
            if (side.writesInput)
                side.inputRing[write] = x;
            if (side.writesAnalysis)
                side.analysisRing[write] = a;
            const float delayed = side.inputData()[readIndex];
            side.lastDelayedValue = delayed;
            ++side.samples;
            return delayed;
        };
        output[0] = quiet (*this, stored[0]);
        output[1] = quiet (second, stored[1]);
        ++quietPass.clock;
    }

    // The rest of that pair tick once a shift is in force on this sample:
    // this side finishes as tickFull does, and the follower ticks as usual.
    [[gnu::noinline]] void leaveRest (PitchSynchronous& second, float grainOutput, std::int64_t read, float secondInput,
                                      float analysis, const PitchFrame* frame, std::array<float, 2>& output) noexcept;
    // Stores the input and analysis samples in the rings this shifter writes
    // and the frame, if any, in its history.
    [[gnu::always_inline]] inline void store (float input, float analysis, const PitchFrame* frame) noexcept;
    void recordFrame (const PitchFrame& frame) noexcept;
    double cachedRatio (double semitones, bool formant) noexcept;
    // pitchAt over a stretch of times. From lower to upper (not included)
    // the scan meets the same frames and stops at the same one (`at`, if
    // any); the frames before it all lie after the time, and of those the
    // nearest is `after` (the first met, when centres repeat). The answer is
    // the nearer of the two, each compared as the scan compares it: within
    // the 0.1 s a pitch is taken from, whole centres a unit apart never
    // round to the same distance, so no other frame can come first.
    struct PitchSpan
    {
        const PitchSynchronous* history = nullptr; // null: holds nothing
        std::uint64_t edits = 0;
        double lower = 0.0, upper = 0.0;
        double after = 0.0, at = 0.0;
        float afterHz = 0.0f, atHz = 0.0f;
        bool hasAfter = false, hasAt = false;
    };
    // The pitch of the frame nearest the time within 0.1 s, met from the
    // newest frame back to the first at or before the time; `span`, if not
    // null, is filled with what the scan met.
    float pitchAt (double time, PitchSpan* span = nullptr) const noexcept;
    [[gnu::always_inline]] inline float spanPitchAt (PitchSpan& span, double time) noexcept;
    float fillSpan (PitchSpan& span, double time) noexcept;
    // pitchAt for the live marks: the next mark mostly stays put from one
    // sample to the next, and the answer with it while no frame arrives.
    float markPitchAt (double time) noexcept;
    std::int64_t findEpoch (std::int64_t first, std::int64_t last) noexcept;
    [[gnu::always_inline]] inline float source (double position, bool analysis) noexcept;
    // A ring read at a position known to lie within the kept input.
    static float ringAt (const float* ring, std::uint64_t mask, double position) noexcept
    {
        // position >= 0: truncation is floor.
        const auto index = static_cast<std::uint64_t> (position);
        const auto fraction = static_cast<float> (position - static_cast<double> (index));
        return std::lerp (ring[index & mask], ring[(index + 1) & mask], fraction);
    }
    void addGrain (double mark, float hz, double pitchRatio, double formantRatio, std::int64_t read) noexcept;
    // The live render in two steps: the marks and grains due at the read
    // position, then the grains' sum. `heard` false (no one hears this
    // sample's grains): the grains only turn their phasors and expire, and
    // the sum reads 0.
    // The shift is not cleared up front: the studio profile never makes an
    // ask here and should not pay for clearing one.
    struct Ask
    {
        double time = 0.0;
        float hz = 0.0f;
        bool made = false;
        // Left unset until an ask fills it (read only while `made`): a tick
        // that asks nothing stores nothing here.
        union Held
        {
            Held() noexcept {}
            Control control;
        } held;
    };
    // `last`: the last ask the marks made (made stays false without one).
    // `steady`, if not null, answers every ask. `settled`, if not null, is
    // set when the marks stopped at once where they stood: while the read
    // position stays below `until`, the same marks, frames and shift stop
    // them at once again.
    struct MarksAtRest
    {
        const PitchSynchronous* history = nullptr; // null: holds nothing
        std::uint64_t edits = 0;
        double next = 0.0, last = 0.0;
        bool laid = false;
        double pitch = 0.0, formant = 0.0; // the steady shift, compared bit for bit
        double until = 0.0;
    };
    [[gnu::always_inline]] inline void placeLiveMarks (std::int64_t read, Ask& last, const Control* steady = nullptr,
                                                       MarksAtRest* settled = nullptr) noexcept;
    bool marksSettled (const Control& steady, double r) const noexcept
    {
        const MarksAtRest& at = marksAtRest;
        const PitchSynchronous& h = historyOwner();
        return at.history == &h && at.edits == h.historyEdits && r < at.until && bitEqual (at.next, nextMarkPosition)
               && bitEqual (at.last, lastMarkPosition) && at.laid == lastMarkLaid && bitEqual (at.pitch, steady.pitch)
               && bitEqual (at.formant, steady.formant);
    }
    [[gnu::always_inline]] inline float sumLiveGrains (std::int64_t read, bool heard, std::uint64_t addedBefore, std::uint64_t droppedBefore) noexcept;
    bool grainsHeard (float hz, const Control& control) const noexcept;
    static void rotate (Grain& grain) noexcept;
    // Turns the phasors left standing while unheard on to the read position.
    void catchUpPhasors (std::int64_t read) noexcept;
    // A follower's grains and sum, from its leader's render of this sample.
    [[gnu::always_inline]] inline float takePairedRender() noexcept;
    // The rest of a tick once the grains' output, the pitch and the shift at
    // the read position are known: latch, fades, fallback and output.
    [[gnu::always_inline]] inline float finishSample (float grainOutput, float hz, const Control& control,
                                                      std::int64_t read, std::uint64_t readIndex, float delayed) noexcept;
    // A leader's grains, copied to a follower that is owed them.
    void handOverGrains() noexcept;
    const PitchSynchronous& historyOwner() const noexcept { return analysisSource != nullptr ? *analysisSource : *this; }
    void placeStudioMarks (std::int64_t read) noexcept;
    float twoTap (const Control& control, std::int64_t read) noexcept;
    Control askControl (double time, float hz) noexcept;
    // A callback's answer as the marks read it.
    static Control readAnswer (Control control) noexcept;
    void controlRatios (double time, float hz, double& pitchRatio, double& formantRatio) noexcept;
    float* outputSlot (std::int64_t position) noexcept;

    // Ratio cache.
    double lastPitchSemitones = 0.0;
    double lastFormantSemitones = 0.0;
    double cachedPitchRatio = 1.0;
    double cachedFormantRatio = 1.0;
    bool pitchEntryValid = false;
    bool formantEntryValid = false;

    // Live grains.
    std::array<Grain, maxLiveGrains> grains {};
    std::uint64_t grainCount = 0;
    std::uint64_t droppedGrainCount = 0;
    // Unheard upkeep. No live grain ends before earliestEnd, and at most
    // loudGrains of them are not quiet (both may be stale only towards a pass
    // that is not needed: a pass over the grains sets them right; a grain
    // ending only raises the first, so the heard sums leave them as they are).
    // phasorsBehind: the phasors stand at their phaseAt, not at the read position.
    struct Upkeep
    {
        double earliestEnd = 0.0;
        std::uint64_t loudGrains = 0;
        bool phasorsBehind = false;
    };
    Upkeep upkeep {};
    // A follower's grains and upkeep are its leader's as they stand: the
    // leader hands them over before it changes them without rendering for
    // the follower, and the follower takes them before it renders alone.
    bool grainsOwed = false;

    Profile profileInUse = Profile::Studio;

    PitchDetector detector;

    // Rings of N entries, N the smallest power of two not below ceil(0.5 x rate).
    std::vector<float> inputRing;
    std::vector<float> analysisRing;
    std::vector<float> outputRing;
    std::vector<std::uint32_t> outputStamps;
    std::uint32_t generationStamp = 0;
    std::uint64_t mask = 0;
    const float* inputData() const noexcept
    {
        return inputSource != nullptr ? inputSource->inputRing.data() : inputRing.data();
    }
    const float* analysisData() const noexcept
    {
        return analysisSource != nullptr ? analysisSource->analysisRing.data() : analysisRing.data();
    }

    // Frame history.
    std::array<PitchFrame, historySize> history {};
    std::uint64_t historyCount = 0;
    std::uint64_t historyNext = 0;
    // Counts the changes to the history (a reset is one: it never restarts).
    std::uint64_t historyEdits = 0;
    // markPitchAt's last answer, with the history it came from.
    const PitchSynchronous* markPitchHistory = nullptr;
    std::uint64_t markPitchEdits = 0;
    double markPitchTime = 0.0;
    float markPitchHz = 0.0f;
    // The look-ups at the marks and at the read position.
    PitchSpan markSpan {}, readSpan {};
    // Where the marks last stopped at once under a steady shift.
    MarksAtRest marksAtRest {};
    QuietPass quietPass {};

    std::uint64_t samples = 0;
    // While set, the clock is this shifter's (see followClock).
    const PitchSynchronous* clockSource = nullptr;
    std::uint64_t futureReadCount = 0;
    std::uint64_t pastReadCount = 0;

    // What the short out-of-use tick reads, next to the clock it advances so
    // that an idle shifter touches little memory: the shifters whose rings
    // are read in place of the own (shareRings; null: the own ring, written
    // here; held as shifters, not as data pointers, so that a copy of a
    // shifter never reads a stale buffer), and copies of the ring mask and
    // the latency.
    const PitchSynchronous* inputSource = nullptr;
    const PitchSynchronous* analysisSource = nullptr;
    std::uint64_t idleMask = 0;
    std::uint64_t idleLatency = 0;
    bool writesInput = true;
    bool writesAnalysis = true;
    // Out of use with nothing left to drop: tick takes its short path.
    bool idle = false;
    // idle, and neither ring written here.
    bool idleReading = false;
    // The 5 ms fade step per sample, fixed by the rate.
    float fadeStepValue = 0.0f;
    float lastDelayedValue = 0.0f;

    double rate = 0.0;
    double fixedPitchRatio = 1.0;
    double fixedFormantRatio = 1.0;
    double nextMarkPosition = 0.0;
    // Live: the last mark a grain was laid at, while the marks run voiced;
    // the next mark is re-derived from it with the newest period.
    double lastMarkPosition = 0.0;
    bool lastMarkLaid = false;
    double marginSamples = 0.0;
    int latencySamples = 0;
    float grainFadeValue = 0.0f;
    float fallbackFadeValue = 0.0f;
    double fallbackPhase = 0.0;

    bool prepared = false;
    bool identity = true;
    bool externalFrames = true;
    bool inUseFlag = true;
    bool started = false;
    bool shiftingLatch = false;
    bool fullPath = false;
    bool readyToRest = false;

    Callback callbackFunction = nullptr;
    void* callbackContext = nullptr;

    EpochCache* epochCache = nullptr;

    // Pairing: the follower this shifter renders for, or the leader that
    // renders for it; what the leader's last render left for its follower.
    PitchSynchronous* pairFollower = nullptr;
    PitchSynchronous* pairLeader = nullptr;
    std::uint64_t pairStamp = ~std::uint64_t { 0 }; // the clock of that render
    float pairSum = 0.0f;
    std::uint64_t pairAdded = 0, pairDropped = 0, pairFuture = 0, pairPast = 0;
    float pairHz = 0.0f;
    Control pairControl {};

    // Instrumentation.
    std::uint64_t epochSearchCount = 0;
    std::uint64_t grainsAddedCount = 0;
};
} // namespace talvery::dsp
