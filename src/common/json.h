#pragma once
// JSON text: writing, depth-checked parsing and tolerant reading of values. Data files are
// read and written through common/data_file.h.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
// Which members of an object a filtered parse keeps, by name.
using MemberFilter = std::function<bool(const std::string&)>;
// parse_json, leaving out the members, with all they hold, of the objects `depth` levels down
// (the top value is level 0) whose name `keep` refuses: a long list of records stays small
// when only a few of their members are read.
std::optional<json> parse_json_keeping(std::string_view text, int depth, const MemberFilter& keep);
// parse_json_keeping(text, 1, keep) of a list that hands each element to `each` as soon as it
// is read instead of keeping it: a long list is never whole in memory. False when the text is
// not JSON, nested too deep or no list; elements may have been handed by then.
bool parse_json_list_each(std::string_view text, const MemberFilter& keep, const std::function<void(json&&)>& each);
// Whether `text` begins with a UTF-8 byte-order mark (refused: nlohmann would skip it silently).
bool has_byte_order_mark(std::string_view text);
// Whether parse_json would read `text`, without building the document.
bool json_readable(std::string_view text);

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

}  // namespace common
