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

// Top bar frame (the frame named "topbar") and captions.
const std::string& topbar_frame();
const std::string& group_caption();
const std::string& emergency_caption();
std::string exchange_badge(std::string_view colour);
// The language menu of the flag: the entry the arrow keys or the mouse are on stands out.
inline constexpr std::string_view kLanguageMenu =
    "QMenu { background:#161a1e; color:#eaecef; border:1px solid #2b3139; padding:4px 0; } "
    "QMenu::item { padding:6px 24px 6px 28px; background:transparent; } "
    "QMenu::item:selected { background:#1e80ff; color:#ffffff; } "
    "QMenu::item:disabled { color:#848e9c; }";

// Dialogs and shared widgets.
inline constexpr std::string_view kPopupDialog = "QDialog { background:#0b0e11; }";
inline constexpr std::string_view kPopupHeader = "color:#ff3b5c; font-size:16px; font-weight:bold;";
inline constexpr std::string_view kPopupInfo = "color:#9ba3ae; font-size:12px;";
inline constexpr std::string_view kPopupDuration =
    "color:#eaecef; font-size:22px; font-weight:bold; background:#161a1e; border:1px solid #ff3b5c; "
    "border-radius:6px; padding:14px;";
inline constexpr std::string_view kPopupClose =
    "QPushButton { background:#1e2329; color:#9ba3ae; border:none; border-radius:4px; padding:8px 16px; "
    "font-size:12px; } QPushButton:hover { background:#2b3139; color:#eaecef; }";
inline constexpr std::string_view kConfirmCancel =
    "QPushButton { background:#f6465d; color:#fff; border:none; border-radius:4px; padding:10px 28px; "
    "font-weight:bold; } QPushButton:hover { background:#ff5c72; }";
inline constexpr std::string_view kConfirmOpen =
    "QPushButton { background:#02c076; color:#000; border:none; border-radius:4px; padding:10px 28px; "
    "font-weight:bold; } QPushButton:hover { background:#03d485; }";
inline constexpr std::string_view kSpinBox =
    "* { background:#161a1e; border:1px solid #2b3139; border-radius:4px; color:#eaecef; font-size:13px; padding:7px "
    "22px 7px 10px; } *:disabled { background:#0f1217; border-color:#1e2329; color:#4a5568; }";
inline constexpr std::string_view kSpinArrows =
    "QPushButton { background:#1e2329; border:1px solid #2b3139; color:#9ba3ae; font-size:8px; padding:0; margin:0; "
    "}QPushButton:hover { background:#2b3139; color:#eaecef; }QPushButton:pressed { background:#1e80ff; color:#fff; }"
    "QPushButton:disabled { background:#161a1e; color:#3a414b; }";
inline constexpr std::string_view kDebugLog =
    "QTextEdit { background:#0b0e11; border:1px solid #1e2329; border-radius:4px; color:#4a6080; "
    "font-family:'Consolas', monospace; font-size:11px; }";
inline constexpr std::string_view kTabTitle = "color:#eaecef; font-size:18px; font-weight:bold;";
inline constexpr std::string_view kScanTimer = "color:#9ba3ae; font-size:11px;";

// GREEN above 0, RED below 0, "#eaecef" at 0 (also -0.0).
std::string_view pnl_color(double value);

// A slider's style for its layout direction. Right to left, the minimum stands at the right
// end, so the fill from the minimum to the handle is the add-page: the two pages swap.
std::string slider_style_for(std::string_view style, bool right_to_left);

}  // namespace appcore::styles
