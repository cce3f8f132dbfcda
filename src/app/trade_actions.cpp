#include "app/trade_actions.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>

#include "app/asker.h"
#include "app/crash_hook.h"
#include "app/shared_widgets.h"
#include "app/tabs/log_tab.h"
#include "appcore/pnl_history.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/blacklist.h"
#include "bot/exchange/contract_cache.h"
#include "bot/exchange/market.h"
#include "bot/paper/account_store.h"
#include "bot/paper/balance.h"
#include "bot/paper/orders.h"
#include "bot/paper/positions.h"
#include "bot/trading/monitor.h"
#include "bot/trading/opening.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/numbers.h"
#include "i18n/i18n.h"
#include "worker/bot_worker.h"

namespace app {

namespace {

using common::fixed;
using common::json;
using common::signed_fixed;

std::string tr(std::string_view key, const i18n::Values& v = {}) { return i18n::t(key, v); }

bool succeeded(const json& result) {
  return result.is_object() && result.value("success", false) == true;
}

bool is_symbol(const json& position, const std::string& symbol) {
  return position.is_object() && common::json_text(position, "symbol") == symbol;
}

std::optional<json> find_position(const std::vector<json>& positions, const std::string& symbol) {
  for (const auto& p : positions)
    if (is_symbol(p, symbol)) return p;
  return std::nullopt;
}

// A value written as the record holds it: text as is, numbers in their plain form.
std::string as_held(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_number_float()) return common::num_text(v.get<double>());
  return v.dump();
}

// The worker's store, else a store on "state.json"; null when neither can be had.
std::shared_ptr<bot::StateManager> removal_store(const TradeOps& ops) {
  try {
    if (ops.worker_store)
      if (auto sm = ops.worker_store()) return sm;
    return ops.fresh_store ? ops.fresh_store() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// A close that did not happen gives the position its monitor back.
void resume_monitor(const std::string& symbol, const std::shared_ptr<bot::StateManager>& sm, const TradeOps& ops) {
  try {
    if (!sm || sm->get_trade(symbol).empty()) return;
    if (ops.monitors.start) ops.monitors.start(symbol, sm);
  } catch (...) {
  }
}

void remove_record(const std::string& symbol, const std::shared_ptr<bot::StateManager>& sm) {
  try {
    if (sm) sm->remove_trade(symbol);
  } catch (...) {
  }
}

}  // namespace

// ---- engine operations ----------------------------------------------------------------------

TradeOps default_trade_ops() {
  TradeOps ops;
  ops.positions = [] { return bot::get_all_open_positions(); };
  ops.order = [](const std::string& symbol, double vol, int side) { return bot::place_order(symbol, vol, side); };
  ops.balance = [] { return bot::get_balance(); };
  ops.contracts = [](const std::string& symbol, double usdt, double price) {
    return bot::usdt_to_contracts(symbol, usdt, price);
  };
  ops.contract_size = [](const std::string& symbol) { return bot::contract_size_of(symbol); };
  ops.notify = [](const bot::TgMessage& m) { bot::notify(m); };
  ops.worker_store = [] { return worker::BotWorker::process_store(); };
  ops.fresh_store = [] { return std::make_shared<bot::StateManager>(); };
  ops.monitors.alive = [](const std::string& s) { return bot::monitor_alive(s); };
  ops.monitors.start = [](const std::string& s, std::shared_ptr<bot::StateManager> sm) {
    return bot::start_monitor(s, std::move(sm));
  };
  ops.log = [](const std::string& message, const std::string& level) { bot::log(message, level); };
  ops.cached_contracts = [](const std::string& symbol, double usdt, double price) -> std::optional<double> {
    const auto info = bot::contract_cache().find(symbol);
    if (!info) return std::nullopt;
    return bot::usdt_to_contracts(symbol, usdt, price);
  };
  ops.book = [](const std::string& order_id, const std::string& symbol, double pnl, const std::string& closed_at) {
    // Booked into the file's current content, under its one writer lock.
    appcore::PnlWriteLock lock;
    json cache = appcore::_pnl_cache_load();
    if (!appcore::_pnl_cache_add(cache, order_id, symbol, pnl, closed_at, "manual")) return false;
    appcore::_pnl_cache_save(cache);
    return true;
  };
  return ops;
}

// ---- scripts --------------------------------------------------------------------------------

std::string forced_open_refusal(const std::string& symbol, const TradeOps& ops) {
  const i18n::Values v{{"s", symbol}};
  auto holds = [&](const std::function<std::shared_ptr<bot::StateManager>()>& store) {
    try {
      auto sm = store ? store() : nullptr;
      return sm && !sm->get_trade(symbol).empty();
    } catch (...) {
      return false;
    }
  };
  if (holds(ops.worker_store) || holds(ops.fresh_store)) return tr("main.force_already_open", v);
  try {
    const json account = bot::paper_account().snapshot();
    if (auto t = account.find("trades"); t != account.end() && t->is_object())
      if (auto e = t->find(symbol); e != t->end() && bot::is_open_demo_trade(*e)) return tr("main.force_already_open", v);
  } catch (...) {
  }
  try {
    if (bot::load_blacklist().count(symbol)) return tr("main.force_blacklisted", v);
  } catch (...) {
  }
  return {};
}

void manual_close_script(const std::string& symbol, double vol, ActionUi& ui, const TradeOps& ops,
                         const ActionHooks& hooks, std::stop_token st) {
  const std::string tag = "[" + symbol + "] ";
  if (!ui.ask_yes(tr("cp.title"), tr("cp.confirm", {{"s", symbol}, {"vol", fixed(vol, 2)}}), false)) return;

  const std::optional<json> position = find_position(ops.positions(), symbol);
  if (!position) {
    ui.inform(false, tr("main.already_closed_title"), tr("main.already_closed_msg", {{"s", symbol}}));
    return;
  }
  const double pnl_before_close =
      common::json_number(*position, "unRealizedPnl") + common::json_number(*position, "realised");
  ops.log(tag + "🖐️ HANDMATIG SLUITEN aangevraagd door gebruiker (vol " + fixed(vol, 2) + ")", "info");

  const std::shared_ptr<bot::StateManager> sm = removal_store(ops);
  std::string order_id;
  json result;
  bool gone = false;
  {
    // The monitor stays off until the close is settled either way.
    bot::MonitorHold hold(symbol);
    result = ops.order(symbol, vol, bot::kSideCloseShort);
    if (succeeded(result)) {
      order_id = result.contains("data") && !result["data"].is_null() ? common::json_text(result, "data") : "MANUAL";
      for (int n = 1; n <= 3; ++n) {
        if (!common::clock().sleep_seconds(ops.verify_wait, st)) {
          // The window is closing: one look without waiting, so a close that went through
          // leaves no trade record behind.
          bool settled = false;
          try {
            if (result.value("demo", false) == true) {
              // The paper account answers from memory, with no exchange request to cut off.
              const json account = bot::paper_account().snapshot();
              const auto trades = account.find("trades");
              if (trades != account.end() && trades->is_object()) {
                const auto t = trades->find(symbol);
                settled = t == trades->end() || !bot::is_open_demo_trade(*t);
              }
            } else {
              settled = true;
              for (const auto& p : ops.positions()) settled = settled && !is_symbol(p, symbol);
            }
          } catch (...) {
            settled = false;
          }
          if (settled) {
            gone = true;
            break;
          }
          // The order went out, its check did not finish.
          ops.log(tag + "⚠️  Close sent (order " + order_id + "), check cut off by closing the window", "warning");
          return;
        }
        bool still_open = false;
        for (const auto& p : ops.positions()) still_open = still_open || is_symbol(p, symbol);
        if (!still_open) {
          gone = true;
          break;
        }
        ui.log_view(tag + "⏳ Verification " + std::to_string(n) +
                    "/3 — position still open on MEXC, order possibly cancelled (price deviation). Not booked yet.");
      }
      if (gone) remove_record(symbol, sm);
    }
  }
  if (!succeeded(result)) {
    const std::string message = result.is_object() ? common::json_text(result, "message") : std::string();
    ui.log_view(tag + "Close failed: " + message);
    resume_monitor(symbol, sm, ops);
    ui.inform(true, tr("common.error"), tr("main.close_failed", {{"m", message}}));
    return;
  }
  if (!gone) {
    ui.log_view(tag + "⚠️  Close appeared accepted (order " + order_id +
                ") but position is still open on MEXC — probably cancelled due to price deviation. NOT booked. "
                "Try again or use a limit order.");
    resume_monitor(symbol, sm, ops);
    ui.inform(true, tr("cp.notconf_title"), tr("cp.notconf", {{"s", symbol}}));
    return;
  }

  // The paper account's own booking stands; its netted figure needs no exchange look-up.
  const double pnl_final = pnl_before_close;
  const std::string pnl_text = signed_fixed(pnl_final, 4);
  if (!(result.value("demo", false) == true)) {
    const std::string closed_at = common::iso_local(common::clock().now());
    if (!ops.book(order_id, symbol, pnl_final, closed_at)) {
      ui.log_view(tag + "⚠️  Order " + order_id + " was al geboekt — dubbele boeking voorkomen.");
      return;
    }
  }
  ops.log(tag + "🖐️ HANDMATIG GESLOTEN door gebruiker | PNL: " + pnl_text + " | Order: " + order_id, "info");
  ui.log_view(tag + "✅ Manually closed (confirmed on MEXC) | Order ID: " + order_id + " | PNL: " + pnl_text + " USDT");
  ops.notify(bot::tg::trade_closed_manual(symbol, pnl_final));
  if (hooks.after_close) ui.on_window(hooks.after_close);
  ui.inform(false, tr("main.closed_title"), tr("main.closed_msg", {{"s", symbol}, {"pnl", pnl_text}}));
}

void forced_open_script(const std::string& symbol, double gain, double price, double funding_rate, ActionUi& ui,
                        const TradeOps& ops, double known_balance) {
  const std::string tag = "[" + symbol + "] ";
  // A second order on an open symbol would add to that short and overwrite its record.
  if (const std::string why = forced_open_refusal(symbol, ops); !why.empty()) {
    ui.log_view(tag + "⏭ Forced open refused: " + why);
    ui.inform(true, tr("main.force_refused_title"), why);
    return;
  }
  const bot::Engine& e = bot::E();
  // What the window shows, so the question needs no exchange; read only when it shows none.
  const double balance = known_balance > 0 ? known_balance : ops.balance();
  const double margin = common::round_to(balance * e.MARGIN_PCT.get(), 2);
  const int leverage = e.LEVERAGE.get();
  const double usdt_pos = common::round_to(margin * leverage, 2);
  std::optional<double> held;
  if (ops.cached_contracts) held = ops.cached_contracts(symbol, usdt_pos, price);
  const double contracts = held ? *held : ops.contracts(symbol, usdt_pos, price);
  if (!(contracts > 0)) {
    ui.inform(true, tr("common.error"), tr("main.vol_calc_failed", {{"s", symbol}}));
    return;
  }
  // The order as the account will book it: the floored contracts at this price.
  const bot::OrderFigures order = bot::order_figures(
      contracts, price, ops.contract_size ? ops.contract_size(symbol) : 0.0, leverage, usdt_pos, margin);
  const std::string c_text = common::volume_text(contracts);
  if (!ui.ask_yes(tr("main.force_trade_title"),
                  tr("main.force_trade_msg", {{"s", symbol},
                                              {"g", fixed(gain, 2)},
                                              {"p", fixed(price, 6)},
                                              {"f", signed_fixed(funding_rate, 4)},
                                              {"m", fixed(order.margin, 2)},
                                              {"pos", fixed(order.value, 2)},
                                              {"lev", static_cast<long long>(leverage)},
                                              {"c", c_text}}),
                  false))
    return;

  ui.log_view(tag + "FORCED TRADE | " + c_text + " contracts | Margin: $" + fixed(order.margin, 2));
  const json result = ops.order(symbol, contracts, bot::kSideOpenShort);
  if (!succeeded(result)) {
    const std::string message = result.is_object() ? common::json_text(result, "message") : std::string();
    ui.log_view(tag + "Force failed: " + message);
    ui.inform(true, tr("common.error"), tr("main.trade_failed", {{"m", message}}));
    return;
  }
  const std::string order_id = common::json_text(result, "data");
  ui.log_view(tag + "Force placed | ID: " + order_id);
  ops.notify(bot::tg::trade_opened_manual(symbol, price, order.margin, leverage, gain, funding_rate));

  if (auto sm = ops.worker_store ? ops.worker_store() : nullptr) {
    const bot::Gainer g{symbol, gain, price, funding_rate};
    bot::register_opened_trade(symbol, bot::forced_trade_record(g, order.margin, contracts, order_id), sm, ops.monitors);
    ui.log_view(tag + "📊 Monitor started for forced trade");
  } else {
    ui.log_view(tag +
                "⚠️  state_manager not available — trade NOT registered, restart the bot to start monitoring after all");
  }
  ui.inform(false, tr("main.placed_title"), tr("main.placed_msg", {{"s", symbol}}));
}

void close_all_script(ActionUi& ui, const TradeOps& ops, const ActionHooks& hooks, std::stop_token st,
                      const std::vector<json>& known) {
  std::vector<json> positions = known;
  if (positions.empty()) {
    try {
      positions = ops.positions();
    } catch (const std::exception& ex) {
      ui.inform(true, tr("common.error"), tr("main.fetch_pos_failed", {{"e", std::string(ex.what())}}));
      return;
    }
  }
  if (positions.empty()) {
    ui.inform(false, "Force Close All", tr("fc.none"));
    return;
  }
  std::string syms;
  for (const auto& p : positions) {
    if (!syms.empty()) syms += "\n";
    syms += "  • " + as_held(p.value("symbol", json())) + " | Vol: " + as_held(p.value("holdVol", json()));
  }
  if (!ui.ask_yes("🚨 FORCE CLOSE ALL",
                  tr("fc.confirm", {{"n", static_cast<long long>(positions.size())}, {"syms", syms}}), true))
    return;

  // The question was asked from what the window showed: close what the account holds now
  // (a DCA step may have grown a position meanwhile); a failed read keeps the list asked about.
  if (!known.empty()) {
    try {
      std::vector<json> fresh = ops.positions();
      if (!fresh.empty() || !st.stop_requested()) positions = std::move(fresh);
    } catch (...) {
    }
  }
  const std::shared_ptr<bot::StateManager> sm = removal_store(ops);
  int closed = 0, failed = 0;
  for (const auto& p : positions) {
    if (st.stop_requested()) {
      // The window is closing: say what was done, the rest stays open and watched.
      ops.log("🚨 Force Close All stopped by closing the window: " + std::to_string(closed) + " closed, " +
                  std::to_string(failed) + " failed, the rest left open",
              "warning");
      return;
    }
    const std::string symbol = common::json_text(p, "symbol");
    const double vol = common::json_number(p, "holdVol");
    if (!(vol > 0)) continue;
    json result;
    {
      // Its monitor is stopped first and kept off, so it never writes a closed trade back.
      bot::MonitorHold hold(symbol);
      result = ops.order(symbol, vol, bot::kSideCloseShort);
      if (succeeded(result)) remove_record(symbol, sm);
    }
    if (succeeded(result)) {
      ++closed;
      ui.log_view("🚨 [" + symbol + "] Force closed");
    } else {
      ++failed;
      ui.log_view("❌ [" + symbol + "] Failed: " + (result.is_object() ? common::json_text(result, "message") : ""));
      resume_monitor(symbol, sm, ops);
    }
  }
  if (hooks.after_close_all) ui.on_window(hooks.after_close_all);
  ui.inform(false, tr("main.force_close_title"),
            tr("main.force_close_result", {{"c", static_cast<long long>(closed)}, {"f", static_cast<long long>(failed)}}));
}

// ---- the window's side ----------------------------------------------------------------------

namespace {

// One answer a script waits for. Whoever drops the last hold on it without answering
// answers with the default, so a box that never shows (window gone) cannot leave the
// script waiting.
class Answer {
 public:
  void set(int v) {
    std::lock_guard lk(mu_);
    if (!value_) value_ = v;
    cv_.notify_all();
  }
  // The answer, or `fallback` once `st` asks to stop.
  int wait(std::stop_token st, int fallback) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, st, [&] { return value_.has_value(); });
    return value_.value_or(fallback);
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<int> value_;
};

class AnswerGuard {
 public:
  AnswerGuard(std::shared_ptr<Answer> a, int fallback) : a_(std::move(a)), fallback_(fallback) {}
  ~AnswerGuard() { a_->set(fallback_); }
  void set(int v) { a_->set(v); }

 private:
  std::shared_ptr<Answer> a_;
  int fallback_;
};

// Once the window has begun to close, nothing is shown any more: a box then would outlive the
// window. A result that comes after that point goes to the engine log instead.
class WindowUi final : public ActionUi {
 public:
  using LogFn = std::function<void(const std::string& message, const std::string& level)>;
  WindowUi(TradeActions* ctx, QPointer<QWidget> window, std::shared_ptr<Asker> asker, QPointer<LogTab> log,
           LogFn log_fn, std::stop_token st)
      : ctx_(ctx), window_(std::move(window)), asker_(std::move(asker)), log_(std::move(log)),
        log_fn_(std::move(log_fn)), st_(std::move(st)) {}

  bool ask_yes(const std::string& title, const std::string& text, bool default_no) override {
    if (st_.stop_requested()) return false;
    // Copies, never this object: the box may come after the script (and this object) ended.
    return show([asker = asker_, window = window_, title, text, default_no] {
      return _ask_yesno(*asker, window.data(), QString::fromStdString(title), QString::fromStdString(text),
                        default_no);
    }, {}) == QMessageBox::Yes;
  }

  void inform(bool warning, const std::string& title, const std::string& text) override {
    std::function<void()> instead = [log = log_fn_, warning, line = title + ": " + text] {
      if (log) log(line, warning ? "warning" : "info");
    };
    if (st_.stop_requested()) {
      instead();
      return;
    }
    show([asker = asker_, window = window_, warning, title, text] {
      QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, QString::fromStdString(title),
                      QString::fromStdString(text), QMessageBox::Ok, window.data());
      box.setTextFormat(Qt::PlainText);
      return asker->ask(box);
    }, std::move(instead));
  }

  void log_view(const std::string& line) override {
    QPointer<LogTab> log = log_;
    post([log, line] {
      if (log) log->append(QString::fromStdString(line));
    });
  }

  // Skipped once the window is closing: its views are no longer refreshed.
  void on_window(std::function<void()> fn) override {
    TradeActions* ctx = ctx_;
    post([ctx, fn = std::move(fn)] {
      if (!ctx->closing()) fn();
    });
  }

  // Runs `fn` on the window's thread after everything handed over before.
  void post(std::function<void()> fn) {
    QMetaObject::invokeMethod(ctx_, [fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
      }
    }, Qt::QueuedConnection);
  }

 private:
  // Runs `box` on the window's thread and waits for the button it returns. A box whose turn
  // comes after the window began to close is not shown: `instead` runs (when given).
  int show(std::function<int()> box, std::function<void()> instead) {
    auto answer = std::make_shared<Answer>();
    auto guard = std::make_shared<AnswerGuard>(answer, int(QMessageBox::No));
    TradeActions* ctx = ctx_;
    QMetaObject::invokeMethod(ctx_, [ctx, guard, box = std::move(box), instead = std::move(instead)] {
      int r = QMessageBox::No;
      try {
        if (!ctx->closing())
          r = box();
        else if (instead)
          instead();
      } catch (...) {
      }
      guard->set(r);
    }, Qt::QueuedConnection);
    guard.reset();  // the queued call holds the last one
    return answer->wait(st_, int(QMessageBox::No));
  }

  TradeActions* ctx_;
  QPointer<QWidget> window_;
  std::shared_ptr<Asker> asker_;
  QPointer<LogTab> log_;
  LogFn log_fn_;
  std::stop_token st_;
};

}  // namespace

TradeActions::TradeActions(QWidget* window, std::shared_ptr<Asker> asker, LogTab* log, TradeOps ops,
                           ActionHooks hooks)
    : QObject(window), window_(window), asker_(std::move(asker)), log_(log), ops_(std::move(ops)),
      hooks_(std::move(hooks)) {}

TradeActions::~TradeActions() {
  // Before this object goes: the script hands its calls to it.
  threads_.stop_and_join();
}

void TradeActions::close_position(const std::string& symbol, double vol) {
  launch([this, symbol, vol](ActionUi& ui, std::stop_token st) {
    manual_close_script(symbol, vol, ui, ops_, hooks_, st);
  });
}

void TradeActions::force_open(const std::string& symbol, double gain, double price, double funding_rate,
                              double known_balance) {
  launch([this, symbol, gain, price, funding_rate, known_balance](ActionUi& ui, std::stop_token) {
    forced_open_script(symbol, gain, price, funding_rate, ui, ops_, known_balance);
  });
}

void TradeActions::close_all(std::vector<common::json> known) {
  launch([this, known = std::move(known)](ActionUi& ui, std::stop_token st) {
    close_all_script(ui, ops_, hooks_, st, known);
  });
}

void TradeActions::launch(std::function<void(ActionUi& ui, std::stop_token st)> script) {
  if (busy_) return;
  busy_ = true;
  emit busy_changed(true);
  // Copied here: the script's thread never reads this object's members but the operations.
  QPointer<QWidget> window = window_;
  QPointer<LogTab> log = log_;
  std::shared_ptr<Asker> asker = asker_;
  WindowUi::LogFn log_fn = ops_.log;
  const bool started = threads_.spawn("", [this, window, log, asker, log_fn, script = std::move(script)](
                                              std::stop_token st) {
    WindowUi ui(this, window, asker, log, log_fn, st);
    try {
      script(ui, st);
    } catch (...) {
      // As any error that escapes the window's handlers: the crash log and its box.
      auto e = std::current_exception();
      if (st.stop_requested() && log_fn)
        log_fn(common::describe_exception(e), "error");  // the window is closing: no box
      else
        ui.on_window([e] { _handle_exception(e); });
    }
    ui.post([this] { end_action(); });
  });
  if (!started) end_action();
}

void TradeActions::end_action() {
  busy_ = false;
  emit busy_changed(false);
  emit finished();
}

}  // namespace app
