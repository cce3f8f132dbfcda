#pragma once
// Stands in for the monitor registry: records every start, says which symbols still have a
// live monitor, and lets a test end a monitor by hand.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bot/core/state_manager.h"
#include "bot/trading/recovery.h"

struct FakeMonitors {
  std::mutex mu;
  std::vector<std::string> started;
  std::set<std::string> alive;

  bot::MonitorStarter starter() {
    return {[this](const std::string& s) {
              std::lock_guard lk(mu);
              return alive.count(s) > 0;
            },
            [this](const std::string& s, std::shared_ptr<bot::StateManager>) {
              std::lock_guard lk(mu);
              if (!alive.insert(s).second) return false;
              started.push_back(s);
              return true;
            }};
  }
  void kill(const std::string& s) {
    std::lock_guard lk(mu);
    alive.erase(s);
  }
};
