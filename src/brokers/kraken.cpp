/*
 * Talks to Kraken's derivatives REST API and turns its replies into the engine's symbols, numbers
 * and record keys. Public data goes through get_public, which retries; account and order calls go
 * through signed_call, which sends once. Instruments, tickers and open positions are cached, each
 * under its own mutex, and a failed refresh leaves the earlier content in use. Errors do not leave
 * the data and order methods as exceptions: these return a neutral value or a result that says it
 * failed. get_all_open_positions holds its lock while it takes the ticker and instrument locks, so
 * code holding either of those must not ask for positions.
 */
#include "brokers/kraken.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "bot/core/engine.h"
#include "bot/exchange/reply.h"
#include "bot/exchange/rest.h"
#include "brokers/kraken_auth.h"
#include "common/clock.h"
#include "common/numbers.h"

namespace brokers {

namespace {

// Between the host and the API path; part of every URL and of no signature.
const std::string kDerivatives = "/derivatives";
// Part of the URL and of the signed path alike.
const std::string kApiV3 = "/api/v3";
const std::string kNoKeys = "kraken keys ontbreken";
const std::string kMultiCollateral = "multiCollateralMarginAccount";

double now_s() { return common::clock().epoch(); }

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, const std::string& p) {
  // The length test comes first, as the unsigned subtraction would wrap for a text shorter than
  // the suffix.
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// The pointer refers into `obj`, so it holds only while that object lives unchanged. Anything but
// an object gives nullptr, which lets callers probe replies of unknown shape.
const json* member(const json& obj, const std::string& key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A member as text: a string as it is, "" when absent or null, any other value as its JSON.
std::string text_at(const json& obj, const std::string& key) {
  const json* v = member(obj, key);
  if (!v || v->is_null()) return "";
  return v->is_string() ? v->get<std::string>() : v->dump();
}

// The number rule of replies: absent, null, false, 0 and "" read as 0, true as 1, a number
// or numeric text as itself; anything else (and a non-finite value) does not convert.
std::optional<double> number_of(const json* v) {
  if (!v || v->is_null()) return 0.0;
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_string() && v->get_ref<const std::string&>().empty()) return 0.0;
  return bot::reply_number(*v);
}

// As number_of, for code inside a per-row guard: a value that does not convert throws.
double number_at(const json& obj, const std::string& key) {
  auto n = number_of(member(obj, key));
  if (!n) throw std::invalid_argument(key + " is not a number");
  return *n;
}

// A flag as the exchange may write it; the text "false" is not taken for true.
bool truthy(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) {
    std::string s = lower(v.get<std::string>());
    return !s.empty() && s != "false" && s != "0";
  }
  // For a list or object, having content counts as true.
  return !v.empty();
}

// Needs the exact text "success". The empty object get_public returns after its last attempt
// therefore reads as a failure.
bool is_success(const json& d) {
  const json* r = member(d, "result");
  return r && r->is_string() && r->get_ref<const std::string&>() == "success";
}

// Has the shape of an error reply, so is_success and the "error" lookup in the order methods treat
// local failures and the exchange's own alike.
json signed_failure(const std::string& why) {
  json j = json::object();
  j["result"] = "error";
  j["error"] = why;
  return j;
}

// Member `key` when it is an object; an empty object otherwise.
json object_at(const json& obj, const std::string& key) {
  const json* v = member(obj, key);
  return v && v->is_object() ? *v : json::object();
}

// A list member: the list, an empty list when absent or null, nullopt for any other value.
std::optional<json> list_at(const json& obj, const std::string& key) {
  const json* v = member(obj, key);
  if (!v || v->is_null()) return json::array();
  if (!v->is_array()) return std::nullopt;
  return *v;
}

// The funding fraction of a ticker row. The row's fundingRate is an amount per contract, so
// the fraction is relativeFundingRate, or fundingRate over the mark price when the row has
// no relative rate; nullopt when a value it needs does not convert.
std::optional<double> funding_fraction(const json& row) {
  const json* rel = member(row, "relativeFundingRate");
  // A relative rate that is present but does not convert gives nullopt; it does not fall back to
  // fundingRate.
  if (rel && !rel->is_null()) return number_of(rel);
  auto amount = number_of(member(row, "fundingRate"));
  auto mark = number_of(member(row, "markPrice"));
  if (!amount || !mark) return std::nullopt;
  // An amount of 2 at a mark of 40000 gives 0.00005. Without a positive mark the result is 0,
  // which avoids the division.
  return *mark > 0.0 ? *amount / *mark : 0.0;
}

// Unlike text_at this keeps "absent or null" apart from an empty text. A numeric id comes back as
// its digits.
std::optional<std::string> id_text(const json& obj, const std::string& key) {
  const json* v = member(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  return v->is_string() ? v->get<std::string>() : v->dump();
}

// Decimals written for an order size of this precision.
int size_decimals(int precision) { return std::clamp(precision, 0, 12); }

// A size on the step of `precision`: half to even, 0 for a value that is not finite.
double step_size(double vol, int precision) {
  if (!std::isfinite(vol)) return 0.0;
  // A negative precision gives a coarse step: -3 means steps of 1000.
  const double step = std::pow(10.0, -precision);
  // With precision 2, 0.126 is 12.6 steps, so 13 steps and 0.13. The last rounding removes the
  // binary residue of the multiplication.
  return common::round_to(std::nearbyint(vol / step) * step, size_decimals(precision));
}

// A flag of a row; absent or null reads as false.
bool flag_at(const json& row, const std::string& key) {
  const json* v = member(row, key);
  return v && truthy(*v);
}

// The canonical symbol of a "PF_...USD" name; "" for any other name, and for one that gives
// no valid symbol. Names from replies cross into the engine only this way, since the symbol
// names files and folders further on.
std::string perpetual_symbol(const std::string& inst) {
  // Compared in upper case, so the case of the reply's name does not matter.
  const std::string u = upper(inst);
  if (!starts_with(u, "PF_") || !ends_with(u, "USD") || u.size() < 6) return "";
  const std::string sym = KrakenAdapter::from_native(inst);
  return bot::is_canonical_symbol(sym) ? sym : "";
}

}  // namespace

double KrakenAdapter::Instrument::size_step() const { return std::pow(10.0, -size_precision); }

const AdapterTraits& KrakenAdapter::class_traits() {
  // The registry in the factory keeps the address of this object, so it must have static lifetime.
  static const AdapterTraits t{"kraken", {"api_key", "api_secret"}, false, 10, true};
  return t;
}

KrakenAdapter::KrakenAdapter(std::string api_key, std::string api_secret, std::string base_url)
    : ExchangeAdapter(class_traits()),
      api_key_(std::move(api_key)),
      api_secret_(std::move(api_secret)),
      base_(base_url.empty() ? std::string(kDefaultBase) : std::move(base_url)) {}

// A credential that is absent or not text becomes "". The adapter is still built: public calls
// work, and signed_call refuses until both keys are there.
std::unique_ptr<ExchangeAdapter> KrakenAdapter::from_config(const AdapterConfig& config) {
  auto key = [&](const char* name) {
    const json* v = member(config.credentials, name);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  return std::make_unique<KrakenAdapter>(key("api_key"), key("api_secret"), config.base_url);
}

// ---- request layer ----------------------------------------------------------------------

std::string KrakenAdapter::nonce() {
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(common::clock().now().time_since_epoch()).count();
  std::lock_guard lk(nonce_mu_);
  // Keeps each nonce above the one before, even when the clock stands still or steps back. After
  // 1000, a clock at 1000 gives 1001, and a clock at 995 then gives 1002.
  last_nonce_ = ms > last_nonce_ ? ms : last_nonce_ + 1;
  return std::to_string(last_nonce_);
}

// Makes up to three attempts and returns an empty object when none brings JSON. The call can block
// for three timeouts plus 3 seconds of pauses, also for callers that hold a cache lock meanwhile.
json KrakenAdapter::get_public(const std::string& endpoint, const json& params, double timeout_s) {
  std::string url = base_ + kDerivatives + kApiV3 + endpoint;
  if (!params.is_null()) {
    const std::string query = kraken::form_encode(params);
    if (!query.empty()) url += "?" + query;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      bot::HttpRequest req;
      req.url = url;
      req.timeout_s = timeout_s;
      bot::HttpResponse res = bot::http_send(req);
      // Any HTTP status: an error body in JSON is the exchange's answer.
      if (res.received && !res.too_large)
        if (auto body = common::parse_json(res.body)) return *body;
    } catch (const std::exception&) {
    }
    // Waits 1 second after the first failure and 2 after the second; after the third there is
    // nothing left to wait for.
    if (attempt < 2) common::clock().sleep_seconds(attempt == 0 ? 1.0 : 2.0);
  }
  return json::object();
}

json KrakenAdapter::get_private(const std::string& endpoint, const json& params, double timeout_s) {
  return signed_call("GET", endpoint, params, timeout_s);
}

json KrakenAdapter::post_private(const std::string& endpoint, const json& params, double timeout_s) {
  return signed_call("POST", endpoint, params, timeout_s);
}

// Sends once, without a retry: a missing reply does not show whether the exchange received the
// request, so a repeat could place an order twice. Each failure comes back as a signed_failure
// object, so callers need to test is_success and nothing else.
json KrakenAdapter::signed_call(const std::string& method, const std::string& endpoint, const json& params,
                                double timeout_s) {
  try {
    // Tested before anything is signed, so without keys no request goes out.
    if (api_key_.empty() || api_secret_.empty()) return signed_failure(kNoKeys);
    // The text signed is the text sent: the query of a GET, the body of a POST.
    const std::string post_data = kraken::form_encode(params.is_null() ? json::object() : params);
    const std::string n = nonce();
    const std::string endpoint_path = kApiV3 + endpoint;
    std::string signature;
    // A guard of its own, so that a signing error can be told from a transport error by its "sign:
    // " prefix.
    try {
      signature = kraken::authent(api_secret_, endpoint_path, post_data, n);
    } catch (const std::exception& ex) {
      return signed_failure(std::string("sign: ") + ex.what());
    }

    bot::HttpRequest req;
    req.method = method;
    req.timeout_s = timeout_s;
    req.url = base_ + kDerivatives + endpoint_path;
    req.headers = {{"APIKey", api_key_}, {"Nonce", n}, {"Authent", signature}};
    if (method == "POST") {
      req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      req.body = post_data;
    } else if (!post_data.empty()) {
      // Without parameters no "?" is added, and the signed text is empty as well.
      req.url += "?" + post_data;
    }
    req.headers.emplace_back("Accept", "application/json");

    bot::HttpResponse res = bot::http_send(req);
    if (!res.received) return signed_failure(res.error.text.empty() ? "request failed" : res.error.text);
    if (res.too_large) return signed_failure(fmt::format("reply larger than {} bytes", bot::kMaxReplyBytes));
    auto body = common::parse_json(res.body);
    // The HTTP status is reported only here; a body that parses as JSON is returned whatever the
    // status was.
    if (!body) return signed_failure(fmt::format("reply is not JSON (HTTP {})", res.status));
    return *body;
  } catch (const std::exception& ex) {
    return signed_failure(ex.what());
  }
}

// ---- instruments and contract facts -------------------------------------------------------

namespace {

// Enters one element of the instrument list; throws for an element it cannot read.
void add_instrument(KrakenAdapter::InstrumentMap& m, const json& el) {
  // The throw is caught per element in ensure_map, so one unreadable element does not cost the
  // rest of the list.
  if (!el.is_object()) throw std::invalid_argument("instrument is not an object");
  const json* sym = member(el, "symbol");
  // An element without a symbol text is left out quietly, as are names that are no dollar
  // perpetual.
  if (!sym || !sym->is_string()) return;
  const std::string inst = sym->get<std::string>();
  const std::string canonical = perpetual_symbol(inst);
  if (canonical.empty()) return;

  KrakenAdapter::Instrument entry;
  entry.inst = inst;
  const double ct = number_at(el, "contractSize");
  // An absent or zero contract size counts as 1, since usdt_to_contracts divides by it.
  entry.ct_val = ct == 0.0 ? 1.0 : ct;
  // An absent tick size reads as 0, which round_price takes as "no tick known".
  entry.tick = number_at(el, "tickSize");
  const json* tradeable = member(el, "tradeable");
  // An absent flag means tradeable, but a present null reads as false.
  entry.tradeable = tradeable ? truthy(*tradeable) : true;
  entry.post_only = flag_at(el, "postOnly");
  // Beyond these the step is no usable size (and 10^x overflows or vanishes).
  const double precision = number_at(el, "contractValueTradePrecision");
  // Clamped before the cast, because converting a double outside the range of int is undefined.
  // 2.7 becomes 2, 15 becomes 12 and -20 becomes -9.
  entry.size_precision = static_cast<int>(std::clamp(std::trunc(precision), -9.0, 12.0));
  m[canonical] = std::move(entry);  // a later duplicate replaces the earlier one
}

}  // namespace

// Returns a shared snapshot that is not changed after it is installed. A refresh swaps the
// pointer, so a caller can go on using its own copy without the lock, as long as it keeps the
// shared_ptr while it uses iterators or references into the map.
std::shared_ptr<const KrakenAdapter::InstrumentMap> KrakenAdapter::ensure_map() {
  // Taken before the request, so the map's age counts from the start of the fetch.
  const double now = now_s();
  {
    std::lock_guard lk(map_mu_);
    if (inst_map_ && now - inst_map_ts_ < kInstrumentMaxAge) return inst_map_;
  }
  // Outside the lock: two callers that find the map stale may both fetch; each installs a
  // complete map.
  auto fresh = std::make_shared<InstrumentMap>();
  try {
    const json d = get_public("/instruments");
    if (is_success(d)) {
      if (auto list = list_at(d, "instruments")) {
        for (const json& el : *list) {
          try {
            add_instrument(*fresh, el);
          } catch (const std::exception&) {
          }
        }
      }
    }
  } catch (const std::exception&) {
    // Drops a half-filled map, so that it cannot replace a complete one.
    fresh->clear();
  }
  std::lock_guard lk(map_mu_);
  // An empty result counts as a failed fetch: the old map stays, and so does its timestamp, so the
  // next call tries again.
  if (!fresh->empty()) {
    inst_map_ = std::move(fresh);
    inst_map_ts_ = now;
  } else if (!inst_map_) {
    // Callers dereference the result without a test, so there must be a map even when the first
    // fetch fails.
    inst_map_ = std::make_shared<const InstrumentMap>();
  }
  return inst_map_;
}

std::string KrakenAdapter::to_native(const std::string& symbol) {
  auto map = ensure_map();
  if (auto it = map->find(symbol); it != map->end()) return it->second.inst;
  const std::string coin = symbol.substr(0, symbol.find('_'));
  // For a symbol that is not in the map the name is derived: "BTC_USD" gives "PF_XBTUSD" and
  // "ETH_USD" gives "PF_ETHUSD".
  return "PF_" + (coin == "BTC" ? std::string("XBT") : coin) + "USD";
}

std::string KrakenAdapter::from_native(const std::string& inst) {
  try {
    const std::string u = upper(inst);
    if (starts_with(u, "PF_") && ends_with(u, "USD") && u.size() >= 6) {
      // "PF_XBTUSD" has 9 characters, so 3 are taken from position 3: "XBT", which becomes
      // "BTC_USD". A name of another form is returned unchanged, which is why perpetual_symbol
      // tests the form itself first.
      std::string ticker = u.substr(3, u.size() - 6);
      return (ticker == "XBT" ? std::string("BTC") : ticker) + "_USD";
    }
  } catch (const std::exception&) {
  }
  return inst;
}

bool KrakenAdapter::ping() {
  try {
    // Asks the exchange directly instead of through ensure_map, whose cached map would say nothing
    // about the connection now.
    return is_success(get_public("/instruments"));
  } catch (const std::exception&) {
    return false;
  }
}

json KrakenAdapter::get_contract_info(const std::string& symbol) {
  try {
    auto map = ensure_map();
    auto it = map->find(symbol);
    // An empty object stands for a symbol that is not in the map.
    if (it == map->end()) return json::object();
    const Instrument& e = it->second;
    json info = json::object();
    info["contract_size"] = e.ct_val;
    // Not below 0. For a size precision of -3 this says 0 decimals, and vol_step carries the real
    // step of 1000.
    info["vol_precision"] = size_decimals(e.size_precision);
    info["vol_step"] = e.size_step();
    // A post-only contract keeps status 1 but is not allowed here, since place_order sends market
    // orders.
    info["api_allowed"] = e.tradeable && !e.post_only;
    info["settlement_type"] = 1;
    info["contract_status"] = e.tradeable ? 1 : 0;
    info["is_delisting"] = !e.tradeable;
    info["delivery_time"] = 0;
    return info;
  } catch (const std::exception&) {
    return json::object();
  }
}

bool KrakenAdapter::is_contract_tradeable(const std::string& symbol) {
  try {
    auto map = ensure_map();
    auto it = map->find(symbol);
    return it != map->end() && it->second.tradeable && !it->second.post_only;
  } catch (const std::exception&) {
    return false;
  }
}

// Converts an amount to contracts, rounded down to the size step. 100 USDT at price 30 with
// contract size 1 and precision 1 is 3.333 contracts, so 33 steps of 0.1 and a result of 3.3. A
// symbol not in the map counts as contract size 1 in whole contracts.
double KrakenAdapter::usdt_to_contracts(const std::string& symbol, double usdt_amount, double price) {
  try {
    auto map = ensure_map();
    auto it = map->find(symbol);
    double ct = it == map->end() ? 1.0 : it->second.ct_val;
    if (ct == 0.0) ct = 1.0;
    const int precision = it == map->end() ? 0 : it->second.size_precision;
    // Written as a negated comparison so that NaN is refused too.
    if (!(price > 0.0) || !(ct > 0.0)) return 0.0;
    const double step = std::pow(10.0, -precision);
    // The tiny allowance keeps 0.3 / 0.1 from flooring to 2 steps.
    const double steps = std::floor(usdt_amount / (price * ct) / step * (1.0 + 1e-12));
    // Less than one step gives 0, a size that place_order refuses.
    if (!std::isfinite(steps) || steps <= 0.0) return 0.0;
    return common::round_to(steps * step, size_decimals(precision));
  } catch (const std::exception&) {
    return 0.0;
  }
}

double KrakenAdapter::round_price(const std::string& symbol, double price) {
  // NaN and infinity go back unchanged, as they cannot be put on a tick.
  if (!std::isfinite(price)) return price;
  try {
    auto map = ensure_map();
    auto it = map->find(symbol);
    const double tick = it == map->end() ? 0.0 : it->second.tick;
    if (tick > 0.0) {
      // With a tick of 0.5, a price of 100.26 is 200.52 steps, so 201 steps and 100.5.
      double steps = std::nearbyint(price / tick);  // half to even
      // Keeps a small positive price from becoming 0: 0.002 with a tick of 0.01 gives 0.01.
      if (steps < 1.0 && price > 0.0) steps = 1.0;
      return common::round_to(steps * tick, 12);
    }
    return common::round_to(price, 8);
  } catch (const std::exception&) {
    return price;
  }
}

// ---- market data --------------------------------------------------------------------------

std::vector<json> KrakenAdapter::tickers_raw() {
  // Held during the request, so callers arriving meanwhile wait and then use the new list instead
  // of each fetching their own.
  std::lock_guard lk(tick_mu_);
  auto cached = [&] { return tick_cache_ ? *tick_cache_ : std::vector<json>{}; };
  try {
    if (tick_cache_ && now_s() - tick_cache_ts_ < kTickerMaxAge) return *tick_cache_;
    const json d = get_public("/tickers");
    // The earlier rows are returned whatever their age. The timestamp does not move, so the next
    // call asks again.
    if (!is_success(d)) return cached();
    auto list = list_at(d, "tickers");
    if (!list) return cached();
    auto rows = std::make_shared<std::vector<json>>();
    for (const json& row : *list) {
      if (!row.is_object()) continue;
      if (starts_with(upper(text_at(row, "symbol")), "PF_")) rows->push_back(row);
    }
    tick_cache_ = rows;
    tick_cache_ts_ = now_s();  // after the request: the list is as old as its answer
    return *rows;
  } catch (const std::exception&) {
    return cached();
  }
}

std::vector<json> KrakenAdapter::get_tickers() { return tickers_raw(); }

std::map<std::string, double> KrakenAdapter::get_current_prices() {
  std::map<std::string, double> prices;
  for (const json& row : tickers_raw()) {
    try {
      const std::string sym = perpetual_symbol(text_at(row, "symbol"));
      if (sym.empty()) continue;
      // A present but empty mark price does not fall back to the last price.
      const json* mark = member(row, "markPrice");
      const double px = number_at(row, mark ? "markPrice" : "last");
      // A symbol without a positive price gets no entry, so whoever looks one up needs a fallback;
      // get_all_open_positions takes the entry price.
      if (px > 0.0) prices[sym] = px;
    } catch (const std::exception&) {
    }
  }
  return prices;
}

std::vector<Gainer> KrakenAdapter::get_top_gainers(const SymbolSet& blacklist) {
  std::vector<Gainer> gainers;
  try {
    const bot::Engine& e = bot::E();
    const double min_vol = e.MIN_VOLUME_USDT.get();
    // A negative setting becomes 0, because the cast to size_t below would turn it into a huge
    // limit.
    const int max_n = std::max(0, e.MAX_SCANNER_COUNT.get());
    for (const json& row : tickers_raw()) {
      try {
        const std::string sym = perpetual_symbol(text_at(row, "symbol"));
        if (sym.empty() || blacklist.count(sym)) continue;
        // A market that takes no market orders now is no candidate.
        if (flag_at(row, "suspended") || flag_at(row, "postOnly")) continue;
        const double last = number_at(row, "last");
        const double open24 = number_at(row, "open24h");
        // Also keeps the gain below from dividing by zero.
        if (last <= 0.0 || open24 <= 0.0) continue;
        // Volume times last price is compared with the minimum: 5000 at price 2 is 10000 and fails
        // a minimum of 20000. With no minimum set vol24h is not read, so an unreadable volume does
        // not drop the row.
        if (min_vol > 0.0 && number_at(row, "vol24h") * last < min_vol) continue;
        // From 2 to 3 is a gain of 50 percent.
        const double gain = (last - open24) / open24 * 100.0;
        // Unreadable funding does not drop the row: the rate becomes 0 and the last field of the
        // Gainer tells that it is not known.
        auto funding = funding_fraction(row);
        const bot::FundingRate hourly{funding.value_or(0.0), kFundingHours};
        // The rate is brought to eight hours and times 100 to percent, while get_funding returns
        // the plain fraction with its own interval.
        gainers.push_back(Gainer{sym, common::round_to(gain, 2), last, hourly.per_8h() * 100.0, funding.has_value()});
      } catch (const std::exception&) {
      }
    }
    // Equal rounded gains keep the order of the exchange's list.
    std::stable_sort(gainers.begin(), gainers.end(), [](const Gainer& a, const Gainer& b) { return a.gain > b.gain; });
    if (gainers.size() > static_cast<size_t>(max_n)) gainers.resize(static_cast<size_t>(max_n));
  } catch (const std::exception&) {
    gainers.clear();
  }
  return gainers;
}

// Reports contracts that are in the map but not tradeable. A symbol missing from the map is not
// reported, and with an empty map the result is empty too. The second set stays empty here.
std::pair<SymbolSet, SymbolSet> KrakenAdapter::get_delisted_symbols() {
  SymbolSet delisted;
  try {
    for (const auto& [sym, entry] : *ensure_map())
      if (!entry.tradeable) delisted.insert(sym);
  } catch (const std::exception&) {
    delisted.clear();
  }
  return {delisted, {}};
}

// Gives nullopt both for a symbol without a ticker row and for a rate that does not convert.
std::optional<bot::FundingRate> KrakenAdapter::get_funding(const std::string& symbol) {
  try {
    const std::string inst = to_native(symbol);
    for (const json& row : tickers_raw()) {
      const json* s = member(row, "symbol");
      if (s && s->is_string() && s->get_ref<const std::string&>() == inst) {
        auto f = funding_fraction(row);
        if (!f) return std::nullopt;
        return bot::FundingRate{*f, kFundingHours};
      }
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Reads an unknown rate as 0; a caller that must tell the two apart needs get_funding.
double KrakenAdapter::get_funding_rate(const std::string& symbol) {
  auto f = get_funding(symbol);
  return f ? f->rate : 0.0;
}

// ---- account, positions and orders --------------------------------------------------------

json KrakenAdapter::accounts() { return get_private("/accounts"); }

double KrakenAdapter::get_raw_available_balance() {
  try {
    const json d = accounts();
    if (!is_success(d)) return 0.0;
    const json* accs = member(d, "accounts");
    if (!accs || !(accs->is_object() || accs->is_array())) return 0.0;
    // Looping over a JSON object visits its values, so accounts given by name and accounts given
    // as a list both work.
    for (const json& acc : *accs)
      if (acc.is_object() && text_at(acc, "type") == kMultiCollateral) return number_at(acc, "availableMargin");
    // Reached when there is no multi-collateral account. The first account with an `auxiliary`
    // object then decides.
    for (const json& acc : *accs) {
      const json* aux = member(acc, "auxiliary");
      if (aux && aux->is_object()) return number_at(*aux, "af");
    }
  } catch (const std::exception&) {
  }
  return 0.0;
}

double KrakenAdapter::get_balance() { return get_raw_available_balance(); }

double KrakenAdapter::get_wallet_balance(std::optional<double> known_balance, std::optional<std::vector<json>>) {
  const double fallback = known_balance.value_or(0.0);
  try {
    const json d = accounts();
    if (!is_success(d)) return fallback;
    const json* accs = member(d, "accounts");
    if (!accs || !(accs->is_object() || accs->is_array())) return fallback;
    for (const json& acc : *accs) {
      if (!acc.is_object() || text_at(acc, "type") != kMultiCollateral) continue;
      // Tried in this order, and the first that is not null decides. If that one does not convert,
      // number_at throws and the fallback is returned; the later keys are not tried.
      for (const char* key : {"portfolioValue", "marginEquity", "balanceValue", "collateralValue"}) {
        const json* v = member(acc, key);
        if (v && !v->is_null()) return number_at(acc, key);
      }
    }
  } catch (const std::exception&) {
  }
  return fallback;
}

std::vector<json> KrakenAdapter::get_all_open_positions() {
  // Held during the requests, so that concurrent callers share one fetch.
  std::lock_guard lk(pos_mu_);
  auto cached = [&] { return pos_cache_ ? *pos_cache_ : std::vector<json>{}; };
  try {
    if (pos_cache_ && now_s() - pos_cache_ts_ < kPositionMaxAge) return *pos_cache_;
    const json d = get_private("/openpositions");
    // Returns the last good list, or an empty one when no request has succeeded yet. An empty
    // result is therefore no proof that the account is flat.
    if (!is_success(d)) return cached();
    auto list = list_at(d, "openPositions");
    if (!list) return cached();

    const auto prices = get_current_prices();  // takes the ticker lock inside this one
    const auto map = ensure_map();
    const int lev = max_leverage();
    auto out = std::make_shared<std::vector<json>>();
    for (const json& p : *list) {
      try {
        const std::string sym = perpetual_symbol(text_at(p, "symbol"));
        if (sym.empty()) continue;
        const double size = number_at(p, "size");
        // A row of size 0 is no open position.
        if (size == 0.0) continue;
        // Any side other than "short" counts as long.
        const bool is_short = lower(text_at(p, "side")) == "short";
        const double entry = number_at(p, "price");
        const double upl = number_at(p, "unrealizedPnl");
        const double funding = number_at(p, "unrealizedFunding");
        const double liquidation = number_at(p, "liquidationThreshold");
        auto it = map->find(sym);
        double ct = it == map->end() ? 1.0 : it->second.ct_val;
        if (ct == 0.0) ct = 1.0;
        // An estimate from the leverage cap; the engine keeps its own margin for Kraken.
        const double notional = std::fabs(size) * ct * entry;
        // Two contracts of size 1 at 100 are a notional of 200, which at a leverage of 10 gives
        // 20.
        const double im = lev > 0 ? common::round_to(notional / lev, 4) : notional;
        auto px = prices.find(sym);

        json rec = json::object();
        rec["symbol"] = sym;
        // Stored without sign; the direction is in positionType alone.
        rec["holdVol"] = std::fabs(size);
        rec["im"] = im;
        rec["openAvgPrice"] = entry;
        rec["holdAvgPrice"] = entry;
        rec["liquidatePrice"] = liquidation;
        rec["positionType"] = is_short ? 2 : 1;
        rec["unRealizedPnl"] = upl;
        rec["unrealized"] = upl;
        // This key carries the unrealized funding, apart from the price result in the two keys
        // above.
        rec["realised"] = funding;
        rec["currentPrice"] = px != prices.end() ? px->second : entry;
        out->push_back(std::move(rec));
      } catch (const std::exception&) {
      }
    }
    // Installed once the whole list is built, so an exception on the way leaves the earlier cache
    // intact.
    pos_cache_ = out;
    pos_cache_ts_ = now_s();
    return *out;
  } catch (const std::exception&) {
    return cached();
  }
}

// A symbol not in the map gets 0, whole contracts, the same default as in usdt_to_contracts.
int KrakenAdapter::size_precision_of(const std::string& symbol) {
  auto map = ensure_map();
  auto it = map->find(symbol);
  return it == map->end() ? 0 : it->second.size_precision;
}

// Sends a market order and reports the outcome as an object with `success` and `message`. `data`
// and `raw` are there only when a request was made, so a caller must not count on them after a
// refusal.
json KrakenAdapter::place_order(const std::string& symbol, double vol, int side) {
  auto refused = [](const std::string& why) {
    json j = json::object();
    j["success"] = false;
    j["message"] = why;
    return j;
  };
  try {
    const std::string inst = to_native(symbol);
    const int precision = size_precision_of(symbol);
    const double size = step_size(vol, precision);
    if (!(size > 0.0)) return refused("size <= 0");
    // Two sides are accepted: 3 sells and 2 buys to reduce.
    if (side != 3 && side != 2) return refused("onbekende side " + std::to_string(side));

    json params = json::object();
    params["orderType"] = "mkt";
    params["symbol"] = inst;
    params["side"] = side == 3 ? "sell" : "buy";
    // Written with fixed decimals, which rules out exponent notation: 0.5 at precision 2 becomes
    // "0.50".
    params["size"] = fmt::format("{:.{}f}", size, size_decimals(precision));
    // Keeps a buy larger than the open short from turning the position into a long.
    if (side == 2) params["reduceOnly"] = "true";
    const json resp = post_private("/sendorder", params);

    const json send = object_at(resp, "sendStatus");
    const std::string status = text_at(send, "status");
    // Both tests are needed: the call itself can succeed while the order's own status is a
    // rejection.
    const bool ok = is_success(resp) && (status == "placed" || status == "partiallyFilled" || status == "filled");
    json result = json::object();
    result["success"] = ok;
    if (!status.empty()) {
      // The order's status comes first, then the reply's error text, and null when there is
      // neither.
      result["message"] = status;
    } else if (auto err = id_text(resp, "error")) {
      result["message"] = *err;
    } else {
      result["message"] = nullptr;
    }
    auto order_id = id_text(send, "order_id");
    result["data"] = order_id ? json(*order_id) : json(nullptr);
    result["raw"] = resp;
    return result;
  } catch (const std::exception& ex) {
    return refused(ex.what());
  }
}

// Places a reduce-only buy stop for a short, triggered by the mark price. The size is put on the
// step here, but the trigger is not put on the tick; round_price does that.
BrokerOrderResult KrakenAdapter::place_broker_stop(const std::string& symbol, double trigger_price, double vol) {
  try {
    const std::string inst = to_native(symbol);
    const int precision = size_precision_of(symbol);
    const double size = step_size(vol, precision);
    // The negated comparisons refuse NaN as well, and the last test refuses an infinite trigger.
    if (!(size > 0.0) || !(trigger_price > 0.0) || !std::isfinite(trigger_price))
      return {false, std::nullopt, "ongeldige stop-parameters"};

    json params = json::object();
    params["orderType"] = "stp";
    params["symbol"] = inst;
    params["side"] = "buy";
    params["size"] = fmt::format("{:.{}f}", size, size_decimals(precision));
    params["stopPrice"] = common::num_text(trigger_price);
    params["triggerSignal"] = "mark";
    params["reduceOnly"] = "true";
    const json resp = post_private("/sendorder", params);

    const json send = object_at(resp, "sendStatus");
    const std::string status = text_at(send, "status");
    // A resting stop has not traded yet, so "untouched" counts as accepted here, unlike in
    // place_order.
    const bool ok = is_success(resp) && (status == "placed" || status == "untouched");
    std::string message = !status.empty() ? status : id_text(resp, "error").value_or("");
    return {ok, id_text(send, "order_id"), message};
  } catch (const std::exception& ex) {
    return {false, std::nullopt, ex.what()};
  }
}

BrokerCancelResult KrakenAdapter::cancel_broker_stop(const std::string&, const std::string& order_id) {
  try {
    json params = json::object();
    params["order_id"] = order_id;
    const json resp = post_private("/cancelorder", params);
    // Stays "" when the reply has no cancel status, as after a failed request, and is passed on
    // with the result.
    const std::string status = text_at(object_at(resp, "cancelStatus"), "status");
    // A stop the exchange has filled already is gone as well.
    return {is_success(resp) && (status == "cancelled" || status == "filled"), status};
  } catch (const std::exception&) {
    return {false, ""};
  }
}

// Collects the fills that carry a realized result, in the order of the reply. Fills without one,
// with an unreadable one or with a symbol that is no dollar perpetual are left out.
std::vector<ClosedPnlItem> KrakenAdapter::get_closed_pnl(std::optional<long long>, int) {
  std::vector<ClosedPnlItem> items;
  try {
    const json d = get_private("/fills");
    if (!is_success(d)) return items;
    auto fills = list_at(d, "fills");
    if (!fills) return items;
    for (const json& f : *fills) {
      if (!f.is_object()) continue;
      // A present realized_pnl decides, even when it is null.
      const json* rp = member(f, "realized_pnl");
      if (!rp) rp = member(f, "realizedPnl");
      if (!rp || rp->is_null()) continue;
      auto pnl = bot::reply_number(*rp);
      if (!pnl) continue;
      const std::string sym = perpetual_symbol(text_at(f, "symbol"));
      if (sym.empty()) continue;
      items.push_back(ClosedPnlItem{text_at(f, "fill_id"), sym, common::round_to(*pnl, 6), 0});
    }
  } catch (const std::exception&) {
    // Gives nothing rather than part of the list when an exception breaks off the loop.
    items.clear();
  }
  return items;
}

}  // namespace brokers
