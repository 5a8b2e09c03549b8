#include "core/FactoryPresets.h"

namespace talvery::ui
{
namespace
{
// The unfinished state of an index. Only the library's first preset,
// "Studio Natural" (the registry defaults), is assembled here so far; every
// other index starts from the same neutral voice until its collection lands.
State factoryStateRaw (int index) noexcept
{
    State state;
    state.set (recipeIndex, 0.0f);
    state.set (factoryIndex, static_cast<float> (index < 0 ? 0 : index));
    state.set (enginePitchMethod, 0.0f);
    return state;
}
} // namespace

State factoryState (int index) noexcept
{
    index = index < 0 ? 0 : (index > factoryPresetCount - 1 ? factoryPresetCount - 1 : index);

    State state = factoryStateRaw (index);
    state.set (enginePitchMethod, 1.0f);
    const bool vocoderOnly = state[ensembleEnabled] > 0.5f && static_cast<int> (state[ensembleTab]) == 1
                             && state[vocoderBlend] >= 99.99f;
    state.set (engineStudioWindow, vocoderOnly ? 1.0f : 0.0f);
    return state;
}
} // namespace talvery::ui
