#include "bot/core/credentials.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "common/data_file.h"
#include "common/threads.h"
#include "platform/paths.h"
#include "platform/protect.h"

namespace bot {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Returns the length of the sequence at `i`, 0 when it is not valid.
size_t utf8_seq(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool valid_utf8(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_seq(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The characters that count as white space in a key value or a ".env" line (ASCII and
// Unicode spaces alike: a key pasted with a no-break space still trims clean).
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims white space at both ends of valid UTF-8 text.
std::string trim(std::string_view s) {
  size_t begin = s.size(), end = 0;
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_seq(s, i, cp);
    if (n == 0) n = 1, cp = 0xFFFD;
    if (!is_space(cp)) {
      if (begin == s.size()) begin = i;
      end = i + n;
    }
    i += n;
  }
  if (begin >= end) return {};
  return std::string(s.substr(begin, end - begin));
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string read_bytes(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + p.filename().string() + ": " + error_text(errno));
  std::string out;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
  std::fclose(f);
  if (err) throw std::runtime_error("cannot read " + p.filename().string() + ": " + error_text(err));
  return out;
}

// Key files: owner-only from the first byte, and on disk before the write counts as done.
common::WriteOptions key_file_options() {
  common::WriteOptions opt;
  opt.owner_only = true;
  opt.flush_to_disk = true;
  return opt;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Lines split at LF, CR LF or CR; a final line break does not start another line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// A member of a key record: missing, null, false, 0 and empty texts, lists and maps read as
// the empty text; a text is trimmed; any other value is an error.
std::string key_member(const json& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end()) return {};
  const json& v = *it;
  auto wrong = [&]() -> std::runtime_error { return std::runtime_error(std::string(name) + " has the wrong type"); };
  switch (v.type()) {
    case json::value_t::null: return {};
    case json::value_t::boolean:
      if (v.get<bool>()) throw wrong();
      return {};
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      if (v.get<double>() != 0.0) throw wrong();
      return {};
    case json::value_t::string: return trim(v.get_ref<const std::string&>());
    case json::value_t::array:
    case json::value_t::object:
      if (!v.empty()) throw wrong();
      return {};
    default: throw wrong();
  }
}

// Rewrites one ".env" without its MEXC key lines, or deletes it when nothing else is left.
// Throws on any failure.
void strip_env_file(const fs::path& p) {
  std::error_code ec;
  bool exists = fs::exists(p, ec);
  if (ec) throw std::system_error(ec);
  if (!exists) return;
  std::string text = read_bytes(p);
  if (!valid_utf8(text)) throw std::runtime_error(".env is not UTF-8 text");
  // A byte-order mark must not shield the first line from the key test.
  bool bom = starts_with(text, kBom);
  if (bom) text.erase(0, kBom.size());

  std::vector<std::string> kept;
  bool has_content = false;
  for (auto& line : split_lines(text)) {
    if (starts_with(line, "API_KEY=") || starts_with(line, "API_SECRET=")) continue;
    if (!is_blank(line)) has_content = true;
    kept.push_back(std::move(line));
  }
  if (!has_content) {
    fs::remove(p);
    return;
  }
  std::string out = bom ? std::string(kBom) : std::string();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += "\r\n";
    out += kept[i];
  }
  // The rewrite keeps the user's access rights, from its first byte on.
  common::WriteOptions opt;
  opt.keep_mode = true;
  if (auto wec = common::write_file_atomic(p, out, opt)) throw std::system_error(wec);
}

std::mutex g_env_mu;
std::optional<fs::path> g_env_folder;

}  // namespace

std::string _dpapi_encrypt(std::string_view plaintext) { return platform::protect_data(plaintext); }

std::string _dpapi_decrypt(std::string_view ciphertext) {
  std::string out = platform::unprotect_data(ciphertext);
  if (!valid_utf8(out)) throw std::runtime_error("unprotected data is not UTF-8 text");
  return out;
}

namespace {

bool is_plain_form(std::string_view raw) {
  size_t first = raw.find_first_not_of(" \t\n\r\v\f");
  return first != std::string::npos && raw[first] == '{';
}

// Replaces the plain file `p`, read as `plain`, by the sealed form of the same bytes. Leaves the
// file alone when it changed since it was read (a save in between wins). Throws on failure.
void seal_in_place(const fs::path& p, const std::string& plain) {
  const std::string sealed = _dpapi_encrypt(plain);
  common::WriteOptions opt = key_file_options();
  opt.temp_suffix = ".seal";
  std::exception_ptr read_failure;
  opt.before_rename = [&]() -> std::error_code {
    try {
      if (read_bytes(p) != plain) return std::make_error_code(std::errc::operation_canceled);
    } catch (...) {
      read_failure = std::current_exception();
      return std::make_error_code(std::errc::io_error);
    }
    return {};
  };
  std::error_code ec = common::write_file_atomic(p, sealed, opt);
  if (read_failure) std::rethrow_exception(read_failure);
  if (ec == std::errc::operation_canceled) return;  // changed since it was read: a save in between wins
  if (ec) throw std::runtime_error("cannot replace " + p.filename().string() + ": " + ec.message());
}

}  // namespace

common::json read_key_file(const fs::path& p) {
  std::string raw = read_bytes(p);
  const bool plain = is_plain_form(raw);
  std::string text;
  if (plain) {
    if (!valid_utf8(raw)) throw std::runtime_error("not UTF-8 text");
    text = raw;
  } else {
    text = _dpapi_decrypt(raw);
  }
  auto j = common::parse_json(text);
  if (!j) throw std::runtime_error("invalid JSON");
  if (!j->is_object()) throw std::runtime_error("not a JSON object");
  if (plain) {
    // A plain secret lies open on disk and would travel into every backup: seal it now.
    try {
      seal_in_place(p, raw);
    } catch (...) {
      log("⚠️  Could not seal " + p.filename().string() + ": " + common::exception_message(std::current_exception()),
          "warning");
    }
  }
  return std::move(*j);
}

bool key_file_is_sealed(const fs::path& p) {
  try {
    std::string raw = read_bytes(p);
    if (!is_plain_form(raw)) return true;
    read_key_file(p);  // seals a readable record
    return !is_plain_form(read_bytes(p));
  } catch (...) {
    return false;
  }
}

bool load_api_credentials() {
  try {
    fs::path p = E().CREDENTIALS_FILE;
    std::error_code ec;
    if (!fs::exists(p, ec)) return false;
    std::string text = _dpapi_decrypt(read_bytes(p));
    size_t lf = text.find('\n');
    if (lf == std::string::npos) throw std::runtime_error("no line feed between key and secret");
    E().API_KEYS = ApiKeyPair{text.substr(0, lf), text.substr(lf + 1)};
    return true;
  } catch (...) {
    log("⚠️  Failed to load API credentials (falling back to .env): " +
            common::exception_message(std::current_exception()),
        "warning");
    return false;
  }
}

bool load_mexc_credentials() {
  try {
    fs::path p = E().MEXC_KEYS_FILE;
    std::error_code ec;
    if (!fs::exists(p, ec)) return false;
    json record = read_key_file(p);
    std::string key = key_member(record, "api_key");
    std::string secret = key_member(record, "api_secret");
    if (key.empty() || secret.empty()) return false;
    E().API_KEYS = ApiKeyPair{std::move(key), std::move(secret)};
    return true;
  } catch (...) {
    log("⚠️  Kon mexc_keys.json niet lezen: " + common::exception_message(std::current_exception()), "warning");
    return false;
  }
}

bool save_mexc_credentials(const std::string& new_api_key, const std::string& new_api_secret) {
  try {
    // The dump below would otherwise replace or report the offending bytes.
    if (!valid_utf8(new_api_key) || !valid_utf8(new_api_secret))
      throw std::runtime_error("key or secret is not UTF-8 text");
    std::string text = "{\"api_key\": " + json(new_api_key).dump(-1, ' ', true) +
                       ", \"api_secret\": " + json(new_api_secret).dump(-1, ' ', true) + "}";
    std::string blob = _dpapi_encrypt(text);
    fs::path target = E().MEXC_KEYS_FILE;
    if (auto ec = common::write_file_atomic(target, blob, key_file_options()))
      throw std::runtime_error("cannot replace " + target.filename().string() + ": " + ec.message());
    E().API_KEYS = ApiKeyPair{new_api_key, new_api_secret};
  } catch (...) {
    log("⚠️  Failed to save MEXC credentials: " + common::exception_message(std::current_exception()), "warning");
    return false;
  }
  _cleanup_legacy_mexc_stores();
  return true;
}

void _cleanup_legacy_mexc_stores() {
  try {
    fs::path dat = E().CREDENTIALS_FILE;
    std::error_code ec;
    if (fs::exists(dat, ec) && !fs::is_directory(dat, ec)) fs::remove(dat, ec);
  } catch (...) {
  }
  // The engine is built into the executable, so its folder is the only candidate.
  try {
    strip_env_file(legacy_env_folder() / ".env");
  } catch (...) {
  }
}

void run_key_startup_sequence() {
  try {
    Engine& e = E();
    e.API_KEYS = ApiKeyPair{};
    load_api_credentials();
    if (load_mexc_credentials()) return;
    ApiKeyPair keys = e.API_KEYS.get();
    if (keys.key.empty() || keys.secret.empty()) return;
    std::error_code ec;
    bool exists = fs::exists(e.MEXC_KEYS_FILE, ec);
    if (ec || exists) return;  // an unreadable key file is never replaced at start
    if (save_mexc_credentials(keys.key, keys.secret))
      log("🔑 MEXC-sleutels overgezet naar mexc_keys.json (oude .env/credentials.dat opgeruimd) — één bron per "
          "broker.",
          "info");
  } catch (...) {
  }
}

fs::path legacy_env_folder() {
  {
    std::lock_guard lk(g_env_mu);
    if (g_env_folder) return *g_env_folder;
  }
  return platform::program_dir();
}

namespace testing {
void set_legacy_env_folder(std::optional<fs::path> dir) {
  std::lock_guard lk(g_env_mu);
  g_env_folder = std::move(dir);
}
}  // namespace testing

}  // namespace bot
