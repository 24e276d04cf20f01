#pragma once

#include <deque>
#include <vector>

#include "common_dialog.h"

namespace ferrule::testing {

// Stands in for the file dialogs while it lives: each dialog takes the next scripted answer (a cancel
// once the script runs out) and is recorded as it was asked for.
class ScriptedFileDialog final : public ui::FileDialogRunner {
 public:
  ScriptedFileDialog();
  ~ScriptedFileDialog() override;
  ScriptedFileDialog(const ScriptedFileDialog&) = delete;
  ScriptedFileDialog& operator=(const ScriptedFileDialog&) = delete;

  void answer(ui::FileDialogAnswer answer);
  void answerPath(const QString& path) { answer(ui::FileDialogAnswer::chosen({path})); }
  void answerPaths(const QStringList& paths) { answer(ui::FileDialogAnswer::chosen(paths)); }
  void answerCancel() { answer(ui::FileDialogAnswer::cancelled()); }

  // Every dialog shown so far, oldest first.
  const std::vector<ui::FileDialogRequest>& requests() const { return m_requests; }

  ui::FileDialogAnswer run(const ui::FileDialogRequest& request) override;

 private:
  std::deque<ui::FileDialogAnswer> m_answers;
  std::vector<ui::FileDialogRequest> m_requests;
  ui::FileDialogRunner* m_previous = nullptr;
};

}  // namespace ferrule::testing
