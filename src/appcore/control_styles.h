#pragma once
// Style sheets of the main window's controls in each run state, and the colour of a
// profit or loss figure. The palette constants are filled in once.
#include <string>
#include <string_view>

namespace appcore::styles {

// Top bar, first (never started) look.
const std::string& auto_initial();     // auto-trade switch
const std::string& start_initial();
const std::string& pause_initial();
const std::string& stop_initial();
const std::string& force_close();

// Set by the run-state changes.
const std::string& auto_on();
const std::string& auto_off();
const std::string& start_starting();
const std::string& start_running();
const std::string& start_stopped();
const std::string& pause_stopped();
const std::string& pause_paused();
const std::string& pause_resumed();

// The run-status label.
const std::string& status_starting();
const std::string& status_running();
const std::string& status_paused();
const std::string& status_stopped();
const std::string& status_initial();
const std::string& status_spinning();  // written by each spinner tick

const std::string& uptime_label();          // construction look
inline constexpr std::string_view kUptimeRunning = "color:#eaecef; font-size:11px;";

// Top bar frame and captions.
const std::string& topbar_frame();
const std::string& group_caption();
const std::string& emergency_caption();
std::string exchange_badge(std::string_view colour);

// GREEN above 0, RED below 0, "#eaecef" at 0 (also -0.0).
std::string_view pnl_color(double value);

}  // namespace appcore::styles
