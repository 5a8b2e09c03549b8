#pragma once

#include "core/JsonFiles.h"
#include "support/TempFolder.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>

namespace talvery::test
{
// Another program replacing a file at the moment a save of it is about to
// check it and rename (the text writer's test seam): the next `times`
// replaces of `target` find `bytes` there in place of what their save read,
// a new file renamed into place as a program that saves safely does.
class ReplacedMeanwhile
{
public:
    ReplacedMeanwhile (const juce::File& target, std::string bytes, int times = 1) : left (times)
    {
        json::detail::beforeReplacingForTests = [this, target, bytes = std::move (bytes)] (const juce::File& file)
        {
            if (file != target || left == 0)
                return;
            --left;
            ++done;
            const auto copy = target.getSiblingFile ("another program's copy");
            writeBytes (copy, bytes);
            std::rename (copy.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8());
        };
    }

    ~ReplacedMeanwhile() { json::detail::beforeReplacingForTests = nullptr; }

    ReplacedMeanwhile (const ReplacedMeanwhile&) = delete;
    ReplacedMeanwhile& operator= (const ReplacedMeanwhile&) = delete;

    int replacements() const noexcept { return done; }

private:
    int left;
    int done = 0;
};
} // namespace talvery::test
