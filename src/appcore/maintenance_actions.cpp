/*
 * Carries out the saves of the maintenance tab and formats their log lines. Each save first gets
 * the stored settings through stored_settings and gives up if that refuses, then writes a patch
 * holding only its own keys. Safe mode and the Telegram switches also hand the full merged
 * settings to the engine; the exchange choice only goes to the file. Exceptions derived from
 * std::exception become an error text in the result.
 */
#include "appcore/maintenance_actions.h"

#include <exception>

#include "appcore/onboarding_figures.h"
#include "appcore/settings_apply.h"
#include "appcore/settings_store.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "common/numbers.h"

namespace appcore {

namespace {

// The stored settings a save starts from; nullopt (with `why`) when the file may not be
// replaced: it cannot be read, is damaged or was made read-only.
std::optional<json> stored_settings(std::string& why) {
  // Asked before the read, so a refusal ends the save before settings are merged, applied or
  // written.
  if (ConfigSaved no = _config_save_refusal(); !no.ok()) {
    why = no.error + "; nothing was saved";
    return std::nullopt;
  }
  ConfigRead read = _config_read();
  // If the read gives no JSON object, the defaults are the base, so the callers can merge into an
  // object in either case.
  return read.map.is_object() ? read.map : _config_defaults();
}

const char* py_bool(bool b) { return b ? "True" : "False"; }

}  // namespace

SafeModeSaved save_safe_mode(const SafeModeFields& f) {
  SafeModeSaved out;
  try {
    std::optional<json> cfg = stored_settings(out.error);
    if (!cfg) return out;
    json patch = json::object();
    patch["safe_mode_enabled"] = f.enabled;
    patch["safe_mode_level"] = f.level2 ? 2 : 1;
    patch["safe_mode_act_pct"] = f.act;
    patch["safe_mode_deact_pct"] = f.deact;
    patch["safe_mode_l2_pct"] = f.l2;
    patch["safe_mode_l2_mode"] = f.single ? "single" : "until_safe";
    // The merged copy is for the engine, which gets the full settings; the file gets only the
    // patch further down.
    for (auto it = patch.begin(); it != patch.end(); ++it) (*cfg)[it.key()] = it.value();

    // Must run before the values are read back, since the engine may change the thresholds.
    // `applied` is set only after it returns: a throw here leaves it false, while a failed write
    // later leaves it true.
    _config_apply(*cfg);
    const bot::Engine& e = bot::E();
    out.applied = true;
    out.enabled = e.SAFE_MODE_ENABLED.get();
    out.level = e.SAFE_MODE_LEVEL.get();
    out.act = e.SAFE_MODE_ACT_PCT.get();
    out.deact = e.SAFE_MODE_DEACT_PCT.get();
    out.l2 = e.SAFE_MODE_L2_PCT.get();
    out.mode = e.SAFE_MODE_L2_MODE.get();
    // Only the three thresholds are taken back from the engine. The enabled flag, level and mode
    // are written as the fields gave them.
    patch["safe_mode_act_pct"] = out.act;
    patch["safe_mode_deact_pct"] = out.deact;
    patch["safe_mode_l2_pct"] = out.l2;
    if (ConfigSaved saved = _config_save_checked(patch); !saved.ok()) {
      out.error = saved.error;
      return out;
    }
    out.ok = true;
  } catch (const std::exception& ex) {
    out.error = ex.what();
  }
  return out;
}

std::string safe_mode_saved_line(const SafeModeSaved& s) {
  return std::string("⚙️  Safe Mode settings saved | enabled=") + py_bool(s.enabled) +
         " level=" + std::to_string(s.level) + " on<" + common::fixed(s.act, 0) + "% off>" +
         common::fixed(s.deact, 0) + "%";
}

json exchange_choice_patch(const json& stored, std::string_view broker, bool okx_global) {
  json patch = onboarding_settings_patch(stored, broker, okx_global ? "global" : "eea");
  // Without a stored leverage the key is taken out again, so choosing an exchange does not add a
  // leverage value to settings that had none.
  if (!stored.is_object() || !stored.contains("leverage")) patch.erase("leverage");
  return patch;
}

SaveOutcome save_exchange_choice(std::string_view broker, bool okx_global) {
  SaveOutcome out;
  try {
    std::optional<json> cfg = stored_settings(out.error);
    if (!cfg) return out;
    if (ConfigSaved saved = _config_save_checked(exchange_choice_patch(*cfg, broker, okx_global)); !saved.ok()) {
      out.error = saved.error;
      return out;
    }
    out.ok = true;
  } catch (const std::exception& ex) {
    out.error = ex.what();
  }
  return out;
}

json telegram_autosave_patch(const TelegramSwitches& s) {
  json p = json::object();
  p["telegram_enabled"] = s.enabled;
  p["tg_notify_start"] = s.start;
  p["tg_notify_open"] = s.open;
  p["tg_notify_close"] = s.close;
  p["tg_notify_dca"] = s.dca;
  p["tg_notify_tier"] = s.tier;
  p["tg_notify_liq"] = s.liq;
  p["tg_notify_error"] = s.error;
  p["tg_notify_hourly"] = s.hourly;
  return p;
}

std::string telegram_autosave_line(const json& patch, bool saved) {
  // A key missing from the patch is logged as False. The master switch and the tier switch are
  // saved but do not appear in this line.
  auto b = [&](const char* k) { return py_bool(patch.value(k, false)); };
  return std::string("[Telegram settings] auto-save ") + (saved ? "OK" : "FAILED") + " | hourly=" +
         b("tg_notify_hourly") + " | start=" + b("tg_notify_start") + " open=" + b("tg_notify_open") +
         " close=" + b("tg_notify_close") + " dca=" + b("tg_notify_dca") + " liq=" + b("tg_notify_liq") +
         " error=" + b("tg_notify_error");
}

SaveOutcome autosave_telegram(const TelegramSwitches& s) {
  SaveOutcome out;
  try {
    std::optional<json> cfg = stored_settings(out.error);
    // A refusal returns before the apply, so the engine keeps its current switches as well.
    if (!cfg) {
      bot::log("[Telegram settings] auto-save error: " + out.error, "warning");
      return out;
    }
    const json patch = telegram_autosave_patch(s);
    for (auto it = patch.begin(); it != patch.end(); ++it) (*cfg)[it.key()] = it.value();
    const ConfigSaved saved = _config_save_checked(patch);
    out.ok = saved.ok();
    out.error = saved.error;
    // The engine follows the switches even when the file could not take them.
    _config_apply(*cfg);
    bot::log(telegram_autosave_line(patch, out.ok), "info");
  } catch (const std::exception& ex) {
    // Also reached when the apply throws after a successful write, so it resets an `ok` that was
    // already true; a false result does not prove that the file is unchanged.
    out.ok = false;
    out.error = ex.what();
    bot::log(std::string("[Telegram settings] auto-save error: ") + ex.what(), "warning");
  }
  return out;
}

std::string masked_secret(std::string_view secret) {
  static const std::string dot = "\u2022";
  // Longer secrets get six dots whatever their length, so the masked text does not give the length
  // away: "abcdef" shows six dots and "cdef". With four bytes or fewer the suffix would be the
  // whole secret, so only dots are returned.
  if (secret.size() > 4) {
    std::string out;
    for (int i = 0; i < 6; ++i) out += dot;
    return out + std::string(secret.substr(secret.size() - 4));
  }
  return dot + dot + dot + dot;
}

}  // namespace appcore
