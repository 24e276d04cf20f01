#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <span>

#include "ferrule/temporary_files.h"
#include "ferrule/version.h"
#include "form1.h"
#include "start_arguments.h"

int main(int argc, char* argv[]) {
  // --help and --version are answered before Qt starts: they need no display.
  if (const auto answer =
          ferrule::ui::startAnswer(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0))) {
    std::fputs(answer->c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  // An archive being saved when the session ends or the program is killed leaves no temporary file.
  ferrule::platform::removeTemporaryFilesOnSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(ferrule::kProductName));
  QApplication::setApplicationVersion(QString::fromUtf8(ferrule::kVersionText));
  QApplication::setDesktopFileName(QStringLiteral("ferrule"));

  ferrule::ui::Form1 window;
  window.show();
  // A ZIP or folder handed over by the desktop ("Open With Ferrule") is opened as if chosen in the open
  // or folder dialog, which always gives a full path.
  const QString given = ferrule::ui::pathToOpenAtStart(QApplication::arguments());
  if (!given.isEmpty()) window.openAt(QFileInfo(given).absoluteFilePath());
  return QApplication::exec();
}
