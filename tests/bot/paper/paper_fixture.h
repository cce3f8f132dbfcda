#pragma once
// A fresh engine in a temp data folder, a fake clock, captured log lines, and a fake price
// source and contract table for the paper exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "bot/exchange/active_exchange.h"
#include "bot/exchange/market.h"
#include "bot/paper/account_store.h"
#include "bot/exchange/adapter.h"
#include "common/clock.h"
#include "common/numbers.h"
#include "common/data_file.h"
#include "common/json.h"
#include "support/fake_adapter.h"
#include "support/temp_env.h"

namespace papertest {

namespace fs = std::filesystem;
using common::json;

// An adapter that only reports funding rates (and whether margins are committed).
class FundingAdapter : public support::NeutralAdapter {
 public:
  explicit FundingAdapter(bool margin_committed = true) : NeutralAdapter(traits_for(margin_committed)) {}
  std::function<double(const std::string&)> rate = [](const std::string&) { return 0.0; };
  std::atomic<int> rate_calls{0};

  // Hours between two fundings of a symbol; 8 unless a test says otherwise.
  std::function<double(const std::string&)> period_hours = [](const std::string&) { return 8.0; };

  double get_funding_rate(const std::string& symbol) override {
    ++rate_calls;
    return rate(symbol);
  }
  std::optional<bot::FundingRate> get_funding(const std::string& symbol) override {
    return bot::FundingRate{get_funding_rate(symbol), period_hours(symbol)};
  }

 private:
  static brokers::AdapterTraits traits_for(bool committed) {
    brokers::AdapterTraits t;
    t.name = "fake";
    t.margin_is_committed = committed;
    return t;
  }
};

// Price source and contract table the paper exchange reads through the market operations.
struct FakeMarket {
  std::mutex mu;
  std::map<std::string, double> prices;
  std::map<std::string, json> contracts;
  std::atomic<int> price_fetches{0};
  // Runs inside each price fetch (before the prices are returned) when set.
  std::function<void()> on_fetch;

  void set_price(const std::string& symbol, double p) {
    std::lock_guard lk(mu);
    prices[symbol] = p;
  }
  void set_contract_size(const std::string& symbol, double size) {
    std::lock_guard lk(mu);
    contracts[symbol] = json{{"contract_size", size}};
  }
  // Sizes an order from the contract table: whole contracts, 0 below one.
  double contracts_for(const std::string& symbol, double usdt, double price) {
    double size = 0.0;
    {
      std::lock_guard lk(mu);
      auto it = contracts.find(symbol);
      if (it != contracts.end()) size = it->second.value("contract_size", 0.0);
    }
    if (!(price > 0.0) || !(size > 0.0)) return 0;
    double n = std::floor(usdt / (price * size));
    return n < 1.0 ? 0.0 : n;
  }
  void bind() {
    bot::MarketOps ops;
    ops.get_current_prices = [this] {
      ++price_fetches;
      std::function<void()> hook;
      {
        std::lock_guard lk(mu);
        hook = on_fetch;
      }
      if (hook) hook();
      std::lock_guard lk(mu);
      return prices;
    };
    ops.get_contract_info = [this](const std::string& symbol) {
      std::lock_guard lk(mu);
      auto it = contracts.find(symbol);
      return it == contracts.end() ? json::object() : it->second;
    };
    bot::bind_market_ops(std::move(ops));
  }
};

class PaperTest : public ::testing::Test {
 protected:
  PaperTest() : clock_(std::make_shared<common::FakeClock>()), scoped_(clock_) {
    market_.bind();
    adapter_ = install_adapter();  // never the real exchange
  }
  ~PaperTest() override { bot::bind_market_ops(bot::MarketOps{}); }

  fs::path data() const { return env_.data(); }
  fs::path demo_file() const { return data() / "demo_state.json"; }
  fs::path backup_dir() const { return data() / "demo_backups"; }
  fs::path pnl_file() const { return data() / "pnl_history.json"; }
  bot::Engine& engine() { return bot::E(); }

  // Makes `state` the account (memory and file), as if the engine had been running.
  void set_account(const json& state) { bot::paper_account().replace(state); }
  json account() { return bot::paper_account().snapshot(); }

  std::shared_ptr<FundingAdapter> install_adapter(bool margin_committed = true) {
    auto a = std::make_shared<FundingAdapter>(margin_committed);
    bot::active_exchange().set_adapter(a);
    return a;
  }

  static json read_json(const fs::path& p) {
    auto r = common::read_json_file(p);
    EXPECT_EQ(r.status, common::ReadStatus::ok) << p;
    return r.value;
  }
  static std::string read_text(const fs::path& p) { return common::read_file(p).value_or("<missing>"); }
  static void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    ASSERT_FALSE(common::write_file_atomic(p, text));
  }
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  support::EngineEnv env_;
  std::shared_ptr<common::FakeClock> clock_;
  common::ScopedClock scoped_;
  support::LogCapture logs_;
  FakeMarket market_;
  std::shared_ptr<FundingAdapter> adapter_;
};

}  // namespace papertest
