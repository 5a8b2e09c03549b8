#pragma once

// The file and folder choosers of the pages, all made in one place: the
// desktop's own dialog where it has one (zenity or kdialog on Linux), JUCE's
// own dialog box otherwise, or always when the process asks for it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace talvery::ui
{
// A chooser titled `title` that starts at `start` (a folder, or a file whose
// name it offers) and shows the files matching `patterns` ("*.wav;*.mp3";
// empty for every file), over `parent` where one is given.
std::unique_ptr<juce::FileChooser> makeFileChooser (const juce::String& title, const juce::File& start,
                                                    const juce::String& patterns, juce::Component* parent = nullptr);

// Whether the choosers made from now on may use the desktop's own dialog (the
// default). A program that fills in the dialog itself turns it off: the
// desktop's dialog is another process it cannot reach.
void setNativeFileDialogs (bool allowed) noexcept;
} // namespace talvery::ui
