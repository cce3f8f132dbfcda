#pragma once
// The distance of each open short to its liquidation price, the alarms it calls for and
// their throttle. A position without a liquidation price (every paper position reports 0)
// is never in danger.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/beep.h"

namespace appcore {

// Distances in percent of the current price; a distance counts only strictly below one.
inline constexpr double kLiqCriticalPct = 10.0;
inline constexpr double kLiqWarningPct = 20.0;
// The same alarm (symbol and level) sounds at most once in this many seconds.
inline constexpr double kLiqAlarmRepeatSeconds = 300.0;

struct LiqRisk {
  std::string symbol;
  double price = 0.0;
  double liq_price = 0.0;
  double distance_pct = 0.0;  // (liq - price) / price * 100; negative once past the liquidation price
  bool critical = false;      // below 10 %; otherwise below 20 %
  std::string_view level() const { return critical ? "CRITICAL" : "WARNING"; }
};

// The positions in danger, in list order, at most one entry each. The price is
// `currentPrice` (`holdAvgPrice` when that is absent); a record without a positive price and
// liquidation price, or with a value that is no number, is skipped.
std::vector<LiqRisk> liquidation_risks(const common::json& positions);

// The alarm's message in the active language (several lines possible).
std::string liq_message(const LiqRisk& risk);

// The full log view's line: "[SYM] CRITICAL ALARM: " or "[SYM] WARNING: " and the first line
// of the message.
std::string liq_log_line(std::string_view symbol, bool critical, std::string_view message);

// Five pairs of 1000 Hz and 500 Hz for 300 ms each when critical, else one 800 Hz tone of 500 ms.
std::vector<platform::Tone> liq_tones(bool critical);

// When each alarm last went off, by "<symbol>_<level>", in epoch seconds.
class LiqAlarmThrottle {
 public:
  // True (and `now` stored) when the alarm may go off now: never before, or at least 300 s ago.
  bool admit(std::string_view symbol, std::string_view level, double now);

 private:
  std::map<std::string, double, std::less<>> last_;
};

}  // namespace appcore
