#include "message_boxes.h"

#include <QMessageBox>

namespace ferrule::ui {

MessageAnswer QtMessageBoxes::show(QWidget* owner, const QString& text, const QString& title,
                                   MessageStyle style, const QString& details) {
  const bool yesNo = style == MessageStyle::YesNo;
  QMessageBox box(QMessageBox::NoIcon, title, text,
                  yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box.setDetailedText(details);
  if (yesNo) {
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  }
  const int pressed = box.exec();
  if (!yesNo) return MessageAnswer::Ok;
  return pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

}  // namespace ferrule::ui
