#pragma once
// Always-on-top, non-modal notice while the internet connection is lost, with the time
// since the loss counting up.
#include <memory>

#include <QDialog>
#include <QLabel>
#include <QTimer>

#include "common/clock.h"

namespace app {

class ConnectionLostPopup : public QDialog {
  Q_OBJECT
 public:
  ConnectionLostPopup(QWidget* parent, double lost_since_ts, std::shared_ptr<common::Clock> clock);
  void update_duration(double lost_since_ts);
  void _tick();

  QLabel* _duration_lbl = nullptr;
  QTimer* _self_timer = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  double _lost_since = 0;
  std::shared_ptr<common::Clock> clock_;
};

}  // namespace app
