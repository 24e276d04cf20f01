#include "message_boxes.h"

#include <QMessageBox>
#include <QPushButton>

namespace ferrule::ui {
namespace {

// A QMessageBox with an action button after all of its own: QMessageBox puts "Show Details..." last
// each time it is shown, so the action's button is put after it then, beside it and next in the Tab
// order. Its click runs the action only: the box closes on a button through the button's clicked
// signal, which is taken from this one each time it is added.
class ActionMessageBox final : public QMessageBox {
 public:
  ActionMessageBox(QMessageBox::StandardButtons buttons, const QString& title, const QString& text,
                   QWidget* owner, const BoxAction& action)
      : QMessageBox(QMessageBox::NoIcon, title, text, buttons, owner), m_action(action) {
    if (hasAction()) {
      m_button = new QPushButton(action.label, this);
      placeActionButton();
    }
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    if (m_button != nullptr) placeActionButton();
  }

 private:
  bool hasAction() const { return !m_action.label.isEmpty() && m_action.run; }

  void placeActionButton() {
    addButton(m_button, QMessageBox::ActionRole);
    QObject::disconnect(m_button, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::connect(m_button, &QAbstractButton::clicked, this, [this] { m_action.run(); });
  }

  const BoxAction& m_action;
  QPushButton* m_button = nullptr;
};

}  // namespace

MessageAnswer QtMessageBoxes::show(QWidget* owner, const QString& text, const QString& title,
                                   MessageStyle style, const QString& details, const BoxAction& action) {
  const bool yesNo = style == MessageStyle::YesNo;
  ActionMessageBox box(yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, title, text, owner,
                       action);
  box.setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box.setDetailedText(details);
  if (yesNo) {
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  } else if (!action.label.isEmpty() && action.run) {
    // Enter and Escape close the box as they do one without the action.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
  const int pressed = box.exec();
  if (!yesNo) return MessageAnswer::Ok;
  return pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

}  // namespace ferrule::ui
