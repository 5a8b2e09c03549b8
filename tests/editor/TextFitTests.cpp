// Texts at 100 %: every page and overlay of the window is laid out and every
// text the look or `text` draws is compared with what came out; the listing
// names each one shortened with an ellipsis, broken onto more lines than it
// has, or squeezed narrower, and only the accepted cuts may come out so. The
// power switches, the note buttons and the brand line must come out whole.
#include "support/EditorCensus.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace talvery
{
namespace
{
using Page = Editor::Impl::Page;

bool drawsNoGlyph (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isWhitespace (c) || c == 0x00a0 || c == 0x2007 || c == 0x202f;
}

// How a control's text came out, from the glyphs its paint drew.
struct Fit
{
    enum Kind
    {
        whole,
        shortened,  // cut, with or without an ellipsis
        broken,     // onto more lines than the text has
        squeezed    // narrowed to fit
    };

    Kind kind = whole;
    juce::String shown;  // the characters drawn, without spaces
    int lines = 1;
    float height = 0.0f;  // the smallest font height drawn
    float scale = 1.0f;   // the narrowest horizontal scale drawn

    juce::String describe (const juce::String& text) const
    {
        const auto quoted = "\"" + text.replace ("\n", "\\n") + "\"";
        switch (kind)
        {
            case shortened: return quoted + " shortened to \"" + shown + "\"";
            case broken: return quoted + " broken onto " + juce::String (lines) + " lines at height " + juce::String (height, 1);
            case squeezed: return quoted + " squeezed to " + juce::String (juce::roundToInt (scale * 100.0f)) + " %";
            case whole: break;
        }
        return quoted + " whole";
    }
};

Fit fitOf (const juce::String& text, const std::vector<test::DrawnGlyph>& glyphs)
{
    juce::String expected, drawn;
    int ownLines = 1;

    for (auto t = text.trim().getCharPointer(); ! t.isEmpty(); ++t)
    {
        ownLines += *t == '\n' ? 1 : 0;
        if (! drawsNoGlyph (*t))
            expected << juce::String::charToString (*t);
    }

    for (const auto& glyph : glyphs)
        drawn << juce::String::charToString (glyph.character);

    Fit fit;
    fit.shown = drawn;

    // A control may draw more after its text (the preset selector's "Browse").
    if (! drawn.startsWith (expected))
    {
        fit.kind = Fit::shortened;
        return fit;
    }

    std::vector<float> baselines;
    fit.height = expected.isEmpty() ? 0.0f : glyphs.front().height;

    for (int i = 0; i < expected.length(); ++i)
    {
        const auto& glyph = glyphs[(std::size_t) i];
        fit.height = juce::jmin (fit.height, glyph.height);
        fit.scale = juce::jmin (fit.scale, glyph.horizontalScale);
        if (std::none_of (baselines.begin(), baselines.end(), [&] (float y) { return std::abs (y - glyph.origin.y) < 0.5f; }))
            baselines.push_back (glyph.origin.y);
    }

    fit.lines = juce::jmax (1, (int) baselines.size());
    if (fit.lines > ownLines)
        fit.kind = Fit::broken;
    else if (fit.scale < 0.995f)
        fit.kind = Fit::squeezed;
    return fit;
}

// The text a control draws through the look and the font height it asks for;
// false for other components.
bool lookText (juce::Component& c, juce::String& text, float& height)
{
    if (auto* button = dynamic_cast<juce::TextButton*> (&c))
    {
        text = button->getButtonText();
        height = c.getLookAndFeel().getTextButtonFont (*button, button->getHeight()).getHeight();
        return true;
    }
    if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&c))
    {
        text = toggle->getButtonText();
        height = ui::font (16.0f, false).getHeight();
        return true;
    }
    if (auto* label = dynamic_cast<juce::Label*> (&c); label != nullptr && ! label->isBeingEdited())
    {
        text = label->getText();
        height = c.getLookAndFeel().getLabelFont (*label).getHeight();
        return true;
    }
    return false;
}

// The component's own ID or name, else the nearest ID above it with the
// component's name ("part" when it has none).
juce::String nameOf (juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        if (p->getComponentID().isNotEmpty())
            return p == &c ? p->getComponentID() : p->getComponentID() + " > " + (c.getName().isNotEmpty() ? c.getName() : "part");
        if (p->getName().isNotEmpty() && p == &c)
            return p->getName();
    }
    return "window";
}

// A text that came out cut: the text, how, and the control that drew it.
using Cut = std::tuple<std::string, Fit::Kind, std::string>;

// Reports every line `text` draws while alive.
struct ScopedTextReports
{
    explicit ScopedTextReports (std::function<void (const juce::String&, juce::Rectangle<float>, bool)> report)
    {
        ui::detail::textDrawn = std::move (report);
    }
    ~ScopedTextReports() { ui::detail::textDrawn = nullptr; }
};

// Everything the walk found, each finding with where it was shown: `cut` holds
// what came out shortened, squeezed or broken onto lines smaller than its size
// (its box holds one line); `wrapped` the texts that wrap at their own size in
// a box of several lines.
struct Listing
{
    std::map<juce::String, std::set<juce::String>> cut, wrapped;
    std::map<Cut, juce::String> cuts;  // each cut once, with its first finding
    int looked = 0;  // texts compared

    void addCut (const juce::String& text, Fit::Kind kind, juce::Component& c, const juce::String& finding,
                 const juce::String& where)
    {
        cut[finding].insert (where);
        cuts.emplace (Cut { text.toStdString(), kind, nameOf (c).toStdString() }, finding);
    }

    // Compares every text that `c` and the shown components under it draw.
    void inspect (juce::Component& c, const juce::String& where)
    {
        std::vector<test::DrawnGlyph> glyphs;
        {
            ScopedTextReports reports ([&] (const juce::String& text, juce::Rectangle<float> area, bool whole)
            {
                ++looked;
                if (! whole)
                    addCut (text, Fit::shortened, c,
                            "\"" + text + "\" shortened by text in " + juce::String (area.getWidth(), 1) + " units, "
                                + nameOf (c),
                            where);
            });
            glyphs = test::drawnGlyphs (c, false);
        }

        juce::String text;
        float height = 0.0f;

        if (lookText (c, text, height) && text.isNotEmpty())
        {
            ++looked;
            const auto fit = fitOf (text, glyphs);
            const bool wraps = fit.kind == Fit::broken && fit.height >= height - 0.01f;

            if (wraps)
                wrapped[fit.describe (text) + ", " + nameOf (c)].insert (where);
            else if (fit.kind != Fit::whole)
                addCut (text, fit.kind, c, fit.describe (text) + ", " + nameOf (c), where);
        }

        for (auto* child : c.getChildren())
            if (child->isVisible())
                inspect (*child, where);
    }

    static void print (const char* title, const std::map<juce::String, std::set<juce::String>>& found)
    {
        std::cout << title << " (" << found.size() << "):\n";
        for (const auto& [finding, where] : found)
        {
            juce::StringArray places;
            for (const auto& w : where)
                places.add (w);
            std::cout << "  " << finding << "  [" << places.joinIntoString (", ") << "]\n";
        }
    }

    void print() const
    {
        std::cout << "Texts compared at 100 %: " << looked << "\n";
        print ("Cut: shortened, squeezed or broken onto smaller lines", cut);
        print ("Wrapped at their own size in boxes of several lines", wrapped);
    }
};

struct Shell : test::OpenedWindow
{
    // Puts a state into the processor as a host does and lets one tick read it.
    void hostSets (ui::Key key, float value)
    {
        auto s = processor().getInterfaceState();
        s.set (key, value);
        processor().setInterfaceState (s);
        impl().tick();
    }
};

TEST (TextFit, ListsWhatThePagesAndOverlaysCut)
{
    test::ScopedSkin skin (0);
    Shell shell;
    Listing listing;
    std::set<juce::String> visited;

    test::takeCensus (shell.editor(), [&] (const juce::String& where)
    {
        visited.insert (where);
        listing.inspect (shell.editor(), where);
    });
    listing.print();

    // Every page the navigation reaches and every overlay its openers show.
    for (const auto* where : { "Home", "Full Chain", "Vector", "Vocal Tools", "Game Voice Studio", "Multi-Person Scene",
                               "ui.header.settings", "ui.header.browser", "ui.header.stage" })
        EXPECT_EQ (visited.count (where), 1u) << where;
    EXPECT_GT (listing.looked, 1000);

    // Exactly these come out cut: a new cut fails until it is fixed or accepted
    // here, and a cut that is gone leaves the list.
    const std::set<Cut> accepted {
        { "Scale Lock", Fit::broken, "ui.pitch.mode.1" },
        { "Hard Tune", Fit::broken, "ui.pitch.mode.2" },
        { "Tactical Comms", Fit::broken, "ui.character.type.0" },
        { "-55.0 dBFS", Fit::squeezed, "ui.aftervoice.threshold > part" },
        { "120.0 BPM", Fit::squeezed, "ui.fx.tempo > part" },
    };
    for (const auto& [found, finding] : listing.cuts)
        EXPECT_EQ (accepted.count (found), 1u) << "Not an accepted cut: " << finding;
    for (const auto& [text, kind, control] : accepted)
        EXPECT_EQ (listing.cuts.count ({ text, kind, control }), 1u)
            << "Accepted but no longer cut so: \"" << text << "\", " << control;
}

TEST (TextFit, PowerSwitchesNoteNamesAndTheBrandLineComeOutWhole)
{
    test::ScopedSkin skin (0);
    Shell shell;
    auto& impl = shell.impl();

    const auto whole = [] (juce::Button& button)
    {
        const auto fit = fitOf (button.getButtonText(), test::drawnGlyphs (button, true));
        EXPECT_EQ (fit.kind, Fit::whole) << fit.describe (button.getButtonText()) << " at width " << button.getWidth();
    };

    for (auto [box, key, page] : { std::tuple { &impl.pitchModule, ui::pitchEnabled, Page::pitchAndScale },
                                   std::tuple { &impl.vectorModule, ui::vectorEnabled, Page::vector },
                                   std::tuple { &impl.voiceModule, ui::voiceEnabled, Page::voiceAndFormant },
                                   std::tuple { &impl.harmonyModule, ui::ensembleEnabled, Page::harmonyVocoder },
                                   std::tuple { &impl.characterModule, ui::characterEnabled, Page::character } })
    {
        for (const float on : { 0.0f, 1.0f })
        {
            shell.hostSets (key, on);
            for (const auto shown : { page, Page::fullChain })
            {
                impl.showPage (shown);
                SCOPED_TRACE (box->title + " on " + test::pageName (shown));
                ASSERT_TRUE (test::shownIn (box->power, shell.editor()));
                EXPECT_EQ (box->power.getButtonText(), on > 0.0f ? "ON" : "OFF");
                whole (box->power);
            }
        }
    }

    impl.showPage (Page::fullChain);
    for (std::size_t n = 0; n < impl.noteButtons.size(); ++n)
    {
        EXPECT_EQ (impl.noteButtons[n].getButtonText(), ui::notes[n]);
        whole (impl.noteButtons[n]);
    }

    // The brand line under the wordmark, on Home and on a module page.
    for (const auto page : { Page::home, Page::pitchAndScale })
    {
        impl.showPage (page);
        std::map<juce::String, bool> lines;
        {
            ScopedTextReports reports ([&] (const juce::String& text, juce::Rectangle<float>, bool w) { lines[text] = w; });
            test::paint (shell.editor());
        }
        ASSERT_EQ (lines.count ("OBSIDIAN / VOICE INSTRUMENT"), 1u) << test::pageName (page);
        EXPECT_TRUE (lines["OBSIDIAN / VOICE INSTRUMENT"]) << test::pageName (page);
    }
}
} // namespace
} // namespace talvery
