/*
 * Holds the interface's shared styling. Skins are palettes chosen by a process-wide skin number;
 * they are stored as a key in a small text file and re-applied to a component tree by translating
 * explicit colours from the old palette to the new. Fonts wrap the embedded interface faces in
 * GlyphFallbackTypeface. It splits text into runs by which face has each character, tags fallback
 * glyph numbers with the face index in their top bits and scales fallback outlines to the
 * primary's em. System fallback faces are found, memory-mapped and inspected once per process on
 * first need, through SystemFace. Look is the LookAndFeel whose drawing reads the selected palette
 * on every call.
 */
#include "editor/Style.h"

#include "core/FileReading.h"
#include "core/JsonFiles.h"

#include <TalveryFonts.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace talvery::ui
{
namespace detail
{
    // The skin number that every colour lookup reads. Out-of-range values fall back to granat
    // through skinOf.
    std::int32_t selectedSkin = 0;
} // namespace detail

namespace
{
// The framework colour ids a component may carry as explicit colours and that a
// skin change translates, in translation order.
constexpr std::array<int, 31> explicitSkinColourIds {
    juce::TextButton::buttonColourId,
    juce::TextButton::buttonOnColourId,
    juce::TextButton::textColourOnId,
    juce::TextButton::textColourOffId,
    juce::ToggleButton::textColourId,
    juce::ToggleButton::tickColourId,
    juce::ToggleButton::tickDisabledColourId,
    juce::Label::backgroundColourId,
    juce::Label::textColourId,
    juce::Label::outlineColourId,
    juce::Label::textWhenEditingColourId,
    juce::TextEditor::backgroundColourId,
    juce::TextEditor::textColourId,
    juce::TextEditor::outlineColourId,
    juce::TextEditor::focusedOutlineColourId,
    juce::TextEditor::highlightColourId,
    juce::TextEditor::highlightedTextColourId,
    juce::ComboBox::backgroundColourId,
    juce::ComboBox::textColourId,
    juce::ComboBox::outlineColourId,
    juce::ComboBox::arrowColourId,
    juce::Slider::textBoxTextColourId,
    juce::Slider::textBoxBackgroundColourId,
    juce::Slider::textBoxOutlineColourId,
    juce::Slider::textBoxHighlightColourId,
    juce::ListBox::backgroundColourId,
    juce::ListBox::textColourId,
    juce::ScrollBar::backgroundColourId,
    juce::ScrollBar::thumbColourId,
    juce::ResizableWindow::backgroundColourId,
    juce::DocumentWindow::textColourId,
};

// Palettes hold 24-bit RGB; this adds full opacity.
juce::Colour opaque (std::uint32_t rgb) noexcept { return juce::Colour (0xff000000u | rgb); }

juce::Colour mix (juce::Colour a, juce::Colour b, float t) { return a.interpolatedWith (b, t); }

// Clamps to 0..1 and maps NaN and infinities to 0.
float unit (float v) noexcept { return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f; }

bool isPrototype() noexcept { return skinOf (detail::selectedSkin) == SkinId::prototype; }

// A missing property reads as false.
bool flag (const juce::Component& c, const juce::Identifier& name)
{
    return static_cast<bool> (c.getProperties().getWithDefault (name, false));
}

// Component property names that the Look checks to pick a button, slider or label style.
const juce::Identifier quietProperty { "quiet" };
const juce::Identifier primaryActionProperty { "primaryAction" };
const juce::Identifier pageTabProperty { "pageTab" };
const juce::Identifier fontSizeProperty { "fontSize" };
const juce::Identifier browsePresetProperty { "browsePreset" };
const juce::Identifier obsidianProperty { "obsidian" };
const juce::Identifier largeReadoutProperty { "largeReadout" };

// Recursively rewrites explicit colours. Each colour whose RGB equals a role of the old palette
// becomes the same role of the new palette with its own alpha kept. Colours found in no role are
// left as they are.
void updateExplicitColours (juce::Component& component, const SkinPalette& from, const SkinPalette& to)
{
    // Explicit colours are the component's "jcclr_<hex id>" properties: scanning the
    // few properties a component has beats 31 look-ups by name.
    std::array<std::pair<size_t, juce::uint32>, explicitSkinColourIds.size()> found;
    size_t count = 0;
    const auto& properties = component.getProperties();

    for (int i = 0; i < properties.size(); ++i)
    {
        const auto name = properties.getName (i).toString();

        if (! name.startsWith ("jcclr_"))
            continue;

        // Skips the six characters of "jcclr_" and reads the rest as a hex colour id.
        const auto id = name.substring (6).getHexValue32();
        const auto at = std::find (explicitSkinColourIds.begin(), explicitSkinColourIds.end(), id);

        if (at != explicitSkinColourIds.end())
            found[count++] = { static_cast<size_t> (at - explicitSkinColourIds.begin()),
                               static_cast<juce::uint32> (static_cast<int> (properties.getValueAt (i))) };
    }

    // Sorting by position in explicitSkinColourIds applies the colours in that list's order,
    // whatever order the properties come in.
    std::sort (found.begin(), found.begin() + static_cast<std::ptrdiff_t> (count));

    for (size_t n = 0; n < count; ++n)
    {
        const auto [index, argb] = found[n];
        const auto rgb = argb & 0x00ffffffu;

        // The first matching role wins, so when two roles share an RGB, the lower-numbered one
        // decides the new colour.
        for (size_t k = 0; k < from.colours.size(); ++k)
        {
            if (from.colours[k] == rgb)
            {
                // Example: alpha 0x80 over old role 4 becomes alpha 0x80 over the new palette's
                // role 4.
                component.setColour (explicitSkinColourIds[index], juce::Colour ((argb & 0xff000000u) | to.colours[k]));
                break;
            }
        }
    }

    // Text already in a field keeps its own colours, so refreshTextField recolours it and its
    // placeholder.
    if (auto* editor = dynamic_cast<juce::TextEditor*> (&component))
        refreshTextField (*editor);

    // Children are translated after their parent, with the same two palettes.
    for (auto* child : component.getChildren())
        updateExplicitColours (*child, from, to);
}

//==============================================================================
// Fonts. JUCE 7.0.5 draws text glyph by glyph through FreeType with no per-glyph
// fallback, so a character the interface font lacks (Open Sans has Latin,
// Greek and Cyrillic; names and lines the user types may hold symbols, arrows,
// other scripts, Chinese, Japanese or Korean) would draw as the font's empty
// ".notdef". GlyphFallbackTypeface takes such glyphs from the first fallback
// face that has them (DejaVu Sans, then a CJK face), scaled to the same em size
// and sharing the baseline.

struct FaceFacts
{
    // The characters the face has: below U+10000 one bit each (text layout asks
    // for every character, and a CJK face has tens of thousands), above it sorted.
    std::vector<std::uint64_t> basicPlane = std::vector<std::uint64_t> (0x10000 / 64);
    std::vector<juce::juce_wchar> beyondBasicPlane;
    float emPerHeight = 0.0f; // one em in JUCE's height-normalised units

    // Example: 'A' (0x41) is bit 1 of word 1, since 0x41 >> 6 = 1 and 0x41 & 63 = 1. Characters
    // above the basic plane need beyondBasicPlane sorted, which inspectFace ensures.
    bool covers (juce::juce_wchar c) const
    {
        const auto code = static_cast<std::uint32_t> (c);

        if (code < 0x10000)
            return ((basicPlane[code >> 6] >> (code & 63)) & 1) != 0;

        return std::binary_search (beyondBasicPlane.begin(), beyondBasicPlane.end(), c);
    }
};

// Lists every character the face maps to a glyph, using its own FreeType library instance, which
// is released before returning. If FreeType cannot start or cannot open the data, the result has
// no characters and emPerHeight 0, which callers treat as unusable.
FaceFacts inspectFace (const void* data, size_t size)
{
    FaceFacts facts;
    FT_Library library = nullptr;

    if (FT_Init_FreeType (&library) != 0)
        return facts;

    FT_Face face = nullptr;

    // A collection (.ttc) gives its first face, as JUCE's loader does.
    if (FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), static_cast<FT_Long> (size), 0, &face) == 0)
    {
        FT_UInt glyph = 0;

        // FreeType ends the character map walk by reporting glyph index 0.
        for (auto c = FT_Get_First_Char (face, &glyph); glyph != 0; c = FT_Get_Next_Char (face, c, &glyph))
        {
            if (c < 0x10000)
                facts.basicPlane[c >> 6] |= std::uint64_t { 1 } << (c & 63);
            else
                facts.beyondBasicPlane.push_back (static_cast<juce::juce_wchar> (c));
        }

        std::sort (facts.beyondBasicPlane.begin(), facts.beyondBasicPlane.end());
        // The same normalisation JUCE's FreeType typeface applies to outlines.
        const auto height = static_cast<float> (face->ascender - face->descender);

        if (height > 0.0f)
            facts.emPerHeight = static_cast<float> (face->units_per_EM) / height;

        FT_Done_Face (face);
    }

    FT_Done_FreeType (library);
    return facts;
}

// Tries the exact debianFolder place under /usr/share/fonts first. Failing that, it searches both
// font roots recursively by file name and takes the first match; if nothing matches, it returns an
// empty File.
juce::File findSystemFont (const juce::String& debianFolder, const juce::String& fileName)
{
    const auto debianPlace = juce::File ("/usr/share/fonts").getChildFile (debianFolder).getChildFile (fileName);

    if (debianPlace.existsAsFile())
        return debianPlace;

    for (const auto* folder : { "/usr/share/fonts", "/usr/local/share/fonts" })
    {
        const auto found = juce::File (folder).findChildFiles (juce::File::findFiles, true, fileName);

        if (! found.isEmpty())
            return found.getFirst();
    }

    return {};
}

// A font file mapped through the checked open (a regular file, never a block
// on a FIFO; the largest, whole CJK collections, stay under 64 MiB). JUCE's
// typeface keeps its own copy, so the megabytes are not read into another.
class MappedFont
{
public:
    // Leaves data() null when the open fails, the file is empty or the file exceeds 64 MiB.
    // Otherwise maps the whole file read-only and private through the descriptor that `in` holds.
    explicit MappedFont (const juce::File& file) : in (file)
    {
        const auto size = in.sizeAtOpen();

        if (! in.isOpen() || size <= 0 || size > (std::int64_t { 64 } << 20))
            return;

        if (auto* mapped = mmap (nullptr, static_cast<size_t> (size), PROT_READ, MAP_PRIVATE, in.fileDescriptor(), 0);
            mapped != MAP_FAILED)
        {
            address = mapped;
            bytes = static_cast<size_t> (size);
        }
    }

    // Unmaps only a mapping that succeeded. `in` closes its descriptor afterwards, as members are
    // destroyed after this body.
    ~MappedFont()
    {
        if (address != nullptr)
            munmap (address, bytes);
    }

    MappedFont (const MappedFont&) = delete;
    MappedFont& operator= (const MappedFont&) = delete;

    const void* data() const noexcept { return address; }
    size_t size() const noexcept { return bytes; }

private:
    files::ReadOnlyFile in;
    void* address = nullptr;
    size_t bytes = 0;
};

// An installed font file, read the first time a character asks for it: the CJK
// face is megabytes, and most sessions never draw a glyph from it. Its first
// installed candidate is the face.
class SystemFace
{
public:
    struct Place
    {
        const char* debianFolder; // under /usr/share/fonts
        const char* fileName;
    };

    // Candidates are tried in the order given; the first one that is found and readable becomes
    // the face.
    explicit SystemFace (std::vector<Place> candidates) : places (std::move (candidates)) {}

    // Loads on the first question, so a fallback is opened only when a character reaches it.
    bool covers (juce::juce_wchar c)
    {
        load();
        return typeface != nullptr && coverage.covers (c);
    }

    // Null when no candidate is installed.
    juce::Typeface* face()
    {
        load();
        return typeface.get();
    }

    float emPerHeight() const noexcept { return coverage.emPerHeight; }

private:
    // Once loaded reads true, this returns without locking. call_once lets one thread do the first
    // load while the others wait. The release store after the search pairs with the acquire load
    // here, so a thread that sees true also sees typeface and coverage.
    void load()
    {
        if (loaded.load (std::memory_order_acquire))
            return;

        std::call_once (loading, [this]
        {
            for (const auto& place : places)
            {
                // The mapping lasts one iteration only; the typeface made from it keeps its own
                // copy, as the MappedFont comment says.
                const MappedFont data (findSystemFont (place.debianFolder, place.fileName));

                if (data.data() == nullptr)
                    continue;

                auto facts = inspectFace (data.data(), data.size());

                // A file FreeType cannot open, or one with no usable line height, is skipped and
                // the next candidate is tried.
                if (facts.emPerHeight <= 0.0f)
                    continue;

                typeface = juce::Typeface::createSystemTypefaceFor (data.data(), data.size());
                coverage = std::move (facts);
                break;
            }

            // Set even when no candidate worked, so a missing face is searched for only once and
            // face() then stays null.
            loaded.store (true, std::memory_order_release);
        });
    }

    const std::vector<Place> places;
    std::once_flag loading;
    std::atomic<bool> loaded { false };
    juce::Typeface::Ptr typeface;
    FaceFacts coverage;
};

// Presents one typeface to JUCE while drawing each character from the first face that has it. It
// measures and positions glyphs run by run, tags fallback glyph numbers with the face's index, and
// turns tagged numbers back into scaled fallback outlines.
class GlyphFallbackTypeface final : public juce::Typeface
{
public:
    // `primaryWidth` scales the primary face horizontally (1 draws it as designed).
    GlyphFallbackTypeface (juce::Typeface::Ptr primaryFace, FaceFacts primaryFacts, float primaryWidth,
                           std::vector<std::shared_ptr<SystemFace>> fallbackFaces)
        : juce::Typeface (primaryFace->getName(), primaryFace->getStyle()),
          primary (std::move (primaryFace)),
          primaryCoverage (std::move (primaryFacts)),
          width (primaryWidth),
          fallbacks (std::move (fallbackFaces))
    {
        // A primary with no line height would make emScaleOf 0 and shrink fallback glyphs to
        // nothing. The fallbacks are dropped instead, and every character goes to the primary.
        if (primaryCoverage.emPerHeight <= 0.0f)
            fallbacks.clear();
    }

    // Vertical metrics always come from the primary, so a line's height does not depend on which
    // faces its text mixes.
    float getAscent() const override { return primary->getAscent(); }
    float getDescent() const override { return primary->getDescent(); }
    float getHeightToPointsFactor() const override { return primary->getHeightToPointsFactor(); }

    float getStringWidth (const juce::String& text) override
    {
        float total = 0.0f;
        forEachRun (text, [&] (int face, const juce::String& run, bool)
                    { total += typefaceOf (face).getStringWidth (run) * advanceScaleOf (face); });
        return total;
    }

    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& offsets) override
    {
        float x = 0.0f;
        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        // Offsets hold one more entry than glyphs: a leading 0, then the right edge of each glyph.
        offsets.add (0.0f);

        forEachRun (text, [&] (int face, const juce::String& run, bool whole)
        {
            // A text wholly in the primary face goes straight to the primary, whose kerning and
            // glyph numbers then stand unchanged.
            if (whole && face == 0)
            {
                // The primary face's own answer, which starts with its own 0.
                offsets.removeLast();
                primary->getGlyphPositions (text, glyphs, offsets);

                // Only the positions are narrowed here; the outlines get the same narrowing in
                // getOutlineForGlyph and getEdgeTableForGlyph.
                if (width != 1.0f)
                    for (auto& offset : offsets)
                        offset *= width;

                return;
            }

            runGlyphs.clearQuick();
            runOffsets.clearQuick();
            const float scale = advanceScaleOf (face);
            typefaceOf (face).getGlyphPositions (run, runGlyphs, runOffsets);

            for (int i = 0; i < runGlyphs.size(); ++i)
            {
                // Tags the glyph with its face in bits 24 and up; glyph 0x1234 from face 2 becomes
                // 0x02001234. Face 0 adds nothing.
                glyphs.add (runGlyphs[i] | (face << faceShift));
                // runOffsets[0] is the run's own 0, so entry i + 1 is glyph i's right edge; adding
                // x places the run after those before it.
                offsets.add (x + runOffsets[i + 1] * scale);
            }

            // The run's last offset is its full advance, which moves x to where the next run
            // starts.
            x += runOffsets.getLast() * scale;
        });
    }

    bool getOutlineForGlyph (int glyph, juce::Path& path) override
    {
        const int face = glyph >> faceShift;

        if (face == 0)
        {
            // Face 0 glyph numbers carry no tag, so they go to the primary unchanged.
            if (! primary->getOutlineForGlyph (glyph, path))
                return false;

            if (width != 1.0f)
                path.applyTransform (juce::AffineTransform::scale (width, 1.0f));

            return true;
        }

        // JUCE takes fonts of one name, style and height for one another (its
        // glyph cache, a glyph run's drawing), so a glyph may come from another
        // typeface of this name whose fallback was loaded where ours was not.
        if (face > static_cast<int> (fallbacks.size()))
            return false;

        // face() loads the fallback if needed, and returns null when none of its candidates is
        // installed.
        auto* fallback = fallbacks[static_cast<size_t> (face - 1)]->face();

        if (fallback == nullptr || ! fallback->getOutlineForGlyph (glyph & characterMask, path))
            return false;

        // Brings the fallback's outline to the primary's em size, with the baseline kept at y = 0.
        path.applyTransform (juce::AffineTransform::scale (emScaleOf (face)));
        return true;
    }

    juce::EdgeTable* getEdgeTableForGlyph (int glyph, const juce::AffineTransform& transform, float fontHeight) override
    {
        // Primary glyphs have the horizontal narrowing folded into the caller's transform, and the
        // primary builds the table.
        if ((glyph >> faceShift) == 0)
            return primary->getEdgeTableForGlyph (glyph, juce::AffineTransform::scale (width, 1.0f).followedBy (transform),
                                                  fontHeight);

        juce::Path path;

        // A glyph with no outline, such as a space, gets no edge table.
        if (! getOutlineForGlyph (glyph, path) || path.isEmpty())
            return nullptr;

        // A new table over the transformed outline's bounds, widened by one pixel on each side
        // horizontally.
        return new juce::EdgeTable (path.getBoundsTransformed (transform).getSmallestIntegerContainer().expanded (1, 0),
                                    path, transform);
    }

private:
    // JUCE's FreeType glyph numbers are character codes (at most 0x10FFFF); the
    // bits above them number the face, 0 being the primary.
    static constexpr int faceShift = 24;
    // 0x00FFFFFF, which holds any character code up to 0x10FFFF.
    static constexpr int characterMask = (1 << faceShift) - 1;

    // The first face that has the character; the primary (its .notdef) when none has.
    int faceOf (juce::juce_wchar c) const
    {
        // The primary is checked first, then the fallbacks in list order. The first fallback loads
        // on the first character the primary lacks; the second loads only when the first also
        // lacks one.
        if (primaryCoverage.covers (c))
            return 0;

        for (size_t i = 0; i < fallbacks.size(); ++i)
            if (fallbacks[i]->covers (c))
                return static_cast<int> (i) + 1;

        return 0;
    }

    // A face that faceOf has chosen (so it is loaded).
    juce::Typeface& typefaceOf (int face) const
    {
        // Called only with faces that faceOf returned, and a fallback covers a character only once
        // its typeface is loaded and non-null.
        return face == 0 ? *primary : *fallbacks[static_cast<size_t> (face - 1)]->face();
    }

    // A fallback face is drawn at the primary's em size.
    float emScaleOf (int face) const
    {
        // Example: a primary emPerHeight of 0.73 and a fallback's of 0.85 give 0.73 / 0.85 ≈ 0.86,
        // so the fallback's outline, normalised to its own line height, shrinks to the primary's
        // em.
        return face == 0 ? 1.0f : primaryCoverage.emPerHeight / fallbacks[static_cast<size_t> (face - 1)]->emPerHeight();
    }

    float advanceScaleOf (int face) const { return face == 0 ? width : emScaleOf (face); }

    // Calls visit (face, run, whole) for each run of characters from one face,
    // in order; runs keep that face's kerning. A text from one face is its own
    // run, `whole`, and is not copied.
    template <typename Visit>
    void forEachRun (const juce::String& text, Visit&& visit) const
    {
        // Each pass takes the longest run of characters that all map to one face.
        for (auto t = text.getCharPointer(); ! t.isEmpty();)
        {
            const auto runStart = t;
            const int face = faceOf (*t);

            do
                ++t;
            while (! t.isEmpty() && faceOf (*t) == face);

            // Only a single run spanning the whole string is passed as the original; any other run
            // is copied into a new String.
            if (runStart == text.getCharPointer() && t.isEmpty())
                visit (face, text, true);
            else
                visit (face, juce::String (runStart, t), false);
        }
    }

    juce::Typeface::Ptr primary;
    FaceFacts primaryCoverage;
    float width;
    std::vector<std::shared_ptr<SystemFace>> fallbacks;
};

juce::Typeface::Ptr makeTypeface (const void* data, size_t size, float width,
                                  std::vector<std::shared_ptr<SystemFace>> fallbacks)
{
    // The coverage and metrics come from the same embedded bytes as the primary face.
    return new GlyphFallbackTypeface (juce::Typeface::createSystemTypefaceFor (data, size), inspectFace (data, size),
                                      width, std::move (fallbacks));
}

// The window's boxes are sized for Segoe UI. Open Sans, the humanist sans that
// stands in for it, runs about 3 % wider: its average Latin advance is 960 units
// over a line height (ascender to descender) of 2789, Segoe UI's 908 over 2724
// (Bold: 1030 against 973). The interface faces are narrowed by that ratio so
// a text takes Segoe UI's width ("D#" fits a 16-unit note button at height 16).
constexpr float segoeRegularWidth = (908.0f / 2724.0f) / (960.0f / 2789.0f);
// The ratios come to about 0.968 for regular and 0.967 for bold, so lines draw a little over 3 %
// narrower.
constexpr float segoeBoldWidth = (973.0f / 2724.0f) / (1030.0f / 2789.0f);
} // namespace

// The interface typefaces, shared by every look of the process. Held through
// SharedResourcePointer so they die with the last look rather than at static
// destruction (after JUCE's leak detector has run).
class Typefaces
{
public:
    // Both weights share one CJK SystemFace, so its file is read at most once. Each weight first
    // tries its own file from dejaVu(), then the CJK face.
    Typefaces()
        : cjk (std::make_shared<SystemFace> (std::vector<SystemFace::Place> {
              { "truetype/wqy", "wqy-microhei.ttc" }, { "opentype/noto", "NotoSansCJK-Regular.ttc" } })),
          regular (makeTypeface (TalveryFonts::OpenSansRegular_ttf,
                                 static_cast<size_t> (TalveryFonts::OpenSansRegular_ttfSize), segoeRegularWidth,
                                 { dejaVu ("DejaVuSans.ttf"), cjk })),
          bold (makeTypeface (TalveryFonts::OpenSansBold_ttf, static_cast<size_t> (TalveryFonts::OpenSansBold_ttfSize),
                              segoeBoldWidth, { dejaVu ("DejaVuSans-Bold.ttf"), cjk }))
    {
    }

    // Chinese, Japanese and Korean in one face for both weights (WenQuanYi Micro
    // Hei has no bold), read once.
    const std::shared_ptr<SystemFace> cjk;
    const juce::Typeface::Ptr regular, bold;

private:
    static std::shared_ptr<SystemFace> dejaVu (const char* fileName)
    {
        // Makes a new SystemFace for the one file name in the truetype/dejavu folder.
        return std::make_shared<SystemFace> (std::vector<SystemFace::Place> { { "truetype/dejavu", fileName } });
    }
};

//==============================================================================
SkinId skinOf (int skinNumber) noexcept
{
    // Any number outside 0..skinCount − 1 maps to granat.
    return (skinNumber >= 0 && skinNumber < skinCount) ? static_cast<SkinId> (skinNumber) : SkinId::granat;
}

const SkinPalette& paletteOf (int skinNumber) noexcept
{
    // Always in range, because skinOf returns only valid ids.
    return skinPalettes[static_cast<size_t> (skinOf (skinNumber))];
}

const SkinPalette& selectedPalette() noexcept { return paletteOf (detail::selectedSkin); }

juce::Colour skinColour (int role) noexcept
{
    // Roles outside 0..10 are clamped to the nearest end.
    return opaque (selectedPalette().colours[static_cast<size_t> (juce::jlimit (0, 10, role))]);
}

juce::Colour blue() { return skinColour (7); }
juce::Colour violet() { return skinColour (8); }
juce::Colour amber() { return skinColour (9); }

void refreshComponentSkin (juce::Component& root, SkinId previous)
{
    const auto& from = paletteOf (static_cast<int> (previous));
    const auto& to = selectedPalette();

    // Compares palette addresses, so a change that lands on the same palette skips the colour
    // translation but still notifies the tree.
    if (&from != &to)
        updateExplicitColours (root, from, to);

    // JUCE calls lookAndFeelChanged on the root and all its children, so everything redraws with
    // the Look's current colours.
    root.sendLookAndFeelChange();
}

void refreshTextField (juce::TextEditor& editor)
{
    const auto placeholder = editor.getTextToShowWhenEmpty();

    // A placeholder is re-set in role 6 only if the field has one.
    if (placeholder.isNotEmpty())
        editor.setTextToShowWhenEmpty (placeholder, skinColour (6));

    // Recolours the text already in the field with its current text colour.
    editor.applyColourToAllText (editor.findColour (juce::TextEditor::textColourId), false);
}

//==============================================================================
juce::File skinPreferenceFile()
{
    // Gives the same path on every call. The folder need not exist yet; saveSkinPreference creates
    // it.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("qeb.voice.foundation.m00")
        .getChildFile ("appearance-skin.txt");
}

SkinId skinFromKey (const juce::String& key)
{
    // Exact, case-sensitive match against each palette's key; any unknown key gives granat.
    for (int i = 0; i < skinCount; ++i)
        if (key == skinPalettes[static_cast<size_t> (i)].key)
            return static_cast<SkinId> (i);

    return SkinId::granat;
}

SkinId loadSkinPreference (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // Reads at most 128 bytes; any read result other than ok gives granat.
    if (files::readBytes (file, 128, bytes) != files::Read::ok)
        return SkinId::granat;

    // The decoding JUCE's whole-file loader used (byte-order marks, UTF-16).
    return skinFromKey (juce::String::createStringFromData (bytes.getData(), static_cast<int> (bytes.getSize())).trim());
}

juce::Result saveSkinPreference (const juce::File& file, SkinId skin)
{
    // An empty path counts as success without writing anything.
    if (file.getFullPathName().isEmpty())
        return juce::Result::ok();

    // A failure to create the folder is returned as it came.
    if (const auto folder = file.getParentDirectory().createDirectory(); folder.failed())
        return folder;

    const auto failure = juce::Result::fail ("Could not save the skin preference.");

    // Whatever stands at the path (a folder, say) is never replaced by the write.
    if (file.isDirectory())
        return failure;

    // Written beside the target, checked on disk and moved over it, so a failed
    // or short write (a full disk) keeps the old file.
    const auto text = juce::String (paletteOf (static_cast<int> (skin)).key) + "\r\n";
    return json::replaceWithText (file, text) ? juce::Result::ok() : failure;
}

//==============================================================================
juce::String generalNumber (double value)
{
    // NaN and infinities use JUCE's own conversion.
    if (! std::isfinite (value))
        return juce::String (value);
    const double magnitude = std::abs (value);
    // Up to six significant digits for magnitudes of at least 1, six decimals below that. Example:
    // 123.456789 has 3 integer digits and prints "123.457". 2.50 prints "2.5", and 0.0001234
    // prints "0.000123".
    const int integerDigits = magnitude >= 1.0 ? static_cast<int> (std::floor (std::log10 (magnitude))) + 1 : 1;
    auto text = juce::String (value, std::max (0, 6 - integerDigits));
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    // A tiny negative value rounds to "-0.000000", which trims down to "-0"; that result is shown
    // as "0".
    return text == "-0" ? juce::String ("0") : text;
}

juce::Font font (float height, bool bold)
{
    const juce::SharedResourcePointer<Typefaces> typefaces;
    // Heights below 15 are raised to 15. The local pointer creates the shared Typefaces if no
    // other holder keeps them alive, and the returned Font holds its own reference to its
    // typeface.
    return juce::Font (bold ? typefaces->bold : typefaces->regular).withHeight (juce::jmax (height, 15.0f));
}

void layOutLine (juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text,
                 juce::Rectangle<float> area, juce::Justification justification)
{
    // Lays the text as one line, cut with an ellipsis at the area's width, then justifies the
    // glyphs into the area.
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, area.getWidth(), true);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          justification);
}

std::function<void (const juce::String&, juce::Rectangle<float>, bool)> detail::textDrawn;

void text (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float size,
           juce::Colour colour, juce::Justification justification)
{
    g.setFont (font (size, false));
    g.setColour (colour);
    g.drawText (text, area, justification, true);

    // The line is laid out a second time only when an observer is set.
    if (detail::textDrawn)
    {
        // The same layout the line was drawn with: whole when every character stayed.
        juce::GlyphArrangement glyphs;
        layOutLine (glyphs, g.getCurrentFont(), text, area, justification);
        juce::String shown;

        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            shown += juce::String::charToString (glyphs.getGlyph (i).getCharacter());

        // The third argument is false when the line was cut short or lost characters.
        detail::textDrawn (text, area, shown == text);
    }
}

// Draws four layers: a shadow 3 units below, and a body graded from role 2 (a fixed colour for the
// prototype skin) at top left to role 1 at bottom right. Then a 1-unit role-4 border inset by half
// a unit, and a faint accent bar 2 units wide near the left edge.
void surface (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour accent, float radius)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    g.setColour (juce::Colours::black.withAlpha (0.28f));
    g.fillRoundedRectangle (area.translated (0.0f, 3.0f), radius);

    const auto top = isPrototype() ? juce::Colour (0xff182b33) : skinColour (2);
    g.setGradientFill (juce::ColourGradient (top, x, y, skinColour (1), x + w, y + h, false));
    g.fillRoundedRectangle (area, radius);

    g.setColour (skinColour (4));
    g.drawRoundedRectangle ({ x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f) }, radius, 1.0f);

    g.setColour (accent.withAlpha (0.25f));
    g.fillRoundedRectangle ({ x + 1.0f, y + 3.0f, 2.0f, juce::jmax (h - 6.0f, 0.0f) }, 1.0f);
}

void voiceInfinity (juce::Graphics& g, juce::Rectangle<float> area, double phase, int motion, float level)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto cx = x + w / 2.0f, cy = y + h / 2.0f;
    const auto pointAt = [&] (double t)
    {
        // A figure eight: x follows sin t and y follows sin 2t, spanning 92 % of the width and 68
        // % of the height.
        return juce::Point<float> (cx + 0.46f * w * static_cast<float> (std::sin (t)),
                                   cy + 0.34f * h * static_cast<float> (std::sin (2.0 * t)));
    };

    juce::Path path;
    path.startNewSubPath (cx, cy);

    // 144 segments over 0..2π. The start at the centre is also the point for t = 0 and t = 2π.
    for (int i = 1; i <= 144; ++i)
        path.lineTo (pointAt (i * juce::MathConstants<double>::twoPi / 144.0));

    path.closeSubPath();

    const auto c7 = skinColour (7), c8 = skinColour (8);
    g.setGradientFill (juce::ColourGradient (c7.withAlpha (unit (0.15f + 0.2f * level)), x, y,
                                             c8.withAlpha (0.4f), x + w, y + h, false));
    g.strokePath (path, juce::PathStrokeType (1.2f));

    // The three moving marks are drawn only at motion 0.
    if (motion != 0)
        return;

    const double q = 0.42 * phase;
    const juce::Colour marks[] { c7.withAlpha (0.75f), c8.withAlpha (0.75f), c7.withAlpha (0.75f) };

    for (int k = 0; k < 3; ++k)
    {
        // Three marks 2π / 3 apart (2.0944 rad), moving 0.42 rad along the curve per unit of
        // phase.
        const auto p = pointAt (q + k * 2.0944);
        g.setColour (marks[k]);
        g.fillRoundedRectangle (p.x - 2.5f, p.y - 1.0f, 5.0f, 2.0f, 1.0f);
    }
}

void keepCursorVisible (juce::Slider& slider)
{
    slider.setVelocityBasedMode (false);
    // The fourth argument false stops a modifier key from switching the slider into velocity mode.
    slider.setVelocityModeParameters (1.0, 1, 0.0, false, juce::ModifierKeys::ctrlAltCommandModifiers);
    slider.setPopupMenuEnabled (false);
}

//==============================================================================
namespace
{
// Every slider's value box: the wheel over it never changes a value; inside a
// scrolling page it scrolls the page. Assistive technology sees only the slider.
class SliderValueLabel final : public juce::Label
{
public:
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override
    {
        // Outside a viewport the wheel is swallowed. Inside one, the base handler passes it on, so
        // the page scrolls.
        if (findParentComponentOfClass<juce::Viewport>() != nullptr)
            juce::Label::mouseWheelMove (event, wheel);
    }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::ignored);
    }
};
} // namespace

Look::Look()
{
    // Takes the colours of the skin selected at construction; refreshSkinColours has to run again
    // after a skin change.
    refreshSkinColours();
}

Look::~Look() = default;

void Look::refreshSkinColours()
{
    const auto c = [] (int role) { return skinColour (role); };
    const bool prototype = isPrototype();

    // The prototype skin uses JUCE's dark scheme; any other skin fills the scheme's nine entries
    // from palette roles.
    if (prototype)
        setColourScheme (getDarkColourScheme());
    else
        setColourScheme ({ c (0), c (3), c (1), c (4), c (5), c (7), c (5), mix (c (2), c (7), 0.2f), c (5) });

    setColour (juce::Slider::textBoxTextColourId, c (5));
    setColour (juce::Slider::textBoxBackgroundColourId, c (3));
    setColour (juce::Slider::textBoxOutlineColourId, c (4));
    setColour (juce::Label::textColourId, c (5));
    setColour (juce::ComboBox::backgroundColourId, c (3));
    setColour (juce::ComboBox::textColourId, c (5));
    setColour (juce::ComboBox::outlineColourId, c (4));
    setColour (juce::PopupMenu::backgroundColourId, c (1));
    setColour (juce::PopupMenu::textColourId, c (5));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, prototype ? c (2).brighter (0.15f) : mix (c (2), c (7), 0.2f));
    setColour (juce::PopupMenu::highlightedTextColourId, c (5));
    setColour (juce::TextEditor::backgroundColourId, c (3));
    setColour (juce::TextEditor::textColourId, c (5));
    setColour (juce::TextEditor::outlineColourId, c (4));
    setColour (juce::TextEditor::focusedOutlineColourId, c (7));
    setColour (juce::ToggleButton::textColourId, c (5));
    setColour (juce::ToggleButton::tickColourId, c (8));
    setColour (juce::TooltipWindow::backgroundColourId, c (2));
    setColour (juce::TooltipWindow::textColourId, c (5));
    setColour (juce::TooltipWindow::outlineColourId, c (4));
    // A light palette darkens the scroll thumb and a dark one brightens it, so it stands out from
    // the track.
    setColour (juce::ScrollBar::thumbColourId, selectedPalette().light != 0 ? c (4).darker (0.16f) : c (4).brighter (0.3f));
    setColour (juce::ScrollBar::backgroundColourId, c (3));
}

// Quiet buttons get a flat fill only on hover, press or focus, plus a 2-unit underline when on.
// Other buttons get a gradient body whose colours depend on primary, toggle, hover and press
// state, a border and, when on, an accent bar at the left.
void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    const auto bounds = button.getLocalBounds().toFloat();
    const juce::Rectangle<float> r (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                    juce::jmax (bounds.getWidth() - 1.0f, 0.0f), juce::jmax (bounds.getHeight() - 1.0f, 0.0f));
    const bool focused = button.hasKeyboardFocus (true);
    const bool toggled = button.getToggleState();

    if (flag (button, quietProperty))
    {
        if (highlighted || down || focused)
        {
            g.setColour (skinColour (2));
            g.fillRoundedRectangle (r, 3.0f);
        }

        if (toggled)
        {
            g.setColour (skinColour (7));
            g.fillRect (juce::Rectangle<float> (r.getX(), r.getBottom() - 2.0f, r.getWidth(), 2.0f));
        }

        return;
    }

    // The accent is the button's on colour unless that is transparent, in which case role 7 is
    // used.
    auto accent = button.findColour (juce::TextButton::buttonOnColourId);

    if (accent.isTransparent())
        accent = skinColour (7);

    const bool primary = flag (button, primaryActionProperty);
    auto top = skinColour (2), bottom = skinColour (1);

    // An enabled primary action takes precedence over the toggled look.
    if (primary && button.isEnabled())
    {
        top = mix (skinColour (2), skinColour (7), 0.48f);
        bottom = mix (skinColour (1), skinColour (7), 0.32f);
    }
    else if (toggled)
    {
        // When followsClock holds, the tint swings by ±0.05 with the clock, over a period of 2π /
        // 0.125 ≈ 50 clock units, moving weight between the accent at the top and role 8 at the
        // bottom.
        const auto pulse = followsClock (button) ? 0.05f * static_cast<float> (std::sin (clock * 0.125)) : 0.0f;
        top = mix (skinColour (2), accent, 0.18f + pulse);
        bottom = mix (skinColour (1), skinColour (8), 0.18f - pulse);
    }

    if (highlighted)
    {
        top = top.brighter (0.09f);
        bottom = bottom.brighter (0.05f);
    }

    if (down)
        top = top.darker (0.1f);

    g.setGradientFill (juce::ColourGradient (top, r.getTopLeft(), bottom, r.getBottomRight(), false));
    g.fillRoundedRectangle (r, 4.0f);

    // Border colour by priority: the button's own keyboard focus, then toggled or primary, then
    // plain.
    if (button.hasKeyboardFocus (false))
        g.setColour (skinColour (5));
    else if (toggled || primary)
        g.setColour (accent.withAlpha (0.7f));
    else
        g.setColour (skinColour (4));

    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    if (toggled)
    {
        g.setColour (accent.withAlpha (0.8f));
        g.fillRoundedRectangle ({ r.getX(), r.getY() + 2.0f, 2.0f, juce::jmax (r.getHeight() - 4.0f, 0.0f) }, 1.0f);
    }
}

bool Look::followsClock (const juce::Button& button) const
{
    // True only when the Look animates (motion 0) for a toggled, non-quiet button that is not an
    // enabled primary action, the one case whose colours drawButtonBackground takes from the
    // clock.
    return motion == 0 && button.getToggleState() && ! flag (button, quietProperty)
        && ! (flag (button, primaryActionProperty) && button.isEnabled());
}

juce::Font Look::getTextButtonFont (juce::TextButton& button, int)
{
    // The fontSize property defaults to 16, and font() raises anything below 15.
    const auto size = static_cast<float> (static_cast<double> (button.getProperties().getWithDefault (fontSizeProperty, 16)));
    // Bold for the selected page tab and for primary actions.
    const bool bold = (button.getToggleState() && flag (button, pageTabProperty)) || flag (button, primaryActionProperty);
    return font (size, bold);
}

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));
    const bool enabled = button.isEnabled();
    g.setColour (enabled ? skinColour (5) : skinColour (6).withAlpha (0.55f));

    const int x = 0, y = 0, w = button.getWidth(), h = button.getHeight();

    if (flag (button, browsePresetProperty))
    {
        // Example: w = 200 gives inner 184 and mark 58. The name gets 118 units from x = 8, the
        // divider sits at 134, and "Browse" fills the last 58.
        const int inner = juce::jmax (w - 16, 0), h2 = juce::jmax (h - 2, 0), mark = juce::jmin (inner, 58);
        g.drawText (button.getButtonText(), x + 8, y + 1, juce::jmax (inner - mark - 8, 0), h2,
                    juce::Justification::centredLeft, true);

        const int divider = x + 8 + inner - mark;
        g.setColour (skinColour (4));
        g.drawVerticalLine (divider, 6.0f, static_cast<float> (h - 6));

        g.setColour (enabled ? skinColour (7) : skinColour (6).withAlpha (0.55f));
        g.drawText ("Browse", divider, y + 1, mark, h2, juce::Justification::centredRight, false);
        return;
    }

    // At most two lines, with no horizontal squeezing (minimum scale 1.0).
    g.drawFittedText (button.getButtonText(), x + 4, y + 1, juce::jmax (w - 8, 0), juce::jmax (h - 2, 0),
                      juce::Justification::centred, 2, 1.0f);
}

void Look::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto h = static_cast<float> (button.getHeight());
    // The tick box is at most 16 units and 82 % of the height, centred vertically 4 units from the
    // left.
    const auto tick = juce::jmin (h * 0.82f, 16.0f);

    drawTickBox (g, button, 4.0f, (h - tick) / 2.0f, tick, tick, button.getToggleState(), button.isEnabled(),
                 highlighted, down);

    auto colour = button.findColour (juce::ToggleButton::textColourId);

    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.5f);

    g.setColour (colour);
    g.setFont (font (16.0f, false));
    g.drawFittedText (button.getButtonText(),
                      button.getLocalBounds().withTrimmedLeft (juce::roundToInt (tick) + 10).withTrimmedRight (2),
                      juce::Justification::centredLeft, 2);
}

juce::Font Look::getPopupMenuFont() { return font (16.0f, false); }

void Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // A half-unit inset keeps the 1-unit outline on whole pixels.
    const auto w = static_cast<float> (juce::jmax (width - 1, 0)), h = static_cast<float> (juce::jmax (height - 1, 0));
    const juce::Rectangle<float> r (0.5f, 0.5f, w, h);
    const auto field = skinColour (3);

    g.setGradientFill (juce::ColourGradient (field, 0.5f, 0.5f, field.brighter (0.07f), w + 0.5f, h + 0.5f, false));
    g.fillRoundedRectangle (r, 4.0f);

    g.setColour (box.hasKeyboardFocus (false) ? skinColour (7) : skinColour (4));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    const auto W = static_cast<float> (width), H = static_cast<float> (height);
    juce::Path arrow;
    // A chevron 8 units wide, ending 8 units from the right edge.
    arrow.startNewSubPath (W - 16.0f, 0.43f * H);
    arrow.lineTo (W - 12.0f, 0.59f * H);
    arrow.lineTo (W - 8.0f, 0.43f * H);
    g.setColour (skinColour (6));
    g.strokePath (arrow, juce::PathStrokeType (1.3f));
}

juce::Font Look::getComboBoxFont (juce::ComboBox&) { return font (16.0f, false); }

juce::Font Look::getLabelFont (juce::Label& label)
{
    // A label whose font was never chosen carries the framework's default sans name.
    if (label.getFont().getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        return font (16.0f, false);

    return label.getFont();
}

void Look::drawLinearSlider (juce::Graphics& g, int xi, int yi, int wi, int hi, float p, float, float,
                             juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto x = static_cast<float> (xi), y = static_cast<float> (yi);
    const auto w = static_cast<float> (wi), h = static_cast<float> (hi);
    const auto cy = y + h / 2.0f;
    // p is the thumb's x position in the component; the filled length runs from x and is clamped
    // at zero.
    const auto filled = juce::jmax (p - x, 0.0f);

    // Obsidian sliders get a 3-unit track, a role-7 fill that dims when disabled, and a plain
    // rectangular thumb.
    if (flag (slider, obsidianProperty))
    {
        g.setColour (skinColour (4).withAlpha (0.65f));
        g.fillRect (juce::Rectangle<float> (x, cy - 1.5f, w, 3.0f));
        g.setColour (skinColour (7).withAlpha (slider.isEnabled() ? 0.9f : 0.35f));
        g.fillRect (juce::Rectangle<float> (x, cy - 1.5f, filled, 3.0f));
        g.setColour (skinColour (5));
        g.fillRect (juce::Rectangle<float> (p - 2.5f, cy - 6.0f, 5.0f, 12.0f));
    }
    else
    {
        const bool prototype = isPrototype();

        g.setColour (skinColour (4).darker (0.25f));
        g.fillRoundedRectangle (x, cy - 2.0f, w, 4.0f, 2.0f);

        g.setGradientFill (juce::ColourGradient (skinColour (7), x, cy, skinColour (8), x + w, cy, false));
        g.fillRoundedRectangle (x, cy - 2.0f, filled, 4.0f, 2.0f);

        g.setColour (juce::Colours::black.withAlpha (0.3f));
        // The thumb's shadow is offset 1.5 units below the thumb.
        g.fillRoundedRectangle (p - 5.0f, cy - 5.5f, 10.0f, 14.0f, 2.3f);

        const juce::Rectangle<float> thumb (p - 5.0f, cy - 7.0f, 10.0f, 14.0f);
        const auto light = prototype ? juce::Colour (0xffafcddd) : mix (skinColour (5), skinColour (7), 0.37f);
        const auto dark = prototype ? juce::Colour (0xff3c627b) : mix (skinColour (4), skinColour (7), 0.2f);
        g.setGradientFill (juce::ColourGradient (light, thumb.getTopLeft(), dark, thumb.getBottomRight(), false));
        g.fillRoundedRectangle (thumb, 2.3f);

        g.setColour (skinColour (5).withAlpha (0.6f));
        g.drawRoundedRectangle (thumb, 2.3f, 0.7f);

        g.setColour (skinColour (3).withAlpha (0.85f));
        // A short notch through the thumb's centre marks the exact value.
        g.drawVerticalLine (static_cast<int> (p), cy - 3.5f, cy + 3.5f);
    }

    if (slider.hasKeyboardFocus (false))
    {
        g.setColour (skinColour (7));
        g.drawRect (juce::Rectangle<float> (x, y, w, h), 1.0f);
    }
}

void Look::drawRotarySlider (juce::Graphics& g, int xi, int yi, int wi, int hi, float p, float a0, float a1,
                             juce::Slider& slider)
{
    // Diameter is the smaller side minus 6, capped at 66; a radius of 1 or less draws nothing.
    const auto d = static_cast<float> (juce::jmin (juce::jmin (wi, hi) - 6, 66));
    const auto r = d / 2.0f;

    if (r <= 1.0f)
        return;

    const auto cx = static_cast<float> (xi) + static_cast<float> (wi) / 2.0f;
    const auto cy = static_cast<float> (yi) + static_cast<float> (hi) / 2.0f;
    const auto left = cx - r, top = cy - r;
    const bool prototype = isPrototype();

    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.fillEllipse (left, top + 3.0f, d, d);

    const auto rim = prototype ? juce::Colour (0xff4b697d) : mix (skinColour (4), skinColour (7), 0.34f);
    const auto rimSize = juce::jmax (d - 4.0f, 0.0f);
    g.setGradientFill (juce::ColourGradient (rim, left, top, skinColour (3), left + d, top + d, false));
    g.fillEllipse (left + 2.0f, top + 2.0f, rimSize, rimSize);

    const auto e = juce::jmax (d - 14.0f, 0.0f);
    const juce::Rectangle<float> face (left + 7.0f, top + 7.0f, e, e);
    const auto faceTop = prototype ? juce::Colour (0xff3c596c) : mix (skinColour (2), skinColour (7), 0.29f);
    const auto faceBottom = prototype ? juce::Colour (0xff10212e) : skinColour (1);
    g.setGradientFill (juce::ColourGradient (faceTop, face.getTopLeft(), faceBottom, face.getBottomRight(), false));
    g.fillEllipse (face);
    g.setColour (skinColour (5).withAlpha (0.14f));
    g.drawEllipse (face, 0.7f);

    const auto arcRadius = r - 1.0f;
    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, a0, a1, true);
    g.setColour (skinColour (4).brighter (0.1f));
    g.strokePath (track, juce::PathStrokeType (2.0f));

    // A range across 0 fills from the position of 0, so a negative value runs backwards.
    auto from = a0;

    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        from = a0 + static_cast<float> (slider.valueToProportionOfLength (0.0)) * (a1 - a0);

    const auto to = a0 + p * (a1 - a0);
    juce::Path value;
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, from, to, true);

    if (slider.isMouseOver (true))
    {
        // A 6-unit hover halo whose alpha, glow × 0.08, is clamped to 0..1.
        g.setColour (skinColour (7).withAlpha (unit (glow * 0.08f)));
        g.strokePath (value, juce::PathStrokeType (6.0f));
    }

    // At motion 0 the mix sways between 0.04 and 0.16 with the clock; at any other motion it stays
    // at 0.1.
    const auto t = motion == 0 ? 0.1f + 0.06f * static_cast<float> (std::sin (clock * 0.125)) : 0.1f;
    g.setGradientFill (juce::ColourGradient (mix (skinColour (7), skinColour (8), t), left, top + d,
                                             skinColour (8), left + d, top, false));
    g.strokePath (value, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The pointer runs from 47 % to 73 % of the radius at the value's angle, measured clockwise
    // from the top as JUCE's arc angles are.
    const auto sine = std::sin (to), cosine = std::cos (to);
    g.setColour (skinColour (5));
    g.drawLine (cx + 0.47f * r * sine, cy - 0.47f * r * cosine, cx + 0.73f * r * sine, cy - 0.73f * r * cosine, 2.0f);

    if (slider.hasKeyboardFocus (false))
    {
        const auto ring = juce::jmax (d + 2.0f, 0.0f);
        g.setColour (skinColour (7).withAlpha (0.75f));
        g.drawEllipse (left - 1.0f, top - 1.0f, ring, ring, 1.0f);
    }
}

juce::Label* Look::createSliderTextBox (juce::Slider& slider)
{
    // The framework's label is made only to copy its explicit colours and justification, and it is
    // deleted at the end of this call.
    const std::unique_ptr<juce::Label> base (LookAndFeel_V4::createSliderTextBox (slider));
    auto label = std::make_unique<SliderValueLabel>();

    // Explicit colours live in the component's properties as "jcclr_" + hex id.
    const auto& properties = base->getProperties();

    for (int i = 0; i < properties.size(); ++i)
    {
        const auto name = properties.getName (i).toString();

        if (name.startsWith ("jcclr_"))
            label->setColour (name.substring (6).getHexValue32(),
                              juce::Colour (static_cast<juce::uint32> (static_cast<int> (properties.getValueAt (i)))));
    }

    label->setJustificationType (base->getJustificationType());
    label->setKeyboardType (juce::TextInputTarget::decimalKeyboard);
    // Large readouts use height 53; every other value box uses 16.
    label->setFont (flag (slider, largeReadoutProperty) ? font (53.0f, false) : font (16.0f, false));

    if (flag (slider, obsidianProperty))
    {
        label->setJustificationType (juce::Justification::centredLeft);
        label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
        label->setColour (juce::Label::textColourId, skinColour (5));
    }

    // The caller takes ownership of the label.
    return label.release();
}
} // namespace talvery::ui
