// The Help tab in English, Dutch and a right-to-left language: every part of the page is
// there, every text is translated from the help files, and the rows keep their layout.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/tabs/help_tab.h"
#include "appcore/help_content.h"
#include "common/json.h"
#include "i18n/i18n.h"
#include "window_support.h"

namespace {

namespace fs = std::filesystem;
namespace help = appcore::help;

common::json help_table(const std::string& code) {
  std::ifstream in(fs::path(HALVO_SOURCE_DIR) / "lang" / ("help." + code + ".json"));
  return common::json::parse(in);
}

QString q(const std::string& s) { return QString::fromStdString(s); }

TEST(HelpTab, RendersEveryPartInEachLanguage) {
  window_test::qt_app();
  i18n::use_folders(fs::path(HALVO_SOURCE_DIR) / "lang", i18n::flag_dir());
  for (const char* code : {"en", "nl", "ar"}) {
    SCOPED_TRACE(code);
    i18n::set_language(code);
    app::HelpTab tab;
    const auto groups = tab.findChildren<QGroupBox*>();
    ASSERT_EQ(groups.size(), static_cast<qsizetype>(help::page().size()));
    for (qsizetype i = 0; i < groups.size(); ++i) {
      const auto& part = help::page()[static_cast<std::size_t>(i)];
      EXPECT_EQ(groups[i]->title(), q(i18n::tr(part.title)).replace("&", "&&"));
      if (part.is_block()) continue;
      const auto names = groups[i]->findChildren<QLabel*>("help_name");
      const auto examples = groups[i]->findChildren<QLabel*>("help_example");
      ASSERT_EQ(names.size(), static_cast<qsizetype>(part.rows.size()));
      for (qsizetype r = 0; r < names.size(); ++r) {
        EXPECT_EQ(names[r]->text(), q(i18n::tr(part.rows[static_cast<std::size_t>(r)].setting)));
        EXPECT_EQ(examples[r]->text(), "  " + q(i18n::tr(part.rows[static_cast<std::size_t>(r)].example)));
        EXPECT_EQ(names[r]->minimumWidth(), 200);
        EXPECT_EQ(examples[r]->maximumWidth(), 260);
        // Rows alternate from the lighter one in every section.
        EXPECT_TRUE(names[r]->parentWidget()->styleSheet().contains(r % 2 == 0 ? "#0f1217" : "#0b0e11"));
      }
    }
    EXPECT_EQ(tab.layoutDirection(), std::string(code) == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
  }
  // Dutch is the source: shown as written; English shows the translation.
  i18n::set_language("nl");
  app::HelpTab nl;
  i18n::set_language("en");
  app::HelpTab en;
  EXPECT_EQ(nl.findChildren<QGroupBox*>().front()->title(), "TRADE INSTELLINGEN");
  EXPECT_EQ(en.findChildren<QGroupBox*>().front()->title(), "TRADE SETTINGS");
  i18n::set_language("en");
}

// Box lines (from a top-left corner to a bottom-left one) in characters; an empty list
// when a box does not close.
std::vector<std::vector<qsizetype>> box_widths(const QString& text) {
  std::vector<std::vector<qsizetype>> boxes;
  bool open = false;
  for (QString line : text.split('\n')) {
    if (line.startsWith(QChar(0x200E))) line.remove(0, 1);  // the left-to-right mark
    if (line.startsWith(QChar(0x250C))) {
      boxes.emplace_back();
      open = true;
    }
    if (open) boxes.back().push_back(line.toUcs4().size());
    if (line.startsWith(QChar(0x2514))) open = false;
  }
  return boxes;
}

// A title with "&" shows it as written, not as a keyboard shortcut; the risk formula's boxes
// have their right edges in one column in every language; labels paint no face of their own.
TEST(HelpTab, TitlesShowAmpersandsAndFormulaBoxesLineUp) {
  window_test::qt_app();
  i18n::use_folders(fs::path(HALVO_SOURCE_DIR) / "lang", i18n::flag_dir());
  for (const char* code : {"en", "nl", "ar"}) {
    SCOPED_TRACE(code);
    i18n::set_language(code);
    app::HelpTab tab;
    int amps = 0;
    for (QGroupBox* g : tab.findChildren<QGroupBox*>()) {
      if (!g->title().contains('&')) continue;
      ++amps;
      EXPECT_TRUE(QKeySequence::mnemonic(g->title()).isEmpty()) << g->title().toStdString();
      EXPECT_FALSE(g->title().remove("&&").contains('&')) << g->title().toStdString();
    }
    if (std::string(code) != "ar") {
      EXPECT_GE(amps, 1);  // the Arabic titles have none
    }
    int boxes = 0;
    for (QLabel* l : tab.findChildren<QLabel*>()) {
      // Inside a group or row, where the window's colour would cover the row's own.
      if (qobject_cast<QGroupBox*>(l->parentWidget()) || l->parentWidget()->objectName() == "help_row") {
        EXPECT_TRUE(l->styleSheet().contains("background:transparent")) << l->text().left(40).toStdString();
      }
      for (const auto& box : box_widths(l->text())) {
        ++boxes;
        ASSERT_GE(box.size(), 2u);
        for (qsizetype w : box) EXPECT_EQ(w, box.front()) << l->text().left(60).toStdString();
      }
    }
    EXPECT_EQ(boxes, 7);
  }
  i18n::set_language("en");
  // A box whose middle line is the widest: both edges grow in their longest run of dashes.
  EXPECT_EQ(help::line_up_boxes("x\n┌─ a ──── 1 ─┐\n│ a much longer line │\n└──┘\ny"),
            "x\n┌─ a ──────────── 1 ─┐\n│ a much longer line │\n└────────────────────┘\ny");
}

// The leftmost column of `img` that differs from its most common colour; -1 when none.
int leftmost_ink(const QImage& img) {
  std::map<QRgb, int> count;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ++count[img.pixel(x, y)];
  QRgb bg = 0;
  int most = -1;
  for (const auto& [c, n] : count)
    if (n > most) {
      bg = c;
      most = n;
    }
  for (int x = 0; x < img.width(); ++x)
    for (int y = 0; y < img.height(); ++y)
      if (img.pixel(x, y) != bg) return x;
  return -1;
}

// In Arabic the page reads right to left, but the balance tree and the formula boxes keep
// their left-to-right order: they start at the left edge of their group.
TEST(HelpTab, DiagramsReadLeftToRightInArabic) {
  window_test::qt_app();
  i18n::use_folders(fs::path(HALVO_SOURCE_DIR) / "lang", i18n::flag_dir());
  i18n::set_language("ar");
  app::HelpTab tab;
  tab.resize(1366, 700);
  tab.show();
  QTest::qWait(20);
  EXPECT_EQ(tab.layoutDirection(), Qt::RightToLeft);
  int diagrams = 0;
  for (QLabel* l : tab.findChildren<QLabel*>()) {
    if (!l->text().contains(QChar(0x250C)) && !l->text().contains(QChar(0x251C))) continue;
    ++diagrams;
    const int ink = leftmost_ink(l->grab().toImage());
    EXPECT_GE(ink, 0);
    EXPECT_LT(ink, l->width() / 8) << l->text().left(40).toStdString();
  }
  EXPECT_GE(diagrams, 2);
  i18n::set_language("en");
}

TEST(HelpTab, EveryTextHasItsTranslation) {
  const auto texts = help::source_texts();
  EXPECT_GT(texts.size(), 200u);
  for (const char* code : {"en", "ar", "de"}) {
    const auto table = help_table(code);
    for (const auto& src : texts) {
      auto it = table.find(src);
      EXPECT_TRUE(it != table.end() && it->is_string() && !it->get<std::string>().empty())
          << code << " lacks: " << src.substr(0, 60);
    }
  }
}

TEST(HelpTab, PageDescribesTheProgramAsBuilt) {
  const auto texts = help::source_texts();
  auto has = [&](const std::string& fragment) {
    for (const auto& t : texts)
      if (t.find(fragment) != std::string::npos) return true;
    return false;
  };
  // Closing at a loss, the confirmation of Force Close All, the DCA limit and the columns.
  EXPECT_TRUE(has("safe mode niveau 2"));
  EXPECT_FALSE(has("Nooit als unrealized + realized PNL negatief is"));
  EXPECT_TRUE(has("Vraagt één keer bevestiging"));
  EXPECT_FALSE(has("dubbele bevestiging"));
  EXPECT_FALSE(has("Gradient balk"));
  EXPECT_FALSE(has("hoogstens 10 keer"));
  EXPECT_TRUE(has("Alleen in de Windows-versie"));
  std::size_t sections = 0, blocks = 0;
  for (const auto& p : help::page()) (p.is_block() ? blocks : sections)++;
  EXPECT_EQ(sections, 14u);
  EXPECT_EQ(blocks, 4u);
}

}  // namespace
