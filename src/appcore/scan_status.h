#pragma once
// What one scan result means for the window: which gainers are being delisted or cannot be
// traded now, the status of each entry of the dashboard's scanner sidebar and the rows of
// the scanner tab. Plain data in, plain data out; the window only places the results.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/view_cell.h"
#include "common/json.h"

namespace appcore {

using SymbolSet = std::set<std::string>;
using BlockMap = std::map<std::string, double>;  // symbol -> epoch seconds

// A block with more than this many seconds left is the day-long block of a delisting.
inline constexpr double kDelistBlockSeconds = 82800.0;
inline constexpr std::size_t kSidebarEntries = 14;

// The quote currency the active exchange's symbols end in when a symbol carries none of its
// own: "USD" on Kraken Futures, "USDC" on OKX's EEA site, else "USDT".
std::string default_quote(std::string_view broker, std::string_view okx_region);
// The quote currency for the loaded engine's exchange ("USDT" without an engine).
std::string default_quote_now();

// "PEPE_USDT" -> "PEPE/USDT", "BTC_USD" -> "BTC/USD"; a symbol without an "_<QUOTE>" suffix
// keeps its text and gets "/" and `quote` appended.
std::string pair_text(std::string_view symbol, std::string_view quote);

struct ScanClassification {
  SymbolSet blacklisted;  // on the user's or the engine's blacklist: never traded
  SymbolSet delisting;
  SymbolSet not_tradeable;
  // Symbols whose contract facts were needed but are not cached yet; they are in neither set.
  std::vector<std::string> uncached;
};

// Cached contract facts of a symbol: nullopt when not cached. Never reaches the network.
using CachedFacts = std::function<std::optional<common::json>(const std::string& symbol)>;

// Sorts every gainer that is not open. Throws std::runtime_error on a gainer without a
// text `symbol`. A lookup that throws leaves that symbol unsorted.
ScanClassification classify_gainers(const common::json& gainers, const SymbolSet& open, const SymbolSet& blacklist,
                                    const BlockMap& blocked, double now, const CachedFacts& cached);

enum class SidebarStatus { in_trade, blacklisted, delisting, api_lock, candidate, funding_high, watching };

struct SidebarEntry {
  std::string symbol;
  double gain = 0.0;
  double price = 0.0;
  SidebarStatus status = SidebarStatus::watching;
  std::string status_text;  // in the active language
  std::string colour;       // "sc"
  // The entry as the dashboard reads it: symbol, gain, price, status, sc.
  common::json to_json() const;
};

// Translation key of a sidebar status.
std::string_view sidebar_status_key(SidebarStatus s);

// The first 14 gainers as sidebar entries, in scan order. `blocked` is a fresh read of the
// engine's block map. Throws std::runtime_error on a missing symbol or a gain, price or
// funding rate that is not a number.
std::vector<SidebarEntry> sidebar_entries(const common::json& gainers, const SymbolSet& open,
                                          const ScanClassification& cls, const SymbolSet& blacklist,
                                          const BlockMap& blocked, double now, double min_gain, double max_funding);

// What a sidebar card shows for an entry whose keys may be missing.
struct SidebarCard {
  std::string pair;
  std::string gain;    // "+12.3%"
  std::string badge;
  std::string badge_colour;
};
// `symbol`, `gain`, `status`, `sc` of an entry map (absent keys: empty, 0, the watching
// text, MUTED); a status equal to the watching text is always MUTED.
SidebarCard sidebar_card(const common::json& entry, std::string_view quote);
std::string sidebar_gain_text(const common::json& entry);

inline constexpr int kScannerColumns = 6;

struct ScannerRow {
  std::string symbol;
  double gain = 0.0;
  double price = 0.0;
  double funding_rate = 0.0;
  bool buttons = true;                 // the symbol has no open trade and may be traded
  std::array<ViewCell, 5> cells;       // rank, pair, gain, funding, status
};

// The scanner tab's row for the gainer at `index` (0-based). Throws std::runtime_error when
// the record lacks `symbol`, `gain`, `price` or `funding_rate` or one is of the wrong kind.
ScannerRow scanner_row(const common::json& gainer, std::size_t index, const SymbolSet& open, double min_gain,
                       double max_funding, const SymbolSet& not_tradeable, const SymbolSet& delisting,
                       std::string_view quote, const SymbolSet& blacklisted = {});

}  // namespace appcore
