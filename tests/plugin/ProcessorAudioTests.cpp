// The voice through the plug-in's own processBlock: what a listener would
// measure at its output (pitch, delay, level bounds) and the real-time rules.
#include "core/Processor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace talvery
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void setHostParameter (Processor& processor, const char* id, float plain)
{
    auto* parameter = processor.parameterTree.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// A sung-like voice: a 220 Hz source with falling harmonics under two broad
// formant bumps; optionally a 5.5 Hz vibrato of +-30 cents and a little
// breath noise, which give the waveform a single best alignment with itself.
std::vector<float> voice (double seconds, double amplitude, bool alive)
{
    std::vector<float> x (static_cast<std::size_t> (seconds * rate));
    double phase = 0.0;
    std::uint32_t noise = 0x2545f491u;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double f0 = alive ? 220.0 * std::exp2 (0.3 / 12.0 * std::sin (2.0 * std::numbers::pi * 5.5 * t)) : 220.0;
        phase += 2.0 * std::numbers::pi * f0 / rate;
        double v = 0.0;
        for (int k = 1; k <= 24; ++k)
        {
            const double f = k * 220.0;
            const double formants = 1.0 / (1.0 + std::pow ((f - 700.0) / 300.0, 2.0)) + 0.6 / (1.0 + std::pow ((f - 1200.0) / 400.0, 2.0));
            v += (0.25 + formants) / k * std::sin (k * phase + 0.3 * k);
        }
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const double breath = alive ? 0.02 * (static_cast<double> (noise >> 8) * 0x1.0p-23 - 1.0) : 0.0;
        x[i] = static_cast<float> (amplitude * (0.35 * v + breath));
    }
    return x;
}

// Runs a mono signal through processBlock in blocks (both input channels),
// returning the left and right outputs.
struct Run
{
    std::vector<float> left, right;
};

Run process (Processor& processor, const std::vector<float>& input, int block = blockSize)
{
    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    Run run;
    run.left.reserve (input.size());
    run.right.reserve (input.size());
    for (std::size_t start = 0; start < input.size(); start += static_cast<std::size_t> (block))
    {
        const int n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), input.size() - start));
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, n);
        processor.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            run.left.push_back (buffer.getSample (0, i));
            run.right.push_back (buffer.getSample (1, i));
        }
    }
    return run;
}

// F0 by normalised autocorrelation: the shortest lag whose peak comes within
// 10 % of the best one (so an octave below never wins), refined by a parabola
// through the peak and its neighbours.
double measureF0 (const std::vector<float>& x, std::size_t start, std::size_t length)
{
    const int shortest = static_cast<int> (rate / 1000.0), longest = static_cast<int> (rate / 60.0);
    std::vector<double> r (static_cast<std::size_t> (longest + 2), 0.0);
    for (int lag = shortest - 1; lag <= longest + 1; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = start; i < start + length; ++i)
        {
            const double a = x[i], b = x[i + static_cast<std::size_t> (lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        r[static_cast<std::size_t> (lag)] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
    }
    double best = 0.0;
    for (int lag = shortest; lag <= longest; ++lag)
        best = std::max (best, r[static_cast<std::size_t> (lag)]);
    for (int lag = shortest; lag <= longest; ++lag)
    {
        const auto k = static_cast<std::size_t> (lag);
        if (r[k] >= 0.9 * best && r[k] >= r[k - 1] && r[k] >= r[k + 1])
        {
            const double den = r[k - 1] - 2.0 * r[k] + r[k + 1];
            const double offset = den != 0.0 ? 0.5 * (r[k - 1] - r[k + 1]) / den : 0.0;
            return rate / (lag + offset);
        }
    }
    return 0.0;
}

double cents (double f, double reference)
{
    return 1200.0 * std::log2 (f / reference);
}

// The lag (0..maxLag) at which the output lines up best with the input.
int alignment (const std::vector<float>& input, const std::vector<float>& output, std::size_t start, std::size_t length, int maxLag)
{
    int bestLag = -1;
    double best = -1.0;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double c = 0.0;
        for (std::size_t i = start; i < start + length; ++i)
            c += static_cast<double> (input[i]) * output[i + static_cast<std::size_t> (lag)];
        if (c > best)
        {
            best = c;
            bestLag = lag;
        }
    }
    return bestLag;
}

struct Mode
{
    const char* name;
    float latencyMode;
    int latency;
};
constexpr Mode pulseModes[] = { { "Live", 1.0f, 960 }, { "Studio pulse", 0.0f, 2880 } };

void configure (Processor& processor, const Mode& mode, float pitch)
{
    setHostParameter (processor, "engine.latency_mode", mode.latencyMode);
    setHostParameter (processor, "engine.pitch_method", 0.0f);
    setHostParameter (processor, "pitch.enabled", 0.0f);
    setHostParameter (processor, "voice.pitch", pitch);
}

TEST (ProcessorVoice, OctaveUpDoublesTheF0OfAHarmonicVoice)
{
    const auto input = voice (2.0, 1.0, false);
    ASSERT_NEAR (cents (measureF0 (input, 0, 4096), 220.0), 0.0, 1.0);
    for (const auto& mode : pulseModes)
    {
        Processor processor;
        configure (processor, mode, 12.0f);
        processor.prepareToPlay (rate, blockSize);
        ASSERT_EQ (processor.getLatencySamples(), mode.latency) << mode.name;
        const auto out = process (processor, input);
        const auto start = out.left.size() - 16384;
        EXPECT_NEAR (cents (measureF0 (out.left, start, 8192), 440.0), 0.0, 5.0) << mode.name;
        EXPECT_NEAR (cents (measureF0 (out.right, start, 8192), 440.0), 0.0, 5.0) << mode.name;
        // The analysis still reports the voice as sung.
        EXPECT_NEAR (processor.inputPitchHz.load(), 220.0f, 2.0f) << mode.name;
    }
}

TEST (ProcessorVoice, UnshiftedOutputLagsTheInputByTheReportedLatency)
{
    const auto input = voice (1.5, 1.0, true);
    for (const auto& mode : pulseModes)
    {
        Processor processor;
        configure (processor, mode, 0.0f);
        processor.prepareToPlay (rate, blockSize);
        const int reported = processor.getLatencySamples();
        EXPECT_EQ (reported, mode.latency) << mode.name;
        const auto out = process (processor, input);
        EXPECT_EQ (alignment (input, out.left, 24000, 12000, 6000), reported) << mode.name;
        EXPECT_EQ (alignment (input, out.right, 24000, 12000, 6000), reported) << mode.name;
        EXPECT_NEAR (processor.inputPitchHz.load(), 220.0f, 4.0f) << mode.name;
    }
}

TEST (ProcessorOutputSafety, PeakGuardHoldsTheCeilingOnAShiftedHotVoice)
{
    for (const float ceilingDb : { -1.0f, -6.0f })
    {
        Processor processor;
        setHostParameter (processor, "master.peak_guard", 1.0f);
        setHostParameter (processor, "master.peak_ceiling", ceilingDb);
        setHostParameter (processor, "input.gain_db", 12.0f);
        setHostParameter (processor, "voice.pitch", 7.0f);
        processor.prepareToPlay (rate, blockSize);
        // Loud phrases with hard onsets, well above full scale after the input gain.
        auto input = voice (2.0, 1.5, true);
        for (std::size_t i = 0; i < input.size(); ++i)
            if ((i / 6000) % 3 == 2)
                input[i] = 0.0f;
        const auto out = process (processor, input);
        const float ceiling = std::nextafter (std::pow (10.0f, ceilingDb / 20.0f), 2.0f);
        float peak = 0.0f;
        for (std::size_t i = 0; i < out.left.size(); ++i)
            peak = std::max ({ peak, std::abs (out.left[i]), std::abs (out.right[i]) });
        EXPECT_LE (peak, ceiling) << ceilingDb;
        EXPECT_GT (peak, 0.5f * ceiling) << ceilingDb; // the voice does come through
    }
}

TEST (ProcessorOutputSafety, NonFiniteAndHugeInputsGiveFiniteOutputWithin16)
{
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 1.0e6f, -1.0e6f };
    for (const float latencyMode : { 0.0f, 1.0f })
    {
        Processor processor;
        setHostParameter (processor, "engine.latency_mode", latencyMode);
        setHostParameter (processor, "pitch.enabled", 0.0f);
        setHostParameter (processor, "input.gain_db", 24.0f);
        setHostParameter (processor, "output.gain_db", 24.0f);
        processor.prepareToPlay (rate, blockSize);
        auto input = voice (1.5, 1.0, true);
        // Runs of each kind, single samples and long stretches.
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            const std::size_t kind = (i / 3000) % 6;
            if (kind < 5 && (i % 3000 < 400 || i % 97 == 0))
                input[i] = specials[kind];
        }
        const auto out = process (processor, input);
        bool bounded = true;
        for (std::size_t i = 0; i < out.left.size(); ++i)
            bounded = bounded && std::isfinite (out.left[i]) && std::isfinite (out.right[i]) && std::abs (out.left[i]) <= 16.0f
                      && std::abs (out.right[i]) <= 16.0f;
        EXPECT_TRUE (bounded) << latencyMode;
        // Nothing is left poisoned: a clean voice afterwards comes out at its pitch.
        const auto tail = process (processor, voice (0.5, 0.05, false));
        EXPECT_NEAR (cents (measureF0 (tail.left, 12000, 4096), 220.0), 0.0, 5.0) << latencyMode;
        EXPECT_NEAR (cents (measureF0 (tail.right, 12000, 4096), 220.0), 0.0, 5.0) << latencyMode;
    }
}

TEST (ProcessorRealtime, ShiftedVoiceWithSlotAndGlideAutomationAllocatesNothing)
{
    Processor processor;
    setHostParameter (processor, "engine.latency_mode", 1.0f);
    setHostParameter (processor, "engine.pitch_method", 0.0f);
    processor.prepareToPlay (rate, 256);
    const auto input = voice (1.0, 0.8, true);
    juce::AudioBuffer<float> buffer (std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 256);
    juce::MidiBuffer midi;
    std::uint64_t allocations = 0;
    std::size_t position = 0;
    for (int b = 0; b < 1200; ++b)
    {
        // Slots come and go (vector scenes, harmonies, the octave voice), the
        // ensemble switches between harmony and vocoder, and shifts glide.
        if (b % 9 == 0)
            setHostParameter (processor, "voice.pitch", static_cast<float> ((b / 9) % 25) - 12.0f);
        if (b % 40 == 5)
            setHostParameter (processor, "vector.enabled", (b / 40) % 2 == 0 ? 1.0f : 0.0f);
        if (b % 50 == 15)
            setHostParameter (processor, "ensemble.enabled", (b / 50) % 3 == 0 ? 0.0f : 1.0f);
        if (b % 70 == 25)
            setHostParameter (processor, "ensemble.tab", (b / 70) % 2 == 0 ? 1.0f : 0.0f);
        if (b % 30 == 10)
            setHostParameter (processor, "voice.depth", (b / 30) % 2 == 0 ? 60.0f : 0.0f);
        if (b % 25 == 20)
            setHostParameter (processor, "harmony.1.level", (b / 25) % 2 == 0 ? -6.0f : -60.0f);
        if (b % 33 == 0)
            setHostParameter (processor, "voice.formant", static_cast<float> ((b / 33) % 7) - 3.0f);
        buffer.clear();
        for (int i = 0; i < 256; ++i, position = (position + 1) % input.size())
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, input[position]);
        {
            test::AllocationScope scope;
            processor.processBlock (buffer, midi);
            allocations += scope.allocations();
        }
        processor.timerCallback();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (processor.processingMode.load(), 0);
}
} // namespace
} // namespace talvery
