#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "common/json.h"

namespace appcore {

using json = common::json;

// A list of records read in place: borrowed from a list that outlives it (a call argument,
// the shared equity history), or a list of its own. Long histories are filtered and sorted as
// lists of references, never copied.
class RecordList {
 public:
  RecordList() = default;
  // Borrows every element of `list` (nothing when it is no list).
  RecordList(const json& list);  // NOLINT: implicit, so a JSON list can be handed in
  // Takes a list of its own.
  RecordList& operator=(json list);
  void push_back(json rec);
  void reserve(size_t n) { refs_.reserve(n); }
  // Borrows one record.
  void add(const json& rec) { refs_.push_back(&rec); }

  class iterator {
   public:
    using value_type = json;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(const json* const* p) : p_(p) {}
    const json& operator*() const { return **p_; }
    const json* operator->() const { return *p_; }
    iterator& operator++() {
      ++p_;
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    const json* const* p_ = nullptr;
  };
  iterator begin() const { return iterator(refs_.data()); }
  iterator end() const { return iterator(refs_.data() + refs_.size()); }
  size_t size() const { return refs_.size(); }
  bool empty() const { return refs_.empty(); }
  const json& front() const { return *refs_.front(); }
  const json& operator[](size_t i) const { return *refs_[i]; }

 private:
  void own();
  std::shared_ptr<json> own_;  // a list of its own
  std::vector<const json*> refs_;
};

}  // namespace appcore
