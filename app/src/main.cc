// partexa: the window. Without a display it says so and points to the
// command-line front end. --screenshot FILE renders the window into FILE
// (PNG) without showing it, on the offscreen platform when no display is set.
// --version and --help answer on standard output without opening it.
#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "partexa/app/help.h"
#include "partexa/app/main_window.h"
#include "partexa/platform/file.h"
#include "partexa/resources/resources.h"

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: partexa [FILE]             open the window, with FILE chosen\n"
               "       partexa --screenshot FILE  save a picture of the window as PNG\n"
               "       partexa --version          print the version\n"
               "       partexa --help             print this help\n"
               "FILE is a file to split, or a piece of a set to join (NAME.D01).\n"
               "For scripts and terminals use the command-line front end: partexa-cli --help\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* screenshot = nullptr;
  const char* file = nullptr;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    if (!optionsEnded && std::strcmp(argv[i], "--") == 0) {
      optionsEnded = true;
    } else if (!optionsEnded && std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (!optionsEnded && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
      Usage(stdout);
      return 0;
    } else if (!optionsEnded && std::strcmp(argv[i], "--version") == 0) {
      std::printf("partexa %s\n", PARTEXA_VERSION);
      return 0;
    } else if ((optionsEnded || argv[i][0] != '-') && file == nullptr) {
      file = argv[i];
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (!HasDisplay()) {
    if (!screenshot) {
      std::fprintf(stderr,
                   "partexa: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so "
                   "the window cannot open.\n"
                   "Use the command-line front end instead, for example:\n"
                   "  partexa-cli --help      (from the source tree: ./run.sh --help)\n");
      return 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }

  QApplication app(argc, argv);
  partexa::InitResources();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/partexa/ICONO01.png")));
  QApplication::setApplicationName(QStringLiteral("Partexa"));
  QApplication::setApplicationVersion(QStringLiteral(PARTEXA_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("partexa"));
  // The window speaks Spanish; Qt's own dialogs speak the user's language.
  partexa::app::LoadQtTranslations(QLocale::system());

  std::string tempFolder;
  try {
    tempFolder = partexa::TempFolder();
    partexa::app::EnsureHelpFile(tempFolder);
  } catch (const partexa::FileError&) {
    // No private folder: the help topics are shown from the built-in copy.
  }

  // A picture of the window is taken as it first starts, without the
  // user's remembered choices.
  partexa::app::TMainWindow window(tempFolder, nullptr,
                                   screenshot ? nullptr : partexa::app::UserSettings());
  if (file) {
    // A desktop may hand over a file:// URL as well as a path.
    window.Logic().OpenFile(std::strncmp(file, "file://", 7) == 0
                                ? partexa::app::TMainWindow::LocalPath(QString::fromLocal8Bit(file))
                                : std::string(file));
  }
  if (screenshot) {
    window.ensurePolished();
    window.show();
    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(screenshot), "PNG")) {
      std::fprintf(stderr, "partexa: cannot write %s\n", screenshot);
      return 1;
    }
    return 0;
  }
  window.show();
  return app.exec();
}
