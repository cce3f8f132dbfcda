/*
 * Turns the worker's Qt signals into the JSON-carrying signals the window listens to. The
 * constructor connects carrier and events before it builds the worker, so the first report already
 * has its listeners. The destructor goes the other way, worker first, since the worker was given a
 * plain pointer to the carrier; the events object goes last, with the members.
 */
#include "app/engine_worker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "bot/trading/confirmation.h"

namespace app {

// Converts through compact JSON text. A QJsonDocument takes just an object or an array at its top,
// so a plain value such as 5 travels as [5] and is unwrapped with at(0).
common::json to_json(const QVariant& v) {
  const QJsonValue jv = QJsonValue::fromVariant(v);
  QJsonDocument doc;
  if (jv.isObject()) doc = QJsonDocument(jv.toObject());
  else if (jv.isArray()) doc = QJsonDocument(jv.toArray());
  else return common::json::parse(QJsonDocument(QJsonArray{jv}).toJson(QJsonDocument::Compact).toStdString()).at(0);
  return common::json::parse(doc.toJson(QJsonDocument::Compact).toStdString());
}

EngineWorkerThread::EngineWorkerThread(bool auto_trade, worker::WorkerOptions options)
    : events_(std::make_unique<WorkerEvents>()), signals_(std::make_unique<worker::BotSignals>()) {
  WorkerEvents* ev = events_.get();
  // Both objects live on the window's thread, so these hops run there, in emission order.
  QObject::connect(signals_.get(), &worker::BotSignals::log_line, ev, &WorkerEvents::log_line);
  QObject::connect(signals_.get(), &worker::BotSignals::scan_update, ev,
                   [ev](const QVariantList& gainers) { emit ev->scan_update(to_json(QVariant(gainers))); });
  QObject::connect(signals_.get(), &worker::BotSignals::stats_update, ev,
                   [ev](const QVariantMap& stats) { emit ev->stats_update(to_json(QVariant(stats))); });
  QObject::connect(signals_.get(), &worker::BotSignals::trade_confirm, ev, [ev](const QVariantMap& proposal) {
    common::json p = to_json(QVariant(proposal));
    // Read from the variant as a 64-bit number, so the id does not depend on the JSON conversion.
    quint64 id = proposal.value("proposal_id").toULongLong();
    emit ev->trade_confirm(p, id);
  });
  worker_ = std::make_unique<worker::BotWorker>(signals_.get(), auto_trade, std::move(options));
}

EngineWorkerThread::~EngineWorkerThread() {
  // The thread must have ended before its objects go.
  worker_->stop();
  worker_->wait();
  worker_.reset();
  signals_.reset();
}

void EngineWorkerThread::set_auto_trade(bool on) {
  worker_->set_auto_trade(on);
  auto stats = worker_->stats_callback();
  bot::set_gui_callbacks({}, on, [stats](const common::json&) {
    if (stats) stats();
  });
}

WorkerFactory engine_worker_factory(worker::WorkerOptions options) {
  return [options](bool auto_trade) -> std::unique_ptr<EngineWorker> {
    return std::make_unique<EngineWorkerThread>(auto_trade, options);
  };
}

}  // namespace app
