#pragma once
// The first-run wizard's palette and style sheets, in one place. Every rule names its
// widget, so no container's background or border reaches the labels inside it.
#include <string>
#include <string_view>

namespace appcore::wizard {

inline constexpr const char* DARK = "#0b0e11";
inline constexpr const char* CARD = "#111722";
inline constexpr const char* BORDER = "#1e2329";
inline constexpr const char* BLUE = "#1e80ff";
inline constexpr const char* GREEN = "#02c076";
inline constexpr const char* PURPLE = "#a855f7";
inline constexpr const char* RED = "#f6465d";
inline constexpr const char* YELLOW = "#f0b90b";
inline constexpr const char* MUTED = "#848e9c";
inline constexpr const char* WHITE = "#eaecef";

// The dialog: dark background, light text; labels paint no background of their own.
std::string dialog_style(std::string_view dialog_name);
std::string nav_bar_style(std::string_view bar_name);
std::string step_label_style();
std::string back_button_style();
std::string next_button_style();
std::string finish_button_style();
std::string finish_disabled_style();

// A label's own look: colour, size in px, and optional weight and extra declarations.
std::string label_style(std::string_view color, int px, int weight = 0, std::string_view extra = {});
// A container drawn once around itself: `#name { background; border...; border-radius }`.
std::string box_style(std::string_view name, std::string_view background, std::string_view border, int radius);

// The accent of an exchange card; BLUE for a code without one.
const char* exchange_accent(std::string_view code);
std::string broker_card_style(std::string_view name, bool checked, std::string_view accent);
std::string broker_radio_style(std::string_view accent);
std::string balance_slider_style();
std::string terms_scroll_style();
std::string agree_box_style();

}  // namespace appcore::wizard
