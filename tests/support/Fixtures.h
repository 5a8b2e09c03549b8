#pragma once

// Reading the fixtures extracted from the product's tables (tests/fixtures).
#include "core/ControlRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace talvery::test
{
using FixtureRow = std::vector<std::string>;

// The rows of a tab-separated fixture below its header line (registry.tsv has
// none: read it directly); a trailing tab keeps its empty last cell.
inline std::vector<FixtureRow> readFixture (const std::string& file)
{
    std::ifstream in (std::string (TALVERY_SPEC_FIXTURES) + "/" + file);
    EXPECT_TRUE (in.good()) << file;
    std::vector<FixtureRow> rows;
    std::string line;
    std::getline (in, line); // header
    while (std::getline (in, line))
    {
        FixtureRow cells;
        std::stringstream ss (line);
        std::string cell;
        while (std::getline (ss, cell, '\t'))
            cells.push_back (cell);
        if (! line.empty() && line.back() == '\t')
            cells.emplace_back();
        rows.push_back (cells);
    }
    return rows;
}

// The registry key of a dotted id; an unknown id fails the test.
inline ui::Key keyOf (const std::string& id)
{
    for (const auto& row : ui::specifications())
        if (id == row.id)
            return row.key;
    ADD_FAILURE() << "unknown key " << id;
    return ui::Key {};
}
} // namespace talvery::test
