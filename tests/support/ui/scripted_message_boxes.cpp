#include "scripted_message_boxes.h"

namespace ferrule::testing {

ui::MessageAnswer ScriptedMessageBoxes::show(QWidget*, const QString& text, const QString& title,
                                             ui::MessageStyle style, const QString& details) {
  m_asked.push_back({text, title, style, details});
  if (style == ui::MessageStyle::Ok) return ui::MessageAnswer::Ok;
  if (m_answers.empty()) return ui::MessageAnswer::No;
  const ui::MessageAnswer next = m_answers.front();
  m_answers.pop_front();
  return next;
}

}  // namespace ferrule::testing
