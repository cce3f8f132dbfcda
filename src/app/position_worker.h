#pragma once
// The window's position reader: one object living on one permanent thread of the window.
// Each queued do_work reads the open positions once and hands them back through `done`;
// requests queue up behind a slow read, so two reads never overlap.
#include <functional>
#include <stop_token>
#include <vector>

#include <QObject>

#include "app/worker_port.h"
#include "common/json.h"

namespace app {

class _PosWorker : public QObject {
  Q_OBJECT
 public:
  using ReadFn = std::function<std::vector<common::json>()>;
  _PosWorker(ReadFn read, std::stop_token st);

 public slots:
  void do_work();

 signals:
  // The positions as a list, after a read that worked.
  void done(const common::json& positions);
  // The read failed or was cut off: the window keeps what it shows.
  void failed();

 private:
  ReadFn read_;
  std::stop_token st_;
};

}  // namespace app
