// The tool's watch for interrupting signals is the one the wizard uses too.
#pragma once

#include "session/SignalWatch.h"

namespace zudezir::cli {
using session::exitStatusFor;
using session::SignalWatch;
} // namespace zudezir::cli
