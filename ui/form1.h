#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "common_dialog.h"
#include "ferrule/convert.h"
#include "ferrule/game_format.h"
#include "ferrule/zip_catalogue.h"
#include "message_boxes.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;

namespace ferrule::convert {
struct Progress;
class FileSource;
}  // namespace ferrule::convert
namespace ferrule::frontend {
enum class InputKind;
enum class ZipOpenStatus;
struct ConversionReport;
class ConversionProgress;
}  // namespace ferrule::frontend

namespace ferrule::ui {

// The program's only window: the File menu (Open Zip, Open Folder..., Exit), the Game menu (the game format
// archives are written in, remembered between runs), five labels that report what the program is doing, and
// the button Command1 (Save as MPQ); under them a row that shows while an archive is built: a bar over the
// bytes to convert ("progressBar"), the time left ("LabelTimeLeft") and the button "CommandCancel". It keeps
// the opened ZIP's file entries, or the opened folder's listing, until the next open.
//
// Every command runs to its end inside its event. The catalogue is read on the user-interface thread;
// the archive is built on a thread of its own while the user-interface thread keeps the window painted
// (the bar and the time left at least every 50 ms). Meanwhile the window shows the busy cursor and
// takes no input but the Cancel button, Escape (which does the same), and the close button and Ctrl+Q,
// which ask "Stop the conversion?" first; its menus show as disabled. While that question is open the
// build goes on, but its archive waits for the answer before it takes the target's name; stopped, the
// build writes nothing and a box titled "WARNING:" says so.
//
// Every control has an accessible name and description; the labels' names follow what they show (in
// full, where the label cuts a long path or name), so a change of the status is announced as a change of
// Label3's name. Open Zip, Open Folder... and Save as MPQ ask for paths through CFileDialog and tell their
// outcome through `boxes`. The open and folder dialogs start in the folder of the ZIP or folder opened
// last, also in an earlier run (kept in the settings of organisation and application "Ferrule").
//
// The layout is given in twips (1440 to the inch) and scaled to the screen's logical dots per inch;
// the fixed texts use "MS Sans Serif", which is looked up as Liberation Sans, a family of the same
// widths.
class Form1 final : public QMainWindow {
 public:
  // Builds the window and runs its start-up: empty status labels, Command1 disabled, the product name
  // as the caption and the version in Label5; placed in the middle of its screen. With no `boxes`,
  // the window shows real message boxes.
  explicit Form1(MessageBoxes* boxes = nullptr, QWidget* parent = nullptr);
  ~Form1() override;

  // Open Zip with `path` in place of the open dialog's answer: reads its catalogue, keeps its file
  // entries and reports in Label1 and Label2; an open that fails also says why in Label3, the status
  // line ("Not opened: the ZIP file does not exist"). When memory runs out, Label2 stays empty, the entries
  // of an earlier ZIP are let go and a box titled "ERROR:" says so, once the event loop runs.
  void openZipAt(const QString& path);

  // Open Folder... with `path` in place of the folder dialog's answer: lists every file under the folder
  // as ferrule-convert FOLDER does, keeps the listing and reports in Label1 (the folder's path) and Label2
  // ("Found (3) files inside this folder.", every file listed, as the report's filesInZip counts them). A
  // folder that cannot be listed leaves Label2 empty and says why in Label3 ("Not opened: the folder
  // cannot be read: Permission denied").
  void openFolderAt(const QString& path);

  // openFolderAt for a folder (or a link to one), openZipAt for anything else: what the window opens when
  // a path is handed to the program ("Open With Ferrule", `ferrule PATH`).
  void openAt(const QString& path);

  // How Save as MPQ writes its archives from now on; by default to a file at the chosen path.
  void setBuildSettings(convert::BuildSettings settings) { m_buildSettings = std::move(settings); }

  // What shows the file dialogs of Open Zip and Save as MPQ from now on; null, the default: Qt's widget
  // dialog. The caller keeps `dialogs` alive while it is set.
  void setFileDialogs(FileDialogRunner* dialogs) { m_fileDialogs = dialogs; }

  // The window's state.
  const std::u16string& ZipPath() const { return m_zipPath; }
  const std::u16string& MpqPath() const { return m_mpqPath; }
  const std::vector<zip::ZipEntry>& FileEntries() const { return m_fileEntries; }
  std::int32_t FileCount() const { return m_fileCount; }
  // Whether what was opened last, at ZipPath, is a folder that was listed (then FileEntries is empty).
  bool FolderOpened() const { return m_folderSource != nullptr; }
  convert::GameFormat gameFormat() const { return m_gameFormat; }

 protected:
  // While an archive is built, asks "Stop the conversion?" and, answered Yes, stops the build and
  // closes the window once its outcome is told; the window stays open meanwhile. Once the archive is
  // taking its name nothing is left to stop: the window closes once the outcome is told, unasked.
  void closeEvent(QCloseEvent* event) override;
  // Local files and folders dropped on the window are taken in; what they are is judged at the drop.
  void dragEnterEvent(QDragEnterEvent* event) override;
  // Opens a ZIP or a folder dropped on the window, as Open Zip or Open Folder... would, by the rules of
  // frontend::judgeDrop: of several dropped at once the first is opened, and a box tells that one is
  // converted at a time. A drop that opens nothing (a file that is no ZIP, a device, files and folders
  // together, a folder that cannot be listed) leaves what was open as it was and says why in Label3.
  void dropEvent(QDropEvent* event) override;
  // Enter and Return press Command1 while it has the focus, as Space does.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenu();
  void buildGameMenu();
  void buildControls();
  void buildProgressRow(QWidget* client, int dpiX, int dpiY);
  void describeControls();
  void load();

  // The Click events of the menu items and of Command1.
  void mnuOpenClick();
  void mnuOpenFolderClick();
  void mnuExitClick();
  void mnuAboutClick();
  void command1Click();

  // Label1's "Current File: " line for `path`, the path cut in the middle when it is too long for the
  // label; the whole path is its tooltip.
  void showCurrentFile(const QString& path);
  // Opens the ZIP at `path` (openZipAt), or the folder (openFolderAt). With `dropped`, a ZIP or folder
  // that cannot be opened is a refused drop, which changes nothing but Label3, and false is returned.
  bool openZip(const QString& path, bool dropped);
  bool openFolder(const QString& path, bool dropped);
  // The labels and Command1 once `path` is opened, a ZIP or a folder of m_fileCount files.
  void showOpened(const QString& path, frontend::InputKind kind);
  // The labels and Command1 once opening `path` failed: `count` in Label2 (empty: none), `reason` in Label3.
  void showOpenFailed(const QString& path, const QString& count, const QString& reason);
  // Label2's count line for m_fileCount files of a ZIP or a folder.
  void showFileCount(frontend::InputKind kind);
  // Label3's status line after an open that failed for `reason`: "Not opened: " and the reason both front
  // ends give for it; cleared by the next open that succeeds.
  void showWhyNotOpened(const QString& reason);
  // Lists the opened folder again, just before it is converted, so that the archive holds its files as
  // they are then; false, with a box that says why, when it can no longer be listed.
  bool listFolderAgain();
  // Label3's status line for `progress`, painted at once; a name too long for the label is cut in the
  // middle, so the counter after it always shows.
  void showProgress(const convert::Progress& progress);
  // The bar and the time left for the bytes the build reported last: one bar and one time left across
  // the adding and the read-back (frontend::ConversionProgress).
  void showBytesDone();
  // BuildSettings::mayTakeName of the build under way, on its thread: waits while "Stop the
  // conversion?" is open, and lets the archive take its name unless the user stopped the build.
  bool mayTakeName();
  // Shows or hides the progress row, and gives the focus to Cancel or back to Command1.
  void showProgressRow(bool shown);
  // Input that reaches its target while the archive is built: Cancel, Escape, Ctrl+Q, the close button
  // and the question box.
  bool reachesWhileConverting(QObject* watched, QEvent* event) const;
  // The Click event of the Cancel button and of Escape: asks the build to stop.
  void cancelClick();
  // Label1..3's accessible names: what they show, paths and names whole.
  void nameLabel(QLabel* label, const QString& name, const QString& whenEmpty);
  // Queues the box that tells, after a drop of `dropped` paths of `kind`, that only `opened` was opened.
  void tellOneAtATime(const QString& opened, qsizetype dropped, frontend::InputKind kind);
  // Queues an OK box, shown from the event loop once the window is not busy: so that neither a drop
  // nor a conversion started meanwhile waits on it.
  void showBoxWhenIdle(const QString& text, const QString& title);

  // Shows the file dialog of `dialogMode` (kDialogModeOpen, kDialogModeSaveAs or kDialogModeFolder) owned
  // by this window, opened in `folder` with `presetName` in its name field (neither set when empty), and
  // returns the chosen path, empty when the user cancelled or the dialog failed.
  QString chooseFile(std::int32_t dialogMode, const QString& presetName, const QString& folder,
                     const QString& mask, const QString& title);
  // The path the save dialog returns for the archive, empty when the user cancelled.
  std::u16string askMpqPath();
  // Builds the archive at MpqPath from the kept file entries and tells the outcome, in a box whose
  // "Save Report..." saves the report of the conversion. A file at MpqPath is replaced only with
  // `mayReplace`, which the user gives by answering Yes.
  void convertToMpq(bool mayReplace);
  // Save Report...: asks where, in the archive's folder, and writes `report` there as JSON, the file
  // ferrule-convert --report writes. Never in place of the ZIP or the archive; an existing file only
  // after the user agrees. Returns what the result box then says: where the report was written, or
  // why it could not be, with the system's reason; empty when nothing was written as the user chose.
  QString saveReport(const frontend::ConversionReport& report);
  MessageAnswer showBox(const QString& text, const QString& title, MessageStyle style = MessageStyle::Ok,
                        const QString& details = {}, const BoxAction& action = {});

  std::unique_ptr<MessageBoxes> m_ownBoxes;
  MessageBoxes* m_boxes = nullptr;

  QLabel* m_label1 = nullptr;
  QLabel* m_label2 = nullptr;
  QLabel* m_label3 = nullptr;
  QLabel* m_label5 = nullptr;
  QPushButton* m_command1 = nullptr;
  QProgressBar* m_progressBar = nullptr;
  QLabel* m_timeLeft = nullptr;
  QPushButton* m_cancel = nullptr;
  QAction* m_mnuExit = nullptr;
  QAction* m_escape = nullptr;               // Escape: cancelClick
  QAction* m_exitWhileConverting = nullptr;  // Ctrl+Q while the menus are out of use

  std::u16string m_zipPath;
  std::u16string m_mpqPath;
  std::vector<zip::ZipEntry> m_fileEntries;
  std::unique_ptr<convert::FileSource> m_folderSource;  // the opened folder's listing; null for a ZIP
  std::int32_t m_fileCount = 0;
  bool m_label3ShowsWhyNotOpened = false;  // Label3 holds showWhyNotOpened's line
  convert::BuildSettings m_buildSettings;
  FileDialogRunner* m_fileDialogs = nullptr;
  convert::GameFormat m_gameFormat = convert::GameFormat::Classic;

  // The build under way, as its thread reports it and the window shows it.
  bool m_converting = false;
  bool m_closeWhenConverted = false;  // the user closed the window and agreed to stop
  std::stop_source m_stop;            // BuildSettings::stop of the build under way
  // Shared with the build's thread under m_buildLock: the stage and bytes it reported last; whether
  // "Stop the conversion?" is open (written on this thread only), and the build then waits before its
  // archive takes its name; whether the archive went on to take it, past stopping.
  std::mutex m_buildLock;
  std::condition_variable m_stopAnswered;
  convert::Progress m_bytesReported;
  bool m_askingToStop = false;
  bool m_takingName = false;
  std::unique_ptr<frontend::ConversionProgress> m_overall;  // the bar and the time left
  QElapsedTimer m_conversionClock;                          // since the build began
};

}  // namespace ferrule::ui
