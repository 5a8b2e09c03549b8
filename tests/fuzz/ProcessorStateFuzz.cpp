// libFuzzer target of the plug-in state reader: whatever it accepts must
// survive write, read, write unchanged.
#include "core/ProcessorState.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
// Parameters count as equal when input gain, output gain and bypass match; the round trip is
// judged on these three fields alone.
bool sameParameters (talvery::Parameters a, talvery::Parameters b)
{
    return a.inputGainDb == b.inputGainDb && a.outputGainDb == b.outputGainDb && a.bypass == b.bypass;
}

// Settings count as equal when enabled, count and lanes all match.
bool sameSettings (const talvery::scene::Settings& a, const talvery::scene::Settings& b)
{
    return a.enabled == b.enabled && a.count == b.count && a.lanes == b.lanes;
}
} // namespace

// Inputs over 16384 bytes are skipped, and an input the reader refuses ends the run quietly. An
// accepted one must be written, read back to equal parameters, state and settings, then written
// again to exactly the same bytes. Any break calls abort, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > 16384)
        return 0;
    talvery::RestoredState first;
    if (! talvery::readProcessorState (data, static_cast<int> (size), first))
        return 0;

    const auto written = talvery::writeProcessorState (first.parameters, first.state, first.settings);
    talvery::RestoredState second;
    if (! talvery::readProcessorState (written.data(), static_cast<int> (written.size()), second))
        std::abort();
    if (! sameParameters (first.parameters, second.parameters) || ! (first.state == second.state)
        || ! sameSettings (first.settings, second.settings))
        std::abort();
    // The second write is compared with the first write rather than with the input, so an accepted
    // input need not already be in the writer's own form.
    const auto again = talvery::writeProcessorState (second.parameters, second.state, second.settings);
    if (again != written)
        std::abort();
    return 0;
}
