/*
 * Works out the rows of a trade confirmation from a proposal, the DCA grid and the take-profit
 * tiers. Required numbers are read first and throw when bad, so no row is built from half a
 * proposal. The contract count is the exception: it depends on a lookup that may fail, and it
 * degrades to an approximate or unknown count instead of throwing. Captions leave as translation
 * keys, values as finished text.
 */
#include "appcore/trade_proposal.h"

#include <cmath>
#include <stdexcept>

#include "appcore/constants.h"
#include "common/numbers.h"
#include "i18n/i18n.h"

namespace appcore {

namespace {

// Null and numeric text throw as well: a required figure has no fallback.
double required(const common::json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_number()) throw std::invalid_argument(std::string("proposal without ") + key);
  return it->get<double>();
}

// A number read with a default; a value that is no number throws, as a bad price does.
double with_default(const common::json& p, const char* key, double dflt) {
  // Missing and null both give the default; here a wrong type is an error, not a reason to use the
  // default.
  auto it = p.find(key);
  if (it == p.end() || it->is_null()) return dflt;
  if (!it->is_number()) throw std::invalid_argument(std::string("proposal ") + key + " is not a number");
  return it->get<double>();
}

std::string whole_part(double x) { return std::to_string(static_cast<long long>(std::trunc(x))); }

std::string contracts_value(const common::json& p, double amount, const ContractInfoFn& contract_info) {
  try {
    // Without a lookup function the facts are an empty object, so the size stays 0. A missing
    // symbol or a throwing lookup ends in the catch below.
    common::json info = contract_info ? contract_info(p.at("symbol").get<std::string>()) : common::json::object();
    double cs = 0;
    std::string cs_text = "0";  // the number as the facts give it: 10 stays "10", 0.1 "0.1"
    if (info.is_object()) {
      auto it = info.find("contract_size");
      if (it != info.end() && it->is_number()) {
        cs = it->get<double>();
        cs_text = it->is_number_float() ? common::num_text(cs) : it->dump();
      }
    }
    double price = with_default(p, "price", 0);
    // The count the order will carry; dividing its notional back can land a hair below it.
    const double ordered = with_default(p, "contracts", 0);
    // The ordered count comes first. Otherwise amount / (price × size) is cut to whole contracts:
    // 95 at price 2 and size 10 is 4.75, shown as "4". The test for price and size above 0 also
    // prevents a division by zero, giving "?".
    std::string n = ordered > 0 ? common::volume_text(ordered)
                    : (price > 0 && cs > 0) ? whole_part(amount / (price * cs))
                                            : "?";
    return i18n::t("main.val.contracts", {{"n", n}, {"p", common::fixed(price, 4)}, {"cs", cs_text}});
  } catch (...) {
    std::string n = "?";
    try {
      // The contract size is unknown here, so the amount is divided by the price alone: 100 at
      // price 2 gives "50". The inner try is needed because the price itself may be what threw;
      // the count then stays "?".
      if (with_default(p, "price", 0) > 0) n = whole_part(amount / with_default(p, "price", 1));
    } catch (...) {
    }
    return i18n::t("main.val.contracts_approx", {{"n", n}});
  }
}

}  // namespace

std::vector<ProposalRow> proposal_rows(const common::json& p, const bot::DcaGrid& grid,
                                       const std::vector<bot::TpTier>& tiers, const ContractInfoFn& contract_info) {
  const double gain = required(p, "gain"), funding = required(p, "funding_rate"), amount = required(p, "amount"),
               margin = required(p, "margin"), balance = required(p, "balance"),
               used = required(p, "exposure_used"), cap = required(p, "exposure_cap");
  const std::string light = "#eaecef";
  // Without tiers the take-profit row assumes an activation of 200%. Otherwise the first tier
  // counts, so the list must start with the one that activates first.
  const double act = tiers.empty() ? 200.0 : tiers.front().activation;
  std::vector<ProposalRow> rows;
  rows.push_back({"main.row.gain24", "+" + common::fixed(gain, 2) + "%", std::string(GREEN)});
  rows.push_back({"main.row.funding", i18n::t("main.val.funding_per", {{"v", common::signed_fixed(funding, 4)}}), std::string(MUTED)});
  rows.push_back({"main.row.pos_size", common::fixed(amount, 2) + " USDT (margin x leverage)", light});
  rows.push_back({"main.row.contracts", contracts_value(p, amount, contract_info), light});
  rows.push_back({"main.row.margin", common::fixed(margin, 2) + " USDT", light});
  rows.push_back({"main.row.free_margin", common::fixed(balance, 2) + " USDT", light});
  // Both figures are those of grid step 1, with the trigger worked out from this trade's margin.
  rows.push_back({"main.row.dca_step",
                  i18n::t("main.val.dca_step", {{"v", common::fixed(grid.trigger(margin, 1), 2)},
                                                {"m", common::num_text(grid.multiple(1))}}),
                  light});
  // Activation is a percentage of the margin: a margin of 25 at 200% gives 50.00.
  rows.push_back({"main.row.tp_activates",
                  i18n::t("main.val.tp", {{"v", common::fixed(margin * (act / 100.0), 2)}, {"p", common::fixed(act, 0)}}),
                  light});
  // The new margin is added to the exposure already in use: 120 used plus 25 shows $145.00 against
  // the cap. The cap is only displayed; nothing here refuses a trade above it.
  rows.push_back({"main.row.exposure_after",
                  "$" + common::fixed(used + margin, 2) + " / $" + common::fixed(cap, 2) + " USDT", light});
  return rows;
}

}  // namespace appcore
