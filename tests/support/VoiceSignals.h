#pragma once

// A sung-like test voice and the measures a listener would take of an output:
// its F0 and its alignment with the input. Independent of the plug-in's own
// pitch detector.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

namespace talvery::test
{
// A 220 Hz source with falling harmonics under two broad formant bumps;
// `alive` adds a 5.5 Hz vibrato of +-30 cents and a little breath noise, which
// give the waveform a single best alignment with itself.
inline std::vector<float> sungVoice (double rate, double seconds, double amplitude, bool alive,
                                     std::uint32_t noiseSeed = 0x2545f491u)
{
    std::vector<float> x (static_cast<std::size_t> (seconds * rate));
    double phase = 0.0;
    std::uint32_t noise = noiseSeed;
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

// F0 by normalised autocorrelation: the shortest lag whose peak comes within
// 10 % of the best one (so an octave below never wins), refined by a parabola
// through the peak and its neighbours. 0 when no peak is found.
inline double measureF0 (const std::vector<float>& x, std::size_t start, std::size_t length, double rate)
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
    const double best = *std::max_element (r.begin() + shortest, r.begin() + longest + 1);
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

// A steady tone of harmonics h x f0 below 0.45 x rate, harmonic h at level
// `level (h)` with a fixed, irregular starting phase.
inline std::vector<float> harmonicTone (double rate, std::size_t length, double f0,
                                        const std::function<double (int)>& level)
{
    std::vector<double> acc (length, 0.0);
    for (int h = 1; h * f0 < 0.45 * rate; ++h)
    {
        const double a = level (h), w = 2.0 * std::numbers::pi * h * f0 / rate, phase0 = 0.7 * h * h;
        if (a == 0.0)
            continue;
        for (std::size_t i = 0; i < length; ++i)
            acc[i] += a * std::sin (w * static_cast<double> (i) + phase0);
    }
    std::vector<float> x (length);
    for (std::size_t i = 0; i < length; ++i)
        x[i] = static_cast<float> (acc[i]);
    return x;
}

// The gain at `hz` of one broad resonance at `centreHz` (a Lorentzian bump of
// half-width `widthHz` over a floor of `floor`).
inline double resonate (double hz, double centreHz, double widthHz, double floor = 0.05)
{
    const double d = (hz - centreHz) / widthHz;
    return floor + 1.0 / (1.0 + d * d);
}

// The amplitude of the component at `hz` in x[start, start + length): a
// Blackman-Harris-windowed projection, exact for a lone sinusoid there.
inline double amplitudeAt (const std::vector<float>& x, std::size_t start, std::size_t length, double rate, double hz)
{
    double re = 0.0, im = 0.0, weight = 0.0;
    const double w = 2.0 * std::numbers::pi * hz / rate;
    for (std::size_t i = 0; i < length; ++i)
    {
        const double p = 2.0 * std::numbers::pi * static_cast<double> (i) / static_cast<double> (length);
        const double win = 0.35875 - 0.48829 * std::cos (p) + 0.14128 * std::cos (2.0 * p) - 0.01168 * std::cos (3.0 * p);
        const double v = win * x[start + i];
        re += v * std::cos (w * static_cast<double> (i));
        im += v * std::sin (w * static_cast<double> (i));
        weight += win;
    }
    return 2.0 * std::sqrt (re * re + im * im) / weight;
}

// The frequency where the harmonic envelope of x peaks: the loudest of the
// harmonics h x f0 up to `highestHz`, refined by a parabola through its level
// and its neighbours' in dB.
inline double envelopePeak (const std::vector<float>& x, std::size_t start, std::size_t length, double rate,
                            double f0, double highestHz)
{
    std::vector<double> db;
    for (int h = 1; h * f0 <= highestHz; ++h)
        db.push_back (20.0 * std::log10 (amplitudeAt (x, start, length, rate, h * f0) + 1e-12));
    const auto best = static_cast<std::size_t> (std::max_element (db.begin(), db.end()) - db.begin());
    double offset = 0.0;
    if (best > 0 && best + 1 < db.size())
    {
        const double den = db[best - 1] - 2.0 * db[best] + db[best + 1];
        offset = den != 0.0 ? 0.5 * (db[best - 1] - db[best + 1]) / den : 0.0;
    }
    return (static_cast<double> (best) + 1.0 + offset) * f0;
}

inline double cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }

// The lag (0..maxLag) at which the output lines up best with the input: the
// peak of their cross-correlation over input[start, start + length).
inline int alignmentLag (const std::vector<float>& input, const std::vector<float>& output, std::size_t start,
                         std::size_t length, int maxLag)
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
// A glottal voice with the irregularities of a real one: a band-limited pulse
// train (equal harmonics up to 5.5 kHz, a two-pole 150 Hz roll-off) whose
// every period is drawn with its own length (`jitter`, a relative standard
// deviation) and level (`shimmerDb`, a standard deviation in dB), through
// three formant resonators that may move along time. `gain` (0..1) shapes the
// voicing along time; where it is below 1, a hiss (first-differenced white
// noise) of `breath` times the peak fills in, as fricatives between syllables.
// The voice is scaled to `peak`.
struct Formants
{
    std::array<double, 3> hz { 730.0, 1090.0, 2440.0 }; // an open /a/
};

struct GlottalRecipe
{
    double sampleRate = 48000.0;
    std::size_t length = 0;
    std::function<double (double)> f0 = [] (double) { return 120.0; }; // Hz at t seconds
    double highestF0 = 400.0;                                            // fixes the harmonic count
    double jitter = 0.0;                                                 // 0.01: 1 % per period
    double shimmerDb = 0.0;
    std::function<Formants (double)> formants = [] (double) { return Formants {}; };
    std::function<double (double)> gain = [] (double) { return 1.0; };
    double breath = 0.0;
    // When set, replaces 1 - gain as the hiss's shape along time (so hiss can
    // sound under the voicing, as aspiration, or only in chosen gaps).
    std::function<double (double)> hiss;
    std::uint32_t seed = 0x9e3779b9u;
    float peak = 0.5f;
};

inline std::vector<float> glottalVoice (const GlottalRecipe& recipe)
{
    const double pi = std::numbers::pi, rate = recipe.sampleRate;
    const int harmonics = std::max (1, static_cast<int> (std::floor (std::min (0.45 * rate, 5500.0) / recipe.highestF0)));
    std::uint32_t state = recipe.seed;
    auto uniform = [&state]
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (static_cast<double> (state >> 8) + 0.5) * 0x1.0p-24;
    };
    auto gaussian = [&uniform, pi] { return std::sqrt (-2.0 * std::log (uniform())) * std::cos (2.0 * pi * uniform()); };

    const double bandwidths[3] = { 90.0, 110.0, 170.0 };
    double y1[3] = {}, y2[3] = {};
    const double tilt = std::exp (-2.0 * pi * 150.0 / rate);
    double lp1 = 0.0, lp2 = 0.0, phase = 0.0, periodScale = 1.0, level = 1.0, previousWhite = 0.0;
    std::vector<double> voiced (recipe.length), hiss (recipe.length);
    double maxAbs = 1e-30;
    for (std::size_t i = 0; i < voiced.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // A period starts half-way between two pulses, where the train is
        // near its quietest, so a new length or level never clicks.
        const double before = phase;
        phase += 2.0 * pi * recipe.f0 (t) / (rate * periodScale);
        if (phase >= 2.0 * pi)
            phase -= 2.0 * pi;
        if (before < pi && phase >= pi)
        {
            periodScale = std::max (0.5, 1.0 + recipe.jitter * gaussian());
            level = std::pow (10.0, recipe.shimmerDb * gaussian() / 20.0);
        }
        const double half = std::sin (0.5 * phase);
        double pulse = std::abs (half) < 1e-9 ? static_cast<double> (harmonics)
                                              : std::sin ((harmonics + 0.5) * phase) / (2.0 * half) - 0.5;
        const double g = std::clamp (recipe.gain (t), 0.0, 1.0);
        pulse *= level * g / harmonics;
        lp1 = (1.0 - tilt) * pulse + tilt * lp1;
        lp2 = (1.0 - tilt) * lp1 + tilt * lp2;
        double y = lp2;
        const auto f = recipe.formants (t);
        for (std::size_t k = 0; k < 3; ++k)
        {
            const double r = std::exp (-pi * bandwidths[k] / rate);
            const double a1 = 2.0 * r * std::cos (2.0 * pi * f.hz[k] / rate), a2 = -r * r;
            const double out = (1.0 - a1 - a2) * y + a1 * y1[k] + a2 * y2[k];
            y2[k] = y1[k];
            y1[k] = out;
            y = out;
        }
        voiced[i] = y;
        maxAbs = std::max (maxAbs, std::abs (y));
        const double white = uniform() - 0.5;
        hiss[i] = (recipe.hiss ? recipe.hiss (t) : 1.0 - g) * (white - previousWhite);
        previousWhite = white;
    }
    std::vector<float> out (voiced.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float> (voiced[i] * recipe.peak / maxAbs + recipe.breath * recipe.peak * hiss[i]);
    return out;
}

// Voicing along time for syllables: 1 inside each [begin, end) span (seconds),
// raised-cosine fades of `fade` seconds outside it, 0 elsewhere.
inline std::function<double (double)> syllableGain (std::vector<std::pair<double, double>> spans, double fade)
{
    return [spans = std::move (spans), fade] (double t)
    {
        for (const auto& [begin, end] : spans)
        {
            if (t >= begin && t < end)
                return 1.0;
            const double edge = t < begin ? begin - t : t - end;
            if (edge < fade)
                return 0.5 + 0.5 * std::cos (std::numbers::pi * edge / fade);
        }
        return 0.0;
    };
}

// The five vowels the talkers speak: a, i, u, e, o.
inline constexpr Formants speechVowels[] = {
    { { 730.0, 1090.0, 2440.0 } }, { { 270.0, 2290.0, 3010.0 } }, { { 300.0, 870.0, 2240.0 } },
    { { 530.0, 1840.0, 2480.0 } }, { { 570.0, 840.0, 2410.0 } },
};

// A short utterance of a low male talker: an intonation contour falling
// 140 -> 85 Hz over 3 s; syllables of 190..280 ms whose formants glide from
// one vowel to the next through their middle, separated by 70..120 ms of hiss;
// 1 % jitter and 0.5 dB shimmer. `syllables` lists the sample ranges where the
// voice is fully on (its 15 ms fades lie outside them).
struct Utterance
{
    std::vector<float> samples;
    std::vector<std::pair<std::size_t, std::size_t>> syllables; // [begin, end)
    std::function<double (double)> f0;
};

inline Utterance talker (double sampleRate, std::uint32_t seed = 0x51ed270bu)
{
    struct Syllable
    {
        double begin, end; // full voicing, seconds
        int from, to;
    };
    const double seconds = 3.0, fade = 0.015;
    std::vector<Syllable> plan;
    {
        std::uint32_t s = seed;
        auto next = [&s]
        {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            return static_cast<double> (s >> 8) * 0x1.0p-24;
        };
        double t = 0.08;
        int vowel = 0;
        while (true)
        {
            const double length = 0.19 + 0.09 * next();
            if (t + fade + length + fade > seconds - 0.05)
                break;
            const int to = (vowel + 1 + static_cast<int> (3.0 * next())) % 5;
            plan.push_back ({ t + fade, t + fade + length, vowel, to });
            vowel = to;
            t += 2.0 * fade + length + 0.07 + 0.05 * next();
        }
    }
    auto f0 = [seconds] (double t) { return 140.0 * std::pow (85.0 / 140.0, std::clamp (t / seconds, 0.0, 1.0)); };
    GlottalRecipe recipe;
    recipe.sampleRate = sampleRate;
    recipe.length = static_cast<std::size_t> (seconds * sampleRate);
    recipe.f0 = f0;
    recipe.highestF0 = 140.0;
    recipe.jitter = 0.01;
    recipe.shimmerDb = 0.5;
    recipe.breath = 0.03;
    recipe.seed = seed;
    std::vector<std::pair<double, double>> spans;
    for (const auto& p : plan)
        spans.emplace_back (p.begin, p.end);
    recipe.gain = syllableGain (spans, fade);
    recipe.formants = [plan] (double t)
    {
        for (const auto& s : plan)
        {
            if (t < s.end + 0.05)
            {
                // Hold the first vowel, glide through the middle 40 %, hold the second.
                const double x = std::clamp (((t - s.begin) / (s.end - s.begin) - 0.3) / 0.4, 0.0, 1.0);
                const double w = 0.5 - 0.5 * std::cos (std::numbers::pi * x);
                Formants f;
                for (std::size_t k = 0; k < 3; ++k)
                    f.hz[k] = speechVowels[s.from].hz[k] * std::pow (speechVowels[s.to].hz[k] / speechVowels[s.from].hz[k], w);
                return f;
            }
        }
        return speechVowels[plan.back().to];
    };
    Utterance u;
    u.samples = glottalVoice (recipe);
    for (const auto& s : plan)
        u.syllables.emplace_back (static_cast<std::size_t> (s.begin * sampleRate), static_cast<std::size_t> (s.end * sampleRate));
    u.f0 = f0;
    return u;
}

// Spoken syllables in one register: vowels of 150..250 ms, each gliding
// between two pitches drawn in [lowHz, highHz], with 10 ms fades and 60..110 ms
// gaps that are silent or end in a 40 ms consonant-like hiss burst, over a
// room's noise floor. Jitter, shimmer and breath noise under the voicing keep
// the full window's clarity at 0.75..0.9, as in recorded speech. `syllables`
// lists where the voice is fully on.
struct SpeechRecipe
{
    double sampleRate = 48000.0;
    double lowHz = 85.0, highHz = 110.0;
    double seconds = 2.0;
    double jitter = 0.01;
    double shimmerDb = 1.0;
    double aspiration = 0.45; // peak of the white breath noise under the voicing, relative to the voice's
    double floorDb = -50.0;   // RMS of the room's white noise floor, relative to the voice's peak
    bool burstOnsets = false;
    std::uint32_t seed = 0x6a09e667u;
};

inline Utterance spokenSyllables (const SpeechRecipe& speech)
{
    struct Syllable
    {
        double begin, end; // full voicing, seconds
        double fromHz, toHz;
        int vowel;
    };
    const double fade = 0.01, burst = 0.04;
    std::vector<Syllable> plan;
    std::uint32_t s = speech.seed;
    auto next = [&s]
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<double> (s >> 8) * 0x1.0p-24;
    };
    auto pitch = [&] { return speech.lowHz * std::pow (speech.highHz / speech.lowHz, next()); };
    for (double t = 0.1;;)
    {
        const double length = 0.15 + 0.1 * next();
        if (t + length + 2.0 * fade > speech.seconds - 0.05)
            break;
        plan.push_back ({ t + fade, t + fade + length, pitch(), pitch(), static_cast<int> (5.0 * next()) % 5 });
        t += 2.0 * fade + length + 0.06 + 0.05 * next();
    }
    auto f0 = [plan, fade] (double t)
    {
        for (const auto& p : plan)
            if (t < p.end + fade)
                return p.fromHz * std::pow (p.toHz / p.fromHz, std::clamp ((t - p.begin) / (p.end - p.begin), 0.0, 1.0));
        return plan.back().toHz;
    };
    GlottalRecipe recipe;
    recipe.sampleRate = speech.sampleRate;
    recipe.length = static_cast<std::size_t> (speech.seconds * speech.sampleRate);
    recipe.f0 = f0;
    recipe.highestF0 = speech.highHz;
    recipe.jitter = speech.jitter;
    recipe.shimmerDb = speech.shimmerDb;
    recipe.seed = speech.seed;
    std::vector<std::pair<double, double>> spans;
    for (const auto& p : plan)
        spans.emplace_back (p.begin, p.end);
    recipe.gain = syllableGain (spans, fade);
    recipe.breath = 1.0;
    recipe.hiss = [plan, fade, burst, speech] (double t)
    {
        if (speech.burstOnsets)
            for (const auto& p : plan)
                if (t >= p.begin - fade - burst && t < p.begin - fade)
                    return 0.3;
        return 0.0;
    };
    recipe.formants = [plan] (double t)
    {
        for (const auto& p : plan)
            if (t < p.end + 0.05)
                return speechVowels[p.vowel];
        return speechVowels[plan.back().vowel];
    };
    Utterance u;
    u.samples = glottalVoice (recipe);
    // Breath under the voicing and the room's floor: white noise.
    const double floor = std::pow (10.0, speech.floorDb / 20.0) * std::sqrt (12.0);
    for (std::size_t i = 0; i < u.samples.size(); ++i)
    {
        const double level = speech.aspiration * 2.0 * recipe.gain (static_cast<double> (i) / speech.sampleRate) + floor;
        u.samples[i] += recipe.peak * static_cast<float> (level * (next() - 0.5));
    }
    for (const auto& p : plan)
        u.syllables.emplace_back (static_cast<std::size_t> (p.begin * speech.sampleRate),
                                  static_cast<std::size_t> (p.end * speech.sampleRate));
    u.f0 = f0;
    return u;
}

// Pink noise (Kellet's refined filter on xorshift white noise) at the given RMS.
inline std::vector<float> pinkNoise (std::size_t length, double rms, std::uint32_t seed = 0x2f6b1c3du)
{
    std::uint32_t state = seed;
    double b[7] = {};
    std::vector<double> raw (length);
    double power = 0.0;
    for (auto& x : raw)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double w = static_cast<double> (state >> 8) * 0x1.0p-23 - 1.0;
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        x = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        power += x * x;
    }
    const double scale = power > 0.0 ? rms / std::sqrt (power / static_cast<double> (length)) : 0.0;
    std::vector<float> out (length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<float> (raw[i] * scale);
    return out;
}

// Adds `noise` to `signal` at the given signal-to-noise ratio (whole-signal RMS).
inline void addAtSnr (std::vector<float>& signal, const std::vector<float>& noise, double snrDb)
{
    double ps = 0.0, pn = 0.0;
    for (std::size_t i = 0; i < signal.size(); ++i)
    {
        ps += static_cast<double> (signal[i]) * signal[i];
        pn += static_cast<double> (noise[i]) * noise[i];
    }
    const double scale = std::sqrt (ps / std::max (pn, 1e-30) * std::pow (10.0, -snrDb / 10.0));
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] += static_cast<float> (scale * noise[i]);
}
} // namespace talvery::test
