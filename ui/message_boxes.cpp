#include "message_boxes.h"

#include <QMessageBox>
#include <QPushButton>

namespace ferrule::ui {
namespace {

using namespace Qt::StringLiterals;

// `text` with its access key before the word `word`, unless it has one.
QString withAccessKey(const QString& text, const QString& word) {
  if (text.contains(u'&')) return text;
  const qsizetype at = text.indexOf(word);
  if (at < 0) return text;
  return text.left(at) + u'&' + text.mid(at);
}

// A QMessageBox with an action button after all of its own: QMessageBox puts "Show Details..." last
// each time it is shown, so the action's button is put after it then, beside it and next in the Tab
// order. Its click runs the action only: the box closes on a button through the button's clicked
// signal, which is taken from this one each time it is added. What the action returns goes under the
// box's text. "Show Details..." gets D as its access key, and keeps it as it turns into "Hide
// Details..." and back.
class ActionMessageBox final : public QMessageBox {
 public:
  ActionMessageBox(QMessageBox::StandardButtons buttons, const QString& title, const QString& text,
                   QWidget* owner, const BoxAction& action)
      : QMessageBox(QMessageBox::NoIcon, title, text, buttons, owner), m_text(text), m_action(action) {
    if (hasAction()) {
      m_button = new QPushButton(action.label, this);
      placeActionButton();
    }
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    if (m_button != nullptr) placeActionButton();
    giveDetailsAnAccessKey();
  }

 private:
  bool hasAction() const { return !m_action.label.isEmpty() && m_action.run; }

  void placeActionButton() {
    addButton(m_button, QMessageBox::ActionRole);
    QObject::disconnect(m_button, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::connect(m_button, &QAbstractButton::clicked, this, [this] {
      const QString note = m_action.run();
      if (!note.isEmpty()) setText(m_text + u"\r\n\r\n"_s + note);
    });
  }

  // QMessageBox's own button, the one of its action role that is not the action's.
  void giveDetailsAnAccessKey() {
    if (detailedText().isEmpty()) return;
    for (QAbstractButton* button : buttons()) {
      if (button == m_button || buttonRole(button) != QMessageBox::ActionRole) continue;
      const auto relabel = [button] { button->setText(withAccessKey(button->text(), u"Details"_s)); };
      relabel();
      // QMessageBox relabels it on each click, after which this runs.
      if (!m_detailsRelabelled) {
        QObject::connect(button, &QAbstractButton::clicked, this, relabel, Qt::QueuedConnection);
        m_detailsRelabelled = true;
      }
    }
  }

  const QString m_text;
  const BoxAction& m_action;
  QPushButton* m_button = nullptr;
  bool m_detailsRelabelled = false;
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
