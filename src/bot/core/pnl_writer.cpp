/*
 * Hands callers one process-wide mutex, built on first use.
 */
#include "bot/core/pnl_writer.h"

namespace bot {
std::mutex& pnl_history_writer_lock() {
  static std::mutex m;
  return m;
}
}  // namespace bot
