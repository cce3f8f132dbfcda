/*
 * Takes the wizard's default services and swaps one member, so relaunching goes through
 * relaunch_program.
 */
#include "app/onboarding_gate.h"

#include "app/services.h"

namespace app {

onboarding::GateResult run_onboarding() {
  onboarding::WizardServices services = onboarding::default_wizard_services();
  services.relaunch = relaunch_program;
  return onboarding::run_onboarding(std::move(services));
}

}  // namespace app
