#pragma once

#include <clocale>
#include <string>

namespace talvery::test
{
// Sets the process locale for one scope and restores the one in force before.
struct ProcessLocale
{
    explicit ProcessLocale (const char* name) : previous (std::setlocale (LC_ALL, nullptr)) { applied = std::setlocale (LC_ALL, name) != nullptr; }
    ~ProcessLocale() { std::setlocale (LC_ALL, previous.c_str()); }
    std::string previous;
    bool applied = false;
};
} // namespace talvery::test
