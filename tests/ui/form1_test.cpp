// Form1 as its user meets it: the window after start, its layout, Open Zip through the open dialog or a
// drop, the keyboard, Exit.
#include "form1.h"

#include <QAction>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "scripted_file_dialog.h"
#include "scripted_message_boxes.h"
#include "zip/zip_fixture.h"

using namespace Qt::StringLiterals;
using ferrule::testing::ScratchDir;
using ferrule::testing::writeZip;
using ferrule::testing::ZipFixtureEntry;
using ferrule::ui::Form1;
using ferrule::ui::testing::ScriptedFileDialog;
using ferrule::ui::testing::ScriptedMessageBoxes;

namespace {

const QString kErrorText = u"ERROR: Opened the ZIP but didn't found valid files on it."_s;

QString pathOf(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

QString text(const Form1& form, const QString& label) {
  const auto* control = form.findChild<QLabel*>(label);
  return control == nullptr ? u"(no such label)"_s : control->text();
}

QPushButton* command1(const Form1& form) { return form.findChild<QPushButton*>(u"Command1"_s); }

QMimeData* filesMime(const QList<QUrl>& urls) {
  auto* mime = new QMimeData;
  mime->setUrls(urls);
  return mime;
}

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  void afterStart();
  void layout_data();
  void layout();
  void fixedWindow();
  void fonts_data();
  void fonts();
  void onlyCommand1TakesFocus();
  void menu();
  void openZip_data();
  void openZip();
  void cancelAfterGoodOpen();
  void keyboard();
  void dropZip();
  void exitEndsTheProgram();

 private:
  // A ZIP in the scratch folder holding `entries`.
  QString zipWith(const std::string& name, const std::vector<ZipFixtureEntry>& entries) {
    const auto path = m_scratch.file(name);
    writeZip(path, entries);
    return pathOf(path);
  }

  ScratchDir m_scratch;
};

void Form1Test::afterStart() {
  ScriptedMessageBoxes boxes;
  Form1 form(&boxes);
  QCOMPARE(form.windowTitle(), u"Ferrule"_s);
  QCOMPARE(text(form, u"Label1"_s), QString());
  QCOMPARE(text(form, u"Label2"_s), QString());
  QCOMPARE(text(form, u"Label3"_s), QString());
  QCOMPARE(text(form, u"Label4"_s), u"Designed by Tobrek"_s);
  QCOMPARE(text(form, u"Label5"_s), u"Version: 1.0.0"_s);
  QCOMPARE(command1(form)->text(), u"&Save as MPQ"_s);
  QVERIFY(!command1(form)->isEnabled());
  QVERIFY(form.ZipPath().empty());
  QVERIFY(form.MpqPath().empty());
  QVERIFY(form.AllEntries().empty());
  QVERIFY(form.FileEntries().empty());
  QCOMPARE(form.FileCount(), 0);
  QVERIFY(boxes.asked().empty());
  QVERIFY(!form.windowIcon().isNull());
  QVERIFY(form.windowIcon().availableSizes().contains(QSize(16, 16)));
  QVERIFY(form.windowIcon().availableSizes().contains(QSize(32, 32)));
}

// The designed places in twips, and the pixels they make at 96 dots per inch (15 twips to the pixel).
void Form1Test::layout_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QRect>("pixels");
  QTest::newRow("Label1 360,120 6255x255") << u"Label1"_s << QRect(24, 8, 417, 17);
  QTest::newRow("Label2 360,480 6255x255") << u"Label2"_s << QRect(24, 32, 417, 17);
  QTest::newRow("Label3 360,840 6255x375") << u"Label3"_s << QRect(24, 56, 417, 25);
  QTest::newRow("Label4 360,1320 3375x375") << u"Label4"_s << QRect(24, 88, 225, 25);
  QTest::newRow("Label5 360,1680 3495x255") << u"Label5"_s << QRect(24, 112, 233, 17);
  QTest::newRow("Command1 5040,1440 1695x495") << u"Command1"_s << QRect(336, 96, 113, 33);
  QTest::newRow("client area 6915x2055") << u"client"_s << QRect(0, 0, 461, 137);
}

void Form1Test::layout() {
  QFETCH(QString, control);
  QFETCH(QRect, pixels);
  Form1 form;
  QCOMPARE(form.logicalDpiX(), 96);
  QCOMPARE(form.logicalDpiY(), 96);
  const auto* widget = form.findChild<QWidget*>(control);
  QVERIFY(widget != nullptr);
  if (widget == form.centralWidget()) {
    QCOMPARE(widget->size(), pixels.size());
    // the client area begins under the menu bar
    QCOMPARE(widget->y(), form.menuBar()->height());
  } else {
    QCOMPARE(widget->parentWidget(), form.centralWidget());
    QCOMPARE(widget->geometry(), pixels);
  }
}

void Form1Test::fixedWindow() {
  Form1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCOMPARE(form.minimumSize(), form.maximumSize());
  QCOMPARE(form.size(), QSize(461, form.menuBar()->height() + 137));
  QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  const QPoint middle = form.screen()->availableGeometry().center();
  // the frame is placed before its borders are known, so its middle may be off by their width
  QVERIFY2((form.frameGeometry().center() - middle).manhattanLength() <= 8,
           "the window starts in the middle");
}

// Each fixed text in its font and colour, inside its control; the longest progress text fits a line.
void Form1Test::fonts_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<double>("points");
  QTest::addColumn<bool>("bold");
  QTest::addColumn<QColor>("colour");
  const QColor black = QPalette().color(QPalette::Active, QPalette::WindowText);
  QTest::newRow("Label4") << u"Label4"_s << u"Designed by Tobrek"_s << 13.5 << true << QColor(255, 0, 0);
  QTest::newRow("Label5") << u"Label5"_s << u"Version: 1.0.0"_s << 9.75 << true << QColor(0, 0, 255);
  QTest::newRow("Label2") << u"Label2"_s << u"ERROR: Opened the ZIP but didn't found valid files on it."_s
                          << 8.0 << false << black;
  QTest::newRow("Label3") << u"Label3"_s << u"STATUS: Adding.. maps\\terrain\\grass.txt(1234/5678"_s << 8.0
                          << false << black;
  QTest::newRow("Command1") << u"Command1"_s << u"Save as MPQ"_s << 8.0 << false
                            << QPalette().color(QPalette::Active, QPalette::WindowText);
}

void Form1Test::fonts() {
  QFETCH(QString, control);
  QFETCH(QString, shown);
  QFETCH(double, points);
  QFETCH(bool, bold);
  QFETCH(QColor, colour);
  Form1 form;
  const auto* widget = form.findChild<QWidget*>(control);
  QVERIFY(widget != nullptr);
  const QFont font = widget->font();
  QCOMPARE(font.family(), u"MS Sans Serif"_s);
  QCOMPARE(QFontInfo(font).family(), u"Liberation Sans"_s);
  QCOMPARE(font.pointSizeF(), points);
  QCOMPARE(font.bold(), bold);
  QCOMPARE(widget->palette().color(QPalette::Active, QPalette::WindowText), colour);
  const QRect needed = widget->fontMetrics().boundingRect(shown);
  QVERIFY2(needed.width() <= widget->width() - (control == u"Command1"_s ? 12 : 0), "the text is not cut");
  QVERIFY2(widget->fontMetrics().height() <= widget->height(), "the line is not cut");
}

void Form1Test::onlyCommand1TakesFocus() {
  Form1 form;
  QStringList focusable;
  for (const QWidget* widget : form.findChildren<QWidget*>()) {
    if (widget->focusPolicy() != Qt::NoFocus && !widget->isWindow()) focusable << widget->objectName();
  }
  QCOMPARE(focusable, QStringList{u"Command1"_s});
}

void Form1Test::menu() {
  Form1 form;
  const QList<QAction*> top = form.menuBar()->actions();
  QCOMPARE(top.size(), 1);
  auto* mnuFile = form.findChild<QMenu*>(u"mnuFile"_s);
  QVERIFY(mnuFile != nullptr);
  QCOMPARE(top.first(), mnuFile->menuAction());
  QCOMPARE(mnuFile->title(), u"&File"_s);
  QStringList items;
  for (const QAction* action : mnuFile->actions()) {
    items << action->objectName() + u'=' + (action->isSeparator() ? u"-"_s : action->text());
  }
  QCOMPARE(items, (QStringList{u"mnuOpen=&Open Zip"_s, u"sep=-"_s, u"mnuExit=&Exit"_s}));
}

void Form1Test::openZip_data() {
  QTest::addColumn<QString>("zip");
  QTest::addColumn<QString>("label2");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<int>("catalogue");
  QTest::addColumn<QStringList>("files");

  QTest::newRow("three files and two folders")
      << zipWith("pack.zip", {ZipFixtureEntry::folder("docs/"), ZipFixtureEntry::file("docs/a.txt", "a"),
                              ZipFixtureEntry::folder("docs/img/"), ZipFixtureEntry::file("b.bin", "bb"),
                              ZipFixtureEntry::file("docs/img/c.png", "ccc", ferrule::testing::kStored)})
      << u"Found (3) files inside this ZIP."_s << true << 5
      << QStringList{u"docs/a.txt"_s, u"b.bin"_s, u"docs/img/c.png"_s};
  QTest::newRow("one file") << zipWith("one.zip", {ZipFixtureEntry::file("only.txt", "x")})
                            << u"Found (1) files inside this ZIP."_s << true << 1
                            << QStringList{u"only.txt"_s};
  QTest::newRow("only folders") << zipWith("folders.zip",
                                           {ZipFixtureEntry::folder("a/"), ZipFixtureEntry::folder("a/b/")})
                                << u"Found (0) files inside this ZIP."_s << true << 2 << QStringList{};
  ferrule::testing::writeBytes(m_scratch.file("notes.txt"), "not a ZIP archive at all\n");
  QTest::newRow("not a ZIP, chosen through All Files")
      << pathOf(m_scratch.file("notes.txt")) << kErrorText << false << 0 << QStringList{};
  QTest::newRow("no such file") << pathOf(m_scratch.file("gone.zip")) << kErrorText << false << 0
                                << QStringList{};
}

void Form1Test::openZip() {
  QFETCH(QString, zip);
  QFETCH(QString, label2);
  QFETCH(bool, enabled);
  QFETCH(int, catalogue);
  QFETCH(QStringList, files);

  ScriptedFileDialog dialogs;
  dialogs.answerPath(zip);
  Form1 form;
  form.findChild<QAction*>(u"mnuOpen"_s)->trigger();

  QCOMPARE(dialogs.requests().size(), std::size_t{1});
  const ferrule::ui::FileDialogRequest& request = dialogs.requests().front();
  QCOMPARE(request.kind, ferrule::ui::FileDialogKind::Open);
  QCOMPARE(request.flags, 4100);
  QCOMPARE(request.owner, static_cast<ferrule::ui::HWND>(form.winId()));
  QCOMPARE(request.caption, u"Select a ZIP File"_s);
  QCOMPARE(request.filters.size(), 2);
  QCOMPARE(request.filters[0].description, u"ZIP Files (*.zip)"_s);
  QCOMPARE(request.filters[0].patterns, QStringList{u"*.zip"_s});
  QCOMPARE(request.filters[1].description, u"All Files (*.*)"_s);
  QVERIFY(request.folder.isEmpty());
  QVERIFY(request.presetName.isEmpty());

  QCOMPARE(text(form, u"Label1"_s), u"Current File: "_s + zip);
  QCOMPARE(text(form, u"Label2"_s), label2);
  QCOMPARE(text(form, u"Label3"_s), QString());
  QCOMPARE(command1(form)->isEnabled(), enabled);
  QCOMPARE(QString::fromStdU16String(form.ZipPath()), zip);
  QCOMPARE(form.FileCount(), files.size());
  if (enabled) {
    QCOMPARE(form.AllEntries().size(), std::size_t(catalogue));
    QStringList kept;
    for (const auto& entry : form.FileEntries()) kept << QString::fromStdU16String(entry.EntryName);
    QCOMPARE(kept, files);
  }
}

void Form1Test::cancelAfterGoodOpen() {
  ScriptedFileDialog dialogs;
  dialogs.answerPath(
      zipWith("good.zip", {ZipFixtureEntry::file("a.txt", "a"), ZipFixtureEntry::file("b.txt", "b")}));
  dialogs.answerCancel();
  Form1 form;
  QAction* mnuOpen = form.findChild<QAction*>(u"mnuOpen"_s);
  mnuOpen->trigger();
  QVERIFY(command1(form)->isEnabled());
  QCOMPARE(form.FileCount(), 2);

  mnuOpen->trigger();
  QCOMPARE(text(form, u"Label1"_s), u"Current File: "_s);
  QCOMPARE(text(form, u"Label2"_s), kErrorText);
  QVERIFY(!command1(form)->isEnabled());
  QCOMPARE(form.FileCount(), 0);
  QVERIFY(form.ZipPath().empty());
}

// Alt+F, O opens a ZIP; Alt+S saves it while Command1 is enabled, and does nothing before.
void Form1Test::keyboard() {
  ScriptedFileDialog dialogs;
  dialogs.answerPath(zipWith("keys.zip", {ZipFixtureEntry::file("k.txt", "k")}));
  ScriptedMessageBoxes boxes;
  Form1 form(&boxes);
  form.show();
  QApplication::setActiveWindow(&form);
  QVERIFY(QTest::qWaitForWindowActive(&form));

  QTest::keyClick(&form, Qt::Key_S, Qt::AltModifier);
  QTest::qWait(200);  // a button pressed by its access key clicks a moment later
  QVERIFY(dialogs.requests().empty());

  QTest::keyClick(&form, Qt::Key_F, Qt::AltModifier);
  auto* mnuFile = form.findChild<QMenu*>(u"mnuFile"_s);
  QTRY_VERIFY(mnuFile->isVisible());
  QTest::keyClick(mnuFile, Qt::Key_O);
  QCOMPARE(dialogs.requests().size(), std::size_t{1});
  QCOMPARE(form.FileCount(), 1);
  QVERIFY(!mnuFile->isVisible());
  // the offscreen platform leaves the focus with the menu's closed popup
  form.windowHandle()->requestActivate();
  QTRY_COMPARE(QGuiApplication::focusWindow(), form.windowHandle());

  QTest::keyClick(&form, Qt::Key_S, Qt::AltModifier);  // the script cancels the save dialog
  QTRY_COMPARE(dialogs.requests().size(), std::size_t{2});
  QCOMPARE(dialogs.requests().back().kind, ferrule::ui::FileDialogKind::Save);
  QCOMPARE(boxes.asked().size(), std::size_t{1});
  QCOMPARE(boxes.asked().front().text, u"You've canceled the saving"_s);
}

void Form1Test::dropZip() {
  const QString zip =
      zipWith("dropped.zip", {ZipFixtureEntry::folder("d/"), ZipFixtureEntry::file("d/x.txt", "x"),
                              ZipFixtureEntry::file("y.txt", "y")});
  Form1 form;
  const QPoint inside = form.centralWidget()->geometry().center();

  const auto accepts = [&](const QList<QUrl>& urls) {
    std::unique_ptr<QMimeData> mime(filesMime(urls));
    QDragEnterEvent enter(inside, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    return enter.isAccepted();
  };
  QVERIFY(!accepts({QUrl::fromLocalFile(zip), QUrl::fromLocalFile(zip)}));
  QVERIFY(!accepts({QUrl(u"https://example.org/a.zip"_s)}));
  QVERIFY(accepts({QUrl::fromLocalFile(zip)}));

  std::unique_ptr<QMimeData> mime(filesMime({QUrl::fromLocalFile(zip)}));
  QDropEvent drop(QPointF(inside), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &drop);
  QVERIFY(drop.isAccepted());
  QCOMPARE(text(form, u"Label1"_s), u"Current File: "_s + zip);
  QCOMPARE(text(form, u"Label2"_s), u"Found (2) files inside this ZIP."_s);
  QVERIFY(command1(form)->isEnabled());
  QCOMPARE(QString::fromStdU16String(form.ZipPath()), zip);
  QCOMPARE(form.FileCount(), 2);
  QCOMPARE(form.AllEntries().size(), std::size_t{3});
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

void Form1Test::exitEndsTheProgram() {
  ScriptedFileDialog dialogs;
  dialogs.answerPath(zipWith("loaded.zip", {ZipFixtureEntry::file("a.txt", "a")}));
  Form1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.findChild<QAction*>(u"mnuOpen"_s)->trigger();
  QVERIFY(command1(form)->isEnabled());
  form.findChild<QAction*>(u"mnuExit"_s)->trigger();
  QVERIFY(!form.isVisible());
}

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
