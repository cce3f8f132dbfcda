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
      "\"((?:tab|topbar|status|sb|log|dash|conn|main|toast|quit|lang)\\.[a-z0-9_]+(?:\\.[a-z0-9_]+)*)\"");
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
  for (const char* f : {"log_classifier.cpp", "trade_proposal.cpp"}) files.push_back(src / "src" / "appcore" / f);
  const auto keys = keys_named_in(files);
  // The scan itself must see the window's keys.
  for (const char* k : {"tab.help", "topbar.start_running", "quit.body", "toast.trail", "main.val.contracts_approx",
                        "conn.close", "dash.scan_in", "sb.stopped_hint"})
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
