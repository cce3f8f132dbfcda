#pragma once
// The real engine worker behind the window's EngineWorker view: owns one signal carrier and
// one worker thread, and hands their reports on as JSON values on the window's thread.
#include <memory>

#include "app/worker_port.h"
#include "worker/bot_worker.h"

namespace app {

common::json to_json(const QVariant& v);

class EngineWorkerThread final : public EngineWorker {
 public:
  EngineWorkerThread(bool auto_trade, worker::WorkerOptions options = {});
  ~EngineWorkerThread() override;

  WorkerEvents* events() override { return events_.get(); }
  void start() override { worker_->start(); }
  bool isRunning() const override { return worker_->isRunning(); }
  void stop() override { worker_->stop(); }
  bool wait(int ms) override { return worker_->wait(ms); }
  void set_paused(bool paused) override { worker_->set_paused(paused); }
  // The worker's flag, and the engine's callbacks registered anew so the monitors keep
  // reporting through this worker.
  void set_auto_trade(bool on) override;
  void set_confirm_result(quint64 proposal_id, bool accepted) override {
    worker_->set_confirm_result(accepted, proposal_id);
  }
  worker::BotWorker* thread() const { return worker_.get(); }

 private:
  std::unique_ptr<WorkerEvents> events_;
  std::unique_ptr<worker::BotSignals> signals_;
  std::unique_ptr<worker::BotWorker> worker_;
};

// Builds EngineWorkerThread workers.
WorkerFactory engine_worker_factory(worker::WorkerOptions options = {});

}  // namespace app
