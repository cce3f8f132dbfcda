#include "appcore/equity_cache.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bot/core/engine.h"
#include "common/clock.h"
#include "common/data_file.h"

namespace appcore {

namespace {

// Builds the document while reading, dropping every key of a snapshot but the two the views
// read (`ts`, `equity`): that halves the memory of a long history. nlohmann's own filtering
// parser scans the whole list after each snapshot, which takes seconds for 100,000 of them.
class SnapshotReader : public nlohmann::json_sax<json> {
 public:
  json root;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (skipping_) return true;
    // A key of a snapshot (an object inside the top list) that the views never read.
    skip_next_ = stack_.size() == 2 && k != "ts" && k != "equity";
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<json*> stack_;
  std::string key_;
  bool skip_next_ = false;  // the value after a dropped key
  int skipping_ = 0;        // depth inside a dropped structured value

  json* place(json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(json&& v) {
    if (skipping_) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    place(std::move(v));
    return true;
  }
  bool open(json&& v) {
    if (skipping_ || skip_next_) {
      skip_next_ = false;
      ++skipping_;
      return true;
    }
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    if (skipping_) {
      --skipping_;
      return true;
    }
    if (!stack_.empty()) stack_.pop_back();
    return true;
  }
};

// The snapshots of the file, each with only `ts` and `equity`. Nullopt when the file cannot
// be read as JSON.
std::optional<json> read_snapshots(const std::filesystem::path& p) {
  const common::TextRead t = common::read_text_file(p);
  if (t.status != common::ReadStatus::ok) return std::nullopt;
  const std::string& text = t.text;
  if (common::has_byte_order_mark(text) || !common::json_depth_within(text)) return std::nullopt;
  SnapshotReader reader;
  if (!json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return std::move(reader.root);
}

}  // namespace

EquityHistoryCache::EquityHistoryCache(std::function<std::filesystem::path()> path)
    : path_(std::move(path)) {}

EquityList EquityHistoryCache::load(double max_age_sec) {
  std::lock_guard lk(mu_);
  const double now = common::clock().epoch();
  if (data_ && now - loaded_at_ < max_age_sec) return data_;
  try {
    const std::filesystem::path p = path_();
    std::error_code e1, e2;
    const auto size = std::filesystem::file_size(p, e1);
    const auto mtime = std::filesystem::last_write_time(p, e2);
    const bool stamped = !e1 && !e2;
    if (data_ && stamped && size == size_ && mtime == mtime_) {
      loaded_at_ = now;
      return data_;
    }
    auto r = read_snapshots(p);
    if (r && r->is_array()) {
      data_ = std::make_shared<const json>(std::move(*r));
      loaded_at_ = now;
      size_ = stamped ? size : 0;
      mtime_ = stamped ? mtime : std::filesystem::file_time_type{};
      return data_;
    }
  } catch (...) {
  }
  // No good read now: the last good list still serves, and the next call tries again.
  if (data_ && !data_->empty()) return data_;
  return std::make_shared<const json>(json::array());
}

EquityHistoryCache& eq_history_cache() {
  static EquityHistoryCache cache([] { return bot::E().EQUITY_HISTORY_FILE; });
  return cache;
}

EquityList _load_equity_history_cached(double max_age_sec) { return eq_history_cache().load(max_age_sec); }

}  // namespace appcore
