#pragma once
// The window's view of the engine worker: the four reports it sends (carried by
// WorkerEvents on the window's thread) and the few controls the window uses. The real
// worker and the tests' stand-in both sit behind this.
#include <cstdint>
#include <functional>
#include <memory>

#include <QMetaType>
#include <QObject>
#include <QString>

#include "common/json.h"

Q_DECLARE_METATYPE(common::json)

namespace app {

class WorkerEvents : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 signals:
  void log_line(const QString& line);
  void scan_update(const common::json& gainers);
  void stats_update(const common::json& stats);
  // `proposal_id` comes back with the answer, so an answer to an earlier proposal is told
  // apart from the one the worker waits for.
  void trade_confirm(const common::json& proposal, quint64 proposal_id);
};

class EngineWorker {
 public:
  virtual ~EngineWorker() = default;
  virtual WorkerEvents* events() = 0;
  virtual void start() = 0;
  virtual bool isRunning() const = 0;
  virtual void stop() = 0;
  // Waits for the thread to end; false when `ms` passed first.
  virtual bool wait(int ms) = 0;
  virtual void set_paused(bool paused) = 0;
  // The worker's flag, and the engine's callbacks registered anew with it.
  virtual void set_auto_trade(bool on) = 0;
  virtual void set_confirm_result(quint64 proposal_id, bool accepted) = 0;
};

// One worker per Start.
using WorkerFactory = std::function<std::unique_ptr<EngineWorker>(bool auto_trade)>;

}  // namespace app
