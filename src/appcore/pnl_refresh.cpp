#include "appcore/pnl_refresh.h"

#include "appcore/pnl_history.h"
#include "bot/core/engine.h"
#include "bot/paper/bookings.h"

namespace appcore {

namespace {

std::size_t record_count(const common::json& cache) {
  if (!cache.is_object()) return 0;
  auto it = cache.find("trades");
  return it != cache.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

PnlSyncOutcome pnl_sync(bool want_balance, const PnlBookPtr& held, const std::function<double()>& balance) {
  PnlSyncOutcome out;
  if (want_balance && balance) {
    try {
      out.balance = balance();
    } catch (...) {
    }
  }
  try {
    bool paper = true;
    std::string broker = "mexc";
    if (bot::engine_loaded()) {
      paper = bot::E().PAPER_MODE.get();
      broker = bot::E().ACTIVE_BROKER.get();
    }
    if (paper) {
      // Closes credited before a crash but not yet booked are booked once the account is
      // loaded, so the history shows what the balance holds; a lost history comes back.
      if (bot::engine_loaded()) bot::flush_demo_bookings();
      out.book = read_pnl_book(held);
      if (out.book && !out.book->read) out.book = nullptr;  // not read: nothing to show from it
    } else if (broker == "okx") {
      PnlSyncResult r = pnl_refresh_from_exchange();
      out.added = r.added;
      out.book = make_pnl_book(std::move(r.cache), true, held);
    } else {
      json copy = held ? held->whole_cache() : json{{"trades", json::array()}, {"last_sync", nullptr}};
      const int added = _pnl_sync_from_mexc(copy);
      out.added = added;
      out.book = make_pnl_book(std::move(copy), true, held);
    }
  } catch (...) {
    out.book = nullptr;
    out.added.reset();
  }
  return out;
}

int pnl_records_added(const common::json& held, const common::json& reread) {
  const std::size_t a = record_count(held), b = record_count(reread);
  return b > a ? static_cast<int>(b - a) : 0;
}

}  // namespace appcore

namespace appcore {

int pnl_records_added(const PnlBookPtr& held, const PnlBookPtr& reread) {
  const std::size_t a = held ? held->raw_count : 0, b = reread ? reread->raw_count : 0;
  return b > a ? static_cast<int>(b - a) : 0;
}

}  // namespace appcore
