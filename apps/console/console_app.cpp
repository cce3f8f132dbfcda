#include "console_app.h"

#include <cstdio>
#include <exception>
#include <stop_token>
#include <string>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/session.h"
#include "bot/trading/confirmation.h"
#include "bot/trading/monitor.h"
#include "common/data_file.h"
#include "common/threads.h"

namespace console {

void ConsoleEvents::log_line(std::string_view msg, std::string_view level) { bot::console_log(msg, level); }

bool ConsoleEvents::trade_proposal(const bot::TradeProposal& p) { return bot::ask_on_console(p, in_, out_); }

int run_console(std::istream& in, std::ostream& out, std::stop_token st, bot::AdapterBuilder adapters) {
  ConsoleEvents events(in, out);
  bot::Session session(events, std::move(adapters), &out);
  try {
    session.load();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Engine load failed: %s\n", e.what());
    return 1;
  }
  // Trading on the defaults would ignore the user's own limits: a settings file that is there
  // but cannot be read stops the run before it starts, as Start does in the window.
  const common::JsonRead cfg = common::read_json_file(bot::E().CONFIG_FILE);
  if (cfg.status == common::ReadStatus::unreadable) {
    const std::string why = "config.json cannot be read (" + (cfg.error.empty() ? std::string("?") : cfg.error) +
                            "). It was left as it is; the bot does not start on default settings. Make the file "
                            "readable (or remove it) and start again.";
    bot::log("⚠️  " + why, "error");
    std::fprintf(stderr, "%s\n", why.c_str());
    session.shutdown();
    return 1;
  }
  // The run's requests and their retry waits end with the stop, like every thread's.
  common::StopScope stop_scope(st);
  // Ctrl+C reaches the run's threads at once too: one of them, waiting on the exchange, may
  // hold what the run itself needs next (the price cache's lock).
  std::stop_callback stop_threads(st, [] {
    bot::monitor_threads().request_stop_all();
    common::background_threads().request_stop_all();
  });
  int code = 0;
  try {
    session.run(st);
  } catch (...) {
    // What escapes the run goes to the crash log like any uncaught error; the threads it left
    // running are still stopped below.
    const std::string report = common::describe_exception(std::current_exception());
    std::fprintf(stderr, "%s\n", report.c_str());
    bot::log_crash(report + "\n");
    code = 1;
  }
  session.shutdown();
  return code;
}

}  // namespace console
