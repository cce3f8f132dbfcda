#include "app/onboarding_gate.h"

namespace app {

bool run_onboarding() { return true; }

}  // namespace app
