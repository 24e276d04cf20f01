/*
 * Replaces the file-dialog runner while it lives and puts the previous one back on destruction,
 * answering requests from a FIFO queue.
 */
#include "scripted_file_dialog.h"

namespace ferrule::testing {

ScriptedFileDialog::ScriptedFileDialog() : m_previous(ui::installFileDialogRunner(this)) {}

ScriptedFileDialog::~ScriptedFileDialog() { ui::installFileDialogRunner(m_previous); }

void ScriptedFileDialog::answer(ui::FileDialogAnswer answer) { m_answers.push_back(std::move(answer)); }

ui::FileDialogAnswer ScriptedFileDialog::run(const ui::FileDialogRequest& request) {
  m_requests.push_back(request);
  // With the script used up, the request is still recorded and answered with a cancel.
  if (m_answers.empty()) return ui::FileDialogAnswer::cancelled();
  ui::FileDialogAnswer next = std::move(m_answers.front());
  m_answers.pop_front();
  return next;
}

}  // namespace ferrule::testing
