#pragma once

// Multi-person scenes as the tests build them.
#include "effects/SceneSettings.h"

namespace talvery::test
{
// Lanes 0..count-1 on inputs 0..count-1, preset 0.
inline scene::Settings sceneOf (std::uint32_t count, bool enabled = true)
{
    scene::Settings s;
    s.enabled = enabled;
    s.count = count;
    for (std::uint32_t i = 0; i < scene::laneCount; ++i)
        s.lanes[i].input = i;
    return s;
}
} // namespace talvery::test
