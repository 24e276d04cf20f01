#include "scripted_message_boxes.h"

namespace ferrule::ui::testing {

MessageAnswer ScriptedMessageBoxes::show(QWidget*, const QString& text, const QString& title,
                                         MessageStyle style, const QString& details) {
  m_asked.push_back({text, title, style, details});
  if (style == MessageStyle::Ok) return MessageAnswer::Ok;
  if (m_answers.empty()) return MessageAnswer::No;
  const MessageAnswer next = m_answers.front();
  m_answers.pop_front();
  return next;
}

}  // namespace ferrule::ui::testing
