/*
 * Places and cancels stop orders through MEXC's plan-order endpoints and turns the replies into
 * the adapter's result types. In paper mode both calls answer before any lookup or request.
 * Otherwise placing checks volume and price first, posts the body, and reads success, order id and
 * message from the reply separately. Exceptions on the way become failed results, so callers need
 * to look at the result alone.
 */
#include "bot/exchange/broker_stops.h"

#include <cmath>
#include <exception>

#include "bot/core/engine.h"
#include "bot/exchange/market.h"
#include "bot/exchange/rest.h"
#include "common/numbers.h"

namespace bot {

namespace {

// "message" of a MEXC reply, or else its "code" as text.
std::string reply_message(const json& r) {
  // An empty or non-text message falls through to the code: {"message": "", "code": 602} gives
  // "602".
  auto m = r.find("message");
  if (m != r.end() && m->is_string() && !m->get_ref<const std::string&>().empty()) return m->get<std::string>();
  auto c = r.find("code");
  if (c == r.end() || c->is_null()) return "";
  if (c->is_string()) return c->get<std::string>();
  return c->dump();
}

bool reply_success(const json& r) {
  auto s = r.find("success");
  // Only a real JSON true counts; 1 or "true" reads as failure.
  return s != r.end() && s->is_boolean() && s->get<bool>();
}

std::optional<std::string> reply_order_id(const json& r) {
  auto d = r.find("data");
  if (d == r.end() || d->is_null()) return std::nullopt;
  if (d->is_string()) return d->get<std::string>();
  // Ids become text whatever their JSON type: 12345 gives "12345". An object or array gives no id.
  if (d->is_number_integer()) return d->dump();
  if (d->is_number_float()) return common::num_text(d->get<double>());
  return std::nullopt;
}

int vol_precision(const json& info) {
  if (!info.is_object()) return 0;
  auto it = info.find("vol_precision");
  if (it == info.end() || !it->is_number()) return 0;
  double p = it->get<double>();
  // Written as a negation so that NaN also gives 0. Fractions are cut (2.9 gives 2) and 12 is the
  // ceiling.
  if (!(p > 0)) return 0;
  return p > 12 ? 12 : static_cast<int>(p);
}

const char* kInvalidReply = "invalid reply: not a JSON object";

}  // namespace

brokers::BrokerOrderResult mexc_place_stop(const std::string& symbol, double trigger_price, double vol) {
  if (E().PAPER_MODE) return {true, "demo_stop_" + symbol, "paper"};
  try {
    int precision = vol_precision(get_contract_info(symbol));
    // A non-finite volume becomes 0 and is refused below, as is 0.4 on a contract with precision
    // 0.
    double rounded = std::isfinite(vol) ? common::round_to(vol, precision) : 0.0;
    if (!(rounded > 0)) return {false, std::nullopt, "vol te klein"};
    if (!std::isfinite(trigger_price) || trigger_price <= 0) return {false, std::nullopt, "invalid trigger price"};

    json body = json::object();
    body["symbol"] = symbol;
    // A whole volume goes out as an integer ("vol": 3), like the exchange's own examples.
    bool whole = precision == 0 && rounded < 9e15;
    // Below 9e15 a double holds whole numbers exactly, so this cast neither overflows nor changes
    // the volume.
    body["vol"] = whole ? json(static_cast<long long>(rounded)) : json(rounded);
    body["side"] = 2;
    body["openType"] = 2;
    body["triggerPrice"] = trigger_price;
    body["triggerType"] = 1;
    body["executeCycle"] = 2;
    body["orderType"] = 5;
    body["trend"] = 1;
    json r = api_post(E().BASE_URL.get() + "/api/v1/private/planorder/place", body);
    if (!r.is_object()) return {false, std::nullopt, kInvalidReply};
    return {reply_success(r), reply_order_id(r), reply_message(r)};
  } catch (const std::exception& ex) {
    return {false, std::nullopt, ex.what()};
  } catch (...) {
    return {false, std::nullopt, "unknown error"};
  }
}

brokers::BrokerCancelResult mexc_cancel_stop(const std::string& symbol, const std::string& order_id) {
  if (E().PAPER_MODE) return {true, "paper"};
  try {
    // The endpoint is sent a list, here with one order in it.
    json body = json::array({json{{"symbol", symbol}, {"orderId", order_id}}});
    json r = api_post(E().BASE_URL.get() + "/api/v1/private/planorder/cancel", body);
    if (!r.is_object()) return {false, kInvalidReply};
    return {reply_success(r), reply_message(r)};
  } catch (const std::exception& ex) {
    return {false, ex.what()};
  } catch (...) {
    return {false, "unknown error"};
  }
}

}  // namespace bot
