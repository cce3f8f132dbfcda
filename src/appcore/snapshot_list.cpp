/*
 * Stores snapshot records compactly: the timestamps lie end to end in one text buffer, and each
 * entry holds its equity and where its timestamp ends. Records that these fields cannot reproduce
 * exactly are also kept whole, for to_json(). Copies share one store until a write, when own()
 * makes a private one. A sorted list shares the store as well and adds only an index order.
 */
#include "appcore/snapshot_list.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "appcore/period_stats.h"

namespace appcore {

std::string_view SnapshotList::Snapshot::day() const {
  // The messages of record_day: a failed computation shows them.
  if (ts_kind == TsKind::no_object) throw std::invalid_argument("record is not an object");
  if (ts_kind == TsKind::not_text) throw std::invalid_argument("ts is not text");
  // A shorter text is returned whole, and a record without a timestamp gives an empty day.
  return ts.substr(0, 10);
}

SnapshotList::SnapshotList(const json& list) {
  if (!list.is_array()) return;
  own().entries.reserve(list.size());
  for (const json& rec : list) push_back(rec);
  shrink_to_fit();
}

SnapshotList::Store& SnapshotList::own() {
  if (!store_) store_ = std::make_shared<Store>();
  else if (store_.use_count() > 1) store_ = std::make_shared<Store>(*store_);
  return *store_;
}

void SnapshotList::push_back(const json& rec) {
  Store& st = own();
  // The end offset is set even without a timestamp, because the next entry's text starts there.
  // Texts of 10 and 8 characters end at 10 and 18.
  Entry e{std::numeric_limits<double>::quiet_NaN(), st.text.size(), TsKind::no_object};
  bool plain = false;
  if (rec.is_object()) {
    const auto ts = rec.find("ts");
    if (ts == rec.end() || ts->is_null()) {
      e.ts_kind = TsKind::none;
    } else if (ts->is_string()) {
      e.ts_kind = TsKind::text;
      st.text += ts->get_ref<const std::string&>();
      e.ts_end = st.text.size();
    } else {
      e.ts_kind = TsKind::not_text;
    }
    const auto eq = rec.find("equity");
    if (eq == rec.end()) {
      e.equity = 0.0;
    } else {
      try {
        e.equity = figure_number(*eq);
      } catch (const std::invalid_argument&) {
        // NaN: read as no number
      }
    }
    // Plain means to_json() can rebuild the record exactly: "ts" first, then a floating-point
    // equity, nothing else. An integer 100 would come back as 100.0, so such a record is kept
    // whole.
    plain = rec.size() == 2 && rec.begin().key() == "ts" && e.ts_kind == TsKind::text && eq != rec.end() &&
            eq->is_number_float() && !std::isnan(e.equity);
  }
  // Uses the index the entry is about to get, which keeps `kept` in ascending order for the binary
  // search in to_json().
  if (!plain) st.kept.emplace_back(st.entries.size(), rec);
  st.entries.push_back(e);
  // An empty order means storage order. A sorted list gets the new entry at its end and is not
  // sorted again.
  if (!order_.empty()) order_.push_back(st.entries.size() - 1);
}

void SnapshotList::shrink_to_fit() {
  if (!store_) return;
  Store& st = own();
  st.entries.shrink_to_fit();
  st.text.shrink_to_fit();
  st.kept.shrink_to_fit();
}

// `i` must be below size(). The returned timestamp is a view into the store, so it must not
// outlive it or a later push_back().
SnapshotList::Snapshot SnapshotList::operator[](size_t i) const {
  const size_t at = position(i);
  const Entry& e = store_->entries[at];
  const size_t start = at == 0 ? 0 : store_->entries[at - 1].ts_end;
  return {e.ts_kind, std::string_view(store_->text).substr(start, e.ts_end - start), e.equity};
}

SnapshotList SnapshotList::sorted_by_ts() const {
  SnapshotList out;
  if (empty()) return out;
  out.store_ = store_;
  out.order_.resize(size());
  for (size_t i = 0; i < out.order_.size(); ++i) out.order_[i] = position(i);
  auto ts_of = [this](size_t at) {
    const size_t start = at == 0 ? 0 : store_->entries[at - 1].ts_end;
    return std::string_view(store_->text).substr(start, store_->entries[at].ts_end - start);
  };
  // Compares as text, which matches time order only if the timestamps share one format. Entries
  // without a text compare as empty and come first; equal ones keep their order.
  std::stable_sort(out.order_.begin(), out.order_.end(), [&](size_t a, size_t b) { return ts_of(a) < ts_of(b); });
  return out;
}

json SnapshotList::to_json() const {
  json out = json::array();
  for (size_t i = 0; i < size(); ++i) {
    const size_t at = position(i);
    const auto& kept = store_->kept;
    auto k = std::lower_bound(kept.begin(), kept.end(), at, [](const auto& e, size_t p) { return e.first < p; });
    if (k != kept.end() && k->first == at) {
      out.push_back(k->second);
    } else {
      const Snapshot s = (*this)[i];
      out.push_back(json{{"ts", std::string(s.ts)}, {"equity", s.equity}});
    }
  }
  return out;
}

}  // namespace appcore
