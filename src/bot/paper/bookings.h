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

// Held by a close from its credit to its booking, and by readers that compare the two.
// Taken before _DEMO_LOCK and before the history's writer lock, never after them.
std::recursive_mutex& paper_books_lock();

// Books a closed trade ("source" "demo", stamped now) after the records still waiting, as the
// file's one writer of that moment; returns the record as written. A history that is damaged
// or has the wrong shape (no object with a trades list) is moved aside first. Throws when the
// file cannot be written: the record then waits for the next chance.
json book_demo_close(const std::string& symbol, double pnl);

// Writes the waiting records; the number still waiting afterwards. Never throws.
std::size_t flush_demo_bookings();

// The records not written yet (without order ids, which they get when written), and the sum
// of their P&L.
std::vector<json> waiting_demo_bookings();
double waiting_demo_bookings_pnl();

}  // namespace bot
