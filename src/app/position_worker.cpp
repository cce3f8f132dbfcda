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
    if (read_)
      for (auto& p : read_()) list.push_back(std::move(p));
  } catch (...) {
    list = common::json::array();
  }
  emit done(list);
}

}  // namespace app
