#include "effects/ScenarioProcessor.h"

#include "engine/PortableMath.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvery::game
{
namespace
{
// What shapes one environment. Clear uses the first row's values throughout;
// the other rows repeat them where the environment keeps the default.
struct Environment
{
    double levelDb;
    double highPassHz;
    double lowPassHz; // before distance and occlusion move it
    double peakHz;
    double peakDb;
    double peakQ;
    float drive;
    std::array<double, 3> tapSeconds; // left line; the right one is 1.13 times longer
    float feedback;
};

constexpr std::array<double, 3> defaultTaps { 0.011, 0.023, 0.039 };

constexpr std::array<Environment, scenarioCount> environments { {
    /* clear       */ { 0.0, 25.0, 19000.0, 850.0, 0.0, 1.0, 1.0f, defaultTaps, 0.25f },
    /* underwater  */ { -3.0, 60.0, 950.0, 330.0, 4.0, 1.6, 1.0f, defaultTaps, 0.25f },
    /* helmet      */ { 0.0, 120.0, 5700.0, 780.0, 4.5, 2.1, 1.0f, { 0.008, 0.021, 0.036 }, 0.25f },
    /* wall        */ { -4.0, 30.0, 1800.0, 850.0, 0.0, 1.0, 1.0f, defaultTaps, 0.25f },
    /* cave        */ { 0.0, 70.0, 8200.0, 850.0, 0.0, 1.0, 1.0f, { 0.093, 0.149, 0.277 }, 0.64f },
    /* vehicle     */ { 0.0, 85.0, 4600.0, 220.0, 5.0, 1.4, 1.0f, { 0.006, 0.017, 0.031 }, 0.25f },
    /* megaphone   */ { 0.0, 430.0, 3300.0, 1250.0, 5.0, 1.5, 2.6f, defaultTaps, 0.25f },
    /* telephone   */ { 0.0, 300.0, 3400.0, 1600.0, 1.8, 1.0, 1.35f, defaultTaps, 0.25f },
    /* space radio */ { 0.0, 420.0, 3200.0, 1800.0, 2.0, 1.0, 1.6f, defaultTaps, 0.25f },
    /* distant     */ { 0.0, 25.0, 13000.0, 850.0, 0.0, 1.0, 1.0f, defaultTaps, 0.25f },
} };

constexpr double rightTapFactor = 1.13;
constexpr double filterQ = 0.707;
constexpr float limitKnee = 0.98f;
constexpr float limitRange = 0.019f;
constexpr float droppedPacketGain = 0.06f;

bool validRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= 8000.0 && rate <= 192000.0;
}
} // namespace

bool ScenarioProcessor::prepare (double rate, ScenarioSettings s)
{
    if (! s.valid() || ! validRate (rate))
        return false;
    sampleRate = rate;
    const auto length = std::max<std::size_t> (static_cast<std::size_t> (std::floor (0.7 * rate)), 4);
    for (auto& line : echoLines)
        line.resize (length);
    lfoIncrement = 1.7 / rate;
    packetLength = static_cast<std::uint64_t> (std::floor (std::max (0.02 * rate, 1.0)));
    setSettings (s);
    reset();
    return true;
}

void ScenarioProcessor::setSettings (ScenarioSettings s) noexcept
{
    if (! s.valid())
        return;
    settings = s;
    // Clear with amount above 0 is bypassed only without distance, occlusion
    // and room; every other environment only at amount 0.
    bypass = s.bypassed();
    wetMix = s.amount / 100.0f;

    if (s.type == Scenario::spaceRadio)
    {
        quantiserLevels = static_cast<float> (dsp::portableExp2 (7.0 + 0.05 * s.signal));
        dropoutThreshold = static_cast<float> (0.9 * (1.0 - s.signal / 100.0) - 1.0);
    }

    const auto& e = environments[static_cast<std::size_t> (s.type)];
    const double d = s.distance / 100.0;
    const double o = s.occlusion / 100.0;
    double lowPassHz = e.lowPassHz * (1.0 - 0.65 * d);
    lowPassHz += (500.0 - lowPassHz) * o;
    outputGain = static_cast<float> (std::pow (10.0, (e.levelDb - 12.0 * o) / 20.0) / (1.0 + 4.8 * d));
    roomSend = static_cast<float> (0.006 * s.room);
    feedback = e.feedback;
    drive = e.drive;
    driveNormaliser = std::sqrt (drive);

    // designLimited keeps the sections' states and recomputes only when a
    // design value moved; it also lifts a frequency below 10 Hz to 10 Hz.
    const double ceiling = 0.44 * sampleRate;
    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        sections[highPassLeft + channel].designLimited (dsp::Biquad::highPass, sampleRate, std::min (e.highPassHz, ceiling), filterQ, 0.0);
        sections[lowPassLeft + channel].designLimited (dsp::Biquad::lowPass, sampleRate, std::min (lowPassHz, ceiling), filterQ, 0.0);
        sections[peakLeft + channel].designLimited (dsp::Biquad::peaking, sampleRate, std::min (e.peakHz, ceiling), e.peakQ, e.peakDb);
    }

    for (std::size_t tap = 0; tap < 3; ++tap)
    {
        tapDelays[0][tap] = e.tapSeconds[tap] * sampleRate;
        tapDelays[1][tap] = e.tapSeconds[tap] * rightTapFactor * sampleRate;
    }
}

void ScenarioProcessor::reset() noexcept
{
    lfoPhase = 0.0;
    sampleCounter = 0;
    for (auto& section : sections)
        section.clear();
    // Only the write positions rewind: the fill count hides the old memory.
    for (auto& line : echoLines)
        line.writeIndex = 0;
    echoFill = 0;
    noise.seed (dsp::Noise::defaultSeed);
    dropoutGain = 1.0f;
}

float ScenarioProcessor::readEcho (int line, double delay) const noexcept
{
    if (line != 0 && line != 1)
        return 0.0f;
    const auto n = echoLines[static_cast<std::size_t> (line)].size();
    if (n < 3)
        return 0.0f;
    const double d = std::clamp (std::isfinite (delay) ? delay : 1.0, 1.0, static_cast<double> (n - 2));
    return readTap (static_cast<std::size_t> (line), d);
}

float ScenarioProcessor::readTap (std::size_t line, double delay) const noexcept
{
    // 1 <= delay <= length - 2: truncation is floor, and a signed conversion
    // is the cheaper one.
    const auto whole = static_cast<std::int64_t> (delay);
    const auto k = static_cast<std::uint64_t> (whole);
    // Ages not written since the last reset read as silence.
    if (echoFill < k)
        return 0.0f;
    const auto fraction = static_cast<float> (delay - static_cast<double> (whole));
    const auto& echo = echoLines[line];
    const auto n = static_cast<std::uint64_t> (echo.ring.size());
    // The write index stays below n and k below n - 1: no modulo needed.
    const auto w = echo.writeIndex;
    const auto newerSlot = w >= k ? w - k : w + n - k;
    const auto olderSlot = newerSlot == 0 ? n - 1 : newerSlot - 1;
    const float newer = echo.ring[static_cast<std::size_t> (newerSlot)];
    const float older = echoFill > k ? echo.ring[static_cast<std::size_t> (olderSlot)] : 0.0f;
    return newer + (older - newer) * fraction;
}

void ScenarioProcessor::process (float& left, float& right) noexcept
{
    lfoPhase += lfoIncrement;
    if (lfoPhase >= 1.0)
        lfoPhase -= 1.0;

    // One draw per 20 ms packet, the first on the first sample after a reset.
    if (settings.type == Scenario::spaceRadio && packetLength != 0 && sampleCounter % packetLength == 0)
        dropoutGain = noise.draw() < dropoutThreshold ? droppedPacketGain : 1.0f;

    float tremolo = 1.0f;
    if (settings.type == Scenario::underwater)
        tremolo = static_cast<float> (0.94 + 0.06 * std::sin (2.0 * std::numbers::pi * lfoPhase));

    left = processChannel (0, left, tremolo);
    right = processChannel (1, right, tremolo);

    ++sampleCounter;
    if (echoFill < echoLines[0].size())
        ++echoFill;
}

float ScenarioProcessor::processChannel (int channel, float x, float tremolo) noexcept
{
    using dsp::sanitise;
    const auto c = static_cast<std::size_t> (channel);

    double v = sanitise (x);
    v = sanitise (sections[highPassLeft + c].step (v));
    v = sanitise (sections[lowPassLeft + c].step (v));
    v = sanitise (sections[peakLeft + c].step (v));
    auto y = static_cast<float> (v);

    if (drive > 1.0f)
        y = dsp::portableTanh (y * drive) / driveNormaliser;
    if (settings.type == Scenario::underwater)
        y *= tremolo;
    else if (settings.type == Scenario::spaceRadio)
        y = dropoutGain * std::round (y * quantiserLevels) / quantiserLevels;

    // The taps lie well inside a prepared line (at most 0.32 s of 0.7 s); the
    // clamp only guards a line that was never prepared.
    float echo = 0.0f;
    const auto n = echoLines[c].size();
    if (n >= 3)
    {
        const double longest = static_cast<double> (n - 2);
        const auto& taps = tapDelays[c];
        echo = 0.48f * readTap (c, std::clamp (taps[0], 1.0, longest)) + 0.32f * readTap (c, std::clamp (taps[1], 1.0, longest))
               + 0.2f * readTap (c, std::clamp (taps[2], 1.0, longest));
    }
    echoLines[c].write (y + feedback * echo); // the line sanitises what it stores

    float w = (y + roomSend * echo) * outputGain;
    const float magnitude = std::abs (w);
    if (magnitude > limitKnee)
        w = std::copysign (limitKnee + limitRange * dsp::portableTanh ((magnitude - limitKnee) / limitRange), w);
    w = sanitise (w);

    // A non-finite input counts as silence in the dry share too, so that only
    // finite values reach the output.
    const float dry = std::isfinite (x) ? x : 0.0f;
    return dry + (w - dry) * wetMix;
}
} // namespace talvery::game
