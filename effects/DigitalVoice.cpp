#include "effects/DigitalVoice.h"

namespace talvery::dsp
{
void DigitalVoice::tick (float&, float&, const DigitalVoiceParameters&) noexcept {}

void DigitalVoice::reset() noexcept
{
    currentRate = 12000.0f;
}
} // namespace talvery::dsp
