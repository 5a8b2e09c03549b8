/*
 * Renders components headlessly with JUCE's software renderer and inspects the results through
 * pixel reads, channel-tolerant comparisons and ink bounds. A renderer subclass records the
 * characters and baseline positions of the glyphs a paint draws. matchesReference compares a
 * rendering with a reference PNG; on a mismatch it writes the actual image and a red-marked
 * difference image to the snapshot folder, and when TALVERY_UPDATE_SNAPSHOTS is "1" it rewrites
 * the reference instead. The remaining helpers drive JUCE's message queue one message at a time:
 * bounded delivery of posted messages, timed pumping, waiting for a condition and retrying
 * keyboard focus. A namespace-scope constant turns native file dialogs off once, during static
 * initialisation.
 */
#include "support/EditorHarness.h"

#include "editor/FileDialogs.h"

#include <cstdlib>

namespace juce
{
// JUCE's own single-step message dispatch (the modal loops that would expose it
// are off in plug-in builds).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace talvery::test
{
namespace
{
    // The pages' file dialogs are JUCE's own box in every editor test process,
    // whatever the desktop has: a test finds it among the desktop's windows,
    // fills it in and closes it, and no test ever starts zenity or kdialog.
    const bool ownFileDialogs = (ui::setNativeFileDialogs (false), true);
} // namespace

juce::Image paint (juce::Component& component, float scale)
{
    // Scaled, rounded and clamped to at least 1, so a zero-sized component still gets a valid
    // image; for example, width 100 at scale 1.5 gives 150.
    const auto w = juce::jmax (1, juce::roundToInt (static_cast<float> (component.getWidth()) * scale));
    const auto h = juce::jmax (1, juce::roundToInt (static_cast<float> (component.getHeight()) * scale));
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // The transform lets the component paint in its own unscaled coordinates while filling the
    // larger image.
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, true);
    return image;
}

juce::Colour pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

bool differs (juce::Colour a, juce::Colour b, int tolerance)
{
    // Channels are widened to int so the difference is signed; with tolerance 2, 100 against 103
    // differs but 100 against 102 does not.
    const auto channel = [tolerance] (juce::uint8 p, juce::uint8 q) { return std::abs (int (p) - int (q)) > tolerance; };
    return channel (a.getRed(), b.getRed()) || channel (a.getGreen(), b.getGreen())
        || channel (a.getBlue(), b.getBlue()) || channel (a.getAlpha(), b.getAlpha());
}

int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& predicate)
{
    int count = 0;
    // One BitmapData serves the whole scan instead of a lookup per pixel.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += predicate (data.getPixelColour (x, y)) ? 1 : 0;

    return count;
}

juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background, int tolerance)
{
    // Bounds start inverted so the first differing pixel sets all four; right stays -1 only when
    // no pixel differs.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            if (differs (data.getPixelColour (x, y), background, tolerance))
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
        }
    }

    // Inclusive right and bottom become exclusive by adding one; ink only at (3, 5) gives a 1×1
    // rectangle at (3, 5).
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

int countDifferences (const juce::Image& a, const juce::Image& b, int tolerance)
{
    // Images of different sizes count as wholly different: every pixel of `a`.
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();

    int count = 0;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += differs (da.getPixelColour (x, y), db.getPixelColour (x, y), tolerance) ? 1 : 0;

    return count;
}

juce::String withoutGlyphs (int length)
{
    // Code point 0x10fffd repeated `length` times.
    return juce::String::repeatedString (juce::String::charToString (0x10fffd), length);
}

namespace
{
// A software renderer that also writes down the characters of every glyph it
// draws. The interface typefaces number glyphs by character code; glyphs taken
// from the fallback face carry one extra high bit.
class TextRecorder final : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    // The base renderer takes the fill first; the run then ends, so drawnTexts splits text at
    // every colour or fill change.
    void setFill (const juce::FillType& fill) override
    {
        juce::LowLevelGraphicsSoftwareRenderer::setFill (fill);
        endRun();
    }

    void drawGlyph (int glyph, const juce::AffineTransform& transform) override
    {
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, transform);
        // Clears the two highest bits, dropping the fallback face's marker so the recorded
        // character is the plain code.
        const auto character = static_cast<juce::juce_wchar> (glyph & 0x3fffffff);
        current << juce::String::charToString (character);
        const auto font = getFont();
        // The transform's translation is where the glyph's baseline starts, in the coordinates the
        // paint used.
        glyphs.push_back ({ character, { transform.getTranslationX(), transform.getTranslationY() }, font.getHeight(),
                            font.getHorizontalScale() });
    }

    // Only non-empty runs are kept, so fill changes with no glyphs between them add nothing.
    void endRun()
    {
        if (current.isNotEmpty())
            runs.add (current);

        current.clear();
    }

    juce::StringArray runs;
    std::vector<DrawnGlyph> glyphs;

private:
    juce::String current;
};
} // namespace

juce::StringArray drawnTexts (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true,
                       juce::SoftwareImageType());
    // The recorder draws into a throwaway image of at least 1×1; only its records are returned.
    TextRecorder recorder (image);

    {
        juce::Graphics g (recorder);
        component.paintEntireComponent (g, true);
    }

    // The Graphics context is gone by now; this flushes the run still open after the last fill
    // change.
    recorder.endRun();
    return recorder.runs;
}

std::vector<DrawnGlyph> drawnGlyphs (juce::Component& component, bool children)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true,
                       juce::SoftwareImageType());
    TextRecorder recorder (image);

    {
        juce::Graphics g (recorder);

        if (children)
        {
            component.paintEntireComponent (g, true);
        }
        else
        {
            // Only the component's own two layers are painted; children are skipped.
            component.paint (g);
            component.paintOverChildren (g);
        }
    }

    return recorder.glyphs;
}

juce::Component* findById (juce::Component& root, const juce::String& id)
{
    // Pre-order depth-first: the root is checked before its children, the children in order, and
    // the first match is returned.
    if (root.getComponentID() == id)
        return &root;

    for (auto* child : root.getChildren())
        if (auto* found = findById (*child, id))
            return found;

    return nullptr;
}

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    // The old file is deleted first because FileOutputStream appends to an existing file.
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

::testing::AssertionResult matchesReference (const juce::Image& image, const juce::String& name)
{
    const juce::File reference = juce::File (TALVERY_EDITOR_REFERENCES).getChildFile (name + ".png");
    const juce::File output (TALVERY_SNAPSHOT_OUTPUT);

    // Update mode writes the reference and passes without comparing anything.
    if (const char* update = std::getenv ("TALVERY_UPDATE_SNAPSHOTS"); update != nullptr && juce::String (update) == "1")
    {
        if (! writePng (image, reference))
            return ::testing::AssertionFailure() << "could not write " << reference.getFullPathName();

        return ::testing::AssertionSuccess();
    }

    const auto actualFile = output.getChildFile (name + ".actual.png");

    // With no reference, the rendering is saved as the actual image so it can be inspected or
    // promoted.
    if (! reference.existsAsFile())
    {
        writePng (image, actualFile);
        return ::testing::AssertionFailure() << "no reference image " << reference.getFullPathName()
                                             << "; the rendering is in " << actualFile.getFullPathName()
                                             << " (TALVERY_UPDATE_SNAPSHOTS=1 writes references)";
    }

    // Both images are converted to ARGB so pixels compare alike whatever format the PNG decoded
    // to.
    const auto expected = juce::ImageFileFormat::loadFrom (reference).convertedToFormat (juce::Image::ARGB);
    const auto actual = image.convertedToFormat (juce::Image::ARGB);

    if (expected.getBounds() != actual.getBounds())
    {
        writePng (actual, actualFile);
        return ::testing::AssertionFailure() << name << ": size " << actual.getWidth() << " x " << actual.getHeight()
                                             << ", reference " << expected.getWidth() << " x " << expected.getHeight()
                                             << "; actual in " << actualFile.getFullPathName();
    }

    juce::Image difference (juce::Image::ARGB, actual.getWidth(), actual.getHeight(), true, juce::SoftwareImageType());
    int count = 0;

    for (int y = 0; y < actual.getHeight(); ++y)
    {
        for (int x = 0; x < actual.getWidth(); ++x)
        {
            const auto a = actual.getPixelAt (x, y);

            // Uses differs' default tolerance of 2 per channel.
            if (differs (a, expected.getPixelAt (x, y)))
            {
                ++count;
                difference.setPixelAt (x, y, juce::Colours::red);
            }
            else
            {
                // Matching pixels are faded to a quarter of their alpha so the red marks stand
                // out.
                difference.setPixelAt (x, y, a.withMultipliedAlpha (0.25f));
            }
        }
    }

    if (count == 0)
        return ::testing::AssertionSuccess();

    const auto differenceFile = output.getChildFile (name + ".difference.png");
    // Files are written only on a mismatch; a passing comparison leaves the output folder
    // untouched.
    writePng (actual, actualFile);
    writePng (difference, differenceFile);
    return ::testing::AssertionFailure() << name << ": " << count << " pixels differ from the reference; see "
                                         << actualFile.getFullPathName() << " and " << differenceFile.getFullPathName();
}

// The current skin is saved here and restored in the destructor, so nested instances unwind in
// reverse order.
ScopedSkin::ScopedSkin (int skin) : previous (ui::detail::selectedSkin)
{
    ui::detail::selectedSkin = skin;
}

ScopedSkin::~ScopedSkin()
{
    ui::detail::selectedSkin = previous;
}

void deliverMessages()
{
    // Stops once the queue is empty or after 1000 messages, so a message that keeps reposting
    // itself cannot hang the test.
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

void click (juce::Button& button)
{
    // The click is delivered through the message queue, so it runs only once the pending messages
    // are dispatched.
    button.triggerClick();
    deliverMessages();
}

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);

    // Sleeps 1 ms when nothing is pending rather than spinning.
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

bool pumpUntil (const std::function<bool()>& condition, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (! condition())
    {
        // On timeout the condition is tested once more, so a state reached by the last dispatched
        // message still counts.
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

bool giveFocus (juce::Component& window, juce::Component& c, bool orChild)
{
    // The retries are bounded by generousWaitMs; the final check reports whether focus ever
    // arrived.
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (generousWaitMs);
    while (! c.hasKeyboardFocus (orChild) && juce::Time::getMillisecondCounter() < end)
    {
        // Each attempt raises the window and grabs focus again, then pumps 25 ms so the window
        // system's focus events are delivered.
        window.toFront (true);
        c.grabKeyboardFocus();
        pumpMessages (25);
    }
    return c.hasKeyboardFocus (orChild);
}

} // namespace talvery::test
