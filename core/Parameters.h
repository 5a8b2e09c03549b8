#pragma once

namespace talvery
{
// The foundation parameters every voice lane has in front of and behind its
// voice state. Zero-initialised is the neutral value.
struct Parameters
{
    float inputGainDb = 0.0f;  // -24..24
    float outputGainDb = 0.0f; // -24..24
    bool bypass = false;
};
} // namespace talvery
