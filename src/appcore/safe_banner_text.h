#pragma once
// The texts of the dashboard's safe-mode banner: headline, thresholds line and the latest
// safe-mode events, one line each.
#include <string>
#include <vector>

#include "common/json.h"

namespace appcore {

inline constexpr std::size_t kSafeBannerEvents = 40;

struct SafeBannerText {
  bool active = false;
  // Only filled while active; an inactive banner keeps its last texts.
  std::string title;
  std::string expl;
  std::string log;  // the event lines joined by line feeds, oldest first
};

// The status's `active` as a truth value (false when absent). Throws std::runtime_error when
// the status is not a map.
bool safe_mode_active(const common::json& status);

// `status`: a safe-mode status; `events`: the engine's events, oldest first (null or empty
// for none). Throws std::runtime_error when the status is not a map or a threshold or the
// level is not a number.
SafeBannerText safe_banner_text(const common::json& status, const common::json& events);

// "[<ts>] " and the event's text in the active language; the kind itself when its values
// cannot be filled in.
std::string safe_event_text(const common::json& event);

}  // namespace appcore
