/*
 * Checks the control registry against the tab-separated fixture `registry.tsv`.
 * `loadRegistryFixture` turns each fixture line into a `FixtureRow`, and the first test compares
 * those rows with `specifications()` one by one. The other tests need no fixture: they check that
 * ids are unique and defaults lie in range, and they count audio and preset controls. `spec(key)`
 * and `specifications()` are expected to share one storage, so rows are compared by address as
 * well as by value.
 */
#include "core/ControlRegistry.h"
#include "core/State.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace talvery::ui;

// One fixture line after parsing; `unit` already has the form the registry stores, so it can be
// compared with `STREQ`.
struct FixtureRow
{
    std::uint64_t key;
    std::string id, name;
    float minimum, maximum, defaultValue, step;
    std::string unit;
};

// The registry as tabled, read from a tab-separated fixture extracted from the table text.
std::vector<FixtureRow> loadRegistryFixture()
{
    // A missing file leaves the stream failed, so the loop reads nothing and the 337-row assertion
    // fails instead of anything crashing.
    std::ifstream in (std::string (TALVERY_SPEC_FIXTURES) + "/registry.tsv");
    std::vector<FixtureRow> rows;
    std::string line;
    while (std::getline (in, line))
    {
        std::vector<std::string> cells;
        std::stringstream ss (line);
        std::string cell;
        while (std::getline (ss, cell, '\t'))
            cells.push_back (cell);
        // `std::getline` yields no cell after a trailing tab, so a row whose unit cell is empty
        // arrives with seven cells and gets an empty eighth.
        if (cells.size() == 7)
            cells.emplace_back();
        // Lines with any other cell count, such as blank lines, are skipped without notice.
        if (cells.size() != 8)
            continue;
        FixtureRow r;
        r.key = std::stoull (cells[0]);
        r.id = cells[1];
        r.name = cells[2];
        r.minimum = std::strtof (cells[3].c_str(), nullptr);
        r.maximum = std::strtof (cells[4].c_str(), nullptr);
        r.defaultValue = std::strtof (cells[5].c_str(), nullptr);
        r.step = std::strtof (cells[6].c_str(), nullptr);
        // Empty stays empty, ":1" stays as it is, and any other unit gets a leading space, e.g.
        // "dB" becomes " dB".
        r.unit = cells[7].empty() ? "" : (cells[7] == ":1" ? ":1" : " " + cells[7]);
        rows.push_back (r);
    }
    return rows;
}

TEST (ControlRegistry, EqualsTheTableRowForRow)
{
    const auto fixture = loadRegistryFixture();
    ASSERT_EQ (fixture.size(), 337u);
    const auto rows = specifications();
    ASSERT_EQ (rows.size(), 337u);
    // `spec` must return a reference into the same array `specifications()` returns, not a copy.
    ASSERT_EQ (&rows[0], &spec (static_cast<Key> (0)));
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (fixture[i].id);
        const auto& r = rows[i];
        // The registry is dense and ordered by key: row i must carry key i, both in the fixture
        // and in the code.
        EXPECT_EQ (fixture[i].key, i);
        EXPECT_EQ (static_cast<std::uint64_t> (r.key), i);
        EXPECT_EQ (&spec (r.key), &r);
        EXPECT_STREQ (r.id, fixture[i].id.c_str());
        EXPECT_STREQ (r.name, fixture[i].name.c_str());
        // Floats are compared exactly, so the compiled constants must be the nearest floats to the
        // fixture's decimal text.
        EXPECT_EQ (r.minimum, fixture[i].minimum);
        EXPECT_EQ (r.maximum, fixture[i].maximum);
        EXPECT_EQ (r.defaultValue, fixture[i].defaultValue);
        EXPECT_EQ (r.step, fixture[i].step);
        EXPECT_STREQ (r.unit, fixture[i].unit.c_str());
    }
}

TEST (ControlRegistry, IdsAreUniqueAndDefaultsLegal)
{
    std::set<std::string> ids;
    for (const auto& r : specifications())
    {
        SCOPED_TRACE (r.id);
        // `insert(...).second` is false for an id that was seen before, which catches duplicates.
        EXPECT_TRUE (ids.insert (r.id).second);
        EXPECT_GE (r.defaultValue, r.minimum);
        EXPECT_LE (r.defaultValue, r.maximum);
        // For controls with whole steps the default must itself be whole; a default of 2.5 with
        // step 1 would fail here.
        if (r.step >= 1.0f)
            EXPECT_EQ (r.defaultValue, roundHalfAway (r.defaultValue));
    }
}

TEST (ControlRegistry, AudioAndPresetControlCounts)
{
    int audio = 0, preset = 0;
    for (const auto& r : specifications())
    {
        audio += isAudioControl (r.key) ? 1 : 0;
        preset += isPresetControl (r.key) ? 1 : 0;
        // Preset controls are a subset of audio controls: 273 of the 279.
        if (isPresetControl (r.key))
            EXPECT_TRUE (isAudioControl (r.key)) << r.id;
    }
    EXPECT_EQ (audio, 279);
    EXPECT_EQ (preset, 273);
    // 337 rows minus 279 audio controls leaves 58 that are not audio controls.
    EXPECT_EQ (337 - audio, 58);

    // The non-audio keys named by the host-parameter rule.
    for (std::uint64_t k : { 52, 95, 96, 97, 99, 113, 118, 184, 185, 188, 193, 194, 225, 226, 227, 242, 243, 252, 255, 256, 287, 288 })
        EXPECT_FALSE (isAudioControl (static_cast<Key> (k))) << k;
    // Audio controls that describe no sound.
    for (std::uint64_t k : { 139, 159, 160, 190, 191, 192 })
    {
        // These six are audio controls that presets leave out.
        EXPECT_TRUE (isAudioControl (static_cast<Key> (k))) << k;
        EXPECT_FALSE (isPresetControl (static_cast<Key> (k))) << k;
    }
}
} // namespace
