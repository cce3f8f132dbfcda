/*
 * Supplies style texts for the window's buttons, status labels, top bar, badge and sliders. The
 * fixed ones carry palette names in braces, which pal turns into colours on the first call of
 * their accessor; later calls return the same string. No control's state is kept here: the caller
 * chooses the accessor that fits the state and applies the text itself. The badge and slider
 * functions depend on their arguments and therefore build a new string per call.
 */
#include "appcore/control_styles.h"

#include <fmt/format.h>

#include "appcore/constants.h"

namespace appcore::styles {

namespace {
// Replaces the palette names in braces by their colours.
std::string pal(std::string_view s) {
  std::string out(s);
  auto sub = [&](std::string_view name, std::string_view colour) {
    // The key includes both braces, so the braces that open and close style rules are left alone:
    // in "QPushButton {background:{CARD};" only "{CARD}" matches.
    const std::string key = "{" + std::string(name) + "}";
    // The search resumes behind the inserted colour. In "color:{MUTED};" the key is found at 6 and
    // replaced by the seven characters "#9ba3ae", so the next search starts at 13. A name may
    // occur several times in one text.
    for (auto p = out.find(key); p != std::string::npos; p = out.find(key, p + colour.size()))
      out.replace(p, key.size(), colour);
  };
  // A palette name works in the texts below only if it has a line here; an unlisted one stays in
  // the style as literal braces, which Qt cannot read as a colour. The calls may come in any
  // order, since no colour contains a brace.
  sub("GREEN", GREEN);
  sub("RED", RED);
  sub("BLUE", BLUE);
  sub("PURPLE", PURPLE);
  sub("YELLOW", YELLOW);
  sub("MUTED", MUTED);
  sub("CARD", CARD);
  sub("BORDER", BORDER);
  return out;
}
}  // namespace

// Horizontal paddings are kept small enough for the top bar to fit a 1366-pixel screen.
#define HALVO_STYLE(fn, text)            \
  const std::string& fn() {              \
    static const std::string s = pal(text); \
    return s;                            \
  }

// Each use of the macro defines one accessor holding a function-local static. C++ builds it once,
// even when threads race for the first call, and the returned reference stays good until the
// program's statics are destroyed. Setting a style sheet replaces the widget's previous one
// entirely, so each text repeats the full look of its state, including the hover and disabled
// rules it wants; nothing carries over from the text shown before.
HALVO_STYLE(auto_initial,
            "QPushButton {background:#0a0f1a; color:{MUTED}; border:1px dashed {BORDER}; border-radius:6px; "
            "padding:10px 14px; font-size:13px; font-weight:600;} QPushButton:hover {border-style:solid; "
            "border-color:{BLUE}; color:#eaecef; background:#0d1520;}")
HALVO_STYLE(start_initial,
            "QPushButton { background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #03e688,stop:1 #02c076); "
            "color:#000; border:none; border-radius:6px; padding:12px 16px; font-size:14px; font-weight:bold; "
            "letter-spacing:0.5px; } QPushButton:hover { "
            "background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #05ffaa,stop:1 #03d485); } "
            "QPushButton:disabled { background:#1e2329; color:#4a5568; border:1px solid #2b3139; }")
HALVO_STYLE(pause_initial,
            "QPushButton { background:#1a1500; color:#f0b90b; border:1px solid #f0b90b; border-radius:6px; "
            "padding:12px 12px; font-size:13px; font-weight:600; } QPushButton:hover { background:#f0b90b; "
            "color:#000; } QPushButton:disabled { background:#1e2329; color:#4a5568; border:1px solid #2b3139; }")
HALVO_STYLE(stop_initial,
            "QPushButton { background:#1a0008; color:#f6465d; border:1px solid #f6465d; border-radius:6px; "
            "padding:12px 12px; font-size:13px; font-weight:600; } QPushButton:hover { background:#f6465d; "
            "color:#fff; } QPushButton:disabled { background:#1e2329; color:#4a5568; border:1px solid #2b3139; }")
HALVO_STYLE(force_close,
            "QPushButton { background:#7b0000; color:#fff; border:2px solid #f6465d; border-radius:6px; "
            "padding:8px 16px; font-size:12px; font-weight:bold; letter-spacing:0.5px; line-height:1.4; } "
            "QPushButton:hover { background:#7b0000; color:#fff; border-color:#ff5c72; border-width:2px; } "
            "QPushButton:disabled { background:#1e2329; color:#4a5568; border:2px solid #2b3139; }")
HALVO_STYLE(auto_on,
            "QPushButton {background:{BLUE}; color:#fff; border:none; border-radius:6px; padding:10px 14px; "
            "font-size:13px; font-weight:bold; letter-spacing:1px; border:2px solid #5ba4ff;} "
            "QPushButton:hover {background:#3390ff; border-color:#80bfff;}")
HALVO_STYLE(auto_off,
            "QPushButton {background:{CARD}; color:{MUTED}; border:1px solid {BORDER}; border-radius:6px; "
            "padding:10px 14px; font-size:13px; font-weight:600;} QPushButton:hover {border-color:{BLUE}; "
            "color:#eaecef;}")
HALVO_STYLE(start_starting,
            "QPushButton { background:#0d1117; color:#02c076; border:1px solid #02c076; border-radius:6px; "
            "padding:10px 16px; font-size:14px; font-weight:bold; letter-spacing:0.5px; }")
HALVO_STYLE(start_running,
            "QPushButton { background:#02c076; color:#000; border:none; border-radius:4px; padding:8px 16px; "
            "font-size:13px; font-weight:bold; } QPushButton:hover { background:#03d485; } "
            "QPushButton:disabled { background:#1e2329; color:#848e9c; border:1px solid #2b3139; }")
HALVO_STYLE(start_stopped,
            "QPushButton { background:#02c076; color:#000; border:none; border-radius:6px; padding:10px 16px; "
            "font-size:14px; font-weight:bold; letter-spacing:0.5px; } QPushButton:hover { background:#03d485; } "
            "QPushButton:disabled { background:#1e2329; color:#4a5568; border:1px solid #2b3139; }")
HALVO_STYLE(pause_stopped,
            "QPushButton { background:#f0b90b; color:#000; border:none; border-radius:4px; padding:8px 16px; "
            "font-size:13px; font-weight:bold; } QPushButton:hover { background:#f5c842; } "
            "QPushButton:disabled { background:#1e2329; color:#848e9c; border:1px solid #2b3139; }")
HALVO_STYLE(pause_paused,
            "QPushButton { background:#02c076; color:#000; border:none; border-radius:4px; padding:8px 16px; "
            "font-size:13px; font-weight:bold; } QPushButton:hover { background:#03d485; }")
HALVO_STYLE(pause_resumed,
            "QPushButton { background:#f0b90b; color:#000; border:none; border-radius:4px; padding:8px 16px; "
            "font-size:13px; font-weight:bold; } QPushButton:hover { background:#f5c842; }")
HALVO_STYLE(status_starting, "color:{YELLOW}; font-size:14px; font-weight:bold;")
HALVO_STYLE(status_running, "color:#eaecef; font-size:13px; font-weight:bold;")
HALVO_STYLE(status_paused, "color:{YELLOW}; font-size:13px; font-weight:bold;")
HALVO_STYLE(status_stopped, "color:{MUTED}; font-size:13px;")
HALVO_STYLE(status_initial, "color:{MUTED}; font-size:13px; font-weight:bold;")
HALVO_STYLE(status_spinning, "color:#eaecef; font-size:16px; font-weight:bold;")
HALVO_STYLE(uptime_label, "color:{MUTED}; font-size:11px;")
// Scoped: a rule without a selector would also give every label in the bar its own line.
// Its labels and groups show the bar's colour through (the window's rule would give each a box).
HALVO_STYLE(topbar_frame,
            "QFrame#topbar { background:{CARD}; border-bottom:2px solid {BORDER}; } "
            "QFrame#topbar QLabel, QFrame#topbar QWidget#topbar_group { background:transparent; }")
HALVO_STYLE(group_caption, "color:{MUTED}; font-size:9px; font-weight:600; letter-spacing:2px;")
HALVO_STYLE(emergency_caption, "color:#f6465d; font-size:9px; font-weight:600; letter-spacing:2px;")

#undef HALVO_STYLE

std::string exchange_badge(std::string_view c) {
  // The one argument fills both places, so text and border share a colour: "#a855f7" gives
  // "color:#a855f7" and "solid #a855f7". The text goes through fmt rather than pal, so a palette
  // name in braces would not work here and a literal brace would have to be doubled.
  return fmt::format(
      "color:{0}; background:transparent; font-size:11px; font-weight:700; letter-spacing:1px; border:1px solid "
      "{0}; border-radius:4px; padding:1px 7px;",
      c);
}

std::string_view pnl_color(double v) {
  // Both comparisons are strict, so 0.01 is green and -0.01 red, while zero, negative zero and NaN
  // fall through to the normal text colour.
  if (v > 0) return GREEN;
  if (v < 0) return RED;
  return "#eaecef";
}

// Exchanges the rules for the two parts of the groove on either side of the handle, so that a
// right-to-left slider has its filled part on the other side. Only the selector names change; the
// declarations stay where they are.
std::string slider_style_for(std::string_view style, bool right_to_left) {
  std::string out(style);
  // Left-to-right layouts get the text back unchanged, as a copy of their own.
  if (!right_to_left) return out;
  // The marker contains a control character that ordinary style text does not have, so it cannot
  // collide with a real selector.
  static constexpr std::string_view kSub = "::sub-page", kAdd = "::add-page", kMark = "::\x01-page";
  auto swap_all = [&out](std::string_view from, std::string_view to) {
    // Resuming after the replacement keeps a rewritten name from being examined again in the same
    // pass.
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  };
  // The exchange needs three passes through the marker. "::sub-page A ::add-page B" first has its
  // sub-page marked, then add-page becomes sub-page, and last the marker becomes add-page, giving
  // "::add-page A ::sub-page B". Renaming directly would make both names equal after the first
  // pass, and the second would turn both into the same one again.
  swap_all(kSub, kMark);
  swap_all(kAdd, kSub);
  swap_all(kMark, kAdd);
  return out;
}

}  // namespace appcore::styles
