#pragma once
// The equity snapshots as the views read them: per snapshot how its `ts` reads, that text and
// its equity. A long history holds 100,000 of them, so each takes a small fixed entry and its
// text sits in one shared buffer; as JSON objects they took several times the room.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace appcore {

using json = common::json;

class SnapshotList {
 public:
  enum class TsKind : std::uint8_t {
    text,
    none,       // missing or null
    not_text,   // any other value
    no_object,  // the snapshot itself is no object
  };
  struct Snapshot {
    TsKind ts_kind = TsKind::no_object;
    std::string_view ts;  // the text of `ts`; "" unless ts_kind is text
    // The equity as a data file's number reads (see figure_number): 0 when missing; NaN when
    // it cannot be read (null too) or the snapshot is no object.
    double equity = 0.0;
    // The first 10 characters of `ts` ("" without one), as record_day reads a record: throws
    // std::invalid_argument when the snapshot is no object or its ts is no text.
    std::string_view day() const;
  };

  SnapshotList() = default;
  // Every element of `list` (nothing when it is no list).
  SnapshotList(const json& list);  // NOLINT: implicit, so a JSON list can be handed in
  // Adds one element of a list at the end.
  void push_back(const json& rec);
  // Gives back the room kept for growth, once the list is complete.
  void shrink_to_fit();

  size_t size() const { return !order_.empty() ? order_.size() : store_ ? store_->entries.size() : 0; }
  bool empty() const { return size() == 0; }
  Snapshot operator[](size_t i) const;
  Snapshot front() const { return (*this)[0]; }

  class iterator {
   public:
    using value_type = Snapshot;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const SnapshotList* list, size_t i) : list_(list), i_(i) {}
    Snapshot operator*() const { return (*list_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    const SnapshotList* list_ = nullptr;
    size_t i_ = 0;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

  // The same snapshots ascending by the text of `ts` (none reads ""), equal texts in their
  // order; the entries are shared, not copied.
  SnapshotList sorted_by_ts() const;
  // The list as JSON, each element as it was handed in.
  json to_json() const;

 private:
  struct Entry {
    double equity;
    std::size_t ts_end;  // end of its text in Store::text; the previous entry's end is its start
    TsKind ts_kind;
  };
  struct Store {
    std::vector<Entry> entries;
    std::string text;  // every text ts, end to end
    // The elements other than {"ts": text, "equity": float}, whole and by position: only
    // to_json reads them, so an odd file still reads back as it was.
    std::vector<std::pair<size_t, json>> kept;
  };
  size_t position(size_t i) const { return order_.empty() ? i : order_[i]; }
  Store& own();

  std::shared_ptr<Store> store_;  // shared by copies and sorted views; changed only when not
  std::vector<size_t> order_;     // positions in store_ of a sorted view; empty: stored order
};

}  // namespace appcore
