#include "effects/RadioScene.h"

namespace talvery::dsp
{
void RadioScene::prepare (double rate)
{
    sampleRate = rate;
    reset();
}

void RadioScene::reset() noexcept {}

void RadioScene::tick (float&, float&, float, const ui::State&, bool, int) noexcept {}
} // namespace talvery::dsp
