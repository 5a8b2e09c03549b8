#pragma once

// Sets the process locale for one scope, as a host may, and restores the one
// in force before.
#include <clocale>
#include <string>

namespace talvery::test
{
struct ProcessLocale
{
    explicit ProcessLocale (const char* name) : previous (std::setlocale (LC_ALL, nullptr))
    {
        applied = std::setlocale (LC_ALL, name) != nullptr;
    }
    ~ProcessLocale() { std::setlocale (LC_ALL, previous.c_str()); }

    ProcessLocale (const ProcessLocale&) = delete;
    ProcessLocale& operator= (const ProcessLocale&) = delete;

    std::string previous;
    bool applied = false;
};
} // namespace talvery::test
