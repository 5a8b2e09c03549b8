/*
 * Tests the processor's host-facing surface: which bus layouts it accepts, the buses it declares,
 * its identity and its state on construction. It also covers the parameter tree built from three
 * foundation parameters followed by the audio controls of ui::specifications, and how parameter
 * changes and setInterfaceState move interfaceGeneration and reach the host as gestures. Factory
 * preset zero and the editor's size at a given UI scale are checked last. Each test builds its own
 * Processor, and listeners are added and removed within a test.
 */
#include "core/FactoryPresets.h"
#include "core/Processor.h"
#include "editor/Editor.h"
#include "editor/Style.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace talvery
{
namespace
{
using Set = juce::AudioChannelSet;
using Layout = juce::AudioProcessor::BusesLayout;

// The declared buses: main input, carrier, six scene inputs (disabled) and one output.
Layout layout (Set mainIn, Set mainOut)
{
    // Bus 0 is the main input, followed by seven disabled input buses (the carrier at 1, scene
    // inputs at 2 to 7) and one output.
    Layout l;
    l.inputBuses.add (mainIn);
    for (int i = 0; i < 7; ++i)
        l.inputBuses.add (Set::disabled());
    l.outputBuses.add (mainOut);
    return l;
}

// Takes a copy of the layout and replaces one input bus by its index.
Layout withInput (Layout l, int bus, Set set)
{
    l.inputBuses.set (bus, set);
    return l;
}

// Returns the raw bits for bit-exact float comparisons.
std::uint32_t bitsOf (float v)
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, 4);
    return bits;
}

TEST (ProcessorBuses, LayoutCheckFollowsTheTable)
{
    Processor processor;
    struct Case
    {
        const char* what;
        Layout layout;
        bool accepted;
    };
    // The main input must be mono, stereo or discrete, and stereo input needs stereo output. Named
    // sets such as 5.1 and LCR are refused even where a discrete set of the same width is
    // accepted. Scene inputs must be mono, and the carrier must be mono or stereo.
    std::vector<Case> cases {
        { "mono in, mono out", layout (Set::mono(), Set::mono()), true },
        { "mono in, stereo out", layout (Set::mono(), Set::stereo()), true },
        { "stereo in, stereo out", layout (Set::stereo(), Set::stereo()), true },
        { "stereo in, mono out", layout (Set::stereo(), Set::mono()), false },
        { "6 discrete in, mono out", layout (Set::discreteChannels (6), Set::mono()), false },
        { "5.1 surround in, stereo out", layout (Set::create5point1(), Set::stereo()), false },
        { "LCR in, stereo out", layout (Set::createLCR(), Set::stereo()), false },
        { "9 discrete in, stereo out", layout (Set::discreteChannels (9), Set::stereo()), false },
        { "stereo in, 5.1 out", layout (Set::stereo(), Set::create5point1()), false },
        { "disabled main in", layout (Set::disabled(), Set::stereo()), false },
        { "disabled main out", layout (Set::stereo(), Set::disabled()), false },
        { "6 discrete in + Scene Input 3", withInput (layout (Set::discreteChannels (6), Set::stereo()), 2, Set::mono()), false },
        { "stereo in + Scene Input 5 mono", withInput (layout (Set::stereo(), Set::stereo()), 4, Set::mono()), true },
        { "stereo in + Scene Input 5 stereo", withInput (layout (Set::stereo(), Set::stereo()), 4, Set::stereo()), false },
        { "mono in + every scene input", [] {
             auto l = layout (Set::mono(), Set::stereo());
             for (int bus = 2; bus < 8; ++bus)
                 l.inputBuses.set (bus, Set::mono());
             return l;
         }(), true },
        { "carrier stereo", withInput (layout (Set::stereo(), Set::stereo()), 1, Set::stereo()), true },
        { "carrier mono", withInput (layout (Set::mono(), Set::mono()), 1, Set::mono()), true },
        { "carrier 3 discrete channels", withInput (layout (Set::stereo(), Set::stereo()), 1, Set::discreteChannels (3)), false },
        { "carrier stereo with 8 discrete in", withInput (layout (Set::discreteChannels (8), Set::stereo()), 1, Set::stereo()), true },
    };
    // Discrete main inputs of 3 to 8 channels are accepted with a stereo output.
    for (int n = 3; n <= 8; ++n)
        cases.push_back ({ "discrete in, stereo out", layout (Set::discreteChannels (n), Set::stereo()), true });

    // A ninth input bus exceeds the eight declared buses.
    Layout nine = layout (Set::stereo(), Set::stereo());
    nine.inputBuses.add (Set::disabled());
    cases.push_back ({ "9 input buses", nine, false });
    Layout twoOut = layout (Set::stereo(), Set::stereo());
    twoOut.outputBuses.add (Set::stereo());
    cases.push_back ({ "2 output buses", twoOut, false });
    Layout mainOnly;
    mainOnly.inputBuses.add (Set::mono());
    mainOnly.outputBuses.add (Set::stereo());
    // A layout with only the main input bus is accepted, while one with no input bus is refused.
    cases.push_back ({ "only the main input bus", mainOnly, true });
    Layout noInput;
    noInput.outputBuses.add (Set::stereo());
    cases.push_back ({ "no input bus", noInput, false });

    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (c.layout), c.accepted) << c.what;
}

TEST (ProcessorBuses, DeclaresNineBusesWithTheirNamesAndDefaults)
{
    Processor processor;
    ASSERT_EQ (processor.getBusCount (true), 8);
    ASSERT_EQ (processor.getBusCount (false), 1);

    const auto* main = processor.getBus (true, 0);
    EXPECT_EQ (main->getName(), "Input");
    EXPECT_EQ (main->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (main->isEnabled());
    const auto* carrier = processor.getBus (true, 1);
    EXPECT_EQ (carrier->getName(), "Vocoder Carrier");
    EXPECT_EQ (carrier->getDefaultLayout(), Set::stereo());
    EXPECT_FALSE (carrier->isEnabled());
    for (int bus = 2; bus < 8; ++bus)
    {
        const auto* scene = processor.getBus (true, bus);
        // Scene input names count as bus index + 1, so bus 2 is "Scene Input 3".
        EXPECT_EQ (scene->getName(), "Scene Input " + juce::String (bus + 1));
        EXPECT_EQ (scene->getDefaultLayout(), Set::mono());
        EXPECT_FALSE (scene->isEnabled());
    }
    const auto* out = processor.getBus (false, 0);
    EXPECT_EQ (out->getName(), "Output");
    EXPECT_EQ (out->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (out->isEnabled());

    // Through the framework: the host switches to mono in, stereo out.
    EXPECT_TRUE (processor.setBusesLayout (layout (Set::mono(), Set::stereo())));
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 1);
    EXPECT_FALSE (processor.setBusesLayout (layout (Set::stereo(), Set::mono())));
}

TEST (ProcessorIdentity, ReportsItselfAsTheHostExpects)
{
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    ASSERT_NE (created, nullptr);
    // The created instance must sit on a 64-byte boundary.
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (created.get()) % 64, 0u);
    auto& processor = dynamic_cast<Processor&> (*created);

    EXPECT_EQ (processor.getName(), "Talvery");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    // Any program index reports "Default".
    EXPECT_EQ (processor.getProgramName (7), "Default");
    EXPECT_EQ (processor.getLatencySamples(), 2880);
    EXPECT_TRUE (processor.isTimerRunning());
    EXPECT_EQ (processor.getTimerInterval(), 33);
    // No sample rate is known before the host prepares the plug-in.
    EXPECT_EQ (processor.hostSampleRate.load(), 0.0);
    EXPECT_EQ (processor.processingMode.load(), 0);

    auto* bypass = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getBypassParameter());
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->paramID, "global.bypass");
    EXPECT_EQ (processor.parameterTree.state.getType().toString(), "FoundationParameters");

    // The single-voice engine exists but waits for the host to activate the plug-in.
    ASSERT_NE (processor.voiceEngine, nullptr);
    EXPECT_FALSE (processor.voiceEngine->prepared);
    // No scene engine exists at construction.
    EXPECT_EQ (processor.sceneEngine, nullptr);
    EXPECT_FALSE (processor.storedSceneSettings.enabled);
    EXPECT_FALSE (processor.toneCapture.isArmed());
    EXPECT_FALSE (processor.multiPersonActive.load());

    // Every noise band of the mirror starts at -120 dB, the ready flag at 0.
    EXPECT_EQ (processor.noiseMirror[0].load(), 0.0f);
    // Slot 0 is the ready flag, and the bands start at slot 1.
    for (std::size_t i = 1; i < processor.noiseMirror.size(); ++i)
        ASSERT_EQ (processor.noiseMirror[i].load(), -120.0f);
}

TEST (ProcessorParameters, TreeHoldsTheFoundationThenEveryAudioControlInKeyOrder)
{
    Processor processor;
    const auto& parameters = processor.getParameters();
    // 282 = 3 foundation parameters + 279 audio controls.
    ASSERT_EQ (parameters.size(), 282);

    struct Foundation
    {
        const char* id;
        const char* name;
    };
    // Both gains share the range -24 to 24 dB, a 0.01 step, a default of 0 and version hint 1.
    const Foundation foundation[] = { { "input.gain_db", "Input Gain" }, { "output.gain_db", "Output Gain" } };
    for (int i = 0; i < 2; ++i)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (p, nullptr) << i;
        EXPECT_EQ (p->paramID, foundation[i].id);
        EXPECT_EQ (p->getName (100), foundation[i].name);
        EXPECT_EQ (p->range.start, -24.0f);
        EXPECT_EQ (p->range.end, 24.0f);
        EXPECT_EQ (p->range.interval, 0.01f);
        EXPECT_EQ (p->range.skew, 1.0f);
        EXPECT_EQ (p->get(), 0.0f);
        EXPECT_EQ (p->getLabel(), "dB");
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
    }
    auto* bypass = dynamic_cast<juce::AudioParameterBool*> (parameters[2]);
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->paramID, "global.bypass");
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_FALSE (bypass->get());
    EXPECT_EQ (bypass->getVersionHint(), 1);

    // Registry parameters start at index 3 in specification order. Rows that are not audio
    // controls get no parameter and a null raw pointer.
    int index = 3;
    int bools = 0;
    for (const auto& row : ui::specifications())
    {
        if (! ui::isAudioControl (row.key))
        {
            EXPECT_EQ (processor.rawParameters[row.key], nullptr) << row.id;
            continue;
        }
        ASSERT_LT (index, parameters.size());
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameters[index++]);
        ASSERT_NE (withId, nullptr);
        SCOPED_TRACE (row.id);
        EXPECT_EQ (withId->paramID, row.id);
        // Each name carries the id, then " / ", then the row's name.
        EXPECT_EQ (withId->getName (200), juce::String (row.id) + " / " + row.name);
        EXPECT_EQ (withId->getVersionHint(), 2);
        EXPECT_EQ (processor.rawParameters[row.key], processor.parameterTree.getRawParameterValue (row.id));

        // These four rows have a 0 to 1 range with step 1, yet stay float parameters.
        const bool steppedSwitch = row.key == ui::engineLatencyMode || row.key == ui::masterPeakGuard
                                   || row.key == ui::inputNoiseEnabled || row.key == ui::enginePitchMethod;
        const bool switchRow = row.minimum == 0.0f && row.maximum == 1.0f && row.step == 1.0f;
        // Every other 0 to 1, step 1 row becomes an AudioParameterBool, 57 of them in all.
        if (switchRow && ! steppedSwitch)
        {
            ++bools;
            auto* b = dynamic_cast<juce::AudioParameterBool*> (withId);
            ASSERT_NE (b, nullptr);
            EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (b)->getDefaultValue() > 0.5f, row.defaultValue > 0.5f);
            EXPECT_TRUE (b->isAutomatable());
            EXPECT_EQ (b->getLabel(), "");
            continue;
        }
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (withId);
        ASSERT_NE (f, nullptr);
        EXPECT_EQ (f->range.start, row.minimum);
        EXPECT_EQ (f->range.end, row.maximum);
        EXPECT_EQ (f->range.interval, row.step);
        EXPECT_EQ (f->range.skew, 1.0f);
        EXPECT_FALSE (f->range.symmetricSkew);
        // The normalised default, converted back, must equal the registry default bit for bit.
        EXPECT_EQ (bitsOf (f->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (f)->getDefaultValue())), bitsOf (row.defaultValue));
        EXPECT_EQ (f->getLabel(), row.unit);
        // Hidden from automation: the four stepped switches, the MIDI channel, the mod CC and the
        // studio window.
        const bool fixed = steppedSwitch || row.key == ui::midiChannel || row.key == ui::midiModCc
                           || row.key == ui::engineStudioWindow;
        EXPECT_EQ (f->isAutomatable(), ! fixed);
    }
    EXPECT_EQ (index, 282);
    EXPECT_EQ (bools, 57);

    // Spot checks of the rules.
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (processor.parameterTree.getParameter ("voice.preserve")), nullptr);
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("voice.preserve")->load(), 1.0f);
    auto* latency = dynamic_cast<juce::AudioParameterFloat*> (processor.parameterTree.getParameter ("engine.latency_mode"));
    ASSERT_NE (latency, nullptr);
    EXPECT_FALSE (latency->isAutomatable());
    EXPECT_EQ (latency->range.interval, 1.0f);
}

TEST (ProcessorParameters, GridValuesReadBackBitExact)
{
    Processor processor;
    int checked = 0;
    for (const auto& row : ui::specifications())
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (processor.parameterTree.getParameter (row.id));
        if (f == nullptr)
            continue;
        // The grid as a user types it: decimal start plus k decimal steps, then to float.
        const double start = std::stod (juce::String (row.minimum).toStdString());
        const double step = std::stod (juce::String (row.step).toStdString());
        // The 1e-6 absorbs a quotient such as 23.9999999 that should be 24. With -24 to 24 and
        // step 0.01 this gives 4800 steps, so 4801 points.
        const auto points = static_cast<long> (std::floor ((static_cast<double> (row.maximum) - row.minimum) / step + 1.0e-6)) + 1;
        // Beyond 4000 points only every stride-th point is checked: 10001 points give a stride of
        // 2.
        const long stride = points > 4000 ? points / 4000 : 1;
        for (long k = 0; k < points; k += stride)
        {
            const float value = static_cast<float> (start + static_cast<double> (k) * step);
            f->setValueNotifyingHost (f->convertTo0to1 (value));
            // Both the raw atomic and get() must carry exactly the typed float.
            ASSERT_EQ (bitsOf (processor.rawParameters[row.key]->load()), bitsOf (value)) << row.id << " = " << value;
            ASSERT_EQ (bitsOf (f->get()), bitsOf (value)) << row.id << " = " << value;
            ++checked;
        }
    }
    EXPECT_GT (checked, 10000);

    auto* pitch = processor.parameterTree.getParameter ("voice.pitch");
    pitch->setValueNotifyingHost (pitch->convertTo0to1 (2.0f));
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("voice.pitch")->load(), 2.0f);

    // Off-grid values snap to the nearest step.
    pitch->setValueNotifyingHost (pitch->convertTo0to1 (2.04f));
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("voice.pitch")->load(), 2.0f);
    // -0.06 lies 0.04 from -0.1 and 0.06 from 0, so it snaps to -0.1. Together with 2.04 snapping
    // to 2.0, this means a 0.1 step.
    pitch->setValueNotifyingHost (pitch->convertTo0to1 (-0.06f));
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("voice.pitch")->load(), -0.1f);
}

TEST (ProcessorGeneration, ConstructionLeavesFactoryPresetZeroAndGenerationTwo)
{
    Processor processor;
    EXPECT_EQ (processor.interfaceGeneration.load(), 2);
    // Preset zero switches the pitch method to 1.
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("engine.pitch_method")->load(), 1.0f);
    EXPECT_TRUE (processor.getInterfaceState() == ui::factoryState (0));
    // interfaceState, read directly under interfaceLock, must match the copy that
    // getInterfaceState returns.
    const juce::ScopedLock lock (processor.interfaceLock);
    EXPECT_TRUE (processor.interfaceState == ui::factoryState (0));
}

TEST (ProcessorGeneration, EachRegistryParameterChangeRaisesItByOne)
{
    Processor processor;
    const auto before = processor.interfaceGeneration.load();
    auto* pitch = processor.parameterTree.getParameter ("voice.pitch");
    pitch->setValueNotifyingHost (pitch->convertTo0to1 (3.0f));
    EXPECT_EQ (processor.interfaceGeneration.load(), before + 1);
    auto* preserve = processor.parameterTree.getParameter ("voice.preserve");
    preserve->setValueNotifyingHost (0.0f);
    EXPECT_EQ (processor.interfaceGeneration.load(), before + 2);

    // The foundation parameters are read directly by the block and have no listener.
    auto* gain = processor.parameterTree.getParameter ("input.gain_db");
    gain->setValueNotifyingHost (gain->convertTo0to1 (-6.0f));
    processor.getBypassParameter()->setValueNotifyingHost (1.0f);
    // The generation is unchanged after the gain and bypass changes.
    EXPECT_EQ (processor.interfaceGeneration.load(), before + 2);
    const Parameters p = processor.snapshot();
    EXPECT_EQ (p.inputGainDb, -6.0f);
    EXPECT_EQ (p.outputGainDb, 0.0f);
    EXPECT_TRUE (p.bypass);

    // Host automation shows in the interface state the editor reads.
    const ui::State seen = processor.getInterfaceState();
    EXPECT_EQ (seen[ui::voicePitch], 3.0f);
    EXPECT_EQ (seen[ui::voicePreserve], 0.0f);
}

// Records the host index of each parameter change, gesture begin and gesture end, and counts
// change notifications flagged as non-parameter state.
class GestureCounter final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changes.push_back (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        nonParameterChanges += details.nonParameterStateChanged ? 1 : 0;
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins.push_back (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends.push_back (index); }

    std::vector<int> changes, begins, ends;
    int nonParameterChanges = 0;
};

// Returns the host-visible index of a parameter, found by its id.
int indexOf (Processor& processor, const char* id)
{
    return processor.parameterTree.getParameter (id)->getParameterIndex();
}

TEST (ProcessorInterfaceState, SendsOnlyMovedControlsEachInOneGesture)
{
    Processor processor;
    GestureCounter host;
    processor.addListener (&host);

    ui::State state = ui::factoryState (0);
    state.set (ui::pitchMode, 3.0f);
    auto before = processor.interfaceGeneration.load();
    processor.setInterfaceState (state);
    // The rise of 2 is one from the moved registry parameter and one for the state itself. The
    // noise-band case below shows that second rise alone.
    EXPECT_EQ (processor.interfaceGeneration.load(), before + 2);
    ASSERT_EQ (host.begins.size(), 1u);
    EXPECT_EQ (host.begins[0], indexOf (processor, "pitch.mode"));
    // Every begun gesture is ended, in the same order.
    EXPECT_EQ (host.ends, host.begins);
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("pitch.mode")->load(), 3.0f);
    EXPECT_GE (host.nonParameterChanges, 1);

    // A noise band is not a host parameter: it travels through the mirror only.
    host.begins.clear();
    state.set (ui::privateNoiseBand5, -40.0f);
    before = processor.interfaceGeneration.load();
    processor.setInterfaceState (state);
    EXPECT_EQ (processor.interfaceGeneration.load(), before + 1);
    EXPECT_TRUE (host.begins.empty());
    // Band 5 lands in mirror slot 6 because slot 0 holds the ready flag.
    EXPECT_EQ (processor.noiseMirror[6].load(), -40.0f);
    EXPECT_EQ (processor.getInterfaceState()[ui::privateNoiseBand5], -40.0f);

    // A state that is not valid (an empty custom scale) is ignored as a whole.
    ui::State invalid = state;
    // Custom scale 5 with all twelve notes off makes the state invalid. Voice pitch also moves, so
    // a partial apply would show.
    invalid.set (ui::pitchScale, 5.0f);
    for (std::uint64_t n = 0; n < 12; ++n)
        invalid.set (static_cast<ui::Key> (ui::scaleNote0 + n), 0.0f);
    invalid.set (ui::voicePitch, 5.0f);
    ASSERT_FALSE (invalid.valid());
    before = processor.interfaceGeneration.load();
    processor.setInterfaceState (invalid);
    EXPECT_EQ (processor.interfaceGeneration.load(), before);
    EXPECT_TRUE (host.begins.empty());
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("voice.pitch")->load(), 0.0f);

    // Every control of a whole state arrives: a round trip through the
    // parameters gives the state back bit for bit.
    ui::State wide = ui::factoryState (0);
    for (const auto& row : ui::specifications())
        if (ui::isAudioControl (row.key))
            wide.set (row.key, row.step >= 1.0f ? row.maximum : row.minimum + 3.0f * row.step);
    ASSERT_TRUE (wide.valid());
    processor.setInterfaceState (wide);
    EXPECT_TRUE (processor.getInterfaceState() == wide);

    processor.removeListener (&host);
}

TEST (ProcessorFoundation, SetsAllThreeParametersCleaningNonFiniteGains)
{
    Processor processor;
    GestureCounter host;
    processor.addListener (&host);
    // The infinite input gain becomes 0 dB. Three gestures are expected, one per parameter.
    processor.setFoundationParameters ({ std::numeric_limits<float>::infinity(), -7.5f, true });
    EXPECT_EQ (host.begins.size(), 3u);
    const Parameters p = processor.snapshot();
    EXPECT_EQ (p.inputGainDb, 0.0f);
    EXPECT_EQ (p.outputGainDb, -7.5f);
    EXPECT_TRUE (p.bypass);
    processor.removeListener (&host);
}

TEST (FactoryPresetZero, IsTheRegistryDefaultsWithThePitchEngineOn)
{
    const ui::State preset = ui::factoryState (0);
    const ui::State defaults;
    for (const auto& row : ui::specifications())
    {
        if (row.key == ui::enginePitchMethod)
            EXPECT_EQ (preset[row.key], 1.0f);
        else
            EXPECT_EQ (bitsOf (preset[row.key]), bitsOf (defaults[row.key])) << row.id;
    }
    // A negative index gives preset zero.
    EXPECT_TRUE (ui::factoryState (-7) == preset);
    // An index past 1000 yields a state whose factoryIndex is 352.
    EXPECT_EQ (ui::factoryState (1000)[ui::factoryIndex], 352.0f);
}

TEST (ProcessorEditor, OpensTheWindowAtTheProcessorsEditorScale)
{
    Processor processor;
    ui::Look look;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (dynamic_cast<Editor*> (editor.get()), nullptr);
    // At the default scale the window is 1280 × 800. At a uiScale of 0.75 both sides scale, to 960
    // × 600.
    EXPECT_EQ (editor->getWidth(), 1280);
    EXPECT_EQ (editor->getHeight(), 800);
    // The canvas is painted in the selected skin's window colour.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    // A pixel near the bottom-left corner, where the canvas shows.
    EXPECT_EQ (image.getPixelAt (4, 796), ui::skinColour (0));
    // The processor is told before each editor is destroyed.
    processor.editorBeingDeleted (editor.get());
    editor.reset();

    processor.browserPreferences.uiScale = 0.75f;
    editor.reset (processor.createEditorIfNeeded());
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 600);
    processor.editorBeingDeleted (editor.get());
    editor.reset();
}
} // namespace
} // namespace talvery
