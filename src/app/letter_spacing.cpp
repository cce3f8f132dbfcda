#include "app/letter_spacing.h"

#include <QEvent>
#include <QWidget>

#include "appcore/constants.h"

namespace app {

bool NoLetterSpacing::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Polish && event->type() != QEvent::StyleChange) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w) return false;
  const QString sheet = w->styleSheet();
  // The rewritten sheet holds no spacing, so its own change passes through.
  if (sheet.contains(QStringLiteral("letter-spacing")))
    w->setStyleSheet(QString::fromStdString(appcore::without_letter_spacing(sheet.toStdString())));
  return false;
}

}  // namespace app
