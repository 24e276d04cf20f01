#pragma once

#include <memory>

#include "common_dialog.h"

class QFileDialog;
class QWidget;

// Qt's own widget file dialog (never the desktop's native one) as the runner of the common dialogs.
namespace ferrule::ui {

// Builds the dialog that `request` describes, owned by `parent`, ready for exec():
//  - caption, starting folder, filters (their description shown, their patterns used, "*.*" matching
//    every file), selected filter, preset name and default extension from the request;
//  - Open: OFN_ALLOWMULTISELECT chooses several existing files, OFN_FILEMUSTEXIST one existing file
//    (unless OFN_CREATEPROMPT lets a missing one be created); without OFN_HIDEREADONLY an
//    "Open as read-only" box (object name "readOnlyBox") is shown, ticked when OFN_READONLY is set;
//  - Save: Qt's question before replacing a file only with OFN_OVERWRITEPROMPT;
//  - on accepting, with OFN_PATHMUSTEXIST or OFN_FILEMUSTEXIST a folder that does not exist is refused
//    with a message; with OFN_CREATEPROMPT a file that does not exist is taken only after the user agrees
//    to create it; a multi-selection without OFN_EXPLORER refuses names with spaces, which its layout
//    cannot carry.
std::unique_ptr<QFileDialog> createFileDialog(const FileDialogRequest& request, QWidget* parent);

// What the user did with `dialog`, once exec() has returned `result`.
FileDialogAnswer answerOf(const QFileDialog& dialog, int result);

class QtFileDialogRunner final : public FileDialogRunner {
 public:
  // Shows the dialog modally, owned by the window of request.owner. Fails when no QApplication runs.
  FileDialogAnswer run(const FileDialogRequest& request) override;
};

}  // namespace ferrule::ui
