/*
 * Holds the look of the maintenance tab as Qt style sheet texts, fixed at compile time and shared
 * by each source that includes them. Most are complete and can be set on a widget as they are;
 * those with %1 need a colour put in first, and kExchange uses the placeholder several times, so
 * each occurrence must be replaced. Colours are written out in every sheet, so a palette change
 * has to be repeated here by hand. Where two rules match with equal weight the later one wins,
 * which makes the order of the state rules matter.
 */
#pragma once
// Style sheets of the maintenance tab, with the window palette written out (GREEN #00ff9f,
// RED #ff3b5c, BLUE #1e80ff, YELLOW #f0b90b, MUTED #9ba3ae, CARD #161a1e, BORDER #1e2329).
// Every rule names its widget class, so it never leaks into the children.
#include <string_view>

namespace appcore::styles::maint {

// The radius of 4px is half the 8px width and rounds the ends of the bar. The minimum height keeps
// the handle large enough to grab when the content is long. Zero-height line controls remove the
// arrow buttons, and the empty page background lets the track show above and below the handle.
// Only the vertical bar is styled.
inline constexpr std::string_view kScroll =
    "QScrollArea { background:transparent; border:none; }"
    "QScrollBar:vertical { width:8px; background:#0d1117; border:none; border-radius:4px; }"
    "QScrollBar::handle:vertical { background:#2a3a50; border-radius:4px; min-height:20px; }"
    "QScrollBar::handle:vertical:hover { background:#1e80ff; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height:0px; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background:none; }";
inline constexpr std::string_view kTitle = "QLabel { background:transparent; color:#f0b90b; font-size:14px; font-weight:bold; letter-spacing:1px; }";

// The group frame; %1 is the border colour.
inline constexpr std::string_view kGroup =
    "QGroupBox { background:#0d1117; border:1px solid %1; border-radius:8px; margin-top:0px; }";
// Matches by object name, so the header widget must be named "maintHeader" or none of this
// applies. The upper corners use the same 8px radius as kGroup; change both together, or the
// header's corners will no longer follow the frame.
inline constexpr std::string_view kHeader =
    "QWidget#maintHeader { background:#131920; border-bottom:1px solid #1e2329; border-top-left-radius:8px; "
    "border-top-right-radius:8px; }";
inline constexpr std::string_view kHeaderTitle =
    "QLabel { background:transparent; color:#eaecef; font-size:11px; font-weight:700; letter-spacing:2px; }";
// Holds the same rules as kHeaderTitle at present, but as a separate text: an edit to one does not
// reach the other.
inline constexpr std::string_view kCaption =
    "QLabel { background:transparent; color:#eaecef; font-size:11px; font-weight:700; letter-spacing:2px; }";
inline constexpr std::string_view kSafeCaption =
    "QLabel { background:transparent; color:#ff3b5c; font-size:12px; font-weight:700; letter-spacing:2px; }";
inline constexpr std::string_view kExplain = "QLabel { background:transparent; color:#9ba3ae; font-size:12px; }";
inline constexpr std::string_view kSmallMuted = "QLabel { background:transparent; color:#9ba3ae; font-size:11px; }";
inline constexpr std::string_view kNote = "QLabel { background:transparent; color:#9ba3ae; font-size:11px; font-style:italic; }";
// Sets no font size, so the label keeps the size it gets from its own font; kRowLabelMuted does
// the same.
inline constexpr std::string_view kRowLabel = "QLabel { background:transparent; color:#eaecef; }";
inline constexpr std::string_view kRowLabelMuted = "QLabel { background:transparent; color:#9ba3ae; }";

// The checked rule comes after the hover rule, so a ticked box stays green under the mouse instead
// of turning blue. No image is set, so the checked state shows as a filled square. With its border
// the indicator takes 18 + 2 * 2 = 22px.
inline constexpr std::string_view kCheck =
    "QCheckBox { background:transparent; color:#eaecef; font-size:13px; spacing:8px; }"
    "QCheckBox::indicator { width:18px; height:18px; border:2px solid #eaecef; border-radius:4px; "
    "background:transparent; }"
    "QCheckBox::indicator:hover { border:2px solid #1e80ff; }"
    "QCheckBox::indicator:checked { border:2px solid #00ff9f; background:#00ff9f; }";
// The indicator measures 16 + 2 * 2 = 20px with its border, so the radius of 9px stays just below
// half of that and looks round. The disabled rule stands last and changes only the border: a
// button that is both checked and disabled gets the grey border but keeps its green fill.
inline constexpr std::string_view kRadio =
    "QRadioButton { background:transparent; color:#eaecef; font-size:12px; spacing:8px; padding:2px; }"
    "QRadioButton::indicator { width:16px; height:16px; border-radius:9px; border:2px solid #eaecef; "
    "background:transparent; }"
    "QRadioButton::indicator:hover { border:2px solid #1e80ff; }"
    "QRadioButton::indicator:checked { border:2px solid #00ff9f; background:#00ff9f; }"
    "QRadioButton:disabled { color:#5a6478; }"
    "QRadioButton::indicator:disabled { border:2px solid #3a4150; }";
// The hover rule changes only the background; text, padding and radius still come from the first
// rule.
inline constexpr std::string_view kSafeSave =
    "QPushButton { background:#ff3b5c; color:#fff; font-weight:bold; border:none; border-radius:6px; "
    "padding:8px 20px; }QPushButton:hover { background:#ff5c72; }";
// %1 is the colour (GREEN after a save, RED after a failure).
inline constexpr std::string_view kStatus = "QLabel { background:transparent; color:%1; font-size:12px; font-weight:bold; }";
// %1 is the colour of the state.
inline constexpr std::string_view kStateLabel = "QLabel { background:transparent; color:%1; font-size:11px; }";

// An exchange button; %1 is its colour.
inline constexpr std::string_view kExchange =
    "QRadioButton { color:#eaecef; font-size:14px; font-weight:700; padding:6px 14px; border:1px solid #1e2329; "
    "border-radius:6px; }"
    "QRadioButton::indicator { width:14px; height:14px; border-radius:8px; border:2px solid #9ba3ae; "
    "background:transparent; }"
    "QRadioButton::indicator:checked { border:2px solid %1; background:%1; }"
    "QRadioButton:checked { border:2px solid %1; background:#111a24; }";
// The checked colour is fixed to green, so unlike kExchange this sheet needs no colour put in. The
// choice is shown mainly by the frame, as the indicator gets only a size here. The frame grows
// from 1px to 2px when checked, which takes a little more room on each side.
inline constexpr std::string_view kRegion =
    "QRadioButton { color:#eaecef; font-size:13px; font-weight:600; padding:4px 12px; border:1px solid #1e2329; "
    "border-radius:6px; }"
    "QRadioButton::indicator { width:12px; height:12px; }"
    "QRadioButton:checked { border:2px solid #00ff9f; background:#111a24; }";
// Changes the look only and does so in every state of the field; whether the user can type into it
// is up to the widget.
inline constexpr std::string_view kKeyUnavailable =
    "QLineEdit { color:#9ba3ae; background:#0d1117; border:1px solid #1e2329; border-radius:4px; padding:4px 8px; }";
// Has no hover or disabled rule, so the button's colours do not show either state.
inline constexpr std::string_view kSaveExchange =
    "QPushButton { background:#f0b90b; color:#000; font-weight:700; padding:6px 16px; border-radius:4px; }";

// Hover sets only the background and disabled only the text colour, so the two rules cannot
// override each other.
inline constexpr std::string_view kButton =
    "QPushButton { background:#161a1e; color:#eaecef; border:1px solid #1e2329; border-radius:4px; "
    "padding:6px 14px; font-size:12px; }QPushButton:hover { background:#1e2329; }"
    "QPushButton:disabled { color:#5a6478; }";
// A compact kButton: 4px less padding on each side and a font 1px smaller, so a button with the
// same text comes out narrower. The state rules are copies and have to be edited in both places.
inline constexpr std::string_view kSampleButton =
    "QPushButton { background:#161a1e; color:#eaecef; border:1px solid #1e2329; border-radius:4px; "
    "padding:6px 10px; font-size:11px; }QPushButton:hover { background:#1e2329; }"
    "QPushButton:disabled { color:#5a6478; }";
// The same field look as kKeyUnavailable with a fixed 11px font.
inline constexpr std::string_view kTokenField =
    "QLineEdit { color:#9ba3ae; background:#0d1117; border:1px solid #1e2329; border-radius:4px; padding:4px 8px; "
    "font-size:11px; }";
// Shares padding, border, font size and state rules with kWinRestore; only weight and text colour
// set the two apart, so a change of size belongs in both.
inline constexpr std::string_view kWinBlock =
    "QPushButton { background:#161a1e; color:#eaecef; font-weight:bold; border:1px solid #1e2329; "
    "border-radius:4px; padding:8px 16px; font-size:12px; }QPushButton:hover { background:#1e2329; }"
    "QPushButton:disabled { color:#5a6478; }";
inline constexpr std::string_view kWinRestore =
    "QPushButton { background:#161a1e; color:#9ba3ae; font-weight:normal; border:1px solid #1e2329; "
    "border-radius:4px; padding:8px 16px; font-size:12px; }QPushButton:hover { background:#1e2329; }"
    "QPushButton:disabled { color:#5a6478; }";
inline constexpr std::string_view kLogsButton =
    "QPushButton { background:#161a1e; color:#eaecef; border:1px solid #1e2329; border-radius:4px; "
    "padding:8px 20px; font-size:13px; font-weight:bold; }QPushButton:hover { background:#1e2329; }";
// The top margin lies inside the label's own area, so it adds to any spacing of the layout around
// it.
inline constexpr std::string_view kLiveDebug = "QLabel { background:transparent; color:#9ba3ae; font-size:11px; margin-top:6px; }";
// The scroll bar rules sit in the same sheet because the bars are children of the text view and
// take its style from there. The bar is slimmer than in kScroll, 6px with a radius of 3px, and its
// handle has no minimum height. The generic monospace family is the fallback where Consolas is not
// installed.
inline constexpr std::string_view kDebugView =
    "QTextEdit { background:#080a0d; color:#9ba3ae; font-family:'Consolas', monospace; font-size:11px; "
    "border:1px solid #1e2329; border-radius:6px; }"
    "QScrollBar:vertical { width:6px; background:#0d1117; border:none; border-radius:3px; }"
    "QScrollBar::handle:vertical { background:#2a3a50; border-radius:3px; }"
    "QScrollBar::handle:vertical:hover { background:#1e80ff; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height:0px; }";

}  // namespace appcore::styles::maint
