#pragma once
// Reading values out of exchange replies. A reply is outside input: any field may be
// missing, null, of the wrong type or absurd, and none of that may crash a caller.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace bot {

using json = common::json;

// The engine's symbol form, "<COIN>_<QUOTE>": [A-Z0-9]+ "_" [A-Z]+. Symbols name files and
// folders further on, so nothing else crosses the exchange boundary.
bool is_canonical_symbol(std::string_view s);

// A reply number: a JSON number, or a text holding one (surrounding blanks allowed).
// Booleans, null, other texts, lists, objects, non-finite values and values beyond
// +-kMaxUsableMagnitude give nullopt.
std::optional<double> reply_number(const json& v);

// The member `key` of an object as a number: `fallback` when the member is absent,
// nullopt when it is present but not a number.
std::optional<double> member_number(const json& obj, std::string_view key, double fallback);

// The symbol member of a reply element when it is a canonical symbol, else empty.
std::string reply_symbol(const json& item, std::string_view key = "symbol");

// The list under "data" of a MEXC reply. A failed request (no "data") gives an empty list
// silently, since the REST layer logged the failure; a reply of any other unusable shape
// gives an empty list and the warning "⚠️  <what>: unusable reply (<why>)".
std::vector<json> reply_data_list(json reply, std::string_view what);

}  // namespace bot
