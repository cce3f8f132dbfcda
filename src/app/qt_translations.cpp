/*
 * Keeps at most one Qt translator installed, remembered between calls by a static guarded pointer.
 */
#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace app {

bool install_qt_translations(std::string_view code, const QString& dir) {
  // Becomes null by itself when the application, the translator's parent, deletes it.
  static QPointer<QTranslator> current;
  if (!QCoreApplication::instance()) return false;
  // The old one goes before the load, so a failure leaves English texts, not the former language.
  if (current) {
    QCoreApplication::removeTranslator(current);
    delete current;
  }
  const QString folder = dir.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : dir;
  // The locale's own fallbacks find "qtbase_zh_CN" for "zh" and "qtbase_pt_BR" for "pt".
  const QLocale locale(QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())));
  auto* t = new QTranslator(QCoreApplication::instance());
  if (!t->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  current = t;
  return true;
}

}  // namespace app
