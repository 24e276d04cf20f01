// The Save as MPQ command as its user meets it: the save dialog and its proposal, the questions and
// result boxes, the archive on disk as StormLib reads it, the progress in Label3 and in the bar by bytes,
// the window painted while it converts, each failure, stopping a conversion, and what assistive
// technology learns of the window through Qt's accessibility interface.
#include <QtTest/qtestspontaneevent.h>
#include <sys/stat.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAction>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "ferrule/convert.h"
#include "form1.h"
#include "mpq/mpq_sink.h"
#include "mpq/mpq_test_sinks.h"
#include "scratch_settings.h"
#include "scripted_file_dialog.h"
#include "scripted_message_boxes.h"
#include "storm/archive_holds.h"
#include "zip/zip_fixture.h"

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;
using ferrule::testing::AskedBox;
using ferrule::testing::ScratchDir;
using ferrule::testing::ScratchSettings;
using ferrule::testing::ScriptedFileDialog;
using ferrule::testing::ScriptedMessageBoxes;
using ferrule::testing::ZipFixtureEntry;
using ferrule::ui::Form1;
using ferrule::ui::MessageAnswer;
using ferrule::ui::MessageStyle;

// A box as the user saw it, for comparisons with readable failure output.
struct Box {
  QString text;
  QString title;
  int style = 0;
  friend bool operator==(const Box&, const Box&) = default;
};
Q_DECLARE_METATYPE(Box)

namespace QTest {
template <>
char* toString(const Box& box) {
  return qstrdup(
      QString(u"[%1] %2 (style %3)"_s).arg(box.title, box.text).arg(box.style).toUtf8().constData());
}
}  // namespace QTest

namespace {

using Files = std::map<std::string, std::string>;  // archived name ("\"-separated) to content

const QString kCrLf = u"\r\n"_s;

QString pathOf(const fs::path& path) { return QString::fromStdString(path.string()); }

Box ok(const QString& text, const QString& title) { return {text, title, 0}; }
Box yesNo(const QString& text, const QString& title) { return {text, title, 4}; }

QList<Box> seen(const ScriptedMessageBoxes& boxes) {
  QList<Box> list;
  for (const AskedBox& box : boxes.asked()) list.append({box.text, box.title, static_cast<int>(box.style)});
  return list;
}

// The result of a conversion in the default format, its every file read back before it took its name.
Box success(int count, const fs::path& mpq) {
  return ok(QString::number(count) + u" files were added to"_s + kCrLf + pathOf(mpq) + kCrLf +
                u"Format: classic (Warcraft III and every later game)"_s + kCrLf +
                u"Every file was read back from the archive as written."_s,
            u"SUCESS!!"_s);
}

// How the archive as StormLib reads it differs from one holding exactly `files` and a "(listfile)" naming
// them, a line per difference; empty when it holds them.
QString archiveDifferences(const fs::path& mpq, const Files& files) {
  QStringList lines;
  for (const std::string& difference : ferrule::testing::archiveDifferences(
           mpq, ferrule::testing::ArchivedFiles(files.begin(), files.end()))) {
    lines << QString::fromStdString(difference);
  }
  return lines.join(u'\n');
}

// Records the texts Label3 is painted with, and while the build runs, tries to use the window.
class PaintWatcher final : public QObject {
 public:
  explicit PaintWatcher(Form1& form) : m_form(form), m_label3(form.findChild<QLabel*>(u"Label3"_s)) {
    m_label3->installEventFilter(this);
  }

  QStringList painted;
  bool busyCursorWhilePainting = true;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_label3 && event->type() == QEvent::Paint) {
      painted << m_label3->text();
      const QCursor* cursor = QApplication::overrideCursor();
      busyCursorWhilePainting =
          busyCursorWhilePainting && cursor != nullptr && cursor->shape() == Qt::WaitCursor;
      if (painted.size() == 1) clickCommand1AndPressAltS();
    }
    return false;
  }

 private:
  // Queued as the window system queues them: the build processes no events, so they wait until it ends.
  void clickCommand1AndPressAltS() {
    auto* button = m_form.findChild<QPushButton*>(u"Command1"_s);
    const QPointF inside(button->rect().center());
    const QPointF global(button->mapToGlobal(button->rect().center()));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, inside, global,
                                                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, inside, global,
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    QCoreApplication::postEvent(&m_form, new QKeyEvent(QEvent::KeyPress, Qt::Key_S, Qt::AltModifier, u"s"_s));
  }

  Form1& m_form;
  QLabel* m_label3;
};

// Takes a picture of the window as the screen has it when Label3 is about to be painted with "Done.",
// still inside the build.
class GrabAtDone final : public QObject {
 public:
  explicit GrabAtDone(Form1& form) : m_form(form), m_label3(form.findChild<QLabel*>(u"Label3"_s)) {
    m_label3->installEventFilter(this);
  }

  QImage picture;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_label3 && event->type() == QEvent::Paint && m_label3->text() == u"Done."_s)
      picture = m_form.screen()->grabWindow(m_form.winId()).toImage();
    return false;
  }

 private:
  Form1& m_form;
  QLabel* m_label3;
};

// How many pixels of `control`'s place in `picture` (of its window) `matches` accepts.
int pixelsIn(const QImage& picture, const QWidget& control, const std::function<bool(QRgb)>& matches) {
  const QRect place(control.mapTo(control.window(), QPoint()), control.size());
  int count = 0;
  for (int y = place.top(); y <= place.bottom(); ++y) {
    for (int x = place.left(); x <= place.right(); ++x) count += matches(picture.pixel(x, y)) ? 1 : 0;
  }
  return count;
}

// What the window looks like when the desktop has just uncovered it: every pixel white, and word of it
// queued for the window, as the window system queues it, to be acted on when events are processed.
void whiteOut(QWidget& window) {
  QBackingStore* store = window.backingStore();
  const QRect all(QPoint(), store->size());
  store->beginPaint(all);
  {
    QPainter painter(store->paintDevice());
    painter.fillRect(all, Qt::white);
  }
  store->endPaint();
  store->flush(all);
  QMetaObject::invokeMethod(
      &window, [&window] { window.update(); }, Qt::QueuedConnection);
}

// An archive's bytes read back, each 4 KiB of them taking `perPage`.
class SlowBytes final : public ferrule::mpq::ArchiveBytes {
 public:
  SlowBytes(const ferrule::mpq::ArchiveBytes& inner, std::chrono::microseconds perPage)
      : m_inner(inner), m_perPage(perPage) {}
  std::uint64_t size() const override { return m_inner.size(); }
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    std::this_thread::sleep_for(m_perPage * std::int64_t(out.size() / 4096));
    return m_inner.readAt(offset, out);
  }

 private:
  const ferrule::mpq::ArchiveBytes& m_inner;
  std::chrono::microseconds m_perPage;
};

// The archive file at its path, every write made slow, so that a conversion lasts long enough to be
// watched (and stopped) in the middle of a file; with `slowReadBack`, its reading back too.
class SlowFileSink final : public ferrule::mpq::ArchiveSink {
 public:
  SlowFileSink(std::unique_ptr<ferrule::mpq::ArchiveSink> inner, std::chrono::microseconds perWrite,
               bool slowReadBack)
      : m_inner(std::move(inner)), m_perWrite(perWrite), m_slowReadBack(slowReadBack) {}
  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    std::this_thread::sleep_for(m_perWrite);
    return m_inner->writeAt(offset, bytes);
  }
  bool readBack(const std::function<void(const ferrule::mpq::ArchiveBytes&)>& use) override {
    if (!m_slowReadBack) return m_inner->readBack(use);
    return m_inner->readBack(
        [&](const ferrule::mpq::ArchiveBytes& bytes) { use(SlowBytes(bytes, m_perWrite)); });
  }
  bool commit() override { return m_inner->commit(); }
  int systemError() const override { return m_inner->systemError(); }

 private:
  std::unique_ptr<ferrule::mpq::ArchiveSink> m_inner;
  std::chrono::microseconds m_perWrite;
  bool m_slowReadBack;
};

// Builds archives in files whose every sector's write takes a millisecond; with `slowReadBack`, every
// 4 KiB read back as well.
ferrule::convert::BuildSettings slowFiles(bool slowReadBack = false) {
  ferrule::convert::BuildSettings settings;
  settings.sinkFactory =
      [slowReadBack](const char* path,
                     const ferrule::mpq::SinkOptions& options) -> std::unique_ptr<ferrule::mpq::ArchiveSink> {
    std::unique_ptr<ferrule::mpq::ArchiveSink> file = ferrule::mpq::createFileSink(path, options);
    if (!file) return nullptr;
    return std::make_unique<SlowFileSink>(std::move(file), std::chrono::milliseconds(1), slowReadBack);
  };
  return settings;
}

// `megabytes` of bytes that compress poorly, so that each sector is written on its own.
std::string noise(int megabytes) {
  std::string bytes(std::size_t(megabytes) << 20, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = char(state >> 24);
  }
  return bytes;
}

// Every 10 ms of the conversion's event loop, calls `look` with the window; stops once it returns true.
class Watcher final : public QObject {
 public:
  explicit Watcher(std::function<bool()> look) : m_look(std::move(look)) {
    connect(&m_timer, &QTimer::timeout, this, [this] {
      if (m_look()) m_timer.stop();
    });
    m_timer.start(10);
  }

 private:
  std::function<bool()> m_look;
  QTimer m_timer;
};

// The files left in `folder`, by name.
QStringList filesIn(const fs::path& folder) {
  QStringList names;
  for (const auto& entry : fs::directory_iterator(folder))
    names << QString::fromStdString(entry.path().filename().string());
  names.sort();
  return names;
}

}  // namespace

class SaveAsMpqTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void saveDialog_data();
  void saveDialog();
  void mapSaveDialog();
  void folderSaveDialog_data();
  void folderSaveDialog();
  void folderConverted();
  void folderGoneBeforeSaving();
  void newTarget_data();
  void newTarget();
  void existingTargetNo();
  void existingTargetYes();
  void failures_data();
  void failures();
  void tooManyFilesForTheGame();
  void skippedEntries();
  void everySkippedEntryInDetails_data();
  void everySkippedEntryInDetails();
  void progressInLabel3();
  void progressLineFits_data();
  void progressLineFits();
  void windowPaintedWhileConverting();
  void saveReport_data();
  void saveReport();
  void saveReportNeverReplacesTheZipOrArchive();
  void folderReportIsTheCommandLines();
  void saveReportSaysWhereOrWhyNot_data();
  void saveReportSaysWhereOrWhyNot();
  void barMovesByBytes();
  void oneBarAcrossAddingAndReadingBack();
  void menusDisabledWhileConverting();
  void stopConverting_data();
  void stopConverting();
  void stopQuestionAnsweredNo();
  void stopQuestionAnsweredLate_data();
  void stopQuestionAnsweredLate();
  void accessibleWindow();
  void accessibleWhileConverting();

 private:
  // Opens a ZIP holding `entries` at `name` in the scratch folder through the open dialog.
  void open(const std::string& name, const std::vector<ZipFixtureEntry>& entries) {
    ferrule::testing::writeZip(m_dir->file(name), entries);
    m_dialogs->answerPath(pathOf(m_dir->file(name)));
    m_form->findChild<QAction*>(u"mnuOpen"_s)->trigger();
    QVERIFY(m_form->findChild<QPushButton*>(u"Command1"_s)->isEnabled());
  }
  // Opens the folder `name` in the scratch folder, made to hold `files`, through the folder dialog.
  QString openFolder(const std::string& name, const Files& files) {
    const fs::path folder = m_dir->file(name);
    fs::create_directories(folder);
    for (const auto& [file, content] : files) {
      fs::create_directories((folder / file).parent_path());
      ferrule::testing::writeBytes(folder / file, content);
    }
    m_dialogs->answerPath(pathOf(folder));
    m_form->findChild<QAction*>(u"mnuOpenFolder"_s)->trigger();
    [&] { QVERIFY(m_form->findChild<QPushButton*>(u"Command1"_s)->isEnabled()); }();
    return pathOf(folder);
  }
  // Presses Save as MPQ; the save dialog answers `target`, or is cancelled when it is empty.
  void save(const fs::path& target) {
    if (target.empty()) {
      m_dialogs->answerCancel();
    } else {
      m_dialogs->answerPath(pathOf(target));
    }
    m_form->findChild<QPushButton*>(u"Command1"_s)->click();
  }
  QString label3() const { return m_form->findChild<QLabel*>(u"Label3"_s)->text(); }
  // Presses Save as MPQ, its dialog answering `target`, then the result box's Save Report..., its dialog
  // answering `report`.
  void saveWithReport(const fs::path& target, const fs::path& report) {
    m_dialogs->answerPath(pathOf(target));
    m_dialogs->answerPath(pathOf(report));
    m_boxes->pressActionOfNextBox();
    m_form->findChild<QPushButton*>(u"Command1"_s)->click();
  }
  // ferrule-convert --report of `input` into `target`, replacing it: its exit status (-1: it did not end),
  // and its report in `report`.
  int commandLineReport(const fs::path& input, const fs::path& target, std::string& report) {
    const fs::path path = m_dir->file("cli.json");
    QProcess cli;
    cli.start(
        QString::fromUtf8(FERRULE_CONVERT_PATH),
        {u"--quiet"_s, u"--force"_s, u"--report"_s, pathOf(path), pathOf(input), u"-o"_s, pathOf(target)});
    if (!cli.waitForFinished(60000)) return -1;
    report = ferrule::testing::readBytes(path);
    return cli.exitCode();
  }
  // Presses Save as MPQ and cancels its dialog, which must have been the second asked for (after the
  // open's) and have proposed `proposed` in the input's folder: a box says the saving was cancelled, and
  // the folder is as it was.
  void expectCancelledSaveProposing(const QString& proposed) {
    const std::vector<std::string> before = m_dir->entries();
    save({});
    QCOMPARE(m_dialogs->requests().size(), std::size_t{2});
    const ferrule::ui::FileDialogRequest& request = m_dialogs->requests().back();
    QCOMPARE(request.kind, ferrule::ui::FileDialogKind::Save);
    QCOMPARE(request.presetName, proposed);
    QCOMPARE(request.folder, pathOf(m_dir->path()));
    QCOMPARE(seen(*m_boxes), QList<Box>{ok(u"You've canceled the saving"_s, u"WARNING:"_s)});
    QCOMPARE(m_dir->entries(), before);
  }

  std::unique_ptr<ScratchSettings> m_settings;
  std::unique_ptr<ScratchDir> m_dir;
  std::unique_ptr<ScriptedFileDialog> m_dialogs;
  std::unique_ptr<ScriptedMessageBoxes> m_boxes;
  std::unique_ptr<Form1> m_form;
};

const std::vector<ZipFixtureEntry> kPack = {
    ZipFixtureEntry::file("readme.txt", "Read me first.\r\n"),
    ZipFixtureEntry::folder("maps/"),
    ZipFixtureEntry::file("maps/a.txt", std::string(5000, 'm')),
    ZipFixtureEntry::file("data/x.bin", std::string("\0\1\2\3binary", 10), ferrule::testing::kStored),
};
const Files kPackFiles = {{"readme.txt", "Read me first.\r\n"},
                          {"maps\\a.txt", std::string(5000, 'm')},
                          {"data\\x.bin", std::string("\0\1\2\3binary", 10)}};

void SaveAsMpqTest::init() {
  m_settings = std::make_unique<ScratchSettings>();
  m_dir = std::make_unique<ScratchDir>();
  m_dialogs = std::make_unique<ScriptedFileDialog>();
  m_boxes = std::make_unique<ScriptedMessageBoxes>();
  m_form = std::make_unique<Form1>(m_boxes.get());
  m_form->setFileDialogs(m_dialogs.get());
}

void SaveAsMpqTest::cleanup() {
  m_form.reset();
  m_boxes.reset();
  m_dialogs.reset();
  m_dir.reset();
  m_settings.reset();
}

// The dialog opens in the ZIP's folder with the proposed name, asks nothing itself about an existing
// file; cancelling it writes nothing.
void SaveAsMpqTest::saveDialog_data() {
  QTest::addColumn<QString>("zipName");
  QTest::addColumn<QString>("proposed");
  QTest::newRow("data.zip") << u"data.zip"_s << u"data.mpq"_s;
  QTest::newRow("upper case") << u"DATA.ZIP"_s << u"DATA.mpq"_s;
  QTest::newRow("mixed case") << u"data.Zip"_s << u"data.mpq"_s;
  QTest::newRow("no extension: .mpq appended") << u"archive"_s << u"archive.mpq"_s;
  QTest::newRow("another extension kept") << u"data.tar"_s << u"data.tar.mpq"_s;
  QTest::newRow("four characters") << u"abcd"_s << u"abcd.mpq"_s;
  QTest::newRow("shorter than four") << u"ab"_s << u"ab.mpq"_s;
  QTest::newRow("a backslash is part of the name") << u"a\\b.zip"_s << u"a\\b.mpq"_s;
}

void SaveAsMpqTest::saveDialog() {
  QFETCH(QString, zipName);
  QFETCH(QString, proposed);
  open(zipName.toStdString(), kPack);
  expectCancelledSaveProposing(proposed);
  if (QTest::currentTestFailed()) return;
  const ferrule::ui::FileDialogRequest& request = m_dialogs->requests().back();
  QCOMPARE(request.flags, 4100);
  QCOMPARE(request.owner, static_cast<ferrule::ui::HWND>(m_form->winId()));
  QCOMPARE(request.caption, u"Save as MPQ File"_s);
  QCOMPARE(request.filters.size(), 2);
  QCOMPARE(request.filters[0].description, u"MPQ Files (*.mpq)"_s);
  QCOMPARE(request.filters[0].patterns, QStringList{u"*.mpq"_s});
  QCOMPARE(request.filters[1].description, u"All Files (*.*)"_s);
  QVERIFY(m_form->MpqPath().empty());
  QVERIFY(m_form->findChild<QPushButton*>(u"Command1"_s)->isEnabled());
}

// With the Warcraft III map format chosen, the dialog proposes the map's extension and lists maps (of
// either extension, as a map folder's archive may keep ".w3m") first.
void SaveAsMpqTest::mapSaveDialog() {
  m_form->findChild<QAction*>(u"mnuGame_war3map"_s)->trigger();
  open("Ice Flow.ZIP", kPack);
  save({});
  QCOMPARE(m_dialogs->requests().size(), std::size_t{2});
  const ferrule::ui::FileDialogRequest& request = m_dialogs->requests().back();
  QCOMPARE(request.presetName, u"Ice Flow.w3x"_s);
  QCOMPARE(request.filters.size(), 3);
  QCOMPARE(request.filters[0].description, u"Warcraft III Maps (*.w3x;*.w3m)"_s);
  QCOMPARE(request.filters[0].patterns, (QStringList{u"*.w3x"_s, u"*.w3m"_s}));
  QCOMPARE(request.filters[1].description, u"MPQ Files (*.mpq)"_s);
}

// A folder's archive is proposed beside it under its name with the format's extension, the name the
// command line gives it; a map folder is never proposed as its own archive.
void SaveAsMpqTest::folderSaveDialog_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("game");
  QTest::addColumn<QString>("proposed");
  QTest::newRow("a plain folder") << u"data"_s << u"classic"_s << u"data.mpq"_s;
  QTest::newRow("a plain folder, map format") << u"data"_s << u"war3map"_s << u"data.w3x"_s;
  QTest::newRow("a .w3x map folder, map format")
      << u"Ice Flow.w3x"_s << u"war3map"_s << u"Ice Flow.packed.w3x"_s;
  QTest::newRow("a .w3m map folder, map format")
      << u"Ice Flow.w3m"_s << u"war3map"_s << u"Ice Flow.packed.w3m"_s;
  QTest::newRow("a map folder in capitals") << u"ICE.W3X"_s << u"war3map"_s << u"ICE.packed.W3X"_s;
  QTest::newRow("a map folder, another format") << u"Ice.w3x"_s << u"starcraft"_s << u"Ice.w3x.mpq"_s;
}

void SaveAsMpqTest::folderSaveDialog() {
  QFETCH(QString, folder);
  QFETCH(QString, game);
  QFETCH(QString, proposed);
  m_form->findChild<QAction*>(u"mnuGame_"_s + game)->trigger();
  openFolder(folder.toStdString(), {{"war3map.j", "function main takes nothing returns nothing\n"}});
  expectCancelledSaveProposing(proposed);
}

// The folder reaches the conversion as the command line hands it over: every file under it, named by
// its path in the folder, as it is when Save as MPQ is pressed (a file added since the open included, and
// the count line told so); the result box counts them.
void SaveAsMpqTest::folderConverted() {
  const QString folder = openFolder("pack", {{"readme.txt", "Read me first.\r\n"},
                                             {"maps/a.txt", std::string(5000, 'm')},
                                             {"data/x.bin", std::string("\0\1\2\3binary", 10)}});
  QCOMPARE(m_form->findChild<QLabel*>(u"Label2"_s)->text(), u"Found (3) files inside this folder."_s);
  ferrule::testing::writeBytes(m_dir->file("pack/maps/late.txt"), "added after the open");
  const fs::path target = m_dir->file("pack.mpq");
  save(target);

  QCOMPARE(seen(*m_boxes), QList<Box>{success(4, target)});
  Files expected = kPackFiles;
  expected["maps\\late.txt"] = "added after the open";
  QCOMPARE(archiveDifferences(target, expected), QString());
  QCOMPARE(m_form->findChild<QLabel*>(u"Label2"_s)->text(), u"Found (4) files inside this folder."_s);
  QCOMPARE(QString::fromStdU16String(m_form->ZipPath()), folder);
  QCOMPARE(label3(), u"Done."_s);
}

// A folder that cannot be listed any more when Save as MPQ is pressed is named in an error box with the
// reason; nothing is written.
void SaveAsMpqTest::folderGoneBeforeSaving() {
  const QString folder = openFolder("pack", {{"a.txt", "a"}});
  fs::remove_all(m_dir->file("pack"));
  const fs::path target = m_dir->file("pack.mpq");
  save(target);
  QCOMPARE(seen(*m_boxes), QList<Box>{ok(u"The folder could not be opened:"_s + kCrLf + folder + kCrLf +
                                             u"The folder does not exist."_s,
                                         u"ERROR:"_s)});
  QVERIFY(!fs::exists(target));
}

// A new target asks nothing: the archive is written and the count told.
void SaveAsMpqTest::newTarget_data() {
  QTest::addColumn<std::vector<ZipFixtureEntry>>("entries");
  QTest::addColumn<Files>("files");
  QTest::newRow("three files and a folder") << kPack << kPackFiles;
  QTest::newRow("one file") << std::vector<ZipFixtureEntry>{ZipFixtureEntry::file("one.txt", "1")}
                            << Files{{"one.txt", "1"}};
  QTest::newRow("only folders") << std::vector<ZipFixtureEntry>{ZipFixtureEntry::folder("empty/")} << Files{};
}

void SaveAsMpqTest::newTarget() {
  QFETCH(std::vector<ZipFixtureEntry>, entries);
  QFETCH(Files, files);
  open("pack.zip", entries);
  const fs::path target = m_dir->file("out.mpq");
  save(target);

  QCOMPARE(seen(*m_boxes), QList<Box>{success(int(files.size()), target)});
  QCOMPARE(QString::fromStdU16String(m_form->MpqPath()), pathOf(target));
  QCOMPARE(archiveDifferences(target, files), QString());
  QCOMPARE(label3(), u"Done."_s);
  QCOMPARE(m_dir->entries(), (std::vector<std::string>{"out.mpq", "pack.zip"}));
  QVERIFY(m_form->findChild<QPushButton*>(u"Command1"_s)->isEnabled());
}

void SaveAsMpqTest::existingTargetNo() {
  open("pack.zip", kPack);
  const fs::path target = m_dir->file("old.mpq");
  ferrule::testing::writeBytes(target, "an earlier file");
  m_boxes->answer(MessageAnswer::No);
  save(target);

  QCOMPARE(seen(*m_boxes), (QList<Box>{yesNo(u"File already exists, overwrite?"_s, u"WARNING:"_s),
                                       ok(u"You've chosen not to overwrite"_s, u"WARNING:"_s)}));
  QCOMPARE(ferrule::testing::readBytes(target), std::string("an earlier file"));
  QCOMPARE(label3(), QString());
  QCOMPARE(QString::fromStdU16String(m_form->MpqPath()), pathOf(target));
}

// Yes replaces the file with the new archive; the same ZIP can then be converted again.
void SaveAsMpqTest::existingTargetYes() {
  open("pack.zip", kPack);
  const fs::path target = m_dir->file("old.mpq");
  ferrule::testing::writeBytes(target, "an earlier file");
  m_boxes->answer(MessageAnswer::Yes);
  save(target);
  QCOMPARE(seen(*m_boxes),
           (QList<Box>{yesNo(u"File already exists, overwrite?"_s, u"WARNING:"_s), success(3, target)}));
  QCOMPARE(archiveDifferences(target, kPackFiles), QString());

  m_boxes->clear();
  m_boxes->answer(MessageAnswer::Yes);
  save(target);
  QCOMPARE(seen(*m_boxes),
           (QList<Box>{yesNo(u"File already exists, overwrite?"_s, u"WARNING:"_s), success(3, target)}));
  QCOMPARE(archiveDifferences(target, kPackFiles), QString());
  QCOMPARE(m_dir->entries(), (std::vector<std::string>{"old.mpq", "pack.zip"}));
}

enum class Fault {
  ZipDeleted,
  ZipReplaced,
  FolderMissing,
  FolderInPlace,
  PipeInPlace,
  NameTooLong,
  WriteFails,
  FileAppears,
  ChangedBeforeReadBack,
  OwnZip
};
Q_DECLARE_METATYPE(Fault)

// Each failure is told as what happened, with the path, under "ERROR:", then why and what to do; a file
// at the target stays as it was, and nothing else is left behind.
void SaveAsMpqTest::failures_data() {
  QTest::addColumn<Fault>("fault");
  QTest::addColumn<QString>("message");
  QTest::addColumn<bool>("onZip");
  QTest::addColumn<QString>("after");  // the lines after the path
  QTest::newRow("-1 the ZIP was deleted after the open")
      << Fault::ZipDeleted << u"The ZIP file is no longer there:"_s << true << QString();
  QTest::newRow("-2 the ZIP was replaced by another file")
      << Fault::ZipReplaced << u"The ZIP file could not be read:"_s << true << QString();
  QTest::newRow("-3 the target's folder is missing")
      << Fault::FolderMissing << u"The MPQ archive could not be created:"_s << false
      << kCrLf + u"No such file or directory. Choose an existing folder."_s;
  QTest::newRow("-3 a folder stands at the target")
      << Fault::FolderInPlace << u"The MPQ archive could not be created:"_s << false
      << kCrLf + u"Is a directory. Choose another name."_s;
  QTest::newRow("-3 a named pipe stands at the target")
      << Fault::PipeInPlace << u"The MPQ archive could not be created:"_s << false
      << kCrLf + u"Not a regular file (a pipe, socket or device is there). Choose another name."_s;
  QTest::newRow("-3 a name too long for the file system")
      << Fault::NameTooLong << u"The MPQ archive could not be created:"_s << false
      << kCrLf + u"File name too long. Choose a shorter name."_s;
  QTest::newRow("-4 the disk fills up while writing, over an earlier file")
      << Fault::WriteFails << u"The MPQ archive could not be written completely:"_s << false
      << kCrLf + u"Any earlier file there is unchanged."_s + kCrLf +
             u"No space left on device. Free some space or choose another folder."_s;
  QTest::newRow("-6 a file appears at the target while the archive is built")
      << Fault::FileAppears << u"Another file appeared at the MPQ path while the archive was built:"_s
      << false
      << kCrLf +
             u"It was left as it was. Choose another name, or save again to be asked about replacing it."_s;
  QTest::newRow("-8 the archive changed on the disk before it took its name")
      << Fault::ChangedBeforeReadBack << u"The archive did not read back as written:"_s << false
      << kCrLf + u"The first file that differed: (listfile)"_s + kCrLf +
             u"It was not put in place. Any earlier file there is unchanged."_s;
  QTest::newRow("the ZIP itself as the target, Yes at hand")
      << Fault::OwnZip << u"The MPQ archive would replace its own ZIP:"_s << true
      << kCrLf + u"Choose another name."_s;
}

void SaveAsMpqTest::failures() {
  QFETCH(Fault, fault);
  QFETCH(QString, message);
  QFETCH(bool, onZip);
  QFETCH(QString, after);
  open("pack.zip", kPack);
  const fs::path zip = m_dir->file("pack.zip");
  const std::string zipBytes = ferrule::testing::readBytes(zip);
  fs::path target = m_dir->file("out.mpq");
  switch (fault) {
    case Fault::ZipDeleted:
      fs::remove(zip);
      break;
    case Fault::ZipReplaced:
      ferrule::testing::writeBytes(zip, "no longer a ZIP archive");
      break;
    case Fault::FolderMissing:
      target = m_dir->file("missing") / "out.mpq";
      break;
    case Fault::FolderInPlace:
      fs::create_directory(target);
      fs::create_directory(target / "kept");
      break;
    case Fault::PipeInPlace:
      QCOMPARE(::mkfifo(target.c_str(), 0644), 0);
      break;
    case Fault::NameTooLong:
      // One character past what the file system takes, and within what the save dialog returns.
      target = m_dir->file(std::string(252, 'n') + ".mpq");
      break;
    case Fault::WriteFails:
      ferrule::testing::writeBytes(target, "an earlier file");
      m_boxes->answer(MessageAnswer::Yes);
      m_form->setBuildSettings({[](const char* path, const ferrule::mpq::SinkOptions& options) {
                                  return std::unique_ptr<ferrule::mpq::ArchiveSink>(
                                      std::make_unique<ferrule::testing::FailingSink>(
                                          ferrule::mpq::createFileSink(path, options), 64));
                                },
                                0,
                                {}});
      break;
    case Fault::FileAppears:
      // Not there when the window looked, so the user was not asked about replacing it.
      m_form->setBuildSettings({ferrule::testing::intrudedFileSinks([target] {
                                  ferrule::testing::writeBytes(target, "another program's file");
                                }),
                                0,
                                {}});
      break;
    case Fault::ChangedBeforeReadBack:
      // The last byte of the "(listfile)", just before the tables.
      ferrule::testing::writeBytes(target, "an earlier file");
      m_boxes->answer(MessageAnswer::Yes);
      m_form->setBuildSettings({ferrule::testing::changedBeforeReadBack(m_dir->path(), 1, true), 0, {}});
      break;
    case Fault::OwnZip:
      target = zip;
      m_boxes->answer(MessageAnswer::Yes);
      break;
  }
  std::vector<std::string> before = m_dir->entries();
  if (fault == Fault::FileAppears) {
    before.push_back("out.mpq");
    std::sort(before.begin(), before.end());
  }
  save(target);

  const QString text = message + kCrLf + pathOf(onZip ? zip : target) + after;
  QCOMPARE(seen(*m_boxes).constLast(), ok(text, u"ERROR:"_s));
  for (const Box& box : seen(*m_boxes)) QVERIFY(box.title != u"SUCESS!!"_s);
  QCOMPARE(m_dir->entries(), before);
  if (fault == Fault::WriteFails || fault == Fault::ChangedBeforeReadBack)
    QCOMPARE(ferrule::testing::readBytes(target), std::string("an earlier file"));
  if (fault == Fault::FileAppears)
    QCOMPARE(ferrule::testing::readBytes(target), std::string("another program's file"));
  if (fault == Fault::FolderInPlace) QVERIFY(fs::is_directory(target / "kept"));
  if (fault == Fault::PipeInPlace) QVERIFY(fs::is_fifo(target));
  if (fault == Fault::OwnZip) {
    QCOMPARE(seen(*m_boxes).size(), 1);  // no question about replacing it
    QCOMPARE(ferrule::testing::readBytes(zip), zipBytes);
  }
}

// After the count, the result tells how many entries were not added, names the first ten with the
// reason and counts the rest; its details name them all.
// A ZIP of more files than World of Warcraft 1.x loads in one archive (65,536 hash table entries, the
// archive's own "(listfile)" and "(attributes)" among them) is refused under "ERROR:" with the games and
// the limit, before anything is written.
void SaveAsMpqTest::tooManyFilesForTheGame() {
  std::vector<ferrule::testing::RawZipEntry> entries(65535);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].name = "f" + std::to_string(i);
    entries[i].method = ferrule::testing::kStored;
  }
  ferrule::testing::RawZipOptions options;
  options.zip64EndRecords = true;
  const fs::path zip = m_dir->file("many.zip");
  ferrule::testing::writeBytes(zip, ferrule::testing::rawZip(entries, options));
  m_dialogs->answerPath(pathOf(zip));
  m_form->findChild<QAction*>(u"mnuOpen"_s)->trigger();
  QVERIFY(m_form->findChild<QPushButton*>(u"Command1"_s)->isEnabled());
  m_form->findChild<QAction*>(u"mnuGame_wow"_s)->trigger();
  const std::vector<std::string> before = m_dir->entries();
  save(m_dir->file("many.mpq"));

  const QString text =
      u"The ZIP file holds too many files for one archive of this format:"_s + kCrLf + pathOf(zip) + kCrLf +
      u"Format: wow (World of Warcraft 1.x)"_s + kCrLf +
      u"65,535 files, and the archive's own \"(listfile)\" and \"(attributes)\", pass the hash "
      u"table of 65,536 entries, the most World of Warcraft 1.x loads; 65,534 files at most."_s +
      kCrLf + u"No archive was made."_s;
  QCOMPARE(seen(*m_boxes).constLast(), ok(text, u"ERROR:"_s));
  QCOMPARE(m_dir->entries(), before);
}

void SaveAsMpqTest::skippedEntries() {
  std::vector<ZipFixtureEntry> entries;
  QStringList lines;
  const auto because = [](ferrule::convert::SkipReason reason) {
    return u": "_s + QString::fromUtf8(ferrule::convert::describe(reason));
  };
  // twelve spellings of one name: MPQ names ignore case, so only the first is added
  for (int mask = 0; mask < 12; ++mask) {
    std::string name = "dupe.txt";
    for (int bit = 0; bit < 4; ++bit) {
      if (mask & (1 << bit)) name[bit] = char(std::toupper(name[bit]));
    }
    entries.push_back(ZipFixtureEntry::file(name, "same name " + std::to_string(mask)));
    if (mask > 0)
      lines << QString::fromStdString(name) + because(ferrule::convert::SkipReason::DuplicateName) +
                   u": dupe.txt"_s;
  }
  entries.push_back(ZipFixtureEntry::file("(listfile)", "a name of the archive's own"));
  lines << u"(listfile)"_s + because(ferrule::convert::SkipReason::ReservedName);
  entries.push_back(ZipFixtureEntry::file("line\nbreak.txt", "a name of two lines"));
  lines << u"line?break.txt"_s + because(ferrule::convert::SkipReason::LineBreakInName);
  ZipFixtureEntry crc = ZipFixtureEntry::file("bad-crc.txt", "its checksum is wrong");
  crc.crc = ~ferrule::testing::crc32Of(crc.content);
  entries.push_back(crc);
  lines << u"bad-crc.txt"_s + because(ferrule::convert::SkipReason::ChecksumMismatch);
  entries.push_back(ZipFixtureEntry::file("fine.txt", "added"));
  open("skips.zip", entries);
  const fs::path target = m_dir->file("skips.mpq");
  save(target);

  QCOMPARE(lines.size(), 14);
  const QString expected = success(2, target).text + kCrLf + kCrLf + u"Files not added: 14"_s + kCrLf +
                           lines.first(10).join(kCrLf) + kCrLf + u"and 4 more"_s;
  QCOMPARE(seen(*m_boxes), QList<Box>{ok(expected, u"SUCESS!!"_s)});
  QCOMPARE(m_boxes->asked().front().details.split(u'\n'), lines);
  QCOMPARE(archiveDifferences(target, {{"dupe.txt", "same name 0"}, {"fine.txt", "added"}}), QString());
}

// The box's details name every skipped entry, one line each with its reason, however many there are;
// a result with none has no details.
void SaveAsMpqTest::everySkippedEntryInDetails_data() {
  QTest::addColumn<int>("skipped");
  QTest::newRow("none") << 0;
  QTest::newRow("one") << 1;
  QTest::newRow("eleven") << 11;
  QTest::newRow("300") << 300;
}

void SaveAsMpqTest::everySkippedEntryInDetails() {
  QFETCH(int, skipped);
  std::vector<ZipFixtureEntry> entries;
  Files files;
  QStringList lines;
  const QString reason =
      QString::fromUtf8(ferrule::convert::describe(ferrule::convert::SkipReason::DuplicateName));
  for (int i = 0; i < skipped; ++i) {
    const std::string number = std::to_string(i);
    entries.push_back(ZipFixtureEntry::file("sub/" + number + ".txt", "first " + number));
    entries.push_back(ZipFixtureEntry::file("SUB/" + number + ".TXT", "second " + number));
    files["sub\\" + number + ".txt"] = "first " + number;
    lines << u"SUB/"_s + QString::fromStdString(number) + u".TXT: "_s + reason + u": sub/"_s +
                 QString::fromStdString(number) + u".txt"_s;
  }
  entries.push_back(ZipFixtureEntry::file("last.txt", "kept"));
  files["last.txt"] = "kept";
  open("many.zip", entries);
  const fs::path target = m_dir->file("many.mpq");
  save(target);

  QCOMPARE(m_boxes->asked().size(), std::size_t{1});
  const AskedBox& box = m_boxes->asked().front();
  QCOMPARE(box.title, u"SUCESS!!"_s);
  QVERIFY(box.text.startsWith(success(skipped + 1, target).text));
  if (skipped > 10) QVERIFY(box.text.endsWith(u"and "_s + QString::number(skipped - 10) + u" more"_s));
  QCOMPARE(box.details, lines.join(u'\n'));
  QCOMPARE(archiveDifferences(target, files), QString());
}

// Label3 is painted with every status as the build reaches it, under the busy cursor; what the user
// does meanwhile is not acted on afterwards; the last status stays when another ZIP is opened.
void SaveAsMpqTest::progressInLabel3() {
  m_form->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
  open("pack.zip", kPack);
  PaintWatcher watcher(*m_form);
  save(m_dir->file("out.mpq"));

  QCOMPARE(watcher.painted,
           (QStringList{u"STATUS: Adding.. readme.txt(1/3"_s, u"STATUS: Adding.. maps\\a.txt(2/3"_s,
                        u"STATUS: Adding.. data\\x.bin(3/3"_s,
                        u"STATUS: Checking the archive.. reading back 3 files"_s, u"Done."_s}));
  QVERIFY(watcher.busyCursorWhilePainting);
  QVERIFY(QApplication::overrideCursor() == nullptr);
  QCoreApplication::processEvents();
  QCOMPARE(m_dialogs->requests().size(), std::size_t{2});  // the open and the one save
  QCOMPARE(seen(*m_boxes), QList<Box>{success(3, m_dir->file("out.mpq"))});

  open("other.zip", {ZipFixtureEntry::file("o.txt", "o")});
  QCOMPARE(label3(), u"Done."_s);
}

// The status line always fits Label3 with its counter: a name too long for it loses its middle.
void SaveAsMpqTest::progressLineFits_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("whole");
  QTest::newRow("short") << u"maps/a.txt"_s << true;
  QTest::newRow("long") << u"maps/"_s + u"a folder with a long name/"_s.repeated(8) + u"grass.txt"_s << false;
  QTest::newRow("the longest name kept") << u"n"_s.repeated(252) + u".txt"_s << false;
  QTest::newRow("wide letters") << u"WWWWWWWWWW/"_s.repeated(6) + u"M.txt"_s << false;
}

void SaveAsMpqTest::progressLineFits() {
  QFETCH(QString, name);
  QFETCH(bool, whole);
  m_form->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
  std::vector<ZipFixtureEntry> entries;
  for (int i = 0; i < 12; ++i) entries.push_back(ZipFixtureEntry::file(std::to_string(i) + ".txt", "x"));
  entries.push_back(ZipFixtureEntry::file(name.toStdString(), "the long one"));
  open("names.zip", entries);
  PaintWatcher watcher(*m_form);
  save(m_dir->file("names.mpq"));

  QCOMPARE(watcher.painted.size(), 15);  // 13 files, the read-back and the end
  const QString shown = watcher.painted.at(12);
  const QLabel* label3 = m_form->findChild<QLabel*>(u"Label3"_s);
  QVERIFY2(label3->fontMetrics().horizontalAdvance(shown) <= label3->contentsRect().width(),
           qPrintable(shown));
  QString archived = name;
  archived.replace(u'/', u'\\');
  if (whole) {
    QCOMPARE(shown, u"STATUS: Adding.. "_s + archived + u"(13/13"_s);
  } else {
    QVERIFY2(shown.startsWith(u"STATUS: Adding.. "_s + archived.left(2)), qPrintable(shown));
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY2(shown.endsWith(archived.right(3) + u"(13/13"_s), qPrintable(shown));
  }
}

// While the archive is built the whole window stays painted, not Label3 alone: a window the desktop
// uncovers as the build starts shows its controls again before the build ends.
void SaveAsMpqTest::windowPaintedWhileConverting() {
  m_form->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
  open("pack.zip", kPack);
  QCoreApplication::processEvents();
  GrabAtDone grab(*m_form);
  whiteOut(*m_form);
  save(m_dir->file("out.mpq"));

  QVERIFY(!grab.picture.isNull());
  const auto red = [](QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80; };
  const auto blue = [](QRgb pixel) { return qBlue(pixel) > 200 && qRed(pixel) < 80 && qGreen(pixel) < 80; };
  const auto notWhite = [](QRgb pixel) { return (pixel & 0xffffff) != 0xffffff; };
  QVERIFY2(pixelsIn(grab.picture, *m_form->findChild<QLabel*>(u"Label4"_s), red) > 50, "Label4's red text");
  QVERIFY2(pixelsIn(grab.picture, *m_form->findChild<QLabel*>(u"Label5"_s), blue) > 20, "Label5's blue text");
  QVERIFY2(pixelsIn(grab.picture, *m_form->findChild<QLabel*>(u"Label2"_s), notWhite) > 20, "Label2's count");
  QVERIFY2(pixelsIn(grab.picture, *m_form->findChild<QPushButton*>(u"Command1"_s), notWhite) > 100,
           "the button");
  QCOMPARE(seen(*m_boxes), QList<Box>{success(3, m_dir->file("out.mpq"))});
}

// The bar moves by bytes within one large file, while Label3 names that file throughout; the time left
// shows once it can be told; the row goes away with the conversion.
void SaveAsMpqTest::barMovesByBytes() {
  m_form->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
  m_form->setBuildSettings(slowFiles());
  const std::string big = noise(6);
  open("big.zip", {ZipFixtureEntry::file("big.bin", big, ferrule::testing::kStored)});
  auto* bar = m_form->findChild<QProgressBar*>(u"progressBar"_s);
  auto* timeLeft = m_form->findChild<QLabel*>(u"LabelTimeLeft"_s);
  QVERIFY(bar != nullptr && timeLeft != nullptr);
  QVERIFY(!bar->isVisible());
  QList<int> valuesWhileAdding;
  QStringList timesLeft;
  Watcher watcher([&] {
    if (label3() == u"STATUS: Adding.. big.bin(1/1"_s && bar->isVisible() &&
        (valuesWhileAdding.isEmpty() || valuesWhileAdding.last() != bar->value())) {
      valuesWhileAdding << bar->value();
    }
    if (!timeLeft->text().isEmpty() && !timesLeft.contains(timeLeft->text())) timesLeft << timeLeft->text();
    return false;
  });
  save(m_dir->file("big.mpq"));

  QCOMPARE(seen(*m_boxes).size(), 1);
  QCOMPARE(m_boxes->asked().front().title, u"SUCESS!!"_s);
  QVERIFY2(valuesWhileAdding.size() >= 3,
           qPrintable(u"bar values: "_s + QString::number(valuesWhileAdding.size())));
  QVERIFY(std::is_sorted(valuesWhileAdding.begin(), valuesWhileAdding.end()));
  QVERIFY2(std::any_of(valuesWhileAdding.begin(), valuesWhileAdding.end(),
                       [](int v) { return v > 0 && v < 1000; }),
           "the bar moved within the file");
  QVERIFY2(!timesLeft.isEmpty() && timesLeft.first().startsWith(u"About "_s) &&
               timesLeft.first().endsWith(u" left"_s),
           qPrintable(timesLeft.join(u", "_s)));
  QVERIFY(!bar->isVisible());
  QCOMPARE(archiveDifferences(m_dir->file("big.mpq"), {{"big.bin", big}}), QString());
}

// One bar and one time left across the adding and the reading back: the bar never goes back, stays short
// of its end while files are added and moves on while the archive is read back.
void SaveAsMpqTest::oneBarAcrossAddingAndReadingBack() {
  m_form->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
  m_form->setBuildSettings(slowFiles(true));
  const std::string big = noise(3);
  open("big.zip", {ZipFixtureEntry::file("big.bin", big, ferrule::testing::kStored)});
  auto* bar = m_form->findChild<QProgressBar*>(u"progressBar"_s);
  QList<int> whileAdding;
  QList<int> whileReadingBack;
  QList<int> all;
  const QObject listening;
  connect(bar, &QProgressBar::valueChanged, &listening, [&](int value) {
    // The row is reset as it comes and goes.
    if (!bar->isVisible() || label3() == u"Done."_s) return;
    all << value;
    if (label3().startsWith(u"STATUS: Adding.. "_s)) whileAdding << value;
    if (label3().startsWith(u"STATUS: Checking the archive"_s)) whileReadingBack << value;
  });
  save(m_dir->file("big.mpq"));

  QCOMPARE(m_boxes->asked().size(), std::size_t{1});
  QCOMPARE(m_boxes->asked().front().title, u"SUCESS!!"_s);
  const auto list = [](const QList<int>& values) {
    QStringList texts;
    for (const int value : values) texts << QString::number(value);
    return qPrintable(texts.join(u", "_s));
  };
  QVERIFY2(std::is_sorted(all.begin(), all.end()), list(all));
  QVERIFY2(!whileAdding.isEmpty() && whileAdding.last() < 1000, list(whileAdding));
  QVERIFY2(whileReadingBack.size() >= 2, list(whileReadingBack));
  QVERIFY2(
      whileReadingBack.first() >= whileAdding.last() && whileReadingBack.first() < whileReadingBack.last(),
      list(whileReadingBack));
  QCOMPARE(archiveDifferences(m_dir->file("big.mpq"), {{"big.bin", big}}), QString());
}

// While an archive is built the menus show that they cannot be used, to the eye and to assistive
// technology; once it is done they are back.
void SaveAsMpqTest::menusDisabledWhileConverting() {
  m_form->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
  m_form->setBuildSettings(slowFiles());
  open("big.zip", {ZipFixtureEntry::file("big.bin", noise(1), ferrule::testing::kStored)});
  QMenuBar* menus = m_form->menuBar();
  const auto enabledMenus = [&] {
    QStringList enabled;
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(menus);
    for (int i = 0; i < bar->childCount(); ++i) {
      QAccessibleInterface* menu = bar->child(i);
      const QAction* action = menus->actions().at(i);
      if (action->isEnabled() || !menu->state().disabled) enabled << menu->text(QAccessible::Name);
    }
    return enabled;
  };
  const QStringList all{u"File"_s, u"Game"_s, u"Help"_s};
  QCOMPARE(enabledMenus(), all);
  std::optional<QStringList> whileConverting;
  Watcher watcher([&] {
    if (!m_form->findChild<QProgressBar*>(u"progressBar"_s)->isVisible()) return false;
    whileConverting = enabledMenus();
    return true;
  });
  save(m_dir->file("big.mpq"));

  QVERIFY(whileConverting.has_value());
  QCOMPARE(*whileConverting, QStringList{});
  QCOMPARE(enabledMenus(), all);
}

// The Cancel button, Escape, and the close button and Ctrl+Q once "Stop the conversion?" is answered Yes,
// each stop the conversion in the middle of a file: a box titled "WARNING:" says that nothing was
// written, the earlier archive at the target is unchanged and no temporary file is left; a close also
// closes the window.
void SaveAsMpqTest::stopConverting_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("asks");
  QTest::newRow("Cancel") << u"cancel"_s << false;
  QTest::newRow("Escape") << u"escape"_s << false;
  QTest::newRow("close button") << u"close"_s << true;
  QTest::newRow("Ctrl+Q") << u"ctrl+q"_s << true;
}

void SaveAsMpqTest::stopConverting() {
  QFETCH(QString, how);
  QFETCH(bool, asks);
  m_form->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
  m_form->setBuildSettings(slowFiles());
  open("big.zip", {ZipFixtureEntry::file("a.txt", "first"),
                   ZipFixtureEntry::file("big.bin", noise(8), ferrule::testing::kStored)});
  const fs::path target = m_dir->file("big.mpq");
  ferrule::testing::writeBytes(target, "the earlier archive");
  const QStringList before = filesIn(m_dir->path());
  m_boxes->answer(MessageAnswer::Yes);            // replace it
  if (asks) m_boxes->answer(MessageAnswer::Yes);  // stop the conversion
  auto* bar = m_form->findChild<QProgressBar*>(u"progressBar"_s);
  auto* cancel = m_form->findChild<QPushButton*>(u"CommandCancel"_s);
  QElapsedTimer sinceStopped;
  Watcher watcher([&] {
    if (!bar->isVisible() || bar->value() == 0 || !label3().contains(u"big.bin"_s)) return false;
    sinceStopped.start();
    if (how == u"cancel"_s) {
      QTest::mouseClick(cancel, Qt::LeftButton);
    } else if (how == u"escape"_s) {
      QTest::keyClick(m_form.get(), Qt::Key_Escape);
    } else if (how == u"close"_s) {
      // As the window system asks for it: a spontaneous close event.
      QCloseEvent close;
      QSpontaneKeyEvent::setSpontaneous(&close);
      QApplication::instance()->notify(m_form.get(), &close);
    } else {
      QTest::keyClick(m_form.get(), Qt::Key_Q, Qt::ControlModifier);
    }
    return true;
  });
  save(target);
  qInfo("stopped %lld ms after it was asked for", sinceStopped.isValid() ? sinceStopped.elapsed() : -1LL);

  QList<Box> expected{yesNo(u"File already exists, overwrite?"_s, u"WARNING:"_s)};
  if (asks) expected << yesNo(u"Stop the conversion?"_s, u"WARNING:"_s);
  expected << ok(u"The conversion was cancelled: nothing was written."_s + kCrLf + pathOf(target) + kCrLf +
                     u"Any earlier file there is unchanged."_s,
                 u"WARNING:"_s);
  QCOMPARE(seen(*m_boxes), expected);
  QCOMPARE(ferrule::testing::readBytes(target), std::string("the earlier archive"));
  QCOMPARE(filesIn(m_dir->path()), before);
  QCOMPARE(m_form->isVisible(), !asks);
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

// "Stop the conversion?" answered No lets it run to its end, and the window stays.
void SaveAsMpqTest::stopQuestionAnsweredNo() {
  m_form->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
  m_form->setBuildSettings(slowFiles());
  const std::string big = noise(2);
  open("big.zip", {ZipFixtureEntry::file("big.bin", big, ferrule::testing::kStored)});
  m_boxes->answer(MessageAnswer::No);
  auto* bar = m_form->findChild<QProgressBar*>(u"progressBar"_s);
  Watcher watcher([&] {
    if (!bar->isVisible() || bar->value() == 0) return false;
    m_form->close();
    return true;
  });
  save(m_dir->file("big.mpq"));

  QCOMPARE(seen(*m_boxes),
           (QList<Box>{yesNo(u"Stop the conversion?"_s, u"WARNING:"_s), success(1, m_dir->file("big.mpq"))}));
  QVERIFY(m_form->isVisible());
  QCOMPARE(archiveDifferences(m_dir->file("big.mpq"), {{"big.bin", big}}), QString());
}

// "Stop the conversion?" answered only once the archive is complete: the build waits for the answer
// with the archive not yet under the target's name. Yes: the earlier archive stays, nothing is left
// behind, the window closes; No: the archive takes the name, and the window stays.
void SaveAsMpqTest::stopQuestionAnsweredLate_data() {
  QTest::addColumn<bool>("stop");
  QTest::newRow("Yes") << true;
  QTest::newRow("No") << false;
}

void SaveAsMpqTest::stopQuestionAnsweredLate() {
  QFETCH(bool, stop);
  m_form->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
  // Told when the build reaches the point where the archive would take its name.
  std::atomic<bool> complete = false;
  ferrule::convert::BuildSettings settings = slowFiles();
  settings.mayTakeName = [&complete] {
    complete = true;
    return true;
  };
  m_form->setBuildSettings(settings);
  const std::string big = noise(2);
  open("big.zip", {ZipFixtureEntry::file("big.bin", big, ferrule::testing::kStored)});
  const fs::path target = m_dir->file("big.mpq");
  ferrule::testing::writeBytes(target, "the earlier archive");
  const QStringList before = filesIn(m_dir->path());
  m_boxes->answer(MessageAnswer::Yes);  // replace it
  m_boxes->answer(stop ? MessageAnswer::Yes : MessageAnswer::No);
  bool waitedWithTheEarlierArchive = false;
  m_boxes->whileYesNoShown([&](const AskedBox& box) {
    if (box.text != u"Stop the conversion?"_s) return;
    // The user takes their time; the window stays painted, the build goes on to its last step.
    QTRY_VERIFY_WITH_TIMEOUT(complete, 60000);
    QTest::qWait(200);
    waitedWithTheEarlierArchive = ferrule::testing::readBytes(target) == "the earlier archive";
  });
  auto* bar = m_form->findChild<QProgressBar*>(u"progressBar"_s);
  Watcher watcher([&] {
    if (!bar->isVisible() || bar->value() == 0) return false;
    m_form->close();
    return true;
  });
  save(target);

  QVERIFY(waitedWithTheEarlierArchive);
  QList<Box> expected{yesNo(u"File already exists, overwrite?"_s, u"WARNING:"_s),
                      yesNo(u"Stop the conversion?"_s, u"WARNING:"_s)};
  if (stop) {
    expected << ok(u"The conversion was cancelled: nothing was written."_s + kCrLf + pathOf(target) + kCrLf +
                       u"Any earlier file there is unchanged."_s,
                   u"WARNING:"_s);
    QCOMPARE(seen(*m_boxes), expected);
    QCOMPARE(ferrule::testing::readBytes(target), std::string("the earlier archive"));
    QCOMPARE(filesIn(m_dir->path()), before);
    QVERIFY(!m_form->isVisible());
  } else {
    expected << success(1, target);
    QCOMPARE(seen(*m_boxes), expected);
    QCOMPARE(archiveDifferences(target, {{"big.bin", big}}), QString());
    QVERIFY(m_form->isVisible());
  }
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

namespace {

// Every widget of the window that assistive technology sees, from the window's interface down.
void collect(QAccessibleInterface* face, std::vector<QAccessibleInterface*>& all) {
  all.push_back(face);
  for (int i = 0; i < face->childCount(); ++i) {
    if (QAccessibleInterface* child = face->child(i)) collect(child, all);
  }
}

QAccessibleInterface* faceOf(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

}  // namespace

// Through Qt's accessibility interface: every control has a name and a description, the labels' names
// are what they show (the path and the status whole), the button is a button; Tab reaches every
// control that can act, and nothing else.
void SaveAsMpqTest::accessibleWindow() {
  m_form->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
  const std::string longFolder = std::string(120, 'f');
  fs::create_directories(m_dir->file(longFolder));
  ferrule::testing::writeZip(m_dir->file(longFolder) / "pack.zip", kPack);
  const QString zipPath = pathOf(m_dir->file(longFolder) / "pack.zip");
  m_dialogs->answerPath(zipPath);
  m_form->findChild<QAction*>(u"mnuOpen"_s)->trigger();

  std::vector<QAccessibleInterface*> all;
  collect(faceOf(m_form.get()), all);
  QStringList controls;
  for (QAccessibleInterface* face : all) {
    QWidget* widget = qobject_cast<QWidget*>(face->object());
    if (widget == nullptr || widget->parentWidget() == nullptr ||
        widget->parentWidget()->objectName() != u"client"_s)
      continue;
    controls << widget->objectName();
    QVERIFY2(!face->text(QAccessible::Name).isEmpty(), qPrintable(widget->objectName()));
    QVERIFY2(!face->text(QAccessible::Description).isEmpty(), qPrintable(widget->objectName()));
  }
  controls.sort();
  // The progress row is hidden until a conversion runs, but named all the same.
  for (const QString& name : {u"Label1"_s, u"Label2"_s, u"Label3"_s, u"Label4"_s, u"Label5"_s, u"Command1"_s})
    QVERIFY2(controls.contains(name), qPrintable(controls.join(u", "_s)));
  QCOMPARE(faceOf(m_form->findChild<QLabel*>(u"Label1"_s))->text(QAccessible::Name),
           u"Current File: "_s + zipPath);
  QCOMPARE(faceOf(m_form->findChild<QLabel*>(u"Label2"_s))->text(QAccessible::Name),
           u"Found (3) files inside this ZIP."_s);
  QAccessibleInterface* button = faceOf(m_form->findChild<QPushButton*>(u"Command1"_s));
  QCOMPARE(button->role(), QAccessible::Button);
  QCOMPARE(button->text(QAccessible::Name), u"Save as MPQ"_s);
  QVERIFY(button->actionInterface() != nullptr);
  QAccessibleInterface* cancel = faceOf(m_form->findChild<QPushButton*>(u"CommandCancel"_s));
  QCOMPARE(cancel->role(), QAccessible::Button);
  QCOMPARE(cancel->text(QAccessible::Name), u"Cancel"_s);
  QVERIFY(cancel->state().invisible);
  QAccessibleInterface* bar = faceOf(m_form->findChild<QProgressBar*>(u"progressBar"_s));
  QCOMPARE(bar->role(), QAccessible::ProgressBar);
  QVERIFY(bar->valueInterface() != nullptr);

  // Idle, Command1 is the one control that acts: Tab keeps the focus on it.
  QCOMPARE(QApplication::focusWidget(), m_form->findChild<QPushButton*>(u"Command1"_s));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), m_form->findChild<QPushButton*>(u"Command1"_s));
}

// Records Label3's accessible name each time Label3 is painted.
class NameWatcher final : public QObject {
 public:
  explicit NameWatcher(QLabel* label) : m_label(label) { m_label->installEventFilter(this); }
  QStringList names;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_label && event->type() == QEvent::Paint) {
      const QString name = QAccessible::queryAccessibleInterface(m_label)->text(QAccessible::Name);
      if (names.isEmpty() || names.last() != name) names << name;
    }
    return false;
  }

 private:
  QLabel* m_label;
};

// While an archive is built: Cancel has the focus and is the one control Tab reaches; Label3's
// accessible name is each status in turn, whole (a change of name is what assistive technology
// announces; Qt's offscreen platform has no bridge to hear the event itself); the bar tells its value.
void SaveAsMpqTest::accessibleWhileConverting() {
  m_form->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
  m_form->setBuildSettings(slowFiles());
  const QString longName = u"maps/"_s + u"a folder with a long name/"_s.repeated(8) + u"big.bin"_s;
  open("big.zip", {ZipFixtureEntry::file("a.txt", "first"),
                   ZipFixtureEntry::file(longName.toStdString(), noise(3), ferrule::testing::kStored)});
  auto* bar = m_form->findChild<QProgressBar*>(u"progressBar"_s);
  auto* cancel = m_form->findChild<QPushButton*>(u"CommandCancel"_s);
  NameWatcher names(m_form->findChild<QLabel*>(u"Label3"_s));
  QWidget* focusWhileConverting = nullptr;
  QWidget* focusAfterTab = nullptr;
  QList<QPair<int, int>> barValues;  // the widget's and the accessible interface's
  Watcher watcher([&] {
    if (!bar->isVisible() || bar->value() == 0) return false;
    if (focusWhileConverting == nullptr) {
      focusWhileConverting = QApplication::focusWidget();
      QTest::keyClick(cancel, Qt::Key_Tab);
      focusAfterTab = QApplication::focusWidget();
    }
    barValues << qMakePair(
        bar->value(), QAccessible::queryAccessibleInterface(bar)->valueInterface()->currentValue().toInt());
    return barValues.size() == 3;
  });
  save(m_dir->file("big.mpq"));

  QCOMPARE(focusWhileConverting, cancel);
  QCOMPARE(focusAfterTab, cancel);
  QCOMPARE(barValues.size(), 3);
  for (const auto& [shown, told] : barValues) QCOMPARE(told, shown);
  QString archived = longName;
  archived.replace(u'/', u'\\');
  QCOMPARE(names.names,
           (QStringList{u"STATUS: Adding.. a.txt(1/2"_s, u"STATUS: Adding.. "_s + archived + u"(2/2"_s,
                        u"STATUS: Checking the archive.. reading back 2 files"_s, u"Done."_s}));
  QCOMPARE(seen(*m_boxes).size(), 1);
}

// "Save Report..." in the result box, of a success and of a failure alike: its dialog proposes the
// archive's name with ".json" in its folder, and it writes, byte for byte, the report ferrule-convert
// --report writes for the same conversion, with the box still open.
void SaveAsMpqTest::saveReport_data() {
  QTest::addColumn<bool>("archiveCreated");
  QTest::newRow("written, with entries skipped") << true;
  QTest::newRow("the archive cannot be created") << false;
}

void SaveAsMpqTest::saveReport() {
  QFETCH(bool, archiveCreated);
  ZipFixtureEntry crc = ZipFixtureEntry::file("bad-crc.txt", "its checksum is wrong");
  crc.crc = ~ferrule::testing::crc32Of(crc.content);
  std::vector<ZipFixtureEntry> entries = kPack;
  entries.push_back(crc);
  entries.push_back(ZipFixtureEntry::file("README.TXT", "a name taken twice"));
  entries.push_back(ZipFixtureEntry::file("line\nbreak \"quoted\".txt", "a name to escape"));
  open("pack.zip", entries);
  const fs::path target = archiveCreated ? m_dir->file("pack.MPQ") : m_dir->file("missing") / "pack.mpq";
  const fs::path report = m_dir->file("window.json");
  saveWithReport(target, report);

  QCOMPARE(m_boxes->asked().size(), std::size_t{1});
  QCOMPARE(m_boxes->asked().front().title, archiveCreated ? u"SUCESS!!"_s : u"ERROR:"_s);
  QCOMPARE(m_boxes->asked().front().actionLabel, u"&Save Report..."_s);
  QCOMPARE(m_boxes->asked().front().actionNotes,
           QStringList{u"The report was written to:"_s + kCrLf + pathOf(report)});
  QCOMPARE(m_dialogs->requests().size(), std::size_t{3});
  const ferrule::ui::FileDialogRequest& request = m_dialogs->requests().back();
  QCOMPARE(request.kind, ferrule::ui::FileDialogKind::Save);
  QCOMPARE(request.caption, u"Save Report"_s);
  QCOMPARE(request.presetName, u"pack.json"_s);
  QCOMPARE(request.folder, pathOf(target.parent_path()));
  QCOMPARE(request.filters.size(), 2);
  QCOMPARE(request.filters[0].patterns, QStringList{u"*.json"_s});

  std::string cliReport;
  QCOMPARE(commandLineReport(m_dir->file("pack.zip"), target, cliReport), archiveCreated ? 1 : 6);
  const std::string written = ferrule::testing::readBytes(report);
  QVERIFY(written.find("\"status\": 1,") != std::string::npos || !archiveCreated);
  QCOMPARE(written, cliReport);
}

// A folder's report from the window is the one ferrule-convert --report writes of the same folder, a
// symbolic link skipped in it included.
void SaveAsMpqTest::folderReportIsTheCommandLines() {
  openFolder("pack", {{"readme.txt", "Read me first.\r\n"}, {"maps/a.txt", "a"}});
  fs::create_symlink("../readme.txt", m_dir->file("pack/maps/link.txt"));
  const fs::path target = m_dir->file("pack.mpq");
  const fs::path report = m_dir->file("window.json");
  saveWithReport(target, report);
  QCOMPARE(m_boxes->asked().size(), std::size_t{1});
  QCOMPARE(m_boxes->asked().front().title, u"SUCESS!!"_s);

  std::string cliReport;
  QCOMPARE(commandLineReport(m_dir->file("pack"), target, cliReport), 1);
  const std::string written = ferrule::testing::readBytes(report);
  QVERIFY2(written.find("symbolic-link") != std::string::npos, written.c_str());
  QCOMPARE(written, cliReport);
}

// Save Report... never writes in place of the ZIP or the archive, and replaces another file only after
// the user agrees.
void SaveAsMpqTest::saveReportNeverReplacesTheZipOrArchive() {
  open("pack.zip", kPack);
  const fs::path target = m_dir->file("pack.mpq");
  const fs::path zip = m_dir->file("pack.zip");
  const fs::path other = m_dir->file("other.json");
  ferrule::testing::writeBytes(other, "kept");
  const std::string zipBytes = ferrule::testing::readBytes(zip);
  m_dialogs->answerPath(pathOf(target));
  for (const fs::path& path : {target, zip, other}) m_dialogs->answerPath(pathOf(path));
  m_boxes->answer(MessageAnswer::No);  // to the question about replacing `other`
  m_boxes->pressActionOfNextBox(3);
  m_form->findChild<QPushButton*>(u"Command1"_s)->click();

  const auto refused = [](const fs::path& path) {
    return ok(u"The report would replace the ZIP or the archive:"_s + kCrLf + pathOf(path) + kCrLf +
                  u"Choose another name."_s,
              u"ERROR:"_s);
  };
  QCOMPARE(seen(*m_boxes), (QList<Box>{success(3, target), refused(target), refused(zip),
                                       yesNo(u"File already exists, overwrite?"_s, u"WARNING:"_s)}));
  // Nothing written, so the result box says nothing more.
  QCOMPARE(m_boxes->asked().front().actionNotes, (QStringList{QString(), QString(), QString()}));
  QCOMPARE(archiveDifferences(target, kPackFiles), QString());
  QCOMPARE(ferrule::testing::readBytes(zip), zipBytes);
  QCOMPARE(ferrule::testing::readBytes(other), std::string("kept"));
}

// After Save Report... the result box says where the report was written, or why it could not be, with
// the system's reason.
void SaveAsMpqTest::saveReportSaysWhereOrWhyNot_data() {
  QTest::addColumn<QString>("folder");  // in the scratch folder; it is not created
  QTest::addColumn<bool>("written");
  QTest::newRow("written") << QString() << true;
  QTest::newRow("a folder that is not there") << u"missing"_s << false;
}

void SaveAsMpqTest::saveReportSaysWhereOrWhyNot() {
  QFETCH(QString, folder);
  QFETCH(bool, written);
  open("pack.zip", kPack);
  const fs::path report =
      folder.isEmpty() ? m_dir->file("pack.json") : m_dir->file(folder.toStdString()) / "pack.json";
  m_dialogs->answerPath(pathOf(m_dir->file("pack.mpq")));
  m_dialogs->answerPath(pathOf(report));
  m_boxes->pressActionOfNextBox();
  m_form->findChild<QPushButton*>(u"Command1"_s)->click();

  QCOMPARE(m_boxes->asked().size(), std::size_t{1});  // no other box
  const QStringList notes = m_boxes->asked().front().actionNotes;
  QCOMPARE(notes.size(), 1);
  if (written) {
    QCOMPARE(notes.first(), u"The report was written to:"_s + kCrLf + pathOf(report));
    QVERIFY(fs::is_regular_file(report));
  } else {
    const QString expected = u"The report could not be written:"_s + kCrLf + pathOf(report) + kCrLf +
                             u"Any earlier file there is unchanged."_s + kCrLf;
    QVERIFY2(notes.first().startsWith(expected), qPrintable(notes.first()));
    QVERIFY2(notes.first().size() > expected.size(), "and the system's reason");
    QVERIFY(!fs::exists(report));
  }
}

QTEST_MAIN(SaveAsMpqTest)
#include "save_as_mpq_test.moc"
