#include "scripted_message_boxes.h"

namespace ferrule::testing {

ui::MessageAnswer ScriptedMessageBoxes::show(QWidget*, const QString& text, const QString& title,
                                             ui::MessageStyle style, const QString& details,
                                             const ui::BoxAction& action) {
  m_asked.push_back({text, title, style, details, action.label});
  if (!action.label.isEmpty() && action.run && m_actionPresses > 0) {
    --m_actionPresses;
    action.run();
  }
  if (style == ui::MessageStyle::Ok) return ui::MessageAnswer::Ok;
  if (m_answers.empty()) return ui::MessageAnswer::No;
  const ui::MessageAnswer next = m_answers.front();
  m_answers.pop_front();
  return next;
}

}  // namespace ferrule::testing
