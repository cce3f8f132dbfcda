#include "app/position_worker.h"

#include <utility>

#include "common/threads.h"

namespace app {

_PosWorker::_PosWorker(ReadFn read, std::stop_token st) : read_(std::move(read)), st_(std::move(st)) {
  qRegisterMetaType<common::json>();
}

void _PosWorker::do_work() {
  common::json list = common::json::array();
  try {
    // A request in flight ends at once when the window closes.
    common::StopScope scope(st_);
    if (!read_) return;
    for (auto& p : read_()) list.push_back(std::move(p));
  } catch (...) {
    emit failed();
    return;
  }
  if (st_.stop_requested()) return;  // cut off: what came back may be partial
  emit done(list);
}

}  // namespace app
