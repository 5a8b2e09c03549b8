#include "recording/AudioClip.h"

#include "engine/EngineAllocation.h"
#include "engine/VocalEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>

namespace talvery::recording
{
namespace
{
constexpr double longestTailSeconds = 180.0;
constexpr std::int64_t longestRender = 33554432; // 2^25 stereo float samples: 256 MiB
constexpr std::int64_t pollInterval = 4096;

const char* const regionMessage = "Select audio and an effect tail between 0 and 180 seconds.";
const char* const sidechainMessage = "Offline rendering requires an internal carrier; external DAW sidechain is unavailable.";
const char* const liveMidiMessage = "This sound needs live MIDI. Record WET in the host, or choose a non-MIDI mode.";
const char* const prepareMessage = "Could not prepare the offline voice engine.";
const char* const limitMessage = "Rendered clip exceeds the 256 MiB editor limit.";
const char* const cancelledMessage = "Cancelled.";
const char* const nonFiniteMessage = "Render produced a non-finite sample; result discarded.";

// Mode keys hold whole numbers; a stray fraction is cut, never rounded up
// into the next mode.
bool modeIs (const ui::State& state, ui::Key key, float mode) noexcept
{
    return std::trunc (state[key]) == mode;
}

// A vocoder fed from the host's sidechain, which an offline render lacks.
bool needsSidechain (const ui::State& state) noexcept
{
    return modeIs (state, ui::ensembleTab, 1.0f) && modeIs (state, ui::vocoderCarrier, 1.0f)
           && state[ui::ensembleEnabled] > 0.5f;
}

// Sounds whose notes come from MIDI played live.
bool needsLiveMidi (const ui::State& state) noexcept
{
    return (state[ui::pitchEnabled] > 0.5f && modeIs (state, ui::pitchMode, 4.0f))
           || (modeIs (state, ui::ensembleTab, 0.0f) && state[ui::ensembleEnabled] > 0.5f
               && modeIs (state, ui::harmonyMode, 2.0f));
}

std::shared_ptr<AudioClip> fail (juce::String& error, const char* message)
{
    error = message;
    return {};
}
} // namespace

std::shared_ptr<AudioClip> render (const AudioClip& source, juce::Range<int> region, const ui::State& state,
                                   Parameters parameters, double tailSeconds, juce::String& error,
                                   const CancelCallback& cancel, const juce::String& name,
                                   const game::ScenarioSettings& scenario, double tempo)
{
    // Restores the caller's flush-to-zero and denormals-are-zero bits on every exit.
    const juce::ScopedNoDenormals noDenormals;
    error.clear();

    const int channels = source.audio.getNumChannels();
    const int start = std::max (region.getStart(), 0);
    const int end = std::min (channels > 0 ? source.audio.getNumSamples() : 0, region.getEnd());
    // Written so that NaN fails: -0.0 passes as 0.
    const bool tailInRange = tailSeconds >= 0.0 && tailSeconds <= longestTailSeconds;
    if (start >= end || ! tailInRange || ! scenario.valid())
        return fail (error, regionMessage);
    if (needsSidechain (state))
        return fail (error, sidechainMessage);
    if (needsLiveMidi (state))
        return fail (error, liveMidiMessage);

    dsp::EnginePointer engine;
    try
    {
        engine = dsp::allocateEngine();
    }
    catch (const std::bad_alloc&)
    {
        return fail (error, prepareMessage);
    }
    // Written before prepare, which hands the state over and reads the tempo.
    const double hostTempo = std::isfinite (tempo) && tempo >= 20.0 && tempo <= 300.0 ? tempo : 0.0;
    engine->hostTempo = hostTempo;
    engine->effects.hostTempo = hostTempo;

    ui::State settings = state;
    if (! scenario.bypassed())
    {
        settings.set (ui::scenarioEnabled, 1.0f);
        game::setScenarioKeys (settings, scenario);
    }

    bool prepared = false;
    try
    {
        prepared = engine->prepare (source.sampleRate, settings, parameters);
    }
    catch (const std::exception&)
    {
        prepared = false;
    }
    if (! prepared)
        return fail (error, prepareMessage);

    // The rate is 8000..192000 Hz once prepared, so the product is small;
    // the sum is checked in 64 bits before anything is allocated for it.
    const std::int64_t regionLength = end - start;
    const std::int64_t length = regionLength + std::llround (tailSeconds * source.sampleRate);
    if (length > longestRender)
        return fail (error, limitMessage);

    std::shared_ptr<AudioClip> result;
    try
    {
        result = std::make_shared<AudioClip>();
        result->audio.setSize (2, static_cast<int> (length));
    }
    catch (const std::bad_alloc&)
    {
        // The memory for the clip is not there: as far as the user can act on
        // it, the clip is too large.
        return fail (error, limitMessage);
    }
    result->sampleRate = source.sampleRate;
    result->name = name.isEmpty() ? source.name + "-FX" : name;

    const std::int64_t latency = engine->latencySamples();
    const float* const inLeft = source.audio.getReadPointer (0, start);
    const float* const inRight = source.audio.getReadPointer (channels - 1, start);
    float* const outLeft = result->audio.getWritePointer (0);
    float* const outRight = result->audio.getWritePointer (1);

    // Stretches of 256 samples, a whole number of them per cancel poll.
    constexpr std::int64_t stretch = 256;
    static_assert (pollInterval % stretch == 0);
    std::array<float, stretch> left, right;
    const std::int64_t ticks = length + latency;
    for (std::int64_t i = 0; i < ticks; i += stretch)
    {
        if (i % pollInterval == 0 && cancel && cancel())
            return fail (error, cancelledMessage);

        const std::int64_t count = std::min (stretch, ticks - i);
        for (std::int64_t k = 0; k < count; ++k)
        {
            const bool inRegion = i + k < regionLength;
            left[static_cast<std::size_t> (k)] = inRegion ? inLeft[i + k] : 0.0f;
            right[static_cast<std::size_t> (k)] = inRegion ? inRight[i + k] : 0.0f;
        }
        engine->process (left.data(), right.data(), nullptr, false, false, static_cast<std::int32_t> (count));
        for (std::int64_t k = 0; k < count; ++k)
        {
            const float l = left[static_cast<std::size_t> (k)], r = right[static_cast<std::size_t> (k)];
            if (! std::isfinite (l) || ! std::isfinite (r))
                return fail (error, nonFiniteMessage);
            if (i + k >= latency)
            {
                outLeft[i + k - latency] = l;
                outRight[i + k - latency] = r;
            }
        }
    }

    engine.reset();
    peaks (*result);
    return result;
}
} // namespace talvery::recording
