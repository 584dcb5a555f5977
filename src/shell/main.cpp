#if AJUSTECUPONS_WITH_WINDOW
#include <QApplication>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Paths.h"
#include "engine/Translate.h"
#include "shell/ApplicationTitle.h"
#include "shell/CommandLine.h"
#include "shell/Console.h"
#include "shell/Settings.h"
#if AJUSTECUPONS_WITH_WINDOW
#include "shell/QtTranslations.h"
#include "shell/UCadastroZevurorArozeZIZ.h"
#endif

namespace {

// Translated where it is printed.
const char* const kNoWindowHint =
    N_("ajustecupons: the window cannot open; 'ajustecupons --run' runs the adjustment "
       "without a window (see --help)\n");

// The exit status once everything is written: a last line that could not
// be written (a full disk, a closed pipe) is a failure too.
int finish(int status) {
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (!flushed || std::ferror(stdout)) {
    // The system's reason comes in the user's language already.
    std::fprintf(stderr, "%s\n",
                 flushed ? _("ajustecupons: cannot write to standard output")
                         : engine::format(_("ajustecupons: cannot write to standard output: {1}"),
                                          {std::strerror(error)})
                               .c_str());
    return 1;
  }
  return status;
}

#if AJUSTECUPONS_WITH_WINDOW
bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Qt ends the program with an abort when no platform can show a window (a
// display that does not answer, a platform plugin that will not load);
// while the application object is being made, that becomes this program's
// own message and exit status 1. (Qt's own advice, to reinstall the
// program, would send the user the wrong way.)
QtMessageHandler qtHandler = nullptr;
void startUpMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::string display;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      if (isSet(name)) display += std::string(display.empty() ? "" : ", ") + name + "=" + std::getenv(name);
    std::fprintf(stderr, "%s%s",
                 engine::format(_("ajustecupons: no display could be reached ({1})\n"), {display})
                     .c_str(),
                 _(kNoWindowHint));
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (qtHandler) qtHandler(type, context, text);
}

int runWindow(int argc, char* argv[]) {
  // Without these Qt finds no platform to show a window on and aborts.
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "%s%s",
                 _("ajustecupons: no display found (DISPLAY and WAYLAND_DISPLAY are not set)\n"),
                 _(kNoWindowHint));
    return 1;
  }
  qtHandler = qInstallMessageHandler(startUpMessages);
  QApplication application(argc, argv);
  qInstallMessageHandler(qtHandler);
  const auto qtTexts = shell::installQtTranslations();
  shell::TFCadastroImportar FCadastroImportar(shell::applicationTitle(
      QCoreApplication::applicationFilePath().toStdString()));
  FCadastroImportar.show();
  return application.exec();
}
#else
// Built without the window: only the headless run and the other options.
int runWindow(int, char*[]) {
  std::fputs(_(kNoWindowHint), stderr);
  return 1;
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything else: a stop asked for while a run starts up must not
  // end it without its report and last line.
  shell::catchStopSignals();
#ifdef _WIN32
  // Messages are UTF-8: a console shows them as such. Lines end in "\n" as
  // on Linux, so that a log or a script reading the output gets the same
  // bytes on both.
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  // The user's language and number format for all that follows, the
  // command line's own errors included.
  engine::setUpTranslations();
  shell::CommandLine line;
  try {
    line = shell::parseCommandLine(engine::utf8Arguments(argc, argv));
  } catch (const shell::UsageError& e) {
    shell::releaseStopSignals();
    std::fprintf(stderr, "ajustecupons: %s\n\n%s", e.what(), _(shell::kUsage));
    return 2;
  }
  if (line.action != shell::CommandLine::Action::Run) shell::releaseStopSignals();

  if (!line.folder.empty() && line.action != shell::CommandLine::Action::Help &&
      line.action != shell::CommandLine::Action::Version) {
    try {
      // The report is named relative to where the command was started,
      // whichever folder the settings are read in.
      if (!line.options.reportPath.empty())
        line.options.reportPath = engine::utf8FromPath(
            std::filesystem::absolute(engine::pathFromUtf8(line.options.reportPath)));
      shell::enterShopFolder(line.folder);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ajustecupons: %s\n", e.what());
      return 1;
    }
  }

  switch (line.action) {
    case shell::CommandLine::Action::Help:
      std::fputs(_(shell::kUsage), stdout);
      return finish(0);
    case shell::CommandLine::Action::Version:
      std::printf("ajustecupons %s\n", AJUSTECUPONS_VERSION);
      return finish(0);
    case shell::CommandLine::Action::Run: {
      const int status = shell::runHeadless(line.options, line.check);
      // Firebird's client library puts its own handlers before ours when it
      // first connects; a stop that comes while the program ends must not
      // wake its machinery as the library is being taken down.
      shell::catchStopSignals();
      return finish(status);
    }
    case shell::CommandLine::Action::Check:
      return finish(shell::runCheck());
    case shell::CommandLine::Action::Window:
      break;
  }
  return runWindow(argc, argv);
}
