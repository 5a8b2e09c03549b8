#include "effects/Aftervoice.h"

namespace talvery::dsp
{
void Aftervoice::tick (float&, float&, float, const AftervoiceParameters&) noexcept {}
} // namespace talvery::dsp
