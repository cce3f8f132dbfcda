/*
 * Builds the banner's translated texts from a safe-mode status map and the engine's event list.
 * safe_banner_text asks safe_mode_active first and returns at once when it is off, so level and
 * thresholds are read for an active banner alone. Wrong values in the status throw to the caller,
 * while an event that cannot be filled in costs just its own wording.
 */
#include "appcore/safe_banner_text.h"

#include <stdexcept>

#include "common/numbers.h"
#include "i18n/i18n.h"

namespace appcore {

namespace {

using common::json;

// Null counts as absent; any other non-number throws, even the text "25".
double number_or(const json& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_number()) throw std::runtime_error(std::string("'") + key + "' is not a number");
  return it->get<double>();
}

std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

}  // namespace

std::string safe_event_text(const json& ev) {
  std::string kind, ts, body;
  if (ev.is_object()) {
    if (auto k = ev.find("kind"); k != ev.end() && !k->is_null()) kind = text_of(*k);
    if (auto t = ev.find("ts"); t != ev.end() && !t->is_null()) ts = text_of(*t);
  }
  try {
    json data = json::object();
    if (ev.is_object())
      if (auto d = ev.find("data"); d != ev.end() && !d->is_null()) data = *d;
    if (!data.is_object()) throw std::runtime_error("data is not a map");
    // Names must outlive the values that point at them.
    std::vector<std::string> names;
    // Reserving a slot per key keeps push_back from moving the strings, which would break the
    // pointers already stored in values.
    names.reserve(data.size());
    i18n::Values values;
    for (auto it = data.begin(); it != data.end(); ++it) {
      names.push_back(it.key());
      const json& v = it.value();
      // Tested before is_number(), which holds for integers too and would pass them on as doubles.
      if (v.is_number_integer()) {
        values.push_back({names.back(), v.get<long long>()});
      } else if (v.is_number()) {
        values.push_back({names.back(), v.get<double>()});
      } else {
        values.push_back({names.back(), text_of(v)});
      }
    }
    body = i18n::t("dash.safe.ev." + kind, values);
  } catch (...) {
    body = kind;
  }
  return "[" + ts + "] " + body;
}

bool safe_mode_active(const json& status) {
  if (!status.is_object()) throw std::runtime_error("safe-mode status is not a map");
  auto a = status.find("active");
  if (a == status.end() || a->is_null()) return false;
  if (a->is_boolean()) return a->get<bool>();
  if (a->is_number()) return a->get<double>() != 0.0;
  if (a->is_string()) return !a->get<std::string>().empty();
  return !a->empty();
}

SafeBannerText safe_banner_text(const json& status, const json& events) {
  SafeBannerText out;
  out.active = safe_mode_active(status);
  if (!out.active) return out;
  const double level = number_or(status, "level", 1);
  const double act = number_or(status, "act_pct", 25.0);
  const double deact = number_or(status, "deact_pct", 40.0);
  out.title = common::is_whole(level) ? i18n::t("dash.safe.title", {{"level", static_cast<long long>(level)}})
                                      : i18n::t("dash.safe.title", {{"level", level}});
  out.expl = i18n::t("dash.safe.expl", {{"act", common::fixed(act, 0)}, {"deact", common::fixed(deact, 0)}});
  if (events.is_array()) {
    const std::size_t n = events.size();
    // With 45 events this is 5, so 5 to 44 are shown. The comparison comes first because the
    // unsigned subtraction would wrap with fewer than 40.
    const std::size_t first = n > kSafeBannerEvents ? n - kSafeBannerEvents : 0;
    for (std::size_t i = first; i < n; ++i) {
      if (i > first) out.log += '\n';
      out.log += safe_event_text(events[i]);
    }
  }
  return out;
}

}  // namespace appcore
