// The Help tab in English, Dutch and a right-to-left language: every part of the page is
// there, every text is translated from the help files, and the rows keep their layout.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>

#include <filesystem>
#include <fstream>
#include <string>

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
      EXPECT_EQ(groups[i]->title(), q(i18n::tr(part.title)));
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
