#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "message_boxes.h"

namespace ferrule::testing {

// A message box as the window asked for it.
struct AskedBox {
  QString text;
  QString title;
  ui::MessageStyle style = ui::MessageStyle::Ok;
  QString details;
  QString actionLabel;      // the label of the box's action button; empty when it had none
  QStringList actionNotes;  // what each press of the action button returned, in order
};

// Stands in for the window's message boxes: OK boxes are answered Ok; Yes/No boxes take the next
// scripted answer, No once the script runs out. Every box is recorded as it was asked for.
class ScriptedMessageBoxes final : public ui::MessageBoxes {
 public:
  void answer(ui::MessageAnswer answer) { m_answers.push_back(answer); }
  // The next box with an action button has it pressed `times` times, before the box is answered.
  void pressActionOfNextBox(int times = 1) { m_actionPresses = times; }
  // Runs `whileShown` once each Yes/No box has been recorded, before it takes its answer: a user who
  // takes time to answer, while the window goes on. Empty: answered at once.
  void whileYesNoShown(std::function<void(const AskedBox&)> whileShown) {
    m_whileShown = std::move(whileShown);
  }

  using ui::MessageBoxes::show;
  ui::MessageAnswer show(QWidget* owner, const QString& text, const QString& title, ui::MessageStyle style,
                         const QString& details, const ui::BoxAction& action) override;

  // Every box shown so far, oldest first.
  const std::vector<AskedBox>& asked() const { return m_asked; }
  void clear() { m_asked.clear(); }

 private:
  std::deque<ui::MessageAnswer> m_answers;
  std::vector<AskedBox> m_asked;
  int m_actionPresses = 0;
  std::function<void(const AskedBox&)> m_whileShown;
};

}  // namespace ferrule::testing
