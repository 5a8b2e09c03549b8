#include "engine/PitchSynchronous.h"
#include "engine/PortableMath.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

// The private steps are defined inline: under -fPIC an ordinary member
// function counts as interposable and is never inlined, and these run for
// every mark and sample.
namespace talvery::dsp
{
namespace
{
constexpr double shiftThreshold = 1e-4;

bool shifts (const PitchSynchronous::Control& control) noexcept
{
    return std::abs (control.pitch) > shiftThreshold || std::abs (control.formant) > shiftThreshold;
}

// floor and ceil without a library call (the baseline target has no rounding
// instruction): exact for every double, the sign of zero included.
inline double floorOf (double x) noexcept
{
    if (! (std::abs (x) < 0x1p52)) // already whole, infinite or NaN
        return x;
    const double t = static_cast<double> (static_cast<std::int64_t> (x));
    return t > x ? t - 1.0 : (t == x ? x : t);
}

inline double ceilOf (double x) noexcept
{
    return -floorOf (-x);
}

std::uint64_t ringSizeFor (double sampleRate) noexcept
{
    const auto needed = static_cast<std::uint64_t> (std::ceil (0.5 * sampleRate));
    std::uint64_t size = 1;
    while (size < needed)
        size <<= 1;
    return size;
}
} // namespace

PitchSynchronous::PitchSynchronous() = default;

bool PitchSynchronous::prepare (double sampleRate, double pitchSemitones, double formantSemitones,
                                bool externalFramesGiven, Profile profileGiven, int latencyOverride)
{
    prepared = false;
    refreshReady();
    dropQuiet();
    clockSource = nullptr;
    latencySamples = 0;

    if (! std::isfinite (sampleRate) || sampleRate < 8000.0 || sampleRate > 192000.0)
        return false;
    if (! std::isfinite (pitchSemitones) || std::abs (pitchSemitones) > 12.0)
        return false;
    if (! std::isfinite (formantSemitones) || std::abs (formantSemitones) > 6.0)
        return false;

    externalFrames = externalFramesGiven;
    profileInUse = profileGiven == Profile::Live ? Profile::Live : Profile::Studio;

    if (! externalFrames)
    {
        if (! detector.prepare (voicePitchConfig (sampleRate)))
            return false;
    }

    fixedPitchRatio = portableExp2 (pitchSemitones / 12.0);
    fixedFormantRatio = portableExp2 (formantSemitones / 12.0);
    identity = pitchSemitones == 0.0 && formantSemitones == 0.0;

    const double window = profileInUse == Profile::Live ? 0.02 : 0.06;
    int latencyValue = static_cast<int> (std::ceil (sampleRate * window));
    if (latencyOverride != 0)
    {
        const int longest = static_cast<int> (std::ceil (0.15 * sampleRate));
        if (latencyOverride < latencyValue || latencyOverride > longest)
            return false;
        latencyValue = latencyOverride;
    }

    // About 1.41 periods of the lowest pitch: how far marks run ahead of (studio)
    // or restart behind (both profiles) the read position.
    marginSamples = std::ceil (sampleRate / 55.0 / 0.7071067811865476) + 2.0;

    const auto size = ringSizeFor (sampleRate);
    inputRing.assign (size, 0.0f);
    analysisRing.assign (size, 0.0f);
    outputRing.assign (size, 0.0f);
    outputStamps.assign (size, 0u);
    mask = size - 1;
    shareRings (nullptr, nullptr);
    // Unpairing hands a follower the grains it is owed (they are not freed).
    pairWith (nullptr);
    if (pairLeader != nullptr)
        pairLeader->pairWith (nullptr);

    rate = sampleRate;
    latencySamples = latencyValue;
    idleMask = mask;
    idleLatency = static_cast<std::uint64_t> (latencyValue);
    fadeStepValue = static_cast<float> (1.0 / (0.005 * sampleRate));
    prepared = true;
    reset();
    return true;
}

void PitchSynchronous::release()
{
    lastDelayedValue = 0.0f;
    prepared = false;
    refreshReady();
    dropQuiet();
    clockSource = nullptr;
    latencySamples = 0;
    std::vector<float>().swap (inputRing);
    std::vector<float>().swap (analysisRing);
    std::vector<float>().swap (outputRing);
    std::vector<std::uint32_t>().swap (outputStamps);
    mask = 0;
    grainCount = 0;
    grainsOwed = false;
    idle = idleReading = false;
    shareRings (nullptr, nullptr);
    // Unpairing hands a follower the grains it is owed (they are not freed).
    pairWith (nullptr);
    if (pairLeader != nullptr)
        pairLeader->pairWith (nullptr);
}

bool PitchSynchronous::pairWith (PitchSynchronous* follower) noexcept
{
    dropQuiet();
    if (follower == nullptr)
    {
        if (pairFollower != nullptr)
        {
            handOverGrains();
            pairFollower->pairLeader = nullptr;
        }
        pairFollower = nullptr;
        return true;
    }
    const bool alike = follower != this && prepared && follower->prepared && profileInUse == Profile::Live
                       && follower->profileInUse == Profile::Live && follower->mask == mask && follower->rate == rate
                       && follower->latencySamples == latencySamples && follower->marginSamples == marginSamples
                       && externalFrames && follower->externalFrames
                       && follower->analysisData() == analysisData() && &follower->historyOwner() == &historyOwner()
                       && follower->callbackFunction == callbackFunction && follower->callbackContext == callbackContext
                       && follower->epochCache == epochCache && follower->identity == identity
                       && follower->fixedPitchRatio == fixedPitchRatio && follower->fixedFormantRatio == fixedFormantRatio
                       && pairLeader == nullptr && follower->pairFollower == nullptr;
    if (! alike)
        return false;
    pairWith (nullptr);
    if (follower->pairLeader != nullptr)
        follower->pairLeader->pairWith (nullptr);
    pairFollower = follower;
    follower->pairLeader = this;
    pairStamp = ~std::uint64_t { 0 };
    return true;
}

inline float PitchSynchronous::takePairedRender() noexcept
{
    const PitchSynchronous& leader = *pairLeader;
    // The grains themselves stay with the leader until they are needed here.
    grainsOwed = true;
    grainCount = leader.grainCount;
    nextMarkPosition = leader.nextMarkPosition;
    lastMarkPosition = leader.lastMarkPosition;
    lastMarkLaid = leader.lastMarkLaid;
    grainsAddedCount += leader.pairAdded;
    droppedGrainCount += leader.pairDropped;
    futureReadCount += leader.pairFuture;
    pastReadCount += leader.pairPast;
    return leader.pairSum;
}

void PitchSynchronous::handOverGrains() noexcept
{
    PitchSynchronous& follower = *pairFollower;
    if (! follower.grainsOwed)
        return;
    std::copy (grains.begin(), grains.begin() + static_cast<std::ptrdiff_t> (follower.grainCount),
               follower.grains.begin());
    follower.upkeep = upkeep;
    follower.grainsOwed = false;
}

void PitchSynchronous::reset()
{
    dropQuiet();
    if (pairFollower != nullptr)
        handOverGrains();
    if (epochCache != nullptr)
        epochCache->valid = false;
    invalidateGrains();
    nextMarkPosition = 0.0;
    lastMarkLaid = false;
    grainFadeValue = 0.0f;
    fallbackFadeValue = 0.0f;
    fallbackPhase = 0.0;
    grainCount = 0;
    grainsOwed = false;
    droppedGrainCount = 0;
    historyCount = 0;
    historyNext = 0;
    ++historyEdits;
    markPitchHistory = nullptr;
    markSpan.history = readSpan.history = nullptr;
    marksAtRest.history = nullptr;
    samples = 0;
    clockSource = nullptr;
    lastDelayedValue = 0.0f;
    futureReadCount = 0;
    pastReadCount = 0;
    pairStamp = ~std::uint64_t { 0 };
    started = inUseFlag;
    refreshReady();
    shiftingLatch = false;
    idle = idleReading = false;
    pitchEntryValid = false;
    formantEntryValid = false;
    if (! externalFrames)
        detector.reset();
}

void PitchSynchronous::invalidateGrains()
{
    ++generationStamp;
    if (generationStamp == 0)
    {
        std::fill (outputStamps.begin(), outputStamps.end(), 0u);
        generationStamp = 1;
    }
}

void PitchSynchronous::setCallback (Callback callback, void* context) noexcept
{
    callbackFunction = callback;
    refreshReady();
    dropQuiet();
    callbackContext = context;
}

void PitchSynchronous::setEpochCache (EpochCache* cache) noexcept
{
    dropQuiet();
    epochCache = cache;
}

bool PitchSynchronous::shareRings (const PitchSynchronous* inputFrom, const PitchSynchronous* analysisFrom) noexcept
{
    dropQuiet();
    auto alike = [this] (const PitchSynchronous* other)
    {
        return other == nullptr || other == this
               || (other->prepared && prepared && other->mask == mask && other->rate == rate);
    };
    if (! alike (inputFrom) || ! alike (analysisFrom))
        return false;
    const bool ownInput = inputFrom == nullptr || inputFrom == this;
    const bool ownAnalysis = analysisFrom == nullptr || analysisFrom == this;
    inputSource = ownInput ? nullptr : inputFrom;
    analysisSource = ownAnalysis ? nullptr : analysisFrom;
    writesInput = ownInput;
    writesAnalysis = ownAnalysis;
    idleReading = idle && ! writesInput && ! writesAnalysis;
    return true;
}

inline double PitchSynchronous::cachedRatio (double semitones, bool formant) noexcept
{
    if (formant)
    {
        semitones = std::clamp (semitones, -6.0, 12.0);
        if (! (formantEntryValid && lastFormantSemitones == semitones))
        {
            cachedFormantRatio = portableExp2 (semitones / 12.0);
            lastFormantSemitones = semitones;
            formantEntryValid = true;
        }
        return cachedFormantRatio;
    }

    semitones = std::clamp (semitones, -24.0, 24.0);
    if (! (pitchEntryValid && lastPitchSemitones == semitones))
    {
        cachedPitchRatio = portableExp2 (semitones / 12.0);
        lastPitchSemitones = semitones;
        pitchEntryValid = true;
    }
    return cachedPitchRatio;
}

inline float PitchSynchronous::pitchAt (double time, PitchSpan* span) const noexcept
{
    // A shifter reading another's analysis ring is fed the same frames: the
    // other's history is the same, and already in the cache.
    const PitchSynchronous& h = analysisSource != nullptr ? *analysisSource : *this;
    if (span != nullptr)
        *span = PitchSpan {};
    float best = 0.0f;
    double bestDistance = 0.1 * rate;
    std::uint64_t slot = h.historyNext;
    for (std::uint64_t i = 0; i < h.historyCount; ++i)
    {
        slot = (slot + historySize - 1) % historySize;
        const auto& frame = h.history[slot];
        const auto centre = static_cast<double> (frame.centreSample);
        const double distance = std::abs (centre - time);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = frame.hz;
        }
        if (centre <= time)
        {
            if (span != nullptr)
            {
                span->at = centre;
                span->atHz = frame.hz;
                span->hasAt = true;
            }
            break;
        }
        if (span != nullptr && (! span->hasAfter || centre < span->after))
        {
            span->after = centre;
            span->afterHz = frame.hz;
            span->hasAfter = true;
        }
    }
    if (span != nullptr)
    {
        span->history = &h;
        span->edits = h.historyEdits;
        span->lower = span->hasAt ? span->at : -std::numeric_limits<double>::infinity();
        span->upper = span->hasAfter ? span->after : std::numeric_limits<double>::infinity();
    }
    return best;
}

float PitchSynchronous::fillSpan (PitchSpan& span, double time) noexcept
{
    return pitchAt (time, &span);
}

inline float PitchSynchronous::spanPitchAt (PitchSpan& span, double time) noexcept
{
    const PitchSynchronous& h = historyOwner();
    if (! (span.history == &h && span.edits == h.historyEdits && time >= span.lower && time < span.upper))
        return fillSpan (span, time);
    float best = 0.0f;
    double bestDistance = 0.1 * rate;
    if (span.hasAfter)
    {
        const double distance = std::abs (span.after - time);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = span.afterHz;
        }
    }
    if (span.hasAt && std::abs (span.at - time) < bestDistance)
        best = span.atHz;
    return best;
}

float PitchSynchronous::pitchAtForTesting (double time, bool fullScan) noexcept
{
    return fullScan ? pitchAt (time) : spanPitchAt (readSpan, time);
}

inline float PitchSynchronous::markPitchAt (double time) noexcept
{
    const PitchSynchronous& h = historyOwner();
    if (markPitchHistory == &h && markPitchEdits == h.historyEdits && markPitchTime == time)
        return markPitchHz;
    markPitchHz = fullPath ? pitchAt (time) : spanPitchAt (markSpan, time);
    markPitchHistory = &h;
    markPitchEdits = h.historyEdits;
    markPitchTime = time;
    return markPitchHz;
}

inline float PitchSynchronous::source (double position, bool analysis) noexcept
{
    if (position < 0.0)
        return 0.0f;
    const auto n = static_cast<double> (samples);
    if (position + 1.0 > n)
    {
        ++futureReadCount;
        return 0.0f;
    }
    // N - 2, N the ring size.
    if (n - position >= static_cast<double> (mask) - 1.0)
    {
        ++pastReadCount;
        return 0.0f;
    }
    return ringAt (analysis ? analysisData() : inputData(), mask, position);
}

std::int64_t PitchSynchronous::findEpoch (std::int64_t first, std::int64_t last) noexcept
{
    if (epochCache != nullptr && epochCache->valid && epochCache->first == first && epochCache->last == last)
        return epochCache->epoch;

    ++epochSearchCount;
    std::int64_t best = first;
    const auto n = static_cast<std::int64_t> (samples);
    const auto keep = static_cast<std::int64_t> (mask) - 1; // N - 2
    if (first >= 0 && last < n && n - first < keep)
    {
        const float* analysisRingRead = analysisData();
        // Every position is readable: whole positions read the ring as they are.
        float bestValue = analysisRingRead[static_cast<std::uint64_t> (first) & mask];
        for (std::int64_t p = first + 1; p <= last; ++p)
        {
            const float value = analysisRingRead[static_cast<std::uint64_t> (p) & mask];
            if (value > bestValue)
            {
                bestValue = value;
                best = p;
            }
        }
    }
    else
    {
        float bestValue = first < 0 ? 0.0f : source (static_cast<double> (first), true);
        for (std::int64_t p = first + 1; p <= last; ++p)
        {
            const float value = source (static_cast<double> (p), true);
            if (value > bestValue)
            {
                bestValue = value;
                best = p;
            }
        }
    }

    if (epochCache != nullptr)
        *epochCache = EpochCache { first, last, best, true };
    return best;
}

inline PitchSynchronous::Control PitchSynchronous::askControl (double time, float hz) noexcept
{
    return readAnswer (callbackFunction (callbackContext, time, hz));
}

inline PitchSynchronous::Control PitchSynchronous::readAnswer (Control control) noexcept
{
    // A non-finite shift would stall the mark clock for good: read it as none.
    if (! std::isfinite (control.pitch))
        control.pitch = 0.0;
    if (! std::isfinite (control.formant))
        control.formant = 0.0;
    return control;
}

inline void PitchSynchronous::controlRatios (double time, float hz, double& pitchRatio, double& formantRatio) noexcept
{
    if (callbackFunction == nullptr)
    {
        pitchRatio = fixedPitchRatio;
        formantRatio = fixedFormantRatio;
        return;
    }
    const Control control = askControl (time, hz);
    pitchRatio = cachedRatio (control.pitch, false);
    formantRatio = cachedRatio (control.formant, true);
}

inline float* PitchSynchronous::outputSlot (std::int64_t position) noexcept
{
    const auto index = static_cast<std::uint64_t> (position) & mask;
    if (outputStamps[index] != generationStamp)
    {
        outputRing[index] = 0.0f;
        outputStamps[index] = generationStamp;
    }
    return &outputRing[index];
}

void PitchSynchronous::addGrain (double mark, float hz, double pitchRatio, double formantRatio,
                                 std::int64_t read) noexcept
{
    ++grainsAddedCount;
    const double period = rate / static_cast<double> (hz);
    const auto first = std::max (static_cast<std::int64_t> (floorOf (mark - 0.5 * period)), std::int64_t { 0 });
    const auto last = static_cast<std::int64_t> (ceilOf (mark + 0.5 * period));
    const auto epoch = static_cast<double> (findEpoch (first, last));

    const double half = period / formantRatio;
    const auto begin = std::max (static_cast<std::int64_t> (ceilOf (mark - half)), read);
    const auto end = static_cast<std::int64_t> (floorOf (mark + half));
    if (end < begin)
        return;

    // The window is rotated as a phasor: no cosine per output sample.
    const double step = std::numbers::pi * formantRatio / period;
    const double startAngle = step * (static_cast<double> (begin) - mark);
    double c = std::cos (startAngle);
    double s = std::sin (startAngle);
    const double cStep = std::cos (step);
    const double sStep = std::sin (step);
    // Grains 2P/k long every P/c: k/c keeps the overlap sum at unity.
    const double gain = formantRatio / pitchRatio;

    for (auto i = begin; i <= end; ++i)
    {
        const double w = std::clamp (0.5 + 0.5 * c, 0.0, 1.0);
        const double q = formantRatio * (static_cast<double> (i) - mark) + epoch;
        float* slot = outputSlot (i);
        *slot += static_cast<float> (static_cast<double> (source (q, false)) * w * gain);
        const double nc = c * cStep - s * sStep;
        s = s * cStep + c * sStep;
        c = nc;
    }
}

void PitchSynchronous::placeStudioMarks (std::int64_t read) noexcept
{
    const auto r = static_cast<double> (read);
    double m = nextMarkPosition;
    for (int steps = 0; steps < maxMarkStepsPerSample && m <= r + marginSamples; ++steps)
    {
        const float hz = pitchAt (m);
        if (hz <= 0.0f)
        {
            m += 0.002 * rate;
            continue;
        }
        double pitchRatio = 1.0, formantRatio = 1.0;
        controlRatios (m, hz, pitchRatio, formantRatio);
        addGrain (m, hz, pitchRatio, formantRatio, read);
        m += (rate / static_cast<double> (hz)) / pitchRatio;
    }
    nextMarkPosition = m;
}

// One step of a grain's window phasor.
inline void PitchSynchronous::rotate (Grain& grain) noexcept
{
    const double nc = grain.cos * grain.cosStep - grain.sin * grain.sinStep;
    grain.sin = grain.sin * grain.cosStep + grain.cos * grain.sinStep;
    grain.cos = nc;
}

inline void PitchSynchronous::catchUpPhasors (std::int64_t read) noexcept
{
    for (std::uint64_t i = 0; i < grainCount; ++i)
    {
        Grain& grain = grains[i];
        for (auto k = grain.phaseAt; k < read; ++k)
            rotate (grain);
    }
    upkeep.phasorsBehind = false;
}

inline void PitchSynchronous::placeLiveMarks (std::int64_t read, Ask& last, const Control* steady,
                                              MarksAtRest* settled) noexcept
{
    const auto r = static_cast<double> (read);
    double m = nextMarkPosition;
    // The first step stopping with the mark where it stood: the next
    // sample's first step meets the same mark, pitch and shift.
    auto settle = [&] (int steps, double until) noexcept
    {
        if (settled != nullptr && steps == 0 && bitEqual (m, nextMarkPosition))
        {
            const PitchSynchronous& h = historyOwner();
            *settled = { &h, h.historyEdits, m, lastMarkPosition, lastMarkLaid, steady->pitch, steady->formant, until };
        }
    };
    for (int steps = 0; steps < maxMarkStepsPerSample; ++steps)
    {
        const float hz = markPitchAt (m);
        if (hz <= 0.0f)
        {
            lastMarkLaid = false;
            if (m > r)
            {
                settle (steps, m);
                break;
            }
            m += 0.002 * rate;
            continue;
        }

        double pitchRatio = fixedPitchRatio, formantRatio = fixedFormantRatio;
        if (callbackFunction != nullptr)
        {
            last.time = std::min (m, r);
            last.hz = hz;
            last.made = ! fullPath;
            last.held.control = steady != nullptr ? *steady : askControl (last.time, hz);
            pitchRatio = cachedRatio (last.held.control.pitch, false);
            formantRatio = cachedRatio (last.held.control.formant, true);
        }
        const double period = rate / static_cast<double> (hz);
        // Until its grain starts, the next mark follows the newest period and
        // shift: a step fixed when the last grain started would lag the pitch
        // by most of a period.
        if (lastMarkLaid)
            m = lastMarkPosition + period / pitchRatio;
        const double half = period / formantRatio;
        if (const double start = ceilOf (m - half); start > r)
        {
            settle (steps, start);
            break;
        }

        if (floorOf (m + half) >= r)
        {
            if (grainCount >= maxLiveGrains)
            {
                ++droppedGrainCount;
            }
            else
            {
                // The epoch is searched one period earlier than the studio profile
                // does: the grain must never read beyond the read position.
                const auto first = std::max (static_cast<std::int64_t> (floorOf (m - 1.5 * period)), std::int64_t { 0 });
                const auto last = std::max (static_cast<std::int64_t> (floorOf (m - 0.5 * period)), std::int64_t { 0 });
                const double step = std::numbers::pi * formantRatio / period;
                const double angle = step * (r - m);
                Grain& grain = grains[grainCount++];
                grain.mark = m;
                grain.epoch = static_cast<double> (findEpoch (first, last));
                grain.formantRatio = formantRatio;
                grain.end = floorOf (m + half);
                grain.cos = std::cos (angle);
                grain.sin = std::sin (angle);
                grain.cosStep = std::cos (step);
                grain.sinStep = std::sin (step);
                grain.phaseAt = read;
                grain.gain = static_cast<float> (formantRatio / pitchRatio);
                // Its reads are q(r) = k (r - mark) + epoch for r from here to
                // its end, n = r + latency of them kept. Each rounding step is
                // monotone in r, so q(r) lies between q(read) and q(end), and
                // these bounds show that none of them can be counted.
                const double lowest = formantRatio * (r - grain.mark) + grain.epoch;
                const double highest = formantRatio * (grain.end - grain.mark) + grain.epoch;
                const auto kept = static_cast<double> (latencySamples);
                grain.quiet = highest + 1.0 <= r + kept
                              && (grain.end + kept) - lowest < static_cast<double> (mask) - 1.0;
                upkeep.earliestEnd = std::min (upkeep.earliestEnd, grain.end);
                grain.inRange = grain.quiet && lowest >= 0.0 && ! fullPath;
                upkeep.loudGrains += grain.quiet ? 0 : 1;
                ++grainsAddedCount;
            }
        }
        lastMarkPosition = m;
        lastMarkLaid = true;
        m += period / pitchRatio;
    }
    nextMarkPosition = m;
}

inline float PitchSynchronous::sumLiveGrains (std::int64_t read, bool heard, std::uint64_t addedBefore,
                                       std::uint64_t droppedBefore) noexcept
{
    const auto r = static_cast<double> (read);
    double sum = 0.0;
    std::uint64_t i = 0;
    const auto n = static_cast<double> (samples);
    const double past = static_cast<double> (mask) - 1.0;
    std::uint64_t future = 0, pastCount = 0;
    if (! heard)
    {
        // Nothing to sum: the grains expire, and the reads they would make
        // out of range are counted as source() counts them. Their phasors
        // stand still until the grains are heard again.
        if (! upkeep.phasorsBehind)
        {
            for (std::uint64_t k = 0; k < grainCount; ++k)
                grains[k].phaseAt = read;
            upkeep.phasorsBehind = true;
        }
        // A pass only on the samples where a grain expires or a grain that
        // may read out of range is live: elsewhere it would change nothing.
        if (upkeep.earliestEnd < r || upkeep.loudGrains > 0)
        {
            double earliest = std::numeric_limits<double>::infinity();
            std::uint64_t loud = 0;
            while (i < grainCount)
            {
                Grain& grain = grains[i];
                if (grain.end < r)
                {
                    grain = grains[--grainCount];
                    continue;
                }
                if (! grain.quiet)
                {
                    const double q = grain.formantRatio * (r - grain.mark) + grain.epoch;
                    if (q >= 0.0)
                    {
                        if (q + 1.0 > n)
                            ++future;
                        else if (n - q >= past)
                            ++pastCount;
                    }
                    ++loud;
                }
                earliest = std::min (earliest, grain.end);
                ++i;
            }
            upkeep.earliestEnd = earliest;
            upkeep.loudGrains = loud;
        }
        futureReadCount += future;
        pastReadCount += pastCount;
        if (pairFollower != nullptr)
        {
            pairSum = 0.0f;
            pairFuture = future;
            pairPast = pastCount;
            pairAdded = grainsAddedCount - addedBefore;
            pairDropped = droppedGrainCount - droppedBefore;
            pairStamp = samples;
        }
        return 0.0f;
    }

    if (upkeep.phasorsBehind)
        catchUpPhasors (read);

    if (pairFollower == nullptr)
    {
        while (i < grainCount)
        {
            Grain& grain = grains[i];
            if (grain.end < r)
            {
                grain = grains[--grainCount];
                continue;
            }
            const double w = std::clamp (0.5 + 0.5 * grain.cos, 0.0, 1.0);
            const double q = grain.formantRatio * (r - grain.mark) + grain.epoch;
            const float x = grain.inRange ? ringAt (inputData(), mask, q) : source (q, false);
            sum += static_cast<double> (x) * w * static_cast<double> (grain.gain);
            rotate (grain);
            ++i;
        }
        return static_cast<float> (sum);
    }

    // The follower's sum, read from its input the way its source() would:
    // on the same clock its reads fall out of range exactly where these do.
    const float* own = inputData();
    const float* other = pairFollower->inputData();
    double otherSum = 0.0;
    while (i < grainCount)
    {
        Grain& grain = grains[i];
        if (grain.end < r)
        {
            grain = grains[--grainCount];
            continue;
        }
        const double w = std::clamp (0.5 + 0.5 * grain.cos, 0.0, 1.0);
        const double q = grain.formantRatio * (r - grain.mark) + grain.epoch;
        float a = 0.0f, b = 0.0f;
        bool readable = grain.inRange;
        if (! readable && ! (q < 0.0))
        {
            if (q + 1.0 > n)
                ++future;
            else if (n - q >= past)
                ++pastCount;
            else
                readable = true;
        }
        if (readable)
        {
            a = ringAt (own, mask, q);
            b = ringAt (other, mask, q);
        }
        sum += static_cast<double> (a) * w * static_cast<double> (grain.gain);
        otherSum += static_cast<double> (b) * w * static_cast<double> (grain.gain);
        rotate (grain);
        ++i;
    }
    futureReadCount += future;
    pastReadCount += pastCount;
    pairSum = static_cast<float> (otherSum);
    pairFuture = future;
    pairPast = pastCount;
    pairAdded = grainsAddedCount - addedBefore;
    pairDropped = droppedGrainCount - droppedBefore;
    pairStamp = samples;
    return static_cast<float> (sum);
}

float PitchSynchronous::twoTap (const Control& control, std::int64_t read) noexcept
{
    const double z = std::abs (control.pitch) > shiftThreshold ? control.pitch : control.formant;
    const double window = 0.012 * rate;
    const double ratio = portableExp2 (std::min (z, 24.0) / 12.0);
    const double step = z < -24.0 ? 0.75 / window : (1.0 - ratio) / window;
    fallbackPhase += step;
    fallbackPhase -= floorOf (fallbackPhase);
    double second = fallbackPhase + 0.5;
    if (second >= 1.0)
        second -= 1.0;

    const auto r = static_cast<double> (read);
    const float tap1 = source (r + window * (0.5 - fallbackPhase), false);
    const float tap2 = source (r + window * (0.5 - second), false);
    const double v = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * fallbackPhase);
    return static_cast<float> (static_cast<double> (tap1) * v + static_cast<double> (tap2) * (1.0 - v));
}

// Whether this sample's grain render reaches the output: the grain fade is
// above 0, or the latch and voicing below would raise it.
inline bool PitchSynchronous::grainsHeard (float hz, const Control& control) const noexcept
{
    if (grainFadeValue > 0.0f)
        return true;
    const bool voiced = hz > 0.0f;
    bool latch = shiftingLatch;
    if (! voiced || ! control.active)
        latch = false;
    else if (shifts (control))
        latch = true;
    return voiced && (callbackFunction == nullptr || latch);
}

void PitchSynchronous::recordFrame (const PitchFrame& used) noexcept
{
    history[historyNext] = used;
    // A pitch no grain can be cut for (not finite, below 20 Hz or above
    // half the sample rate) counts as unvoiced.
    float& hz = history[historyNext].hz;
    if (! (std::isfinite (hz) && hz >= 20.0f && static_cast<double> (hz) <= 0.5 * rate))
        hz = 0.0f;
    historyNext = (historyNext + 1) % historySize;
    ++historyEdits;
    historyCount = std::min<std::uint64_t> (historyCount + 1, historySize);
}

inline void PitchSynchronous::store (float input, float analysis, const PitchFrame* frame) noexcept
{
    const float x = sanitise (input, 8.0f);
    const float a = std::isfinite (analysis) ? analysis : 0.0f;
    if (writesInput)
        inputRing[samples & mask] = x;
    if (writesAnalysis)
        analysisRing[samples & mask] = a;

    // Only a shifter with its own detector needs a frame of its own.
    if (! externalFrames)
    {
        PitchFrame own;
        if (detector.push (x, own))
            recordFrame (own);
        else if (frame != nullptr)
            recordFrame (*frame);
    }
    else if (frame != nullptr)
        recordFrame (*frame);
}

float PitchSynchronous::tickFull (float input, float analysis, const PitchFrame* frame) noexcept
{
    lastDelayedValue = 0.0f;
    if (! prepared)
        return 0.0f;

    store (input, analysis, frame);

    const auto latencyCount = static_cast<std::uint64_t> (latencySamples);
    if (samples < latencyCount)
    {
        ++samples;
        return 0.0f;
    }

    const auto read = static_cast<std::int64_t> (samples - latencyCount);
    const auto readIndex = static_cast<std::uint64_t> (read) & mask;
    const float delayed = inputData()[readIndex];
    lastDelayedValue = delayed;

    if (! inUseFlag)
    {
        // Only the studio profile reads the output ring.
        if (profileInUse != Profile::Live)
            outputRing[readIndex] = 0.0f;
        if (pairFollower != nullptr)
            handOverGrains();
        started = false;
        refreshReady();
        shiftingLatch = false;
        grainCount = 0;
        grainsOwed = false;
        grainFadeValue = 0.0f;
        fallbackFadeValue = 0.0f;
        fallbackPhase = 0.0;
        // From here on an out-of-use tick only stores and reads the rings
        // (own detectors need every sample). Its output-ring slot need not be
        // cleared: coming back into use invalidates every slot.
        idle = externalFrames;
        idleReading = idle && ! writesInput && ! writesAnalysis;
        ++samples;
        return delayed;
    }

    if (! started)
    {
        // Coming (back) into use: restart the marks a margin behind the read
        // position, with an empty output ring.
        invalidateGrains();
        nextMarkPosition = std::max (static_cast<double> (read) - marginSamples, 0.0);
        lastMarkLaid = false;
        started = true;
        refreshReady();
    }

    if (identity && callbackFunction == nullptr)
    {
        ++samples;
        return delayed;
    }

    // A follower whose leader rendered this sample takes the render, and the
    // pitch and shift at the read position, from it.
    if (pairLeader != nullptr && pairLeader->pairStamp == samples && pairLeader->pairFollower == this)
    {
        const float grainOutput = takePairedRender();
        return finishSample (grainOutput, pairLeader->pairHz, pairLeader->pairControl, read, readIndex, delayed);
    }

    float grainOutput;
    const auto r = static_cast<double> (read);
    const std::uint64_t addedBefore = grainsAddedCount, droppedBefore = droppedGrainCount;
    const bool liveRender = profileInUse == Profile::Live;
    Ask lastMarkAsk;
    if (liveRender)
    {
        if (grainsOwed)
            pairLeader->handOverGrains();
        placeLiveMarks (read, lastMarkAsk);
    }
    else
    {
        placeStudioMarks (read);
        grainOutput = outputStamps[readIndex] == generationStamp ? outputRing[readIndex] : 0.0f;
    }

    const float hz = fullPath ? pitchAt (r) : spanPitchAt (readSpan, r);
    // The last mark is mostly asked for at the read position with this pitch:
    // within a tick the answer is the same.
    const Control control = callbackFunction == nullptr ? Control {}
                            : lastMarkAsk.made && lastMarkAsk.time == r && lastMarkAsk.hz == hz ? lastMarkAsk.held.control
                                                                                                : askControl (r, hz);
    // The sum asks nothing more: with the pitch and shift at the read
    // position known, it is formed only when the grains will be heard.
    if (liveRender)
        grainOutput = sumLiveGrains (read,
                                     fullPath || grainsHeard (hz, control)
                                         || (pairFollower != nullptr && pairFollower->grainsHeard (hz, control)),
                                     addedBefore, droppedBefore);
    if (pairFollower != nullptr && pairStamp == samples)
    {
        pairHz = hz;
        pairControl = control;
    }
    return finishSample (grainOutput, hz, control, read, readIndex, delayed);
}

void PitchSynchronous::tickRestingPair (PitchSynchronous& second, float input, float secondInput, float analysis,
                                        const PitchFrame* frame, std::array<float, 2>& output,
                                        const Control* steadyAsk) noexcept
{
    // This side's tick, as tickFull takes it for a leader in this state.
    store (input, analysis, frame);
    const auto read = static_cast<std::int64_t> (samples - static_cast<std::uint64_t> (latencySamples));
    const auto readIndex = static_cast<std::uint64_t> (read) & mask;
    const float delayed = inputData()[readIndex];
    lastDelayedValue = delayed;
    const auto r = static_cast<double> (read);

    // A steady answer, read as askControl reads the callback's; one that
    // shifts takes the asks as usual.
    Control steadyControl;
    const Control* steady = nullptr;
    if (steadyAsk != nullptr)
    {
        steadyControl = readAnswer (*steadyAsk);
        if (! (steadyControl.active && shifts (steadyControl)))
            steady = &steadyControl;
    }
    // Marks that stopped at once under this answer where they stand would again.
    const bool marksStay = steady != nullptr && marksSettled (*steady, r);

    const std::uint64_t addedBefore = grainsAddedCount, droppedBefore = droppedGrainCount;
    Ask lastMarkAsk;
    if (! marksStay)
        placeLiveMarks (read, lastMarkAsk, steady, steady != nullptr ? &marksAtRest : nullptr);
    // With a steady answer that shifts nothing, the pitch at the read
    // position changes nothing on this sample.
    const float hz = steady != nullptr ? 0.0f : spanPitchAt (readSpan, r);
    const Control control = steady != nullptr ? *steady
                            : lastMarkAsk.made && lastMarkAsk.time == r && lastMarkAsk.hz == hz ? lastMarkAsk.held.control
                                                                                                : askControl (r, hz);
    // Neither side has a shift latched or a fade up: only a shift in force
    // now brings the grains in (voiced: grainsHeard on either side) or the
    // two-tap shifter (unvoiced, if asked for).
    const bool shifted = control.active && shifts (control);
    const float grainOutput = sumLiveGrains (read, shifted && hz > 0.0f, addedBefore, droppedBefore);
    pairHz = hz;
    pairControl = control;
    if (shifted)
    {
        leaveRest (second, grainOutput, read, secondInput, analysis, frame, output);
        return;
    }

    // No shift in force: the latch stays down, both fades stay at 0
    // (clamped from below), and the output is the delayed input: the rings
    // hold sanitised samples only, which the output guard leaves as they are.
    auto rest = [] (PitchSynchronous& side) noexcept
    {
        side.grainFadeValue = 0.0f;
        side.fallbackFadeValue = 0.0f;
        ++side.samples;
    };
    rest (*this);
    output[0] = delayed;

    // The follower's tick: it takes this render, as tickFull does.
    second.store (secondInput, analysis, frame);
    const float secondDelayed = second.inputData()[readIndex];
    second.lastDelayedValue = secondDelayed;
    second.takePairedRender();
    rest (second);
    output[1] = secondDelayed;

    // Under a steady answer, marks that stopped at once where they stand
    // and grains that need no pass leave the next samples quiet.
    if (steady != nullptr && upkeep.phasorsBehind && upkeep.loudGrains == 0
        && marksSettled (*steady, -std::numeric_limits<double>::infinity()))
        quietPass = { true, samples, historyOwner().historyEdits, steady->pitch, steady->formant,
                      quietLimit (marksAtRest.until, upkeep.earliestEnd, static_cast<std::uint64_t> (latencySamples)) };
}

std::uint64_t PitchSynchronous::quietLimit (double until, double end, std::uint64_t latency) noexcept
{
    constexpr auto none = std::numeric_limits<std::uint64_t>::max();
    // Read positions at and past 2^62 are never reached: past it, no bound.
    constexpr double far = 4611686018427387904.0;
    std::uint64_t positions = none;
    if (! (until > 0.0))
        positions = 0; // no r >= 0 lies below it (NaN included)
    else if (until < far)
        positions = static_cast<std::uint64_t> (std::ceil (until));
    if (end < 0.0)
        positions = 0;
    else if (end < far)
        positions = std::min (positions, static_cast<std::uint64_t> (std::floor (end)) + 1);
    return positions > none - latency ? none : positions + latency;
}

void PitchSynchronous::leaveRest (PitchSynchronous& second, float grainOutput, std::int64_t read, float secondInput,
                                  float analysis, const PitchFrame* frame, std::array<float, 2>& output) noexcept
{
    output[0] = finishSample (grainOutput, pairHz, pairControl, read, static_cast<std::uint64_t> (read) & mask,
                              lastDelayedValue);
    output[1] = second.tickFull (secondInput, analysis, frame);
}

inline float PitchSynchronous::finishSample (float grainOutput, float hz, const Control& control, std::int64_t read,
                                             std::uint64_t readIndex, float delayed) noexcept
{
    const bool voiced = hz > 0.0f;
    if (! voiced || ! control.active)
        shiftingLatch = false;
    else if (shifts (control))
        shiftingLatch = true;

    const float fadeStep = fadeStepValue;
    const bool grainsUp = voiced && (callbackFunction == nullptr || shiftingLatch);
    grainFadeValue = std::clamp (grainFadeValue + (grainsUp ? fadeStep : -fadeStep), 0.0f, 1.0f);
    const bool fallbackUp = control.active && control.shiftUnvoiced && shifts (control);
    fallbackFadeValue = std::clamp (fallbackFadeValue + (fallbackUp ? fadeStep : -fadeStep), 0.0f, 1.0f);

    float fallback = delayed;
    if (fallbackFadeValue > 0.0f)
        fallback = std::lerp (delayed, twoTap (control, read), fallbackFadeValue);

    // With the grains faded out the blend is the fallback: for finite ends
    // std::lerp (a, b, 0) is a, up to the sign of a zero, which the guard clears.
    float y = grainFadeValue > 0.0f ? std::lerp (fallback, grainOutput, grainFadeValue) : fallback;
    if (std::abs (y) < 1e-20f || ! std::isfinite (y))
        y = 0.0f;

    if (profileInUse != Profile::Live)
        outputRing[readIndex] = 0.0f;
    ++samples;
    return y;
}

void PitchSynchronous::process (const float* input, float* output, std::size_t count) noexcept
{
    if (output == nullptr || count == 0)
        return;
    for (std::size_t i = 0; i < count; ++i)
    {
        const float x = input != nullptr ? input[i] : 0.0f;
        output[i] = tick (x, x, nullptr);
    }
}
} // namespace talvery::dsp
