#include "support/FailingCalls.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace
{
struct RenameFailure
{
    std::mutex lock;
    std::string target;
    int error = 0;
    std::atomic<bool> armed { false };
    std::atomic<int> refused { 0 };
};

RenameFailure& renameFailure()
{
    static RenameFailure failure;
    return failure;
}

template <typename Function>
Function realCall (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C" int rename (const char* from, const char* to) noexcept
{
    static const auto real = realCall<int (*) (const char*, const char*)> ("rename");
    auto& failure = renameFailure();
    if (failure.armed.load() && to != nullptr)
    {
        const std::lock_guard<std::mutex> held (failure.lock);
        if (failure.target == to)
        {
            ++failure.refused;
            errno = failure.error;
            return -1;
        }
    }
    return real (from, to);
}

namespace talvery::test
{
FailingRename::FailingRename (const juce::File& target, int error)
{
    auto& failure = renameFailure();
    const std::lock_guard<std::mutex> held (failure.lock);
    failure.target = target.getFullPathName().toStdString();
    failure.error = error;
    failure.refused = 0;
    failure.armed = true;
}

FailingRename::~FailingRename()
{
    auto& failure = renameFailure();
    const std::lock_guard<std::mutex> held (failure.lock);
    failure.armed = false;
    failure.target.clear();
}

int FailingRename::refused() const noexcept { return renameFailure().refused.load(); }
} // namespace talvery::test
