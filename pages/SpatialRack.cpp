#include "pages/SpatialRack.h"

namespace talvery::ui
{
SpatialRack::SpatialRack (State& s, std::function<void (Key, float)> edit, std::function<void (const State&)> replace)
    : state (s), onEdit (std::move (edit)), onReplace (std::move (replace))
{
}

SpatialRack::~SpatialRack() = default;

void SpatialRack::sync() {}
} // namespace talvery::ui
