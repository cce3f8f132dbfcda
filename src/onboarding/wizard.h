#pragma once
// The first-run wizard: seven pages in a stack under a navigation bar with the step label,
// Back and Next; Next on the last page, enabled once the terms are accepted, runs the finish.
#include <QDialog>
#include <QIcon>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json.h"
#include "onboarding/finish.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

namespace onboarding {

// What the wizard needs from outside itself; tests replace single members.
struct WizardServices {
  // Runs a message box and returns the button that closed it.
  std::function<int(QMessageBox&)> ask;
  // Starts a new instance of the program; true when it started.
  std::function<bool()> relaunch;
  // The settings defaults the settings page shows.
  common::json settings_defaults;
  // Folders searched for the window icon, in order.
  std::vector<std::filesystem::path> icon_dirs;
};

// exec() for boxes, no relaunch, the settings store's defaults, the program's folders.
WizardServices default_wizard_services();

class OnboardingWizard : public QDialog {
  Q_OBJECT

 public:
  // done() code of a finish that started a new instance of the program.
  static constexpr int kRelaunched = 2;

  explicit OnboardingWizard(WizardServices services);

  // The state the pages set and the finish reads.
  double start_balance() const { return _start_balance; }
  const std::string& broker() const { return _broker; }
  const std::string& okx_region() const { return _okx_region; }
  const QIcon& icon() const { return _icon; }

  QStackedWidget* stack = nullptr;
  QLabel* lbl_step = nullptr;
  QPushButton* btn_back = nullptr;
  QPushButton* btn_next = nullptr;
  QButtonGroup* _brk_group = nullptr;
  // (code, card, radio button) per exchange, in page order.
  std::vector<std::tuple<std::string, QWidget*, QRadioButton*>> _brk_cards;
  QLabel* lbl_balance = nullptr;
  QSlider* slider_balance = nullptr;
  QLabel* _lbl_lev_val = nullptr;
  QCheckBox* chk_agree = nullptr;

  void _go_next();
  void _go_back();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Page kit.
  std::pair<QWidget*, QVBoxLayout*> _page(const QString& title, const QString& icon = {});
  QLabel* _text(const QString& txt, int size = 13, const char* color = nullptr);
  QWidget* _divider();
  QWidget* _card(const QString& title, const QString& body);

  QWidget* _page_welcome();
  QWidget* _page_broker();
  QWidget* _mkopt(const std::string& code, const QString& title, const QString& desc, bool checked);
  QWidget* _page_balance();
  QWidget* _page_settings();
  QWidget* _page_safety();
  QWidget* _page_help();
  QWidget* _page_terms();

  void _update_nav();
  void _on_broker_toggled(const std::string& code, bool on);
  void _set_broker(const std::string& code);
  void _restyle_broker_cards();
  void _on_balance_change(int val);
  void _refresh_leverage_row();
  void _on_agree_change(int state);
  void _finish();
  void _apply_icon();

  WizardServices services_;
  QIcon _icon;
  double _start_balance = 1000.0;
  std::string _broker = "okx";
  std::string _okx_region = "eea";
};

// The icon file the wizard uses: in the first folder holding one, the first of "setup.ico",
// "halvo.ico", "halvo_small.png", "brindeck_logo_topbar.png"; empty when none exists.
std::filesystem::path find_wizard_icon(const std::vector<std::filesystem::path>& dirs);

// The top-left corner that centres a w x h window in an available area; floor division, so
// an area smaller than the window gives offsets before its corner.
std::pair<int, int> centred_corner(int left, int top, int avail_w, int avail_h, int w, int h);

}  // namespace onboarding
