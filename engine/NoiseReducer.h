#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace talvery::ui
{
class State;
}

namespace talvery::dsp
{

// Stereo short-time spectral gate: bins whose local power comes close to a
// measured noise profile of 32 equal-width bands are attenuated, never by more
// than the floor gain. The reducer measures that profile itself from one
// second of background noise when asked.
//
// Frames of N samples (the smallest of 128..2048 covering 10 ms; 512 at 48
// kHz) with a square-root Hann window on analysis and synthesis at a hop of
// N / 4. When enabled the output lags the input by exactly N samples. A mono
// source fed to both sides is analysed and synthesised once until the first
// differing pair.
//
// Measuring runs even while reduction is disabled: the signal then passes
// unchanged but the rings are written and the frames analysed.
class NoiseReducer
{
public:
    static constexpr int bandCount = 32;
    static constexpr float minimumLevelDb = -120.0f;
    static constexpr float maximumLevelDb = 12.0f;

    // Measurement states.
    enum MeasurementState : std::int32_t
    {
        idle = 0,
        measuring = 1,
        measured = 2,
        nothingMeasurable = 3,
        tooLoud = 4,
        cancelled = 5,
    };

    NoiseReducer() noexcept;

    // Sizes and clears everything for the rate (allocates); keeps the profile,
    // the floor gain, the sensitivity and the measurement number.
    void prepare(double sampleRate, bool enabled);
    // Clears the running state without allocating; a running measurement ends
    // without result (state 2 with a profile, else 0).
    void reset() noexcept;

    // One stereo sample in place (the sanitised engine input).
    void tick(float& left, float& right) noexcept;
    // Whether tick leaves the samples and every state as they are: off and
    // not measuring, or not prepared.
    bool passesThrough() const noexcept { return (!enabled && state != measuring) || window.empty(); }

    // ---- Commands (audio thread, between samples) ----
    void startMeasurement() noexcept;
    void cancelMeasurement() noexcept;
    void clearProfile() noexcept;
    // Noise power of band b = 10^(level b / 10) x sensitivity.
    void refreshNoisePowers() noexcept;

    // ---- State intake ----
    // Copies a received profile when it differs from the last one received
    // (levels or ready flag); returns true when it changed. Unless measuring,
    // the state becomes 2 with a ready profile, else 0. Does not refresh the
    // noise powers.
    bool receiveProfile(const std::array<float, bandCount>& levelsDb, bool ready) noexcept;
    // Smallest gain a bin may get (linear).
    void setFloorGain(float gain) noexcept { floor = gain; }
    // Power factor applied to the profile; returns true when it changed. Does
    // not refresh the noise powers.
    bool setSensitivity(float factor) noexcept;
    // Floor gain for input.noise.amount in dB: 1 below 0 dB, -30 dB above 30 dB.
    static float floorGainForAmount(float amountDb) noexcept;
    // Sensitivity factor for input.noise.sensitivity in dB, limited to -12..12 dB.
    static float sensitivityForDb(float sensitivityDb) noexcept;
    // The whole intake from a voice-control state: the received profile
    // (private.noise.ready and the 32 bands), the floor gain, the sensitivity,
    // and a refresh of the noise powers when the profile or sensitivity
    // changed. Returns true when the noise powers were refreshed.
    bool applyState(const ui::State& state) noexcept;

    // ---- Readouts ----
    int fftSize() const noexcept { return size; }
    int hop() const noexcept { return hopSize; }
    bool isEnabled() const noexcept { return enabled; }
    // Samples of delay the reducer adds: N when enabled, else 0.
    int latency() const noexcept { return enabled ? size : 0; }
    double sampleRate() const noexcept { return rate; }
    std::int32_t measurementState() const noexcept { return state; }
    std::uint32_t measurementNumber() const noexcept { return measurementCount; }
    std::uint32_t measuringSamples() const noexcept { return measuringSampleCount; }
    // min(measuring samples / rate, 1).
    float measuringProgress() const noexcept;
    float reductionDb() const noexcept { return reduction; }
    bool profileReady() const noexcept { return ready; }
    bool receivedReady() const noexcept { return receivedReadyFlag; }
    bool channelsIdentical() const noexcept { return identical; }
    float floorGain() const noexcept { return floor; }
    float sensitivity() const noexcept { return sensitivityFactor; }
    const std::array<float, bandCount>& bandLevels() const noexcept { return levels; }
    const std::array<float, bandCount>& receivedBandLevels() const noexcept { return receivedLevels; }
    const std::array<float, bandCount>& noisePowers() const noexcept { return powers; }
    // Present gain of bin k = 0..N/2.
    float binGain(int k) const noexcept { return binGains[static_cast<std::size_t>(k)]; }
    // Band of bin k = 0..N/2.
    int bandOfBin(int k) const noexcept { return binBand[static_cast<std::size_t>(k)]; }

    // The FFT size for a rate: 128 when 10 ms fit in 128 samples, else 256,
    // 512, 1024 or 2048.
    static int fftSizeFor(double sampleRate) noexcept;

private:
    double rate = 48000.0;
    std::int32_t size = 512;
    std::int32_t hopSize = 128;
    std::int32_t state = idle;
    bool enabled = false;
    bool ready = false;
    bool receivedReadyFlag = false;
    bool identical = true;
    std::uint64_t sampleCount = 0;
    std::uint64_t inputMask = 511;
    std::uint64_t outputMask = 1023;
    std::uint64_t hopMask = 127;
    std::uint32_t measuredFrames = 0;
    std::uint32_t measuringSampleCount = 0;
    std::uint32_t measurementCount = 0;
    float measuringPeak = 0.0f;
    float floor = 1.0f;
    float sensitivityFactor = 1.0f;
    float reduction = 0.0f;
    std::array<float, bandCount> levels{};
    std::array<float, bandCount> receivedLevels{};
    std::array<float, bandCount> powers{};
    float attack = 0.0f;
    float release = 0.0f;
    std::array<double, bandCount> accumulators{};

    std::vector<float> inputLeft, inputRight;   // N each
    std::vector<float> outputLeft, outputRight; // 2N each
    std::vector<float> spectrumLeft, spectrumRight; // N complex, interleaved
    std::vector<float> twiddles;                // N/2 complex: cos, sin of -2 pi j / N
    std::vector<float> window;                  // N
    std::vector<float> binGains;                // N/2 + 1
    std::vector<float> binPowers;               // N/2 + 1
    std::vector<std::int32_t> binBand;          // N/2 + 1
    std::vector<std::int32_t> bitReverse;       // N
    std::array<std::int32_t, bandCount> binsInBand{};

    void frame() noexcept;
    void fft(float* data, bool inverse) noexcept;
    void analyse(const std::vector<float>& ring, float* spectrum) noexcept;
    void synthesise(float* spectrum, std::vector<float>& ring) noexcept;
};

} // namespace talvery::dsp
