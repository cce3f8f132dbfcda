#pragma once
// Safe mode: once per scan the engine worker hands the tick the balance and the margin in
// trades. Below SAFE_MODE_ACT_PCT of free margin safe mode switches on: no new trades, no DCA,
// no trailing close, and every break-even or winning position is closed (at most four per
// tick); at level 2 the largest loser goes too. It switches off only after the ratio has
// stayed at or above SAFE_MODE_DEACT_PCT for SAFE_MODE_DWELL_SEC. It changes no setting:
// others follow SAFE_MODE_ACTIVE alone.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "bot/core/state_manager.h"
#include "bot/core/values.h"
#include "common/json.h"

namespace bot {

// Where safe mode stands. Only the safe-mode steps below change it; the monitors, the DCA
// step and the opening gate read active(). Every value is read and replaced whole.
class SafeModeState {
 public:
  bool active() const { return active_.get(); }  // SAFE_MODE_ACTIVE
  int level() const { return level_.get(); }     // SAFE_MODE_ACTIVE_LEVEL: 0 off, 1 or 2
  // Epoch seconds since when the free margin has been healthy; 0 while it is not.
  double healthy_since() const { return healthy_since_.get(); }
  // In "single" level-2 mode: the one loser of this episode was closed.
  bool l2_done() const { return l2_done_.get(); }
  // Symbols a safe-mode close is working on.
  std::set<std::string> closing() const { return closing_.copy(); }
  bool is_closing(const std::string& symbol) const;
  // The newest safe-mode events for the dashboard (SAFE_MODE_EVENTS), oldest first.
  std::vector<common::json> events() const { return events_.get(); }

  // A new episode at level 1, or none at all.
  void begin_episode();
  void end_episode();
  // True when the level was not 2 yet.
  bool enter_level2() { return level_.exchange(2) != 2; }
  void set_l2_done() { l2_done_ = true; }
  void set_healthy_since(double epoch) { healthy_since_ = epoch; }
  // Marks the symbol as being closed; false when a close already holds it.
  bool take_closing(const std::string& symbol);
  void release_closing(const std::string& symbol);
  // Appends one event, keeping the newest `keep`.
  void add_event(common::json event, std::size_t keep);

  // Off, no marks, no events, as at the engine load.
  void reset();

 private:
  Atom<bool> active_{false};
  Atom<int> level_{0};
  Atom<double> healthy_since_{0.0};
  Atom<bool> l2_done_{false};
  Guarded<std::set<std::string>> closing_;
  std::mutex events_mu_;  // one append-and-trim at a time; readers copy the whole list
  Value<std::vector<common::json>> events_;
};

// The safe-mode state of this process.
SafeModeState& safe_mode_state();

// One tick. Errors of the position reads end it and reach the caller; the state reached
// so far stays. May block for a few seconds per close (the wait before its confirmation).
void safe_mode_tick(double balance, double total_margin, StateManager& sm, std::stop_token st = {});

// {"enabled", "active", "level", "act_pct", "deact_pct", "l2_pct"}; no I/O.
common::json safe_mode_status();

// Free margin in percent of equity (balance + margin in trades); 100.0 when equity is 0 or less.
double _safe_free_ratio(double balance, double total_margin);

// Appends {"ts": "%H:%M:%S", "kind", "data"} to the events, keeping the newest 200.
// Never throws.
void _safe_event(const std::string& kind, const common::json& data = common::json::object());

// Switches on at level 1 with a fresh episode.
void _safe_activate(double free_ratio);
// Switches off. "recovered" reports the healthy ratio; any other reason is the user's switch.
void _safe_deactivate(const std::string& reason = "recovered", std::optional<double> ratio = std::nullopt);

// Closes one position for safe mode. True only when the close is confirmed (the position is
// gone after 3 seconds) and the trade record was removed; a position that cannot be read
// counts as still open.
bool _safe_close(const std::string& symbol, StateManager& sm, bool is_loss = false, std::stop_token st = {});

namespace testing {
// Switches safe mode on or off without an episode, for steps that only follow it.
void set_safe_mode_active(bool on);
}  // namespace testing

}  // namespace bot
