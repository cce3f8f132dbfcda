#pragma once
// Named replacement fields of interface texts: "{name}" and "{name:format}", with "{{" and
// "}}" standing for one brace. The format follows the familiar mini-language
// [[fill]align][sign][0][width][,|_][.precision][type].
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace i18n {

// One named value. Texts, integers and floating-point numbers; a bool or a char is
// refused at compile time so that it is not shown as a number by accident.
class Value {
 public:
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t>)
  Value(T v) : v_(static_cast<long long>(v)) {}
  template <std::floating_point T>
  Value(T v) : v_(static_cast<double>(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v ? v : "")) {}
  Value(bool) = delete;
  Value(char) = delete;

  const std::variant<long long, double, std::string>& get() const { return v_; }

 private:
  std::variant<long long, double, std::string> v_;
};

struct Named {
  std::string_view name;
  Value value;
};
using Values = std::vector<Named>;

// Fills every field of `text` from `values`. nullopt when any field cannot be filled: a
// name that was not passed, an empty or numbered field, a format that does not suit the
// value or is not supported, an unbalanced brace. Values that no field uses are ignored.
std::optional<std::string> fill_fields(std::string_view text, const Values& values);

// Formats one value by a format ("" for none); nullopt when the format does not suit it.
std::optional<std::string> format_value(const Value& value, std::string_view fmt_spec);

}  // namespace i18n
