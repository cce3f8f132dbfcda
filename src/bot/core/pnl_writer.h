#pragma once
// "pnl_history.json" has one writer at a time: the paper close's booking and the P&L
// history store both take this lock around their read-modify-write of the file.
#include <mutex>

namespace bot {
std::mutex& pnl_history_writer_lock();
}
