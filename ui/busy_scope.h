#pragma once

#include <QObject>
#include <functional>

namespace ferrule::ui {

// While it lives, the application shows the busy cursor and no user input (keys, mouse, shortcuts,
// drops, the window manager's close request) reaches any window. Input that arrived meanwhile is thrown
// away when it ends instead of being delivered late, so a click made on the busy window does not start
// anything afterwards. Lives on the user-interface thread, one at a time.
class BusyScope final : public QObject {
 public:
  // Says which input still reaches its target while the scope lives (the Cancel button of long work, the
  // box that asks before stopping it): called for each input event with the object it is sent to.
  using LetThrough = std::function<bool(QObject* watched, QEvent* event)>;

  // Eats every input; with `letThrough`, all but what it lets through.
  explicit BusyScope(LetThrough letThrough = {});
  ~BusyScope() override;
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

  // Whether a BusyScope lives now. Work queued for later that would show a window (a message box) waits
  // while it does: an event loop run meanwhile (the one that keeps the window painted while long work
  // runs elsewhere) runs queued work, and a modal box that no input can reach would never close.
  static bool active();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  LetThrough m_letThrough;
  static inline bool s_active = false;
};

}  // namespace ferrule::ui
