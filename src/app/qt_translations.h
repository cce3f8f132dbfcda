#pragma once
// Qt's own texts (standard buttons, "Show Details...", the text fields' context menus) in the
// program's language, from the translation files of the installed Qt.
#include <string_view>

#include <QString>

namespace app {

// Loads Qt's translation for the language `code` ("de", "zh", "pt", ...) into the running
// application, replacing one loaded before; false when the installed Qt has none for it (Qt's
// texts then stay English). `dir` empty: Qt's own translations folder.
bool install_qt_translations(std::string_view code, const QString& dir = {});

}  // namespace app
