// The opening step as the window runs it: the low-balance and cap stops, the zero-volume
// block, the order failure that blacklists, and a successful open with its record, monitor
// and backup. The console's form of the same step is covered through the console run.
#include <gtest/gtest.h>

#include "bot/trading/console_run_fixture.h"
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
       {"INFO|[NEBU_USDT] ORDER | SHORT | Vol: 12 | Margin: 1.0",
        "ERROR|[NEBU_USDT] ❌ Order fout: Contract is DeListing soon",
        "WARNING|[NEBU_USDT] 🚫 Delisting — permanent op blacklist"},
       86400, true},
      {"a settlement failure does the same", 0.001, 0.5, 1.0, failing("in Settlement"), bot::OpenResult::go_on, 1,
       {"INFO|[NEBU_USDT] ORDER | SHORT | Vol: 12 | Margin: 1.0", "ERROR|[NEBU_USDT] ❌ Order fout: in Settlement",
        "WARNING|[NEBU_USDT] 🚫 Delisting — permanent op blacklist"},
       86400, true},
      {"another failure only skips", 0.001, 0.5, 1.0, failing("busy"), bot::OpenResult::go_on, 1,
       {"INFO|[NEBU_USDT] ORDER | SHORT | Vol: 12 | Margin: 1.0", "ERROR|[NEBU_USDT] ❌ Order fout: busy"}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine().MARGIN_PCT = c.margin_pct;
    engine().EXPOSURE_CAP_PCT = c.cap_pct;
    engine()._api_blocked_until.with([](auto& m) { m.clear(); });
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
    auto blocks = engine()._api_blocked_until.copy();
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
  EXPECT_DOUBLE_EQ(o.asked[0].margin, 1.0);
  EXPECT_DOUBLE_EQ(o.asked[0].amount, 20.0);  // the notional value, not the contracts
  EXPECT_DOUBLE_EQ(o.asked[0].price, 1.6);
  EXPECT_DOUBLE_EQ(o.asked[0].exposure_cap, 250.0);
  const std::string id = common::json_text(o.order_result, "data");
  EXPECT_TRUE(in_order(o.lines, {"INFO|[NEBU_USDT] ORDER | SHORT | Vol: 12 | Margin: 1.0",
                                 "INFO|[NEBU_USDT] ORDER PLACED | ID: " + id + " | 12 contracts"}));

  json record = sm_->get_trade("NEBU_USDT");
  std::vector<std::string> keys;
  for (const auto& [k, v] : record.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"initial_margin", "initial_vol", "total_margin", "total_vol", "dca_count",
                                            "max_dca", "use_advanced_dca", "dca_levels", "dca_multiplier", "tp_tiers",
                                            "vwap_entry", "order_id", "opened_at", "gain_at_open", "funding_at_open",
                                            "updated_at"}));
  EXPECT_EQ(record["initial_vol"].dump(), "12");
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

}  // namespace
