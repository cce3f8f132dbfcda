#pragma once
// The engine's one channel to the user's Telegram chat: the Bot API's sendMessage, behind a
// prefix naming the active exchange, gated by the master switch and one flag per event kind.
//
// Callers build a message with one of the tg:: builders (every inserted value is escaped for
// the HTML parse mode, the template's own tags stay) and hand it to notify(), which asks the
// event's flag. send_telegram() sends any prepared HTML text without a flag.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bot {

// The Bot API's limit on one message text, in UTF-16 units.
inline constexpr std::size_t kTelegramTextLimit = 4096;

// Escapes "&", "<" and ">" for Telegram's HTML parse mode.
std::string html_escape(std::string_view text);

// Label of the message prefix: "MEXC", "OKX", "Kraken", any other name in upper case, "?"
// for an empty name.
std::string exchange_label(std::string_view broker);

// The engine's notification flag of that name ("TG_NOTIFY_DCA", ...) now; false for a name
// the engine does not have.
bool _tg(std::string_view flag_name);

// Sends `message` (HTML) to the configured chat, behind "🏦 <b>{label}</b>\n". A silent no-op
// while TELEGRAM_ENABLED is off or the token or chat id is empty. One POST per part, 5 s
// time-out, no retry; a text over the Bot API's limit goes out in parts split on line
// boundaries. A failure is logged as a "Telegram error: " warning (the token stripped from
// it) and the rest of the message is dropped; nothing reaches the caller. Blocks its caller
// for up to the time-out per part; safe from any thread.
void send_telegram(std::string_view message);

// What one checked sendMessage gave: `sent` only for a 2xx answer whose JSON says "ok": true.
// The token never appears in `body` or `error`.
struct TelegramSendResult {
  bool sent = false;
  std::optional<int> http_status;  // set when the Bot API answered at all
  std::string body;                // the answer's body (at most 64 KiB)
  std::string error;               // why it was not sent; empty when it was
};

// Sends `text` (HTML, no exchange prefix, no switch asked) to `chat_id` with `token` and
// reports how it went: one POST, 5 s time-out. Blocks its caller; never throws.
TelegramSendResult send_telegram_checked(const std::string& token, const std::string& chat_id, std::string_view text);

// Splits an HTML text into parts of at most `limit` UTF-16 units: between lines where it can,
// inside a line only between characters, tags and entities. A tag left open at a cut is
// closed at the end of its part and opened again at the start of the next.
std::vector<std::string> split_message(std::string_view text, std::size_t limit);

// `text` with every occurrence of `secret` (as is and URL-encoded) replaced by "***".
std::string redact_secret(std::string text, std::string_view secret);

// One notification: the flag that gates it and its HTML text.
struct TgMessage {
  const char* flag;
  std::string text;
};

// Sends the message when its flag is on (and the master switch allows it).
void notify(const TgMessage& m);

// The event messages. Values are escaped here; numbers are written in the C locale.
namespace tg {

inline constexpr std::string_view kConsoleTitle = "Halvo Demo";        // the console run
inline constexpr std::string_view kWindowTitle = "Halvo by Brindeck";  // the window's worker

TgMessage bot_started(std::string_view title, std::string_view version);
TgMessage trade_opened(std::string_view symbol, double entry_price, double margin, int leverage, double gain_pct,
                       double funding_pct);
TgMessage trade_opened_manual(std::string_view symbol, double price, double margin, int leverage, double gain_pct,
                              double funding_pct);
// tier_nr: 1-based number of the peak tier, nullopt when it is not in the trade's tiers ("?").
TgMessage trade_closed(std::string_view symbol, std::optional<int> tier_nr, int tier_count, double total_pnl,
                       double drawdown_pct, double trail_pct, double unrealized, double total_margin);
TgMessage trade_closed_manual(std::string_view symbol, double pnl);
TgMessage dca_step(std::string_view symbol, int dca_count, int max_dca, double unrealized, double price,
                   double new_vwap, double total_margin);
TgMessage tier_reached(std::string_view symbol, int tier_nr, int tier_count, double activation_pct,
                       double trail_pct, double unrealized, double total_pnl);
TgMessage liquidation_warning(std::string_view symbol, double liq_dist_pct, double price, double liq_price,
                              double total_pnl);
// The error text is cut to its first 300 characters.
TgMessage monitor_crashed(std::string_view symbol, std::string_view error);
TgMessage monitor_restarted(std::string_view symbol);
TgMessage dca_stuck_size(std::string_view symbol, int step_nr, double unrealized);
TgMessage dca_stuck_failed(std::string_view symbol, int step_nr, std::string_view message, double unrealized);
// The error text is cut to its first 200 characters.
TgMessage main_loop_error(std::string_view error);
TgMessage safe_mode_activated(double ratio_pct, double act_pct);
TgMessage safe_mode_deactivated(double ratio_pct);
// is_loss: a level-2 close of a losing position ("LEVEL 2 (loss)"), else "LEVEL 1".
TgMessage safe_mode_closed(std::string_view symbol, bool is_loss, double pnl);
// The hourly status report, built elsewhere as finished HTML.
TgMessage hourly_status(std::string text);

}  // namespace tg

namespace testing {
// Replaces the send time-out (5 s); nullopt restores it. Tests only.
void set_telegram_timeout(std::optional<std::chrono::milliseconds> t);
}  // namespace testing

}  // namespace bot
