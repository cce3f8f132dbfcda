#pragma once
// Base of the tabs: a page that shows its own title until its content is built.
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <string>

namespace app {

class TitleTab : public QWidget {
  Q_OBJECT
 public:
  // `title_key`: translation key of the tab's title.
  explicit TitleTab(std::string title_key, QWidget* parent = nullptr);
  void retranslate_title();
  QLabel* title_label() const { return title_; }

 protected:
  QVBoxLayout* layout_ = nullptr;

 private:
  std::string key_;
  QLabel* title_ = nullptr;
};

}  // namespace app
