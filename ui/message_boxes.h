#pragma once

#include <QString>
#include <cstdint>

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

// Modal message boxes: the real ones on screen, or a scripted double in tests.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;

  // Shows `text` under `title` with the buttons of `style`, modal and owned by `owner`, and returns the
  // button pressed. A Yes/No box closed any other way answers No; an OK box always answers Ok. Non-empty
  // `details` (lines broken by LF) are offered behind the box's "Show Details..." button, where they
  // can be read whole and copied however long they are.
  virtual MessageAnswer show(QWidget* owner, const QString& text, const QString& title, MessageStyle style,
                             const QString& details) = 0;
};

// QMessageBox without an icon, the text shown as plain text (CR LF and LF both break lines).
class QtMessageBoxes final : public MessageBoxes {
 public:
  MessageAnswer show(QWidget* owner, const QString& text, const QString& title, MessageStyle style,
                     const QString& details) override;
};

}  // namespace ferrule::ui
