/*
 * Builds the Qt style strings for the settings widgets. Texts that need a palette colour or depend
 * on a state are functions returning a new string; fixed ones are constants. Some are complete
 * rules with a selector and some are bare declarations, and Qt does not accept a mix of both in
 * one sheet, so they cannot simply be joined.
 */
#pragma once
// Style sheets of the settings tab. Palette names in the texts are filled in once.
#include <string>
#include <string_view>

#include "appcore/constants.h"

namespace appcore::styles {

// The indicator's size and border are spelled out because Qt stops drawing the native box once the
// indicator is styled. The hover rule comes before the checked one, so a checked box keeps its
// green border under the mouse.
inline std::string check_box(bool bold) {
  return std::string("QCheckBox { color:#eaecef; font-size:13px; ") + (bold ? "font-weight:600; " : "") +
         "spacing:8px; } QCheckBox::indicator { width:18px; height:18px; border:2px solid #eaecef; "
         "border-radius:4px; background:transparent; } QCheckBox::indicator:hover { border:2px solid #1e80ff; } "
         "QCheckBox::indicator:checked { border:2px solid #00ff9f; background:#00ff9f; }";
}
// A muted form label's rich text around `text` (already escaped).
inline std::string muted_span(std::string_view text) {
  // `text` goes into the markup unchanged, so a stray "<" in it would be read as a tag.
  return "<span style=\"color:" + std::string(MUTED) + "\">" + std::string(text) + "</span>";
}
inline std::string muted_small() { return "color:" + std::string(MUTED) + "; font-size:11px;"; }
inline std::string column_header() { return "color:" + std::string(MUTED) + "; font-size:11px; font-weight:bold;"; }
inline std::string row_number() { return "color:" + std::string(MUTED) + ";font-size:13px;"; }
inline constexpr std::string_view kRowDelete =
    "QPushButton{background:#7b0000;color:#fff;border:none;border-radius:4px;}QPushButton:hover{background:#a00000;}";
// Ends with a semicolon because dca_banner() appends further declarations directly to it.
inline constexpr std::string_view kDcaBannerBase = "font-size:11px; font-weight:600; padding:6px 10px; border-radius:4px;";
inline std::string dca_banner(bool advanced) {
  if (advanced)
    return std::string(kDcaBannerBase) + " color:#00ff9f; background:rgba(0,255,159,0.1); border:1px solid #00ff9f;";
  return std::string(kDcaBannerBase) + " color:" + std::string(MUTED) +
         "; background:rgba(155,163,174,0.1); border:1px solid " + std::string(BORDER) + ";";
}
// The frame of the DCA group in force (green) and of the other one (red).
inline std::string dca_group_frame(bool active) {
  // One colour serves both border and title, so the two cannot disagree about which group is in
  // force.
  const std::string c = active ? std::string(GREEN) : std::string(RED);
  // The top margin makes room for the title, which is placed in the margin and so sits at the
  // frame's upper edge.
  return "QGroupBox { border:2px solid " + c + "; border-radius:6px; margin-top:10px; } QGroupBox::title { color:" +
         c + "; subcontrol-origin:margin; left:10px; padding:0 4px; }";
}
inline std::string dca_table(bool advanced) {
  return advanced ? "background: transparent;" : "background: #05060a; border-radius: 4px;";
}
inline std::string small_button(bool primary) {
  // Wrapping the palette name in std::string makes each "+" a string concatenation; two literals
  // cannot be added.
  return primary ? "background:" + std::string(BLUE) +
                       "; color:#fff; border:none; border-radius:4px; padding:6px 14px; font-size:12px;"
                 : "background:" + std::string(BORDER) + "; color:" + std::string(MUTED) +
                       "; border:none; border-radius:4px; padding:6px 14px; font-size:12px;";
}
inline constexpr std::string_view kBreakevenLabel = "color:#eaecef; font-size:13px;";
inline std::string cache_line(bool live_count) {
  // Green marks a live count, muted any other state of the line.
  return "color:" + std::string(live_count ? GREEN : MUTED) + "; font-size:12px;";
}
inline constexpr std::string_view kSaveButton =
    "QPushButton { background:#02c076; color:#000; border:none; border-radius:4px; padding:10px 20px; font-size:13px; "
    "font-weight:bold; } QPushButton:hover { background:#03d485; }";
inline std::string load_button() {
  return "QPushButton { background:" + std::string(BLUE) +
         "; color:#fff; border:none; border-radius:4px; padding:10px 20px; font-size:13px; font-weight:bold; } "
         "QPushButton:hover { background:#3390ff; }";
}
// Unlike the save and load buttons it has a border and no bold text, so it stands back beside
// them.
inline std::string default_button() {
  return "QPushButton { background:" + std::string(CARD) + "; color:#eaecef; border:1px solid " + std::string(BORDER) +
         "; border-radius:4px; padding:10px 20px; font-size:13px; } QPushButton:hover { background:#1e2329; }";
}

}  // namespace appcore::styles
