// libFuzzer target of the shared JSON reader (byte pre-scan, then the strict
// parser building a juce::var): whatever it accepts, written again in either
// layout, must read back to the same members, in the same order, of the same
// types and values. A double written in scientific form keeps 16 significant
// digits, so doubles are compared to within that.
#include "core/JsonFiles.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
bool same (const juce::var& a, const juce::var& b)
{
    if (a.isVoid() || a.isBool() || a.isInt() || a.isInt64() || a.isString())
        return a.isVoid() == b.isVoid() && a.isBool() == b.isBool() && a.isInt() == b.isInt() && a.isInt64() == b.isInt64()
               && a.isString() == b.isString() && a.toString() == b.toString();
    if (a.isDouble())
    {
        const double x = a, y = b;
        return b.isDouble() && (x == y || std::abs (x - y) <= 1.0e-15 * std::max (std::abs (x), std::abs (y)));
    }
    if (const auto* list = a.getArray())
    {
        const auto* list2 = b.getArray();
        if (list2 == nullptr || list2->size() != list->size())
            return false;
        for (int i = 0; i < list->size(); ++i)
            if (! same (list->getReference (i), list2->getReference (i)))
                return false;
        return true;
    }
    auto* object = a.getDynamicObject();
    auto* other = b.getDynamicObject();
    if (object == nullptr || other == nullptr)
        return false;
    const auto& x = object->getProperties();
    const auto& y = other->getProperties();
    if (x.size() != y.size())
        return false;
    for (int i = 0; i < x.size(); ++i)
        if (x.getName (i) != y.getName (i) || ! same (*x.getVarPointerAt (i), *y.getVarPointerAt (i)))
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The readers hand over UTF-8 text, which never holds a NUL.
    const auto* bytes = reinterpret_cast<const char*> (data);
    if (size > 65536 || std::memchr (bytes, 0, size) != nullptr || ! talvery::json::validUtf8 (bytes, size))
        return 0;
    const auto first = talvery::json::parseObject (juce::String::fromUTF8 (bytes, static_cast<int> (size)));
    if (first.isVoid())
        return 0;
    if (! first.isObject())
        std::abort();
    for (const auto& written : { talvery::json::toOneLine (first), talvery::json::toMultiLine (first) })
        if (! same (first, talvery::json::parseObject (written)))
            std::abort();
    return 0;
}
