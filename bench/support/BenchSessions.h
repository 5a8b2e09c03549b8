#pragma once

// A large dialogue session the benchmarks of the session file and of the
// dialogue page share.
#include "core/PresetStore.h"
#include "recording/DialogueSession.h"

namespace talvery::bench
{
inline juce::String hexName (int n) { return juce::String::toHexString (n).paddedLeft ('0', 32); }

// A session just under the 8 MiB file limit: 16 characters and 256 lines of
// 4000 characters, 2500 of them above U+FFFF (12 bytes each once escaped),
// every line with takes, a scene and a production ID.
inline recording::DialogueSession largeSession()
{
    recording::DialogueSession session;
    session.id = "00112233445566778899aabbccddeeff";
    session.name = "Benchmark";
    for (int c = 0; c < 16; ++c)
    {
        recording::DialogueCharacter character;
        character.identity.id = hexName (0x1000 + c);
        character.identity.name = "Character " + juce::String (c);
        character.identity.family = "Crew";
        character.identity.voice = talvery::PresetStore::factory (c * 20);
        session.characters.push_back (character);
    }
    const auto text = juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x98\x80"), 2500) + juce::String::repeatedString ("Line ", 300);
    for (int i = 0; i < 256; ++i)
    {
        recording::DialogueLine line;
        line.id = hexName (i + 1);
        line.characterId = hexName (0x1000 + i % 16);
        line.text = text;
        line.locale = i % 2 == 0 ? "en-GB" : "fr";
        line.productionId = "VO_" + juce::String (i);
        line.scene.type = talvery::game::Scenario::helmet;
        for (int t = 0; t < 8; ++t)
            line.takes.add (hexName (0x100000 + i * 32 + t) + ".wav");
        line.selectedTake = 7;
        line.revision = 3;
        session.lines.push_back (line);
    }
    return session;
}

} // namespace talvery::bench
