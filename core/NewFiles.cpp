#include "core/NewFiles.h"

#include "core/SaveLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvery::files
{
namespace
{
// The umask as /proc gives it: umask() would change it for a moment for every
// thread of the host. Where it cannot be read, 077 keeps a new file this
// account's alone.
mode_t currentUmask()
{
    mode_t mask = 077;
    if (auto* status = std::fopen ("/proc/self/status", "re"))
    {
        char line[256];
        while (std::fgets (line, sizeof (line), status) != nullptr)
            if (std::strncmp (line, "Umask:", 6) == 0)
            {
                char* end = nullptr;
                const auto value = std::strtoul (line + 6, &end, 8);
                if (end != line + 6)
                    mask = static_cast<mode_t> (value & 0777);
                break;
            }
        std::fclose (status);
    }
    return mask;
}
} // namespace

int createExclusive (const std::string& path, int mode)
{
    const int descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor >= 0)
    {
        const auto bits = mode >= 0 ? static_cast<mode_t> (mode) : static_cast<mode_t> (0644 & ~currentUmask());
        (void) ::fchmod (descriptor, bits); // a file system without modes (vfat) keeps its own
    }
    return descriptor;
}

juce::File createPartialSibling (const juce::File& target)
{
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto candidate = target.getSiblingFile (target.getFileName() + "." + juce::Uuid().toString() + ".partial");
        const int descriptor = createExclusive (candidate.getFullPathName().toStdString(), -1);
        if (descriptor >= 0)
        {
            ::close (descriptor);
            return candidate;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

Placed placeNewFile (const std::string& from, const std::string& to)
{
    // What a file system without the step answers: FUSE FAT and exFAT say
    // EINVAL to the rename's flag and EPERM to a link.
    const auto refused = [] (int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM; };
    const auto failure = [] (int error) { return error == EEXIST ? Placed::taken : Placed::failed; };
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return Placed::done;
    if (! refused (errno))
        return failure (errno);
    if (::link (from.c_str(), to.c_str()) == 0)
    {
        ::unlink (from.c_str());
        return Placed::done;
    }
    if (! refused (errno))
        return failure (errno);
    const int claim = ::open (to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0)
        return failure (errno);
    const bool renamed = ::rename (from.c_str(), to.c_str()) == 0;
    if (! renamed && stillNamed (to, claim))
        ::unlink (to.c_str());
    ::close (claim);
    return renamed ? Placed::done : Placed::failed;
}
} // namespace talvery::files
