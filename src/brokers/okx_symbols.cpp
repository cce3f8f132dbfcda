/*
 * Translates between engine symbols and OKX instrument ids, and reads the instrument list into a
 * map for the ids that no text rule can produce. xperp_map filters the records, derives each
 * symbol from its id and fills the numbers through tolerant readers, so one bad field costs that
 * field and not the whole map.
 */
#include "brokers/okx_symbols.h"

#include "bot/exchange/reply.h"
#include "brokers/okx_rest.h"

namespace brokers::okx {

namespace {

// The search resumes behind the inserted text, so a replacement is not scanned again. `from` must
// not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// A text member of a reply record; `fallback` when it is missing or not text.
std::string text_of(const json& rec, const char* key, const char* fallback) {
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// A numeric member; 0 when missing, empty or not a number.
double number_or_zero(const json& rec, const char* key) {
  auto it = rec.find(key);
  if (it == rec.end()) return 0.0;
  return bot::reply_number(*it).value_or(0.0);
}

}  // namespace

std::string to_native(std::string_view symbol) {
  std::string id(symbol);
  replace_all(id, "_", "-");
  return id + "-SWAP";
}

std::string from_native(std::string_view inst_id) {
  std::string s(inst_id);
  // Must come before the dashes are changed: "BTC-USDT-SWAP" turns into "BTC-USDT" and then
  // "BTC_USDT". In the other order "-SWAP" would no longer be found.
  replace_all(s, "-SWAP", "");
  replace_all(s, "-", "_");
  return s;
}

std::string xperp_symbol(std::string_view inst_id) {
  return std::string(inst_id.substr(0, inst_id.find('-'))) + "_USDC";
}

int lotsz_to_precision(std::string_view lot_sz) {
  size_t dot = lot_sz.find('.');
  if (dot == std::string_view::npos) return 0;
  std::string_view decimals = lot_sz.substr(dot + 1);
  decimals = decimals.substr(0, decimals.find('.'));
  // For "0.0100" the decimals are "0100", the last non-zero digit is at index 1, and the result is
  // 2.
  size_t last = decimals.find_last_not_of('0');
  return last == std::string_view::npos ? 0 : static_cast<int>(last + 1);
}

int lotsz_to_precision(const json& lot_sz) {
  if (lot_sz.is_string()) return lotsz_to_precision(std::string_view(lot_sz.get_ref<const std::string&>()));
  // The string from dump() lives until the call has returned, so the view into it stays valid.
  if (lot_sz.is_number()) return lotsz_to_precision(std::string_view(lot_sz.dump()));
  return 0;
}

InstrumentMap xperp_map(const json& reply) {
  InstrumentMap map;
  if (!is_ok(reply)) return map;
  for (const json& rec : data_list(reply)) {
    if (!rec.is_object()) continue;
    std::string id = text_of(rec, "instId", "");
    if (id.find("_UM_XPERP") == std::string::npos) continue;
    Instrument ins;
    ins.inst_id = id;
    ins.ct_val = number_or_zero(rec, "ctVal");
    auto lot = rec.find("lotSz");
    ins.precision = lot == rec.end() ? 0 : lotsz_to_precision(*lot);
    ins.tick_sz = number_or_zero(rec, "tickSz");
    // A record without a state counts as live.
    ins.state = text_of(rec, "state", "live");
    map[xperp_symbol(id)] = std::move(ins);
  }
  return map;
}

}  // namespace brokers::okx
