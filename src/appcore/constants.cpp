/*
 * Holds the shared look and the small lookups of the window, and finds where its data lives. The
 * style sheet is assembled once during static initialisation from a table of selectors and
 * declarations, while captions and badge colours are looked up per call and fall back to a default
 * for an unknown key. The folder functions work from the engine's own path rule: app_paths maps
 * its result to the window's names, and data_folder_unwritable tests that folder by really writing
 * to it.
 */
#include "appcore/constants.h"

#include <algorithm>
#include <cctype>

#include "bot/core/data_paths.h"
#include "common/data_file.h"
#include "platform/paths.h"

namespace appcore {

namespace {

std::string build_style() {
  // The order matters: selectors of equal weight are settled by the later rule, so the general
  // QWidget rule has to stay first. Moved to the end, its background and font size would override
  // those of QPushButton or QTextEdit.
  static constexpr std::pair<const char*, const char*> rules[] = {
      {"QMainWindow, QWidget",
       "background-color: #0b0e11; color: #eaecef; font-family: 'Segoe UI'; font-size: 13px;"},
      {"QTabWidget::pane", "border: none; border-top: 1px solid #1e2329; background: #0b0e11;"},
      {"QTabBar", "background: #161a1e; border-bottom: 1px solid #1e2329;"},
      {"QTabBar::tab",
       "background: #161a1e; color: #eaecef; padding: 12px 24px; border: none; font-size: 13px; "
       "font-weight: 600; min-width: 100px;"},
      {"QTabBar::tab:selected",
       "background: #0b0e11; color: #1e80ff; border-bottom: 2px solid #1e80ff; font-weight: bold;"},
      {"QTabBar::tab:hover", "color: #eaecef; background: #1a1d21;"},
      {"QTableWidget",
       "background: #0b0e11; border: 1px solid #1e2329; border-radius: 6px; gridline-color: #1a1d21; "
       "color: #eaecef; font-size: 13px;"},
      {"QTableWidget::item", "padding: 10px 14px; border-bottom: 1px solid #1a1d21;"},
      {"QTableWidget::item:selected", "background: #1e2329; color: #f0b90b;"},
      {"QTableWidget::item:hover", "background: #161a1e;"},
      {"QHeaderView::section",
       "background: #161a1e; color: #848e9c; padding: 10px 14px; border: none; border-bottom: 2px solid "
       "#1e80ff; font-size: 11px; font-weight: bold; letter-spacing: 1px;"},
      {"QPushButton",
       "background: #1e2329; color: #eaecef; border: 1px solid #2b3139; border-radius: 4px; padding: 8px "
       "18px; font-size: 13px;"},
      {"QPushButton:hover", "background: #2b3139; border-color: #1e80ff; color: #1e80ff;"},
      {"QPushButton:pressed", "background: #161a1e;"},
      {"QLineEdit, QDoubleSpinBox, QSpinBox, QComboBox",
       "background: #161a1e; border: 1px solid #2b3139; border-radius: 4px; color: #eaecef; padding: 7px "
       "10px; font-size: 13px;"},
      {"QLineEdit:focus, QDoubleSpinBox:focus, QSpinBox:focus, QComboBox:focus", "border-color: #1e80ff;"},
      {"QComboBox::drop-down", "border: none; width: 24px;"},
      {"QComboBox QAbstractItemView",
       "background: #161a1e; color: #eaecef; selection-background-color: #1e2329; border: 1px solid "
       "#2b3139;"},
      {"QGroupBox",
       "border: 1px solid #1e2329; border-radius: 8px; margin-top: 14px; padding-top: 10px; background: "
       "#0f1217; color: #848e9c; font-size: 11px; font-weight: bold; letter-spacing: 1px;"},
      {"QGroupBox::title",
       "subcontrol-origin: margin; left: 14px; top: -1px; padding: 2px 8px; background: #0b0e11; "
       "border-radius: 4px;"},
      {"QTextEdit",
       "background: #0b0e11; border: none; color: #848e9c; font-family: 'Consolas', monospace; font-size: "
       "13px;"},
      {"QScrollBar:vertical", "background: #0b0e11; width: 8px; border: none;"},
      {"QScrollBar::handle:vertical", "background: #1e80ff; border-radius: 4px; min-height: 30px;"},
      {"QScrollBar::handle:vertical:hover", "background: #3390ff;"},
      {"QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical", "height: 0px;"},
      {"QScrollBar:horizontal", "background: #0b0e11; height: 8px; border: none;"},
      {"QScrollBar::handle:horizontal", "background: #1e80ff; border-radius: 4px; min-width: 30px;"},
      {"QScrollBar::handle:horizontal:hover", "background: #3390ff;"},
      {"QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal", "width: 0px;"},
      {"QCheckBox", "color: #eaecef; spacing: 8px;"},
      {"QCheckBox::indicator",
       "width: 16px; height: 16px; border: 1px solid #2b3139; border-radius: 3px; background: #161a1e;"},
      {"QCheckBox::indicator:checked", "background: #1e80ff; border-color: #1e80ff;"},
      {"QStatusBar",
       "background: #0f1217; color: #848e9c; border-top: 1px solid #1e2329; font-size: 13px; padding: 4px "
       "8px;"},
      {"QFrame#card", "background: #161a1e; border: 1px solid #1e2329; border-radius: 8px;"},
  };
  // Each pair becomes one line; the QTabBar entry, for example, gives "QTabBar { background:
  // #161a1e; border-bottom: 1px solid #1e2329; }". The declarations bring their own closing
  // semicolon, as none is added here.
  std::string s = "\n";
  for (const auto& [selector, decls] : rules) {
    s += selector;
    s += " { ";
    s += decls;
    s += " }\n";
  }
  return s;
}

std::string upper(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter is needed: std::toupper is undefined for negative values, which
  // the bytes of non-ASCII text become where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

}  // namespace

// Filled by a function call at start-up, so the static initialisers of other source files must not
// read it: it may still be empty then.
const std::string STYLE = build_style();

// English has to stay first, because yes_no_labels falls back to entry 0. The header repeats the
// count of 11, so a new language changes both; a count larger than the list would leave entries
// with an empty code and empty captions.
const std::array<YesNo, 11> YESNO_LABELS = {{
    {"en", "Yes", "No"},
    {"nl", "Ja", "Nee"},
    {"de", "Ja", "Nein"},
    {"fr", "Oui", "Non"},
    {"es", "Sí", "No"},
    {"pl", "Tak", "Nie"},
    {"zh", "是", "否"},
    {"ar", "نعم", "لا"},
    {"tr", "Evet", "Hayır"},
    {"hi", "हाँ", "नहीं"},
    {"ko", "예", "아니오"},
}};

// Codes are compared exactly, so "de" gives Ja and Nein while "DE" or "de-AT" gives Yes and No.
// The returned views point at string literals and stay valid for the whole run.
std::pair<std::string_view, std::string_view> yes_no_labels(std::string_view code) {
  for (const auto& e : YESNO_LABELS)
    if (e.code == code) return {e.yes, e.no};
  return {YESNO_LABELS[0].yes, YESNO_LABELS[0].no};
}

bool script_joins_letters(std::string_view lang) { return lang == "ar" || lang == "ur" || lang == "hi"; }

std::string without_letter_spacing(std::string_view style) {
  static constexpr std::string_view kProp = "letter-spacing";
  std::string out;
  std::size_t from = 0;
  // Copies the text between declarations and skips the declarations themselves. From "color:red;
  // letter-spacing:1px; margin:0" it keeps "color:red; " and " margin:0". Each round moves `from`
  // past the match, so the loop ends.
  for (std::size_t at = style.find(kProp); at != std::string_view::npos; at = style.find(kProp, from)) {
    out.append(style.substr(from, at - from));
    // The declaration ends at its semicolon, or before the rule's closing brace.
    std::size_t end = style.find_first_of(";}", at);
    // An unterminated declaration runs to the end of the text. A semicolon is dropped with its
    // declaration, but a closing brace is kept, or the rule would stay open and swallow the next
    // one.
    if (end == std::string_view::npos) end = style.size();
    else if (style[end] == ';') ++end;
    from = end;
  }
  // When the last declaration ended the text, `from` equals its size; substr accepts that and
  // gives an empty piece.
  out.append(style.substr(from));
  return out;
}

// The first match wins: "OKX EU" gives green, "Kraken" in any letter case gives purple, and a
// label matching neither, such as "MEXC" or an empty one, gives blue.
std::string_view exchange_badge_color(std::string_view label) {
  if (label.find("OKX") != std::string_view::npos) return GREEN;
  if (upper(label).find("KRAKEN") != std::string::npos) return PURPLE;
  return BLUE;
}

bot::Value<std::string> BOT_VERSION{std::string("6.3.45")};

// Worked out anew on each call, with nothing cached. The engine's history file is the one the
// window calls its P&L cache.
AppPaths app_paths() {
  const bot::DataPaths data = bot::data_paths(platform::data_folder());
  AppPaths p;
  p.DATA_DIR = data.BASE_DIR;
  p.LOCK_FILE = data.LOCK_FILE;
  p.CONFIG_FILE = data.CONFIG_FILE;
  p.PNL_CACHE_FILE = data.PNL_HISTORY_FILE;
  return p;
}

std::optional<std::string> data_folder_unwritable() {
  try {
    const fs::path dir = app_paths().DATA_DIR;
    std::error_code ec;
    // A folder that exists already is no error here, so only a real failure to create it sets
    // `ec`.
    fs::create_directories(dir, ec);
    if (ec) return dir.string() + ": " + ec.message();
    const fs::path probe = dir / ".write_check";
    // Existing permissions alone would not reveal a full disk, so a file is actually written. The
    // error text names the folder, not the probe file.
    if (const std::error_code werr = common::write_file_atomic(probe, "ok")) return dir.string() + ": " + werr.message();
    // The write has already proved the point, so a failed removal is ignored and may leave the
    // probe behind; the next check writes to the same name.
    fs::remove(probe, ec);
    return std::nullopt;
  } catch (const std::exception& ex) {
    // Exceptions, such as one from working out the paths, are reported as a reason too, so callers
    // have one kind of failure to handle.
    return std::string(ex.what());
  }
}

}  // namespace appcore
