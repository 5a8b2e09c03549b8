/*
 * Every file chooser is built by one function, which reads a process-wide atomic flag at
 * construction. Changing the flag affects only choosers made afterwards.
 */
#include "editor/FileDialogs.h"

#include <atomic>

namespace talvery::ui
{
namespace
{
    std::atomic<bool> nativeDialogs { true };
} // namespace

std::unique_ptr<juce::FileChooser> makeFileChooser (const juce::String& title, const juce::File& start,
                                                    const juce::String& patterns, juce::Component* parent)
{
    // The false argument is JUCE's treat-file-packages-as-directories option, so packages stay
    // single files.
    return std::make_unique<juce::FileChooser> (title, start, patterns, nativeDialogs.load(), false, parent);
}

void setNativeFileDialogs (bool allowed) noexcept { nativeDialogs.store (allowed); }
} // namespace talvery::ui
