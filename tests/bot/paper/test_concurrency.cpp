// Many threads trading and reading the paper account at once.
#include <random>
#include <set>
#include <thread>

#include "bot/paper/balance.h"
#include "bot/paper/orders.h"
#include "bot/paper/positions.h"
#include "paper_fixture.h"

namespace papertest {
namespace {

using namespace std::chrono_literals;

// Lets eight threads open, close and read four symbols on one shared paper account while prices
// shift under them, then checks the books once all have stopped. A lost update, a double credit or
// a reused order id would show as a difference between the balance, the booked records and the log
// counts.
class PaperConcurrency : public PaperTest {};

TEST_F(PaperConcurrency, BalanceEqualsStartPlusEveryBookedCloseOnce) {
  const std::vector<std::string> symbols = {"A_USDT", "B_USDT", "C_USDT", "D_USDT"};
  for (size_t i = 0; i < symbols.size(); ++i) {
    market_.set_price(symbols[i], 10.0 * static_cast<double>(i + 1));
    market_.set_contract_size(symbols[i], 1.0);
  }
  // Prices move with every refresh.
  std::atomic<int> moves{0};
  // The factor runs from 0.96 to 1.04 and differs per symbol: at m = 1 the first symbol costs 10 x
  // 0.97 = 9.7 and the fourth stays at 40. The counter is atomic because fetches can come from
  // several threads.
  market_.on_fetch = [&] {
    int m = ++moves;
    for (size_t i = 0; i < symbols.size(); ++i)
      market_.set_price(symbols[i], 10.0 * static_cast<double>(i + 1) * (1.0 + 0.01 * ((m + static_cast<int>(i)) % 9 - 4)));
  };

  constexpr int kThreads = 8;
  constexpr int kOpsPerThread = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed per thread repeats the same choices in every run; only the interleaving
      // varies.
      std::mt19937 rng(1234 + t);
      for (int op = 0; op < kOpsPerThread; ++op) {
        const std::string& sym = symbols[rng() % symbols.size()];
        json r;
        switch (rng() % 5) {
          case 0:
          case 1:
            r = bot::place_order(sym, static_cast<double>(1 + rng() % 5), 3);
            break;
          case 2:
            r = bot::place_order(sym, 1, 2);
            break;
          case 3: {
            // A monitor's close: the position's P&L as it sees it, then the close.
            for (const auto& p : bot::get_all_open_positions()) {
              if (p["symbol"] != sym) continue;
              double pnl = p["unRealizedPnl"].get<double>() + p["realised"].get<double>();
              // Another thread may close the symbol before the next order does; the totals must
              // hold then too.
              bot::close_pnl_handoff().put(sym, pnl);
            }
            r = bot::place_order(sym, 1, 2);
            break;
          }
          default:
            bot::get_all_open_positions();
            bot::get_balance();
            // Without this step the test clock would hardly move. The branch skips the result
            // check below because r is still null here.
            clock_->advance(1s);
            continue;
        }
        // Closing a symbol that is not open also reports success, so no operation may fail.
        if (!r["success"].get<bool>()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(failures.load(), 0);
  json acct = account();
  EXPECT_EQ(read_json(demo_file()), acct);

  json booked = read_json(pnl_file())["trades"];
  double sum = 0.0;
  std::set<std::string> ids;
  for (const auto& rec : booked) {
    sum += rec["pnl"].get<double>();
    ids.insert(rec["order_id"].get<std::string>());
  }
  // Guards against a run that passes because hardly anything was closed.
  EXPECT_GT(booked.size(), 10u);
  EXPECT_EQ(ids.size(), booked.size());
  EXPECT_EQ(logs_.count("DEMO GESLOTEN"), booked.size());
  EXPECT_NEAR(acct["balance"].get<double>(), 1000.0 + sum, 1e-6);
  // Every open that became a trade is either still open or was closed and booked.
  EXPECT_EQ(logs_.count("DEMO GEOPEND"), booked.size() + acct["trades"].size());
}

}  // namespace
}  // namespace papertest
