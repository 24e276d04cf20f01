// The common-dialog layer: the record's narrow buffers and offsets, its refusals, and how Qt's widget
// dialog is set up from a request and checks what the user chose.
#include "common_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "modal_driver.h"
#include "qt_file_dialog.h"
#include "scripted_file_dialog.h"

using namespace Qt::StringLiterals;
using namespace ferrule::ui;
using ferrule::testing::ModalWatcher;
using ferrule::testing::ScriptedFileDialog;

namespace {

constexpr std::int32_t kOpen = 530444;
// kMultiExplorer adds multi-select to kOpen; kMultiOldStyle also clears OFN_EXPLORER, so its rows
// expect several names joined by spaces, not NULs.
constexpr std::int32_t kMultiExplorer = kOpen | OFN_ALLOWMULTISELECT;
constexpr std::int32_t kMultiOldStyle = (kOpen & ~OFN_EXPLORER) | OFN_ALLOWMULTISELECT;

// Bytes of a literal, NULs included.
template <std::size_t N>
QByteArray bytes(const char (&text)[N]) {
  // N - 1 drops only the terminator the compiler adds; NULs inside the literal stay, so expected
  // buffers can spell out their separators and terminators.
  return QByteArray(text, N - 1);
}

std::string toStd(const QByteArray& data) { return data.toStdString(); }

// An absent text becomes an empty array; a present one keeps every byte, trailing fill included,
// so whole buffers can be compared.
QByteArray fromStd(const NarrowText& text) {
  return text ? QByteArray(text->data(), qsizetype(text->size())) : QByteArray();
}

// A record as CFileDialog hands it over: the file buffer `fileSize` bytes of `fill`, of which the first
// `maxFile` may be written.
OPENFILENAME record(std::int32_t flags, std::size_t fileSize = 260, std::int32_t maxFile = 260,
                    char fill = '\0') {
  OPENFILENAME ofn;
  ofn.lStructSize = kOpenFileNameSize;
  ofn.lpstrFile = std::string(fileSize, fill);
  ofn.nMaxFile = maxFile;
  ofn.lpstrFileTitle = std::string(260, '\0');
  ofn.nMaxFileTitle = 260;
  ofn.lpstrCustomFilter = std::string(60, '\0');
  ofn.nMaxCustFilter = 60;
  // OFN_NOCHANGEDIR is added to every record so a confirmed choice never moves the test process's
  // working folder; the one test that checks folder changes clears it itself.
  ofn.Flags = flags | OFN_NOCHANGEDIR;
  return ofn;
}

}  // namespace

// The record-level calls are driven through ScriptedFileDialog, which stores each request and
// returns the scripted answers, so no window opens; the qtDialog tests build Qt's widget dialog
// directly with createFileDialog.
class CommonDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Expected results per choice: the leading bytes of the file buffer, nFileOffset,
  // nFileExtension, and the title (empty when several files come back, which leaves the title
  // buffer all NULs).
  void confirmedChoiceFillsTheBuffers_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("fileOffset");
    QTest::addColumn<int>("extensionOffset");
    QTest::addColumn<QByteArray>("title");
    // The directory part is ten bytes, so the name starts at 10 and, after "a.", the extension at
    // 12.
    QTest::newRow("single") << kOpen << QStringList{u"/home/ann/a.zip"_s} << bytes("/home/ann/a.zip") << 10
                            << 12 << bytes("a.zip");
    // Offsets count UTF-8 bytes: "/tmp/" is 5, "ü" 2 and "/" 1, so the name starts at 8; "ä" adds
    // 2 and the dot 1, putting the extension at 11.
    QTest::newRow("single, offsets count bytes")
        << kOpen << QStringList{u"/tmp/ü/ä.zip"_s} << bytes("/tmp/\xC3\xBC/\xC3\xA4.zip") << 8 << 11
        << bytes("\xC3\xA4.zip");
    // With no dot, the extension offset is the path's length, 11, the position of its terminating
    // NUL.
    QTest::newRow("single, no extension: offset of the end")
        << kOpen << QStringList{u"/tmp/README"_s} << bytes("/tmp/README") << 5 << 11 << bytes("README");
    // Folder, then each name, each ended by a NUL, with one more NUL at the end; "/tmp/ü" is 7
    // bytes, so the first name starts at 8. Both extension offset and title are zero.
    QTest::newRow("explorer, two: NUL-separated, two NULs at the end")
        << kMultiExplorer << QStringList{u"/tmp/ü/a.zip"_s, u"/tmp/ü/b.zip"_s}
        << bytes("/tmp/\xC3\xBC\0a.zip\0b.zip\0") << 8 << 0 << QByteArray();
    QTest::newRow("old style, two: space-separated")
        << kMultiOldStyle << QStringList{u"/tmp/ü/a.zip"_s, u"/tmp/ü/b.zip"_s}
        << bytes("/tmp/\xC3\xBC a.zip b.zip") << 8 << 0 << QByteArray();
    // The root's single slash is the whole folder part, so the first name starts right after its
    // NUL, at 2.
    QTest::newRow("explorer, root folder keeps its slash")
        << kMultiExplorer << QStringList{u"/a"_s, u"/b"_s} << bytes("/\0a\0b\0") << 2 << 0 << QByteArray();
    // A single file under multi-select comes back as a full path, with offsets and title as for
    // one file.
    QTest::newRow("multi-select, one file: its full path")
        << kMultiExplorer << QStringList{u"/tmp/a.zip"_s} << bytes("/tmp/a.zip") << 5 << 7 << bytes("a.zip");
  }
  // The file buffer is 40 bytes of 'x' but nMaxFile is 32: the call writes the result and NULs up
  // to byte 32 and leaves the last 8 'x' alone. The 16-byte title buffer is likewise filled with
  // NULs after the title.
  void confirmedChoiceFillsTheBuffers() {
    QFETCH(int, flags);
    QFETCH(QStringList, chosen);
    QFETCH(QByteArray, file);
    QFETCH(int, fileOffset);
    QFETCH(int, extensionOffset);
    QFETCH(QByteArray, title);
    ScriptedFileDialog script;
    script.answerPaths(chosen);
    // Bytes past nMaxFile are not the dialog's to write.
    OPENFILENAME ofn = record(flags, 40, 32, 'x');
    ofn.lpstrFileTitle = std::string(16, 'y');
    ofn.nMaxFileTitle = 16;
    QCOMPARE(GetOpenFileNameA(ofn, script), 1);
    QCOMPARE(CommDlgExtendedError(), 0u);
    QCOMPARE(fromStd(ofn.lpstrFile), file + QByteArray(32 - file.size(), '\0') + QByteArray(8, 'x'));
    QCOMPARE(int(ofn.nFileOffset), fileOffset);
    QCOMPARE(int(ofn.nFileExtension), extensionOffset);
    QCOMPARE(fromStd(ofn.lpstrFileTitle), title + QByteArray(16 - title.size(), '\0'));
  }

  void resultMustFitItsBuffer_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("maxFile");
    QTest::addColumn<int>("maxTitle");
    QTest::addColumn<int>("result");
    // The path is 15 bytes and needs 16 with its NUL, so a limit of 16 fits and 15 fails.
    QTest::newRow("path and its NUL fill the buffer") << u"/home/ann/a.zip"_s << 16 << 16 << 260 << 1;
    QTest::newRow("one byte short") << u"/home/ann/a.zip"_s << 16 << 15 << 260 << 0;
    // nMaxFile says 100 but the buffer holds only 15 bytes; the smaller bound counts, and 16 bytes
    // do not fit.
    QTest::newRow("nMaxFile past the buffer counts the buffer")
        << u"/home/ann/a.zip"_s << 15 << 100 << 260 << 0;
    // One slash plus eight two-byte letters is 17 bytes, 18 with the NUL, over the limit of 16.
    QTest::newRow("8 characters, 17 bytes") << u"/ääääääää"_s << 16 << 16 << 260 << 0;
    // "a.zip" needs 6 bytes with its NUL, one over a title limit of 5.
    QTest::newRow("title does not fit") << u"/home/ann/a.zip"_s << 260 << 260 << 5 << 0;
  }
  // A failure reports FNERR_BUFFERTOOSMALL and leaves both buffers exactly as they were, with
  // nothing partly written.
  void resultMustFitItsBuffer() {
    QFETCH(QString, chosen);
    QFETCH(int, fileSize);
    QFETCH(int, maxFile);
    QFETCH(int, maxTitle);
    QFETCH(int, result);
    ScriptedFileDialog script;
    script.answerPath(chosen);
    OPENFILENAME ofn = record(kOpen, std::size_t(fileSize), maxFile, 'x');
    ofn.nMaxFileTitle = maxTitle;
    const OPENFILENAME before = ofn;
    QCOMPARE(GetSaveFileNameA(ofn, script), result);
    if (result == 0) {
      QCOMPARE(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
      QCOMPARE(ofn.lpstrFile, before.lpstrFile);
      QCOMPARE(ofn.lpstrFileTitle, before.lpstrFileTitle);
    }
  }

  // A record size of 76 passes the size check. `shown` counts the requests that reached the
  // script: 0 where the record is refused before any dialog opens, 1 where the choice itself is
  // refused afterwards.
  void refusals_data() {
    QTest::addColumn<int>("structSize");
    QTest::addColumn<bool>("fileBuffer");
    QTest::addColumn<int>("flags");
    QTest::addColumn<FileDialogAnswer>("answer");
    QTest::addColumn<uint>("error");
    QTest::addColumn<int>("shown");
    const FileDialogAnswer two = FileDialogAnswer::chosen({u"/m/a.zip"_s, u"/m/b.zip"_s});
    // Cancelling returns 0 but sets no extended error.
    QTest::newRow("cancelled") << 76 << true << kOpen << FileDialogAnswer::cancelled() << 0u << 1;
    QTest::newRow("wrong record size") << 0 << true << kOpen << two << CDERR_STRUCTSIZE << 0;
    QTest::newRow("no file buffer") << 76 << false << kOpen << two << CDERR_INITIALIZATION << 0;
    QTest::newRow("dialog failed") << 76 << true << kOpen << FileDialogAnswer::failed() << CDERR_DIALOGFAILURE
                                   << 1;
    QTest::newRow("confirmed without a file")
        << 76 << true << kOpen << FileDialogAnswer::chosen({}) << FNERR_INVALIDFILENAME << 1;
    QTest::newRow("relative path") << 76 << true << kOpen << FileDialogAnswer::chosen({u"a.zip"_s})
                                   << FNERR_INVALIDFILENAME << 1;
    QTest::newRow("several files without multi-select")
        << 76 << true << kOpen << two << FNERR_INVALIDFILENAME << 1;
    // Old-style multi-select joins names with spaces, so a chosen name containing a space cannot
    // be written and the choice is refused.
    QTest::newRow("old style cannot carry a name with a space")
        << 76 << true << kMultiOldStyle << FileDialogAnswer::chosen({u"/m/a.zip"_s, u"/m/b c.zip"_s})
        << FNERR_INVALIDFILENAME << 1;
  }
  void refusals() {
    QFETCH(int, structSize);
    QFETCH(bool, fileBuffer);
    QFETCH(int, flags);
    QFETCH(FileDialogAnswer, answer);
    QFETCH(uint, error);
    QFETCH(int, shown);
    ScriptedFileDialog script;
    script.answer(answer);
    OPENFILENAME ofn = record(flags);
    ofn.lStructSize = structSize;
    if (!fileBuffer) ofn.lpstrFile.reset();
    const NarrowText before = ofn.lpstrFile;
    QCOMPARE(GetOpenFileNameA(ofn, script), 0);
    QCOMPARE(CommDlgExtendedError(), error);
    QCOMPARE(int(script.requests().size()), shown);
    // In every refusal the file buffer is left untouched, even after the dialog was shown.
    QCOMPARE(ofn.lpstrFile, before);
  }

  // The folder form asks for a folder, with no filters whatever the record holds, and hands the chosen
  // folder back as a chosen file: its path, the offset of its name and its name as the title.
  void folderComesBackAsAFile() {
    // The folder's path comes back in the file buffer; the folder part is ten bytes, so
    // nFileOffset is 10, and the title is the folder's own name.
    ScriptedFileDialog script;
    script.answerPath(u"/home/ann/Ice.w3x"_s);
    OPENFILENAME ofn = record(4100);
    ofn.lpstrTitle = "Select a Folder";
    ofn.lpstrFilter = toStd(bytes("Maps\0*.w3x\0\0"));
    QCOMPARE(GetFolderNameA(ofn, script), 1);
    const FileDialogRequest& shown = script.requests().at(0);
    QCOMPARE(shown.kind, FileDialogKind::Folder);
    QCOMPARE(shown.caption, u"Select a Folder"_s);
    QVERIFY(shown.filters.isEmpty());
    QCOMPARE(ofn.lpstrFile->substr(0, ofn.lpstrFile->find('\0')), std::string("/home/ann/Ice.w3x"));
    QCOMPARE(ofn.nFileOffset, 10);
    QCOMPARE(ofn.lpstrFileTitle->substr(0, ofn.lpstrFileTitle->find('\0')), std::string("Ice.w3x"));
  }

  // Each string field is read up to its first NUL, so "junk" and the trailing NULs are dropped.
  // The filter list is read as description/pattern pairs until an empty description, so "Dropped"
  // after the double NUL never appears, and patterns are split at "; ". nFilterIndex counts from
  // 1, selectedFilter from 0: 2 becomes 1.
  void requestIsDecodedFromTheRecord() {
    ScriptedFileDialog script;
    OPENFILENAME ofn = record(4100);
    ofn.hwndOwner = 5;
    ofn.lpstrTitle = toStd(bytes("Pick one\0junk"));
    ofn.lpstrInitialDir = toStd(bytes("/home/j\xC3\xBCrgen\0\0\0"));
    ofn.lpstrFile = toStd(bytes("preset.zip\0\0\0\0\0\0"));
    ofn.lpstrDefExt = "zip";
    ofn.lpstrFilter = toStd(bytes("Bilder (\xC3\xA4)\0*.png; *.jpg\0Rest\0*.*\0\0Dropped\0*.x\0\0"));
    ofn.nFilterIndex = 2;
    (void)GetSaveFileNameA(ofn, script);
    const FileDialogRequest& shown = script.requests().at(0);
    QCOMPARE(shown.kind, FileDialogKind::Save);
    QCOMPARE(shown.owner, HWND(5));
    QCOMPARE(shown.caption, u"Pick one"_s);
    QCOMPARE(shown.folder, u"/home/jürgen"_s);
    QCOMPARE(shown.presetName, u"preset.zip"_s);
    QCOMPARE(shown.defaultExtension, u"zip"_s);
    QCOMPARE(shown.filters,
             (QList<FileDialogFilter>{{u"Bilder (ä)"_s, {u"*.png"_s, u"*.jpg"_s}}, {u"Rest"_s, {u"*.*"_s}}}));
    QCOMPARE(shown.selectedFilter, 1);
    QCOMPARE(shown.flags, 4100 | OFN_NOCHANGEDIR);

    // A record with only its size and file buffer set: unset strings arrive as null QStrings, a
    // description with no pattern after it gives no filter, and no filter is selected.
    OPENFILENAME bare;
    bare.lStructSize = kOpenFileNameSize;
    bare.lpstrFile = std::string(260, '\0');
    bare.nMaxFile = 260;
    bare.lpstrFilter = toStd(bytes("Dangling\0"));
    (void)GetOpenFileNameA(bare, script);
    const FileDialogRequest& none = script.requests().at(1);
    QVERIFY(none.caption.isNull());
    QVERIFY(none.folder.isNull());
    QVERIFY(none.defaultExtension.isNull());
    QVERIFY(none.filters.isEmpty());
    QCOMPARE(none.selectedFilter, -1);
  }

  // One scripted answer per call. The first record keeps OFN_NOCHANGEDIR and the working folder
  // stays; the second clears it and the chosen file's folder becomes current.
  void chosenFolderBecomesTheWorkingFolderUnlessNoChangeDir() {
    const QString start = QDir::currentPath();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    ScriptedFileDialog script;
    script.answerPath(folder.filePath(u"a.zip"_s));
    script.answerPath(folder.filePath(u"a.zip"_s));
    OPENFILENAME kept = record(kOpen);
    QCOMPARE(GetOpenFileNameA(kept, script), 1);
    QCOMPARE(QDir::currentPath(), start);
    OPENFILENAME changed = record(kOpen);
    changed.Flags &= ~OFN_NOCHANGEDIR;
    QCOMPARE(GetOpenFileNameA(changed, script), 1);
    // Paths are compared canonically since the temporary folder may be reached through a symbolic
    // link; the old folder is restored before comparing, so a failed check cannot leave later
    // tests in the temporary one.
    const QString now = QFileInfo(QDir::currentPath()).canonicalFilePath();
    QDir::setCurrent(start);
    QCOMPARE(now, QFileInfo(folder.path()).canonicalFilePath());
  }

  void readOnlyBoxSetsTheFlag_data() {
    QTest::addColumn<FileDialogKind>("kind");
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<int>("after");
    // The box's tick sets or clears OFN_READONLY on Open; with OFN_HIDEREADONLY the flags come
    // back unchanged, and Save has no box, so its OFN_READONLY stays though the answer was not
    // ticked.
    QTest::newRow("open, ticked") << FileDialogKind::Open << 0 << true << OFN_READONLY;
    QTest::newRow("open, cleared") << FileDialogKind::Open << OFN_READONLY << false << 0;
    QTest::newRow("open, box hidden") << FileDialogKind::Open << (OFN_HIDEREADONLY | OFN_READONLY) << false
                                      << (OFN_HIDEREADONLY | OFN_READONLY);
    QTest::newRow("save as has no box") << FileDialogKind::Save << OFN_READONLY << false << OFN_READONLY;
  }
  void readOnlyBoxSetsTheFlag() {
    QFETCH(FileDialogKind, kind);
    QFETCH(int, flags);
    QFETCH(bool, ticked);
    QFETCH(int, after);
    ScriptedFileDialog script;
    FileDialogAnswer answer = FileDialogAnswer::chosen({u"/home/ann/a.zip"_s});
    answer.readOnly = ticked;
    script.answer(answer);
    OPENFILENAME ofn = record(flags);
    QCOMPARE(kind == FileDialogKind::Open ? GetOpenFileNameA(ofn, script) : GetSaveFileNameA(ofn, script), 1);
    // record() added OFN_NOCHANGEDIR, so the expected flags include it too.
    QCOMPARE(ofn.Flags, after | OFN_NOCHANGEDIR);
  }

  void getFileTitleA_data() {
    QTest::addColumn<bool>("given");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("buffer");
    // Success returns 0 and writes the title and its NUL, leaving the rest of the buffer as it
    // was.
    QTest::newRow("title and NUL") << true << bytes("/a/b.zip") << 8 << 0 << bytes("b.zip\0xxxx");
    // "b.zip" needs 6 bytes with its NUL; with room for 5 the call returns 6 and writes nothing.
    QTest::newRow("too small: the size it needs")
        << true << bytes("/a/b.zip") << 5 << 6 << bytes("xxxxxxxxxx");
    QTest::newRow("read up to the first NUL")
        << true << bytes("/a/name\0/junk") << 10 << 0 << bytes("name\0xxxxx");
    // A path ending in a slash, an empty path and no path at all each return -1 and leave the
    // buffer untouched.
    QTest::newRow("a folder") << true << bytes("/a/") << 10 << -1 << bytes("xxxxxxxxxx");
    QTest::newRow("empty") << true << QByteArray() << 10 << -1 << bytes("xxxxxxxxxx");
    QTest::newRow("no text") << false << QByteArray() << 10 << -1 << bytes("xxxxxxxxxx");
  }
  void getFileTitleA() {
    QFETCH(bool, given);
    QFETCH(QByteArray, file);
    QFETCH(int, size);
    QFETCH(int, result);
    QFETCH(QByteArray, buffer);
    // Ten 'x' bytes, so the expected buffers show exactly which bytes were written.
    NarrowText title = std::string(10, 'x');
    const NarrowText path = given ? NarrowText(toStd(file)) : std::nullopt;
    QCOMPARE(int(GetFileTitleA(path, title, std::uint16_t(size))), result);
    QCOMPARE(fromStd(title), buffer);
  }

  void qtDialogFollowsTheFlags_data() {
    QTest::addColumn<FileDialogKind>("kind");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QFileDialog::FileMode>("mode");
    QTest::addColumn<bool>("asksBeforeReplacing");
    QTest::addColumn<int>("readOnlyBox");  // 0 none, 1 shown, 2 shown and ticked
    // Whether Qt's own dialog is kept even where the desktop offers its own: the request needs a box
    // or a check on accepting that only Qt's widget dialog has.
    QTest::addColumn<bool>("qtOwnOnly");
    using QFD = QFileDialog;
    const auto open = FileDialogKind::Open;
    const auto save = FileDialogKind::Save;
    QTest::newRow("open zip") << open << 4100 << QFD::ExistingFile << false << 0 << false;
    QTest::newRow("open default") << open << kOpen << QFD::ExistingFile << false << 0 << false;
    QTest::newRow("open, create prompt lets a missing file through")
        << open << (OFN_FILEMUSTEXIST | OFN_CREATEPROMPT | OFN_HIDEREADONLY) << QFD::AnyFile << false << 0
        << true;
    QTest::newRow("open, multi-select")
        << open << kMultiExplorer << QFD::ExistingFiles << false << 0 << false;
    QTest::newRow("open, multi-select, old style")
        << open << (OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY) << QFD::ExistingFiles << false << 0 << true;
    // With no flags the read-only box is shown unticked; OFN_READONLY shows it ticked.
    QTest::newRow("open, no flags") << open << 0 << QFD::AnyFile << false << 1 << true;
    QTest::newRow("open, read-only") << open << OFN_READONLY << QFD::AnyFile << false << 2 << true;
    QTest::newRow("save as mpq") << save << 4100 << QFD::AnyFile << false << 0 << false;
    QTest::newRow("save default") << save << 534542 << QFD::AnyFile << true << 0 << true;
    QTest::newRow("save, multi-select")
        << save << (OFN_ALLOWMULTISELECT | OFN_EXPLORER) << QFD::AnyFile << false << 0 << false;
    QTest::newRow("folder") << FileDialogKind::Folder << 4100 << QFD::Directory << false << 0 << false;
    QTest::newRow("folder default") << FileDialogKind::Folder << kOpen << QFD::Directory << false << 0
                                    << false;
  }
  // Builds the dialog from the request alone, with no owner, then checks the file mode, the accept
  // mode, folders-only for the folder form, whether needsQtOwnDialog insists on Qt's dialog, the
  // overwrite question and the read-only box.
  void qtDialogFollowsTheFlags() {
    QFETCH(FileDialogKind, kind);
    QFETCH(int, flags);
    QFETCH(QFileDialog::FileMode, mode);
    QFETCH(bool, asksBeforeReplacing);
    QFETCH(int, readOnlyBox);
    QFETCH(bool, qtOwnOnly);
    FileDialogRequest request;
    request.kind = kind;
    request.flags = flags;
    const auto dialog = createFileDialog(request, nullptr);
    QCOMPARE(dialog->fileMode(), mode);
    QCOMPARE(dialog->acceptMode(),
             kind == FileDialogKind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    QCOMPARE(dialog->testOption(QFileDialog::ShowDirsOnly), kind == FileDialogKind::Folder);
    QCOMPARE(needsQtOwnDialog(request), qtOwnOnly);
    if (qtOwnOnly) QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    // The offscreen platform of the tests offers no dialog of its own: Qt's is shown, whatever the request.
    QVERIFY(dialog->layout() != nullptr);
    QCOMPARE(!dialog->testOption(QFileDialog::DontConfirmOverwrite), asksBeforeReplacing);
    const auto* box = dialog->findChild<QCheckBox*>(u"readOnlyBox"_s);
    // Encodes the box as the data column does: 0 absent, 1 shown, 2 shown and ticked.
    QCOMPARE(box == nullptr ? 0 : box->isChecked() ? 2 : 1, readOnlyBox);
  }

  // The owner goes through toHwnd and back through fromHwnd and ends up as the dialog's parent
  // widget.
  void qtDialogShowsTheRequest() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QWidget owner;
    FileDialogRequest request;
    request.kind = FileDialogKind::Save;
    request.owner = toHwnd(&owner);
    request.caption = u"Save as MPQ File"_s;
    request.folder = folder.path();
    request.filters = {{u"MPQ Files (*.mpq)"_s, {u"*.mpq"_s}}, {u"All Files (*.*)"_s, {u"*.*"_s}}};
    request.selectedFilter = 1;
    request.presetName = u"data.mpq"_s;
    request.defaultExtension = u"mpq"_s;
    const auto dialog = createFileDialog(request, fromHwnd(request.owner));
    QCOMPARE(dialog->parentWidget(), &owner);
    QCOMPARE(dialog->windowTitle(), u"Save as MPQ File"_s);
    QCOMPARE(QFileInfo(dialog->directory().path()).canonicalFilePath(),
             QFileInfo(folder.path()).canonicalFilePath());
    // "*.*" matches every file, as it does on the system the record comes from.
    QCOMPARE(dialog->nameFilters(), (QStringList{u"MPQ Files (*.mpq) (*.mpq)"_s, u"All Files (*.*) (*)"_s}));
    // The type list shows the descriptions as the request gave them, without the patterns appended
    // in nameFilters; selectedFilter 1 picks the second.
    const auto* types = dialog->findChild<QComboBox*>(u"fileTypeCombo"_s);
    QVERIFY(types != nullptr);
    QCOMPARE(types->itemText(0), u"MPQ Files (*.mpq)"_s);
    QCOMPARE(types->currentText(), u"All Files (*.*)"_s);
    QCOMPARE(dialog->defaultSuffix(), u"mpq"_s);
    QCOMPARE(dialog->findChild<QLineEdit*>(u"fileNameEdit"_s)->text(), u"data.mpq"_s);
    // answerOf reads the answer for a given result code without running the dialog: accepting
    // keeps the selected filter, rejecting gives Cancelled.
    QCOMPARE(answerOf(*dialog, QDialog::Accepted).selectedFilter, 1);
    QCOMPARE(answerOf(*dialog, QDialog::Rejected).outcome, FileDialogAnswer::Outcome::Cancelled);
  }

  void qtDialogChecksTheChoice_data() {
    QTest::addColumn<FileDialogKind>("kind");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("reply");  // the button pressed in the message box that opens, if one must
    QTest::addColumn<bool>("accepted");
    const auto open = FileDialogKind::Open;
    const auto save = FileDialogKind::Save;
    const int none = QMessageBox::NoButton;
    // Row pairs vary one flag at a time; NoButton in `reply` means no message box may open at all.
    QTest::newRow("save as mpq, new file: no question") << save << 4100 << u"new.mpq"_s << none << true;
    QTest::newRow("save as mpq, existing file: no question") << save << 4100 << u"old.mpq"_s << none << true;
    QTest::newRow("overwrite prompt, no")
        << save << OFN_OVERWRITEPROMPT << u"old.mpq"_s << int(QMessageBox::No) << false;
    QTest::newRow("overwrite prompt, yes")
        << save << OFN_OVERWRITEPROMPT << u"old.mpq"_s << int(QMessageBox::Yes) << true;
    // "gone" is never created, so the missing folder raises a box, answered Ok, and the dialog
    // stays open.
    QTest::newRow("path must exist, missing folder")
        << save << OFN_PATHMUSTEXIST << u"gone/new.mpq"_s << int(QMessageBox::Ok) << false;
    QTest::newRow("file must exist implies the path")
        << save << 4100 << u"gone/new.mpq"_s << int(QMessageBox::Ok) << false;
    // With no flags nothing is checked, and a file in a missing folder is accepted without a box.
    QTest::newRow("no path check, missing folder") << save << 0 << u"gone/new.mpq"_s << none << true;
    QTest::newRow("create prompt, no")
        << open << OFN_CREATEPROMPT << u"new.zip"_s << int(QMessageBox::No) << false;
    QTest::newRow("create prompt, yes")
        << open << OFN_CREATEPROMPT << u"new.zip"_s << int(QMessageBox::Yes) << true;
    QTest::newRow("create prompt, existing file") << open << OFN_CREATEPROMPT << u"old.mpq"_s << none << true;
    QTest::newRow("file must exist, missing file")
        << open << 4100 << u"new.zip"_s << int(QMessageBox::Ok) << false;
    // Old-style multi-select cannot carry "with space.zip", so a box opens and the choice is
    // refused; the explorer form takes the same two names.
    QTest::newRow("old style multi-select, name with a space")
        << open << kMultiOldStyle << u"\"old.mpq\" \"with space.zip\""_s << int(QMessageBox::Ok) << false;
    QTest::newRow("explorer multi-select, name with a space")
        << open << kMultiExplorer << u"\"old.mpq\" \"with space.zip\""_s << none << true;
  }
  void qtDialogChecksTheChoice() {
    QFETCH(FileDialogKind, kind);
    QFETCH(int, flags);
    QFETCH(QString, typed);
    QFETCH(int, reply);
    QFETCH(bool, accepted);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Empty files, so the rows about existing files have something to find.
    for (const QString& name : {u"old.mpq"_s, u"with space.zip"_s}) {
      QFile file(folder.filePath(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    FileDialogRequest request;
    request.kind = kind;
    request.flags = flags;
    request.folder = folder.path();
    const auto dialog = createFileDialog(request, nullptr);
    dialog->findChild<QLineEdit*>(u"fileNameEdit"_s)->setText(typed);

    // Answers any message box opened during the accept by clicking the row's button, or rejects
    // the box when it has no such button.
    ModalWatcher<QMessageBox> answer([reply](QMessageBox* box) {
      if (QAbstractButton* button = box->button(QMessageBox::StandardButton(reply))) {
        button->click();
      } else {
        box->reject();
      }
    });
    // Called through QDialog, whose accept is public; as accept is virtual, this still runs the
    // file dialog's own accept, with its checks and boxes.
    static_cast<QDialog*>(dialog.get())->accept();
    // A box must have opened exactly when the row expects one, and the dialog is accepted only
    // when its checks pass.
    QCOMPARE(answer.seen(), reply != QMessageBox::NoButton);
    QCOMPARE(dialog->result() == QDialog::Accepted, accepted);
  }
};

QTEST_MAIN(CommonDialogTest)
#include "common_dialog_test.moc"
