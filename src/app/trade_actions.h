#pragma once
// The user's own trade actions: close one position, open a scanner candidate by hand, close
// every position. Each runs as one script on a thread of its own; the window's thread only
// shows the questions, boxes and log lines the script hands it, in the script's order, and
// never waits for the exchange, an order, a pause or Telegram. One action runs at a time.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "bot/core/state_manager.h"
#include "bot/notify/telegram.h"
#include "bot/trading/recovery.h"
#include "common/json.h"
#include "common/threads.h"

class QWidget;

namespace app {

class Asker;
class LogTab;

// The engine operations the actions use; tests replace single members.
struct TradeOps {
  std::function<std::vector<common::json>()> positions;  // open positions; may throw
  std::function<common::json(const std::string& symbol, double vol, int side)> order;
  std::function<double()> balance;
  std::function<double(const std::string& symbol, double usdt, double price)> contracts;
  // The symbol's contract size, 0 when unknown.
  std::function<double(const std::string& symbol)> contract_size;
  std::function<void(const bot::TgMessage& message)> notify;  // sends when the message's flag is on
  // The engine worker's trade store; null while no worker has set one.
  std::function<std::shared_ptr<bot::StateManager>()> worker_store;
  // A store on "state.json", for removals when no worker has one. May throw.
  std::function<std::shared_ptr<bot::StateManager>()> fresh_store;
  bot::MonitorStarter monitors;
  std::function<void(const std::string& message, const std::string& level)> log;  // the engine log
  // Books a close the paper account did not book itself; false when it was booked already.
  std::function<bool(const std::string& order_id, const std::string& symbol, double pnl, const std::string& closed_at)>
      book;
  double verify_wait = 4.0;  // seconds before each check that a closed position is gone
  // Contracts for `usdt` at `price` from the facts held already; nullopt when they would need
  // the exchange.
  std::function<std::optional<double>(const std::string& symbol, double usdt, double price)> cached_contracts;
};
TradeOps default_trade_ops();

// What a script asks of the window. Called on the script's thread; every call is carried to
// the window's thread and keeps its order there.
class ActionUi {
 public:
  virtual ~ActionUi() = default;
  // A Yes/No question; true only for Yes. Waits for the answer: No when the window went away
  // or the script is asked to stop.
  virtual bool ask_yes(const std::string& title, const std::string& text, bool default_no) = 0;
  // An information or warning box; waits until it is closed.
  virtual void inform(bool warning, const std::string& title, const std::string& text) = 0;
  // One line for the full log view; does not wait.
  virtual void log_view(const std::string& line) = 0;
  // Runs `fn` on the window's thread after everything handed over before; does not wait.
  virtual void on_window(std::function<void()> fn) = 0;
};

// What the window refreshes after an action (both run on its thread).
struct ActionHooks {
  std::function<void()> after_close;      // P&L views, after a confirmed close of one position
  std::function<void()> after_close_all;  // trade state, then the positions
};

// Why a forced open of `symbol` is refused ("" when it is not): a trade already open in the
// worker's store, in "state.json" or in the paper account, or a blacklisted symbol. Local
// reads only, so the answer never waits for the exchange.
std::string forced_open_refusal(const std::string& symbol, const TradeOps& ops);

// The scripts. `st` ends their waits and their questions (answered No).
void manual_close_script(const std::string& symbol, double vol, ActionUi& ui, const TradeOps& ops,
                         const ActionHooks& hooks, std::stop_token st);
// `known_balance` (> 0) is the balance the window shows, so the question needs no exchange.
void forced_open_script(const std::string& symbol, double gain, double price, double funding_rate, ActionUi& ui,
                        const TradeOps& ops, double known_balance = 0.0);
// `known` is the list of positions the window shows: the question is asked from it at once,
// and the positions are read afresh only after Yes. Empty: read first.
void close_all_script(ActionUi& ui, const TradeOps& ops, const ActionHooks& hooks, std::stop_token st,
                      const std::vector<common::json>& known = {});

// Runs the scripts for the window. Lives on the window's thread; a call while an action runs
// does nothing.
class TradeActions : public QObject {
  Q_OBJECT
 public:
  TradeActions(QWidget* window, std::shared_ptr<Asker> asker, LogTab* log, TradeOps ops, ActionHooks hooks);
  ~TradeActions() override;  // stops the running script and waits for it

  bool busy() const { return busy_; }
  void close_position(const std::string& symbol, double vol);
  void force_open(const std::string& symbol, double gain, double price, double funding_rate,
                  double known_balance = 0.0);
  void close_all(std::vector<common::json> known = {});
  // Asks the running script to stop (its requests and waits end), without waiting for it.
  // The window is closing from then on: the script's boxes are logged instead of shown.
  void request_stop() {
    closing_ = true;
    threads_.request_stop_all();
  }
  bool closing() const { return closing_; }
  // Waits for the running script to end.
  void join() { threads_.stop_and_join(); }

  TradeOps& ops() { return ops_; }

 signals:
  void busy_changed(bool busy);
  // An action has ended, by whatever road.
  void finished();

 private:
  void launch(std::function<void(ActionUi& ui, std::stop_token st)> script);
  void end_action();

  QPointer<QWidget> window_;
  std::shared_ptr<Asker> asker_;
  QPointer<LogTab> log_;
  TradeOps ops_;
  ActionHooks hooks_;
  bool busy_ = false;
  bool closing_ = false;  // read and written on the window's thread only
  common::ThreadRegistry threads_;
};

}  // namespace app
