#include "common/json.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

namespace {

// Builds the document as the library's own parser does, except for objects: their members
// are gathered first and the object is made at its end with room for exactly those. The
// library's parser grows each object one member at a time, and its members cannot be moved,
// so every growth copies them all and leaves up to twice the room: for a history of tens of
// thousands of records, much of its size.
class DocumentBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // `keep` (optional): the members kept of the objects `depth` levels down.
  explicit DocumentBuilder(int depth = -1, const MemberFilter* keep = nullptr) : depth_(depth), keep_(keep) {}
  // The elements of a top-level list go to `each` rather than into the list.
  void hand_elements_to(const std::function<void(json&&)>* each) { each_ = each; }

  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool v) { return scalar(json(v)); }
  bool number_integer(number_integer_t v) { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) { return scalar(json(v)); }
  // Copied, not taken: a copy has exactly its length, and the parser's buffer keeps its room.
  bool string(string_t& v) { return scalar(json(v)); }
  bool binary(binary_t& v) { return scalar(json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    if (skipped()) return true;
    stack_.push_back(Frame{true, {}, {}, {}});
    return true;
  }
  bool key(string_t& k) {
    if (skipping_) return true;
    skip_next_ = keep_ && static_cast<int>(stack_.size()) - 1 == depth_ && !(*keep_)(k);
    stack_.back().key = k;
    return true;
  }
  bool end_object() {
    if (skipping_) {
      --skipping_;
      return true;
    }
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    json obj(json::value_t::object);
    auto& members = obj.get_ref<json::object_t&>();
    members.reserve(f.members.size());
    for (auto& [k, v] : f.members) {
      // A repeated name keeps its first place and takes the last value, as the library does.
      auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == k; });
      if (it != members.end())
        it->second = std::move(v);
      else
        members.emplace_back(std::move(k), std::move(v));
    }
    if (members.size() < members.capacity()) members.shrink_to_fit();  // only after a repeat
    return place(std::move(obj));
  }
  bool start_array(std::size_t) {
    if (skipped()) return true;
    stack_.push_back(Frame{false, json(json::value_t::array), {}, {}});
    return true;
  }
  bool end_array() {
    if (skipping_) {
      --skipping_;
      return true;
    }
    json arr = std::move(stack_.back().array);
    stack_.pop_back();
    return place(std::move(arr));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  json& result() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool object;
    json array;
    std::vector<std::pair<std::string, json>> members;
    std::string key;
  };

  // Whether the value that begins now is left out: inside a left-out value, or the value of a
  // refused member. A container that begins counts one more level to leave out.
  bool starts_skipped() {
    if (!skipping_ && !skip_next_) return false;
    skip_next_ = false;
    return true;
  }
  bool skipped() {
    if (!starts_skipped()) return false;
    ++skipping_;
    return true;
  }
  bool scalar(json v) { return starts_skipped() || place(std::move(v)); }

  bool place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (Frame& top = stack_.back(); top.object) {
      top.members.emplace_back(std::move(top.key), std::move(v));
    } else if (each_ && stack_.size() == 1) {
      (*each_)(std::move(v));
    } else {
      top.array.get_ref<json::array_t&>().push_back(std::move(v));
    }
    return true;
  }

  int depth_;
  const MemberFilter* keep_;
  const std::function<void(json&&)>* each_ = nullptr;
  bool skip_next_ = false;  // the value of a refused member comes next
  int skipping_ = 0;        // levels inside a left-out value
  std::vector<Frame> stack_;
  json root_;
  std::string error_;
};

// The document in `text`; false, with the parser's message in `error`, when it is not JSON.
bool build_document(std::string_view text, json& out, std::string& error, int depth = -1,
                    const MemberFilter* keep = nullptr) {
  DocumentBuilder b(depth, keep);
  if (!json::sax_parse(text.begin(), text.end(), &b)) {
    error = b.error();
    return false;
  }
  out = std::move(b.result());
  return true;
}

}  // namespace

json parse_json_or_throw(std::string_view text) {
  if (!json_depth_within(text))
    throw std::runtime_error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  json j;
  std::string error;
  if (!build_document(text, j, error)) throw std::runtime_error(error);
  return j;
}

bool has_byte_order_mark(std::string_view text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

std::optional<json> parse_json(std::string_view text) {
  if (has_byte_order_mark(text)) return std::nullopt;
  if (!json_depth_within(text)) return std::nullopt;
  json j;
  std::string error;
  if (!build_document(text, j, error)) return std::nullopt;
  return j;
}

std::optional<json> parse_json_keeping(std::string_view text, int depth, const MemberFilter& keep) {
  if (has_byte_order_mark(text) || !json_depth_within(text)) return std::nullopt;
  json j;
  std::string error;
  if (!build_document(text, j, error, depth, &keep)) return std::nullopt;
  return j;
}

bool parse_json_list_each(std::string_view text, const MemberFilter& keep, const std::function<void(json&&)>& each) {
  if (has_byte_order_mark(text) || !json_depth_within(text)) return false;
  DocumentBuilder b(1, &keep);
  b.hand_elements_to(&each);
  return json::sax_parse(text.begin(), text.end(), &b) && b.result().is_array();
}

bool json_readable(std::string_view text) {
  return !has_byte_order_mark(text) && json_depth_within(text) && json::accept(text.begin(), text.end());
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

}  // namespace common
