/*
 * Loads and saves the settings map as a JSON file. Reads go through _config_read(), which reports
 * how the file was found and substitutes the defaults when there is no usable map. Saves end in
 * _config_save_checked(), which reads the file again, refuses if it must not be replaced, merges
 * the new keys and writes the result. One recursive lock covers that sequence, so savers in this
 * process run one after another; plain loads do not take it.
 */
#include "appcore/settings_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/active_exchange.h"
#include "common/data_file.h"
#include "common/numbers.h"

namespace appcore {

namespace {

// Saves read, merge and replace the file: two at once would each write the file they read
// and lose the other's keys. Re-entrant for a caller that reads and saves as one step.
std::recursive_mutex& config_write_lock() {
  // record_starting_capital() holds this lock while _config_save_checked() takes it again on the
  // same thread; a plain mutex would deadlock there.
  static std::recursive_mutex m;
  return m;
}

std::string lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can have with non-ASCII text.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Absent, not a text and no object at all give the same empty result, so a caller needs only one
// test before using its own default.
std::string text_or_empty(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return (it != obj.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

std::filesystem::path config_file_path() { return bot::E().CONFIG_FILE; }

json _config_defaults() {
  json tiers = json::array();
  for (int i = 0; i < 10; ++i) tiers.push_back(json::array({100.0 * (i + 1), 50.0 - 5.0 * i}));
  // Not a full list of the tab's keys: the safe-mode keys, "dca_sizes", "use_advanced_dca",
  // "tg_notify_safe_mode" and "language" are left to each reader's fallback.
  return json{
      {"leverage", 20},
      {"margin_pct", 0.1},
      {"min_gain", 80.0},
      {"max_trades", 10},
      {"max_dca", 10},
      {"dca_multiplier", 10.0},
      {"breakeven_stop", false},
      {"buffer_pct", 0.5},
      {"exposure_cap", 0.5},
      {"max_funding", 0.1},
      {"scan_interval", 30},
      {"monitor_interval", 15},
      {"delisting", true},
      {"scanner_count", 10},
      {"tp_tiers", tiers},
      {"telegram_enabled", false},
      {"tg_notify_start", true},
      {"tg_notify_open", true},
      {"tg_notify_close", true},
      {"tg_notify_dca", true},
      {"tg_notify_tier", true},
      {"tg_notify_liq", true},
      {"tg_notify_error", true},
      {"tg_notify_hourly", false},
      {"vol_filter_enabled", false},
      {"min_volume", 500000},
      {"starting_capital", 0.0},
      {"starting_date", ""},
  };
}

ConfigRead _config_read() {
  ConfigRead out;
  try {
    auto r = common::read_json_file(config_file_path());
    out.status = r.status;
    out.error = std::move(r.error);
    if (r.status == common::ReadStatus::ok) {
      if (r.value.is_object()) {
        out.map = std::move(r.value);
        // The only return with the stored map; the other paths run on to the defaults at the end
        // and keep the status that explains why.
        return out;
      }
      // Valid JSON of another kind, such as a list, counts as invalid, so a save refuses it as
      // damaged instead of replacing it.
      out.status = common::ReadStatus::invalid;
      out.error = "not a JSON object";
    }
  } catch (const std::exception& ex) {
    // An unexpected exception is treated like a file that cannot be read, which blocks saving over
    // it.
    out.status = common::ReadStatus::unreadable;
    out.error = ex.what();
  }
  out.map = _config_defaults();
  return out;
}

json _config_load() { return _config_read().map; }

namespace {

ConfigSaved refused(ConfigSaveStatus status, std::string error) { return {status, std::move(error)}; }

// The refusal of a stored file that a save must not replace, from what was read of it.
ConfigSaved refusal_of(const ConfigRead& stored, const std::filesystem::path& path) {
  const std::string why = stored.error.empty() ? std::string("?") : stored.error;
  if (stored.status == common::ReadStatus::unreadable)
    return refused(ConfigSaveStatus::unreadable, "config.json cannot be read (" + why + ")");
  if (stored.status == common::ReadStatus::invalid)
    return refused(ConfigSaveStatus::damaged, "config.json is damaged (" + why + ")");
  if (stored.status == common::ReadStatus::ok && common::is_read_only(path))
    return refused(ConfigSaveStatus::read_only, "config.json is read-only");
  // Also the result for a missing file, which is what lets a first save create it.
  return {ConfigSaveStatus::saved, {}};
}

}  // namespace

ConfigSaved _config_save_refusal() {
  std::lock_guard lock(config_write_lock());
  try {
    // The answer holds only for this moment, as the lock is released on return;
    // _config_save_checked() therefore repeats the test.
    return refusal_of(_config_read(), config_file_path());
  } catch (const std::exception& ex) {
    return refused(ConfigSaveStatus::unreadable, std::string("config.json cannot be read (") + ex.what() + ")");
  }
}

ConfigSaved _config_save_checked(const json& cfg) {
  std::lock_guard lock(config_write_lock());
  try {
    if (!cfg.is_object()) {
      std::fprintf(stderr, "config save failed: the settings are not a JSON object\n");
      return refused(ConfigSaveStatus::write_failed, "the settings are not a JSON object");
    }
    const auto path = config_file_path();
    // Lets the first save work in a folder that does not exist yet. A failure throws and ends as
    // write_failed below.
    std::filesystem::create_directories(path.parent_path());

    // The user's settings behind a permission problem, damaged or made read-only: left as
    // they are, never replaced by a file without the keys that could not be read.
    auto stored = _config_read();
    // Has to come before the merge: for a file that was not read, `stored.map` holds the defaults,
    // and writing them would wipe the user's settings.
    if (ConfigSaved no = refusal_of(stored, path); !no.ok()) {
      std::fprintf(stderr, "config save failed: %s\n", no.error.c_str());
      bot::log("⚠️  " + no.error + "; settings not saved, the file was left as it is", "warning");
      return no;
    }
    // A missing file starts from an empty object, not from the defaults in `stored.map`, so only
    // keys the caller passed are written.
    json merged = stored.status == common::ReadStatus::ok ? std::move(stored.map) : json::object();
    // Merges top-level keys only: a list such as "tp_tiers" is replaced whole, and a key absent
    // from `cfg` stays stored. Saving {leverage: 10} over {leverage: 20, language: "en"} keeps the
    // language.
    for (auto it = cfg.begin(); it != cfg.end(); ++it) merged[it.key()] = it.value();

    common::WriteOptions opt;
    opt.temp_prefix = ".config-";
    opt.temp_suffix = ".tmp";
    opt.refuse_read_only = true;  // made read-only since it was read
    if (auto ec = common::write_json_atomic(path, merged, true, opt)) {
      std::fprintf(stderr, "config save failed: %s: %s\n", path.string().c_str(), ec.message().c_str());
      // A read-only mount reports the same error code, so the file itself is checked before it is
      // named as the cause.
      if (ec == std::errc::read_only_file_system && common::is_read_only(path))
        return refused(ConfigSaveStatus::read_only, "config.json is read-only");
      return refused(ConfigSaveStatus::write_failed, "config.json could not be written (" + ec.message() + ")");
    }
    return {ConfigSaveStatus::saved, {}};
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "config save failed: %s\n", ex.what());
    return refused(ConfigSaveStatus::write_failed, std::string("config.json could not be written (") + ex.what() + ")");
  } catch (...) {
    std::fprintf(stderr, "config save failed: unknown error\n");
    return refused(ConfigSaveStatus::write_failed, "config.json could not be written");
  }
}

bool _config_save(const json& cfg) { return _config_save_checked(cfg).ok(); }

std::string _broker_label() {
  try {
    auto& e = bot::E();
    std::string broker = lower(e.ACTIVE_BROKER.get());
    // An unset broker counts as "mexc". For "okx" an unset region counts as "eea", giving "OKX
    // EU", and another region gives "OKX"; other names are just put in upper case.
    if (broker.empty()) broker = "mexc";
    if (broker == "okx") {
      std::string region = lower(text_or_empty(bot::active_exchange().config(), "okx_region"));
      if (region.empty()) region = "eea";
      return region == "eea" ? "OKX EU" : "OKX";
    }
    return upper(broker);
  } catch (...) {
    return "MEXC";
  }
}

bool record_starting_capital(double amount) {
  // Written as a negation so that NaN is refused too; `amount <= 0.0` would let it pass.
  if (!(amount > 0.0)) return false;
  // Held over load, test and save, so two callers cannot both find no capital and record one each.
  std::lock_guard lock(config_write_lock());
  // When the file is missing this is the full set of defaults, which the save below then writes
  // along with the capital. When it is damaged or unreadable, the save refuses and the result is
  // false.
  json cfg = _config_load();
  auto it = cfg.find("starting_capital");
  if (it != cfg.end() && it->is_number() && it->get<double>() > 0.0) return false;
  cfg["starting_capital"] = common::round_to(amount, 2);
  return _config_save(cfg);
}

}  // namespace appcore
