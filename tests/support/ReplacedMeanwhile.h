#pragma once

#include "core/JsonFiles.h"
#include "support/TempFolder.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace talvery::test
{
// Another program replacing a file at the moment a save of it is about to
// check it and rename (the text writer's test seams): the next `times`
// replaces of `target` find `bytes` there in place of what their save read.
class ReplacedMeanwhile
{
public:
    // When the other program acts: before the save's check of the target, or
    // after it found the target unchanged and before the commit.
    enum class When
    {
        beforeTheCheck,
        afterTheCheck
    };

    // How it puts `bytes` there.
    enum class How
    {
        renamedFile, // a new file renamed into place, as a program that saves safely does
        link,        // a link to a new file holding them
        folder,      // the file removed and a folder made at its name (`bytes` unused)
        inPlace      // written into the file itself, its modification time put back (`cp -p`); same size expected
    };

    ReplacedMeanwhile (const juce::File& target, std::string bytes, int times = 1, When when = When::beforeTheCheck, How how = How::renamedFile)
        : left (times), seam (when == When::beforeTheCheck ? json::detail::beforeReplacingForTests : json::detail::afterComparingForTests)
    {
        seam = [this, target, how, bytes = std::move (bytes)] (const juce::File& file)
        {
            if (file != target || left == 0)
                return;
            --left;
            ++done;
            replace (target, how, bytes);
        };
    }

    ~ReplacedMeanwhile() { seam = nullptr; }

    ReplacedMeanwhile (const ReplacedMeanwhile&) = delete;
    ReplacedMeanwhile& operator= (const ReplacedMeanwhile&) = delete;

    int replacements() const noexcept { return done; }

private:
    int left;
    int done = 0;
    std::function<void (const juce::File&)>& seam;

    static const char* pathOf (const juce::File& f) { return f.getFullPathName().toRawUTF8(); }

    static void replace (const juce::File& target, How how, const std::string& bytes)
    {
        const auto copy = target.getSiblingFile ("another program's copy");
        switch (how)
        {
            case How::renamedFile:
                writeBytes (copy, bytes);
                std::rename (pathOf (copy), pathOf (target));
                break;
            case How::link:
            {
                const auto linked = target.getSiblingFile ("another program's file");
                writeBytes (linked, bytes);
                (void) ::symlink (pathOf (linked), pathOf (copy));
                std::rename (pathOf (copy), pathOf (target));
                break;
            }
            case How::folder:
                target.deleteFile();
                target.createDirectory();
                break;
            case How::inPlace:
            {
                // Rewritten until the status change time has moved (a coarse
                // clock can leave it as it was), then the modification time
                // put back, as `cp -p` leaves it.
                struct stat before {}, now {};
                ::stat (pathOf (target), &before);
                for (int attempt = 0; attempt < 1000; ++attempt)
                {
                    std::FILE* out = std::fopen (pathOf (target), "r+b");
                    if (out == nullptr)
                        return;
                    std::fwrite (bytes.data(), 1, bytes.size(), out);
                    std::fclose (out);
                    const timespec times[2] { before.st_atim, before.st_mtim };
                    ::utimensat (AT_FDCWD, pathOf (target), times, 0);
                    ::stat (pathOf (target), &now);
                    if (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
                        return;
                    ::usleep (1000);
                }
                break;
            }
        }
    }
};
} // namespace talvery::test
