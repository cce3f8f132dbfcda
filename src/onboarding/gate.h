#pragma once
// The first-run gate: once per start, before the main window, it shows the wizard unless the
// first-run marker exists.
#include <functional>
#include <optional>

#include "onboarding/wizard.h"

namespace onboarding {

enum class GateResult {
  go_on,       // marker present, or the wizard finished: on to the main window
  cancelled,   // the wizard was closed: the program ends
  relaunched,  // a new instance was started: this one ends once it has shut down cleanly
};

// Runs a dialog modally and returns its result code.
using DialogRunner = std::function<int(QDialog&)>;

// Uses the Qt application that exists; errors while the wizard is built or shown reach the
// caller.
GateResult run_onboarding(WizardServices services, const DialogRunner& run = {});

// The exit status of the program after the gate, or nothing when it goes on.
std::optional<int> exit_status_after(GateResult result);

}  // namespace onboarding
