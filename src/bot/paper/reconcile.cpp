// Reconciliation of the trade store with the account's positions: the margin in use, the
// contracts held and the DCA count the margin implies. Records are corrected, never added
// or removed.
#include "bot/paper/reconcile.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/active_exchange.h"
#include "bot/exchange/adapter.h"
#include "bot/paper/positions.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/json.h"
#include "common/numbers.h"

namespace bot {

namespace {

constexpr double kVerifyInterval = 60.0;
// Volumes closer than this count as equal, so floating-point noise does not rewrite a record on
// every run.
constexpr double kVolumeTolerance = 1e-9;

// `key` of `obj` as a JSON number (an integer stays one); `fallback` when missing or null.
json number_json(const json& obj, const char* key, const json& fallback) {
  // A stored number is handed back as the JSON value itself, so a volume of 5 goes back into the
  // store as 5 and not as 5.0.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (it->is_number()) return *it;
  return common::json_number_strict(obj, key, 0.0);
}

// Whole counts print without decimals: 2.0 gives "2", while 2.5 goes through num_text.
std::string count_text(double n) {
  return n == std::trunc(n) ? std::to_string(static_cast<long long>(n)) : common::num_text(n);
}

// Without an adapter the margin counts as committed, which selects the full margin and DCA
// comparison below.
bool margin_is_committed() {
  auto ex = active_exchange().adapter();
  return ex ? ex->margin_is_committed() : true;
}

}  // namespace

// Decides from two copies, the positions keyed by symbol and a snapshot of the trades, and writes
// through edit_document to the live document. Trades without a position are passed over, not
// removed.
void verify_against_exchange(StateManager& sm) {
  // One run per interval however many monitors call.
  if (!sm.claim_verification(common::clock().epoch(), kVerifyInterval)) return;

  try {
    std::map<std::string, json> positions;
    for (auto& p : get_all_open_positions()) {
      // Records without a text symbol are dropped; if two share a symbol, the later one wins.
      auto it = p.find("symbol");
      if (it != p.end() && it->is_string()) positions[it->get<std::string>()] = p;
    }

    json snapshot = sm.get_trades();

    // The live record of `symbol` in the store's document; throws when it was removed since
    // the snapshot.
    auto live_record = [](json& doc, const std::string& symbol) -> json& {
      auto& trades = doc.at("trades");
      auto it = trades.find(symbol);
      if (it == trades.end()) throw std::runtime_error("trade " + symbol + " no longer in state");
      return *it;
    };

    int corrected = 0;
    // Read once, so one run treats all its trades by the same rule.
    const bool committed = margin_is_committed();
    for (const auto& [symbol, record] : snapshot.items()) {
      auto pit = positions.find(symbol);
      if (pit == positions.end() || pit->second.empty()) continue;
      const json& pos = pit->second;

      if (!committed) {
        // Only the contracts: `im` here is no committed margin to rebuild DCA steps from.
        try {
          // If the position has no holdVol, the record's own volume stands in and the comparison
          // below finds no difference. A null holdVol becomes 0, which the hv > 0 test keeps out
          // of the store.
          json hv_json = pos.contains("holdVol") ? number_json(pos, "holdVol", 0) : number_json(record, "total_vol", 0);
          double hv = hv_json.get<double>();
          double stored = common::json_number_strict(record, "total_vol", 0.0);
          if (hv > 0.0 && std::fabs(hv - stored) > kVolumeTolerance) {
            sm.edit_document(
                [&](json& doc) {
                  // A trade removed since the snapshot throws here, and the inner catch skips just
                  // that trade. In the margin branch further down the same throw ends the whole
                  // run with the warning.
                  json& live = live_record(doc, symbol);
                  live["total_vol"] = hv_json;
                  live["updated_at"] = common::iso_local(common::clock().now());
                },
                false);
            ++corrected;
          }
        } catch (const std::exception&) {
        }
        continue;
      }

      double exchange_margin = common::json_number_strict(pos, "im", 0.0);
      double stored_margin = common::json_number_strict(record, "total_margin", 0.0);
      // A record without an initial margin uses its stored margin as the size of one step.
      double initial_margin = common::json_number_strict(record, "initial_margin", stored_margin);
      // Both must be positive: the initial margin is the divisor below, and a zero position margin
      // says nothing about steps.
      if (exchange_margin <= 0.0 || initial_margin <= 0.0) continue;

      // Each DCA step is taken to add one initial margin. With 10 initially and 30 in use, 30 / 10
      // - 1 gives 2 steps; with 4 in use the quotient rounds to 0 and max keeps the count at 0
      // instead of -1.
      double derived = std::max(0.0, std::nearbyint(exchange_margin / initial_margin) - 1.0);
      double stored_count = common::json_number_strict(record, "dca_count", 0.0);
      double drift = std::fabs(exchange_margin - stored_margin);
      // Only a drift of more than half a step is corrected. With an initial margin of 10 and 20
      // stored, 24 in use is left alone and 30 is corrected. The negated test also skips a NaN
      // drift.
      if (!(drift > 0.5 * initial_margin)) continue;

      json vol = pos.contains("holdVol") ? number_json(pos, "holdVol", 0) : number_json(record, "total_vol", 0);
      // The count is only ever raised. When the margin shrank, margin and volume are still
      // corrected but dca_count stays, and no line is logged for that trade.
      bool raise_count = derived > stored_count;
      if (raise_count) {
        log("[" + symbol + "] 🔧 Margin gecorrigeerd: state $" + common::fixed(stored_margin, 2) + " → MEXC $" +
                common::fixed(exchange_margin, 2) + " | dca " + count_text(stored_count) + " → " +
                count_text(derived),
            "warning");
      }
      sm.edit_document(
          [&](json& doc) {
            json& live = live_record(doc, symbol);
            live["total_margin"] = common::round_to(exchange_margin, 4);
            live["total_vol"] = vol;
            if (raise_count) live["dca_count"] = static_cast<long long>(derived);
            live["updated_at"] = common::iso_local(common::clock().now());
          },
          false);
      ++corrected;
    }

    if (corrected > 0) {
      // The edits above pass false; this empty one passes true once after the loop, and only when
      // something was corrected.
      sm.edit_document([](json&) {}, true);
      log("🔧 State verification: " + std::to_string(corrected) + " trade(s) corrected based on MEXC data", "info");
    }
  } catch (const std::exception& ex) {
    log(std::string("⚠️  State verification failed: ") + ex.what(), "warning");
  }
}

}  // namespace bot
