#include "core/MeterTransport.h"

namespace talvery
{
namespace
{
// Takes the stored value out and puts back the larger one. A take that runs in
// between sees 0 and the maximum reaches the next take: nothing is lost.
void fold (std::atomic<float>& stored, float peak) noexcept
{
    const float old = stored.exchange (0.0f, std::memory_order_relaxed);
    const float larger = peak > old ? peak : old; // a NaN peak keeps the old value
    stored.store (larger, std::memory_order_relaxed);
}
} // namespace

void MeterTransport::push (Peaks peaks) noexcept
{
    fold (inputPeak, peaks.input);
    fold (outputPeak, peaks.output);
}

Peaks MeterTransport::take() noexcept
{
    Peaks peaks;
    peaks.input = inputPeak.exchange (0.0f, std::memory_order_relaxed);
    peaks.output = outputPeak.exchange (0.0f, std::memory_order_relaxed);
    return peaks;
}

void MeterTransport::reset() noexcept
{
    inputPeak.store (0.0f, std::memory_order_release);
    outputPeak.store (0.0f, std::memory_order_release);
}
} // namespace talvery
