/*
 * Turns one statistics map of the engine into finished display texts and colours, with no state
 * kept between calls. Amounts pass through a reader that accepts a number or numeric text, counts
 * through one that keeps their look. Some functions are strict and throw StatsError, others fall
 * back to a value the caller passed in or a fixed default, so the choice of function decides
 * whether a bad map stops the update. The position list taken from the map is meant to be summed
 * here and the sum then handed to its card.
 */
#include "appcore/stats_figures.h"

#include <fmt/format.h>

#include "appcore/constants.h"
#include "appcore/control_styles.h"
#include "bot/trading/safe_mode.h"
#include "common/numbers.h"
#include "i18n/i18n.h"

namespace appcore {

namespace {

using common::json;

// A number, or a text that reads as one.
std::optional<double> as_number(const json& v) {
  // Anything that is neither number nor text gives nullopt, and so does a text that does not
  // parse; each caller decides whether that means an error or a fallback.
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return common::parse_double(v.get<std::string>());
  return std::nullopt;
}

// A count as a decimal integer; a count that is not a whole number keeps its own text.
std::string count_text(const json& v) {
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  // A count stored as 3.0 shows as "3", while 2.5 goes on to the next line and keeps its fraction.
  if (v.is_number() && common::is_whole(v.get<double>())) return std::to_string(static_cast<long long>(v.get<double>()));
  if (v.is_number()) return common::num_text(v.get<double>());
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// The default stands in only for a missing key or statistics that are no map. A key that is
// present with null or an odd value goes to count_text and is shown as it is.
std::string count_or(const json& stats, const char* key, long long dflt) {
  if (!stats.is_object()) return std::to_string(dflt);
  auto it = stats.find(key);
  if (it == stats.end()) return std::to_string(dflt);
  return count_text(*it);
}

}  // namespace

double stats_amount(const json& stats, std::string_view key) {
  if (!stats.is_object()) throw StatsError("statistics are not a map");
  auto it = stats.find(key);
  if (it == stats.end()) throw StatsError(fmt::format("'{}' missing", key));
  auto v = as_number(*it);
  // The value itself goes into the message, so a text that does not parse can be told apart from a
  // missing key.
  if (!v) throw StatsError(fmt::format("'{}' is not a number: {}", key, it->dump()));
  return *v;
}

std::vector<json> stats_positions(const json& stats) {
  if (!stats.is_object()) throw StatsError("statistics are not a map");
  auto it = stats.find("positions");
  if (it == stats.end()) throw StatsError("'positions' missing");
  if (!it->is_array()) throw StatsError("'positions' is not a list");
  // Copies the elements without checking them; unrealised_sum counts an element that is no object
  // as 0.
  return std::vector<json>(it->begin(), it->end());
}

std::string free_margin_text(double balance, double margin) {
  return common::fixed(bot::_safe_free_ratio(balance, margin), 1);
}

std::string dollars(double v) { return "$" + common::fixed(v, 2); }

CardText equity_card(const json& stats, double balance) {
  double equity = balance;
  if (stats.is_object()) {
    // Unlike stats_buffer this does not throw on an unreadable value: the card then shows the
    // balance, as it does when the key is absent.
    if (auto it = stats.find("equity"); it != stats.end()) equity = as_number(*it).value_or(balance);
  }
  return {dollars(equity)};
}

CardText wallet_card(double wallet) { return {dollars(wallet)}; }

CardText balance_card(double balance) { return {dollars(balance)}; }

CardText margin_card(double margin, double cap) { return {dollars(margin) + " / " + dollars(cap)}; }

double stats_buffer(const json& stats, double balance) {
  if (stats.is_object()) {
    if (auto it = stats.find("buffer_amt"); it != stats.end()) {
      auto v = as_number(*it);
      if (!v) throw StatsError(fmt::format("'buffer_amt' is not a number: {}", it->dump()));
      return *v;
    }
  }
  // Reached only without the key: a balance of 1000 gives 500. A `buffer_amt` of 0 that is present
  // is returned as 0, not replaced by the half.
  return balance * 0.5;
}

CardText buffer_card(double buffer, double cap) {
  return {"buf $" + common::fixed(buffer, 0) + "  |  cap $" + common::fixed(cap, 0)};
}

CardText trades_card(const json& stats) {
  return {count_or(stats, "open_count", 0) + " / " + count_or(stats, "max_trades", 10), std::string(BLUE)};
}

// An element that is no object adds 0, but a bad amount inside a record throws and no partial sum
// comes back.
double unrealised_sum(const std::vector<json>& positions) {
  double sum = 0.0;
  for (const auto& p : positions) sum += p.is_object() ? common::json_amount(p, "unRealizedPnl") : 0.0;
  return sum;
}

double unrealised_sum(const json& positions) {
  if (!positions.is_array()) return 0.0;
  return unrealised_sum(std::vector<json>(positions.begin(), positions.end()));
}

// The colour is taken from the sum itself, the text from its 4 decimals.
CardText unrealised_card(double sum) { return {common::signed_fixed(sum, 4), std::string(styles::pnl_color(sum))}; }

std::string status_line(const json& stats, double balance, double buffer, double margin, double cap,
                        std::optional<int> countdown_seconds) {
  // This check must stay ahead of the rest: the lookups below rely on a map, and
  // `stats.at("open_count")` on the key being there.
  if (!stats.is_object() || !stats.contains("open_count")) throw StatsError("'open_count' missing");
  auto at = stats.find("auto_trade");
  if (at == stats.end()) throw StatsError("'auto_trade' missing");
  // A boolean counts as it is and a number is on when it is not 0, so 1 reads as on. Text and null
  // read as off without an error.
  const bool auto_on = at->is_boolean() ? at->get<bool>() : (at->is_number() && at->get<double>() != 0.0);
  i18n::Values v{{"bal", common::fixed(balance, 2)},
                 {"buf", common::fixed(buffer, 2)},
                 {"margin", common::fixed(margin, 2)},
                 {"cap", common::fixed(cap, 2)},
                 {"open", count_text(stats.at("open_count"))},
                 {"max", count_or(stats, "max_trades", 10)},
                 {"auto", i18n::t(auto_on ? "sb.on" : "sb.off")}};
  // The test is for a countdown being given, not for its value, so 0 seconds still takes the line
  // with the next-scan part. `sec` is added after this return because the stopped line is built
  // without it.
  if (!countdown_seconds) return i18n::t("sb.status_line_stopped", v);
  v.push_back(i18n::Named{"sec", *countdown_seconds});
  return i18n::t("sb.status_line", v);
}

}  // namespace appcore
