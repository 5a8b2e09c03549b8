// The editor test harness itself: later editor tests rely on it failing when it should.
#include "support/EditorHarness.h"

#include <cstdlib>

namespace talvery::test
{
namespace
{
TEST (EditorHarness, ReferenceComparisonToleratesTwoPerChannelAndReportsMore)
{
    // The test is skipped only when TALVERY_UPDATE_SNAPSHOTS is exactly "1"; any other value, or
    // none, runs the comparison.
    if (const char* update = std::getenv ("TALVERY_UPDATE_SNAPSHOTS"); update != nullptr && juce::String (update) == "1")
        GTEST_SKIP() << "references are being rewritten";

    const auto name = juce::String ("control-sheet-granat");
    auto image = juce::ImageFileFormat::loadFrom (juce::File (TALVERY_EDITOR_REFERENCES).getChildFile (name + ".png"))
                     .convertedToFormat (juce::Image::ARGB);
    ASSERT_TRUE (image.isValid());
    // The image loaded from the file may share its pixel data, so it is made unique before
    // setPixelAt writes to it.
    image.duplicateIfShared();

    const auto original = image.getPixelAt (40, 40);
    // Each shift starts again from the saved original pixel, so the second edit is 3 off the
    // reference rather than 2 + 3.
    const auto shifted = [&] (int by)
    {
        return juce::Colour (original.getRed(), static_cast<juce::uint8> (original.getGreen() + by), original.getBlue(),
                             original.getAlpha());
    };

    image.setPixelAt (40, 40, shifted (2));
    EXPECT_TRUE (matchesReference (image, name));

    // Outputs left by an earlier run are deleted first, so the existence checks below prove that
    // this failing comparison wrote them.
    const juce::File output (TALVERY_SNAPSHOT_OUTPUT);
    output.getChildFile (name + ".actual.png").deleteFile();
    output.getChildFile (name + ".difference.png").deleteFile();

    image.setPixelAt (40, 40, shifted (3));
    const auto result = matchesReference (image, name);
    EXPECT_FALSE (result);
    // Only the pixel at (40, 40) was changed, so the message counts exactly one differing pixel,
    // and the difference image marks that pixel red.
    EXPECT_TRUE (juce::String (result.message()).contains ("1 pixels differ"));
    EXPECT_TRUE (output.getChildFile (name + ".actual.png").existsAsFile());
    const auto difference = juce::ImageFileFormat::loadFrom (output.getChildFile (name + ".difference.png"));
    ASSERT_TRUE (difference.isValid());
    EXPECT_EQ (difference.getPixelAt (40, 40), juce::Colours::red);

    // A different size is a mismatch too.
    EXPECT_FALSE (matchesReference (image.rescaled (100, 100), name));
}

// findById searches depth first: inner, under box, is found before other, a later child of root
// that has the same ID.
TEST (EditorHarness, FindsComponentsByIdDepthFirstAndPaintsAtAScale)
{
    juce::Component root, box, inner, other;
    root.addChildComponent (box);
    box.addChildComponent (inner);
    root.addChildComponent (other);
    inner.setComponentID ("ui.pitch.mode");
    other.setComponentID ("ui.pitch.mode");
    box.setComponentID ("ui.module");

    EXPECT_EQ (findById (root, "ui.pitch.mode"), &inner);
    EXPECT_EQ (findById (root, "ui.module"), &box);
    EXPECT_EQ (findById (root, "ui.missing"), nullptr);

    struct Filled : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::orange); }
    } filled;
    filled.setSize (30, 20);
    // At a scale of 2 the 30 x 20 component paints into 60 x 40 pixels; the corner pixel and the
    // full count of 2400 show that the fill covers the whole scaled image.
    const auto image = paint (filled, 2.0f);
    EXPECT_EQ (image.getWidth(), 60);
    EXPECT_EQ (image.getHeight(), 40);
    EXPECT_EQ (pixel (image, 59, 39), juce::Colours::orange);
    EXPECT_EQ (countPixels (image, [] (juce::Colour c) { return c == juce::Colours::orange; }), 60 * 40);
}
} // namespace
} // namespace talvery::test
