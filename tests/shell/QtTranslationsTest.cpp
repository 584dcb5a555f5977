#include "shell/QtTranslations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>

#include "shell/MessageBoxes.h"
#include "support/ScopedEnv.h"

namespace shell {
namespace {

// The application is made under a Brazilian Portuguese environment: the
// user's language is read from it once, when first asked for.
QApplication& application() {
  static testsupport::ScopedEnv all("LC_ALL", "pt_BR.UTF-8");
  static testsupport::ScopedEnv language("LANGUAGE", "pt_BR");
  static int argc = 1;
  static char name[] = "QtTranslationsTest";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

bool portugueseInstalled() {
  return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).exists("qtbase_pt_BR.qm");
}

// The texts of the error box's buttons while it is up (OK, then the details
// button before and after a click), their shortcut marks ('&') left out,
// joined by " | ".
std::string errorBoxButtons() {
  QStringList texts;
  QTimer::singleShot(0, [&texts] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    QAbstractButton* details = nullptr;
    for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
      if (button != box->button(QMessageBox::Ok)) details = button;
    texts << box->button(QMessageBox::Ok)->text().remove('&');
    if (details) {
      texts << details->text().remove('&');
      details->click();
      texts << details->text().remove('&');
    }
    box->button(QMessageBox::Ok)->click();
  });
  standardMessageBoxes("Ajustecupons").error("Ocorreu um problema na importação dos dados!",
                                             "table Cad_Produtos, column ALIQUOTA");
  return texts.join(" | ").toStdString();
}

TEST(QtTranslationsTest, TheErrorBoxSpeaksTheUsersLanguage) {
  application();
  if (!portugueseInstalled())
    GTEST_SKIP() << "Qt's translations (qt6-translations-l10n) are not installed in "
                 << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
  struct Case {
    const char* name;
    QLocale language;
    const char* buttons;
  };
  const Case cases[] = {
      {"the user's (pt_BR)", QLocale::system(),
       "OK | Mostrar detalhes... | Ocultar detalhes..."},
      {"pt_BR", QLocale(QLocale::Portuguese, QLocale::Brazil),
       "OK | Mostrar detalhes... | Ocultar detalhes..."},
      {"English", QLocale(QLocale::English, QLocale::UnitedStates),
       "OK | Show Details... | Hide Details..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto translator = installQtTranslations(c.language);
    EXPECT_EQ(errorBoxButtons(), c.buttons);
  }
  // Without a translator Qt's texts are English.
  EXPECT_EQ(errorBoxButtons(), "OK | Show Details... | Hide Details...");
}

}  // namespace
}  // namespace shell
