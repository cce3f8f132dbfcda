#pragma once
// Shared helpers of the wizard tests: the offscreen application, file helpers, a rename
// hook that refuses one file name, and wizard services that answer boxes by script.
#include <QApplication>
#include <QMessageBox>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "appcore/settings_store.h"
#include "common/data_file.h"
#include "common/json.h"
#include "onboarding/wizard.h"
#include "support/files.h"

namespace onboarding_test {

namespace fs = std::filesystem;
using common::json;

inline QApplication& qt_app() {
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_onboarding";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  support::put(p, text);
}

// The file's JSON; an empty object when it is missing or cannot be read.
inline json read_json(const fs::path& p) {
  auto r = common::read_json_file(p);
  return r.status == common::ReadStatus::ok ? r.value : json::object();
}

// Names in `dir` that begin with `prefix`, sorted.
inline std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Makes every rename onto a file called `name` fail; other renames go through.
struct RefuseRenameOnto {
  explicit RefuseRenameOnto(std::string name) {
    common::set_rename_hook([name](const fs::path& from, const fs::path& to) {
      if (to.filename() == name) return std::make_error_code(std::errc::permission_denied);
      std::error_code ec;
      fs::rename(from, to, ec);
      return ec;
    });
  }
  ~RefuseRenameOnto() { common::set_rename_hook({}); }
};

// The wizard's message boxes, as they were asked, and the scripted answers.
struct Boxes {
  std::vector<std::string> texts;
  QMessageBox::StandardButton answer = QMessageBox::No;
};

inline onboarding::WizardServices test_services(Boxes& boxes, std::vector<int>* relaunches = nullptr,
                                                bool relaunch_starts = true) {
  onboarding::WizardServices s;
  s.ask = [&boxes](QMessageBox& box) {
    boxes.texts.push_back(box.text().toStdString());
    return static_cast<int>(boxes.answer);
  };
  s.relaunch = [relaunches, relaunch_starts] {
    if (relaunches) relaunches->push_back(1);
    return relaunch_starts;
  };
  s.settings_defaults = appcore::_config_defaults();
  return s;
}

}  // namespace onboarding_test
