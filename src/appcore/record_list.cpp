/*
 * Keeps pointers to JSON records that live in a caller's list or in one held here, and takes them
 * anew after a change to its own.
 */
#include "appcore/record_list.h"

namespace appcore {

RecordList::RecordList(const json& list) {
  if (!list.is_array()) return;
  refs_.reserve(list.size());
  for (const json& rec : list) refs_.push_back(&rec);
}

RecordList& RecordList::operator=(json list) {
  own_ = std::make_shared<json>(list.is_array() ? std::move(list) : json::array());
  own();
  return *this;
}

void RecordList::push_back(json rec) {
  if (!own_) {
    // Borrowed records become a list of its own first.
    auto mine = std::make_shared<json>(json::array());
    for (const json* r : refs_) mine->push_back(*r);
    own_ = std::move(mine);
  }
  own_->push_back(std::move(rec));
  // Appending can move the array's elements, which leaves the old pointers invalid.
  own();
}

void RecordList::own() {
  refs_.clear();
  refs_.reserve(own_->size());
  for (const json& rec : *own_) refs_.push_back(&rec);
}

}  // namespace appcore
