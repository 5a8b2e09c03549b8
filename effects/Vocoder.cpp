#include "effects/Vocoder.h"

namespace talvery::dsp
{
void Vocoder::prepare (double rate)
{
    sampleRate = rate;
    reset();
    configure (24, 10.0f, 80.0f);
}

void Vocoder::reset() noexcept {}

void Vocoder::configure (int bandCount, float attack, float release) noexcept
{
    bands = bandCount;
    attackMs = attack;
    releaseMs = release;
}

void Vocoder::configureSpeech (int, float, float, float, float, float, float, bool) noexcept {}

float Vocoder::tick (float modulator, float, int, int, float, float, const MidiChord&, double,
                     const ui::State*, float) noexcept
{
    return modulator;
}
} // namespace talvery::dsp
