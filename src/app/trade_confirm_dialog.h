#pragma once
// One trade proposal laid out as a card of nine labelled values, with Cancel and Open.
// Accepted only by Open; Cancel, Esc and the close button reject it.
#include <QDialog>
#include <QPushButton>

#include "appcore/trade_proposal.h"
#include "common/json.h"

namespace app {

class TradeConfirmDialog : public QDialog {
  Q_OBJECT
 public:
  // Throws when the proposal lacks a required value.
  TradeConfirmDialog(const common::json& proposal, const appcore::ContractInfoFn& contract_info,
                     QWidget* parent = nullptr);

  QPushButton* btn_cancel = nullptr;
  QPushButton* btn_open = nullptr;
};

}  // namespace app
