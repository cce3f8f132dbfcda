#pragma once
#include "app/tabs/title_tab.h"

namespace app {

class HistoryTab : public TitleTab {
  Q_OBJECT
 public:
  explicit HistoryTab(QWidget* parent = nullptr) : TitleTab("tab.history", parent) {}
};

}  // namespace app
