#pragma once
// What the maintenance tab stores: the safe-mode settings (applied to the engine and shown
// back as the engine took them), the exchange choice, the Telegram switches, and the texts it
// shows of a stored secret. Every save merges into the stored "config.json" and stops when
// that file exists but cannot be read, so a save never writes defaults over the user's
// settings; a failed save is reported, never shown as done.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace appcore {

using json = common::json;

// The six safe-mode keys as the fields hold them.
struct SafeModeFields {
  bool enabled = false;
  bool level2 = false;
  double act = 25.0;
  double deact = 40.0;
  double l2 = 12.0;
  bool single = false;
};

struct SafeModeSaved {
  bool ok = false;
  std::string error;  // why not; empty when ok
  // The engine's values after the apply (also when only the file write failed).
  bool applied = false;
  bool enabled = false;
  int level = 1;
  double act = 0.0, deact = 0.0, l2 = 0.0;
  std::string mode;
};

// Stores the fields: the stored settings with the six keys replaced are applied to the
// engine, which normalises the thresholds; the normalised thresholds are written back.
SafeModeSaved save_safe_mode(const SafeModeFields& f);

// The log line of a safe-mode save.
std::string safe_mode_saved_line(const SafeModeSaved& s);

// The keys an exchange choice writes: "broker"; "okx_region" for OKX; "leverage" = the
// exchange's cap when the stored value is above it or is no number (a missing value stays
// missing).
json exchange_choice_patch(const json& stored, std::string_view broker, bool okx_global);

struct SaveOutcome {
  bool ok = false;
  std::string error;
};

// Merges the exchange choice into the stored settings.
SaveOutcome save_exchange_choice(std::string_view broker, bool okx_global);

// The switches the Telegram group saves at once: the master switch and eight event kinds
// (the safe-mode kind only goes with the settings tab's save).
struct TelegramSwitches {
  bool enabled = false;
  bool start = true, open = true, close = true, dca = true, tier = true, liq = true, error = true;
  bool hourly = false;
};
json telegram_autosave_patch(const TelegramSwitches& s);

// Merges the patch into the stored settings and applies the result to the engine (also when
// only the write failed); writes the "[Telegram settings] auto-save" line. Not applied when
// the stored settings cannot be read.
SaveOutcome autosave_telegram(const TelegramSwitches& s);
std::string telegram_autosave_line(const json& patch, bool saved);

// "••••••" and the last four characters of a secret longer than four; "••••" otherwise.
std::string masked_secret(std::string_view secret);

}  // namespace appcore
