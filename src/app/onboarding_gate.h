#pragma once
namespace app {
// The first-run gate: true when the program may go on to the main window. The first-run
// wizard plugs in here; without it every start passes.
bool run_onboarding();
}  // namespace app
