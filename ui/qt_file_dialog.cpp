#include "qt_file_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>

namespace ferrule::ui {
namespace {

using namespace Qt::StringLiterals;

const QString kReadOnlyBoxName = u"readOnlyBox"_s;

// Qt takes the patterns from the parentheses at the end of a filter and, with HideNameFilterDetails,
// shows only what stands before them; so the description is shown exactly as the record gives it.
QString qtNameFilter(const FileDialogFilter& filter) {
  QStringList patterns;
  for (const QString& pattern : filter.patterns) {
    // "*.*" matches every file, with or without a dot in its name, as it does for the record's owner.
    patterns << (pattern == u"*.*"_s ? u"*"_s : pattern);
  }
  return filter.description + u" ("_s + patterns.join(u' ') + u')';
}

// Qt's widget dialog with the accept-time checks that the flags ask for and Qt lacks.
class CommonFileDialog final : public QFileDialog {
 public:
  CommonFileDialog(QWidget* parent, const FileDialogRequest& request)
      : QFileDialog(parent), m_request(request) {}

 protected:
  void accept() override {
    const QStringList files = selectedFiles();
    const bool passed = (files.isEmpty() || checkFolders(files)) &&
                        (files.size() <= 1 || checkSpaceFreeNames(files)) &&
                        (files.size() != 1 || checkCreation(files.first()));
    if (passed) {
      QFileDialog::accept();
    } else if (testAttribute(Qt::WA_DontShowOnScreen)) {
      // The desktop's dialog stands in for this one, and has closed: there is no dialog left to choose
      // again in, so the choice it refused is taken as cancelled.
      QFileDialog::reject();
    }
  }

 private:
  bool checkFolders(const QStringList& files) {
    if (!hasFlag(m_request.flags, OFN_PATHMUSTEXIST) && !hasFlag(m_request.flags, OFN_FILEMUSTEXIST))
      return true;
    for (const QString& file : files) {
      const QFileInfo info(file);
      if (!info.exists() && !info.absoluteDir().exists()) {
        QMessageBox::warning(this, windowTitle(),
                             tr("%1\nPath does not exist.\nCheck the path and try again.").arg(file));
        return false;
      }
    }
    return true;
  }

  bool checkSpaceFreeNames(const QStringList& files) {
    if (hasFlag(m_request.flags, OFN_EXPLORER)) return true;
    for (const QString& file : files) {
      const QString name = QFileInfo(file).fileName();
      if (name.contains(u' ')) {
        QMessageBox::warning(this, windowTitle(),
                             tr("%1\nNames with spaces cannot be chosen together with other files.\n"
                                "Choose this file on its own.")
                                 .arg(name));
        return false;
      }
    }
    return true;
  }

  bool checkCreation(const QString& file) {
    if (!hasFlag(m_request.flags, OFN_CREATEPROMPT) || QFileInfo::exists(file)) return true;
    return QMessageBox::question(
               this, windowTitle(),
               tr("%1\nThis file does not exist.\nDo you want to create it?").arg(QFileInfo(file).fileName()),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  }

  FileDialogRequest m_request;
};

QFileDialog::FileMode fileModeFor(const FileDialogRequest& request) {
  if (request.kind == FileDialogKind::Save) return QFileDialog::AnyFile;
  if (request.kind == FileDialogKind::Folder) return QFileDialog::Directory;
  if (hasFlag(request.flags, OFN_ALLOWMULTISELECT)) return QFileDialog::ExistingFiles;
  if (hasFlag(request.flags, OFN_FILEMUSTEXIST) && !hasFlag(request.flags, OFN_CREATEPROMPT)) {
    return QFileDialog::ExistingFile;
  }
  return QFileDialog::AnyFile;
}

void addReadOnlyBox(QFileDialog& dialog, bool ticked) {
  // Qt's dialog has no such box; its widget form lays itself out in a grid that takes one more row.
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  if (grid == nullptr) return;
  auto* box = new QCheckBox(QFileDialog::tr("Open as &read-only"), &dialog);
  box->setObjectName(kReadOnlyBoxName);
  box->setChecked(ticked);
  grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
}

// The index of the filter selected in `dialog`. With HideNameFilterDetails, selectedNameFilter() gives the
// shown text, which need not be unique; the type list's own index is.
qsizetype selectedFilterOf(const QFileDialog& dialog) {
  if (const auto* types = dialog.findChild<const QComboBox*>(u"fileTypeCombo"_s))
    return types->currentIndex();
  return dialog.nameFilters().indexOf(dialog.selectedNameFilter());
}

}  // namespace

bool needsQtOwnDialog(const FileDialogRequest& request) {
  if (request.kind == FileDialogKind::Open && !hasFlag(request.flags, OFN_HIDEREADONLY)) return true;
  if (hasFlag(request.flags, OFN_CREATEPROMPT)) return true;
  return hasFlag(request.flags, OFN_ALLOWMULTISELECT) && !hasFlag(request.flags, OFN_EXPLORER);
}

std::unique_ptr<QFileDialog> createFileDialog(const FileDialogRequest& request, QWidget* parent) {
  auto dialog = std::make_unique<CommonFileDialog>(parent, request);
  // The desktop's own dialog (GTK, KDE, the portal) wherever Qt's platform theme offers one, and Qt's
  // widget dialog where it offers none (the offscreen platform of the tests, a bare X server) or where
  // Qt::AA_DontUseNativeDialogs is set. Either fills the same answer (answerOf): the chosen paths from
  // selectedFiles(), the filter's index from the name filters. Both keep what this layer gives: the
  // caption, the starting folder (the ZIP's, or the one remembered), the filters and the one selected,
  // the preset name and default extension, the question before replacing a file only as the flags ask,
  // and the checks on accepting (accept(), which a desktop's dialog also ends in). A request that needs
  // the read-only box or a check that keeps the dialog open for another choice keeps Qt's own dialog.
  if (needsQtOwnDialog(request)) dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::HideNameFilterDetails);
  dialog->setAcceptMode(request.kind == FileDialogKind::Save ? QFileDialog::AcceptSave
                                                             : QFileDialog::AcceptOpen);
  dialog->setFileMode(fileModeFor(request));
  if (request.kind == FileDialogKind::Folder) dialog->setOption(QFileDialog::ShowDirsOnly);
  // The program asks about replacing a file itself; a user must never be asked twice.
  dialog->setOption(QFileDialog::DontConfirmOverwrite, !hasFlag(request.flags, OFN_OVERWRITEPROMPT));
  if (!request.caption.isEmpty()) dialog->setWindowTitle(request.caption);
  if (!request.folder.isEmpty()) dialog->setDirectory(request.folder);
  if (!request.filters.isEmpty()) {
    QStringList filters;
    for (const FileDialogFilter& filter : request.filters) filters << qtNameFilter(filter);
    dialog->setNameFilters(filters);
    if (request.selectedFilter >= 0 && request.selectedFilter < filters.size()) {
      dialog->selectNameFilter(filters.at(request.selectedFilter));
    }
  }
  if (!request.defaultExtension.isEmpty()) dialog->setDefaultSuffix(request.defaultExtension);
  if (!request.presetName.isEmpty()) dialog->selectFile(request.presetName);
  if (request.kind == FileDialogKind::Open && !hasFlag(request.flags, OFN_HIDEREADONLY)) {
    addReadOnlyBox(*dialog, hasFlag(request.flags, OFN_READONLY));
  }
  return dialog;
}

FileDialogAnswer answerOf(const QFileDialog& dialog, int result) {
  if (result != QDialog::Accepted) return FileDialogAnswer::cancelled();
  FileDialogAnswer answer = FileDialogAnswer::chosen(dialog.selectedFiles(), selectedFilterOf(dialog));
  if (const auto* box = dialog.findChild<const QCheckBox*>(kReadOnlyBoxName)) {
    answer.readOnly = box->isChecked();
  }
  return answer;
}

FileDialogAnswer QtFileDialogRunner::run(const FileDialogRequest& request) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return FileDialogAnswer::failed();
  }
  const std::unique_ptr<QFileDialog> dialog = createFileDialog(request, fromHwnd(request.owner));
  const int result = dialog->exec();
  return answerOf(*dialog, result);
}

}  // namespace ferrule::ui
