#pragma once

#include <memory>

#include "common_dialog.h"

class QFileDialog;
class QWidget;

// The file dialog the desktop offers through Qt's platform theme, or Qt's own widget dialog where it offers
// none or the request needs what only Qt's has (see createFileDialog), as the runner of the common dialogs.
namespace ferrule::ui {

// Builds the dialog that `request` describes, owned by `parent`, ready for exec():
//  - caption, starting folder, filters (their description shown, their patterns used, "*.*" matching
//    every file), selected filter, preset name and default extension from the request;
//  - Open: OFN_ALLOWMULTISELECT chooses several existing files, OFN_FILEMUSTEXIST one existing file
//    (unless OFN_CREATEPROMPT lets a missing one be created); without OFN_HIDEREADONLY an
//    "Open as read-only" box (object name "readOnlyBox") is shown, ticked when OFN_READONLY is set;
//  - Save: Qt's question before replacing a file only with OFN_OVERWRITEPROMPT;
//  - Folder: one existing folder, only folders listed;
//  - on accepting, with OFN_PATHMUSTEXIST or OFN_FILEMUSTEXIST a folder that does not exist is refused
//    with a message; with OFN_CREATEPROMPT a file that does not exist is taken only after the user agrees
//    to create it; a multi-selection without OFN_EXPLORER refuses names with spaces, which its layout
//    cannot carry.
// Whether `request` needs what only Qt's own widget dialog gives: the "Open as read-only" box, or a check
// on accepting that keeps the dialog open for another choice (the question before creating a file, names
// with spaces in an old-style multi-selection).
bool needsQtOwnDialog(const FileDialogRequest& request);

// The desktop's own dialog is used instead where Qt's platform theme offers one, unless the request shows
// the read-only box, or asks (OFN_CREATEPROMPT, or an old-style multi-selection) for a check that keeps the
// dialog open for another choice (needsQtOwnDialog); a check that fails once the desktop's dialog has
// closed cancels it.
std::unique_ptr<QFileDialog> createFileDialog(const FileDialogRequest& request, QWidget* parent);

// What the user did with `dialog`, once exec() has returned `result`.
FileDialogAnswer answerOf(const QFileDialog& dialog, int result);

class QtFileDialogRunner final : public FileDialogRunner {
 public:
  // Shows the dialog modally, owned by the window of request.owner. Fails when no QApplication runs.
  FileDialogAnswer run(const FileDialogRequest& request) override;
};

}  // namespace ferrule::ui
