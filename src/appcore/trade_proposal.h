#pragma once
// The nine labelled values of the trade confirmation dialog, worked out from a trade
// proposal and the engine settings read while the dialog is built.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "bot/trading/dca.h"
#include "common/json.h"

namespace appcore {

struct ProposalRow {
  std::string caption_key;
  std::string value;
  std::string colour;
};

// The contract facts of the symbol; may throw, which gives the approximate contract count.
using ContractInfoFn = std::function<common::json(const std::string& symbol)>;

// Throws when a required key of the proposal is missing or not a number. `grid` is the DCA
// grid the trade will follow: the DCA row names its first step. A proposal's `contracts`,
// when given, is the count that will be ordered and is shown as it is.
std::vector<ProposalRow> proposal_rows(const common::json& proposal, const bot::DcaGrid& grid,
                                       const std::vector<bot::TpTier>& tiers, const ContractInfoFn& contract_info);

}  // namespace appcore
