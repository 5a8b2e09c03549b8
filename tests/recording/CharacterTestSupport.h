#pragma once

#include "core/PresetStore.h"
#include "recording/CharacterGenerator.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace talvery::recording::testing
{
// Every field of two presets, state and parameters byte for byte.
inline void expectSamePreset (const Preset& a, const Preset& b)
{
    EXPECT_EQ (a.uuid, b.uuid);
    EXPECT_EQ (a.name, b.name);
    EXPECT_EQ (a.author, b.author);
    EXPECT_EQ (a.category, b.category);
    EXPECT_EQ (a.description, b.description);
    EXPECT_EQ (a.tags, b.tags);
    EXPECT_TRUE (a.state == b.state);
    EXPECT_EQ (a.parameters.inputGainDb, b.parameters.inputGainDb);
    EXPECT_EQ (a.parameters.outputGainDb, b.parameters.outputGainDb);
    EXPECT_EQ (a.parameters.bypass, b.parameters.bypass);
}

// The message of the exception `call` throws, which must be of type E.
template <typename E>
std::string thrownMessage (const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const E& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "<other exception>";
    }
    return "<no exception>";
}
} // namespace talvery::recording::testing
