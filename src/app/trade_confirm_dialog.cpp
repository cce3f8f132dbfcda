/*
 * Builds the question box for one trade proposal. The displayed values are worked out by
 * appcore::proposal_rows from the proposal, the engine's grid and take-profit tiers and the
 * contract lookup; the constructor only turns them into labels. The caller gets the answer as the
 * ordinary QDialog result, since the two buttons are wired straight to accept and reject and
 * nothing here places an order.
 */
#include "app/trade_confirm_dialog.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "appcore/constants.h"
#include "appcore/control_styles.h"
#include "bot/core/engine.h"
#include "i18n/i18n.h"

namespace app {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
// A string_view need not end in a null byte, so the length is passed along; both overloads read
// the bytes as UTF-8.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

TradeConfirmDialog::TradeConfirmDialog(const common::json& proposal, const appcore::ContractInfoFn& contract_info,
                                       QWidget* parent)
    : QDialog(parent) {
  const auto& e = bot::E();
  // Worked out first, so a malformed proposal fails before any widget exists.
  const auto rows = appcore::proposal_rows(proposal, bot::engine_grid(), e.TP_TIERS.get(), contract_info);

  setWindowTitle(q(i18n::t("main.trade_proposal_title")));
  setMinimumWidth(420);
  setStyleSheet(q(appcore::STYLE) + q(appcore::DIALOG_BACKGROUND_RULE));
  // Added to the flags already set, so the window stays a dialog. Done before showing, because
  // changing flags hides a visible window.
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(16);
  layout->setContentsMargins(24, 24, 24, 24);

  auto* header = new QLabel(q(i18n::t("main.trade_proposal_header", {{"s", proposal.value("symbol", std::string())}})));
  header->setStyleSheet("color: " + q(appcore::YELLOW) + "; font-size: 15px; font-weight: bold;");
  layout->addWidget(header);

  auto* frame = new QFrame(this);
  // This name is what the "QFrame#card" rule in STYLE matches; under another name the frame loses
  // its background and border.
  frame->setObjectName("card");
  auto* fl = new QFormLayout(frame);
  fl->setContentsMargins(16, 12, 16, 12);
  fl->setSpacing(8);
  for (const auto& r : rows) {
    auto* val = new QLabel(q(r.value));
    val->setStyleSheet("color: " + q(r.colour) + "; font-weight: bold;");
    auto* cap = new QLabel("<span style=\"color:" + q(appcore::MUTED) + "\">" + q(i18n::t(r.caption_key)) + "</span>");
    cap->setTextFormat(Qt::RichText);
    cap->setBuddy(val);
    // Read out as "Caption: value", not the caption alone.
    val->setAccessibleName(q(i18n::t(r.caption_key)) + ": " + q(r.value));
    fl->addRow(cap, val);
  }
  layout->addWidget(frame);

  auto* btn_row = new QHBoxLayout();
  btn_cancel = new QPushButton(q(i18n::t("main.btn.cancel")));
  btn_cancel->setStyleSheet(q(appcore::styles::kConfirmCancel));
  btn_open = new QPushButton(q(i18n::t("main.btn.confirm_open")));
  btn_open->setStyleSheet(q(appcore::styles::kConfirmOpen));
  // With auto-default off on both buttons and no default set, Enter presses neither, so a stray
  // key cannot open the trade. Space still presses the focused button.
  btn_cancel->setAutoDefault(false);
  btn_open->setAutoDefault(false);
  connect(btn_open, &QPushButton::clicked, this, &QDialog::accept);
  connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
  btn_row->addWidget(btn_cancel);
  btn_row->addWidget(btn_open);
  // Nesting the row makes the dialog the parent of both buttons, which had none until now, so they
  // are deleted with it.
  layout->addLayout(btn_row);
}

}  // namespace app
