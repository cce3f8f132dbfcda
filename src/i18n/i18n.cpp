/*
 * Looks up interface texts and help texts for the active language and holds the translator the
 * program shares. The free functions at the end forward to that translator, which translator()
 * makes on first use and install() replaces. Layer reads a language's file when it is first needed
 * and keeps the table, under one mutex that also guards the active language. A lookup that finds
 * nothing falls back: t to English and then to the key, tr to the source text, an unknown language
 * code to English.
 */
#include "i18n/i18n.h"

#include <algorithm>
#include <atomic>

#include "common/data_file.h"
#include "common/json.h"
#include "platform/paths.h"

namespace i18n {

namespace {

const Language* find_code(std::string_view code) {
  auto it = std::find_if(LANGUAGES.begin(), LANGUAGES.end(), [&](const Language& l) { return l.code == code; });
  return it == LANGUAGES.end() ? nullptr : &*it;
}

fs::path absolute_or_same(const fs::path& p) {
  std::error_code ec;
  // An absolute path keeps pointing at the same folder when the working directory changes; if the
  // call reports an error, the path is used as given.
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

// A file that is missing, unreadable, not JSON (a byte-order mark included) or not an
// object gives an empty table. Entries whose value is not a text count as absent.
Table read_table(const fs::path& file) {
  Table table;
  auto r = common::read_json_file(file);
  if (r.status != common::ReadStatus::ok || !r.value.is_object()) return table;
  for (auto it = r.value.begin(); it != r.value.end(); ++it) {
    if (it.value().is_string()) table[it.key()] = it.value().get<std::string>();
  }
  return table;
}

}  // namespace

fs::path lang_dir() { return absolute_or_same(platform::program_dir() / "lang"); }
fs::path flag_dir() { return absolute_or_same(platform::program_dir() / "flags"); }

Layer::Layer(fs::path lang_folder, fs::path flag_folder)
    : lang_dir_(absolute_or_same(lang_folder)), flag_dir_(absolute_or_same(flag_folder)) {
  _load(DEFAULT_LANG);
}

// Expects mu_ to be held: the mutex is not recursive, so the methods here lock it first and then
// call this.
TablePtr Layer::load_locked(std::string_view code, bool help) const {
  auto& map = help ? help_ : cache_;
  if (auto it = map.find(code); it != map.end()) return it->second;
  std::string name = help ? "help." + std::string(code) + ".json" : std::string(code) + ".json";
  // The code becomes part of a file name: anything that is not a plain code reads nothing.
  bool plain = !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  // Read under the lock, so two threads asking for the same code cannot both read the file.
  auto table = std::make_shared<const Table>(plain ? read_table(lang_dir_ / name) : Table{});
  map.emplace(std::string(code), table);
  return table;
}

TablePtr Layer::_load(std::string_view code) const {
  std::lock_guard lk(mu_);
  return load_locked(code, false);
}

TablePtr Layer::_load_help(std::string_view code) const {
  std::lock_guard lk(mu_);
  return load_locked(code, true);
}

std::string Layer::t(std::string_view key, const Values& values) const {
  std::string text;
  {
    std::lock_guard lk(mu_);
    TablePtr active = load_locked(current_, false);
    if (auto it = active->find(key); it != active->end()) {
      text = it->second;
    } else {
      TablePtr english = load_locked(DEFAULT_LANG, false);
      auto en = english->find(key);
      text = en != english->end() ? en->second : std::string(key);
    }
  }
  // Without values the text is returned as stored, so a doubled brace stays doubled.
  if (values.empty()) return text;
  try {
    // A field that cannot be filled gives nullopt, which also leads to the unfilled text below;
    // fill_fields works on a view and leaves it intact.
    if (auto filled = fill_fields(text, values)) return std::move(*filled);
  } catch (...) {
    // Out of memory while filling: the unfilled text is still worth showing.
  }
  return text;
}

std::string Layer::tr(std::string_view src) const {
  std::lock_guard lk(mu_);
  // The source texts are the keys themselves, so no help file is read for this language.
  if (current_ == SOURCE_LANG) return std::string(src);
  TablePtr help = load_locked(current_, true);
  auto it = help->find(src);
  return it != help->end() ? it->second : std::string(src);
}

void Layer::set_language(std::string_view code) {
  const Language* entry = find_code(code);
  std::string_view chosen = entry ? entry->code : DEFAULT_LANG;
  std::lock_guard lk(mu_);
  current_ = std::string(chosen);
  // Reads the file now, so the first lookup after the switch finds the table ready.
  load_locked(current_, false);
}

std::string Layer::get_language() const {
  std::lock_guard lk(mu_);
  return current_;
}

std::vector<Language> Layer::available() const { return {LANGUAGES.begin(), LANGUAGES.end()}; }

std::string Layer::name_to_code(std::string_view name) const {
  auto it = std::find_if(LANGUAGES.begin(), LANGUAGES.end(), [&](const Language& l) { return l.name == name; });
  return std::string(it == LANGUAGES.end() ? DEFAULT_LANG : it->code);
}

std::string Layer::code_to_name(std::string_view code) const {
  const Language* entry = find_code(code);
  return entry ? std::string(entry->name) : "English";
}

std::string Layer::flag_path(std::string_view code) const {
  std::string active;
  if (code.empty()) {
    // code is only a view, so active must hold the string for the rest of the method. get_language
    // takes and releases mu_ itself.
    active = get_language();
    code = active;
  }
  const Language* entry = find_code(code);
  return entry ? (flag_dir_ / entry->flag).string() : "";
}

bool Layer::is_rtl(std::string_view code) const {
  std::string active;
  if (code.empty()) {
    active = get_language();
    code = active;
  }
  // Asks this list and not the manifest, so "he" is true although LANGUAGES lacks it.
  return std::find(RTL_LANGS.begin(), RTL_LANGS.end(), code) != RTL_LANGS.end();
}

// ---------------------------------------------------------------------------------------

namespace {

std::atomic<std::shared_ptr<Translator>>& slot() {
  static std::atomic<std::shared_ptr<Translator>> s;
  return s;
}

}  // namespace

std::shared_ptr<Translator> translator() {
  auto current = slot().load();
  if (current) return current;
  // First use without setup(): make the layer beside the program, once.
  std::shared_ptr<Translator> made;
  try {
    made = std::make_shared<Layer>();
  } catch (...) {
    made = std::make_shared<I18nFallback>();
  }
  std::shared_ptr<Translator> expected;
  // When two threads get here together, one exchange succeeds; for the other, expected receives
  // the translator already in the slot and its own is dropped. Both then return the same object.
  if (slot().compare_exchange_strong(expected, made)) return made;
  return expected;
}

void install(std::shared_ptr<Translator> tr) {
  if (!tr) tr = std::make_shared<I18nFallback>();
  slot().store(std::move(tr));
}

bool setup() noexcept {
  try {
    install(std::make_shared<Layer>());
    return true;
  } catch (...) {
  }
  try {
    install(std::make_shared<I18nFallback>());
  } catch (...) {
  }
  return false;
}

void use_folders(const fs::path& lang_folder, const fs::path& flag_folder) {
  // A new Layer starts in English, so a language chosen before has to be set again.
  install(std::make_shared<Layer>(lang_folder, flag_folder));
}

// The shared_ptr from translator() lives for the whole call, so an install() meanwhile cannot
// destroy the object in use.
std::string t(std::string_view key, const Values& values) { return translator()->t(key, values); }
std::string tr(std::string_view src) { return translator()->tr(src); }
void set_language(std::string_view code) { translator()->set_language(code); }
std::string get_language() { return translator()->get_language(); }
std::vector<Language> available() { return translator()->available(); }
std::string name_to_code(std::string_view name) { return translator()->name_to_code(name); }
std::string code_to_name(std::string_view code) { return translator()->code_to_name(code); }
std::string flag_path(std::string_view code) { return translator()->flag_path(code); }
bool is_rtl(std::string_view code) { return translator()->is_rtl(code); }

}  // namespace i18n
