// Shared window constants: style sheet shape, Yes/No captions, badge colours, data paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "appcore/constants.h"
#include "support/temp_env.h"

namespace {

TEST(AppConstants, StyleSheetHasItsThirtyFourRulesOnePerLine) {
  const std::string& s = appcore::STYLE;
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.front(), '\n');
  EXPECT_EQ(s.back(), '\n');
  std::vector<std::string> lines;
  // Skipping the leading newline avoids an empty first line, and getline adds none after the final
  // newline, so the number of lines equals the number of rules.
  std::istringstream in(s.substr(1));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 34u);
  for (const auto& l : lines) {
    EXPECT_NE(l.find(" { "), std::string::npos) << l;
    EXPECT_EQ(l.substr(l.size() - 3), "; }") << l;
  }
  EXPECT_EQ(lines.front(),
            "QMainWindow, QWidget { background-color: #0b0e11; color: #eaecef; font-family: 'Segoe UI'; "
            "font-size: 13px; }");
  EXPECT_EQ(lines[24], "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }");
  EXPECT_EQ(lines.back(),
            "QFrame#card { background: #161a1e; border: 1px solid #1e2329; border-radius: 8px; }");
}

TEST(AppConstants, YesNoCaptionsFallBackToEnglish) {
  struct Case {
    const char* code;
    const char* yes;
    const char* no;
  };
  // "it" and the empty code stand for languages without captions of their own; both must give the
  // English pair.
  for (const Case& c : {Case{"ar", "نعم", "لا"}, Case{"de", "Ja", "Nein"}, Case{"ko", "예", "아니오"},
                        Case{"it", "Yes", "No"}, Case{"", "Yes", "No"}}) {
    auto [yes, no] = appcore::yes_no_labels(c.code);
    EXPECT_EQ(yes, c.yes) << c.code;
    EXPECT_EQ(no, c.no) << c.code;
  }
}

TEST(AppConstants, LetterSpacingComesOutOfStylesWhereTheScriptJoins) {
  for (const char* joins : {"ar", "ur", "hi"}) EXPECT_TRUE(appcore::script_joins_letters(joins)) << joins;
  for (const char* apart : {"en", "nl", "ja", "ru", "de"}) EXPECT_FALSE(appcore::script_joins_letters(apart)) << apart;
  // The declaration goes together with its semicolon, while the spaces on both sides stay, hence
  // the double space in the first result. In the second case no semicolon follows, so the removal
  // runs up to the closing brace and takes the space before it.
  const std::pair<const char*, const char*> cases[] = {
      {"color:#fff; letter-spacing:1px; font-size:11px;", "color:#fff;  font-size:11px;"},
      {"QLabel { color:#eaecef; letter-spacing:2px }", "QLabel { color:#eaecef; }"},
      {"QGroupBox { font-weight: bold; letter-spacing: 1px; }\nQLabel { letter-spacing:0.5px; color:red; }",
       "QGroupBox { font-weight: bold;  }\nQLabel {  color:red; }"},
      {"color:#fff;", "color:#fff;"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(appcore::without_letter_spacing(in), out) << in;
  EXPECT_EQ(appcore::without_letter_spacing(appcore::STYLE).find("letter-spacing"), std::string::npos);
}

TEST(AppConstants, ExchangeBadgeColour) {
  EXPECT_EQ(appcore::exchange_badge_color("OKX EU"), "#00ff9f");
  EXPECT_EQ(appcore::exchange_badge_color("OKX"), "#00ff9f");
  EXPECT_EQ(appcore::exchange_badge_color("KRAKEN"), "#a855f7");
  EXPECT_EQ(appcore::exchange_badge_color("Kraken Futures"), "#a855f7");
  EXPECT_EQ(appcore::exchange_badge_color("MEXC"), "#1e80ff");
}

TEST(AppConstants, PathsLieUnderTheHomeFolderWithoutLocalAppData) {
  support::TempDir home;
  // An optional keeps "not set" apart from "set to an empty text", which decides below whether
  // HOME is set again or removed.
  std::optional<std::string> old_local, old_home;
  if (const char* v = std::getenv("LOCALAPPDATA")) old_local = v;
  if (const char* v = std::getenv("HOME")) old_home = v;
  ::unsetenv("LOCALAPPDATA");
  ::setenv("HOME", home.path().c_str(), 1);
  // The paths must be worked out on this call, after both variables were changed. The checks that
  // follow use EXPECT, not ASSERT, because a failed ASSERT would return before the environment is
  // put back.
  auto p = appcore::app_paths();
  const auto base = home.path() / "Brindeck" / "Halvo Demo";
  EXPECT_EQ(p.DATA_DIR, base);
  EXPECT_EQ(p.LOCK_FILE, base / "bot.lock");
  EXPECT_EQ(p.CONFIG_FILE, base / "config.json");
  EXPECT_EQ(p.PNL_CACHE_FILE, base / "pnl_history.json");
  // LOCALAPPDATA needs no else branch: the test has already removed it, which is the right state
  // if it was not set before. HOME was overwritten, so it needs both branches.
  if (old_local) ::setenv("LOCALAPPDATA", old_local->c_str(), 1);
  if (old_home)
    ::setenv("HOME", old_home->c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
