#pragma once
// What the main window needs from outside itself. The program uses default_services();
// tests replace single members (a fake clock, a scripted asker, a stand-in worker).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/asker.h"
#include "app/trade_actions.h"
#include "app/worker_port.h"
#include "common/clock.h"
#include "common/json.h"
#include "platform/beep.h"

namespace app {

struct ConnectionView {
  bool ok = true;
  double lost_since = 0;  // epoch seconds; 0 when unknown
  bool no_network = false;  // false: the network works and the exchange does not answer
};

struct WindowServices {
  std::shared_ptr<common::Clock> clock;
  std::shared_ptr<Asker> asker;
  WorkerFactory make_worker;
  // The engine's connection flags; nullopt when they cannot be read.
  std::function<std::optional<ConnectionView>()> connection;
  std::function<void(const std::string& trigger)> backup;
  std::function<bool()> relaunch;
  // Contract facts of a symbol (may throw). May reach the exchange: never on the window's thread.
  std::function<common::json(const std::string& symbol)> contract_info;
  // Contract facts the engine holds already; nullopt when it has none. Never reaches the network.
  std::function<std::optional<common::json>(const std::string& symbol)> cached_contract_info;
  // The trade store's trades (symbol -> record), read afresh.
  std::function<common::json()> load_trades;
  // Paper balance, for seeding the starting capital.
  std::function<double()> balance;
  // The engine operations of the user's trade actions and of the position reads; with
  // `order` empty the window uses default_trade_ops().
  TradeOps trade_ops;
  // Stops and joins the monitors and background loops when the window closes.
  std::function<void()> shutdown_engine;
  // Writes the paper account whole if the file does not hold it; false when it still does
  // not (the window then says so at its close). Empty: nothing to save.
  std::function<bool()> save_account;
  // Asks the monitors and background loops to stop, without waiting.
  std::function<void()> stop_engine;
  // The account's statistics (the worker's keys) without a running worker; nullopt when the
  // account cannot be read. May reach the exchange for prices: never on the window's thread.
  std::function<std::optional<common::json>(bool auto_trade)> account_stats;
  // Whether a trade's monitor runs; empty: unknown.
  std::function<bool(const std::string& symbol)> monitor_alive;
  // The liquidation alarm's sound; no sound without one.
  std::shared_ptr<platform::Beeper> beeper;
  // Why the data folder cannot be written, checked before a Start; empty: not checked.
  std::function<std::optional<std::string>()> data_folder_problem;
};

// Services bound to the loaded engine and its worker thread.
WindowServices default_services();

// Starts a new, detached instance of the program with "--relaunch"; true when it started.
// Never throws; this process goes on until its caller ends it.
bool relaunch_program();

}  // namespace app
