// Every interface text key the window code names has its text in all twenty language files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "common/json.h"
#include "i18n/i18n.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> keys_named_in(const std::vector<fs::path>& files) {
  // A string literal that is a dotted key of one of the window's key families.
  static const std::regex key_re(
      "\"((?:tab|topbar|status|sb|log|dash|conn|main|toast|quit|lang|scanner|common|liq|maint|sim)\\.[a-z0-9_]+(?:\\.[a-z0-9_]+)*)\"");
  std::set<std::string> keys;
  for (const auto& f : files) {
    std::ifstream in(f);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    for (std::sregex_iterator it(text.begin(), text.end(), key_re), end; it != end; ++it) keys.insert((*it)[1]);
  }
  return keys;
}

TEST(WindowKeys, EveryKeyIsInEveryLanguageFile) {
  const fs::path src = HALVO_SOURCE_DIR;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(src / "src" / "app"))
    if (e.path().extension() == ".cpp" || e.path().extension() == ".h") files.push_back(e.path());
  for (const char* f : {"log_classifier.cpp", "trade_proposal.cpp", "position_rows.cpp", "scan_status.cpp",
                        "safe_banner_text.cpp", "stats_figures.cpp", "liquidation_watch.cpp", "insight_figures.cpp"})
    files.push_back(src / "src" / "appcore" / f);
  const auto keys = keys_named_in(files);
  // The scan itself must see the window's keys.
  for (const char* k : {"tab.help", "topbar.start_running", "quit.body", "toast.trail", "main.val.contracts_approx",
                        "conn.close", "dash.scan_in", "sb.stopped_hint", "dash.kpi.trades_overall", "dash.rcol.source",
                        "dash.status.funding_high", "scanner.blacklist_added", "log.clear_btn", "common.error",
                        "sb.status_line", "sb.off", "liq.warn_body", "maint.safe.live", "sb.liq_warning"})
    EXPECT_TRUE(keys.count(k)) << k;

  for (const auto& lang : i18n::LANGUAGES) {
    const fs::path file = src / "lang" / (std::string(lang.code) + ".json");
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    const auto table = common::json::parse(in);
    for (const auto& k : keys) {
      auto it = table.find(k);
      EXPECT_TRUE(it != table.end() && it->is_string() && !it->get<std::string>().empty())
          << k << " missing in " << file.filename();
    }
  }
}

TEST(WindowKeys, NamedValuesFillInEveryLanguage) {
  struct K {
    const char* key;
    i18n::Values values;
  };
  const std::vector<K> keyed = {
      {"dash.scan_in", {{"sec", 12}}},
      {"main.trade_proposal_header", {{"s", "PEPE_USDT"}}},
      {"main.val.contracts", {{"n", "4"}, {"p", "0.5000"}, {"cs", "10"}}},
      {"main.val.contracts_approx", {{"n", "40"}}},
      {"main.val.dca_step", {{"v", "10.00"}, {"m", "10.0"}}},
      {"main.val.tp", {{"v", "1.00"}, {"p", "100"}}},
      {"quit.body", {{"n", 2}, {"syms", "  • A_USDT"}}},
      {"dash.tp.waiting", {{"pct", "100"}}},
      {"dash.dca.tooltip_row", {{"n", 3}, {"val", "30.00"}}},
      {"dash.safe.title", {{"level", 2}}},
      {"dash.safe.expl", {{"act", "25"}, {"deact", "40"}}},
      {"dash.safe.ev.activated", {{"ratio", 21.5}, {"thr", 25.0}}},
      {"dash.safe.ev.deactivated", {{"ratio", 41.0}, {"thr", 40.0}}},
      {"dash.safe.ev.level2_enter", {{"ratio", 11.9}, {"thr", 12.0}}},
      {"dash.safe.ev.closed_flat", {{"symbol", "A_USDT"}, {"pnl", 0.0012}}},
      {"dash.safe.ev.closed_loss", {{"symbol", "A_USDT"}, {"pnl", -1.5}}},
      {"scanner.blacklist_tooltip", {{"sym", "A_USDT"}}},
      {"scanner.blacklist_confirm", {{"symbol", "A_USDT"}}},
      {"scanner.blacklist_added", {{"symbol", "A_USDT"}}},
      {"sb.status_line",
       {{"bal", "598.00"}, {"buf", "299.00"}, {"margin", "1.00"}, {"cap", "299.00"}, {"open", "1"}, {"max", "10"},
        {"auto", "ON"}, {"sec", 30}}},
      {"maint.safe.live", {{"pct", "75.0"}}},
      {"liq.crit_body", {{"sym", "A_USDT"}, {"price", "1.0000"}, {"liq", "1.0500"}, {"dist", "+5.0"}}},
      {"liq.warn_body", {{"sym", "A_USDT"}, {"price", "1.0000"}, {"liq", "1.1500"}, {"dist", "+15.0"}}},
      {"sb.liq_warning", {{"symbol", "A_USDT"}}},
  };
  i18n::Layer layer(fs::path(HALVO_SOURCE_DIR) / "lang", i18n::flag_dir());
  for (const auto& lang : i18n::LANGUAGES) {
    layer.set_language(lang.code);
    for (const auto& k : keyed) {
      const std::string text = layer.t(k.key, k.values);
      EXPECT_NE(text, k.key) << lang.code;
      EXPECT_EQ(text.find('{'), std::string::npos) << lang.code << " " << k.key << ": " << text;
    }
  }
}

}  // namespace
