/*
 * Turns scan records into what the window shows: groups of symbols, sidebar entries and cards, and
 * scanner rows. classify_gainers sorts by blacklist, block time and cached facts, and
 * sidebar_entries takes that result to pick a status; scanner_row picks one in a similar way from
 * sets handed to it. In both, the tests run in a fixed order and the first match wins. The JSON
 * helpers decide what a missing or wrong value does: fall back or throw. Nothing is kept between
 * calls.
 */
#include "appcore/scan_status.h"

#include <stdexcept>

#include <fmt/format.h>

#include "appcore/constants.h"
#include "bot/core/engine.h"
#include "bot/exchange/active_exchange.h"
#include "common/numbers.h"
#include "i18n/i18n.h"

namespace appcore {

namespace {

using common::json;

std::string s(std::string_view v) { return std::string(v); }

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string lower(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Treats a null value, an absent key and a non-object alike as nullptr. The pointer leads into
// `obj`, so it is good just as long as `obj` lives unchanged.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string symbol_of(const json& g) {
  const json* sym = member(g, "symbol");
  if (!sym || !sym->is_string()) throw std::runtime_error("gainer record without a symbol");
  return sym->get<std::string>();
}

// Numeric texts are accepted beside numbers; booleans and unparsable texts throw with the key in
// the message.
double number(const json& v, const char* key) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    if (auto d = common::parse_double(v.get<std::string>())) return *d;
  }
  throw std::runtime_error(std::string("'") + key + "' is not a number");
}

// The fallback covers absent and null values; one that is present but unreadable still throws.
double number_or(const json& g, const char* key, double fallback) {
  const json* v = member(g, key);
  return v ? number(*v, key) : fallback;
}

double required_number(const json& g, const char* key) {
  const json* v = member(g, key);
  if (!v) throw std::runtime_error(std::string("gainer record without '") + key + "'");
  return number(*v, key);
}

// The stored time is the end of the block and is exclusive: at exactly that second the symbol is
// free again.
bool blocked_now(const BlockMap& blocked, const std::string& sym, double now) {
  auto it = blocked.find(sym);
  return it != blocked.end() && now < it->second;
}

// The fallback decides for absent and null values, so a facts record without `is_delisting` and
// `api_allowed` leaves its symbol in no set.
bool truth(const json& rec, const char* key, bool fallback) {
  auto it = rec.find(key);
  if (it == rec.end() || it->is_null()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  if (it->is_string()) return !it->get<std::string>().empty();
  return !it->empty();
}

// A gain or rise as shown: sign, then the figure ("+12.35%", "-0.50%").
std::string gain_text(double gain, int decimals) {
  // The sign is written separately from the magnitude, so that gains get an explicit plus; zero
  // counts as a gain and shows as "+0.00%".
  const std::string body = common::fixed(gain < 0 ? -gain : gain, decimals);
  return (gain < 0 ? "-" : "+") + body + "%";
}

}  // namespace

std::string default_quote(std::string_view broker, std::string_view okx_region) {
  const std::string b = lower(broker);
  if (b == "kraken") return "USD";
  if (b == "okx") {
    // An empty region counts as EEA, so "okx" without a region gives "USDC"; a different region
    // falls through to "USDT".
    const std::string r = lower(okx_region);
    if (r.empty() || r == "eea") return "USDC";
  }
  return "USDT";
}

std::string default_quote_now() {
  // Whatever throws while the engine or exchange is being read ends in "USDT", the same answer as
  // without an engine.
  try {
    if (!bot::engine_loaded()) return "USDT";
    const bot::Engine& e = bot::E();
    const json bcfg = bot::active_exchange().config();
    std::string region;
    if (auto it = bcfg.find("okx_region"); it != bcfg.end() && it->is_string()) region = it->get<std::string>();
    return default_quote(e.ACTIVE_BROKER.get(), region);
  } catch (...) {
    return "USDT";
  }
}

std::string pair_text(std::string_view symbol, std::string_view quote) {
  // Splits at the last underscore, so "A_B_USDT" becomes "A_B/USDT". The suffix must be upper-case
  // letters or digits: "PEPE_x" with quote "USDT" becomes "PEPE_x/USDT".
  const auto us = symbol.rfind('_');
  if (us != std::string_view::npos && us > 0 && us + 1 < symbol.size()) {
    const std::string_view q = symbol.substr(us + 1);
    bool upper = true;
    for (char c : q) upper = upper && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (upper) return std::string(symbol.substr(0, us)) + "/" + std::string(q);
  }
  return std::string(symbol) + "/" + std::string(quote);
}

ScanClassification classify_gainers(const json& gainers, const SymbolSet& open, const SymbolSet& blacklist,
                                    const BlockMap& blocked, double now, const CachedFacts& cached) {
  ScanClassification out;
  if (!gainers.is_array()) return out;
  for (const auto& g : gainers) {
    const std::string sym = symbol_of(g);
    if (open.count(sym)) continue;
    auto bit = blocked.find(sym);
    // A symbol without a block gets 0 - now, far below zero, and passes both time tests. With
    // 86000 s left a symbol counts as delisting, with 3600 s left as not tradeable.
    const double remaining = (bit != blocked.end() ? bit->second : 0.0) - now;
    // Comes before the block tests, so a symbol that is both blacklisted and blocked is filed as
    // blacklisted alone.
    if (blacklist.count(sym)) {
      out.blacklisted.insert(sym);
      continue;
    }
    if (remaining > kDelistBlockSeconds) {
      out.delisting.insert(sym);
      continue;
    }
    if (bit != blocked.end() && now < bit->second) {
      out.not_tradeable.insert(sym);
      continue;
    }
    try {
      // An empty `cached` function is allowed and makes the symbol count as uncached.
      std::optional<json> info = cached ? cached(sym) : std::nullopt;
      if (!info) {
        out.uncached.push_back(sym);
        continue;
      }
      // Facts that are cached but empty say nothing about the symbol: it joins no set and is not
      // reported as uncached either.
      if (!info->is_object() || info->empty()) continue;
      if (truth(*info, "is_delisting", false)) {
        out.delisting.insert(sym);
      } else if (!truth(*info, "api_allowed", true)) {
        out.not_tradeable.insert(sym);
      }
    } catch (...) {
    }
  }
  return out;
}

json SidebarEntry::to_json() const {
  // sidebar_card and sidebar_gain_text read `symbol`, `gain`, `status` and `sc` back by these
  // names. `status` carries the translated text, not the enum.
  return json{{"symbol", symbol}, {"gain", gain}, {"price", price}, {"status", status_text}, {"sc", colour}};
}

std::string_view sidebar_status_key(SidebarStatus st) {
  switch (st) {
    case SidebarStatus::in_trade:
      return "dash.status.in_trade";
    case SidebarStatus::blacklisted:
      return "dash.status.blacklisted";
    case SidebarStatus::delisting:
      return "dash.status.delisting";
    case SidebarStatus::api_lock:
      return "dash.status.api_lock";
    case SidebarStatus::candidate:
      return "dash.status.candidate";
    case SidebarStatus::funding_high:
      return "dash.status.funding_high";
    case SidebarStatus::watching:
      // Leaves the switch for the return below, which also serves a value outside the enum.
      break;
  }
  return "dash.status.watching";
}

namespace {
// False for a scan row whose funding rate could not be read: it is no candidate yet.
bool funding_read(const json& g) {
  // Just an explicit `false` marks the rate as unread; an absent or non-boolean flag counts as
  // read.
  const json* k = member(g, "funding_known");
  return !(k && k->is_boolean() && !k->get<bool>());
}
}  // namespace

std::vector<SidebarEntry> sidebar_entries(const json& gainers, const SymbolSet& open, const ScanClassification& cls,
                                          const SymbolSet& blacklist, const BlockMap& blocked, double now,
                                          double min_gain, double max_funding) {
  std::vector<SidebarEntry> out;
  if (!gainers.is_array()) return out;
  for (const auto& g : gainers) {
    // Tested before the record is read, so a malformed gainer after the last shown entry cannot
    // throw.
    if (out.size() == kSidebarEntries) break;
    SidebarEntry e;
    e.symbol = symbol_of(g);
    const double funding = number_or(g, "funding_rate", 0.0);
    e.gain = number_or(g, "gain", 0.0);
    e.price = number_or(g, "price", 0.0);
    std::string_view colour;
    // An open trade outranks the other states. The blacklist and block map are consulted beside
    // `cls`, so a symbol listed or blocked after the classification still gets the right status.
    if (open.count(e.symbol)) {
      e.status = SidebarStatus::in_trade;
      colour = GREEN;
    } else if (cls.blacklisted.count(e.symbol) || blacklist.count(e.symbol)) {
      e.status = SidebarStatus::blacklisted;
      colour = RED;
    } else if (cls.delisting.count(e.symbol)) {
      e.status = SidebarStatus::delisting;
      colour = RED;
    } else if (cls.not_tradeable.count(e.symbol) || blocked_now(blocked, e.symbol, now)) {
      e.status = SidebarStatus::api_lock;
      colour = MUTED;
    } else if (e.gain >= min_gain && funding_read(g) && funding >= -max_funding) {
      e.status = SidebarStatus::candidate;
      colour = YELLOW;
    } else if (e.gain >= min_gain) {
      // Reached with enough gain but a rate that is unread or below -max_funding. With max_funding
      // 0.05, a rate of -0.08 lands here while -0.02 makes a candidate.
      e.status = SidebarStatus::funding_high;
      colour = YELLOW;
    } else {
      e.status = SidebarStatus::watching;
      colour = MUTED;
    }
    e.colour = s(colour);
    e.status_text = i18n::t(sidebar_status_key(e.status));
    out.push_back(std::move(e));
  }
  return out;
}

std::string sidebar_gain_text(const json& entry) { return gain_text(number_or(entry, "gain", 0.0), 1); }

SidebarCard sidebar_card(const json& entry, std::string_view quote) {
  SidebarCard c;
  const json* sym = member(entry, "symbol");
  c.pair = pair_text(sym && sym->is_string() ? sym->get<std::string>() : std::string(), quote);
  c.gain = sidebar_gain_text(entry);
  const std::string watching = i18n::t("dash.status.watching");
  const json* st = member(entry, "status");
  c.badge = st && st->is_string() ? st->get<std::string>() : watching;
  const json* sc = member(entry, "sc");
  c.badge_colour = sc && sc->is_string() ? sc->get<std::string>() : s(MUTED);
  // Compares translated texts, so a watching entry made in another language does not match and
  // keeps the colour it came with.
  if (c.badge == watching) c.badge_colour = s(MUTED);
  return c;
}

ScannerRow scanner_row(const json& g, std::size_t index, const SymbolSet& open, double min_gain, double max_funding,
                       const SymbolSet& not_tradeable, const SymbolSet& delisting, std::string_view quote,
                       const SymbolSet& blacklisted) {
  ScannerRow r;
  // Unlike in the sidebar, a missing figure does not become 0 here: the required reads throw
  // before a cell is filled.
  r.funding_rate = required_number(g, "funding_rate");
  r.gain = required_number(g, "gain");
  r.symbol = symbol_of(g);
  r.price = required_number(g, "price");
  r.buttons = open.count(r.symbol) == 0;

  std::string key;
  std::string_view colour;
  // At this point `buttons` means just "no open trade"; the blacklist branch below clears it as
  // well, so this test has to come first.
  if (!r.buttons) {
    key = "scanner.status.open";
    colour = BLUE;
  } else if (blacklisted.count(r.symbol)) {
    // Never traded, so nothing to offer: an open would only be refused.
    r.buttons = false;
    key = "scanner.status.blacklisted";
    colour = RED;
  } else if (delisting.count(r.symbol)) {
    key = "scanner.status.delisting";
    colour = RED;
  } else if (not_tradeable.count(r.symbol)) {
    key = "scanner.status.api_blocked";
    colour = RED;
  } else if (r.gain >= min_gain && funding_read(g) && r.funding_rate >= -max_funding) {
    key = "scanner.status.candidate";
    colour = GREEN;
  } else if (r.gain >= min_gain) {
    key = "scanner.status.funding_high";
    colour = YELLOW;
  } else {
    key = "dash.status.watching";
    colour = MUTED;
  }
  // Zero or above is green, a negative rate down to the limit muted, below it red. With
  // max_funding 0.05: 0.01 is green, -0.02 muted, -0.08 red.
  const std::string_view funding_colour = r.funding_rate >= 0 ? GREEN : r.funding_rate < -max_funding ? RED : MUTED;
  r.cells[0] = {std::to_string(index + 1), s(MUTED), ""};
  r.cells[1] = {pair_text(r.symbol, quote), "#eaecef", ""};
  r.cells[2] = {gain_text(r.gain, 2), s(r.gain >= min_gain ? GREEN : MUTED), ""};
  // An unread rate shows as "?" whatever number the record holds, though the field itself must
  // still be there.
  r.cells[3] = funding_read(g) ? ViewCell{common::signed_fixed(r.funding_rate, 4) + "%", s(funding_colour), ""}
                               : ViewCell{"?", s(MUTED), ""};
  r.cells[4] = {i18n::t(key), s(colour), ""};
  return r;
}

}  // namespace appcore
