#pragma once
// JSON text and crash-safe data files. Every data file of the program is written through
// write_file_atomic: a uniquely named temp file in the same folder, then a rename.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace common {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Indent 2; with `ascii` every character outside ASCII becomes a \u escape.
// Invalid UTF-8 is replaced rather than thrown on.
std::string dump_json(const json& j, bool ascii = true, int indent = 2);

// Deepest nesting of lists and objects accepted in outside text. Values are copied, compared
// and written out recursively, so a deeper document would overflow the stack later on; real
// replies and data files nest a handful of levels.
inline constexpr int kMaxJsonDepth = 256;

// True when no list or object in `text` opens more than `limit` levels deep. Brackets inside
// strings do not count. A cheap scan that builds nothing, meant to run before a parse.
bool json_depth_within(std::string_view text, int limit = kMaxJsonDepth);

// Parses text; throws std::runtime_error with the parser's message when it is not JSON, or
// nested deeper than kMaxJsonDepth (refused before anything is built).
json parse_json_or_throw(std::string_view text);

// Parses text; nullopt when it is not JSON or nested too deep. A leading UTF-8 byte-order
// mark is rejected (nlohmann would skip it silently).
std::optional<json> parse_json(std::string_view text);

// A number kept in member `key` of `obj`, where outside data may hold it as numeric text.
// A number that is not finite or lies beyond +-kMaxUsableMagnitude counts as damaged (see
// is_usable_number).
// json_number: a number or numeric text; `fallback` for anything else (missing, null, other text).
double json_number(const json& obj, std::string_view key, double fallback = 0.0);
// json_amount: 0 when missing; a number or numeric text; anything else, null too, throws
// std::invalid_argument.
double json_amount(const json& obj, std::string_view key);
// json_number_strict: `fallback` when missing or null; a number, true/false as 1/0, or numeric
// text; anything else throws std::invalid_argument.
double json_number_strict(const json& obj, std::string_view key, double fallback);

// Member `key` of `obj` as text: a string as it is, "" when missing or null, any other value
// as its JSON text.
std::string json_text(const json& obj, std::string_view key);
// An order volume as stored: a whole number stays an integer, a lot-sized one a float.
json volume_json(double v);
// Member `key` of `obj` when it is a string; "" for anything else.
std::string json_string(const json& obj, std::string_view key);

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const fs::path& p);

// Outcome of reading a JSON data file.
enum class ReadStatus { ok, missing, unreadable, invalid };
struct JsonRead {
  ReadStatus status = ReadStatus::missing;
  json value;
  std::string error;  // short description, never file content
};
JsonRead read_json_file(const fs::path& p);

struct WriteOptions {
  // Prefix of the temp file name; default "." + file name + ".".
  std::string temp_prefix;
  std::string temp_suffix = ".tmp";
  // Tries and pause between tries when the final rename is refused.
  int rename_tries = 1;
  double rename_pause_s = 0.2;
  // Runs once the temp file is complete, before the first rename (to keep a copy of the old
  // file, say).
  std::function<void()> before_rename;
};

// Writes bytes to a unique temp file beside `target` and renames it over `target`.
// The temp file is removed when anything fails. Returns the error (empty on success).
std::error_code write_file_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& opt = {});
std::error_code write_json_atomic(const fs::path& target, const json& j, bool ascii = true,
                                  const WriteOptions& opt = {});

// Moves an unreadable file aside as "<stem>.corrupt_<YYYYmmdd_HHMMSS><ext>" in the same folder.
// Returns the new path, or nullopt when the move failed.
std::optional<fs::path> move_aside_corrupt(const fs::path& p);

// A data file that must hold one kind of JSON value (an object or a list). A file that is
// unreadable, not JSON or of another kind is damaged: it is moved aside before anything may
// replace it. `value` holds the content when the file was good; `kept_as` names the copy of a
// damaged file; `stuck` says a damaged file could not be moved aside (do not overwrite it).
struct DataFileRead {
  std::optional<json> value;
  std::optional<fs::path> kept_as;
  bool stuck = false;
  std::string error;  // why the file counts as damaged, never its content
};
DataFileRead read_data_file(const fs::path& p, json::value_t kind);

// Replaceable rename, so tests can make the file system refuse a rename.
using RenameFn = std::function<std::error_code(const fs::path& from, const fs::path& to)>;
std::error_code rename_path(const fs::path& from, const fs::path& to);
void set_rename_hook(RenameFn fn);  // empty function restores the real rename

// Unique temp name in the folder of `target`.
fs::path unique_temp_path(const fs::path& target, std::string_view prefix, std::string_view suffix);

}  // namespace common
