#pragma once
// Takes letter spacing out of the program's style sheets while the language's script joins
// or stacks its letters (Arabic, Urdu, Devanagari): spacing between such letters pulls the
// words apart. Installed on the application, it sees every widget as it is polished and each
// later change of its style sheet.
#include <QObject>

namespace app {

class NoLetterSpacing : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace app
