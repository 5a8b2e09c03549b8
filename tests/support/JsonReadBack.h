#pragma once

#include "core/JsonFiles.h"

#include <gtest/gtest.h>

namespace talvery::test
{
// A JSON file one of the plug-in's writers left, read as its readers read it
// (whole text, pre-scan, strict parse). Written again in the file's own layout
// the parsed var must give the same text back, so the readers see exactly what
// was written: member order, integer or floating number, every character.
inline juce::var readBack (const juce::File& file)
{
    juce::String text;
    EXPECT_EQ (json::readText (file, std::int64_t { 16 } << 20, text), json::Read::ok) << file.getFullPathName();
    const auto parsed = json::parseObject (text);
    EXPECT_TRUE (parsed.isObject()) << file.getFullPathName();
    EXPECT_EQ (text.containsChar ('\n') ? json::toMultiLine (parsed) : json::toOneLine (parsed), text) << file.getFullPathName();
    return parsed;
}
} // namespace talvery::test
