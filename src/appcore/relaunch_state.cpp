/*
 * Carries the window's run state over a relaunch in a small JSON file: saving writes it with a
 * time stamp, taking reads and removes it, dropping removes it unread. `now` has to come from the
 * same clock on both sides, since the age is the difference of the two. None of the three lets an
 * exception out; a failure shows as false, as no state, or not at all.
 */
#include "appcore/relaunch_state.h"

#include <filesystem>
#include <system_error>

#include "bot/core/engine.h"
#include "common/data_file.h"
#include "common/json.h"

namespace appcore {

namespace {

// Beside the first-run marker, hidden like it: only the window program reads it.
std::filesystem::path state_file() { return bot::E().ONBOARDING_DONE_FILE.parent_path() / ".relaunch_state.json"; }

// A missing or non-boolean flag reads as false.
bool flag(const common::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool save_relaunch_state(const RunState& s, double now) {
  try {
    common::json j = common::json::object();
    j["running"] = s.running;
    j["paused"] = s.paused;
    j["auto_trade"] = s.auto_trade;
    j["from_pid"] = s.from_pid;
    j["written"] = now;
    common::WriteOptions opt;
    opt.flush_to_disk = true;
    return !common::write_json_atomic(state_file(), j, true, opt);
  } catch (...) {
    return false;
  }
}

std::optional<RunState> take_relaunch_state(double now) {
  try {
    const auto path = state_file();
    const common::JsonRead r = common::read_json_file(path);
    if (r.status == common::ReadStatus::missing) return std::nullopt;
    std::error_code ec;
    // Removed before the content is judged, so a damaged or outdated file is used up as well.
    std::filesystem::remove(path, ec);
    if (r.status != common::ReadStatus::ok || !r.value.is_object()) return std::nullopt;
    auto written = r.value.find("written");
    if (written == r.value.end() || !written->is_number()) return std::nullopt;
    const double age = now - written->get<double>();
    // A stamp later than `now`, as after the clock was set back, is refused too.
    if (age < 0 || age > kRelaunchStateMaxAgeS) return std::nullopt;
    RunState out{flag(r.value, "running"), flag(r.value, "paused"), flag(r.value, "auto_trade")};
    if (auto pid = r.value.find("from_pid"); pid != r.value.end() && pid->is_number_integer())
      out.from_pid = pid->get<std::int64_t>();
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

void drop_relaunch_state() {
  try {
    std::error_code ec;
    std::filesystem::remove(state_file(), ec);
  } catch (...) {
  }
}

}  // namespace appcore
