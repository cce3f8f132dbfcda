#pragma once
#include "app/tabs/title_tab.h"

namespace app {

class SimulatorTab : public TitleTab {
  Q_OBJECT
 public:
  explicit SimulatorTab(QWidget* parent = nullptr) : TitleTab("tab.simulator", parent) {}
};

}  // namespace app
