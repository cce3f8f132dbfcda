#include "bot/exchange/mexc_facts.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

#include "bot/core/engine.h"
#include "bot/exchange/reply.h"
#include "bot/exchange/rest.h"
#include "common/clock.h"
#include "common/threads.h"

namespace bot {

namespace {

constexpr double kPeriodRetrySeconds = 60.0;

struct ContractList {
  double read_at = 0.0;
  std::map<std::string, json> by_symbol;
  std::vector<json> rows;
};

struct Facts {
  // One list read at a time serves every caller waiting for it; the lock itself is never
  // held across the request, so a waiting caller still ends at its own stop.
  std::mutex list_mu;
  std::condition_variable_any list_read;
  bool reading = false;
  std::shared_ptr<const ContractList> list;
  double list_tried_at = -1.0e18;

  std::mutex period_mu;
  std::map<std::string, std::pair<double, double>> periods;  // symbol -> (read at, hours)
};

Facts& facts() {
  static Facts* f = new Facts();  // lives until exit: late readers on other threads
  return *f;
}

std::shared_ptr<const ContractList> current_list() {
  Facts& f = facts();
  std::unique_lock lk(f.list_mu);
  double now = 0.0;
  for (;;) {
    now = common::clock().epoch();
    if (f.list && now - f.list->read_at < kContractListSeconds) return f.list;
    if (f.reading) {  // its result serves this caller too
      std::stop_token stop = common::current_stop_token();
      f.list_read.wait(lk, stop, [&f] { return !f.reading; });
      if (stop.stop_requested()) return f.list;
      continue;
    }
    // A failed read is not repeated within the exchange's limit.
    if (now - f.list_tried_at < kContractListRetrySeconds) return f.list;
    break;
  }
  f.reading = true;
  f.list_tried_at = now;
  lk.unlock();

  std::shared_ptr<ContractList> list;
  try {
    json reply = api_get_public(E().BASE_URL.get() + "/api/v1/contract/detail");
    // A refusal may still carry a data member; it is no list of contracts.
    const bool refused = reply.is_object() && reply.contains("success") && reply["success"] != true;
    auto rows = refused ? std::vector<json>{} : reply_data_list(std::move(reply), "Contract details");
    if (!rows.empty()) {
      list = std::make_shared<ContractList>();
      list->read_at = now;
      for (const json& row : rows) {
        std::string symbol = reply_symbol(row);
        if (!symbol.empty() && !list->by_symbol.count(symbol)) list->by_symbol.emplace(symbol, row);
      }
      list->rows = std::move(rows);
    }
  } catch (...) {
    lk.lock();
    f.reading = false;
    f.list_read.notify_all();
    throw;
  }
  lk.lock();
  f.reading = false;
  if (list) f.list = std::move(list);
  f.list_read.notify_all();
  return f.list;
}

}  // namespace

std::optional<json> mexc_contract_detail(const std::string& symbol) {
  auto list = current_list();
  if (!list) return std::nullopt;
  auto it = list->by_symbol.find(symbol);
  return it == list->by_symbol.end() ? std::nullopt : std::optional<json>(it->second);
}

std::vector<json> mexc_contract_details() {
  auto list = current_list();
  if (!list || common::clock().epoch() - list->read_at >= kContractListSeconds) return {};
  return list->rows;
}

std::optional<FundingRate> mexc_funding_of(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto ok = reply.find("success");
  if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return std::nullopt;
  auto rate = member_number(*data, "fundingRate", 0.0);
  if (!data->contains("fundingRate") || !rate) return std::nullopt;
  auto cycle = member_number(*data, "collectCycle", 0.0);
  double hours = cycle && *cycle >= 1.0 && *cycle <= 24.0 ? *cycle : FundingRate::kDefaultFundingHours;
  return FundingRate{*rate, hours};
}

double mexc_funding_period_hours(const std::string& symbol) {
  Facts& f = facts();
  const double now = common::clock().epoch();
  {
    std::lock_guard lk(f.period_mu);
    auto it = f.periods.find(symbol);
    if (it != f.periods.end() && now - it->second.first < kFundingPeriodSeconds) return it->second.second;
  }
  if (!is_canonical_symbol(symbol)) return FundingRate::kDefaultFundingHours;
  auto read = mexc_funding_of(api_get_public(E().BASE_URL.get() + "/api/v1/contract/funding_rate/" + symbol));
  std::lock_guard lk(f.period_mu);
  if (!read) {
    // Kept briefly, so a failing endpoint is not asked for every symbol of every scan.
    f.periods[symbol] = {now - kFundingPeriodSeconds + kPeriodRetrySeconds, FundingRate::kDefaultFundingHours};
    return FundingRate::kDefaultFundingHours;
  }
  f.periods[symbol] = {now, read->period_hours};
  return read->period_hours;
}

void reset_mexc_facts() {
  Facts& f = facts();
  {
    std::lock_guard lk(f.list_mu);
    f.list.reset();
    f.list_tried_at = -1.0e18;
  }
  std::lock_guard lk(f.period_mu);
  f.periods.clear();
}

}  // namespace bot
