#include "common/json.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "common/clock.h"
#include "common/isotime.h"
#include "common/numbers.h"

namespace common {

std::string dump_json(const json& j, bool ascii, int indent) {
  return j.dump(indent, ' ', ascii, json::error_handler_t::replace);
}

bool json_depth_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return true;
}

json parse_json_or_throw(std::string_view text) {
  if (!json_depth_within(text))
    throw std::runtime_error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& ex) {
    throw std::runtime_error(ex.what());
  }
}

std::optional<json> parse_json(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return std::nullopt;
  if (!json_depth_within(text)) return std::nullopt;
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

JsonRead read_json_file(const fs::path& p) {
  JsonRead r;
  std::error_code ec;
  if (!fs::exists(p, ec)) {
    r.status = ReadStatus::missing;
    return r;
  }
  auto text = read_file(p);
  if (!text) {
    r.status = ReadStatus::unreadable;
    r.error = "cannot read " + p.filename().string();
    return r;
  }
  if (!json_depth_within(*text)) {
    r.status = ReadStatus::invalid;
    r.error = p.filename().string() + " is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return r;
  }
  auto j = parse_json(*text);
  if (!j) {
    r.status = ReadStatus::invalid;
    r.error = "invalid JSON in " + p.filename().string();
    return r;
  }
  r.status = ReadStatus::ok;
  r.value = std::move(*j);
  return r;
}

namespace {
std::mutex g_rename_mu;
RenameFn g_rename_hook;
std::atomic<unsigned long> g_temp_counter{0};
}  // namespace

void set_rename_hook(RenameFn fn) {
  std::lock_guard lk(g_rename_mu);
  g_rename_hook = std::move(fn);
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  RenameFn hook;
  {
    std::lock_guard lk(g_rename_mu);
    hook = g_rename_hook;
  }
  if (hook) return hook(from, to);
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

fs::path unique_temp_path(const fs::path& target, std::string_view prefix, std::string_view suffix) {
  std::string name = std::string(prefix) + std::to_string(::getpid()) + "." +
                     std::to_string(g_temp_counter.fetch_add(1) + 1) + std::string(suffix);
  return target.parent_path() / name;
}

std::error_code write_file_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& opt) {
  std::error_code ec;
  fs::path dir = target.parent_path();
  if (!dir.empty()) fs::create_directories(dir, ec);
  if (ec) return ec;
  std::string prefix = opt.temp_prefix;
  if (prefix.empty()) {
    // built step by step: GCC 12 warns falsely on the chained operator+ at -O2
    prefix = ".";
    prefix += target.filename().string();
    prefix += ".";
  }
  fs::path tmp = unique_temp_path(target, prefix, opt.temp_suffix);
  {
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return std::error_code(errno, std::generic_category());
    size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    int err = (n != bytes.size()) ? (errno ? errno : EIO) : 0;
    if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    if (err) {
      fs::remove(tmp, ec);
      return std::error_code(err, std::generic_category());
    }
  }
  if (opt.before_rename) opt.before_rename();
  std::error_code rec;
  for (int attempt = 1; attempt <= std::max(1, opt.rename_tries); ++attempt) {
    rec = rename_path(tmp, target);
    if (!rec) return {};
    if (attempt < opt.rename_tries) clock().sleep_seconds(opt.rename_pause_s);
  }
  fs::remove(tmp, ec);
  return rec;
}

std::error_code write_json_atomic(const fs::path& target, const json& j, bool ascii, const WriteOptions& opt) {
  return write_file_atomic(target, dump_json(j, ascii), opt);
}

std::optional<fs::path> move_aside_corrupt(const fs::path& p) {
  std::string stamp = format_local(clock().now(), "%Y%m%d_%H%M%S");
  fs::path dest = p.parent_path() / (p.stem().string() + ".corrupt_" + stamp + p.extension().string());
  std::error_code ec;
  for (int i = 1; fs::exists(dest, ec) && i < 1000; ++i) {
    dest = p.parent_path() /
           (p.stem().string() + ".corrupt_" + stamp + "_" + std::to_string(i) + p.extension().string());
  }
  ec = rename_path(p, dest);
  if (ec) return std::nullopt;
  return dest;
}

namespace {
[[noreturn]] void throw_not_a_number(std::string_view key, const json& v) {
  throw std::invalid_argument(std::string(key) + " is not a number: " + v.dump());
}

// A number read from outside that no amount of this program can be is a damaged value.
double usable_or_throw(std::string_view key, double d, const json& v) {
  if (!is_usable_number(d)) throw std::invalid_argument(std::string(key) + " is out of range: " + v.dump());
  return d;
}
}  // namespace

double json_number(const json& obj, std::string_view key, double fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  std::optional<double> d;
  if (it->is_number()) d = it->get<double>();
  if (it->is_string()) d = parse_double(it->get_ref<const std::string&>());
  return d && is_usable_number(*d) ? *d : fallback;
}

double json_amount(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0.0;
  if (it->is_number()) return usable_or_throw(key, it->get<double>(), *it);
  if (it->is_string()) {
    if (auto d = parse_double(it->get_ref<const std::string&>())) return usable_or_throw(key, *d, *it);
  }
  throw_not_a_number(key, *it);
}

double json_number_strict(const json& obj, std::string_view key, double fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (it->is_number()) return usable_or_throw(key, it->get<double>(), *it);
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_string()) {
    if (auto d = parse_double(it->get_ref<const std::string&>())) return usable_or_throw(key, *d, *it);
  }
  throw_not_a_number(key, *it);
}

json volume_json(double v) {
  if (is_whole(v)) return static_cast<long long>(v);
  return v;
}

std::string json_text(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string json_string(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

DataFileRead read_data_file(const fs::path& p, json::value_t kind) {
  DataFileRead out;
  JsonRead r = read_json_file(p);
  if (r.status == ReadStatus::missing) return out;
  if (r.status == ReadStatus::ok && r.value.type() == kind) {
    out.value = std::move(r.value);
    return out;
  }
  out.error = r.status == ReadStatus::ok
                  ? p.filename().string() + (kind == json::value_t::array ? " does not contain a list"
                                                                           : " does not contain an object")
                  : r.error;
  out.kept_as = move_aside_corrupt(p);
  out.stuck = !out.kept_as;
  return out;
}

}  // namespace common
