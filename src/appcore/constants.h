#pragma once
// Constants the window application's views share: the palette, the main style sheet, the
// Yes/No captions of question boxes, the version strings and the data-folder paths.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bot/core/values.h"

namespace appcore {

namespace fs = std::filesystem;

// Palette ("#rrggbb", put straight into style-sheet fragments).
inline constexpr std::string_view GREEN = "#00ff9f";
inline constexpr std::string_view RED = "#ff3b5c";
inline constexpr std::string_view BLUE = "#1e80ff";
inline constexpr std::string_view PURPLE = "#a855f7";
inline constexpr std::string_view YELLOW = "#f0b90b";
inline constexpr std::string_view MUTED = "#9ba3ae";
inline constexpr std::string_view CARD = "#161a1e";
inline constexpr std::string_view BORDER = "#1e2329";

// The main window's style sheet: one rule per line, beginning with a line feed.
extern const std::string STYLE;
// What the trade confirmation dialog puts after STYLE.
inline constexpr std::string_view DIALOG_BACKGROUND_RULE = "QDialog { background: #0b0e11; }";

// Scripts whose letters join or stack (Arabic, Urdu, Devanagari): spacing put between their
// letters pulls words apart, so their window texts get none.
bool script_joins_letters(std::string_view lang);
// `style` with every letter-spacing declaration taken out.
std::string without_letter_spacing(std::string_view style);

// Colour of the exchange badge for an exchange label ("OKX EU", "KRAKEN", "MEXC", ...).
std::string_view exchange_badge_color(std::string_view label);

// Yes/No captions of question boxes per language code.
struct YesNo {
  std::string_view code, yes, no;
};
extern const std::array<YesNo, 11> YESNO_LABELS;
// The captions for the active language; a code the table lacks gives the English pair.
std::pair<std::string_view, std::string_view> yes_no_labels(std::string_view code);

inline constexpr std::string_view APP_VERSION = "3.6.49.2";
// The engine version the window shows; start-up replaces it with the engine's own.
extern bot::Value<std::string> BOT_VERSION;

inline constexpr int LOCK_MAX_AGE_HOURS = 4;

// The data folder and the files in it, worked out from the environment (LOCALAPPDATA,
// else the home folder) by the same rule as the engine's data folder.
struct AppPaths {
  fs::path DATA_DIR;
  fs::path LOCK_FILE;
  fs::path CONFIG_FILE;
  fs::path PNL_CACHE_FILE;
};
AppPaths app_paths();

// Why the data folder cannot take a new file now (missing and not creatable, read-only, full),
// found by writing and removing a small file in it; nullopt when it can.
std::optional<std::string> data_folder_unwritable();

}  // namespace appcore
