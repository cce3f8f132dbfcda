/*
 * Builds the Qt style sheets of the wizard as strings, filling palette constants and caller
 * arguments into fixed templates. Each function is independent and stateless; the caller applies
 * the result to a widget. In the fmt templates a doubled brace yields one literal brace, while
 * numbered fields such as {0} reuse one argument in several rules. Names passed in become "#name"
 * selectors, so they must equal the widget's object name or the rule matches nothing.
 */
#include "appcore/wizard_styles.h"

#include <fmt/format.h>

namespace appcore::wizard {

std::string dialog_style(std::string_view dialog_name) {
  // The label rule stays on the wizard's own pages and bar: a message box the wizard opens
  // keeps its own readable colours.
  return fmt::format("QDialog#{0} {{ background: {1}; color: {2}; }} QDialog#{0} QStackedWidget QLabel, "
                     "QDialog#{0} QWidget#wizard_nav QLabel {{ color: {2}; background: transparent; border: none; }}",
                     dialog_name, DARK, WHITE);
}

std::string nav_bar_style(std::string_view bar_name) {
  return fmt::format("QWidget#{} {{ background: {}; border-top: 1px solid {}; }}", bar_name, CARD, BORDER);
}

// Bare declarations without a selector or braces, so they suit a sheet set directly on the label.
std::string step_label_style() {
  return fmt::format("color: {}; font-size: 12px; background: transparent; border: none;", MUTED);
}

// Hover and focus both brighten the text, but only focus changes the border, which keeps keyboard
// focus distinguishable from the mouse.
std::string back_button_style() {
  return fmt::format(
      "QPushButton {{ background: transparent; color: {0}; border: 1px solid {1}; border-radius: 6px; "
      "padding: 8px 20px; font-size: 13px; }} QPushButton:hover {{ color: {2}; }} "
      "QPushButton:focus {{ color: {2}; border: 2px solid {3}; }}",
      MUTED, BORDER, WHITE, YELLOW);
}

std::string next_button_style() {
  return fmt::format(
      "QPushButton {{ background: {}; color: #fff; border: none; border-radius: 6px; padding: 8px 24px; "
      "font-size: 13px; font-weight: bold; }} QPushButton:hover {{ background: #3390ff; }} "
      "QPushButton:focus {{ border: 2px solid {}; }}",
      BLUE, YELLOW);
}

// The focus ring is WHITE here, where the other two navigation buttons use YELLOW.
std::string finish_button_style() {
  return fmt::format(
      "QPushButton {{ background: {}; color: #000; border: none; border-radius: 6px; padding: 8px 24px; "
      "font-size: 13px; font-weight: bold; }} QPushButton:hover {{ background: #03d485; }} "
      "QPushButton:focus {{ border: 2px solid {}; }}",
      GREEN, WHITE);
}

// This literal does not pass through fmt, so its braces are single. Its background repeats the
// value of BORDER by hand and does not follow a change of that constant.
std::string finish_disabled_style() {
  return "QPushButton {background:#1e2329; color:#4a5568; border:1px solid #2b3139; border-radius:6px; "
         "padding:8px 24px; font-size:13px;}";
}

// A weight of 0 leaves the font weight out. `extra` is inserted as it stands and must end with its
// own semicolon. The closing background and border declarations come last, so they override any
// that `extra` sets. With "#fff", 14 and 600 the result starts "color: #fff; font-size: 14px;
// font-weight: 600;".
std::string label_style(std::string_view color, int px, int weight, std::string_view extra) {
  std::string s = fmt::format("color: {}; font-size: {}px;", color, px);
  if (weight > 0) s += fmt::format(" font-weight: {};", weight);
  if (!extra.empty()) s += fmt::format(" {}", extra);
  return s + " background: transparent; border: none;";
}

// `border` is a whole declaration such as "border: 1px solid #1e2329", without the semicolon,
// which is added here; empty text or a radius of 0 drops that part.
std::string box_style(std::string_view name, std::string_view background, std::string_view border, int radius) {
  std::string s = fmt::format("QWidget#{} {{ background: {};", name, background);
  if (!border.empty()) s += fmt::format(" {};", border);
  if (radius > 0) s += fmt::format(" border-radius: {}px;", radius);
  return s + " }";
}

// The match is exact and case-sensitive: "OKX" gets BLUE, not GREEN.
const char* exchange_accent(std::string_view code) {
  if (code == "okx") return GREEN;
  if (code == "kraken") return PURPLE;
  return BLUE;
}

// `accent` counts only for a checked card; an unchecked one takes the neutral palette and a
// thinner border.
std::string broker_card_style(std::string_view name, bool checked, std::string_view accent) {
  if (checked) return fmt::format("#{} {{ background: #111a24; border: 2px solid {}; border-radius: 8px; }}", name, accent);
  return fmt::format("#{} {{ background: {}; border: 1px solid {}; border-radius: 8px; }}", name, CARD, BORDER);
}

// The focus rule stands last, so its border wins over the checked one, while the accent fill of a
// checked indicator remains visible.
std::string broker_radio_style(std::string_view accent) {
  return fmt::format(
      "QRadioButton::indicator {{ width: 18px; height: 18px; border-radius: 10px; border: 2px solid #9ba3ae; "
      "background: transparent; }} QRadioButton::indicator:hover {{ border: 2px solid {0}; }} "
      "QRadioButton::indicator:checked {{ border: 2px solid {0}; background: {0}; }} "
      "QRadioButton::indicator:focus {{ border: 3px solid {1}; }}",
      accent, YELLOW);
}

// The handle is 18px high on a 6px groove; the -6px margin lets it overhang by 6px above and
// below, which keeps it centred (6 + 6 + 6 = 18). Changing either height means changing the margin
// too.
std::string balance_slider_style() {
  return fmt::format(
      "QSlider::groove:horizontal {{ background: {0}; height: 6px; border-radius: 3px; }} "
      "QSlider::handle:horizontal {{ background: {1}; width: 18px; height: 18px; border-radius: 9px; "
      "margin: -6px 0; }} QSlider::sub-page:horizontal {{ background: {1}; border-radius: 3px; }} "
      "QSlider:focus {{ border: 1px solid {2}; border-radius: 4px; }} "
      "QSlider::handle:horizontal:focus {{ border: 3px solid {2}; }}",
      BORDER, YELLOW, WHITE);
}

// Zero-height line buttons remove the arrows at both ends, and min-height keeps the handle large
// enough to grab when the text is long.
std::string terms_scroll_style() {
  return fmt::format(
      "QScrollArea {{ border: none; background: transparent; }} "
      "QScrollBar:vertical {{ width: 10px; background: {0}; border-radius: 5px; }} "
      "QScrollBar::handle:vertical {{ background: {1}; border-radius: 5px; min-height: 20px; }} "
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {{ height: 0px; }}",
      DARK, BORDER);
}

// With `image: none` no tick is drawn, so the GREEN fill alone shows the checked state.
std::string agree_box_style() {
  return fmt::format(
      "QCheckBox {{ color: {0}; font-size: 13px; font-weight: 600; spacing: 8px; background: transparent; }} "
      "QCheckBox::indicator {{ width: 20px; height: 20px; border: 2px solid {0}; border-radius: 4px; "
      "background: transparent; }} QCheckBox::indicator:hover {{ border: 2px solid {1}; }} "
      "QCheckBox::indicator:checked {{ border: 2px solid {2}; background: {2}; image: none; }} "
      "QCheckBox:focus {{ color: {3}; }} QCheckBox::indicator:focus {{ border: 3px solid {3}; }}",
      WHITE, BLUE, GREEN, YELLOW);
}

}  // namespace appcore::wizard
