#pragma once
#include "app/tabs/title_tab.h"
#include "common/json.h"

namespace app {

class SettingsTab : public TitleTab {
  Q_OBJECT
 public:
  explicit SettingsTab(QWidget* parent = nullptr) : TitleTab("tab.settings", parent) {}
  // Fills the settings widgets from `cfg` and applies it to the engine.
  void _apply_fields(const common::json& cfg);
};

}  // namespace app
