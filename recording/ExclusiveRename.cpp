#include "recording/ExclusiveRename.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvery::recording
{
juce::File partialSiblingFor (const juce::File& target)
{
    return target.getSiblingFile (target.getFileName() + "." + juce::Uuid().toString() + ".partial");
}

juce::File createPartialSibling (const juce::File& target)
{
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto candidate = partialSiblingFor (target);
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            ::close (fd);
            return candidate;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

namespace
{
// Filesystems that cannot rename without replacing: a hard link fails with
// EEXIST when the name is taken, so it claims the name atomically too.
bool linkThenUnlink (const char* from, const char* to)
{
    if (::link (from, to) != 0)
        return false;
    if (::unlink (from) == 0)
        return true;
    // Both names now point at the new file; take back our own link (if it is
    // still ours) so that a failure leaves exactly what was there before.
    struct stat source {}, target {};
    if (::stat (from, &source) == 0 && ::stat (to, &target) == 0
        && source.st_dev == target.st_dev && source.st_ino == target.st_ino)
        ::unlink (to);
    return false;
}
} // namespace

bool renameExclusive (const juce::File& from, const juce::File& to)
{
    const auto fromPath = from.getFullPathName();
    const auto toPath = to.getFullPathName();
    if (fromPath.isEmpty() || toPath.isEmpty())
        return false;

    if (! detail::forceLinkRename.load (std::memory_order_relaxed))
    {
        if (::renameat2 (AT_FDCWD, fromPath.toRawUTF8(), AT_FDCWD, toPath.toRawUTF8(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
    }
    return linkThenUnlink (fromPath.toRawUTF8(), toPath.toRawUTF8());
}
} // namespace talvery::recording
