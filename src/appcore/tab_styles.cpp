/*
 * Supplies Qt style sheet texts in two ways. Fixed sheets have their palette names replaced on the
 * first call and are then handed out by reference from a static string. Sheets that depend on a
 * colour or a blink phase are formatted anew on each call and returned by value. The two ways
 * treat braces differently, which matters when a text is moved from one to the other.
 */
#include "appcore/tab_styles.h"

#include <fmt/format.h>

#include "appcore/constants.h"

namespace appcore::styles {

namespace {

// "{MUTED}", "{BORDER}", ... replaced by the palette colours.
std::string fill(std::string text) {
  // The names include their braces, so the ordinary braces of a Qt rule such as "QTableWidget {
  // ... }" are left alone. A name not in the list below stays in the text unchanged.
  struct P {
    std::string_view name, value;
  };
  for (P p : {P{"{GREEN}", GREEN}, P{"{RED}", RED}, P{"{BLUE}", BLUE}, P{"{YELLOW}", YELLOW}, P{"{MUTED}", MUTED},
              P{"{BORDER}", BORDER}}) {
    // The search goes on behind the inserted colour, so the loop ends even if a value were to
    // contain its own name.
    for (auto pos = text.find(p.name); pos != std::string::npos; pos = text.find(p.name, pos + p.value.size()))
      text.replace(pos, p.name.size(), p.value);
  }
  return text;
}

}  // namespace

// Each use defines one function with its own static string. The static is what makes returning a
// reference valid; C++ also guarantees that it is initialised once, even when threads make the
// first call together. A new sheet needs a matching declaration in the header.
#define HALVO_STYLE(name, text)            \
  const std::string& name() {              \
    static const std::string s = fill(text); \
    return s;                              \
  }

// These texts go through fill, not fmt, so rule braces are written singly. A text without palette
// names, like this one, comes out unchanged.
HALVO_STYLE(kpi_card, "background:#0d1117; border:none; border-radius:8px;")
HALVO_STYLE(section_header, "color:{MUTED}; font-size:9px; font-weight:600; letter-spacing:2px;")
HALVO_STYLE(dash_table,
            "QTableWidget { background:#0d1117; color:#eaecef; gridline-color:{BORDER}; border:1px solid {BORDER}; "
            "border-radius:8px; font-size:11px; } "
            "QHeaderView { font-size:9px; font-weight:600; letter-spacing:1.5px; } "
            "QHeaderView::section { background:#080a0d; color:{MUTED}; border:none; border-bottom:1px solid {BORDER}; "
            "padding:7px 6px; font-size:9px; font-weight:600; letter-spacing:1.5px; } "
            "QTableWidget::item { padding:6px 4px; border-bottom:1px solid {BORDER}; } "
            "QTableWidget::item:selected { background:rgba(30,128,255,0.08); }")
HALVO_STYLE(kpi_bar, "background:#080a0d; border-bottom:1px solid {BORDER};")
HALVO_STYLE(scan_panel, "background:#080a0d; border-right:1px solid {BORDER};")
HALVO_STYLE(scan_header, "background:#0d1117; border-bottom:1px solid {BORDER};")
HALVO_STYLE(scan_dot, "color:{BLUE}; font-size:8px;")
HALVO_STYLE(scan_timer, "color:{BLUE}; font-size:10px;")
HALVO_STYLE(live_log,
            "QTextEdit { background: transparent; color: {MUTED}; font-family: 'Consolas', 'Courier New', monospace; "
            "font-size: 13px; border: none; line-height: 1.7; } "
            "QScrollBar:vertical { background: #0d1117; width: 8px; border: none; border-radius: 4px; } "
            "QScrollBar::handle:vertical { background: #2a3a50; border-radius: 4px; min-height: 20px; } "
            "QScrollBar::handle:vertical:hover { background: #1e80ff; } "
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; } "
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
HALVO_STYLE(toast_body, "color:{MUTED}; font-size:11px;")
HALVO_STYLE(scanner_header, "color: {MUTED}; font-size: 13px; padding: 6px 2px;")

#undef HALVO_STYLE

std::string kpi_value(std::string_view colour) {
  // The colour goes in as given, without a check, so the caller must pass something Qt accepts as
  // a colour, such as "#eaecef".
  return fmt::format("color:{}; font-size:20px; font-weight:700; font-family:'Consolas',monospace;", colour);
}

std::string banner_frame(bool bright) {
  // fmt reads a single brace as a placeholder, so the braces of the Qt rule are doubled here. Only
  // the background differs between the phases; the border keeps its width and colour, so blinking
  // does not shift the layout.
  return fmt::format("QFrame{{background:{}; border:2px solid #ff5c72; border-radius:8px;}}",
                     bright ? "#c0182b" : "#7b0000");
}

std::string toast_frame(std::string_view colour) {
  // The colour marks the border alone; the title takes its own through toast_title.
  return fmt::format("QFrame {{background:#0d1117; border:1px solid {}; border-radius:10px; padding:4px;}}", colour);
}

std::string toast_title(std::string_view colour) {
  // Plain declarations without a selector, hence no doubled braces.
  return fmt::format("color:{}; font-size:12px; font-weight:bold;", colour);
}

std::string sidebar_badge(std::string_view colour) {
  return fmt::format("color:{}; font-size:10px; font-weight:600;", colour);
}

}  // namespace appcore::styles
