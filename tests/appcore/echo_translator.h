/*
 * Stands in for the real translations: t() appends the values to the key in the order given, tr()
 * returns its source unchanged, and the language queries give fixed answers whatever code is
 * asked. It keeps no state, so set_language has no effect.
 */
#pragma once
// A translator that shows a key with its named values, "key{name=value}...", so a test sees
// both exactly.
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"

namespace appcore_test {

class EchoTranslator final : public i18n::Translator {
 public:
  std::string t(std::string_view key, const i18n::Values& values) const override {
    std::string out(key);
    // A value that format_value cannot turn into text shows as "?", so it stays visible.
    for (const auto& v : values)
      out += "{" + std::string(v.name) + "=" + i18n::format_value(v.value, "").value_or("?") + "}";
    return out;
  }
  std::string tr(std::string_view src) const override { return std::string(src); }
  void set_language(std::string_view) override {}
  std::string get_language() const override { return "en"; }
  std::vector<i18n::Language> available() const override { return {}; }
  std::string name_to_code(std::string_view) const override { return "en"; }
  std::string code_to_name(std::string_view) const override { return "English"; }
  std::string flag_path(std::string_view) const override { return ""; }
  bool is_rtl(std::string_view) const override { return false; }
};

}  // namespace appcore_test
