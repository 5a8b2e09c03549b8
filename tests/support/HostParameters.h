#pragma once

// Moving a plug-in parameter as a host does: by its id, in plain units,
// through the normalised value and the host notification.
#include "core/Processor.h"

namespace talvery::test
{
inline void setHostParameter (Processor& processor, const char* id, float plain)
{
    auto* parameter = processor.parameterTree.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}
} // namespace talvery::test
