#include "pages/MultiPersonScenePage.h"

namespace talvery::ui
{
MultiPersonScenePage::MultiPersonScenePage (Processor& p, BrowseCallback browse)
    : processor (p), onBrowse (std::move (browse))
{
    setComponentID ("ui.page.13");
}

MultiPersonScenePage::~MultiPersonScenePage() = default;

void MultiPersonScenePage::refresh() {}

void MultiPersonScenePage::selectFactoryPreset (int, int) {}
} // namespace talvery::ui
