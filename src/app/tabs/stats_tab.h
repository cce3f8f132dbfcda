#pragma once
#include "app/tabs/title_tab.h"

namespace app {

class StatsTab : public TitleTab {
  Q_OBJECT
 public:
  explicit StatsTab(QWidget* parent = nullptr) : TitleTab("tab.stats", parent) {}
};

}  // namespace app
