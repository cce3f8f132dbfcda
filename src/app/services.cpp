#include "app/services.h"

#include "app/alarm_sound.h"
#include "app/engine_worker.h"

#include <chrono>

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>
#include <QStringList>

#include "appcore/constants.h"
#include "bot/core/backups.h"
#include "bot/core/engine.h"
#include "bot/core/state_manager.h"
#include "bot/exchange/contract_cache.h"
#include "bot/exchange/market.h"
#include "bot/exchange/rest.h"
#include "bot/paper/account_store.h"
#include "bot/paper/balance.h"
#include "bot/trading/monitor.h"
#include "common/threads.h"
#include "platform/relaunch.h"

namespace app {

bool relaunch_program() {
  try {
    platform::RelaunchSetup setup = platform::default_relaunch_setup();
    // The start goes through QProcess, detached, so the new instance outlives this process.
    setup.toolkit_start = [](const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd) {
      QStringList list;
      for (const auto& a : args) list << QString::fromStdString(a);
      return QProcess::startDetached(QString::fromStdString(program), list, QString::fromStdString(cwd));
    };
    return platform::halvo_relaunch(setup);
  } catch (...) {
    // An exception counts as not started, so callers have a single failure to handle.
    return false;
  }
}

std::string open_folder_on_desktop(const std::filesystem::path& folder) {
  try {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder.string()));
    if (!QDesktopServices::openUrl(url)) return "the desktop could not open " + folder.string();
    return {};
  } catch (const std::exception& ex) {
    return ex.what();
  }
}

WindowServices default_services() {
  WindowServices s;
  s.clock = common::clock_ptr();
  s.asker = std::make_shared<Asker>();
  s.make_worker = engine_worker_factory();
  s.connection = []() -> std::optional<ConnectionView> {
    if (!bot::engine_loaded()) return std::nullopt;
    bot::ConnectionState st = bot::connection_state();
    // A missing lost_since becomes 0, which ConnectionView defines as unknown.
    return ConnectionView{st.ok, st.lost_since.value_or(0.0), st.no_network};
  };
  s.backup = [](const std::string& trigger) { bot::auto_backup(trigger); };
  s.relaunch = relaunch_program;
  s.contract_info = [](const std::string& symbol) { return bot::get_contract_info(symbol); };
  s.cached_contract_info = [](const std::string& symbol) -> std::optional<common::json> {
    if (!bot::engine_loaded()) return std::nullopt;
    return bot::contract_cache().find(symbol);
  };
  // Without a state manager in the engine, a temporary one answers this call and is destroyed at
  // its end.
  s.load_trades = []() -> common::json {
    if (auto sm = bot::E().state_manager.get()) return sm->get_trades();
    bot::StateManager fresh;
    return fresh.get_trades();
  };
  s.balance = [] { return bot::get_balance(); };
  s.trade_ops = default_trade_ops();
  s.beeper = app_beeper();
  s.data_folder_problem = [] { return appcore::data_folder_unwritable(); };
  s.stop_engine = [] {
    bot::monitor_threads().request_stop_all();
    common::background_threads().request_stop_all();
  };
  s.account_stats = [](bool auto_trade) -> std::optional<common::json> {
    const QVariantMap stats = worker::account_stats(auto_trade);
    // An empty map stands for an account that could not be read, not for one without trades.
    if (stats.isEmpty()) return std::nullopt;
    return to_json(QVariant(stats));
  };
  // A monitor held off for a close by hand still counts as watching its trade.
  s.monitor_alive = [](const std::string& symbol) { return bot::monitor_alive(symbol) || bot::monitor_held(symbol); };
  // Blocks its caller. Calling stop_engine beforehand lets both thread groups wind down at the
  // same time, before the joins here take them one after the other.
  s.shutdown_engine = [] {
    bot::wait_for_auto_backups(std::chrono::seconds(10));
    bot::monitor_threads().stop_and_join();
    common::background_threads().stop_and_join();
  };
  s.save_account = [] {
    // No engine means no paper account to write, so this is a success and raises no message at the
    // close.
    if (!bot::engine_loaded()) return true;
    try {
      return bot::paper_account().save_unsaved();
    } catch (...) {
      return false;
    }
  };
  s.telegram_send = [](const std::string& token, const std::string& chat, const std::string& text) {
    return bot::send_telegram_checked(token, chat, text);
  };
  s.open_folder = open_folder_on_desktop;
  // Evaluated once, right here, unlike the lambdas: an engine loaded after this call no longer
  // changes the path handed to the blocker.
  s.update_blocker =
      platform::system_update_blocker(bot::engine_loaded() ? bot::E().UPDATE_BLOCKER_FILE : std::filesystem::path());
  s.monitors_running = [] { return bot::monitor_threads().alive_count(); };
  return s;
}

}  // namespace app
