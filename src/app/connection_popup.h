#pragma once
// Always-on-top, non-modal notice while the connection is lost: what failed (this machine's
// network, or the exchange that does not answer) and the time since the loss counting up.
#include <memory>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "common/clock.h"

namespace app {

class ConnectionLostPopup : public QDialog {
  Q_OBJECT
 public:
  ConnectionLostPopup(QWidget* parent, double lost_since_ts, std::shared_ptr<common::Clock> clock,
                      bool no_network = true);
  void update_duration(double lost_since_ts);
  // Names what failed: no network at all, or the exchange.
  void set_cause(bool no_network);
  void _tick();

  QLabel* _header_lbl = nullptr;
  QLabel* _elapsed_caption = nullptr;
  QLabel* _duration_lbl = nullptr;
  QPushButton* btn_close = nullptr;
  QTimer* _self_timer = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  double _lost_since = 0;
  std::shared_ptr<common::Clock> clock_;
};

}  // namespace app
