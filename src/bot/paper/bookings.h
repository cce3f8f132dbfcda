#pragma once
// The paper closes on their way to "pnl_history.json". A close credits the balance and books
// its record while it holds paper_books_lock(), so a reader holding that lock sees the balance
// and the realised P&L agree. A record whose write fails is kept in memory and written, in its
// turn, with the next booking, the next flush (the equity tick) or at the stop.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"

namespace bot {

using json = common::json;

// A paper close whose record is not in "pnl_history.json" yet.
struct WaitingBooking {
  std::string symbol;
  double pnl = 0.0;        // rounded to 4 decimals
  std::string closed_at;   // local ISO time of the close
  long long close_ms = 0;  // epoch milliseconds of the close, the base of its order id
};

class PaperBooks {
 public:
  // Held by a close from its credit to its booking, and by readers that compare the two.
  // Taken before the account's lock and before the history's writer lock, never after them.
  std::recursive_mutex& lock() { return mu_; }

  // Books a closed trade ("source" "demo", stamped now) after the records still waiting, as
  // the file's one writer of that moment; returns the record as written. A history that is
  // damaged or has the wrong shape (no object with a trades list) is moved aside first.
  // Throws when the file cannot be written: the record then waits for the next chance.
  json book(const std::string& symbol, double pnl);
  // Writes the waiting records; the number still waiting afterwards. Never throws.
  std::size_t flush();
  // The records not written yet (without order ids, which they get when written), and the
  // sum of their P&L.
  std::vector<json> waiting();
  double waiting_pnl();

 private:
  std::vector<json> write_waiting();

  std::recursive_mutex mu_;
  std::vector<WaitingBooking> waiting_;  // guarded by mu_
};

// The books of the loaded engine, and the same operations on them.
PaperBooks& paper_books();
std::recursive_mutex& paper_books_lock();
json book_demo_close(const std::string& symbol, double pnl);
std::size_t flush_demo_bookings();
std::vector<json> waiting_demo_bookings();
double waiting_demo_bookings_pnl();

}  // namespace bot
