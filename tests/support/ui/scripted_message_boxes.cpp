#include "scripted_message_boxes.h"

#include <utility>

namespace ferrule::testing {

ui::MessageAnswer ScriptedMessageBoxes::show(QWidget*, const QString& text, const QString& title,
                                             ui::MessageStyle style, const QString& details,
                                             const ui::BoxAction& action) {
  m_asked.push_back({text, title, style, details, action.label});
  if (!action.label.isEmpty() && action.run) {
    const int presses = std::exchange(m_actionPresses, 0);
    for (int i = 0; i < presses; ++i) action.run();
  }
  if (style == ui::MessageStyle::Ok) return ui::MessageAnswer::Ok;
  if (m_answers.empty()) return ui::MessageAnswer::No;
  const ui::MessageAnswer next = m_answers.front();
  m_answers.pop_front();
  return next;
}

}  // namespace ferrule::testing
