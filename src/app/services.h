#pragma once
// What the main window needs from outside itself. The program uses default_services();
// tests replace single members (a fake clock, a scripted asker, a stand-in worker).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/asker.h"
#include "app/trade_actions.h"
#include "app/worker_port.h"
#include "common/clock.h"
#include "common/json.h"
#include "bot/notify/telegram.h"
#include "platform/beep.h"
#include "platform/update_blocker.h"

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
  // One checked Telegram sendMessage (token, chat id, HTML text). Blocks for up to 5 s:
  // never on the window's thread. Empty: bot::send_telegram_checked.
  std::function<bot::TelegramSendResult(const std::string& token, const std::string& chat_id,
                                        const std::string& text)>
      telegram_send;
  // Shows a folder in the system's file manager; returns the error text, empty when it opened.
  // Empty: the desktop's default.
  std::function<std::string(const std::filesystem::path& folder)> open_folder;
  // The Windows update and reboot blocker. Empty: this system's (a stand-in that says it is
  // not available, except on Windows).
  std::shared_ptr<platform::UpdateBlocker> update_blocker;
  // How many position monitors run now; empty: the engine's count.
  std::function<std::size_t()> monitors_running;
  // Why the data folder cannot be written, checked before a Start; empty: not checked.
  std::function<std::optional<std::string>()> data_folder_problem;
};

// Opens `folder` with the desktop's file manager; the error text, empty when it opened.
std::string open_folder_on_desktop(const std::filesystem::path& folder);

// Services bound to the loaded engine and its worker thread.
WindowServices default_services();

// Starts a new, detached instance of the program with "--relaunch"; true when it started.
// Never throws; this process goes on until its caller ends it.
bool relaunch_program();

}  // namespace app
