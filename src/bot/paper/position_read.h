#pragma once
// A position read that tells "no position" apart from "could not be read".
//
// get_all_open_positions() logs a failure and answers with fewer records (or none), which is
// right for a display but wrong for a caller that drops a trade record or books a close
// because a position is missing. Such callers read through here: a symbol the account still
// holds but the read could not value is reported as unreadable, never as closed.
#include <set>
#include <string>
#include <vector>

#include "common/json.h"

namespace bot {

struct PositionRead {
  std::vector<common::json> positions;  // as get_all_open_positions() listed them
  std::set<std::string> unreadable;     // trades of the account missing from `positions`

  // The first listed position of `symbol`, or null.
  const common::json* find(const std::string& symbol) const;
  // Listed, or held by the account without a readable position: not known to be closed.
  bool maybe_open(const std::string& symbol) const;
};

// The open positions and the account's trades that could not be valued. Throws when the
// account itself cannot be read (and PaperModeError outside paper mode).
PositionRead read_open_positions();

}  // namespace bot
