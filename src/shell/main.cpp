#include <QApplication>

#include "shell/ApplicationTitle.h"
#include "shell/UCadastroZevurorArozeZIZ.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  shell::TFCadastroImportar FCadastroImportar(shell::applicationTitle(
      QCoreApplication::applicationFilePath().toStdString()));
  FCadastroImportar.show();
  return application.exec();
}
