#pragma once
#include <functional>
#include <string>

#include "app/tabs/title_tab.h"

namespace app {

class ScannerTab : public TitleTab {
  Q_OBJECT
 public:
  using ForceCallback = std::function<void(const std::string& symbol, double gain, double price, double funding_rate)>;
  explicit ScannerTab(QWidget* parent = nullptr) : TitleTab("tab.scanner", parent) {}

  ForceCallback force_callback;
  int _max_rows = 10;
};

}  // namespace app
