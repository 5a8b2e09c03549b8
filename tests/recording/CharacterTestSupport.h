#pragma once

#include "core/PresetStore.h"
#include "recording/CharacterGenerator.h"
#include "recording/CharacterIdentity.h"

#include <gtest/gtest.h>

#include <cstring>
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

// Every field of two variations, the numbers bit for bit. Never memcmp the
// whole struct: its padding byte holds whatever the memory held before.
inline void expectSameVariation (const IdentityVariation& a, const IdentityVariation& b)
{
    EXPECT_EQ (std::memcmp (&a.strength, &b.strength, sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (&a.diversity, &b.diversity, sizeof (float)), 0);
    EXPECT_EQ (a.lockPitch, b.lockPitch);
    EXPECT_EQ (a.lockFormant, b.lockFormant);
    EXPECT_EQ (a.lockAnatomy, b.lockAnatomy);
    EXPECT_EQ (a.varyTone, b.varyTone);
    EXPECT_EQ (a.varyTexture, b.varyTexture);
    EXPECT_EQ (a.varySpace, b.varySpace);
    EXPECT_EQ (a.varyLevel, b.varyLevel);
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
