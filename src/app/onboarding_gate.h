#pragma once
#include "onboarding/gate.h"

namespace app {
// The first-run gate of the window program, relaunching through the program's own relaunch.
onboarding::GateResult run_onboarding();
}  // namespace app
