#include "core/Processor.h"

namespace talvery
{
Processor::Processor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

Processor::~Processor() = default;
} // namespace talvery

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new talvery::Processor(); }
