#pragma once

namespace talvery
{
// Peak magnitudes of one stretch of audio, handed from the audio thread to the meters.
struct Peaks
{
    float input = 0.0f;
    float output = 0.0f;
};
} // namespace talvery
