#pragma once
#include "app/tabs/title_tab.h"

namespace app {

class HelpTab : public TitleTab {
  Q_OBJECT
 public:
  explicit HelpTab(QWidget* parent = nullptr) : TitleTab("tab.help", parent) {}
};

}  // namespace app
