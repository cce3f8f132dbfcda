#pragma once
// The console front-end of a trading session: log lines on standard output and in the log
// file, trade proposals asked on the terminal.
#include <istream>
#include <ostream>
#include <stop_token>
#include <string_view>

#include "bot/core/exchange_select.h"
#include "bot/trading/run_events.h"

namespace console {

class ConsoleEvents : public bot::RunEvents {
 public:
  ConsoleEvents(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
  void log_line(std::string_view msg, std::string_view level) override;
  bool trade_proposal(const bot::TradeProposal& p) override;
  // The terminal shows the tables instead.
  bool wants_statistics() const override { return false; }

 private:
  std::istream& in_;
  std::ostream& out_;
};

// The whole console run: engine load, banner, start-up, cycles until `st` asks to stop, the
// stop lines, then every monitor, backup and background thread is stopped and joined.
// Proposals are asked on `in`, console text goes to `out`. Returns the exit code: 1 when the
// engine cannot be loaded or the run failed (reported in the crash log), else 0.
int run_console(std::istream& in, std::ostream& out, std::stop_token st, bot::AdapterBuilder adapters);

}  // namespace console
