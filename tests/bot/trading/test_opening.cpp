// The opening step as the window runs it: the low-balance and cap stops, the zero-volume
// block, the order failure that blacklists, and a successful open with its record, monitor
// and backup. The console's form of the same step is covered through the console run.
#include <gtest/gtest.h>

#include "bot/exchange/contract_cache.h"
#include "brokers/kraken.h"
#include "brokers/okx.h"
#include "bot/trading/console_run_fixture.h"
#include "fakes/fake_exchange.h"
#include "bot/trading/opening.h"
#include "support/lines.h"

namespace {

using consoletest::ConsoleRunTest;
using common::json;

using support::in_order;

class OpeningStepTest : public ConsoleRunTest {
 protected:
  struct Outcome {
    bot::OpenResult result;
    std::vector<bot::TradeProposal> asked;
    std::vector<std::string> lines;
    json order_result;
  };

  // One candidate through the window's opening step, every proposal answered with `answer`.
  Outcome open(const bot::Gainer& g, bool answer, std::function<json(const std::string&, double, int)> order = {}) {
    Outcome o;
    bot::OpenContext ctx;
    ctx.style = bot::RunStyle::window;
    ctx.sm = sm_;
    ctx.monitors = monitors_.starter();
    bot::testing::route_orders([&](const bot::OrderRequest& r) {
      o.order_result = order ? order(r.symbol, r.vol, r.side) : bot::paper_order(r);
      return o.order_result;
    });
    ctx.confirm = [&](const bot::TradeProposal& p) {
      o.asked.push_back(p);
      return answer;
    };
    const size_t mark = logs_.lines().size();
    o.result = bot::open_trade(g, ctx);
    bot::testing::route_orders({});  // the route refers to this call's locals
    auto all = logs_.lines();
    o.lines.assign(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    return o;
  }

  bot::Gainer candidate(const std::string& symbol, double price, double contract_size = 1.0) {
    market_.set_price(symbol, price);
    market_.set_contract_size(symbol, contract_size);
    return bot::Gainer{symbol, 127.34, price, -0.05};
  }

  std::shared_ptr<bot::StateManager> sm_ = std::make_shared<bot::StateManager>();
};

TEST_F(OpeningStepTest, ChecksStopOrSkipInTheirOrderAndBlockWhatCannotBeTraded) {
  auto failing = [](std::string message) {
    return [message](const std::string&, double, int) { return json{{"success", false}, {"message", message}}; };
  };
  struct Case {
    const char* name;
    double margin_pct;
    double cap_pct;          // of the 1000 USDT balance x 0.5
    double contract_size;    // 1000: a single contract costs more than the position
    std::function<json(const std::string&, double, int)> order;
    bot::OpenResult result;
    size_t asked;
    std::vector<std::string> lines;
    double block_for;        // seconds from now; 0: no block
    bool blacklisted;
  };
  const Case cases[] = {
      {"a margin of 0.09 stops the cycle", 0.00009, 0.5, 1.0, {}, bot::OpenResult::stop, 0,
       {"WARNING|⚠️  Balance te laag ($1000.00) — stop."}, 0, false},
      {"a margin of 0.10 is proposed", 0.0001, 0.5, 1.0, {}, bot::OpenResult::go_on, 1, {}, 0, false},
      {"a cap exceeded by a cent stops", 0.001, 0.00198, 1.0, {}, bot::OpenResult::stop, 0,
       {"INFO|🛡️  [NEBU_USDT] Would exceed trading cap — stop."}, 0, false},
      {"a cap reached exactly is proposed", 0.001, 0.002, 1.0, {}, bot::OpenResult::go_on, 1, {}, 0, false},
      {"the cap is checked before the volume", 0.001, 0.00198, 1000.0, {}, bot::OpenResult::stop, 0,
       {"INFO|🛡️  [NEBU_USDT] Would exceed trading cap — stop."}, 0, false},
      {"zero contracts block the symbol for an hour", 0.001, 0.5, 1000.0, {}, bot::OpenResult::go_on, 0,
       {"WARNING|[NEBU_USDT] ⚠️  Volume = 0 (contract too expensive for current margin) — blocked for 1 hour"}, 3600,
       false},
      {"a delisting failure blocks for a day and blacklists", 0.001, 0.5, 1.0, failing("Contract is DeListing soon"),
       bot::OpenResult::go_on, 1,
       {"INFO|[NEBU_USDT] ORDER | SHORT | Vol: 12 | Margin: 0.96",
        "ERROR|[NEBU_USDT] ❌ Order fout: Contract is DeListing soon",
        "WARNING|[NEBU_USDT] 🚫 Delisting — permanent op blacklist"},
       86400, true},
      {"a settlement failure does the same", 0.001, 0.5, 1.0, failing("in Settlement"), bot::OpenResult::go_on, 1,
       {"INFO|[NEBU_USDT] ORDER | SHORT | Vol: 12 | Margin: 0.96", "ERROR|[NEBU_USDT] ❌ Order fout: in Settlement",
        "WARNING|[NEBU_USDT] 🚫 Delisting — permanent op blacklist"},
       86400, true},
      {"another failure only skips", 0.001, 0.5, 1.0, failing("busy"), bot::OpenResult::go_on, 1,
       {"INFO|[NEBU_USDT] ORDER | SHORT | Vol: 12 | Margin: 0.96", "ERROR|[NEBU_USDT] ❌ Order fout: busy"}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine().MARGIN_PCT = c.margin_pct;
    engine().EXPOSURE_CAP_PCT = c.cap_pct;
    bot::contract_cache().clear_blocks();
    const bot::Gainer g = candidate("NEBU_USDT", 1.6, c.contract_size);  // 20 USDT buy 12 contracts at 1.6
    const double t = now();

    // Declined proposals: the step logs nothing of its own for them.
    const Outcome o = open(g, false, c.order ? c.order : failing("unused"));
    // Proposals that are declined never reach the order; accept those that must.
    const Outcome placed = c.order && c.asked ? open(g, true, c.order) : o;

    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.asked.size(), c.asked);
    if (c.lines.empty())
      EXPECT_TRUE(placed.lines.empty());  // a declined proposal logs nothing
    else
      EXPECT_TRUE(in_order(placed.lines, c.lines));
    auto blocks = bot::contract_cache().blocks();
    if (c.block_for > 0) {
      ASSERT_EQ(blocks.count("NEBU_USDT"), 1u);
      EXPECT_DOUBLE_EQ(blocks["NEBU_USDT"], t + c.block_for);
    } else {
      EXPECT_TRUE(blocks.empty());
    }
    EXPECT_EQ(bot::load_blacklist().count("NEBU_USDT"), c.blacklisted ? 1u : 0u);
    EXPECT_TRUE(sm_->get_trades().empty());
    std::filesystem::remove(engine().BLACKLIST_FILE);
  }
}

TEST_F(OpeningStepTest, ASuccessfulOpenIsRecordedWatchedBackedUpAndProposedInUsdt) {
  engine().USE_ADVANCED_DCA = true;
  engine().DCA_LEVELS = std::vector<bot::DcaLevel>{};  // advanced without levels: MAX_DCA counts
  engine().MAX_DCA = 7;
  const bot::Gainer g = candidate("NEBU_USDT", 1.6);

  const Outcome o = open(g, true);

  EXPECT_EQ(o.result, bot::OpenResult::go_on);
  ASSERT_EQ(o.asked.size(), 1u);
  // The order as booked: 12 whole contracts of 1.60 make 19.20 of the 20.00 planned.
  EXPECT_DOUBLE_EQ(o.asked[0].margin, 0.96);
  EXPECT_DOUBLE_EQ(o.asked[0].amount, 19.2);  // the notional value, not the contracts
  EXPECT_DOUBLE_EQ(o.asked[0].contracts, 12.0);
  EXPECT_DOUBLE_EQ(o.asked[0].price, 1.6);
  EXPECT_DOUBLE_EQ(o.asked[0].exposure_cap, 250.0);
  const std::string id = common::json_text(o.order_result, "data");
  EXPECT_TRUE(in_order(o.lines, {"INFO|[NEBU_USDT] ORDER | SHORT | Vol: 12 | Margin: 0.96",
                                 "INFO|[NEBU_USDT] ORDER PLACED | ID: " + id + " | 12 contracts"}));

  json record = sm_->get_trade("NEBU_USDT");
  std::vector<std::string> keys;
  for (const auto& [k, v] : record.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"initial_margin", "initial_vol", "total_margin", "total_vol", "dca_count",
                                            "max_dca", "use_advanced_dca", "dca_levels", "dca_multiplier", "tp_tiers",
                                            "vwap_entry", "order_id", "opened_at", "gain_at_open", "funding_at_open",
                                            "updated_at"}));
  EXPECT_EQ(record["initial_vol"].dump(), "12");
  EXPECT_DOUBLE_EQ(record["initial_margin"].get<double>(), 0.96);
  EXPECT_EQ(record["max_dca"], 7);
  EXPECT_EQ(record["order_id"], id);
  EXPECT_DOUBLE_EQ(record["vwap_entry"].get<double>(), 1.6);
  EXPECT_EQ(monitors_.started, std::vector<std::string>{"NEBU_USDT"});
  EXPECT_EQ(backup_triggers(), std::vector<std::string>{"trade_open_NEBU"});

  // A second pass at the same symbol never adds to its short.
  const Outcome again = open(g, true);
  EXPECT_TRUE(again.asked.empty());
  EXPECT_EQ(again.lines, std::vector<std::string>{"INFO|[NEBU_USDT] ⏭ Skipped — already open"});
}

// The funding limit means the same on every exchange: a rate is judged, and proposed, over
// 8 hours whatever period the exchange funds at.
class ScanFundingTest : public OpeningStepTest {
 protected:
  void SetUp() override {
    engine().MIN_GAIN_24H = 100.0;  // GRAVA (+214.56 %) and NEBU (+127.34 %) of the test market
    engine().MAX_FUNDING_RATE = 0.1;
    engine().MIN_VOLUME_USDT = 0.0;
    engine().MAX_SCANNER_COUNT = 10;
  }
  bot::CandidateScan scan(const std::vector<bot::Gainer>& gainers) {
    return bot::select_candidates(gainers, {}, common::clock().epoch(), bot::BlockExpiry::keep);
  }
  static std::vector<std::string> symbols(const std::vector<bot::Gainer>& g) {
    std::vector<std::string> out;
    for (const auto& x : g) out.push_back(x.symbol);
    return out;
  }
  const bot::Gainer* find(const std::vector<bot::Gainer>& g, const std::string& symbol) {
    auto it = std::find_if(g.begin(), g.end(), [&](const bot::Gainer& x) { return x.symbol == symbol; });
    return it == g.end() ? nullptr : &*it;
  }

  fakes::FakeExchange fx_;
};

TEST_F(ScanFundingTest, KrakenHourlyAmountIsJudgedAndProposedOverEightHours) {
  // The ticker as Kraken serves it: fundingRate in USD per contract and hour, no relative rate.
  json tickers = fakes::FakeExchange::fixture_json("kraken/derivatives_api_v3_tickers.json");
  for (json& row : tickers["tickers"]) {
    row.erase("relativeFundingRate");
    const double mark = row.value("markPrice", 0.0);
    if (row["symbol"] == "PF_NEBUUSD") row["fundingRate"] = -0.0002 * mark;  // -0.16 % per 8 hours
    if (row["symbol"] == "PF_GRAVAUSD") row["fundingRate"] = -0.0001 * mark;  // -0.08 % per 8 hours
  }
  fx_.reply_json("GET", std::string(fakes::FakeExchange::kKrakenPrefix) + "/tickers", tickers);
  brokers::KrakenAdapter kraken("", "", fx_.base_url());

  const auto gainers = kraken.get_top_gainers({});
  const auto result = scan(gainers);
  EXPECT_EQ(symbols(result.funding_too_low), std::vector<std::string>{"NEBU_USD"});
  ASSERT_EQ(symbols(result.candidates), std::vector<std::string>{"GRAVA_USD"});
  EXPECT_NEAR(result.candidates[0].funding_rate, -0.08, 1e-9);

  const bot::Gainer& grava = result.candidates[0];
  candidate("GRAVA_USD", grava.price);  // the paper market's price and contract for the order
  const Outcome o = open(grava, false);
  ASSERT_EQ(o.asked.size(), 1u);
  EXPECT_NEAR(o.asked[0].funding_rate, -0.08, 1e-9);  // percent per 8 hours
}

TEST_F(ScanFundingTest, OkxOneHourSwapIsJudgedOverEightHours) {
  const long long at = 1770048000000LL;
  fx_.route("GET", "/api/v5/public/funding-rate", [at](const fakes::Request& r) {
    const std::string inst = r.param("instId");
    // NEBU's rate is capped and funded every hour; GRAVA's the same rate every 8 hours.
    const bool hourly = inst == "NEBU-USDT-SWAP";
    json row{{"instId", inst},
             {"instType", "SWAP"},
             {"fundingRate", "-0.0002"},
             {"fundingTime", std::to_string(at)},
             {"nextFundingTime", std::to_string(at + (hourly ? 1 : 8) * 3600000LL)}};
    return fakes::Reply::json_body({{"code", "0"}, {"msg", ""}, {"data", json::array({row})}});
  });
  brokers::OkxAdapter::Options options;
  options.base_url = fx_.base_url();
  brokers::OkxAdapter okx(options);

  const auto gainers = okx.get_top_gainers({});
  ASSERT_NE(find(gainers, "NEBU_USDT"), nullptr);
  EXPECT_NEAR(find(gainers, "NEBU_USDT")->funding_rate, -0.16, 1e-9);
  const auto result = scan(gainers);
  EXPECT_EQ(symbols(result.funding_too_low), std::vector<std::string>{"NEBU_USDT"});
  ASSERT_EQ(symbols(result.candidates), std::vector<std::string>{"GRAVA_USDT"});
  EXPECT_NEAR(result.candidates[0].funding_rate, -0.02, 1e-9);

  auto f = okx.get_funding("NEBU_USDT");
  ASSERT_TRUE(f.has_value());
  EXPECT_DOUBLE_EQ(f->period_hours, 1.0);
  EXPECT_DOUBLE_EQ(f->rate, -0.0002);
}

// A rate that cannot be read keeps the coin out until a scan reads it.
TEST_F(ScanFundingTest, UnknownFundingWaitsForTheNextScan) {
  bot::Gainer unread{"GRAVA_USDT", 214.56, 0.08123, 0.0, false};
  bot::Gainer read{"NEBU_USDT", 127.34, 0.04713, -0.05, true};
  const auto result = scan({unread, read});
  EXPECT_EQ(symbols(result.funding_unknown), std::vector<std::string>{"GRAVA_USDT"});
  EXPECT_EQ(symbols(result.candidates), std::vector<std::string>{"NEBU_USDT"});
  EXPECT_TRUE(result.funding_too_low.empty());
}

}  // namespace
