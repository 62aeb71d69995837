// The command layer's event sink is the core's: services send events through it too.
#pragma once

#include "core/events.h"

namespace wf::app {
using core::EventSink;
}  // namespace wf::app
