#pragma once
// One table cell as a view shows it: text, text colour ("#rrggbb"; empty: the table's own)
// and tooltip.
#include <string>

namespace appcore {

struct ViewCell {
  std::string text;
  std::string colour;
  std::string tooltip;
  bool operator==(const ViewCell&) const = default;
};

}  // namespace appcore
