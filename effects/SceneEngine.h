#pragma once

#include "core/Parameters.h"
#include "core/State.h"
#include "effects/SceneSettings.h"
#include "engine/VocalEngine.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace talvery::scene
{
// The multi-person scene: one voice engine per active lane, all delayed to
// one common latency, trimmed, panned, muted and summed with a level
// normalisation and a soft ceiling.
class Engine
{
public:
    // A linear ramp.
    struct Ramp
    {
        float current = 1.0f;
        float target = 1.0f;
        float step = 0.0f;
        std::int32_t remaining = 0;

        // With 0 samples it jumps; an unchanged target lets a running ramp go on.
        void set (float newTarget, std::int32_t samples) noexcept;

        // Inline: four ramps per lane step on every sample.
        float next() noexcept
        {
            if (remaining <= 0)
                return current;
            if (--remaining == 0)
                current = target;
            else
                current += step;
            return current;
        }
    };

    struct RuntimeLane
    {
        std::unique_ptr<dsp::VocalEngine> engine;
        ui::State state;
        Parameters parameters;
        std::vector<std::array<float, 2>> ring; // alignment to the common latency
        std::uint64_t ringIndex = 0;
        std::uint64_t ringFilled = 0;
        std::uint32_t input = 0;
        std::uint32_t preset = 0;
        Ramp trim;
        Ramp left;
        Ramp right;
        Ramp mute;
        bool tempoSynced = false;

        void setMixer (const Lane& lane, std::int32_t samples) noexcept;
    };

    // Eight idle lanes, default states, unity ramps.
    Engine();
    ~Engine();
    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    // Builds one voice engine per active lane (each in the live processing
    // mode) and aligns their latencies. False, keeping the running lanes,
    // for an unusable rate, invalid settings or a lane that cannot prepare.
    bool prepare (double sampleRate, const Settings& settings, const std::array<ui::State, laneCount>& states,
                  const std::array<Parameters, laneCount>& parameters);

    // Mixer-only change (trim, pan, mute) when nothing structural differs.
    void setMixer (const Settings& settings) noexcept;

    void reset() noexcept;
    void panic() noexcept;

    // Finite and within 20..300 BPM, else 0; hands a change to every lane.
    void setHostTempo (double bpm) noexcept;

    // One channel message to the lanes listening on its channel; controllers
    // 120 and 123 reach every lane.
    void midiEvent (std::int32_t status, std::int32_t data1, std::int32_t data2) noexcept;

    // One output sample from the eight sources; fills the dry pair when given.
    void tick (const std::array<float, laneCount>& inputs, float& left, float& right, bool bypassed, float carrier,
               bool carrierPresent, float outputGain, std::array<float, 2>* dry) noexcept;

    // At most this many samples per `process` call.
    static constexpr std::int32_t blockLength = 256;

    // `count` samples (1..blockLength) of what as many calls of `tick` give,
    // bit for bit, rendered lane by lane: each lane's engine runs through the
    // whole stretch before the next one starts, so one lane's working set
    // stays in the cache. `sources[k]` holds source k's samples, `carrier`
    // and `outputGain` one value per sample; the dry pair is written when
    // `dryLeft` is given. `peaks[i]` rises to lane i's largest meter reading
    // of the stretch (lanes from the count on: their meter as it stands).
    void process (const std::array<const float*, laneCount>& sources, const float* carrier, bool carrierPresent,
                  const float* outputGain, std::int32_t count, bool bypassed, float* left, float* right,
                  float* dryLeft, float* dryRight, std::array<float, laneCount>& peaks) noexcept;

    std::int32_t latencySamples() const noexcept { return latency; }
    double tailSeconds() const noexcept { return tail; }

    std::array<RuntimeLane, laneCount> lanes;
    std::array<float, laneCount> meters {};
    std::int32_t count = 0;
    std::int32_t latency = 0;
    std::int32_t rampLength = 0;
    double hostTempo = 0.0;
    double tail = 0.0;
    float unmutedSum = 0.0f;
    float normaliser = 1.0f;

    // Lane by lane sums of one `process` stretch: left, right, dry left, dry right, unmuted.
    std::array<std::array<float, blockLength>, 5> blockSums {};
    // One lane's stretch: its trimmed input, then the engine's output pair.
    std::array<std::array<float, blockLength>, 3> laneStretch {};

    // Seconds of tail of one lane's state.
    static double laneTail (const ui::State& state) noexcept;

    // Scales the pair so that a peak above 0.95 approaches 1 without reaching it.
    static void softCeiling (float& left, float& right) noexcept;

private:
    float laneInput (RuntimeLane& lane, float source, float& x) noexcept;
    void align (RuntimeLane& lane, float& l, float& r) noexcept;
    float tickLane (RuntimeLane& lane, float source, float carrier, bool carrierPresent, bool bypassed, float& x,
                    float& l, float& r) noexcept;
    void finishSample (float outLeft, float outRight, float unmuted, float outputGain, float& left, float& right,
                       float dryLeft, float dryRight, float* dryA, float* dryB) noexcept;
};
} // namespace talvery::scene
