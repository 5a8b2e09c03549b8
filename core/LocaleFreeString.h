#pragma once

// juce::String's trim, caseless comparison and lower case, by the fixed rules
// of core/LocaleFreeText.h. JUCE's own versions classify through the process
// locale, which the host chooses: under "C" an ideographic space is kept and
// "É" has no lower case, under "C.UTF-8" neither holds. Names that files and
// sessions match on must come out the same in every host.

#include <juce_core/juce_core.h>

namespace talvery::text
{
// Without leading and trailing whitespace.
juce::String trim (const juce::String& s);

// Equal character for character once each is case-folded (upper case, then
// lower case, so "σ", "ς" and "Σ" are one letter).
bool equalsIgnoreCase (const juce::String& a, const juce::String& b);

// Every character in lower case.
juce::String toLowerCase (const juce::String& s);
} // namespace talvery::text
