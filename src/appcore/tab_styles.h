#pragma once
// Style sheets of the dashboard, the scanner tab and the full log view. Palette names in
// the texts are filled in once.
#include <string>
#include <string_view>

namespace appcore::styles {

// Dashboard.
const std::string& kpi_card();        // card background
const std::string& section_header();  // captions and section headers
// Positions and recent-trades tables. The header's font is set on the header itself, so the
// widths the dashboard works out for wrapped headers use the font that is drawn.
const std::string& dash_table();
std::string kpi_value(std::string_view colour);
const std::string& kpi_bar();
const std::string& scan_panel();
const std::string& scan_header();
const std::string& scan_dot();
const std::string& scan_timer();
inline constexpr std::string_view kScanScroll = "QScrollArea { background: transparent; border: none; }";
inline constexpr std::string_view kTransparent = "background:transparent;";
inline constexpr std::string_view kRightPanel = "background:#080a0d;";
inline constexpr std::string_view kLogPane = "background:#0d1117; border:none; border-radius:8px;";
const std::string& live_log();
inline constexpr std::string_view kBannerTitle = "color:#fff; font-size:20px; font-weight:900; letter-spacing:3px;";
inline constexpr std::string_view kBannerExpl = "color:#fff; font-size:12px;";
inline constexpr std::string_view kBannerLog =
    "background:#1a0000; color:#ffd7d7; border:1px solid #ff3b5c; border-radius:6px; font-family:Consolas,monospace; "
    "font-size:11px;";
// The banner's frame in one blink phase.
std::string banner_frame(bool bright);
std::string toast_frame(std::string_view colour);
std::string toast_title(std::string_view colour);
const std::string& toast_body();
inline constexpr std::string_view kCloseButton =
    "QPushButton { background:#f6465d; color:#fff; border:none; border-radius:4px; font-size:12px; font-weight:bold; "
    "padding:4px 8px; margin:4px 2px; } QPushButton:hover { background:#ff5c72; } "
    "QPushButton:disabled { background:#1e2329; color:#4a5568; }";
// Sidebar cards.
inline constexpr std::string_view kSidebarCard = "background:#0d1117; border:none; border-radius:6px;";
inline constexpr std::string_view kSidebarSymbol =
    "color:#eaecef; font-size:12px; font-weight:700; font-family:'Consolas',monospace;";
inline constexpr std::string_view kSidebarGain =
    "color:#eaecef; font-size:13px; font-weight:700; font-family:'Consolas',monospace;";
std::string sidebar_badge(std::string_view colour);

// Scanner tab.
const std::string& scanner_header();
inline constexpr std::string_view kOpenTradeButton =
    "QPushButton { background:#1e80ff; color:#fff; border:none; border-radius:4px; font-size:12px; font-weight:bold; "
    "padding:4px 8px; margin:4px 2px; } QPushButton:hover { background:#3390ff; } "
    "QPushButton:disabled { background:#1e2329; color:#4a5568; }";
inline constexpr std::string_view kBlacklistButton =
    "QPushButton{background:#2b3139;color:#f5c842;border:1px solid #3d2000;border-radius:4px;font-size:12px;"
    "font-weight:bold;padding:0px;} QPushButton:hover{background:#7b0000;color:#fff;} "
    "QPushButton:disabled{background:#1e2329;color:#4a5568;border-color:#2b3139;}";

}  // namespace appcore::styles
