// Form1 as its user meets it: the window after start, its layout, Open Zip and Open Folder... through their
// dialogs or a drop, the folder it remembers, the keyboard and its shortcuts, About, Exit.
#include "form1.h"

#include <sys/stat.h>

#include <QAccessible>
#include <QAction>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <filesystem>

#include "busy_scope.h"
#include "ferrule/convert.h"
#include "ferrule/game_format.h"
#include "ferrule/narrow_text.h"
#include "modal_driver.h"
#include "scratch_settings.h"
#include "scripted_file_dialog.h"
#include "scripted_message_boxes.h"
#include "storm/storm_oracle.h"
#include "zip/file_entries.h"
#include "zip/zip_fixture.h"

using namespace Qt::StringLiterals;
using ferrule::testing::ModalWatcher;
using ferrule::testing::ScratchDir;
using ferrule::testing::ScratchSettings;
using ferrule::testing::ScriptedFileDialog;
using ferrule::testing::ScriptedMessageBoxes;
using ferrule::testing::writeZip;
using ferrule::testing::ZipFixtureEntry;
using ferrule::ui::Form1;

namespace {

const QString kErrorText = u"ERROR: Opened the ZIP but didn't found valid files on it."_s;

QString pathOf(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

QString text(const Form1& form, const QString& label) {
  const auto* control = form.findChild<QLabel*>(label);
  return control == nullptr ? u"(no such label)"_s : control->text();
}

QPushButton* command1(const Form1& form) { return form.findChild<QPushButton*>(u"Command1"_s); }

QLabel* label(const Form1& form, const QString& name) { return form.findChild<QLabel*>(name); }

// `dialogs` was asked for one dialog: of `kind`, owned by `form`, titled `caption`, with the flags every
// open dialog of the window has (OFN_FILEMUSTEXIST | OFN_HIDEREADONLY).
void expectOnlyRequest(const ScriptedFileDialog& dialogs, const Form1& form, ferrule::ui::FileDialogKind kind,
                       const QString& caption) {
  QCOMPARE(dialogs.requests().size(), std::size_t{1});
  const ferrule::ui::FileDialogRequest& request = dialogs.requests().front();
  QCOMPARE(request.kind, kind);
  QCOMPARE(request.flags, 4100);
  QCOMPARE(request.owner, static_cast<ferrule::ui::HWND>(form.winId()));
  QCOMPARE(request.caption, caption);
}

// The block flags of "units.txt" in the archive the core writes of `zip` in the format named `game`.
std::uint32_t coreTextFlags(const QString& zip, const QString& game) {
  const ScratchDir folder;
  const std::optional<ferrule::convert::GameFormat> format =
      ferrule::convert::gameFormatNamed(game.toStdString());
  if (!format) return 0;
  ferrule::convert::BuildSettings settings;
  settings.format.game = *format;
  const std::vector<ferrule::zip::ZipEntry> files = ferrule::testing::fileEntriesOf(zip.toStdString());
  const std::u16string mpq = ferrule::platform::fromNarrow(folder.file("core.mpq").string());
  const ferrule::convert::BuildOutcome outcome =
      ferrule::convert::BuildMpqArchive({.zipPath = ferrule::platform::fromNarrow(zip.toStdString()),
                                         .fileEntries = files,
                                         .mpqPath = mpq,
                                         .mayReplace = true,
                                         .settings = settings});
  if (outcome.result() != std::int32_t(files.size())) return 0;
  const auto info = ferrule::testing::StormArchive(folder.file("core.mpq")).fileInfo("units.txt");
  return info ? info->flags : 0;
}

// Shows `form` and makes it the window that takes the keyboard.
bool activate(Form1& form) {
  form.show();
  QApplication::setActiveWindow(&form);
  return QTest::qWaitForWindowActive(&form);
}

QMimeData* filesMime(const QList<QUrl>& urls) {
  auto* mime = new QMimeData;
  mime->setUrls(urls);
  return mime;
}

enum class FolderEdit { None, RemoveFolder, FileInItsPlace, NotAPath };

// A small folder in `root`'s scratch folder: `name/` holding `files` (names with "/" between the parts).
QString folderWith(const ScratchDir& root, const std::string& name, const std::vector<std::string>& files) {
  const std::filesystem::path folder = root.file(name);
  std::filesystem::create_directories(folder);
  for (const std::string& file : files) {
    std::filesystem::create_directories((folder / file).parent_path());
    ferrule::testing::writeBytes(folder / file, "content of " + file);
  }
  return pathOf(folder);
}

}  // namespace

Q_DECLARE_METATYPE(FolderEdit)

class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void afterStart();
  void layout_data();
  void layout();
  void fixedWindow();
  void fonts_data();
  void fonts();
  void onlyTheButtonsTakeFocus();
  void menu();
  void openZip_data();
  void openZip();
  void cancelAfterGoodOpen();
  void whyNotOpenedGoesWithTheNextGoodOpen();
  void openFolder_data();
  void openFolder();
  void openAt();
  void currentFileLine_data();
  void currentFileLine();
  void rememberedFolder_data();
  void rememberedFolder();
  void keyboard();
  void gameMenu_data();
  void gameMenu();
  void rememberedGameEdited_data();
  void rememberedGameEdited();
  void enterOnCommand1_data();
  void enterOnCommand1();
  void shortcuts_data();
  void shortcuts();
  void about();
  void dropZip();
  void dropSeveral_data();
  void dropSeveral();
  void dropOpensOrRefuses_data();
  void dropOpensOrRefuses();
  void exitEndsTheProgram();

 private:
  // A ZIP in the scratch folder holding `entries`.
  QString zipWith(const std::string& name, const std::vector<ZipFixtureEntry>& entries) {
    const auto path = m_scratch.file(name);
    writeZip(path, entries);
    return pathOf(path);
  }

  ScratchDir m_scratch;
  std::unique_ptr<ScratchSettings> m_settings;
};

// Every test starts as a first run: nothing remembered.
void Form1Test::init() { m_settings = std::make_unique<ScratchSettings>(); }
void Form1Test::cleanup() { m_settings.reset(); }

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
  // The row that shows while an archive is built, under the controls, for good.
  QTest::newRow("progressBar 360,2100 3015x255") << u"progressBar"_s << QRect(24, 140, 201, 17);
  QTest::newRow("LabelTimeLeft 3495,2100 1455x255") << u"LabelTimeLeft"_s << QRect(233, 140, 97, 17);
  QTest::newRow("CommandCancel 5040,2040 1695x375") << u"CommandCancel"_s << QRect(336, 136, 113, 25);
  QTest::newRow("client area 6915x2535") << u"client"_s << QRect(0, 0, 461, 169);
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
  QCOMPARE(form.size(), QSize(461, form.menuBar()->height() + 169));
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

void Form1Test::onlyTheButtonsTakeFocus() {
  Form1 form;
  QStringList focusable;
  for (const QWidget* widget : form.findChildren<QWidget*>()) {
    if (widget->focusPolicy() != Qt::NoFocus && !widget->isWindow()) focusable << widget->objectName();
  }
  // Cancel shows only while an archive is built.
  focusable.sort();
  QCOMPARE(focusable, (QStringList{u"Command1"_s, u"CommandCancel"_s}));
}

// File, Game, then Help; each item with its shortcut after the "|".
void Form1Test::menu() {
  Form1 form;
  QStringList menus;
  for (const QAction* top : form.menuBar()->actions()) {
    const QMenu* menu = top->menu();
    QVERIFY(menu != nullptr);
    QStringList items;
    for (const QAction* action : menu->actions()) {
      items << action->objectName() + u'=' + (action->isSeparator() ? u"-"_s : action->text()) + u'|' +
                   action->shortcut().toString();
    }
    menus << menu->objectName() + u'=' + menu->title() + u": "_s + items.join(u", "_s);
  }
  QCOMPARE(
      menus,
      (QStringList{u"mnuFile=&File: mnuOpen=&Open Zip|Ctrl+O, mnuOpenFolder=Open &Folder...|Ctrl+Shift+O, "_s
                   u"sep=-|, mnuExit=&Exit|Ctrl+Q"_s,
                   u"mnuGame=&Game: mnuGame_classic=&Classic (Warcraft III and every later game)|, "
                   u"mnuGame_starcraft=&StarCraft (StarCraft, Brood War, Warcraft II BNE)|, "
                   u"mnuGame_diablo2=Diablo &II (Diablo II, Lord of Destruction)|, "
                   u"mnuGame_diablo=&Diablo (Diablo, Hellfire)|, "
                   u"mnuGame_war3map=Warcraft III &map (Warcraft III and The Frozen Throne maps)|, "
                   u"mnuGame_wow=World of &Warcraft (World of Warcraft 1.x)|"_s,
                   u"mnuHelp=&Help: mnuAbout=&About Ferrule|F1, mnuAboutQt=About &Qt|"_s}));
  // Assistive technology reads a menu item's text, so the Game menu's items name their games to it too,
  // the games ferrule-convert --help gives for each format.
  QAccessibleInterface* game = QAccessible::queryAccessibleInterface(form.findChild<QMenu*>(u"mnuGame"_s));
  QVERIFY(game != nullptr);
  const auto formats = ferrule::convert::gameFormatNames();
  QCOMPARE(game->childCount(), int(formats.size()));
  for (int i = 0; i < game->childCount(); ++i) {
    const QString name = game->child(i)->text(QAccessible::Name);
    const std::string_view games = formats[std::size_t(i)].games;
    QVERIFY2(name.endsWith(u" ("_s + QString::fromUtf8(games.data(), qsizetype(games.size())) + u')'),
             qPrintable(name));
  }
}

void Form1Test::openZip_data() {
  QTest::addColumn<QString>("zip");
  QTest::addColumn<QString>("label2");
  QTest::addColumn<QString>("label3");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<QStringList>("files");

  QTest::newRow("three files and two folders")
      << zipWith("pack.zip", {ZipFixtureEntry::folder("docs/"), ZipFixtureEntry::file("docs/a.txt", "a"),
                              ZipFixtureEntry::folder("docs/img/"), ZipFixtureEntry::file("b.bin", "bb"),
                              ZipFixtureEntry::file("docs/img/c.png", "ccc", ferrule::testing::kStored)})
      << u"Found (3) files inside this ZIP."_s << QString() << true
      << QStringList{u"docs/a.txt"_s, u"b.bin"_s, u"docs/img/c.png"_s};
  QTest::newRow("one file") << zipWith("one.zip", {ZipFixtureEntry::file("only.txt", "x")})
                            << u"Found (1) files inside this ZIP."_s << QString() << true
                            << QStringList{u"only.txt"_s};
  QTest::newRow("only folders") << zipWith("folders.zip",
                                           {ZipFixtureEntry::folder("a/"), ZipFixtureEntry::folder("a/b/")})
                                << u"Found (0) files inside this ZIP."_s << QString() << true
                                << QStringList{};
  // A failed open keeps Label2's text and says why in the status line, each cause in its own words.
  ferrule::testing::writeBytes(m_scratch.file("notes.txt"), "not a ZIP archive at all\n");
  QTest::newRow("not a ZIP, chosen through All Files")
      << pathOf(m_scratch.file("notes.txt")) << kErrorText
      << u"Not opened: this is not a ZIP file, or it is damaged or cannot be read"_s << false
      << QStringList{};
  QTest::newRow("no such file") << pathOf(m_scratch.file("gone.zip")) << kErrorText
                                << u"Not opened: the ZIP file does not exist"_s << false << QStringList{};
  std::filesystem::create_directory(m_scratch.file("folder.zip"));
  QTest::newRow("a folder") << pathOf(m_scratch.file("folder.zip")) << kErrorText
                            << u"Not opened: this is a folder, not a ZIP file"_s << false << QStringList{};
  // behind a stub, as a self-extracting archive has one: an end record at a file's first byte is refused
  ferrule::testing::writeZip(m_scratch.file("empty.zip"), {}, "only a comment");
  ferrule::testing::writeBytes(m_scratch.file("empty.zip"),
                               "stub" + ferrule::testing::readBytes(m_scratch.file("empty.zip")));
  QTest::newRow("no entries") << pathOf(m_scratch.file("empty.zip")) << kErrorText
                              << u"Not opened: the ZIP holds no file entries"_s << false << QStringList{};
}

void Form1Test::openZip() {
  QFETCH(QString, zip);
  QFETCH(QString, label2);
  QFETCH(QString, label3);
  QFETCH(bool, enabled);
  QFETCH(QStringList, files);

  ScriptedFileDialog dialogs;
  dialogs.answerPath(zip);
  Form1 form;
  form.setFileDialogs(&dialogs);
  form.findChild<QAction*>(u"mnuOpen"_s)->trigger();

  expectOnlyRequest(dialogs, form, ferrule::ui::FileDialogKind::Open, u"Select a ZIP File"_s);
  if (QTest::currentTestFailed()) return;
  const ferrule::ui::FileDialogRequest& request = dialogs.requests().front();
  QCOMPARE(request.filters.size(), 2);
  QCOMPARE(request.filters[0].description, u"ZIP Files (*.zip)"_s);
  QCOMPARE(request.filters[0].patterns, QStringList{u"*.zip"_s});
  QCOMPARE(request.filters[1].description, u"All Files (*.*)"_s);
  QVERIFY(request.folder.isEmpty());
  QVERIFY(request.presetName.isEmpty());

  QCOMPARE(text(form, u"Label1"_s), u"Current File: "_s + zip);
  QCOMPARE(text(form, u"Label2"_s), label2);
  QCOMPARE(text(form, u"Label3"_s), label3);
  // seen whole, without hovering
  const QLabel* status = label(form, u"Label3"_s);
  QVERIFY(status->isVisible() || !form.isVisible());
  QVERIFY(status->fontMetrics().horizontalAdvance(label3) <= status->contentsRect().width());
  QCOMPARE(command1(form)->isEnabled(), enabled);
  QCOMPARE(QString::fromStdU16String(form.ZipPath()), zip);
  QCOMPARE(form.FileCount(), files.size());
  if (enabled) {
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
  form.setFileDialogs(&dialogs);
  QAction* mnuOpen = form.findChild<QAction*>(u"mnuOpen"_s);
  mnuOpen->trigger();
  QVERIFY(command1(form)->isEnabled());
  QCOMPARE(form.FileCount(), 2);

  mnuOpen->trigger();
  QCOMPARE(text(form, u"Label1"_s), u"Current File: "_s);
  QCOMPARE(label(form, u"Label1"_s)->toolTip(), QString());
  QCOMPARE(text(form, u"Label2"_s), kErrorText);
  QCOMPARE(text(form, u"Label3"_s), u"Not opened: no ZIP file was chosen"_s);
  QVERIFY(!command1(form)->isEnabled());
  QCOMPARE(form.FileCount(), 0);
  QVERIFY(form.ZipPath().empty());
}

// The reason a ZIP was not opened stays in the status line until an open succeeds, and goes then.
void Form1Test::whyNotOpenedGoesWithTheNextGoodOpen() {
  Form1 form;
  form.openZipAt(pathOf(m_scratch.file("gone.zip")));
  QCOMPARE(text(form, u"Label3"_s), u"Not opened: the ZIP file does not exist"_s);
  ferrule::testing::writeBytes(m_scratch.file("notes.txt"), "not a ZIP archive at all\n");
  form.openZipAt(pathOf(m_scratch.file("notes.txt")));
  QCOMPARE(text(form, u"Label3"_s),
           u"Not opened: this is not a ZIP file, or it is damaged or cannot be read"_s);
  form.openZipAt(zipWith("good.zip", {ZipFixtureEntry::file("a.txt", "a")}));
  QCOMPARE(text(form, u"Label2"_s), u"Found (1) files inside this ZIP."_s);
  QCOMPARE(text(form, u"Label3"_s), QString());
}

// Open Folder... asks for a folder and lists every file under it, at any depth, as the command line does;
// Label2 counts them as it counts a ZIP's files.
void Form1Test::openFolder_data() {
  QTest::addColumn<QString>("answer");  // the folder dialog's answer; empty: cancelled
  QTest::addColumn<QString>("label2");
  QTest::addColumn<QString>("label3");
  QTest::addColumn<bool>("opened");
  QTest::newRow("three files, two of them in subfolders")
      << folderWith(m_scratch, "pack", {"readme.txt", "maps/a.txt", "maps/deep/b.bin"})
      << u"Found (3) files inside this folder."_s << QString() << true;
  QTest::newRow("a map folder") << folderWith(m_scratch, "Ice.w3x", {"war3map.j"})
                                << u"Found (1) files inside this folder."_s << QString() << true;
  QTest::newRow("an empty folder") << folderWith(m_scratch, "empty", {})
                                   << u"Found (0) files inside this folder."_s << QString() << true;
  QTest::newRow("cancelled") << QString() << QString() << u"Not opened: no folder was chosen"_s << false;
  QTest::newRow("gone since it was chosen")
      << pathOf(m_scratch.file("gone")) << QString() << u"Not opened: the folder does not exist"_s << false;
}

void Form1Test::openFolder() {
  QFETCH(QString, answer);
  QFETCH(QString, label2);
  QFETCH(QString, label3);
  QFETCH(bool, opened);
  ScriptedFileDialog dialogs;
  if (answer.isEmpty()) {
    dialogs.answerCancel();
  } else {
    dialogs.answerPath(answer);
  }
  Form1 form;
  form.setFileDialogs(&dialogs);
  form.findChild<QAction*>(u"mnuOpenFolder"_s)->trigger();

  expectOnlyRequest(dialogs, form, ferrule::ui::FileDialogKind::Folder, u"Select a Folder"_s);
  if (QTest::currentTestFailed()) return;
  QVERIFY(dialogs.requests().front().filters.isEmpty());

  QCOMPARE(text(form, u"Label1"_s), u"Current File: "_s + answer);
  QCOMPARE(label(form, u"Label1"_s)->toolTip(), answer);
  QCOMPARE(text(form, u"Label2"_s), label2);
  QCOMPARE(text(form, u"Label3"_s), label3);
  QCOMPARE(command1(form)->isEnabled(), opened);
  QCOMPARE(form.FolderOpened(), opened);
  QCOMPARE(QString::fromStdU16String(form.ZipPath()), answer);
  QVERIFY(form.FileEntries().empty());
  if (opened) QCOMPARE(QString::number(form.FileCount()), label2.section(u'(', 1).section(u')', 0, 0));

  // The next run's dialogs start where this folder lies.
  if (opened) {
    Form1 next;
    next.setFileDialogs(&dialogs);
    next.findChild<QAction*>(u"mnuOpenFolder"_s)->trigger();
    QCOMPARE(dialogs.requests().back().folder, pathOf(m_scratch.path()));
  }
}

// A path handed to the program opens as what it is: a folder as Open Folder... opens it, a ZIP as Open
// Zip does, and anything else as Open Zip would, which says why not.
void Form1Test::openAt() {
  struct Case {
    QString path;
    bool folder;
    QString label2;
  };
  const Case cases[] = {
      {folderWith(m_scratch, "handed", {"a.txt", "sub/b.txt"}), true,
       u"Found (2) files inside this folder."_s},
      {zipWith("handed.zip", {ZipFixtureEntry::file("a.txt", "a")}), false,
       u"Found (1) files inside this ZIP."_s},
      {pathOf(m_scratch.file("missing.zip")), false,
       u"ERROR: Opened the ZIP but didn't found valid files on it."_s},
  };
  for (const Case& c : cases) {
    ScriptedMessageBoxes boxes;
    Form1 form(&boxes);
    form.openAt(c.path);
    QCOMPARE(form.FolderOpened(), c.folder);
    QCOMPARE(QString::fromStdU16String(form.ZipPath()), c.path);
    QCOMPARE(text(form, u"Label2"_s), c.label2);
  }
}

// Label1 shows the whole path when it fits; a longer one loses its middle to an ellipsis, so its start
// and its file name stay in sight, and the tooltip holds it whole.
void Form1Test::currentFileLine_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("whole");
  QTest::newRow("short") << u"/data/pack.zip"_s << true;
  QTest::newRow("long") << u"/home/modder/"_s + u"a folder with a long name/"_s.repeated(12) + u"pack.zip"_s
                        << false;
  QTest::newRow("long, beyond ASCII")
      << u"/srv/"_s + u"\u00e9t\u00e9 \u5730\u56f3 \U0001F600/"_s.repeated(30) + u"\u00fcber.zip"_s << false;
  QTest::newRow("one long name") << u"/"_s + u"x"_s.repeated(250) + u".zip"_s << false;
}

void Form1Test::currentFileLine() {
  QFETCH(QString, path);
  QFETCH(bool, whole);
  Form1 form;
  form.openZipAt(path);
  const QLabel* label1 = label(form, u"Label1"_s);
  const QString shown = label1->text();
  const QString prefix = u"Current File: "_s;
  QVERIFY2(label1->fontMetrics().horizontalAdvance(shown) <= label1->contentsRect().width(),
           qPrintable(shown));
  QCOMPARE(label1->toolTip(), path);
  if (whole) {
    QCOMPARE(shown, prefix + path);
  } else {
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY2(shown.startsWith(prefix + path.left(3)), qPrintable(shown));
    QVERIFY2(shown.endsWith(path.right(4)), qPrintable(shown));
  }
}

// The open dialog starts in the folder of the ZIP opened last, in this run or an earlier one; a folder
// that is gone, or a setting that names no folder, is passed over.
void Form1Test::rememberedFolder_data() {
  QTest::addColumn<QStringList>("opened");  // in the scratch folder, one after the other; "" cancels
  QTest::addColumn<FolderEdit>("edit");     // done to the remembered folder between the runs
  QTest::addColumn<QString>("expected");    // where the next run's open dialog starts; "" none
  QTest::newRow("nothing opened yet") << QStringList{} << FolderEdit::None << QString();
  QTest::newRow("the folder of the ZIP opened last")
      << QStringList{u"a/first.zip"_s, u"b/second.zip"_s} << FolderEdit::None << u"b"_s;
  QTest::newRow("a file that is no ZIP still shows where the user was")
      << QStringList{u"a/first.zip"_s, u"c/notes.txt"_s} << FolderEdit::None << u"c"_s;
  QTest::newRow("a cancelled open keeps it")
      << QStringList{u"a/first.zip"_s, QString()} << FolderEdit::None << u"a"_s;
  QTest::newRow("the folder was removed")
      << QStringList{u"a/first.zip"_s} << FolderEdit::RemoveFolder << QString();
  QTest::newRow("a file stands in its place")
      << QStringList{u"a/first.zip"_s} << FolderEdit::FileInItsPlace << QString();
  QTest::newRow("the setting is no path")
      << QStringList{u"a/first.zip"_s} << FolderEdit::NotAPath << QString();
}

void Form1Test::rememberedFolder() {
  QFETCH(QStringList, opened);
  QFETCH(FolderEdit, edit);
  QFETCH(QString, expected);
  ScratchDir scratch;
  const QString root = pathOf(scratch.path());
  {
    ScriptedFileDialog dialogs;
    Form1 form;
    form.setFileDialogs(&dialogs);
    for (const QString& name : opened) {
      if (name.isEmpty()) {
        dialogs.answerCancel();
      } else {
        std::filesystem::create_directories(
            std::filesystem::path((root + u'/' + name).toStdString()).parent_path());
        writeZip((root + u'/' + name).toStdString(), {ZipFixtureEntry::file("a.txt", "a")});
        dialogs.answerPath(root + u'/' + name);
      }
      form.findChild<QAction*>(u"mnuOpen"_s)->trigger();
    }
  }
  const QString remembered = QSettings(u"Ferrule"_s, u"Ferrule"_s).value(u"OpenZip/Folder"_s).toString();
  switch (edit) {
    case FolderEdit::None:
      break;
    case FolderEdit::RemoveFolder:
      std::filesystem::remove_all(remembered.toStdString());
      break;
    case FolderEdit::FileInItsPlace:
      std::filesystem::remove_all(remembered.toStdString());
      ferrule::testing::writeBytes(remembered.toStdString(), "not a folder");
      break;
    case FolderEdit::NotAPath:
      QSettings(u"Ferrule"_s, u"Ferrule"_s).setValue(u"OpenZip/Folder"_s, QStringList{u"a"_s, u"b"_s});
      break;
  }

  // the next run
  ScriptedFileDialog dialogs;
  Form1 form;
  form.setFileDialogs(&dialogs);
  form.findChild<QAction*>(u"mnuOpen"_s)->trigger();
  QCOMPARE(dialogs.requests().size(), std::size_t{1});
  QCOMPARE(dialogs.requests().front().folder, expected.isEmpty() ? QString() : root + u'/' + expected);
}

// Alt+F, O opens a ZIP; Alt+S saves it while Command1 is enabled, and does nothing before.
void Form1Test::keyboard() {
  ScriptedFileDialog dialogs;
  dialogs.answerPath(zipWith("keys.zip", {ZipFixtureEntry::file("k.txt", "k")}));
  ScriptedMessageBoxes boxes;
  Form1 form(&boxes);
  form.setFileDialogs(&dialogs);
  QVERIFY(activate(form));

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

// The Game menu by its keys: Alt+G, then the item's access key. The choice is the only one checked,
// is remembered for the next window, and is what the next archive is written in: a text file in it is
// stored as the core stores it in that format (what each format stores how is the core's to test).
void Form1Test::gameMenu_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("game");
  QTest::addColumn<QString>("formatLine");  // and, for a map, why it has no map header

  QTest::newRow("StarCraft") << int(Qt::Key_S) << u"starcraft"_s
                             << u"Format: starcraft (StarCraft, Brood War, Warcraft II BNE)"_s;
  QTest::newRow("Diablo II") << int(Qt::Key_I) << u"diablo2"_s
                             << u"Format: diablo2 (Diablo II, Lord of Destruction)"_s;
  QTest::newRow("Diablo") << int(Qt::Key_D) << u"diablo"_s << u"Format: diablo (Diablo, Hellfire)"_s;
  QTest::newRow("Warcraft III map") << int(Qt::Key_M) << u"war3map"_s
                                    << u"Format: war3map (Warcraft III and The Frozen Throne maps)\r\n"
                                       u"Warning: no map header: the ZIP holds no war3map.w3i"_s;
  QTest::newRow("World of Warcraft") << int(Qt::Key_W) << u"wow"_s
                                     << u"Format: wow (World of Warcraft 1.x)"_s;
  QTest::newRow("Classic") << int(Qt::Key_C) << u"classic"_s
                           << u"Format: classic (Warcraft III and every later game)"_s;
}

void Form1Test::gameMenu() {
  QFETCH(int, key);
  QFETCH(QString, game);
  QFETCH(QString, formatLine);
  const auto checkedItems = [](const Form1& form) {
    QStringList checked;
    for (const QAction* item : form.findChild<QMenu*>(u"mnuGame"_s)->actions()) {
      if (item->isChecked()) checked << item->objectName();
    }
    return checked;
  };
  {
    Form1 first;
    // a first run starts with the classic format
    QCOMPARE(checkedItems(first), QStringList{u"mnuGame_classic"_s});
    if (game == u"classic"_s) first.findChild<QAction*>(u"mnuGame_wow"_s)->trigger();
  }

  ScriptedFileDialog dialogs;
  ScriptedMessageBoxes boxes;
  auto form = std::make_unique<Form1>(&boxes);
  QVERIFY(activate(*form));
  QTest::keyClick(form.get(), Qt::Key_G, Qt::AltModifier);
  auto* mnuGame = form->findChild<QMenu*>(u"mnuGame"_s);
  QTRY_VERIFY(mnuGame->isVisible());
  QTest::keyClick(mnuGame, Qt::Key(key));
  QVERIFY(!mnuGame->isVisible());
  QCOMPARE(checkedItems(*form), QStringList{u"mnuGame_"_s + game});
  QCOMPARE(QSettings(u"Ferrule"_s, u"Ferrule"_s).value(u"game"_s).toString(), game);

  // a new window, as after a restart, starts with the same choice and writes its archives in it
  form.reset();
  form = std::make_unique<Form1>(&boxes);
  form->setFileDialogs(&dialogs);
  QCOMPARE(checkedItems(*form), QStringList{u"mnuGame_"_s + game});
  const auto mpq = m_scratch.file("game.mpq");
  std::filesystem::remove(mpq);
  const QString zip = zipWith("game.zip", {ZipFixtureEntry::file("units.txt", std::string(5000, 'u'))});
  dialogs.answerPath(zip);
  form->findChild<QAction*>(u"mnuOpen"_s)->trigger();
  dialogs.answerPath(pathOf(mpq));
  command1(*form)->click();
  QCOMPARE(boxes.asked().size(), std::size_t{1});
  QCOMPARE(boxes.asked().front().title, u"SUCESS!!"_s);
  QCOMPARE(boxes.asked().front().text, u"1 files were added to\r\n"_s + pathOf(mpq) + u"\r\n"_s + formatLine +
                                           u"\r\nEvery file was read back from the archive as written."_s);
  const ferrule::testing::StormArchive archive(mpq);
  QVERIFY(archive.isOpen());
  QCOMPARE(archive.readFile("units.txt"), std::optional(std::vector<std::uint8_t>(5000, 'u')));
  QCOMPARE(archive.fileInfo("units.txt")->flags, coreTextFlags(zip, game));
}

// The settings file is the user's to edit: a name that is no format's is the classic format.
void Form1Test::rememberedGameEdited_data() {
  QTest::addColumn<QVariant>("stored");
  QTest::addColumn<QString>("checked");
  QTest::newRow("unknown name") << QVariant(u"starcraft2"_s) << u"mnuGame_classic"_s;
  QTest::newRow("empty") << QVariant(QString()) << u"mnuGame_classic"_s;
  QTest::newRow("a number") << QVariant(3) << u"mnuGame_classic"_s;
  QTest::newRow("other case") << QVariant(u"Diablo2"_s) << u"mnuGame_diablo2"_s;
}

void Form1Test::rememberedGameEdited() {
  QFETCH(QVariant, stored);
  QFETCH(QString, checked);
  QSettings(u"Ferrule"_s, u"Ferrule"_s).setValue(u"game"_s, stored);
  Form1 form;
  QStringList items;
  for (const QAction* item : form.findChild<QMenu*>(u"mnuGame"_s)->actions()) {
    if (item->isChecked()) items << item->objectName();
  }
  QCOMPARE(items, QStringList{checked});
}

// Once a ZIP is open, Return and the keypad's Enter press the Save as MPQ button, which has the focus,
// as Space does; other keys do not.
void Form1Test::enterOnCommand1_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<bool>("saves");
  QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
  QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
  QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
  QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << false;
  QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
}

void Form1Test::enterOnCommand1() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(bool, saves);
  ScriptedFileDialog dialogs;
  dialogs.answerPath(zipWith("enter.zip", {ZipFixtureEntry::file("e.txt", "e")}));
  ScriptedMessageBoxes boxes;
  Form1 form(&boxes);
  form.setFileDialogs(&dialogs);
  QVERIFY(activate(form));
  // activated with nothing to focus, the window holds the focus itself
  form.setFocus();
  QVERIFY(form.hasFocus());
  form.findChild<QAction*>(u"mnuOpen"_s)->trigger();
  QVERIFY(command1(form)->isEnabled());
  QTRY_VERIFY(command1(form)->hasFocus());  // the only control that takes it, as soon as it can

  QTest::keyClick(command1(form), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  if (saves) {
    QTRY_COMPARE(dialogs.requests().size(), std::size_t{2});  // the script cancels the save dialog
    QCOMPARE(dialogs.requests().back().kind, ferrule::ui::FileDialogKind::Save);
  } else {
    QTest::qWait(200);  // a button pressed from the keyboard clicks a moment later
  }
  QCOMPARE(dialogs.requests().size(), std::size_t{saves ? 2u : 1u});
}

// Each shortcut does its menu item's work, from anywhere in the window.
void Form1Test::shortcuts_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QStringList>("happened");
  QTest::newRow("Ctrl+O: Open Zip") << int(Qt::Key_O) << int(Qt::ControlModifier)
                                    << QStringList{u"open dialog"_s};
  QTest::newRow("Ctrl+Shift+O: Open Folder...")
      << int(Qt::Key_O) << int(Qt::ControlModifier | Qt::ShiftModifier) << QStringList{u"folder dialog"_s};
  QTest::newRow("Ctrl+Q: Exit") << int(Qt::Key_Q) << int(Qt::ControlModifier) << QStringList{u"closed"_s};
  QTest::newRow("F1: About Ferrule") << int(Qt::Key_F1) << int(Qt::NoModifier)
                                     << QStringList{u"box About Ferrule"_s};
}

void Form1Test::shortcuts() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(QStringList, happened);
  ScriptedFileDialog dialogs;
  ScriptedMessageBoxes boxes;
  Form1 form(&boxes);
  form.setFileDialogs(&dialogs);
  QVERIFY(activate(form));
  QTest::keyClick(&form, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

  QStringList seen;
  for (const auto& request : dialogs.requests()) {
    seen << (request.kind == ferrule::ui::FileDialogKind::Open     ? u"open dialog"_s
             : request.kind == ferrule::ui::FileDialogKind::Folder ? u"folder dialog"_s
                                                                   : u"save dialog"_s);
  }
  for (const auto& box : boxes.asked()) seen << u"box "_s + box.title;
  if (!form.isVisible()) seen << u"closed"_s;
  QCOMPARE(seen, happened);
}

// About Ferrule names the version, the licence and each library with its version; About Qt is Qt's own.
void Form1Test::about() {
  ScriptedMessageBoxes boxes;
  Form1 form(&boxes);
  form.findChild<QAction*>(u"mnuAbout"_s)->trigger();
  QCOMPARE(boxes.asked().size(), std::size_t{1});
  const QString aboutText = boxes.asked().front().text;
  QCOMPARE(boxes.asked().front().title, u"About Ferrule"_s);
  QCOMPARE(boxes.asked().front().style, ferrule::ui::MessageStyle::Ok);
  QVERIFY2(aboutText.startsWith(u"Ferrule 1.0.0\r\n"_s), qPrintable(aboutText));
  QVERIFY2(aboutText.contains(u"MIT licence"_s), qPrintable(aboutText));
  for (const QString& library : {u"Qt"_s, u"zlib"_s, u"libdeflate"_s}) {
    const QRegularExpression line(u"(^|\n)"_s + library + u" \\d+\\.\\d+[^\r\n]*(\r|$)"_s);
    QVERIFY2(line.match(aboutText).hasMatch(), qPrintable(library + u" in: "_s + aboutText));
  }
  // The programs read ZIP archives with their own parser: minizip, which they no longer link, is not named.
  QVERIFY2(!aboutText.contains(u"minizip"_s), qPrintable(aboutText));

  QString title;
  ModalWatcher<QMessageBox> user([&](QMessageBox* box) {
    title = box->windowTitle();
    box->accept();
  });
  form.findChild<QAction*>(u"mnuAboutQt"_s)->trigger();
  QVERIFY(user.seen());
  QCOMPARE(title, u"About Qt"_s);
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
  QVERIFY(!accepts({QUrl(u"https://example.org/a.zip"_s)}));
  QVERIFY(accepts({QUrl::fromLocalFile(zip)}));
  QVERIFY(accepts({QUrl::fromLocalFile(zip), QUrl::fromLocalFile(zip)}));

  std::unique_ptr<QMimeData> mime(filesMime({QUrl::fromLocalFile(zip)}));
  QDropEvent drop(QPointF(inside), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &drop);
  QVERIFY(drop.isAccepted());
  QCOMPARE(text(form, u"Label1"_s), u"Current File: "_s + zip);
  QCOMPARE(text(form, u"Label2"_s), u"Found (2) files inside this ZIP."_s);
  QVERIFY(command1(form)->isEnabled());
  QCOMPARE(QString::fromStdU16String(form.ZipPath()), zip);
  QCOMPARE(form.FileCount(), 2);
  QCOMPARE(form.FileEntries().size(), std::size_t{2});
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

// Of several files dropped at once the first local one is opened, and once the drop is over, and the
// window is not busy, a box says that one ZIP is converted at a time.
void Form1Test::dropSeveral_data() {
  QTest::addColumn<QStringList>("dropped");  // names in the scratch folder; "http:" ones are remote
  QTest::addColumn<QString>("opened");
  QTest::addColumn<int>("told");  // the count the box tells; 0: no box
  QTest::newRow("one ZIP") << QStringList{u"one.zip"_s} << u"one.zip"_s << 0;
  QTest::newRow("two ZIPs") << QStringList{u"one.zip"_s, u"two.zip"_s} << u"one.zip"_s << 2;
  QTest::newRow("three files") << QStringList{u"two.zip"_s, u"notes.txt"_s, u"one.zip"_s} << u"two.zip"_s
                               << 3;
  QTest::newRow("a remote one first") << QStringList{u"http:a.zip"_s, u"two.zip"_s} << u"two.zip"_s << 0;
}

void Form1Test::dropSeveral() {
  QFETCH(QStringList, dropped);
  QFETCH(QString, opened);
  QFETCH(int, told);
  zipWith("one.zip", {ZipFixtureEntry::file("1.txt", "1")});
  zipWith("two.zip", {ZipFixtureEntry::file("1.txt", "1"), ZipFixtureEntry::file("2.txt", "2")});
  ferrule::testing::writeBytes(m_scratch.file("notes.txt"), "no ZIP");
  QList<QUrl> urls;
  for (const QString& name : dropped) {
    urls << (name.startsWith(u"http:"_s) ? QUrl(u"http://example.org/"_s + name.mid(5))
                                         : QUrl::fromLocalFile(pathOf(m_scratch.file(name.toStdString()))));
  }
  ScriptedMessageBoxes boxes;
  Form1 form(&boxes);
  std::unique_ptr<QMimeData> mime(filesMime(urls));
  const QPointF inside(form.centralWidget()->geometry().center());
  QDragEnterEvent enter(inside.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(inside, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &drop);
  QVERIFY(drop.isAccepted());
  const QString openedPath = pathOf(m_scratch.file(opened.toStdString()));
  QCOMPARE(QString::fromStdU16String(form.ZipPath()), openedPath);
  QVERIFY(boxes.asked().empty());  // not while the drop is still going on
  {
    // Busy before the box is shown, as when Save as MPQ is pressed at once: the box waits.
    ferrule::ui::BusyScope busy;
    QTest::qWait(250);
    QVERIFY(boxes.asked().empty());
  }
  if (told == 0) {
    QTest::qWait(250);
    QVERIFY(boxes.asked().empty());
    return;
  }
  QTRY_COMPARE(boxes.asked().size(), std::size_t{1});
  QCOMPARE(boxes.asked().front().title, u"WARNING:"_s);
  QCOMPARE(boxes.asked().front().text,
           u"One ZIP is converted at a time, so of the "_s + QString::number(told) +
               u" files dropped only the first was opened:\r\n"_s + openedPath +
               u"\r\n\r\nferrule-convert, the command line, converts many ZIPs at once."_s);
}

// A ZIP or a folder dropped on the window is opened as Open Zip or Open Folder... would open it. A drop
// that opens nothing leaves what was open before as it was and says why in the status line.
void Form1Test::dropOpensOrRefuses_data() {
  QTest::addColumn<QStringList>("dropped");  // names in the scratch folder
  QTest::addColumn<QString>("label1");       // the path after "Current File: "; "earlier" for earlier.zip
  QTest::addColumn<QString>("label2");
  QTest::addColumn<QString>("label3");
  QTest::addColumn<bool>("folder");  // what is open afterwards is a folder
  QTest::addColumn<int>("told");     // the count the one-at-a-time box tells; 0: no box

  folderWith(m_scratch, "drop/maps", {"a.txt", "sub/b.txt"});
  folderWith(m_scratch, "drop/other", {"c.txt"});
  zipWith("drop/one.zip", {ZipFixtureEntry::file("1.txt", "1")});
  ferrule::testing::writeBytes(m_scratch.file("drop/notes.txt"), "not a ZIP archive at all\n");
  const std::string fifo = m_scratch.file("drop/pipe").string();
  ::mkfifo(fifo.c_str(), 0600);
  const QString earlier = u"earlier"_s;
  const QString found1 = u"Found (1) files inside this ZIP."_s;

  QTest::newRow("a folder") << QStringList{u"maps"_s} << u"maps"_s << u"Found (2) files inside this folder."_s
                            << QString() << true << 0;
  QTest::newRow("two folders: the first")
      << QStringList{u"other"_s, u"maps"_s} << u"other"_s << u"Found (1) files inside this folder."_s
      << QString() << true << 2;
  QTest::newRow("a ZIP") << QStringList{u"one.zip"_s} << u"one.zip"_s << found1 << QString() << false << 0;
  QTest::newRow("a file that is no ZIP")
      << QStringList{u"notes.txt"_s} << earlier << found1
      << u"Not opened: this is not a ZIP file, or it is damaged or cannot be read"_s << false << 0;
  QTest::newRow("a named pipe")
      << QStringList{u"pipe"_s} << earlier << found1
      << u"Not opened: this is a pipe, socket or device, not a ZIP file or a folder"_s << false << 0;
  QTest::newRow("a device") << QStringList{u"/dev/null"_s} << earlier << found1
                            << u"Not opened: this is a pipe, socket or device, not a ZIP file or a folder"_s
                            << false << 0;
  QTest::newRow("a ZIP and a folder")
      << QStringList{u"one.zip"_s, u"maps"_s} << earlier << found1
      << u"Not opened: files and folders were dropped together: drop one ZIP file or one folder"_s << false
      << 0;
  QTest::newRow("gone before the drop") << QStringList{u"gone.zip"_s} << earlier << found1
                                        << u"Not opened: the dropped file no longer exists"_s << false << 0;
}

void Form1Test::dropOpensOrRefuses() {
  QFETCH(QStringList, dropped);
  QFETCH(QString, label1);
  QFETCH(QString, label2);
  QFETCH(QString, label3);
  QFETCH(bool, folder);
  QFETCH(int, told);
  const auto pathIn = [&](const QString& name) {
    return name.startsWith(u'/') ? name : pathOf(m_scratch.file("drop/" + name.toStdString()));
  };
  ScriptedMessageBoxes boxes;
  Form1 form(&boxes);
  const QString earlier = zipWith("earlier.zip", {ZipFixtureEntry::file("e.txt", "e")});
  form.openZipAt(earlier);

  QList<QUrl> urls;
  for (const QString& name : dropped) urls << QUrl::fromLocalFile(pathIn(name));
  std::unique_ptr<QMimeData> mime(filesMime(urls));
  const QPointF inside(form.centralWidget()->geometry().center());
  // Taken in while dragged, so that a drop that opens nothing can still say why.
  QDragEnterEvent enter(inside.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(inside, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &drop);

  const QString opened = label1 == u"earlier"_s ? earlier : pathIn(label1);
  QCOMPARE(text(form, u"Label1"_s), u"Current File: "_s + opened);
  QCOMPARE(text(form, u"Label2"_s), label2);
  QCOMPARE(text(form, u"Label3"_s), label3);
  QCOMPARE(QString::fromStdU16String(form.ZipPath()), opened);
  QCOMPARE(form.FolderOpened(), folder);
  QVERIFY(command1(form)->isEnabled());
  QVERIFY(QApplication::overrideCursor() == nullptr);
  if (told == 0) {
    QTest::qWait(100);
    QVERIFY(boxes.asked().empty());
    return;
  }
  QTRY_COMPARE(boxes.asked().size(), std::size_t{1});
  QCOMPARE(boxes.asked().front().text,
           u"One folder is converted at a time, so of the "_s + QString::number(told) +
               u" folders dropped only the first was opened:\r\n"_s + opened +
               u"\r\n\r\nferrule-convert, the command line, converts many folders at once."_s);
}

void Form1Test::exitEndsTheProgram() {
  ScriptedFileDialog dialogs;
  dialogs.answerPath(zipWith("loaded.zip", {ZipFixtureEntry::file("a.txt", "a")}));
  Form1 form;
  form.setFileDialogs(&dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.findChild<QAction*>(u"mnuOpen"_s)->trigger();
  QVERIFY(command1(form)->isEnabled());
  form.findChild<QAction*>(u"mnuExit"_s)->trigger();
  QVERIFY(!form.isVisible());
}

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
