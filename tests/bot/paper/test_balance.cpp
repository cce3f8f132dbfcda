// Cash balance, balance with unrealised P&L, and the settled wallet balance.
#include "bot/paper/balance.h"
#include "paper_fixture.h"

namespace papertest {
namespace {

// Puts an account and market prices in place through the shared fixture, then reads the same money
// three ways: cash as stored, cash plus the open trades' unrealised P&L, and a wallet figure
// worked back from an equity amount. The first two must throw outside paper mode, while the wallet
// figure works in both modes and differs by the margin in use. Expected values are exact, so
// rounding is part of what is checked.
class Balance : public PaperTest {};

TEST_F(Balance, NewAccountHasTheStartingBalance) {
  EXPECT_EQ(bot::get_raw_available_balance(), 1000.0);
  EXPECT_EQ(bot::get_balance(), 1000.0);
  EXPECT_FALSE(fs::exists(demo_file())) << "the default account is held in memory, not written";
}

TEST_F(Balance, CashAndUnrealisedProfit) {
  struct Case {
    const char* what;
    json balance;
    double raw, with_pnl;
    bool warned;
  };
  // An unusable balance falls back to the start amount and the positions still count: 1000 -
  // 12.3457 + 2.0 = 989.6543. Null does so silently, the others with a warning.
  const std::vector<Case> cases = {
      {"cash plus positions", 2500.5, 2500.5, 2500.5 - 12.3457 + 2.0, false},
      {"zero stays zero", 0.0, 0.0, -10.3457, false},
      {"null reads as start", nullptr, 1000.0, 989.6543, false},
      {"text that is no number", "veel", 1000.0, 989.6543, true},
      // beyond any real amount: sums with it would reach infinity ("Balance: $inf")
      {"1e308", 1e308, 1000.0, 989.6543, true},
      {"-1e308", -1e308, 1000.0, 989.6543, true},
      {"infinity as text", "inf", 1000.0, 989.6543, true},
      {"the largest usable amount", 9007199254740992.0, 9007199254740992.0, 9007199254740992.0 - 10.3457, false},
  };
  market_.set_price("A_USDT", 106.172835);  // -12.3457 on entry 100, margin 10, leverage 20
  market_.set_price("B_USDT", 99.0);        // +2.0
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_account(json{{"balance", c.balance},
                     {"trades",
                      {{"A_USDT", {{"entry_price", 100.0}, {"total_margin", 10.0}, {"leverage", 20}}},
                       {"B_USDT", {{"entry_price", 100.0}, {"total_margin", 10.0}, {"leverage", 20}}}}}});
    // Log lines pile up over the cases, so the count is taken before the two reads; a bad balance
    // must warn once in each, hence 2.
    size_t warnings = logs_.count("WARNING|⚠️  Demo balance laden mislukt: ");
    EXPECT_EQ(bot::get_raw_available_balance(), c.raw);
    EXPECT_EQ(bot::get_balance(), common::round_to(c.with_pnl, 4));
    EXPECT_EQ(logs_.count("WARNING|⚠️  Demo balance laden mislukt: ") - warnings, c.warned ? 2u : 0u);
  }
}

TEST_F(Balance, RefusedOutsidePaperMode) {
  engine().PAPER_MODE = false;
  try {
    bot::get_raw_available_balance();
    FAIL();
  } catch (const bot::PaperModeError& e) {
    EXPECT_STREQ(e.what(), "KRITIEKE FOUT: get_raw_available_balance aangeroepen buiten demo mode!");
  }
  try {
    bot::get_balance();
    FAIL();
  } catch (const bot::PaperModeError& e) {
    EXPECT_STREQ(e.what(), "KRITIEKE FOUT: get_balance aangeroepen buiten demo mode!");
  }
  EXPECT_FALSE(fs::exists(demo_file()));
}

TEST_F(Balance, WalletBalance) {
  const std::vector<json> positions = {json{{"unRealizedPnl", 5.0}, {"im", 3.0}},
                                       json{{"unRealizedPnl", -1.25}, {"im", 2.0}}};
  // Equity minus unrealised P&L: 1003.75 - (5.0 - 1.25) = 1000. Outside paper mode the margins 3.0
  // + 2.0 come on top, giving 1005.
  EXPECT_EQ(bot::get_wallet_balance(1003.75, positions), 1000.0);
  engine().PAPER_MODE = false;  // a live account adds the committed margin
  EXPECT_EQ(bot::get_wallet_balance(1003.75, positions), 1005.0);
  engine().PAPER_MODE = true;

  set_account(json{{"balance", 1234.5}, {"trades", json::object()}});
  EXPECT_EQ(bot::get_wallet_balance(), 1234.5);

  // A text that holds a number counts as that number; a missing field counts 0.
  const std::vector<json> texts = {json{{"unRealizedPnl", "-12.5"}, {"im", "10.0"}},
                                   json{{"unRealizedPnl", 3.0}, {"im", "10"}}, json{{"symbol", "C_USDT"}}};
  // 990.5 - (-12.5 + 3.0) = 1000; the live figure adds 10 + 10 from the two margin texts.
  EXPECT_EQ(bot::get_wallet_balance(990.5, texts), 1000.0);
  engine().PAPER_MODE = false;
  EXPECT_EQ(bot::get_wallet_balance(990.5, texts), 1020.0);
  engine().PAPER_MODE = true;
  EXPECT_EQ(logs_.count("WARNING|⚠️  Failed to fetch wallet balance: "), 0u);

  // A field that is present but null is not treated like a missing one: the whole result becomes
  // 0.0 with a warning, as for text that is no number.
  EXPECT_EQ(bot::get_wallet_balance(1000.0, std::vector<json>{json{{"unRealizedPnl", nullptr}}}), 0.0);
  EXPECT_EQ(bot::get_wallet_balance(1000.0, std::vector<json>{json{{"unRealizedPnl", "veel"}}}), 0.0);
  EXPECT_EQ(logs_.count("WARNING|⚠️  Failed to fetch wallet balance: "), 2u);
}

}  // namespace
}  // namespace papertest
