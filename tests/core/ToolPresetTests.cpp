/*
 * Checks the fifteen tool presets against the tool_presets.tsv fixture: their names and
 * descriptions, that applying one sets exactly the keys its row lists to the listed values, and
 * that an index outside the table changes nothing. Each fixture row is parsed into a key-to-value
 * map that the tests compare with every specification row.
 */
#include "core/ToolPresets.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace talvery::ui;

struct ToolRow
{
    std::string name;
    std::string description;
    std::map<Key, float> sets;
};

using talvery::test::keyOf;

std::vector<ToolRow> toolFixture()
{
    std::vector<ToolRow> rows;
    for (const auto& cells : talvery::test::readFixture ("tool_presets.tsv"))
    {
        // Rows with other than four cells are skipped; the fourth cell holds space-separated
        // key=value assignments, the key name resolved through keyOf.
        if (cells.size() != 4)
            continue;
        ToolRow row { cells[1], cells[2], {} };
        std::stringstream sets (cells[3]);
        std::string assignment;
        while (sets >> assignment)
        {
            const auto eq = assignment.find ('=');
            row.sets[keyOf (assignment.substr (0, eq))] = std::strtof (assignment.substr (eq + 1).c_str(), nullptr);
        }
        rows.push_back (row);
    }
    return rows;
}

// Every key moved to another legal value, so a preset that touched a key it does
// not list would show.
State movedOffDefaults()
{
    State s;
    for (const auto& row : specifications())
    {
        const float span = row.maximum - row.minimum;
        // Integer-step keys move by one and others by a quarter of their span; a move past the
        // maximum goes downward instead, and the check below confirms that set kept a value
        // different from the default.
        float v = row.defaultValue + (row.step >= 1.0f ? 1.0f : span * 0.25f);
        if (v > row.maximum)
            v = row.defaultValue - (row.step >= 1.0f ? 1.0f : span * 0.25f);
        s.set (row.key, v);
        EXPECT_NE (s[row.key], row.defaultValue) << row.id;
    }
    return s;
}

TEST (ToolPresets, NamesAndDescriptionsEqualTheFixture)
{
    const auto fixture = toolFixture();
    const auto presets = toolPresets();
    ASSERT_EQ (fixture.size(), 15u);
    ASSERT_EQ (presets.size(), 15u);
    for (std::size_t i = 0; i < presets.size(); ++i)
    {
        EXPECT_EQ (std::string (presets[i].name), fixture[i].name) << i;
        EXPECT_EQ (std::string (presets[i].description), fixture[i].description) << i;
    }
    // A second call must return the same storage rather than a fresh table.
    EXPECT_EQ (toolPresets().data(), presets.data());
}

TEST (ToolPresets, ChangeExactlyTheirListedKeys)
{
    const auto fixture = toolFixture();
    ASSERT_EQ (fixture.size(), 15u);
    // Starting from both the defaults and the moved values catches a preset that writes an
    // unlisted key with its default, which a default start alone would not show.
    for (const State& start : { State(), movedOffDefaults() })
    {
        for (int index = 0; index < 15; ++index)
        {
            State s = start;
            applyToolPreset (s, index);
            const auto& listed = fixture[static_cast<std::size_t> (index)].sets;
            for (const auto& row : specifications())
            {
                const auto it = listed.find (row.key);
                if (it != listed.end())
                    EXPECT_EQ (s[row.key], it->second) << index << ": " << row.id;
                else
                    EXPECT_EQ (s[row.key], start[row.key]) << index << ": " << row.id;
            }
        }
    }
}

TEST (ToolPresets, AnIndexOutsideTheTableChangesNothing)
{
    const State start = movedOffDefaults();
    for (int index : { -1, 15, 1000 })
    {
        State s = start;
        applyToolPreset (s, index);
        EXPECT_EQ (s, start) << index;
    }
}
} // namespace
