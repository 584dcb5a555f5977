#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "shell/ApplicationTitle.h"
#include "shell/Console.h"
#include "shell/UCadastroZevurorArozeZIZ.h"

namespace {

const char* const kUsage =
    "usage: ajustecupons [--run | --help | --version]\n"
    "\n"
    "Posts every point-of-sale coupon that has no billing entry yet: its\n"
    "billing entry, one stock line per item and its payments. Reads Zelqora.ini\n"
    "in the current folder.\n"
    "\n"
    "  (no option)  open the window; its button runs the adjustment\n"
    "  --run        run the adjustment without a window: progress on stderr,\n"
    "               the final message last (exit status 0 on success, 1 on error)\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("ajustecupons %s\n", AJUSTECUPONS_VERSION);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--run") == 0) {
    adjustment::RunOptions options;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--dry-run") == 0) {
        options.dryRun = true;
      } else if (std::strcmp(argv[i], "--keep-going") == 0) {
        options.keepGoing = true;
      } else if (std::strcmp(argv[i], "--report") == 0 && i + 1 < argc) {
        options.reportPath = argv[++i];
      } else {
        std::fprintf(stderr, "ajustecupons: unexpected argument '%s'\n\n%s", argv[i], kUsage);
        return 2;
      }
    }
    // Numbers in text are read with the user's decimal separator.
    std::setlocale(LC_ALL, "");
    return shell::runHeadless(options);
  }
  if (argc > 1) {
    std::fprintf(stderr, "ajustecupons: unknown option '%s'\n\n%s", argv[1], kUsage);
    return 2;
  }

  QApplication application(argc, argv);
  shell::TFCadastroImportar FCadastroImportar(shell::applicationTitle(
      QCoreApplication::applicationFilePath().toStdString()));
  FCadastroImportar.show();
  return application.exec();
}
