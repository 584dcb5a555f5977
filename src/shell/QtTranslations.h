#pragma once

#include <QLocale>
#include <QTranslator>

#include <memory>

namespace shell {

// Qt's own texts in the window (the message boxes' "OK", "Show Details...")
// come from Qt's translations (Debian: qt6-translations-l10n), not from this
// program's catalog.
//
// Installs into the running application (a QCoreApplication must exist)
// the translator of Qt's own texts for `language` and returns it; the
// translator is taken out again when the returned object is destroyed, so
// keep it as long as the application. Returns nullptr where Qt has no
// translation for that language (English, or Qt's translations not
// installed): Qt's texts then stay English. The default is the user's
// language, chosen by LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
std::unique_ptr<QTranslator> installQtTranslations(const QLocale& language = QLocale::system());

}  // namespace shell
