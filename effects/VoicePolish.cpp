#include "effects/VoicePolish.h"

namespace talvery::dsp
{
void VoicePolish::configure (const ui::State&) noexcept {}

void VoicePolish::tick (std::array<float, 2>&, const ui::State&) noexcept {}

void VoicePolish::reset() noexcept {}
} // namespace talvery::dsp
