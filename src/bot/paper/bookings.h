#pragma once
// The paper closes on their way to "pnl_history.json". A close credits the balance and books
// its record while it holds paper_books_lock(), so a reader holding that lock sees the balance
// and the realised P&L agree. The record, with its order id, is written into the account in
// the same write as the credit (kUnbookedClosesKey), then into the history, then dropped from
// the account; a crash anywhere in between leaves a record that the next start books exactly
// once, by its order id. A record whose history write fails waits in memory and in the account
// and is written, in its turn, with the next booking, the next flush (the equity tick) or at
// the stop.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"

namespace bot {

using json = common::json;

class PaperBooks {
 public:
  // Held by a close from its credit to its booking, and by readers that compare the two.
  // Taken before the account's lock and before the history's writer lock, never after them.
  std::recursive_mutex& lock() { return mu_; }

  // The record of a close booked now ("source" "demo"), with an order id that neither the
  // history nor a waiting record uses. Call with the books lock held, before the credit.
  json prepare(const std::string& symbol, double pnl, const json& account);
  // Books a prepared record after the records still waiting, as the file's one writer of
  // that moment, then drops the written records from the account. A history that is damaged
  // or has the wrong shape (no object with a trades list) is moved aside first. A record
  // already in the history is not written twice. Throws when the file cannot be written: the
  // record then waits for the next chance.
  void book(const json& record);
  // Books a closed trade at once (prepare and book); returns the record as written.
  json book(const std::string& symbol, double pnl);
  // Writes the waiting records; the number still waiting afterwards. Never throws.
  std::size_t flush();
  // The records not written yet, with those a crash left in the account, and the sum of
  // their P&L.
  std::vector<json> waiting();
  double waiting_pnl();
  // Forgets the records waiting in memory and what was known of the history, as at a start:
  // the account's list brings the records back.
  void unload();

 private:
  std::vector<json> write_waiting();
  void adopt_unbooked();

  std::recursive_mutex mu_;
  std::vector<json> waiting_;  // guarded by mu_; records with their order ids
};

// The books of the loaded engine, and the same operations on them.
PaperBooks& paper_books();
std::recursive_mutex& paper_books_lock();
json book_demo_close(const std::string& symbol, double pnl);
std::size_t flush_demo_bookings();
std::vector<json> waiting_demo_bookings();
double waiting_demo_bookings_pnl();

}  // namespace bot
