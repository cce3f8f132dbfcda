#pragma once
// Shared helpers of the window tests: the offscreen application, a stand-in engine worker
// that records what the window asks of it, and an asker that answers boxes by script.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/asker.h"
#include "app/main_window.h"
#include "app/services.h"
#include "app/worker_port.h"
#include "common/clock.h"
#include "i18n/i18n.h"
#include "support/temp_env.h"

namespace window_test {

// One QApplication for the whole test program, on the offscreen platform.
QApplication& qt_app();

// A statistics update as the engine worker sends one per scan, with no open position.
common::json worker_stats(double balance = 100.0);

// Reloads the window's trade state and runs the event loop until the load has been applied.
bool load_state_now(app::MainWindow& w);

struct WorkerRecord {
  std::vector<std::string> calls;  // "start", "stop", "pause:1", "auto:0", "answer:<id>:<0|1>", ...
  int made = 0;
  bool count(const std::string& c) const;
};

class FakeWorker : public app::EngineWorker {
 public:
  FakeWorker(std::shared_ptr<WorkerRecord> rec, bool auto_trade) : rec_(std::move(rec)) {
    rec_->calls.push_back(std::string("made auto=") + (auto_trade ? "1" : "0"));
  }
  app::WorkerEvents* events() override { return &events_; }
  void start() override {
    running_ = true;
    rec_->calls.push_back("start");
  }
  bool isRunning() const override { return running_; }
  void stop() override {
    running_ = false;
    rec_->calls.push_back("stop");
  }
  bool wait(int) override { return !running_; }
  void set_paused(bool p) override { rec_->calls.push_back(std::string("pause:") + (p ? "1" : "0")); }
  void set_auto_trade(bool on) override { rec_->calls.push_back(std::string("auto:") + (on ? "1" : "0")); }
  void set_confirm_result(quint64 id, bool ok) override {
    rec_->calls.push_back("answer:" + std::to_string(id) + ":" + (ok ? "1" : "0"));
  }

 private:
  std::shared_ptr<WorkerRecord> rec_;
  app::WorkerEvents events_;
  bool running_ = false;
};

// Answers each box, dialog and menu with the next scripted action; records their titles.
class ScriptedAsker : public app::Asker {
 public:
  std::function<int(QMessageBox&)> on_box = [](QMessageBox&) { return int(QMessageBox::No); };
  std::function<int(QDialog&)> on_dialog = [](QDialog&) { return int(QDialog::Rejected); };
  std::function<void(QMenu&)> on_menu = [](QMenu&) {};
  std::vector<QString> box_titles;
  std::vector<QString> box_texts;
  int dialogs = 0;

  int ask(QMessageBox& box) override {
    box_titles.push_back(box.windowTitle());
    box_texts.push_back(box.text());
    return on_box(box);
  }
  int run(QDialog& d) override {
    ++dialogs;
    return on_dialog(d);
  }
  void pop_up(QMenu& m, const QPoint&) override { on_menu(m); }
};

// A temporary data folder with a loaded engine, the English language files beside the
// test program, and services whose clock, asker and worker are the test's.
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<app::MainWindow> make_window(app::MainWindow::Timings timings = fast());
  static app::MainWindow::Timings fast() { return {20, 10, 100}; }
  static QString tq(const char* key) { return QString::fromStdString(i18n::t(key)); }

  std::unique_ptr<support::EngineEnv> env;
  std::shared_ptr<common::FakeClock> clock;
  std::shared_ptr<ScriptedAsker> asker;
  std::shared_ptr<WorkerRecord> workers;
  app::WindowServices services;
  std::vector<std::string> backups;
  common::json trades = common::json::object();
  int shutdowns = 0;
  int relaunches = 0;
  bool relaunch_ok = false;
  std::optional<app::ConnectionView> connection = app::ConnectionView{};
};

}  // namespace window_test
