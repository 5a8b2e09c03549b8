#pragma once

// Helpers shared by the file studio's own sources; not for other pages.

#include "editor/Style.h"

#include <juce_core/juce_core.h>

namespace talvery::ui
{
// The stamp every new studio output ends in: local time "%Y%m%d-%H%M%S-" and
// the first 8 hex digits of a new UUID (two outputs of one second differ).
juce::String uniqueName();

// The studio document keeps paths as text; an empty or relative one names no file.
inline juce::File fileOf (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

} // namespace talvery::ui
