// The host limiter the commands that reach a mail server themselves take their permits from.
#pragma once

#include "core/sync/host_limiter.h"

namespace wf::app {

// The running engine's limiter; before it runs (and always in wrenfold-cli, which starts no
// engine) one limiter of the commands' own, made once from the settings, so these calls still
// share one budget per host.
core::sync::HostLimiter command_host_limiter();

}  // namespace wf::app
