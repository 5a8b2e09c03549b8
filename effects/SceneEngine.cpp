/*
 * Runs up to eight voice engines side by side and mixes them into one stereo pair. prepare builds
 * a complete set of lanes apart from the running ones and swaps it in only if every lane prepared.
 * It then pads each lane's output through a ring so that all lanes share the largest engine
 * latency. Per sample, a lane's source is sanitised, trimmed, run through its engine, aligned,
 * weighted by its mute and pan ramps and summed. The sum is normalised by the square root of the
 * unmuted weight, scaled by the output gain and soft-limited. tick and process yield the same
 * samples; process only reorders the work lane by lane.
 */
#include "effects/SceneEngine.h"

#include "effects/ScenarioSettings.h"
#include "effects/SpatialFX.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>

namespace talvery::scene
{
namespace
{
using namespace ui;

float trimGain (const Lane& lane) noexcept
{
    // Decibels to linear gain: 0 dB gives 1, 6 dB about 2, -24 dB about 0.063.
    return static_cast<float> (std::pow (10.0, lane.trim / 20.0));
}

float leftGain (const Lane& lane) noexcept
{
    // Only a pan to the right lowers the left side: pan 0 gives 1, 0.5 about 0.707, 1 gives 0.
    return std::sqrt (1.0f - std::max (lane.pan, 0.0f));
}

float rightGain (const Lane& lane) noexcept
{
    // Mirror of leftGain: only a pan to the left lowers the right side, so a centred lane keeps
    // both sides at full gain.
    return std::sqrt (1.0f + std::min (lane.pan, 0.0f));
}

double repeats (double feedback, double logLevel) noexcept
{
    // Counts passes until the loop gain reaches the log level, plus one. With feedback 0.5 and
    // -6.907755 that is ceil(9.97) + 1 = 11; zero or negative feedback counts as a single pass.
    return feedback > 0.0 ? std::ceil (logLevel / std::log (feedback)) + 1.0 : 1.0;
}
} // namespace

void Engine::Ramp::set (float newTarget, std::int32_t samples) noexcept
{
    // A non-positive length snaps both current and target and stops any running ramp; reset relies
    // on this to land every ramp on its target.
    if (samples <= 0)
    {
        current = target = newTarget;
        remaining = 0;
        return;
    }
    // Setting the same target again would restart the slope from the current point, so it is
    // skipped and a running ramp keeps its timing.
    if (newTarget == target)
        return;
    target = newTarget;
    // The slope runs from wherever the ramp stands now. For example, current 1 and target 0 over
    // 480 samples steps by -1/480, and next lands exactly on the target at the last step.
    step = (target - current) / static_cast<float> (samples);
    remaining = samples;
}

void Engine::RuntimeLane::setMixer (const Lane& lane, std::int32_t samples) noexcept
{
    // All four ramps share one length, so trim, pan and mute changes arrive together; prepare
    // passes 0 so that a lane starts at its values.
    trim.set (trimGain (lane), samples);
    left.set (leftGain (lane), samples);
    right.set (rightGain (lane), samples);
    mute.set (lane.mute ? 0.0f : 1.0f, samples);
}

void Engine::softCeiling (float& left, float& right) noexcept
{
    // One scale for both channels keeps the stereo balance; peaks up to 0.95 pass untouched.
    const float p = std::max (std::abs (left), std::abs (right));
    if (p <= 0.95f)
        return;
    constexpr float k = 0.050000012f; // 1 - 0.95 in single precision
    // Above 0.95 the excess d is compressed to k·d/(d+k). A peak of 1.0 (d = 0.05) maps to 0.975,
    // and a peak of 2.0 to about 0.998, never reaching 0.95 + k.
    const float scale = (0.95f + k * (p - 0.95f) / ((p - 0.95f) + k)) / p;
    left *= scale;
    right *= scale;
}

Engine::Engine() = default;
Engine::~Engine() = default;

double Engine::laneTail (const State& s) noexcept
{
    auto on = [&s] (Key k) { return s[k] > 0.5f; };
    // The base tail is 1 s, or 5 s with the vector stage on; each enabled stage below adds its own
    // time, and the switches read as on above 0.5.
    double t = on (vectorEnabled) ? 5.0 : 1.0;
    if (on (fxDelayEnabled))
    {
        static constexpr double beats[] = { 4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 1.5, 0.75, 1.0 / 3.0 };
        const int division = std::clamp (static_cast<int> (s[fxDelayDivision]), 0, 8);
        // A synced delay takes its division in beats times 3.0 as seconds; otherwise the time key
        // is read in milliseconds.
        const double d = on (fxDelaySync) ? beats[division] * 3.0 : s[fxDelayTime] / 1000.0;
        t += d * repeats (s[fxDelayFeedback] / 100.0, -6.907755);
    }
    // The reverb adds 0.2 s, its pre-delay and 0.05 s per pass of a loop gain of 0.4 +
    // 0.0052·decay. A decay of 100 gives a gain of 0.92, 83 passes and 4.15 s.
    if (on (fxReverbEnabled))
        t += 0.2 + s[fxReverbPredelay] / 1000.0
             + 0.05 * std::ceil (-6.907755 / std::log (0.4 + 0.0052 * s[fxReverbDecay]));
    if (on (liquidEnabled))
        t += 5.0;
    if (on (orbitalEnabled))
        t += s[orbitalDelay] / 1000.0 * repeats (s[orbitalFeedback] / 100.0, -9.210340);
    if (on (aftervoiceEnabled))
        t += s[aftervoiceDecay] + 0.15;
    // Any squelch above zero adds a fixed 0.4 s.
    if (s[radioSquelch] > 0.0f)
        t += 0.4;
    // A short hold of 1 or more counts a quarter second per unit; below that the hold key is added
    // as it stands.
    if (on (radioSceneEnabled))
        t += 1.5 + (s[radioSceneShortHold] >= 1.0f ? s[radioSceneShortHold] * 0.25 : s[radioSceneHold]);
    t += dsp::SpatialFX::tailLength (s, 20.0);
    // A disabled scenario is measured as the default settings, which are bypassed and add nothing.
    t += game::recommendedTail (on (scenarioEnabled) ? game::scenarioOf (s) : game::ScenarioSettings {});
    return std::clamp (t, 1.0, 1200.0);
}

bool Engine::prepare (double rate, const Settings& settings, const std::array<State, laneCount>& states,
                      const std::array<Parameters, laneCount>& parameters)
{
    // Every check comes before any allocation, so a rejected call leaves the running lanes,
    // latency and tail as they were.
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 192000.0 || ! settings.valid())
        return false;
    const auto active = static_cast<std::int32_t> (settings.enabled ? settings.count : 0);

    // The new lanes are built in a separate array, so a lane that fails to prepare returns false
    // with the running engine untouched.
    auto fresh = std::make_unique<std::array<RuntimeLane, laneCount>>();
    std::int32_t common = 0;
    double longest = 0.0;
    for (std::int32_t i = 0; i < active; ++i)
    {
        auto& lane = (*fresh)[static_cast<std::size_t> (i)];
        const auto& given = settings.lanes[static_cast<std::size_t> (i)];
        lane.state = states[static_cast<std::size_t> (i)];
        // Every lane runs with the latency mode key forced to 1, whatever the given state holds.
        lane.state.set (engineLatencyMode, 1.0f);
        lane.parameters = parameters[static_cast<std::size_t> (i)];
        lane.input = given.input;
        lane.preset = given.preset;
        lane.setMixer (given, 0);
        // Only a lane whose space delay is on and tempo-synced must be reconfigured when the host
        // tempo changes.
        lane.tempoSynced = lane.state[spaceEnabled] > 0.5f && lane.state[spaceDelayEnabled] > 0.5f
                           && lane.state[spaceDelaySync] > 0.5f;
        lane.engine = std::make_unique<dsp::VocalEngine>();
        if (! lane.engine->prepare (rate, lane.state, lane.parameters))
            return false;
        // The common latency is the largest of all lanes, so the rings can only be sized in a
        // second pass.
        common = std::max (common, lane.engine->latencySamples());
        longest = std::max (longest, laneTail (lane.state));
    }
    for (std::int32_t i = 0; i < active; ++i)
    {
        auto& lane = (*fresh)[static_cast<std::size_t> (i)];
        // Each ring delays by the gap to the common latency, so the slowest lane gets an empty
        // ring and no delay. With latencies 128 and 512, the first lane's ring holds 384 frames.
        const auto frames = common - lane.engine->latencySamples();
        lane.ring.assign (static_cast<std::size_t> (frames), { 0.0f, 0.0f });
    }

    lanes = std::move (*fresh);
    count = active;
    latency = common;
    // Later mixer changes ramp over 10 ms, which is 480 samples at 48 kHz.
    rampLength = static_cast<std::int32_t> (std::ceil (0.01 * rate));
    tail = longest;
    unmutedSum = 0.0f;
    for (std::int32_t i = 0; i < active; ++i)
        unmutedSum += lanes[static_cast<std::size_t> (i)].mute.target;
    // Level normalisation by the square root of the unmuted count: four unmuted lanes scale by
    // 0.5, and with none unmuted the divisor stays 1.
    normaliser = 1.0f / std::sqrt (std::max (unmutedSum, 1.0f));
    // The tempo starts unknown, so the next setHostTempo with a usable value always reaches the
    // lanes.
    hostTempo = 0.0;
    meters.fill (0.0f);
    return true;
}

void Engine::setMixer (const Settings& settings) noexcept
{
    // Any structural difference makes the whole call a no-op and needs prepare instead: disabled,
    // another count, invalid settings, or a changed input or preset.
    if (! settings.enabled || static_cast<std::int32_t> (settings.count) != count || ! settings.valid())
        return;
    for (std::int32_t i = 0; i < count; ++i)
    {
        const auto& given = settings.lanes[static_cast<std::size_t> (i)];
        const auto& lane = lanes[static_cast<std::size_t> (i)];
        if (given.input != lane.input || given.preset != lane.preset)
            return;
    }
    // The ramps are set only after every lane has checked out, so a rejected call changes no lane.
    for (std::int32_t i = 0; i < count; ++i)
        lanes[static_cast<std::size_t> (i)].setMixer (settings.lanes[static_cast<std::size_t> (i)], rampLength);
}

void Engine::reset() noexcept
{
    // The normaliser is rebuilt from the mute targets, matching the ramps that jump to them below.
    unmutedSum = 0.0f;
    for (std::int32_t i = 0; i < count; ++i)
    {
        auto& lane = lanes[static_cast<std::size_t> (i)];
        lane.engine->reset();
        std::fill (lane.ring.begin(), lane.ring.end(), std::array<float, 2> { 0.0f, 0.0f });
        lane.ringIndex = 0;
        lane.ringFilled = 0;
        // Each ramp snaps to its target, so a mute or pan caught in mid-ramp ends at its final
        // value.
        for (Ramp* ramp : { &lane.trim, &lane.left, &lane.right, &lane.mute })
            ramp->set (ramp->target, 0);
        unmutedSum += lane.mute.target;
    }
    normaliser = 1.0f / std::sqrt (std::max (unmutedSum, 1.0f));
    meters.fill (0.0f);
}

void Engine::panic() noexcept
{
    for (std::int32_t i = 0; i < count; ++i)
        lanes[static_cast<std::size_t> (i)].engine->panic();
}

void Engine::setHostTempo (double bpm) noexcept
{
    // An unusable tempo becomes 0, and an unchanged value returns early so lanes are not
    // reconfigured on every call.
    const double t = std::isfinite (bpm) && bpm >= 20.0 && bpm <= 300.0 ? bpm : 0.0;
    if (t == hostTempo)
        return;
    hostTempo = t;
    for (std::int32_t i = 0; i < count; ++i)
    {
        auto& lane = lanes[static_cast<std::size_t> (i)];
        lane.engine->hostTempo = t;
        lane.engine->effects.hostTempo = t;
        // Re-applying the stored state makes a tempo-synced delay recompute its time from the new
        // tempo; other lanes only receive the value.
        if (lane.tempoSynced)
            lane.engine->setState (lane.state, lane.parameters);
    }
}

void Engine::midiEvent (std::int32_t status, std::int32_t data1, std::int32_t data2) noexcept
{
    // Control changes 120 and 123 (all sound off and all notes off in MIDI) go to every lane
    // whatever its channel setting.
    const bool everyLane = (status & 0xf0) == 0xb0 && (data1 == 120 || data1 == 123);
    // The low nibble is the zero-based channel, shifted to 1..16 to compare with the lane's
    // setting, where 0 listens to every channel.
    const int channel = (status & 15) + 1;
    for (std::int32_t i = 0; i < count; ++i)
    {
        auto& lane = lanes[static_cast<std::size_t> (i)];
        const int listening = static_cast<int> (lane.state[midiChannel]);
        if (everyLane || listening == 0 || listening == channel)
            lane.engine->deliverMidi (status, data1, data2);
    }
}

// One lane's input sample, sanitised and trimmed. Returns the meter reading.
inline float Engine::laneInput (RuntimeLane& lane, float source, float& x) noexcept
{
    x = dsp::sanitise (source);
    // The meter is read before the trim, so it shows the source level.
    const float meter = std::abs (x);
    x *= lane.trim.next();
    return meter;
}

// One engine output pair through the lane's alignment ring.
inline void Engine::align (RuntimeLane& lane, float& l, float& r) noexcept
{
    if (! lane.ring.empty())
    {
        auto& frame = lane.ring[static_cast<std::size_t> (lane.ringIndex)];
        // Swapping hands back the frame written ring-size samples ago and stores the new one in
        // its place, a delay equal to the ring length.
        std::swap (frame[0], l);
        std::swap (frame[1], r);
        if (++lane.ringIndex == lane.ring.size())
            lane.ringIndex = 0;
        if (lane.ringFilled < lane.ring.size())
            ++lane.ringFilled;
    }
}

// One lane's sample: trim, engine, alignment ring. Returns the meter reading.
inline float Engine::tickLane (RuntimeLane& lane, float source, float carrier, bool carrierPresent, bool bypassed,
                               float& x, float& l, float& r) noexcept
{
    const float meter = laneInput (lane, source, x);
    l = x;
    r = x;
    // The engine processes the pair in place, both sides starting from the same trimmed mono
    // sample.
    lane.engine->tick (l, r, carrier, carrierPresent, bypassed);
    align (lane, l, r);
    return meter;
}

// The lanes' sum of one sample to the output pair (and the dry pair).
inline void Engine::finishSample (float outLeft, float outRight, float unmuted, float outputGain, float& left,
                                  float& right, float dryLeft, float dryRight, float* dryA, float* dryB) noexcept
{
    // The unmuted weight is this sample's sum of mute ramp values, so the normaliser follows mute
    // fades and is recomputed only when that sum moves.
    if (unmuted != unmutedSum)
    {
        unmutedSum = unmuted;
        normaliser = 1.0f / std::sqrt (std::max (unmutedSum, 1.0f));
    }
    // A non-finite output gain falls back to unity; others are held within 0..16.
    const float g = std::isfinite (outputGain) ? std::clamp (outputGain, 0.0f, 16.0f) : 1.0f;
    left = g * outLeft * normaliser;
    right = g * outRight * normaliser;
    softCeiling (left, right);
    if (dryA != nullptr)
    {
        // The dry pair gets the same normaliser and ceiling but not the output gain.
        float a = dryLeft * normaliser, b = dryRight * normaliser;
        softCeiling (a, b);
        *dryA = a;
        *dryB = b;
    }
}

void Engine::tick (const std::array<float, laneCount>& inputs, float& left, float& right, bool bypassed,
                   float carrier, bool carrierPresent, float outputGain, std::array<float, 2>* dry) noexcept
{
    float outLeft = 0.0f, outRight = 0.0f, dryLeft = 0.0f, dryRight = 0.0f, unmuted = 0.0f;
    for (std::int32_t i = 0; i < count; ++i)
    {
        auto& lane = lanes[static_cast<std::size_t> (i)];
        float x, l, r;
        meters[static_cast<std::size_t> (i)] = tickLane (lane, inputs[lane.input], carrier, carrierPresent, bypassed, x, l, r);
        // Mute, then left, then right ramps step once per sample per lane; process steps them in
        // the same order.
        const float m = lane.mute.next();
        const float gl = lane.left.next();
        const float gr = lane.right.next();
        outLeft += l * m * gl;
        outRight += r * m * gr;
        if (dry != nullptr)
        {
            // The dry sums use the trimmed input instead of the engine output, under the same mute
            // and pan weights.
            dryLeft += x * m * gl;
            dryRight += x * m * gr;
        }
        unmuted += m;
    }
    finishSample (outLeft, outRight, unmuted, outputGain, left, right, dryLeft, dryRight,
                  dry != nullptr ? &(*dry)[0] : nullptr, dry != nullptr ? &(*dry)[1] : nullptr);
}

void Engine::process (const std::array<const float*, laneCount>& sources, const float* carrier, bool carrierPresent,
                      const float* outputGain, std::int32_t samples, bool bypassed, float* left, float* right,
                      float* dryLeft, float* dryRight, std::array<float, laneCount>& peaks) noexcept
{
    // Requests outside 0..blockLength are clamped; 0 writes nothing and leaves the peaks of lanes
    // past the count as they are.
    const auto n = static_cast<std::size_t> (std::clamp (samples, 0, blockLength));
    const bool withDry = dryLeft != nullptr && dryRight != nullptr;
    // The sums of one sample are formed in lane order, as tick forms them.
    auto& outLeft = blockSums[0];
    auto& outRight = blockSums[1];
    auto& dryA = blockSums[2];
    auto& dryB = blockSums[3];
    auto& unmuted = blockSums[4];
    // Only the first n entries are cleared, as only they are read below.
    for (auto& sums : blockSums)
        std::fill (sums.begin(), sums.begin() + static_cast<std::ptrdiff_t> (n), 0.0f);
    for (std::int32_t i = 0; i < count; ++i)
    {
        auto& lane = lanes[static_cast<std::size_t> (i)];
        const float* source = sources[lane.input];
        float& peak = peaks[static_cast<std::size_t> (i)];
        float meter = meters[static_cast<std::size_t> (i)];
        // The stretch buffers are shared by every lane, and each lane overwrites them before use.
        auto& xs = laneStretch[0];
        auto& ls = laneStretch[1];
        auto& rs = laneStretch[2];
        for (std::size_t k = 0; k < n; ++k)
        {
            // The trim ramp steps through the whole stretch before the engine runs. Each ramp
            // belongs to one lane and advances once per sample, so its values match what tick
            // gives.
            meter = laneInput (lane, source[k], xs[k]);
            peak = meter > peak ? meter : peak;
            ls[k] = xs[k];
            rs[k] = xs[k];
        }
        // The engine processes the stretch in place, while the trimmed input stays in xs for the
        // dry sums.
        lane.engine->process (ls.data(), rs.data(), carrier, carrierPresent, bypassed, static_cast<std::int32_t> (n));
        for (std::size_t k = 0; k < n; ++k)
        {
            const float x = xs[k];
            float l = ls[k], r = rs[k];
            align (lane, l, r);
            const float m = lane.mute.next();
            const float gl = lane.left.next();
            const float gr = lane.right.next();
            // Lanes are added to each sample's sum in index order, the same float additions tick
            // makes, which keeps results equal bit for bit.
            outLeft[k] += l * m * gl;
            outRight[k] += r * m * gr;
            if (withDry)
            {
                dryA[k] += x * m * gl;
                dryB[k] += x * m * gr;
            }
            unmuted[k] += m;
        }
        // The last meter reading is kept so that later tick and process calls continue from it.
        meters[static_cast<std::size_t> (i)] = meter;
    }
    // Lanes past the count get no new readings, so their peak only rises to their standing meter,
    // and only when a sample was rendered.
    for (std::size_t i = static_cast<std::size_t> (std::max (count, 0)); i < laneCount; ++i)
        if (n > 0)
            peaks[i] = meters[i] > peaks[i] ? meters[i] : peaks[i];
    for (std::size_t k = 0; k < n; ++k)
        finishSample (outLeft[k], outRight[k], unmuted[k], outputGain[k], left[k], right[k], dryA[k], dryB[k],
                      withDry ? dryLeft + k : nullptr, withDry ? dryRight + k : nullptr);
}
} // namespace talvery::scene
