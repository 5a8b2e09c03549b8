#include "effects/Character.h"

#include "engine/Glide.h"
#include "engine/Phase.h"
#include "engine/SampleGuard.h"
#include "engine/SineCycle.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace talvery::dsp
{
namespace
{
enum Section : std::size_t
{
    highPass300,
    lowPass3400,
    lowPass1800,
    bandPass700,
    bandPass1300,
};

struct SectionDesign
{
    int type;
    double frequency;
    double q;
};

// Q 0.707 gives the cookbook's alpha = sin w / 1.414; Q 3 gives sin w / 6.
constexpr std::array<SectionDesign, 5> designs { {
    { Biquad::highPass, 300.0, 0.707 },
    { Biquad::lowPass, 3400.0, 0.707 },
    { Biquad::lowPass, 1800.0, 0.707 },
    { Biquad::bandPass, 700.0, 3.0 },
    { Biquad::bandPass, 1300.0, 3.0 },
} };

// log cosh a = |a| + log1p (exp (-2 |a|)) - ln 2, without overflow for large
// arguments. Taken as |a| + log ((1 + exp (-2 |a|)) / 2): the argument of the
// logarithm lies in (0.5, 1], where log is as exact as log1p in absolute
// terms and several times cheaper.
inline double logCosh (double a) noexcept
{
    const double m = std::fabs (a);
    return m + std::log (0.5 + 0.5 * std::exp (-2.0 * m));
}

// One section step, its output guarded as a sample (branch-free).
inline float guarded (Biquad& section, float x) noexcept
{
    return guardSample (static_cast<float> (section.step (x)));
}

} // namespace

void Character::prepare (double rate)
{
    sampleRate = rate;
    inverseRate = 1.0 / rate;
    glideStep = static_cast<float> (1.0 / (0.01 * rate));
    envelopeStep = static_cast<float> (1.0 / (0.005 * rate));
    grainTexture = -1.0f;
    grainRing.resize (std::max<std::size_t> (static_cast<std::size_t> (std::floor (0.2 * rate)), 4));
    for (std::size_t i = 0; i < sections.size(); ++i)
        sections[i].designLimited (designs[i].type, rate, designs[i].frequency, designs[i].q, 0.0);
    reset();
}

void Character::reset() noexcept
{
    ringPhase = 0.0;
    grainPhase = 0.0;
    envelope = 0.0f;
    for (auto& section : sections)
        section.clear();
    grainRing.clear();
    noise = noiseSeed;
    weights = { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    settledType = 0;
    shapers.fill ({});
    detailAmount = 0.0f;
}

double Character::smoothTanh (double a, ShaperMemory& memory) noexcept
{
    const double f = logCosh (a);
    const double difference = a - memory.argument;
    // Near equal arguments the quotient is 0/0 or lost to cancellation; the
    // limit there is tanh of the midpoint.
    const double y = std::fabs (difference) < (std::fabs (a) + 1.0) * 1.0e-5
                         ? std::tanh ((a + memory.argument) * 0.5)
                         : (f - memory.antiderivative) / difference;
    memory.argument = a;
    memory.antiderivative = f;
    return y;
}

float Character::tick (float input, int type, float drive, float texture, float depth, bool detail) noexcept
{
    const float x = guardSample (input);

    // 1. Detail amount, on the landing glide (a float one-pole stalls short
    // of its target, wider than the snap distance at 44.1 kHz and up).
    {
        const float target = detail ? 1.0f : 0.0f;
        if (detailAmount != target)
            detailAmount = snapGlide (detailAmount, target, glideStep);
    }

    // 2. Type weights, with the same snap where a step stalls. Once every
    // weight sits on its target nothing moves until the type changes.
    const int selected = std::clamp (type, 0, typeCount - 1);
    const bool settled = selected == settledType;
    if (! settled)
    {
        bool still = true;
        for (int i = 0; i < typeCount; ++i)
        {
            auto& w = weights[static_cast<std::size_t> (i)];
            const float target = i == selected ? 1.0f : 0.0f;
            w = fadeGlide (w, target, glideStep);
            still = still && w == target;
        }
        settledType = still ? selected : -1;
    }

    // 3. Envelope.
    envelope = flushTiny (envelope + (std::fabs (x) - envelope) * envelopeStep);

    // 4. Ring oscillator.
    ringPhase = wrapCycle (ringPhase + (35.0 + 100.0 * static_cast<double> (depth)) * inverseRate);
    const double ring = weights[0] != 0.0f || weights[3] != 0.0f || weights[6] != 0.0f ? sineCycle (ringPhase) : 0.0;

    // 5. Filters.
    const float band = guarded (sections[lowPass3400], guarded (sections[highPass300], x));
    const float dark = guarded (sections[lowPass1800], x);
    const float formant = guarded (sections[bandPass700], x) + guarded (sections[bandPass1300], x);

    // 6. Noise that follows the input level.
    const double v = static_cast<double> (envelope) * static_cast<double> (Noise::draw (noise));

    // 7. Grain ring (the write sanitises).
    grainRing.write (x);

    // 8. Grains.
    if (texture != grainTexture)
    {
        grainTexture = texture;
        grainStep = 1.0 / ((0.025 + 0.05 * static_cast<double> (texture)) * sampleRate);
    }
    grainPhase = wrapCycle (grainPhase + grainStep);
    double granular = 0.0;
    if (weights[4] != 0.0f)
    {
        const double p = grainPhase;
        const double q = wrapCycle (p + 0.5);
        const double a = grainRing.read ((0.005 + 0.07 * p) * sampleRate);
        const double b = grainRing.read ((0.005 + 0.07 * q) * sampleRate);
        const double sp = std::sin (std::numbers::pi * p);
        const double sq = std::sin (std::numbers::pi * q);
        granular = a * sp * sp + b * sq * sq;
    }

    // 9. Shape every type that sounds.
    const double c = 1.0 + 8.0 * static_cast<double> (drive);
    const double t = texture;
    const double d = depth;
    const double detailValue = detailAmount;
    if (drive != shaperDrive)
    {
        shaperDrive = drive;
        inverseRoot = 1.0 / std::sqrt (c);
    }
    double sum = 0.0;
    // Settled, only the selected type sounds and every other memory is
    // already clear.
    const int first = settled ? selected : 0;
    const int last = settled ? selected : typeCount - 1;
    for (int i = first; i <= last; ++i)
    {
        const auto slot = static_cast<std::size_t> (i);
        const double w = weights[slot];
        if (w == 0.0)
        {
            shapers[slot] = {};
            continue;
        }
        double a = 0.0;
        switch (i)
        {
            case 0: a = c * (band * (1.0 - 0.5 * t) + 0.5 * t * ring * band); break;
            case 1: a = c * (dark + 0.6 * d * formant); break;
            case 2: a = c * band; break;
            case 3: a = c * x * ring; break;
            case 4: sum += w * granular; continue;
            case 5: sum += w * (t + 0.5) * v; continue;
            case 6: a = c * x * (1.0 + 0.8 * d * ring); break;
            default: a = c * (1.0 + 2.0 * d) * formant; break;
        }
        const double plain = detailValue < 1.0 ? std::tanh (a) : 0.0;
        const double smooth = detailValue > 0.0 ? smoothTanh (a, shapers[slot]) : 0.0;
        const double shaped = plain + (smooth - plain) * detailValue;
        sum += i == 2 ? w * (shaped * inverseRoot + 0.025 * t * v) : w * shaped * inverseRoot;
    }

    // 10. Output guard.
    return guardSample (static_cast<float> (sum));
}

void Character::followState (const Character& other) noexcept
{
    ringPhase = other.ringPhase;
    grainPhase = other.grainPhase;
    envelope = other.envelope;
    for (std::size_t i = 0; i < sections.size(); ++i)
    {
        sections[i].z1 = other.sections[i].z1;
        sections[i].z2 = other.sections[i].z2;
    }
    noise = other.noise;
    weights = other.weights;
    settledType = other.settledType;
    shapers = other.shapers;
    detailAmount = other.detailAmount;
}

std::pair<float, float> Character::tickPair (std::array<Character, 2>& pair, bool& link,
                                             std::pair<float, float> input, int type, float drive,
                                             float texture, float depth, bool detail) noexcept
{
    // Bits, not values: +0 and -0 differ, and NaN never links.
    const bool same = std::bit_cast<std::uint32_t> (input.first) == std::bit_cast<std::uint32_t> (input.second);
    if (link && same)
    {
        const float out = pair[0].tick (input.first, type, drive, texture, depth, detail);
        // The right side's state is taken over from the left only when the
        // pair unlinks; its grain ring keeps its own history meanwhile.
        pair[1].grainRing.write (input.second);
        return { out, out };
    }
    if (link)
    {
        pair[1].followState (pair[0]);
        link = false;
    }
    return { pair[0].tick (input.first, type, drive, texture, depth, detail),
             pair[1].tick (input.second, type, drive, texture, depth, detail) };
}
} // namespace talvery::dsp
