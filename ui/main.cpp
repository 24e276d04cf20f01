#include <QApplication>
#include <QFileInfo>
#include <QStringList>

#include "ferrule/temporary_files.h"
#include "ferrule/version.h"
#include "form1.h"

int main(int argc, char* argv[]) {
  // An archive being saved when the session ends or the program is killed leaves no temporary file.
  ferrule::platform::removeTemporaryFilesOnSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(ferrule::kProductName));
  QApplication::setApplicationVersion(QString::fromUtf8(ferrule::kVersionText));
  QApplication::setDesktopFileName(QStringLiteral("ferrule"));

  ferrule::ui::Form1 window;
  window.show();
  // A file handed over by the desktop ("Open With Ferrule") is opened as if chosen in the open dialog,
  // which always gives a full path.
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() == 2) window.openZipAt(QFileInfo(arguments.at(1)).absoluteFilePath());
  return QApplication::exec();
}
