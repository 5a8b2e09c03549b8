#include "pages/MultiPersonScenePage.h"

#include <algorithm>

namespace talvery::ui
{
MultiPersonScenePage::MultiPersonScenePage (Processor& p, BrowseCallback browse)
    : processor (p), onBrowse (std::move (browse))
{
    setComponentID ("ui.page.13");
    draftPresets.fill (-1);
}

MultiPersonScenePage::~MultiPersonScenePage() = default;

void MultiPersonScenePage::refresh() { ++refreshCount; }

void MultiPersonScenePage::selectFactoryPreset (int lane, int index)
{
    if (lane < 0 || lane >= (int) draftPresets.size() || index < 0 || index > 352)
        return;
    draftPresets[(std::size_t) lane] = index;
}

void MultiPersonScenePage::requestBrowse (int lane, juce::Component& anchor)
{
    if (onBrowse && lane >= 0 && lane < (int) draftPresets.size())
        onBrowse (lane, std::max (draftPresets[(std::size_t) lane], 0), anchor);
}
} // namespace talvery::ui
