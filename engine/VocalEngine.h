#pragma once

#include "core/Parameters.h"
#include "core/State.h"
#include "effects/Aftervoice.h"
#include "effects/Character.h"
#include "effects/Comms.h"
#include "effects/DigitalVoice.h"
#include "effects/Effects.h"
#include "effects/LiquidVoice.h"
#include "effects/OrbitalShift.h"
#include "effects/RadioFinish.h"
#include "effects/RadioScene.h"
#include "effects/RealtimeScenario.h"
#include "effects/SpatialFX.h"
#include "effects/Vocoder.h"
#include "effects/VoiceLayers.h"
#include "effects/VoicePerformance.h"
#include "effects/VoicePolish.h"
#include "engine/Biquad.h"
#include "engine/BiquadPair.h"
#include "engine/ConsonantProtector.h"
#include "engine/Correction.h"
#include "engine/DelayLine.h"
#include "engine/DelayLineBank.h"
#include "engine/InputCleanup.h"
#include "engine/MidiControl.h"
#include "engine/NoiseReducer.h"
#include "engine/PeakGuard.h"
#include "engine/PitchDetector.h"
#include "engine/PitchSynchronous.h"
#include "engine/RmsMatcher.h"
#include "engine/SampleGuard.h"
#include "engine/SpectralVoice.h"

#include <array>
#include <cstdint>
#include <utility>

namespace talvery::dsp
{
// The per-sample stereo voice processor: pitch analysis and correction, ten
// shifted voice slots, the ensemble mix, the vocoder, the effect modules and
// the output guard, driven by one voice-control state.
//
// One large plain object (the chord memory alone holds 32768 snapshots):
// owners keep it on the heap and never copy it. Single-threaded; after
// prepare nothing here allocates, locks or waits.
class VocalEngine
{
public:
    // One voice slot: 0 lead, 1-4 vector scenes, 5-8 harmonies, 9 octave.
    struct Voice
    {
        VocalEngine* owner = nullptr;
        std::int32_t index = 0;
        std::array<PitchSynchronous, 2> shifters;
        PitchSynchronous::EpochCache epochCache {};
        SpectralVoice spectral;
        PitchSynchronous::Control lastShift { 0.0, 0.0, true, false };
        float lastHz = 0.0f;
        bool voicedHint = false;
        bool clean = true;
        bool running = false;
        std::int32_t runCount = 0;
        float fadeGain = 1.0f;
        // Pulse slot out of use whose shifters both only read the lead's
        // rings on the lead's clock: until it is wanted again (or a reset),
        // their clocks read the lead's and a tick does nothing for them.
        bool parked = false;

        // Both shifters of a slot ask with the same time and pitch on the
        // same sample: the second asks the memo.
        std::uint64_t memoTick = ~std::uint64_t { 0 };
        double memoTime = 0.0;
        float memoHz = 0.0f;
        PitchSynchronous::Control memo {};

        // Across samples: the shift depends on the time only through the
        // correction in force, so while that, the pitch and everything else
        // it reads stay put, the last result holds. Everything else is the
        // owner's shiftInputs stamp; the values it stood for are kept beside
        // it for inspection.
        struct ShiftMemo
        {
            bool valid = false;
            std::uint64_t inputs = 0;
            std::uint64_t stateVersion = 0;
            double semitones = 0.0;
            float hz = 0.0f;
            float pitchModulation = 0.0f;
            float formantModulation = 0.0f;
            double registerMedian = 0.0;
            bool registerPrimed = false;
            PitchSynchronous::Control result {};

            // Everything but the pitch that the result was formed from is
            // as the owner holds it now, and the correction was `semitones`.
            bool holds (const VocalEngine& owner, double correction) const noexcept
            {
                return valid && inputs == owner.shiftInputs && semitones == correction;
            }
        };
        ShiftMemo shiftMemo {};

        // The pulse shifters' callback; the context is the slot.
        static PitchSynchronous::Control control (void* context, double time, float hz);
    };

    struct HarmonyCache
    {
        float levelDb = 0.0f;
        float pan = 0.0f;
        float gain = 0.0f;
        float leftGain = 0.0f;
        float rightGain = 0.0f;
        bool valid = false;
    };

    // The named values one tick hands from stage to stage. Kept as a member
    // so that an owner or a test can read what the last tick saw.
    struct Chain
    {
        float rawLeft = 0.0f, rawRight = 0.0f;       // sanitised input
        float cleanLeft = 0.0f, cleanRight = 0.0f;   // after noise reduction, input gain and cleanup
        float dryLeft = 0.0f, dryRight = 0.0f;       // clean pair delayed by the base latency
        float bypassLeft = 0.0f, bypassRight = 0.0f; // raw pair delayed by latency + noise delay
        float carrier = 0.0f;                        // sidechain delayed like the bypass pair
        float detection = 0.0f;                      // the analysed sample
        float inputPeak = 0.0f;
        bool newFrame = false;                       // the detector produced latestFrame on this tick
        CorrectionFrame aligned {};                  // correction in force at the dry pair's time
        float leadLeft = 0.0f, leadRight = 0.0f;     // lead after consonant protection
        float vectorLeft = 0.0f, vectorRight = 0.0f; // after the vector-scene crossfade
        float ensembleLeft = 0.0f, ensembleRight = 0.0f; // after the harmonies
        float modulator = 0.0f;                      // the vocoder's modulator: dry voice or mix
        float vocoderSignal = 0.0f;                  // V, before the missing-carrier fallback
        float wetLeft = 0.0f, wetRight = 0.0f;       // voice signal entering the effect chain
    };

    VocalEngine();
    ~VocalEngine();
    VocalEngine (const VocalEngine&) = delete;
    VocalEngine& operator= (const VocalEngine&) = delete;

    // Configures for a rate and a first state. False, leaving the engine
    // unprepared, for a rate outside 8000..192000 Hz or not finite, an invalid
    // state, or a component that refuses the configuration.
    bool prepare (double sampleRate, const ui::State& state, Parameters parameters);

    // The state and foundation parameters for the next block.
    void setState (const ui::State& state, Parameters parameters);

    // One stereo sample in place; returns (input peak, output peak).
    std::pair<float, float> tick (float& left, float& right, float sidechain, bool sidechainActive,
                                  bool bypass) noexcept;

    // `count` stereo samples in place, each bit for bit what `tick` gives for
    // it; `sidechain` holds one value per sample (null: silence). When given,
    // `bleepFades` receives `bleepFade` as it stands after each sample.
    // Returns the stretch's largest input and output peaks. The owner splits
    // a block where it delivers MIDI.
    std::pair<float, float> process (float* left, float* right, const float* sidechain, bool sidechainActive,
                                     bool bypass, std::int32_t count, float* bleepFades = nullptr) noexcept;

    // The longest stretch the front runs before the finish: the control
    // update's period, since it may redesign the comms filters the finish reads.
    static constexpr std::int32_t stretchLength = 32;
    // The longest run the finish takes stage by stage: four stretches, when
    // the control updates between them leave what the finish reads alone.
    static constexpr std::int32_t finishLength = 4 * stretchLength;

    // Clears all running state and snaps every smoother to its target.
    void reset() noexcept;

    // All Sound Off on the sixteen channels at the engine time.
    void panic() noexcept;

    // Base latency plus the noise reducer's FFT size and the peak guard's look-ahead.
    std::int32_t latencySamples() const noexcept;

    // One channel message, stamped with the engine time.
    void deliverMidi (std::int32_t status, std::int32_t data1, std::int32_t data2) noexcept;

    // Diagnostic: the shifters' dropped-grain, future-read and past-read counts.
    std::uint64_t unavailableReads() const noexcept;

    // One glide step with the engine's 10 ms coefficient.
    void smooth (float& value, float target) const noexcept
    {
        value = flushTiny (value + (target - value) * steps.glide);
    }

    // The shift of a slot at a sample time.
    PitchSynchronous::Control shift (std::int32_t slot, double time, float hz) const noexcept;
    // The same with the correction in force at that time already looked up.
    PitchSynchronous::Control shift (std::int32_t slot, double time, float hz,
                                     const CorrectionFrame& correction) const noexcept;

    // The allowed note nearest to a fractional note number (mask 0: all twelve classes).
    static int nearest (double note, std::uint32_t mask) noexcept;

    // The focus range and confidence gate on a fresh detector frame: sets
    // pitchStatus and gateOpen, and clears voiced and hz of a frame that does
    // not count as voiced. Returns whether it stays voiced.
    bool gateFrame (PitchFrame& frame) noexcept;

    // One voiced pitch into the register anchor's median.
    void anchorRegister (float hz) noexcept;

    // Stage two of the tick on `chain` and `voiceOutputs`: consonant
    // protection, scene and harmony mix, vocoder, colour, breath, lead
    // character, width and the octave voice. Writes chain.wet*.
    void mixVoices() noexcept;

    // Members, in order. The owner writes `talk`, `bleep`, `hostTempo` and
    // `noiseProfileStale` between blocks and reads the readouts after one.
    double sampleRate = 48000.0;
    std::int32_t latency = 2880;
    std::uint64_t sampleCounter = 0;
    std::uint64_t nonFiniteInputs = 0;
    bool prepared = false;
    bool carrierMissing = false;
    std::int32_t sidechainRun = 0;
    float fallbackFade = -1.0f;
    bool stateKnown = false;
    bool noiseProfileStale = true;
    bool talk = false;
    bool bleep = false;
    float talkFade = 0.0f;
    float bleepFade = 0.0f;
    double bleepPhase = 0.0;
    ui::State targetState;
    ui::State smoothedState;
    std::array<std::uint64_t, ui::keyCount> pendingKeys {};
    std::uint64_t pendingCount = 0;
    Parameters parameters;
    PitchDetector detector;
    PitchFrame latestFrame {};
    PitchFrame frameScratch {}; // the detector's newest frame, which the focus gate then edits
    MidiControl midi;
    Correction pitchCorrection;
    std::array<double, 101> registerNotes {};
    std::uint64_t registerCount = 0;
    std::uint64_t registerIndex = 0;
    double registerMedian = 0.0;
    bool registerPrimed = false;
    RadioScene radioScene;
    std::array<Voice, 10> voices;
    // Spectral engine: every slot but the lead out of use and already
    // holding what an out-of-use tick stores (stopped, faded out, silent).
    bool othersSilent = false;
    // Tests: take every slot through the spectral loop on every sample.
    bool everySlotForTesting = false;
    // Tests: the lead's shifters ask for their shift on every sample, steady or not.
    bool leadAsksForTesting = false;
    std::array<std::array<Character, 2>, 5> characters;
    std::array<Biquad, 2> brightness;
    // The raw pair and the sidechain (lines 0, 1, 2), delayed together by
    // the latency and the noise delay; the clean pair by the latency.
    DelayLineBank rawDelay;
    DelayLineBank cleanDelay;
    // The echo lines of the four scene voices, left lines 0-3, right lines 4-7.
    DelayLineBank sceneEcho;
    DelayLineBank widthDelay; // left, right
    Vocoder vocoder;
    bool vocoderRunning = false;
    Effects effects;
    VoicePolish talkPolish;
    Comms comms;
    RadioFinish radioFinish;
    LiquidVoice liquid;
    DigitalVoice digital;
    OrbitalShift orbital;
    Aftervoice aftervoice;
    PeakGuard peakGuard;
    std::array<DelayLine, 2> bypassDelay;
    float finalMono = 0.0f;
    NoiseReducer noiseReducer;
    InputCleanup inputCleanup;
    ConsonantProtector consonantProtector;
    RmsMatcher rmsMatcher;
    std::int32_t pitchStatus = 0; // 0 unvoiced, 1 voiced, 2 outside the focus, 3 below the gate
    bool gateOpen = false;
    bool spectralMode = false;
    VoicePerformance performance;
    game::RealtimeScenario scenario;
    SpatialFX spatial;
    VoiceLayers layers;
    double hostTempo = 0.0;
    double tempoInUse = 0.0;
    std::array<Biquad, 2> chest;
    std::array<Biquad, 2> nasal;
    double wetGate = 1.0;
    double vocoderWeight = 0.0;
    double vocoderBlend = 1.0;
    double mix = 1.0;
    double vectorWeight = 0.0;
    double harmonyWeight = 0.0;
    double characterWeight = 0.0;
    std::array<Biquad, 2> modulatorFilter; // designs: the modulator's and the noise's high-pass
    BiquadPair modulatorPair;              // runs them side by side
    std::uint32_t vocoderNoise = 0x7619ac41u;
    float modulatorEnvelope = 0.0f;
    float modulatorSource = 0.0f;
    float dryLevel = 0.0f;
    float mixPower = 0.0f;
    float scenePower = 0.0f;
    float levelCompensation = 1.0f;
    std::uint32_t breathNoise = 0x7619ac41u;
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    float wetGateValue = 1.0f;
    float vectorWeightValue = 0.0f;
    float harmonyWeightValue = 0.0f;
    float characterWeightValue = 0.0f;
    float inputGainTarget = 1.0f;
    float outputGainTarget = 1.0f;
    float voiceWeight = 1.0f;
    float vocoderWeightValue = 0.0f;
    float voicedFollower = 0.0f;
    float detectionEnvelope = 0.0f;
    float leftPower = 0.0f;
    float rightPower = 0.0f;
    float midPower = 0.0f;
    std::array<double, 2> lfoPhases {};
    std::array<float, 6> modulations {};
    std::array<float, 6> modulationSums {};
    // Smoother groups at a fixed point: the input and output gains, the six
    // modulations, the five voice weights (at weightsVersion of the state).
    bool gainsSettled = false;
    bool modulationsSettled = false;
    bool weightsSettled = false;
    std::uint64_t weightsVersion = 0;
    // The control update's state-bound designs were made at controlsVersion.
    bool controlsKnown = false;
    std::uint64_t controlsVersion = 0;
    std::array<float, 4> harmonyGates {};
    std::array<HarmonyCache, 4> harmonyCaches {};
    std::array<bool, 5> characterMirror {};
    Chain chain;
    std::array<std::array<float, 2>, 10> voiceOutputs {};
    bool sidechainIsActive = false; // the sidechain argument of the current tick

    // The diatonic step of a harmony for the last pitch and scale asked.
    struct DiatonicMemo
    {
        float hz = 0.0f;
        float a4 = 0.0f;
        int interval = 0;
        int root = 0;
        std::uint32_t mask = 0;
        int step = 0;
        bool valid = false;
    };
    mutable std::array<DiatonicMemo, 4> diatonicMemos {};

private:
    // Per-sample coefficients, fixed by the rate: computed once by prepare
    // with the very expressions the chain used to evaluate each sample.
    struct Steps
    {
        float glide = 0.0f;          // 10 ms, single precision
        double follow = 0.0;         // 10 ms, double precision
        float power = 0.0f;          // 20 ms
        float envelope = 0.0f;       // 3 ms
        float sceneFast = 0.0f;      // 50 ms scene power
        float sceneSlow = 0.0f;      // 150 ms scene power (smooth engine)
        double lfo0 = 0.0, lfo1 = 0.0;
        double echoLeft = 0.0, echoRight = 0.0;
        double widthLeft = 0.0, widthRight = 0.0;
        double bleep = 0.0;
    };
    Steps steps;
    void computeSteps() noexcept;
    // Brightness, chest and nasal designs that pass a sample unchanged while
    // at rest (0 dB): set by the control update, where the designs change.
    std::array<bool, 3> colourFlat {};
    // The brightness, chest and nasal designs run for both sides at once.
    std::array<BiquadPair, 3> colourPairs;
    // Every slot but the lead parked (see Voice::parked).
    bool othersParked = false;
    // The scene echo bank's left and right tap positions, resolved for its length.
    std::array<DelayLineBank::Tap, 2> echoTaps {};
    // Counts changes of the smoothed state (accepted states, glide steps,
    // resets): part of the key of the slots' shift memos.
    std::uint64_t stateVersion = 0;
    // Counts changes of what a slot's shift reads besides the time, the pitch
    // and the correction: the smoothed state (with every stateVersion step),
    // the pitch and formant modulations, and the register anchor's median
    // and priming. The key of the slots' shift memos; a reset drops the
    // memos themselves.
    std::uint64_t shiftInputs = 0;
    // A new smoothed state: both counters move.
    void newSmoothedState() noexcept
    {
        ++stateVersion;
        ++shiftInputs;
    }
    // Targets of the double followers that read `targetState`, divided once per accepted state.
    struct TargetQuotients
    {
        double mix = 1.0;          // master.mix / 100
        double vocoderBlend = 1.0; // vocoder.blend / 100
    };
    TargetQuotients targetQuotients;
    // While the voices run: chain.aligned is the correction at alignedTime.
    double alignedTime = 0.0;
    bool alignedKnown = false;
    // chain.aligned stays the correction for times alignedFrom..alignedThrough
    // while the correction's stored frames are at alignedRevision.
    double alignedFrom = 0.0;
    double alignedThrough = -1.0;
    std::uint64_t alignedRevision = 0;

    std::int32_t noiseDelay() const noexcept { return noiseReducer.latency(); }
    void applyNoiseProfile() noexcept;
    void configureSpatial (double tempo) noexcept;
    void configureScenario (const ui::State& state) noexcept;
    void glideStep() noexcept;
    void runVoices (const PitchFrame* frame) noexcept;

    // What the voice mix reads of one sample's front: kept per sample so that
    // a stretch's mix can run after all its fronts (see mixVoices).
    struct MixInput
    {
        std::array<std::array<float, 2>, 10> voices {};
        std::array<float, 10> gains {}; // the slots' fade-in gains (spectral engine)
        float dryLeft = 0.0f, dryRight = 0.0f;
        float carrier = 0.0f;
        float hz = 0.0f;
        float voicedFollower = 0.0f;
        float detectionEnvelope = 0.0f;
        std::array<float, 3> modulations {}; // vector x, vector y, character depth
        std::int32_t sidechainRun = 0;
        bool voiced = false;
        bool sidechainActive = false;
    };
    std::array<MixInput, stretchLength> mixInputs {};
    // mixVoices, as the front's sample step takes it.
    void keepForMix() noexcept;
    // While a stretch's fronts run: its mix may wait for all of them, and
    // mixHeld samples wait so far (mixVoices keeps each sample's MixInput).
    bool mixStretchOpen = false;
    std::int32_t mixHeld = 0;
    // Whether this stretch's mix may wait: nothing it reads from the front
    // moves within the stretch except what MixInput keeps.
    bool mixMayWait() const noexcept;
    // The voice mix of `count` kept samples, the first at engine time
    // `first`: the wet pair of each to wetLeft/wetRight, the last sample's
    // stage values to `chain`.
    void mixRun (std::uint64_t first, std::int32_t count, float* wetLeft, float* wetRight) noexcept;
    // The front's input stages (input gain, noise reduction, cleanup, the
    // input delays, the detection signal) over `count` samples, stage by
    // stage: they read nothing the rest of the front changes. Their results
    // go to the stretch and to `inputs`. `sidechain` may be null (silence).
    void frontInputs (const float* left, const float* right, const float* sidechain, std::int32_t count) noexcept;
    // The rest of the front for the stretch's sample k at sampleCounter.
    void frontSample (std::int32_t k, bool sidechainActive) noexcept;
    // `count` steps of the two LFO phases.
    void stepLfos (std::int32_t count) noexcept;
    // What the finish reads of the chain after the front of the stretch's sample k.
    void capture (std::int32_t k) noexcept;
    // The per-sample arrays the finish runs on: the stretch's own, or the
    // span's when it takes several stretches at once.
    struct FinishArrays
    {
        float* left;
        float* right; // wet pair in, output pair out
        const float* dryLeft;
        const float* dryRight;
        const float* cleanLeft;
        const float* cleanRight;
        const float* bypassLeft;
        const float* bypassRight;
        const float* outputGain;
        const float* fxOffset;
        float* bleepFade;
    };
    // The effect end over `count` captured samples, the first at engine time
    // `first`: leaves the output pair in a.left/right.
    void finish (const FinishArrays& a, std::uint64_t first, std::int32_t count, bool bypassed) noexcept;
    // Gains, talk, bleep, mono, peak guard and bypass crossfade of the
    // `count` samples, the first at engine time `first`.
    void outputStage (const FinishArrays& a, std::uint64_t first, std::size_t count, bool bypassed) noexcept;
    // The front of one stretch of `count` samples, its captures left in the
    // stretch; raises `inputPeak` to the stretch's input peaks.
    void frontStretch (const float* left, const float* right, const float* sidechain, bool sidechainActive,
                       std::int32_t count, float& inputPeak) noexcept;
    // The stretch's captures, each array whole, to the span from `at` on.
    void keepStretch (std::size_t at) noexcept;

    // Per-sample values of one stretch, captured from the front and handed
    // from stage to stage of the finish.
    struct Stretch
    {
        std::array<float, stretchLength> left {}, right {}; // wet pair in, output pair out
        std::array<float, stretchLength> dryLeft {}, dryRight {};
        std::array<float, stretchLength> cleanLeft {}, cleanRight {};
        std::array<float, stretchLength> bypassLeft {}, bypassRight {};
        std::array<float, stretchLength> outputGain {};
        std::array<float, stretchLength> fxOffset {}; // the FX-blend modulation
        std::array<float, stretchLength> bleepFade {};
    };
    Stretch stretch;
    FinishArrays stretchArrays() noexcept;
    // Several stretches' captures side by side, for one run of the finish;
    // room for a whole stretch's copy at any start below finishLength.
    struct Span
    {
        static constexpr std::size_t length = finishLength + stretchLength;
        std::array<float, length> left {}, right {};
        std::array<float, length> dryLeft {}, dryRight {};
        std::array<float, length> cleanLeft {}, cleanRight {};
        std::array<float, length> bypassLeft {}, bypassRight {};
        std::array<float, length> outputGain {};
        std::array<float, length> fxOffset {};
        std::array<float, length> bleepFade {};
    };
    Span span;
    FinishArrays spanArrays() noexcept;
    // The finish's view of a stretch's or the span's arrays.
    template <typename Arrays>
    static FinishArrays arraysOf (Arrays& a) noexcept;
    // The input stages' other per-sample results, read by frontSample.
    struct FrontInputs
    {
        std::array<float, stretchLength> rawLeft {}, rawRight {}, sidechain {};
        std::array<float, stretchLength> carrier {}, detection {}, inputPeak {};
        // The detection followers' inputs and values, four a sample, then the mids.
        std::array<float, 5 * stretchLength> follow {};
        std::int32_t count = 0;    // samples in the stretch
        double alignedFirst = 0.0; // the first sample's time, less the latency
        std::int32_t alignedKeep = -1; // the last sample known to keep chain.aligned while the revision stands
        std::int32_t pushed = 0;   // samples the detector has taken
        std::int32_t frameAt = -1; // the one of them that completed a frame
    };
    FrontInputs inputs;
    // The fade-in gain of a slot: spectral slots fade in, pulse slots play at once.
    float voiceGain (std::size_t slot) const noexcept { return spectralMode ? voices[slot].fadeGain : 1.0f; }
    void controlUpdate() noexcept;
    void snapSmoothers() noexcept;
};
} // namespace talvery::dsp
