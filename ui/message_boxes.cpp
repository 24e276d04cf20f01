#include "message_boxes.h"

#include <QMessageBox>
#include <QPushButton>

namespace ferrule::ui {

MessageAnswer QtMessageBoxes::show(QWidget* owner, const QString& text, const QString& title,
                                   MessageStyle style, const QString& details, const BoxAction& action) {
  const bool yesNo = style == MessageStyle::YesNo;
  QMessageBox box(QMessageBox::NoIcon, title, text,
                  yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box.setDetailedText(details);
  if (yesNo) {
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  }
  if (!action.label.isEmpty() && action.run) {
    QPushButton* button = box.addButton(action.label, QMessageBox::ActionRole);
    // The box closes on whichever of its buttons is clicked, through the button's clicked signal: this
    // one only runs its action, and the box stays open for the others.
    QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::connect(button, &QAbstractButton::clicked, &box, [&action] { action.run(); });
    if (!yesNo) {
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Ok);
    }
  }
  const int pressed = box.exec();
  if (!yesNo) return MessageAnswer::Ok;
  return pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

}  // namespace ferrule::ui
