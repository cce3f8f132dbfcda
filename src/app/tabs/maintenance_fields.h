#pragma once
// The Telegram and safe-mode fields that the settings tab saves and fills with the rest of
// the settings, although the maintenance tab shows them. The settings tab talks to them only
// through this interface, which the maintenance tab implements; until it does, the settings
// tab uses StoredMaintenanceFields, so a save never drops or resets those keys.
//
// The 16 keys are appcore::maintenance_keys(): "telegram_enabled", the eight
// "tg_notify_*" kinds, "tg_notify_safe_mode", "safe_mode_enabled", "safe_mode_level",
// "safe_mode_act_pct", "safe_mode_deact_pct", "safe_mode_l2_pct", "safe_mode_l2_mode".
#include "common/json.h"

namespace app {

class MaintenanceFields {
 public:
  virtual ~MaintenanceFields() = default;
  // The 16 keys as the fields show them now: booleans for the switches, 1 or 2 for the
  // level, numbers for the percentages, "single" or "until_safe" for the mode.
  virtual common::json read_maintenance() const = 0;
  // Shows `cfg`'s values in the fields; a key it lacks gets its field's start value (see
  // appcore::maintenance_values). Filling must not make the maintenance tab save the
  // file on its own (block the Telegram boxes' signals meanwhile).
  virtual void fill_maintenance(const common::json& cfg) = 0;
};

// Keeps the last filled values in memory, as the fields would: the window fills it from the
// stored settings at start, so the next save writes them back unchanged.
class StoredMaintenanceFields final : public MaintenanceFields {
 public:
  StoredMaintenanceFields();
  common::json read_maintenance() const override { return values_; }
  void fill_maintenance(const common::json& cfg) override;

 private:
  common::json values_;
};

}  // namespace app
