/*
 * Runs the wizard only while the first-run marker is absent and turns its dialog code into a
 * result; cancelled and relaunched both exit with status 0, while go_on yields no status so the
 * program continues.
 */
#include "onboarding/gate.h"

#include "onboarding/finish.h"

namespace onboarding {

GateResult run_onboarding(WizardServices services, const DialogRunner& run) {
  if (already_done()) return GateResult::go_on;
  OnboardingWizard wizard(std::move(services));
  const int code = run ? run(wizard) : wizard.exec();
  if (code == QDialog::Accepted) return GateResult::go_on;
  if (code == OnboardingWizard::kRelaunched) return GateResult::relaunched;
  return GateResult::cancelled;
}

std::optional<int> exit_status_after(GateResult result) {
  switch (result) {
    case GateResult::go_on:
      return std::nullopt;
    case GateResult::cancelled:
    case GateResult::relaunched:
      return 0;
  }
  return std::nullopt;
}

}  // namespace onboarding
