// The window program's arguments: --help and --version answered on standard output without a display,
// and the ZIP it opens at start.
#include "start_arguments.h"

#include <QProcess>
#include <QTest>
#include <vector>

#include "ferrule/version.h"

using namespace Qt::StringLiterals;

// Data-driven Qt tests: each slot ending in _data fills named columns row by row, and the slot of
// the same name without it runs once per row, reading them with QFETCH.
class StartArgumentsTest : public QObject {
  Q_OBJECT

 private slots:
  void answers_data();
  void answers();
  void zipToOpen_data();
  void zipToOpen();
  void answersWithoutADisplay_data();
  void answersWithoutADisplay();
};

namespace {

// What --version must print: the product name, a space, the version text and one newline;
// answersWithoutADisplay trims the newline to compare a first line.
const QString kVersionLine =
    QString::fromUtf8(ferrule::kProductName) + u' ' + QString::fromUtf8(ferrule::kVersionText) + u'\n';

}  // namespace

void StartArgumentsTest::answers_data() {
  QTest::addColumn<QStringList>("arguments");  // after the program's name
  QTest::addColumn<QString>("answer");         // "help", the version line, or empty: the window opens
  QTest::newRow("none") << QStringList{} << QString();
  QTest::newRow("a ZIP") << QStringList{u"/tmp/a.zip"_s} << QString();
  QTest::newRow("--help") << QStringList{u"--help"_s} << u"help"_s;
  QTest::newRow("--version") << QStringList{u"--version"_s} << kVersionLine;
  // Qt's own options, here -style with its value, do not hide a --version after them.
  QTest::newRow("after Qt's own options")
      << QStringList{u"-style"_s, u"fusion"_s, u"--version"_s} << kVersionLine;
  // With both present, the first one decides the answer.
  QTest::newRow("the first of the two") << QStringList{u"--version"_s, u"--help"_s} << kVersionLine;
  // After --, --help is a file name, so nothing is answered and the window opens.
  QTest::newRow("a file named --help, after --") << QStringList{u"--"_s, u"--help"_s} << QString();
}

void StartArgumentsTest::answers() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, answer);
  // bytes owns the UTF-8 texts and pointers refers into them, so bytes must outlive the
  // startAnswer call.
  std::vector<QByteArray> bytes;
  for (const QString& argument : arguments) bytes.push_back(argument.toUtf8());
  std::vector<const char*> pointers;
  for (const QByteArray& argument : bytes) pointers.push_back(argument.constData());
  // nullopt means the window opens; otherwise it is the text to print.
  const std::optional<std::string> given = ferrule::ui::startAnswer(pointers);
  if (answer.isEmpty()) {
    QVERIFY(!given.has_value());
  } else if (answer == u"help"_s) {
    QVERIFY(given.has_value());
    // Help is checked only by its first line and by naming --version, so the rest of its wording
    // can change.
    QVERIFY2(given->starts_with("Usage: ferrule [ZIP|FOLDER]\n"), given->c_str());
    QVERIFY(given->find("--version") != std::string::npos);
  } else {
    // value_or turns a missing answer into an empty text, so the comparison fails instead of the
    // access throwing.
    QCOMPARE(QString::fromStdString(given.value_or("")), answer);
  }
}

void StartArgumentsTest::zipToOpen_data() {
  QTest::addColumn<QStringList>("arguments");  // QApplication::arguments(): the program first
  QTest::addColumn<QString>("zip");
  QTest::newRow("none") << QStringList{u"ferrule"_s} << QString();
  QTest::newRow("one") << QStringList{u"ferrule"_s, u"/tmp/a.zip"_s} << u"/tmp/a.zip"_s;
  QTest::newRow("after --") << QStringList{u"ferrule"_s, u"--"_s, u"--help"_s} << u"--help"_s;
  QTest::newRow("-- alone") << QStringList{u"ferrule"_s, u"--"_s} << QString();
  // Two paths open nothing rather than one of them.
  QTest::newRow("two") << QStringList{u"ferrule"_s, u"a.zip"_s, u"b.zip"_s} << QString();
}

void StartArgumentsTest::zipToOpen() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, zip);
  QCOMPARE(ferrule::ui::pathToOpenAtStart(arguments), zip);
}

// The program itself, with no display to connect to: it answers and exits 0, with nothing on standard
// error.
void StartArgumentsTest::answersWithoutADisplay_data() {
  QTest::addColumn<QString>("argument");
  QTest::addColumn<QString>("firstLine");
  QTest::newRow("--help") << u"--help"_s << u"Usage: ferrule [ZIP|FOLDER]"_s;
  QTest::newRow("--version") << u"--version"_s << kVersionLine.trimmed();
}

void StartArgumentsTest::answersWithoutADisplay() {
  QFETCH(QString, argument);
  QFETCH(QString, firstLine);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Unsetting these leaves the program no display to find, so it must answer before needing one.
  for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
    environment.remove(name);
  QProcess window;
  window.setProcessEnvironment(environment);
  window.start(QString::fromUtf8(FERRULE_WINDOW_PATH), {argument});
  // Waits up to 60 seconds, so a hang fails the test instead of stalling it.
  QVERIFY(window.waitForFinished(60000));
  QCOMPARE(window.exitStatus(), QProcess::NormalExit);
  QCOMPARE(window.exitCode(), 0);
  const QString out = QString::fromUtf8(window.readAllStandardOutput());
  QCOMPARE(out.section(u'\n', 0, 0), firstLine);
  QVERIFY(out.endsWith(u'\n'));
  // Any warning on standard error fails the test.
  QCOMPARE(QString::fromUtf8(window.readAllStandardError()), QString());
}

// The test runs under a QCoreApplication, so it needs no display itself.
QTEST_GUILESS_MAIN(StartArgumentsTest)
#include "start_arguments_test.moc"
