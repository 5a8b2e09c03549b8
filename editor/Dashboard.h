#pragma once

// The home page: the vector lens, the input oscilloscope, the voice macros,
// pitch modes, scene corners and power toggles. It reads the window's state
// copy and hands every edit to the window through its two callbacks.

#include "core/InputScopeTransport.h"
#include "core/State.h"
#include "editor/LensPad.h"
#include "editor/Style.h"

#include <array>
#include <functional>

namespace talvery::ui
{
// A large horizontal fader with its caption, for one voice macro.
class MacroFader : public juce::Component
{
public:
    explicit MacroFader (Key key);

    void resized() override;
    void paint (juce::Graphics& g) override;

    juce::Slider slider;
    const Key key;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MacroFader)
};

// The pre-gain input of the voice as two auto-scaled traces.
class InputOscilloscope : public juce::Component
{
public:
    InputOscilloscope();

    // Drains the transport (always) and, while active, shows what arrived.
    void update (InputScopeTransport& transport, bool active);
    void paint (juce::Graphics& g) override;

    // Seconds now; the high-resolution counter unless a test replaces it.
    std::function<double()> now;

    static constexpr int historySize = 1024;
    static constexpr int tracePoints = 256;

    const InputScopeTransport::Frame& historyAt (int slot) const noexcept { return history[static_cast<size_t> (slot)]; }
    std::uint64_t getWriteIndex() const noexcept { return writeIndex; }
    float getPeak() const noexcept { return peak; }
    float getGain() const noexcept { return gain; }
    bool isIdle() const noexcept { return idle; }

    // The history slot that trace point i shows.
    int traceSlot (int i) const noexcept;

private:
    std::array<InputScopeTransport::Frame, InputScopeTransport::capacity> scratch {};
    std::array<InputScopeTransport::Frame, historySize> history {};
    std::uint64_t writeIndex = 0;
    float peak = 0.0f;
    float gain = 1.0f;
    double lastDataTime = 0.0;
    bool idle = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputOscilloscope)
};

class ObsidianDashboard : public juce::Component
{
public:
    ObsidianDashboard (State& state, std::function<void (Key, float)> onChange,
                       std::function<void (float x, float y)> onVector);
    ~ObsidianDashboard() override;

    void sync();
    void advance (InputScopeTransport& scope, float inputPeak, double time, int motion);

    // The lens pad's halo frame: the window's halo time and glow.
    void setHaloFrame (double haloTime, float glow);

    void resized() override;
    void paint (juce::Graphics& g) override;

    LensPad lens;
    InputOscilloscope scope;
    std::array<MacroFader, 3> macros;
    std::array<juce::TextButton, 5> modes;
    std::array<juce::TextButton, 4> corners;
    juce::TextButton voicePower, pitchPower, vectorPower, soundDesign;

    std::function<void()> onSoundDesign;

    // The smoothed input level 0..1 the halo artwork reads.
    float level = 0.0f;

private:
    State& state;
    std::function<void (Key, float)> onChange;
    std::function<void (float, float)> onVector;
    double lastTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ObsidianDashboard)
};
} // namespace talvery::ui
