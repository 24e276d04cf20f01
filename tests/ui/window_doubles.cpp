#include "window_doubles.h"

namespace ferrule::ui::testing {

MessageAnswer MessageBoxScript::show(QWidget*, const QString& text, const QString& title, MessageStyle style) {
  m_asked.push_back({text, title, style});
  // OK boxes are recorded but take no scripted answer.
  if (style == MessageStyle::Ok) return MessageAnswer::Ok;
  if (m_answers.empty()) return MessageAnswer::No;
  const MessageAnswer next = m_answers.front();
  m_answers.pop_front();
  return next;
}

FileDialogAnswer FileDialogScript::run(const FileDialogRequest& request) {
  m_requests.push_back(request);
  if (m_answers.empty()) return FileDialogAnswer::cancelled();
  FileDialogAnswer next = m_answers.front();
  m_answers.pop_front();
  return next;
}

}  // namespace ferrule::ui::testing
