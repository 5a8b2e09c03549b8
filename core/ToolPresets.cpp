/*
 * Pairs each tool preset's name and description with up to eight key assignments. makeEntries
 * copies the names and descriptions at compile time into the array that toolPresets exposes.
 * applyToolPreset writes a row's first count assignments through State::set, so each value is made
 * legal.
 */
#include "core/ToolPresets.h"

#include <array>

namespace talvery::ui
{
namespace
{
struct Assignment
{
    Key key;
    float value;
};

struct ToolPresetRow
{
    ToolPreset entry;
    int count;
    Assignment sets[8];
};

#include "core/ToolPresetTable.inc"

constexpr std::array<ToolPreset, std::size (toolPresetTable)> makeEntries()
{
    std::array<ToolPreset, std::size (toolPresetTable)> entries {};
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = toolPresetTable[i].entry;
    return entries;
}

constexpr auto toolPresetEntries = makeEntries();
} // namespace

std::span<const ToolPreset> toolPresets() noexcept { return toolPresetEntries; }

void applyToolPreset (State& state, int index) noexcept
{
    // An index outside the table is ignored rather than read past its end.
    if (index < 0 || index >= static_cast<int> (std::size (toolPresetTable)))
        return;
    const auto& row = toolPresetTable[index];
    for (int i = 0; i < row.count; ++i)
        state.set (row.sets[i].key, row.sets[i].value);
}
} // namespace talvery::ui
