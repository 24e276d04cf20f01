#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

namespace ferrule::ui {

// The buttons of a message box, numbered as the classic message-box styles are.
enum class MessageStyle : std::int32_t {
  Ok = 0,     // MB_OK
  YesNo = 4,  // MB_YESNO: Yes is the default button
};

// The button a message box was closed with, numbered as the classic results are.
enum class MessageAnswer : std::int32_t {
  Ok = 1,   // IDOK
  Yes = 6,  // IDYES
  No = 7,   // IDNO
};

// A button of a box that does its work with the box still open ("Save Report..."): it answers nothing.
struct BoxAction {
  QString label;  // the button's text, with its access key; no button when empty
  // Called each time the button is pressed, while the box is shown. What it returns, when not empty, is
  // shown under the box's text from then on (where the report went, or why it did not), in place of
  // what an earlier press returned.
  std::function<QString()> run;
};

// Modal message boxes: the real ones on screen, or a scripted double in tests.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;

  // Shows `text` under `title` with the buttons of `style`, modal and owned by `owner`, and returns the
  // button pressed. A Yes/No box closed any other way answers No; an OK box always answers Ok. Non-empty
  // `details` (lines broken by LF) are offered behind the box's "Show Details..." button (access key D),
  // where they can be read whole and copied however long they are. An `action` with a label adds its
  // button beside them, which leaves the box open; Enter and Escape still close an OK box.
  virtual MessageAnswer show(QWidget* owner, const QString& text, const QString& title, MessageStyle style,
                             const QString& details, const BoxAction& action) = 0;

  MessageAnswer show(QWidget* owner, const QString& text, const QString& title, MessageStyle style,
                     const QString& details) {
    return show(owner, text, title, style, details, BoxAction{});
  }
};

// QMessageBox without an icon, the text shown as plain text (CR LF and LF both break lines).
class QtMessageBoxes final : public MessageBoxes {
 public:
  using MessageBoxes::show;
  MessageAnswer show(QWidget* owner, const QString& text, const QString& title, MessageStyle style,
                     const QString& details, const BoxAction& action) override;
};

}  // namespace ferrule::ui
