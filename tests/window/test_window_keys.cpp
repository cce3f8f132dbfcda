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

// Reads the whole file in one go through its stream buffer. A file that cannot be opened gives an
// empty string, so it adds no keys to a scan and raises no error here.
std::string text_of(const fs::path& f) {
  std::ifstream in(f);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The key families: the first part of every key in the English file.
std::set<std::string> families_of(const common::json& table) {
  std::set<std::string> out;
  // "dash.kpi.trades_overall" gives "dash". A key without a dot is its own family, since substr
  // then takes the whole key.
  for (const auto& [k, v] : table.items()) out.insert(k.substr(0, k.find('.')));
  return out;
}

// Every dotted string literal of a known family, and every key handed to a translation call
// (tq, tr, t) whatever its family, so a family the English file lacks altogether is caught too.
std::set<std::string> keys_named_in(const std::vector<fs::path>& files, const std::set<std::string>& families) {
  // The literal must be lower case with at least one dot and nothing else between its quotes.
  // "dash.scan_in" matches, while "dash.col." with its trailing dot does not, so a key put
  // together at run time is not picked up from its prefix.
  static const std::regex literal_re("\"([a-z_]+(?:\\.[a-z0-9_]+)+)\"");
  // The word boundary keeps a longer name that merely ends in t, such as set(, from counting as a
  // call. The \s* also spans a line break between the parenthesis and the key.
  static const std::regex call_re("\\b(?:tq|tr|t)\\(\\s*\"([a-z_]+(?:\\.[a-z0-9_]+)+)\"");
  std::set<std::string> keys;
  for (const auto& f : files) {
    const std::string text = text_of(f);
    // The match iterators point into the text, so it has to stay a named local that outlives both
    // loops.
    for (std::sregex_iterator it(text.begin(), text.end(), literal_re), end; it != end; ++it) {
      const std::string k = (*it)[1];
      // Other literals share the shape of a key, for example a file name such as "config.json";
      // the family test drops those whose first part the English file does not use.
      if (families.count(k.substr(0, k.find('.')))) keys.insert(k);
    }
    for (std::sregex_iterator it(text.begin(), text.end(), call_re), end; it != end; ++it) keys.insert((*it)[1]);
  }
  return keys;
}

// Every source of the window's folders, and every figures source of appcore the window
// includes, directly or through another appcore header: the texts a window can show.
std::vector<fs::path> window_sources(const fs::path& src) {
  std::vector<fs::path> files;
  for (const char* dir : {"app", "onboarding"}) {
    // recursive_directory_iterator throws on a folder that does not exist.
    if (!fs::exists(src / dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(src / dir))
      if (e.path().extension() == ".cpp" || e.path().extension() == ".h") files.push_back(e.path());
  }
  static const std::regex include_re("#include \"appcore/([a-z0-9_]+)\\.h\"");
  std::set<std::string> seen;
  // The list grows while it is walked: appended appcore files are scanned in their turn, which is
  // how indirect includes are followed. It goes by index because push_back may reallocate and
  // would invalidate the iterators of a range-for.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string text = text_of(files[i]);
    for (std::sregex_iterator it(text.begin(), text.end(), include_re), end; it != end; ++it) {
      const std::string name = (*it)[1];
      // Each header name is taken once, so headers that include each other cannot keep the loop
      // running.
      if (!seen.insert(name).second) continue;
      // An include names only the header, so the .cpp beside it is added by name; its texts would
      // otherwise go unseen.
      for (const char* ext : {".h", ".cpp"})
        if (fs::exists(src / "appcore" / (name + ext))) files.push_back(src / "appcore" / (name + ext));
    }
  }
  return files;
}

// English supplies only the families; the keys come from the sources, so a key that English itself
// lacks is reported as well.
TEST(WindowKeys, EveryKeyIsInEveryLanguageFile) {
  const fs::path src = HALVO_SOURCE_DIR;
  std::ifstream en_in(src / "lang" / "en.json");
  ASSERT_TRUE(en_in);
  const auto families = families_of(common::json::parse(en_in));
  const auto keys = keys_named_in(window_sources(src / "src"), families);
  // The scan must see the window's keys, of every family.
  for (const char* k : {"tab.help", "topbar.start_running", "quit.body", "toast.trail", "main.val.contracts_approx",
                        "conn.close", "dash.scan_in", "sb.stopped_hint", "dash.kpi.trades_overall", "dash.rcol.source",
                        "dash.status.funding_high", "scanner.blacklist_added", "log.clear_btn", "common.error",
                        "sb.status_line", "sb.off", "liq.warn_body", "maint.safe.live", "sb.liq_warning", "cp.confirm",
                        "fc.confirm", "cp.notconf", "set.lbl.leverage", "set.tp_col.trail",
                        "settings.restore_defaults", "tier.min_msg"})
    EXPECT_TRUE(keys.count(k)) << k;

  for (const auto& lang : i18n::LANGUAGES) {
    const fs::path file = src / "lang" / (std::string(lang.code) + ".json");
    std::ifstream in(file);
    // An unreadable language file ends the test here, whereas missing keys are collected across
    // all the languages.
    ASSERT_TRUE(in) << file;
    const auto table = common::json::parse(in);
    for (const auto& k : keys) {
      auto it = table.find(k);
      // The order matters: the end iterator must not be dereferenced, and get<std::string> throws
      // on a value that is not a string.
      EXPECT_TRUE(it != table.end() && it->is_string() && !it->get<std::string>().empty())
          << k << " missing in " << file.filename();
    }
  }
}

// Fills each listed text in every language and looks for leftover braces, which catches a
// translation that misspells or adds a value name.
TEST(WindowKeys, NamedValuesFillInEveryLanguage) {
  struct K {
    const char* key;
    i18n::Values values;
  };
  // Each entry must carry every value its text names in any language, so a value added to a text
  // has to be added here too.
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
      {"set.row_delete", {{"n", 3}}},
      {"set.cache_count", {{"n", 12}}},
      {"set.saved_msg", {{"path", "/tmp/config.json"}}},
      {"set.loaded_msg", {{"path", "/tmp/config.json"}}},
      {"set.notfound_msg", {{"path", "/tmp/config.json"}}},
      {"set.load_unreadable_msg", {{"path", "/tmp/config.json"}, {"error", "permission denied"}}},
      {"set.load_invalid_msg", {{"path", "/tmp/config.json"}}},
      {"set.load_bad_key_msg", {{"key", "leverage"}}},
      {"set.load_no_tiers_msg", {{"path", "/tmp/config.json"}}},
      {"cfg.keys_not_applied", {{"keys", "leverage, tp_tiers"}}},
      {"set.apply_failed_msg", {{"error", "leverage: not a number"}}},
      {"set.saved_not_applied_msg", {{"path", "/tmp/config.json"}, {"error", "leverage: not a number"}}},
  };
  i18n::Layer layer(fs::path(HALVO_SOURCE_DIR) / "lang", i18n::flag_dir());
  for (const auto& lang : i18n::LANGUAGES) {
    layer.set_language(lang.code);
    for (const auto& k : keyed) {
      const std::string text = layer.t(k.key, k.values);
      // A result equal to the key counts as no text found.
      EXPECT_NE(text, k.key) << lang.code;
      // Any opening brace fails, so these texts cannot contain a literal one either.
      EXPECT_EQ(text.find('{'), std::string::npos) << lang.code << " " << k.key << ": " << text;
    }
  }
}

}  // namespace
