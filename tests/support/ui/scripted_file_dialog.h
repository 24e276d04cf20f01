#pragma once

#include <deque>
#include <vector>

#include "common_dialog.h"

namespace ferrule::ui::testing {

// Stands in for the file dialogs while it lives: each dialog takes the next scripted answer (a cancel
// once the script runs out) and is recorded as it was asked for.
class ScriptedFileDialog final : public FileDialogRunner {
 public:
  ScriptedFileDialog();
  ~ScriptedFileDialog() override;
  ScriptedFileDialog(const ScriptedFileDialog&) = delete;
  ScriptedFileDialog& operator=(const ScriptedFileDialog&) = delete;

  void answer(FileDialogAnswer answer);
  void answerPath(const QString& path) { answer(FileDialogAnswer::chosen({path})); }
  void answerPaths(const QStringList& paths) { answer(FileDialogAnswer::chosen(paths)); }
  void answerCancel() { answer(FileDialogAnswer::cancelled()); }

  // Every dialog shown so far, oldest first.
  const std::vector<FileDialogRequest>& requests() const { return m_requests; }

  FileDialogAnswer run(const FileDialogRequest& request) override;

 private:
  std::deque<FileDialogAnswer> m_answers;
  std::vector<FileDialogRequest> m_requests;
  FileDialogRunner* m_previous = nullptr;
};

}  // namespace ferrule::ui::testing
