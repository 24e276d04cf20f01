// The Save as MPQ command as its user meets it: the save dialog and its proposal, the questions and
// result boxes, the archive on disk as StormLib reads it, the progress in Label3, the window painted
// while it converts, each failure.
#include <sys/stat.h>

#include <QAction>
#include <QBackingStore>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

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

}  // namespace

class SaveAsMpqTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void saveDialog_data();
  void saveDialog();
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

 private:
  // Opens a ZIP holding `entries` at `name` in the scratch folder through the open dialog.
  void open(const std::string& name, const std::vector<ZipFixtureEntry>& entries) {
    ferrule::testing::writeZip(m_dir->file(name), entries);
    m_dialogs->answerPath(pathOf(m_dir->file(name)));
    m_form->findChild<QAction*>(u"mnuOpen"_s)->trigger();
    QVERIFY(m_form->findChild<QPushButton*>(u"Command1"_s)->isEnabled());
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
  const std::vector<std::string> before = m_dir->entries();

  save({});
  QCOMPARE(m_dialogs->requests().size(), std::size_t{2});
  const ferrule::ui::FileDialogRequest& request = m_dialogs->requests().back();
  QCOMPARE(request.kind, ferrule::ui::FileDialogKind::Save);
  QCOMPARE(request.presetName, proposed);
  QCOMPARE(request.folder, pathOf(m_dir->path()));
  QCOMPARE(request.flags, 4100);
  QCOMPARE(request.owner, static_cast<ferrule::ui::HWND>(m_form->winId()));
  QCOMPARE(request.caption, u"Save as MPQ File"_s);
  QCOMPARE(request.filters.size(), 2);
  QCOMPARE(request.filters[0].description, u"MPQ Files (*.mpq)"_s);
  QCOMPARE(request.filters[0].patterns, QStringList{u"*.mpq"_s});
  QCOMPARE(request.filters[1].description, u"All Files (*.*)"_s);

  QCOMPARE(seen(*m_boxes), QList<Box>{ok(u"You've canceled the saving"_s, u"WARNING:"_s)});
  QVERIFY(m_form->MpqPath().empty());
  QCOMPARE(m_dir->entries(), before);
  QVERIFY(m_form->findChild<QPushButton*>(u"Command1"_s)->isEnabled());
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

QTEST_MAIN(SaveAsMpqTest)
#include "save_as_mpq_test.moc"
