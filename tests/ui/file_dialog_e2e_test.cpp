// CFileDialog through Qt's real widget dialog, set up as the window's commands set it up, and driven the
// way a user drives it.
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "file_dialog.h"
#include "modal_driver.h"

using namespace Qt::StringLiterals;
using ferrule::testing::ModalWatcher;
using ferrule::ui::CFileDialog;
using ferrule::ui::FileNameValue;
using ferrule::ui::toHwnd;

namespace {

// Resolves symbolic links, so a temporary folder and the working folder compare equal even when
// one of them is reached through a link. A path that does not exist yields an empty string.
QString canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

// Types `text` key by key, as a keyboard with every character on it would.
void typeText(QWidget* widget, const QString& text) {
  // Each character goes out as a press and release with Key_unknown, carrying the character only
  // as event text, so the line edit inserts it from the text. sendEvent delivers synchronously, so
  // the edit holds the whole name when the loop ends.
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
  }
}

QPushButton* button(QFileDialog* dialog, QDialogButtonBox::StandardButton which) {
  // Uses the first button box among the dialog's children. findChild returns null if there is
  // none, and then this call would crash.
  return dialog->findChild<QDialogButtonBox*>()->button(which);
}

}  // namespace

class FileDialogEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void openZipChoosesAFile() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The non-ASCII name checks that the text survives the whole path into the widget and back out
    // through FileName, Path and FileTitle unchanged.
    const QString zip = folder.filePath(u"Kärtchen.zip"_s);
    // Both files are created empty, only so that they exist: in ExistingFile mode the typed name
    // has to refer to a real file before Open accepts it.
    for (const QString& path : {zip, folder.filePath(u"notes.txt"_s)}) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QWidget window;
    window.show();
    // Saved because this read, run with flags 4100, moves the process's working folder. It is
    // restored right after the read, before any check can return early, so a failure doesn't leave
    // later tests in a folder that is deleted when `folder` goes out of scope.
    const QString workingFolder = QDir::currentPath();

    CFileDialog dialog;
    dialog.setDialogMode(1);
    dialog.setFlags(4100);
    dialog.setHwndOwner(toHwnd(&window));
    dialog.setMask(u"ZIP Files (*.zip)|*.zip|All Files (*.*)|*.*"_s);
    dialog.setTitle(u"Select a ZIP File"_s);

    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QWidget* owner = nullptr;
    QString caption;
    // Everything is recorded inside the callback, because the dialog no longer exists once
    // FileName() returns. The lambda plays the user on the dialog that the read shows.
    ModalWatcher<QFileDialog> user([&](QFileDialog* shown) {
      mode = shown->fileMode();
      owner = shown->parentWidget();
      caption = shown->windowTitle();
      // The user goes to the folder, then types the name.
      shown->setDirectory(folder.path());
      typeText(shown->findChild<QLineEdit*>(u"fileNameEdit"_s), u"Kärtchen.zip"_s);
      button(shown, QDialogButtonBox::Open)->click();
    });
    // Doesn't return until the callback has clicked Open, so everything after this line sees the
    // finished dialog.
    const FileNameValue chosen = dialog.FileName();
    const QString workingFolderAfter = QDir::currentPath();
    QDir::setCurrent(workingFolder);

    QVERIFY(user.seen());
    QCOMPARE(caption, u"Select a ZIP File"_s);
    QCOMPARE(owner, &window);
    // Mode 1 maps to ExistingFile, and the folder form below maps to Directory.
    QCOMPARE(mode, QFileDialog::ExistingFile);
    QVERIFY(std::holds_alternative<QString>(chosen));
    QCOMPARE(std::get<QString>(chosen), zip);
    // Path keeps its trailing slash, while FileTitle and Extension are the last name and the part
    // after its last dot.
    QCOMPARE(dialog.Path(), folder.path() + u'/');
    QCOMPARE(dialog.FileTitle(), u"Kärtchen.zip"_s);
    QCOMPARE(dialog.Extension(), u"zip"_s);
    QCOMPARE(dialog.LastError(), 0);
    // The first filter, which the dialog starts on and the user left alone, comes back as 1, so
    // the index read is one-based.
    QCOMPARE(dialog.DefaultFilterIndex(), std::optional<std::int16_t>(1));
    // 4100 lacks OFN_NOCHANGEDIR: the chosen folder became the working folder.
    QCOMPARE(canonical(workingFolderAfter), canonical(folder.path()));
  }

  // The folder form lists only folders, and takes a folder's name typed into it.
  void openFolderChoosesAFolder() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(u"Ice.w3x"_s));
    QFile file(folder.filePath(u"notes.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QWidget window;
    window.show();

    CFileDialog dialog;
    dialog.setPath(folder.path());
    dialog.setDialogMode(3);
    // OFN_NOCHANGEDIR is added, so this read must leave the working folder alone. That is why this
    // test neither saves nor restores it.
    dialog.setFlags(4100 | ferrule::ui::OFN_NOCHANGEDIR);
    dialog.setHwndOwner(toHwnd(&window));
    dialog.setTitle(u"Select a Folder"_s);

    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool foldersOnly = false;
    QString caption;
    ModalWatcher<QFileDialog> user([&](QFileDialog* shown) {
      mode = shown->fileMode();
      foldersOnly = shown->testOption(QFileDialog::ShowDirsOnly);
      caption = shown->windowTitle();
      // A bare name is typed with no folder change; it resolves against the folder given through
      // setPath.
      typeText(shown->findChild<QLineEdit*>(u"fileNameEdit"_s), u"Ice.w3x"_s);
      button(shown, QDialogButtonBox::Open)->click();
    });
    const FileNameValue chosen = dialog.FileName();

    QVERIFY(user.seen());
    QCOMPARE(caption, u"Select a Folder"_s);
    QCOMPARE(mode, QFileDialog::Directory);
    QVERIFY(foldersOnly);
    QVERIFY(std::holds_alternative<QString>(chosen));
    // The result is the folder's full path, without a trailing slash.
    QCOMPARE(std::get<QString>(chosen), folder.filePath(u"Ice.w3x"_s));
    QCOMPARE(dialog.FileTitle(), u"Ice.w3x"_s);
    QCOMPARE(dialog.LastError(), 0);
  }

  void saveAsMpqCancelled() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QWidget window;
    window.show();

    CFileDialog dialog;
    dialog.setFileName(u"data.mpq"_s);
    // The trailing slash here is why the start folder is compared in canonical form below, since
    // directory() reports it differently.
    dialog.setPath(folder.path() + u'/');
    dialog.setDialogMode(2);
    dialog.setFlags(4100);
    dialog.setHwndOwner(toHwnd(&window));
    dialog.setMask(u"MPQ Files (*.mpq)|*.mpq|All Files (*.*)|*.*"_s);
    dialog.setTitle(u"Save as MPQ File"_s);

    QString caption;
    QString startFolder;
    QString presetName;
    ModalWatcher<QFileDialog> user([&](QFileDialog* shown) {
      caption = shown->windowTitle();
      startFolder = shown->directory().path();
      presetName = shown->findChild<QLineEdit*>(u"fileNameEdit"_s)->text();
      // Cancel is clicked only after reading what the dialog was set up with: the caption, the
      // start folder and the preset name in the file name edit.
      button(shown, QDialogButtonBox::Cancel)->click();
    });
    const FileNameValue chosen = dialog.FileName();

    QVERIFY(user.seen());
    QCOMPARE(caption, u"Save as MPQ File"_s);
    QCOMPARE(canonical(startFolder), canonical(folder.path()));
    QCOMPARE(presetName, u"data.mpq"_s);
    QVERIFY(std::holds_alternative<QString>(chosen));
    // A cancelled read still yields a text, an empty one, and sets no error.
    QCOMPARE(std::get<QString>(chosen), QString());
    QCOMPARE(dialog.LastError(), 0);
    // After a cancel, DialogMode alone keeps its value; Path, Title and Flags return to empty and
    // zero.
    QCOMPARE(dialog.DialogMode(), 2);
    QCOMPARE(dialog.Path(), QString());
    QCOMPARE(dialog.Title(), QString());
    QCOMPARE(dialog.Flags(), 0);
  }
};

QTEST_MAIN(FileDialogEndToEndTest)
#include "file_dialog_e2e_test.moc"
