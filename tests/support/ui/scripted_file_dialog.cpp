#include "scripted_file_dialog.h"

namespace ferrule::ui::testing {

ScriptedFileDialog::ScriptedFileDialog() : m_previous(installFileDialogRunner(this)) {}

ScriptedFileDialog::~ScriptedFileDialog() { installFileDialogRunner(m_previous); }

void ScriptedFileDialog::answer(FileDialogAnswer answer) { m_answers.push_back(std::move(answer)); }

FileDialogAnswer ScriptedFileDialog::run(const FileDialogRequest& request) {
  m_requests.push_back(request);
  if (m_answers.empty()) return FileDialogAnswer::cancelled();
  FileDialogAnswer next = std::move(m_answers.front());
  m_answers.pop_front();
  return next;
}

}  // namespace ferrule::ui::testing
