#pragma once
// "config.json": the user's settings as one flat map (the config dict). Load returns the
// stored map as it is (each reader applies its own fallback per key); save merges a map
// into the stored one and replaces the file in one step.
#include <filesystem>
#include <string>

#include "common/data_file.h"
#include "common/json.h"

namespace appcore {

using json = common::json;

std::filesystem::path config_file_path();  // BASE_DIR / "config.json"

// The built-in defaults, a new map on every call.
json _config_defaults();
// The stored map, or the defaults when the file is missing, unreadable or not an object.
json _config_load();

// The stored file and how it was found. `map` is the stored object when `status` is ok, the
// defaults otherwise. unreadable: the file exists but could not be read (permissions, a
// folder in its place): it must be left alone. invalid: it was read and is not a JSON object.
struct ConfigRead {
  common::ReadStatus status = common::ReadStatus::missing;
  json map;
  std::string error;  // short description, never file content
};
ConfigRead _config_read();

// How a save ended. A stored file that cannot be read, is damaged or was made read-only by
// the user is refused and left exactly as it is: a save never writes a file without the
// keys it could not read.
enum class ConfigSaveStatus { saved, unreadable, damaged, read_only, write_failed };
struct ConfigSaved {
  ConfigSaveStatus status = ConfigSaveStatus::write_failed;
  std::string error;  // why not saved, one English phrase for logs; empty when saved
  bool ok() const { return status == ConfigSaveStatus::saved; }
};
// Why a save would be refused now (status saved: it may go ahead).
ConfigSaved _config_save_refusal();
// Merges `cfg` into the stored map and rewrites the file, keeping its access rights.
ConfigSaved _config_save_checked(const json& cfg);
// The same, true when saved.
bool _config_save(const json& cfg);
// Display name of the exchange this process runs on: "MEXC", "OKX", "OKX EU", "KRAKEN", ...
std::string _broker_label();

// Records `amount` (rounded to cents) as `starting_capital` while none above 0 is stored
// and `amount` is above 0. True when it was recorded and saved.
bool record_starting_capital(double amount);

}  // namespace appcore
