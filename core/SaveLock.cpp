#include "core/SaveLock.h"

#include "core/LocaleFreeString.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

// A write lock on the whole file, polled every 10 ms until `waitMs` ran out.
bool lockWholeFile (int descriptor, int waitMs)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (waitMs);
    for (;;)
    {
        if (::fcntl (descriptor, F_SETLK, &whole) == 0)
            return true;
        const int error = errno;
        if (error == EINTR)
            continue;
        // Held elsewhere is EACCES or EAGAIN; anything else will not pass by waiting.
        if ((error != EACCES && error != EAGAIN) || juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (10);
    }
}
} // namespace

SaveLock::SaveLock (const juce::String& lockName) : local (processMutex (lockName))
{
    const int opened = ::open (saveLockFile (lockName).getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (opened < 0)
        return;
    if (lockWholeFile (opened, crossProcessWaitMs))
        descriptor = opened;
    else
        ::close (opened);
}

SaveLock::~SaveLock()
{
    // Closing the descriptor drops the record lock.
    if (descriptor >= 0)
        ::close (descriptor);
}

juce::String saveLockName (const juce::String& prefix, const juce::File& file)
{
    return prefix + juce::String::toHexString (text::toLowerCase (file.getFullPathName()).hashCode64());
}

juce::File saveLockFile (const juce::String& lockName)
{
    const juce::File varTmp ("/var/tmp");
    return (varTmp.isDirectory() ? varTmp : juce::File ("/tmp")).getChildFile (lockName);
}
} // namespace talvery
