#include "shell/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace shell {

std::unique_ptr<QTranslator> installQtTranslations(const QLocale& language) {
  auto translator = std::make_unique<QTranslator>();
  // qtbase_<language>.qm holds the texts of the widgets this program shows.
  if (!translator->load(language, "qtbase", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return nullptr;
  if (!QCoreApplication::installTranslator(translator.get())) return nullptr;
  return translator;
}

}  // namespace shell
