#include "core/SaveLock.h"

#include "core/LocaleFreeString.h"

#include <map>
#include <memory>
#include <string>

namespace talvery
{
namespace
{
std::mutex& processMutex (const juce::String& lockName)
{
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> mutexes; // never shrunk: references stay valid
    const std::lock_guard<std::mutex> hold (guard);
    auto& slot = mutexes[lockName.toStdString()];
    if (slot == nullptr)
        slot = std::make_unique<std::mutex>();
    return *slot;
}
} // namespace

SaveLock::SaveLock (const juce::String& lockName) : local (processMutex (lockName)), crossProcess (lockName)
{
    // JUCE's enter (ms) fails only when the wait ran out.
    entered = crossProcess.enter (crossProcessWaitMs);
}

SaveLock::~SaveLock()
{
    if (entered)
        crossProcess.exit();
}

juce::String saveLockName (const juce::String& prefix, const juce::File& file)
{
    return prefix + juce::String::toHexString (text::toLowerCase (file.getFullPathName()).hashCode64());
}
} // namespace talvery
