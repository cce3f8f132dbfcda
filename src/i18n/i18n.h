#pragma once
// Translation of the window's texts. Interface texts are looked up by a flat dotted key
// ("tab.settings") in the active language, then in English, else the key itself shows.
// Help texts are looked up by their Dutch source text. The texts live in "lang/<code>.json"
// and "lang/help.<code>.json" beside the program, the flag images in "flags".
//
// Every operation may be called from any thread. None reports a failure to its caller:
// a missing or damaged file only means that the lookups fall back.
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "i18n/fields.h"

namespace i18n {

namespace fs = std::filesystem;

struct Language {
  std::string_view code;  // language code
  std::string_view name;  // the language's own name for itself
  std::string_view flag;  // image file in the flags folder
  bool operator==(const Language&) const = default;
};

// The manifest. Adding a language takes a row here, its two files in lang/ and its flag.
inline constexpr std::array<Language, 20> LANGUAGES{{
    {"en", "English", "gb.png"},
    {"nl", "Nederlands", "nl.png"},
    {"de", "Deutsch", "de.png"},
    {"fr", "Français", "fr.png"},
    {"zh", "中文", "cn.png"},
    {"es", "Español", "es.png"},
    {"pl", "Polski", "pl.png"},
    {"ar", "العربية", "sa.png"},
    {"tr", "Türkçe", "tr.png"},
    {"hi", "हिन्दी", "in.png"},
    {"ko", "한국어", "kr.png"},
    {"id", "Bahasa Indonesia", "id.png"},
    {"it", "Italiano", "it.png"},
    {"ja", "日本語", "jp.png"},
    {"pt", "Português", "br.png"},
    {"ru", "Русский", "ru.png"},
    {"th", "ไทย", "th.png"},
    {"tl", "Filipino", "ph.png"},
    {"ur", "اردو", "pk.png"},
    {"vi", "Tiếng Việt", "vn.png"},
}};

inline constexpr std::string_view DEFAULT_LANG = "en";
// The help texts are written in this language; its texts are the keys of the help files.
inline constexpr std::string_view SOURCE_LANG = "nl";
// Written right to left. "fa" and "he" have no manifest entry.
inline constexpr std::array<std::string_view, 4> RTL_LANGS{"ar", "fa", "ur", "he"};

// program_dir() / "lang" and program_dir() / "flags", absolute.
fs::path lang_dir();
fs::path flag_dir();

// What the window talks to: the translation layer, or the English-only stand-in that
// start-up puts in its place when the layer cannot be set up.
class Translator {
 public:
  virtual ~Translator() = default;
  // Text of `key`; named values, when any are passed, are filled into its fields.
  virtual std::string t(std::string_view key, const Values& values = {}) const = 0;
  // The active language's version of a Dutch help text.
  virtual std::string tr(std::string_view src) const = 0;
  virtual void set_language(std::string_view code) = 0;
  virtual std::string get_language() const = 0;
  virtual std::vector<Language> available() const = 0;
  virtual std::string name_to_code(std::string_view name) const = 0;
  virtual std::string code_to_name(std::string_view code) const = 0;
  // Flags folder joined with the flag of `code` (empty: the active language); "" when no
  // entry has that code. Whether the file exists is the caller's test.
  virtual std::string flag_path(std::string_view code = {}) const = 0;
  // Whether `code` (empty: the active language) is written right to left.
  virtual bool is_rtl(std::string_view code = {}) const = 0;
};

// Key -> text (language file) or Dutch source -> translation (help file).
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using Table = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
using TablePtr = std::shared_ptr<const Table>;

class Layer final : public Translator {
 public:
  // Loads the English table; the active language is "en".
  explicit Layer(fs::path lang_folder = lang_dir(), fs::path flag_folder = flag_dir());

  std::string t(std::string_view key, const Values& values = {}) const override;
  std::string tr(std::string_view src) const override;
  void set_language(std::string_view code) override;
  std::string get_language() const override;
  std::vector<Language> available() const override;
  std::string name_to_code(std::string_view name) const override;
  std::string code_to_name(std::string_view code) const override;
  std::string flag_path(std::string_view code = {}) const override;
  bool is_rtl(std::string_view code = {}) const override;

  // The language table and the help table of `code`. Each file is read once for the
  // life of the layer; a missing or damaged file is remembered as an empty table.
  TablePtr _load(std::string_view code) const;
  TablePtr _load_help(std::string_view code) const;

  const fs::path& lang_folder() const { return lang_dir_; }
  const fs::path& flag_folder() const { return flag_dir_; }

 private:
  TablePtr load_locked(std::string_view code, bool help) const;

  fs::path lang_dir_;
  fs::path flag_dir_;
  mutable std::mutex mu_;
  std::string current_{DEFAULT_LANG};
  mutable std::unordered_map<std::string, TablePtr, TextHash, std::equal_to<>> cache_;
  mutable std::unordered_map<std::string, TablePtr, TextHash, std::equal_to<>> help_;
};

// English only, answered from constants: every key shows as itself, every help text in
// Dutch, no flags.
class I18nFallback final : public Translator {
 public:
  static constexpr Language ENGLISH_ONLY{"en", "English", ""};

  std::string t(std::string_view key, const Values& /*values*/ = {}) const override { return std::string(key); }
  std::string tr(std::string_view src) const override { return std::string(src); }
  void set_language(std::string_view) override {}
  std::string get_language() const override { return "en"; }
  std::vector<Language> available() const override { return {ENGLISH_ONLY}; }
  std::string name_to_code(std::string_view) const override { return "en"; }
  std::string code_to_name(std::string_view) const override { return "English"; }
  std::string flag_path(std::string_view = {}) const override { return ""; }
  bool is_rtl(std::string_view = {}) const override { return false; }
};

// The translator the program uses. Until setup() or install() runs it is a Layer on the
// folders beside the program, made at first use.
std::shared_ptr<Translator> translator();
void install(std::shared_ptr<Translator> tr);
// Start-up: sets up the layer beside the program, or the fallback when that fails.
// Returns false when the fallback took over.
bool setup() noexcept;
// Points the program's translator at other folders (a fresh layer, nothing cached).
void use_folders(const fs::path& lang_folder, const fs::path& flag_folder);

// Shorthands for translator()->...
std::string t(std::string_view key, const Values& values = {});
std::string tr(std::string_view src);
void set_language(std::string_view code);
std::string get_language();
std::vector<Language> available();
std::string name_to_code(std::string_view name);
std::string code_to_name(std::string_view code);
std::string flag_path(std::string_view code = {});
bool is_rtl(std::string_view code = {});

}  // namespace i18n
