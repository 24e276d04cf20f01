/*
 * Records each box, presses its action as many times as queued, then answers from a queue.
 */
#include "scripted_message_boxes.h"

#include <utility>

namespace ferrule::testing {

ui::MessageAnswer ScriptedMessageBoxes::show(QWidget*, const QString& text, const QString& title,
                                             ui::MessageStyle style, const QString& details,
                                             const ui::BoxAction& action) {
  m_asked.push_back({text, title, style, details, action.label, {}});
  // The action may ask boxes of its own, recorded after this one.
  const std::size_t self = m_asked.size() - 1;
  if (!action.label.isEmpty() && action.run) {
    // The count is cleared before the presses, so any nested box gets none.
    const int presses = std::exchange(m_actionPresses, 0);
    for (int i = 0; i < presses; ++i) {
      const QString note = action.run();
      m_asked[self].actionNotes << note;
    }
  }
  // Ok boxes skip whileShown and the queue; an empty queue answers No.
  if (style == ui::MessageStyle::Ok) return ui::MessageAnswer::Ok;
  if (m_whileShown) m_whileShown(AskedBox(m_asked[self]));
  if (m_answers.empty()) return ui::MessageAnswer::No;
  const ui::MessageAnswer next = m_answers.front();
  m_answers.pop_front();
  return next;
}

}  // namespace ferrule::testing
