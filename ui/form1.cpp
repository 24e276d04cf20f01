#include "form1.h"

#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <variant>

#include "about_box.h"
#include "busy_scope.h"
#include "common_dialog.h"
#include "ferrule/convert.h"
#include "ferrule/file_source.h"
#include "ferrule/version.h"
#include "file_dialog.h"
#include "frontend/conversion_progress.h"
#include "frontend/dropped_input.h"
#include "frontend/front_end_texts.h"
#include "frontend/status_text.h"
#include "frontend/zip_file_entries.h"
#include "u16_text.h"

// Resources compiled into a static library are registered only when asked for by name, from the
// global namespace.
static void initFerruleResources() { Q_INIT_RESOURCE(ferrule); }

namespace ferrule::ui {
namespace {

using namespace Qt::StringLiterals;

constexpr int kTwipsPerInch = 1440;
constexpr int kClientWidth = 6915;
// The controls' area, and the row under it for the progress of a conversion.
constexpr int kClientHeight = 2535;

// Where a control stands in the client area, in twips.
struct Placement {
  int left;
  int top;
  int width;
  int height;
};
constexpr Placement kLabel1{360, 120, 6255, 255};
constexpr Placement kLabel2{360, 480, 6255, 255};
constexpr Placement kLabel3{360, 840, 6255, 375};
constexpr Placement kLabel4{360, 1320, 3375, 375};
constexpr Placement kLabel5{360, 1680, 3495, 255};
constexpr Placement kCommand1{5040, 1440, 1695, 495};
constexpr Placement kProgressBar{360, 2100, 3015, 255};
constexpr Placement kTimeLeft{3495, 2100, 1455, 255};
constexpr Placement kCancel{5040, 2040, 1695, 375};

const QString kSansSerif = u"MS Sans Serif"_s;

int toPixels(int twips, int dotsPerInch) { return qRound(double(twips) * dotsPerInch / kTwipsPerInch); }

QFont sansSerif(double points, bool bold) {
  QFont font(kSansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

void useLiberationForMsSansSerif() {
  if (QFont::substitutes(kSansSerif).isEmpty()) QFont::insertSubstitution(kSansSerif, u"Liberation Sans"_s);
}

QString versionText() {
  return u"Version: "_s + QString::number(kVersionMajor) + u'.' + QString::number(kVersionMinor) + u'.' +
         QString::number(kVersionRevision);
}

// The paths of the local files that `mime` carries, in their order; remote addresses are left out.
QStringList droppedFiles(const QMimeData* mime) {
  QStringList files;
  if (mime == nullptr || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) files << url.toLocalFile();
  }
  return files;
}

// `around(part)`, with `part` cut in its middle as far as needed for the whole to fit `width` pixels.
QString fitInMiddle(const QFontMetrics& metrics, int width, const QString& part,
                    const std::function<QString(const QString&)>& around) {
  QString text = around(part);
  int room = width - (metrics.horizontalAdvance(text) - metrics.horizontalAdvance(part));
  // The parts measured apart can differ from the whole by a pixel or two of kerning.
  for (int tries = 0; tries < 4 && metrics.horizontalAdvance(text) > width; ++tries) {
    text = around(metrics.elidedText(part, Qt::ElideMiddle, std::max(room, 0)));
    room -= std::max(1, metrics.horizontalAdvance(text) - width);
  }
  return text;
}

// Where the open and folder dialogs start: the folder that holds the ZIP or folder opened last, when it is
// still there.
const QString kZipFolderKey = u"OpenZip/Folder"_s;

QSettings userSettings() { return QSettings(u"Ferrule"_s, u"Ferrule"_s); }

QString rememberedZipFolder() {
  const QString folder = userSettings().value(kZipFolderKey).toString();
  // The settings file is the user's to edit: anything but a folder that exists now is passed over.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void rememberZipFolder(const QString& openedPath) {
  // A folder's path may end in "/": its own name, not an empty one, is what lies in the folder kept.
  const QFileInfo opened(QDir::cleanPath(openedPath));
  if (opened.absoluteDir().exists()) userSettings().setValue(kZipFolderKey, opened.absolutePath());
}

// The game format chosen last, kept by its command-line name.
const QString kGameKey = u"game"_s;

convert::GameFormat rememberedGameFormat() {
  const QByteArray name = userSettings().value(kGameKey).toString().toUtf8();
  // Anything but a known name, the user's own edit or a later version's format, is the default.
  return convert::gameFormatNamed(std::string_view(name.constData(), std::size_t(name.size())))
      .value_or(convert::GameFormat::Classic);
}

// The Game menu's item for each format, with its access key.
QString gameMenuText(convert::GameFormat format) {
  switch (format) {
    case convert::GameFormat::Classic:
      return u"&Classic"_s;
    case convert::GameFormat::StarCraft:
      return u"&StarCraft"_s;
    case convert::GameFormat::Diablo2:
      return u"Diablo &II"_s;
    case convert::GameFormat::Diablo:
      return u"&Diablo"_s;
    case convert::GameFormat::War3Map:
      return u"Warcraft III &map"_s;
    case convert::GameFormat::Wow:
      return u"World of &Warcraft"_s;
  }
  return {};
}

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// "About 1 min 5 s left", for `seconds` still to go.
QString timeLeftText(double seconds) {
  const auto whole = static_cast<qint64>(seconds + 0.5);
  if (whole >= 3600) {
    return u"About %1 h %2 min left"_s.arg(whole / 3600).arg(whole % 3600 / 60);
  }
  if (whole >= 60) return u"About %1 min %2 s left"_s.arg(whole / 60).arg(whole % 60);
  return u"About %1 s left"_s.arg(std::max<qint64>(whole, 1));
}

}  // namespace

Form1::Form1(MessageBoxes* boxes, QWidget* parent) : QMainWindow(parent), m_boxes(boxes) {
  if (m_boxes == nullptr) {
    m_ownBoxes = std::make_unique<QtMessageBoxes>();
    m_boxes = m_ownBoxes.get();
  }
  initFerruleResources();
  useLiberationForMsSansSerif();

  setObjectName(u"Form1"_s);
  setWindowTitle(u"Form1"_s);
  // A fixed single border: a title, the system menu, minimize and close, no maximize.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  QIcon icon;
  icon.addFile(u":/icons/ferrule_32.png"_s, QSize(32, 32));
  icon.addFile(u":/icons/ferrule_16.png"_s, QSize(16, 16));
  setWindowIcon(icon);
  setFont(sansSerif(8, false));
  setAcceptDrops(true);

  buildMenu();
  buildControls();
  load();
}

Form1::~Form1() = default;

void Form1::buildMenu() {
  // The menu stays inside the window, where the layout expects it, even under a desktop-wide menu bar.
  menuBar()->setNativeMenuBar(false);
  QMenu* mnuFile = menuBar()->addMenu(u"&File"_s);
  mnuFile->setObjectName(u"mnuFile"_s);
  QAction* mnuOpen = mnuFile->addAction(u"&Open Zip"_s);
  mnuOpen->setObjectName(u"mnuOpen"_s);
  QAction* mnuOpenFolder = mnuFile->addAction(u"Open &Folder..."_s);
  mnuOpenFolder->setObjectName(u"mnuOpenFolder"_s);
  QAction* sep = mnuFile->addSeparator();
  sep->setObjectName(u"sep"_s);
  QAction* mnuExit = mnuFile->addAction(u"&Exit"_s);
  mnuExit->setObjectName(u"mnuExit"_s);
  m_mnuExit = mnuExit;
  mnuOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  mnuOpenFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  mnuExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(mnuOpen, &QAction::triggered, this, &Form1::mnuOpenClick);
  connect(mnuOpenFolder, &QAction::triggered, this, &Form1::mnuOpenFolderClick);
  connect(mnuExit, &QAction::triggered, this, &Form1::mnuExitClick);

  buildGameMenu();

  QMenu* mnuHelp = menuBar()->addMenu(u"&Help"_s);
  mnuHelp->setObjectName(u"mnuHelp"_s);
  QAction* mnuAbout = mnuHelp->addAction(u"&About "_s + QString::fromUtf8(kProductName));
  mnuAbout->setObjectName(u"mnuAbout"_s);
  mnuAbout->setShortcut(QKeySequence(Qt::Key_F1));
  QAction* mnuAboutQt = mnuHelp->addAction(u"About &Qt"_s);
  mnuAboutQt->setObjectName(u"mnuAboutQt"_s);
  connect(mnuAbout, &QAction::triggered, this, &Form1::mnuAboutClick);
  connect(mnuAboutQt, &QAction::triggered, this, [this] { QMessageBox::aboutQt(this); });
}

void Form1::buildGameMenu() {
  m_gameFormat = rememberedGameFormat();
  QMenu* mnuGame = menuBar()->addMenu(u"&Game"_s);
  mnuGame->setObjectName(u"mnuGame"_s);
  auto* choices = new QActionGroup(mnuGame);
  choices->setExclusive(true);
  for (const convert::GameFormatName& format : convert::gameFormatNames()) {
    // Each item names its games, as `ferrule-convert --help` lists them: a menu item shows no tooltip, and
    // its text is all that assistive technology reads of it.
    QAction* item = mnuGame->addAction(gameMenuText(format.format) + u" ("_s + fromView(format.games) + u')');
    item->setObjectName(u"mnuGame_"_s + fromView(format.name));
    item->setCheckable(true);
    item->setChecked(format.format == m_gameFormat);
    choices->addAction(item);
    connect(item, &QAction::triggered, this, [this, game = format.format, name = fromView(format.name)] {
      m_gameFormat = game;
      userSettings().setValue(kGameKey, name);
    });
  }
}

void Form1::buildControls() {
  const int dpiX = logicalDpiX();
  const int dpiY = logicalDpiY();
  const auto place = [&](QWidget* control, const QString& name, const Placement& at) {
    control->setObjectName(name);
    control->setGeometry(toPixels(at.left, dpiX), toPixels(at.top, dpiY), toPixels(at.width, dpiX),
                         toPixels(at.height, dpiY));
  };

  auto* client = new QWidget(this);
  client->setObjectName(u"client"_s);
  client->setFixedSize(toPixels(kClientWidth, dpiX), toPixels(kClientHeight, dpiY));
  setCentralWidget(client);

  const auto label = [&](const QString& name, const Placement& at) {
    auto* control = new QLabel(client);
    control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    control->setTextFormat(Qt::PlainText);
    place(control, name, at);
    return control;
  };
  m_label1 = label(u"Label1"_s, kLabel1);
  m_label2 = label(u"Label2"_s, kLabel2);
  m_label3 = label(u"Label3"_s, kLabel3);
  QLabel* label4 = label(u"Label4"_s, kLabel4);
  m_label5 = label(u"Label5"_s, kLabel5);

  label4->setText(u"Designed by Tobrek"_s);
  label4->setFont(sansSerif(13.5, true));
  QPalette red = label4->palette();
  red.setColor(QPalette::WindowText, QColor(255, 0, 0));
  label4->setPalette(red);
  m_label5->setFont(sansSerif(9.75, true));
  QPalette blue = m_label5->palette();
  blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
  m_label5->setPalette(blue);

  m_command1 = new QPushButton(u"&Save as MPQ"_s, client);
  m_command1->setAutoDefault(false);
  place(m_command1, u"Command1"_s, kCommand1);
  connect(m_command1, &QPushButton::clicked, this, &Form1::command1Click);
  m_command1->installEventFilter(this);

  buildProgressRow(client, dpiX, dpiY);
  describeControls();

  // The window's size follows from the menu bar and the fixed client area, and nothing resizes it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

void Form1::buildProgressRow(QWidget* client, int dpiX, int dpiY) {
  const auto place = [&](QWidget* control, const QString& name, const Placement& at) {
    control->setObjectName(name);
    control->setGeometry(toPixels(at.left, dpiX), toPixels(at.top, dpiY), toPixels(at.width, dpiX),
                         toPixels(at.height, dpiY));
    control->hide();  // shown while an archive is built
  };
  m_progressBar = new QProgressBar(client);
  // In thousandths: the bytes of a ZIP pass what an int counts.
  m_progressBar->setRange(0, 1000);
  m_progressBar->setValue(0);
  m_progressBar->setFormat(u"%p%"_s);
  place(m_progressBar, u"progressBar"_s, kProgressBar);
  m_timeLeft = new QLabel(client);
  m_timeLeft->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_timeLeft->setTextFormat(Qt::PlainText);
  place(m_timeLeft, u"LabelTimeLeft"_s, kTimeLeft);
  m_cancel = new QPushButton(u"Cancel"_s, client);
  m_cancel->setAutoDefault(false);
  place(m_cancel, u"CommandCancel"_s, kCancel);
  connect(m_cancel, &QPushButton::clicked, this, &Form1::cancelClick);
  // Escape stops the conversion at once, without the button's 100 ms of being shown pressed; it does
  // nothing while none runs.
  m_escape = new QAction(this);
  m_escape->setObjectName(u"mnuStop"_s);
  m_escape->setShortcut(QKeySequence(Qt::Key_Escape));
  m_escape->setShortcutContext(Qt::WindowShortcut);
  addAction(m_escape);
  connect(m_escape, &QAction::triggered, this, &Form1::cancelClick);
  // Ctrl+Q while the menus are out of use, and so Exit's own shortcut with them: it asks to stop, as
  // the close button does. Enabled only then, so the two never compete for the key.
  m_exitWhileConverting = new QAction(this);
  m_exitWhileConverting->setObjectName(u"mnuExitWhileConverting"_s);
  m_exitWhileConverting->setShortcut(m_mnuExit->shortcut());
  m_exitWhileConverting->setShortcutContext(Qt::WindowShortcut);
  m_exitWhileConverting->setEnabled(false);
  addAction(m_exitWhileConverting);
  connect(m_exitWhileConverting, &QAction::triggered, this, &Form1::mnuExitClick);
  m_cancel->installEventFilter(this);
}

void Form1::describeControls() {
  setAccessibleDescription(u"Converts a ZIP archive into an MPQ archive"_s);
  m_label1->setAccessibleDescription(u"The path of the ZIP file or folder opened"_s);
  m_label2->setAccessibleDescription(u"How many files the ZIP file or folder holds"_s);
  m_label3->setAccessibleDescription(u"The status of the conversion: the file being added"_s);
  auto* label4 = findChild<QLabel*>(u"Label4"_s);
  label4->setAccessibleName(label4->text());
  label4->setAccessibleDescription(u"Who designed the program"_s);
  m_label5->setAccessibleDescription(u"The version of the program"_s);
  m_command1->setAccessibleName(u"Save as MPQ"_s);
  m_command1->setAccessibleDescription(
      u"Converts the opened ZIP file or folder into an MPQ archive, asking where to save it"_s);
  m_progressBar->setAccessibleName(u"Progress"_s);
  m_progressBar->setAccessibleDescription(u"How much of the data has been converted, by bytes"_s);
  m_timeLeft->setAccessibleName(u"Time left: not known yet"_s);
  m_timeLeft->setAccessibleDescription(u"The time the conversion is expected to take still"_s);
  m_cancel->setAccessibleName(u"Cancel"_s);
  m_cancel->setAccessibleDescription(
      u"Stops the conversion; nothing is written and any earlier file is kept"_s);
}

void Form1::nameLabel(QLabel* label, const QString& name, const QString& whenEmpty) {
  // Setting the name tells assistive technology of the change (QAccessible::NameChanged).
  label->setAccessibleName(name.isEmpty() ? whenEmpty : name);
}

void Form1::load() {
  m_label1->setText({});
  m_label2->setText({});
  m_label3->setText({});
  m_command1->setEnabled(false);
  setWindowTitle(QString::fromUtf8(kProductName));
  m_label5->setText(versionText());
  nameLabel(m_label1, {}, u"No ZIP file opened"_s);
  nameLabel(m_label2, {}, u"No file count"_s);
  nameLabel(m_label3, {}, u"Status: nothing converted yet"_s);
  m_label5->setAccessibleName(m_label5->text());
}

void Form1::mnuOpenClick() {
  openZipAt(chooseFile(kDialogModeOpen, {}, rememberedZipFolder(),
                       u"ZIP Files (*.zip)|*.zip|All Files (*.*)|*.*"_s, u"Select a ZIP File"_s));
}

QString Form1::chooseFile(std::int32_t dialogMode, const QString& presetName, const QString& folder,
                          const QString& mask, const QString& title) {
  CFileDialog dialog(m_fileDialogs);
  if (!presetName.isEmpty()) dialog.setFileName(presetName);
  if (!folder.isEmpty()) dialog.setPath(folder);
  dialog.setDialogMode(dialogMode);
  // in place of the mode's default: the dialog itself asks nothing about an existing or a new file
  dialog.setFlags(OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);
  dialog.setHwndOwner(toHwnd(this));
  dialog.setMask(mask);
  dialog.setTitle(title);
  const FileNameValue value = dialog.FileName();
  const auto* path = std::get_if<QString>(&value);
  return path == nullptr ? QString() : *path;
}

void Form1::mnuOpenFolderClick() {
  openFolderAt(chooseFile(kDialogModeFolder, {}, rememberedZipFolder(), {}, u"Select a Folder"_s));
}

void Form1::openZipAt(const QString& path) { openZip(path, false); }

void Form1::openFolderAt(const QString& path) { openFolder(path, false); }

bool Form1::openZip(const QString& path, bool dropped) {
  std::u16string zipPath = path.toStdU16String();
  frontend::ZipOpenResult opened;
  {
    BusyScope busy;
    opened = frontend::openZipFileEntries(zipPath, m_fileEntries);
  }
  const QString reason = path.isEmpty() ? u"no ZIP file was chosen"_s
                                        : QString::fromUtf8(opened.status == frontend::ZipOpenStatus::Opened
                                                                ? ""
                                                                : frontend::zipNotOpenedText(opened.status));
  if (dropped && opened.status != frontend::ZipOpenStatus::Opened &&
      opened.status != frontend::ZipOpenStatus::OutOfMemory) {
    showWhyNotOpened(reason);
    return false;
  }
  m_zipPath = std::move(zipPath);
  m_folderSource.reset();
  if (opened.status == frontend::ZipOpenStatus::OutOfMemory) {
    // The ZIP may be sound: it is not called unreadable. What an earlier ZIP left is given back, as
    // nothing can be saved from it now.
    std::vector<zip::ZipEntry>().swap(m_fileEntries);
    showOpenFailed(path, {}, reason);
    showBoxWhenIdle(u"There was not enough memory to read the ZIP file:"_s + u"\r\n"_s + path, u"ERROR:"_s);
  } else if (opened.status != frontend::ZipOpenStatus::Opened) {
    showOpenFailed(path, QString::fromUtf8(frontend::kUnreadableZipText), reason);
  } else {
    m_fileCount = opened.fileCount;
    showOpened(path, frontend::InputKind::Zip);
  }
  return true;
}

bool Form1::openFolder(const QString& path, bool dropped) {
  const std::u16string folderPath = path.toStdU16String();
  convert::FolderListing listing;
  if (folderPath.empty()) {
    listing.error = convert::FolderListError::Missing;
  } else {
    BusyScope busy;
    listing = convert::listFolder(folderPath);
  }
  if (listing.error != convert::FolderListError::None) {
    const QString reason =
        path.isEmpty()
            ? u"no folder was chosen"_s
            : QString::fromStdString(frontend::folderNotOpenedText(listing.error, listing.systemError));
    if (dropped) {
      showWhyNotOpened(reason);
      return false;
    }
    m_zipPath = folderPath;
    m_folderSource.reset();
    showOpenFailed(path, {}, reason);
    return true;
  }
  m_zipPath = folderPath;
  m_folderSource = std::move(listing.source);
  // The entries of an earlier ZIP are of no more use.
  std::vector<zip::ZipEntry>().swap(m_fileEntries);
  m_fileCount = frontend::listedFileCount(*m_folderSource);
  showOpened(path, frontend::InputKind::Folder);
  return true;
}

void Form1::showOpened(const QString& path, frontend::InputKind kind) {
  // The reason an earlier open failed is no longer so; a conversion's last status stays.
  if (m_label3ShowsWhyNotOpened) {
    m_label3->setText({});
    nameLabel(m_label3, {}, u"Status: nothing converted yet"_s);
  }
  m_label3ShowsWhyNotOpened = false;
  showFileCount(kind);
  m_command1->setEnabled(true);
  // The window's one control that takes the focus has it as soon as it can, so Enter presses it, even
  // where the window took the focus itself while the button was disabled.
  m_command1->setFocus();
  showCurrentFile(path);
  rememberZipFolder(path);
}

void Form1::showOpenFailed(const QString& path, const QString& count, const QString& reason) {
  m_fileCount = 0;
  m_label2->setText(count);
  nameLabel(m_label2, count, u"No file count"_s);
  m_command1->setEnabled(false);
  showWhyNotOpened(reason);
  showCurrentFile(path);
  if (!path.isEmpty()) rememberZipFolder(path);
}

void Form1::showFileCount(frontend::InputKind kind) {
  m_label2->setText(QString::fromStdString(frontend::foundFilesText(m_fileCount, kind)));
  nameLabel(m_label2, m_label2->text(), {});
}

void Form1::showCurrentFile(const QString& path) {
  const QString prefix = u"Current File: "_s;
  m_label1->setText(fitInMiddle(m_label1->fontMetrics(), m_label1->contentsRect().width(), path,
                                [&](const QString& shown) { return prefix + shown; }));
  m_label1->setToolTip(path);
  nameLabel(m_label1, prefix + path, {});
}

void Form1::showWhyNotOpened(const QString& reason) {
  m_label3->setText(QString::fromStdString(frontend::notOpenedText(reason.toStdString())));
  m_label3ShowsWhyNotOpened = true;
  nameLabel(m_label3, m_label3->text(), {});
}

void Form1::showProgress(const convert::Progress& progress) {
  convert::Progress shown = progress;
  const auto statusWith = [&](const QString& name) {
    shown.archivedName = name.toStdU16String();
    return fromU16(frontend::statusText(shown));
  };
  m_label3ShowsWhyNotOpened = false;
  const QString whole = fromU16(frontend::statusText(progress));
  m_label3->setText(progress.stage == convert::Progress::Stage::Adding
                        ? fitInMiddle(m_label3->fontMetrics(), m_label3->contentsRect().width(),
                                      fromU16(progress.archivedName), statusWith)
                        : whole);
  nameLabel(m_label3, whole, {});
  // painted now, whether or not the window gets to process its events before the next status
  m_label3->repaint();
}

void Form1::showBytesDone() {
  convert::Progress reported;
  {
    const std::lock_guard lock(m_buildLock);
    reported = m_bytesReported;
  }
  // Given again at each tick, so that the time left follows the clock between the build's reports.
  m_overall->update(reported, double(m_conversionClock.elapsed()) / 1000.0);
  const double fraction = m_overall->fraction();
  m_progressBar->setValue(int(fraction * 1000));
  if (m_stop.stop_requested()) return;  // the label says it is stopping
  const std::optional<double> seconds = m_overall->secondsLeft();
  QString left;
  if (seconds && fraction < 1.0) left = timeLeftText(*seconds);
  if (left != m_timeLeft->text()) {
    m_timeLeft->setText(left);
    m_timeLeft->setAccessibleName(left.isEmpty() ? u"Time left: not known yet"_s : left);
  }
}

void Form1::showProgressRow(bool shown) {
  m_progressBar->setValue(0);
  m_timeLeft->clear();
  m_timeLeft->setAccessibleName(u"Time left: not known yet"_s);
  m_progressBar->setVisible(shown);
  m_timeLeft->setVisible(shown);
  m_cancel->setEnabled(true);
  m_cancel->setVisible(shown);
  // Nothing but Cancel acts while the archive is built: it has the focus, so Space and Enter press it,
  // and Tab finds no other control. The menus look as they are, out of use (Ctrl+Q still asks to stop).
  m_command1->setEnabled(!shown);
  for (QAction* menu : menuBar()->actions()) menu->setEnabled(!shown);
  m_exitWhileConverting->setEnabled(shown);
  if (shown) {
    m_cancel->setFocus();
  } else if (m_command1->isEnabled()) {
    m_command1->setFocus();
  }
}

bool Form1::reachesWhileConverting(QObject* watched, QEvent* event) const {
  // A window hands its input on to one of its widgets, where it is judged.
  if (watched->isWindowType()) return true;
  if (watched == m_cancel || watched == m_escape || watched == m_exitWhileConverting) return true;
  // The question before stopping, and any box it brings up.
  if (const auto* widget = qobject_cast<const QWidget*>(watched);
      widget != nullptr && widget->window() != this)
    return true;
  switch (event->type()) {
    case QEvent::Close:
      return watched == this;
    // Asked before any shortcut is taken; the shortcut itself reaches only Escape and Exit.
    case QEvent::ShortcutOverride:
      return true;
    default:
      return false;
  }
}

void Form1::cancelClick() {
  if (!m_converting || m_stop.stop_requested()) return;
  m_stop.request_stop();
  m_cancel->setEnabled(false);
  m_timeLeft->setText(u"Stopping..."_s);
  m_timeLeft->setAccessibleName(m_timeLeft->text());
}

void Form1::closeEvent(QCloseEvent* event) {
  if (!m_converting) {
    QMainWindow::closeEvent(event);
    return;
  }
  event->ignore();
  if (m_askingToStop) return;
  {
    const std::lock_guard lock(m_buildLock);
    // Nothing is left to stop: the window closes once the outcome is told.
    if (m_takingName) {
      m_closeWhenConverted = true;
      return;
    }
    m_askingToStop = true;
  }
  // The busy cursor is for the window, not for the question.
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  const MessageAnswer answer = showBox(u"Stop the conversion?"_s, u"WARNING:"_s, MessageStyle::YesNo);
  QApplication::restoreOverrideCursor();
  if (answer == MessageAnswer::Yes) {
    m_closeWhenConverted = true;
    cancelClick();
  }
  {
    const std::lock_guard lock(m_buildLock);
    m_askingToStop = false;
  }
  m_stopAnswered.notify_all();
}

bool Form1::mayTakeName() {
  std::unique_lock lock(m_buildLock);
  m_stopAnswered.wait(lock, [this] { return !m_askingToStop; });
  m_takingName = !m_stop.stop_requested();
  return m_takingName;
}

void Form1::mnuExitClick() { close(); }

void Form1::mnuAboutClick() { showBox(aboutText(), u"About "_s + QString::fromUtf8(kProductName)); }

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  auto* button = qobject_cast<QPushButton*>(watched);
  if ((watched == m_command1 || watched == m_cancel) && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      // one press, one click, however long the key is held
      if (!key->isAutoRepeat() && button->isEnabled()) button->animateClick();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
  if (!droppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void Form1::openAt(const QString& path) {
  const std::u16string given = path.toStdU16String();
  if (frontend::judgeDrop(std::span(&given, 1)).kind == frontend::InputKind::Folder) {
    openFolderAt(path);
  } else {
    openZipAt(path);
  }
}

void Form1::dropEvent(QDropEvent* event) {
  const QStringList paths = droppedFiles(event->mimeData());
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  std::vector<std::u16string> dropped;
  dropped.reserve(std::size_t(paths.size()));
  for (const QString& path : paths) dropped.push_back(path.toStdU16String());
  const frontend::DropVerdict verdict = frontend::judgeDrop(dropped);
  if (verdict.refused) {
    showWhyNotOpened(QString::fromUtf8(frontend::dropRefusedText(*verdict.refused)));
    return;
  }
  const bool taken = verdict.kind == frontend::InputKind::Folder ? openFolder(paths.first(), true)
                                                                 : openZip(paths.first(), true);
  // Told once the drop has ended, so the program the files came from is not kept waiting on the box.
  if (taken && paths.size() > 1) tellOneAtATime(paths.first(), paths.size(), verdict.kind);
}

void Form1::tellOneAtATime(const QString& opened, qsizetype dropped, frontend::InputKind kind) {
  if (kind == frontend::InputKind::Folder) {
    showBoxWhenIdle(u"One folder is converted at a time, so of the "_s + QString::number(dropped) +
                        u" folders dropped only the first was opened:\r\n"_s + opened +
                        u"\r\n\r\nferrule-convert, the command line, converts many folders at once."_s,
                    u"WARNING:"_s);
    return;
  }
  showBoxWhenIdle(u"One ZIP is converted at a time, so of the "_s + QString::number(dropped) +
                      u" files dropped only the first was opened:\r\n"_s + opened +
                      u"\r\n\r\nferrule-convert, the command line, converts many ZIPs at once."_s,
                  u"WARNING:"_s);
}

void Form1::showBoxWhenIdle(const QString& text, const QString& title) {
  // Shown from the event loop, and never while the window is busy: a conversion started meanwhile
  // lets queued work run, and a box then would wait for input that the busy window does not take.
  constexpr int kRetryMs = 100;
  QTimer::singleShot(0, this, [this, text, title] {
    if (BusyScope::active()) {
      QTimer::singleShot(kRetryMs, this, [this, text, title] { showBoxWhenIdle(text, title); });
      return;
    }
    showBox(text, title);
  });
}

MessageAnswer Form1::showBox(const QString& text, const QString& title, MessageStyle style,
                             const QString& details, const BoxAction& action) {
  return m_boxes->show(this, text, title, style, details, action);
}

}  // namespace ferrule::ui
