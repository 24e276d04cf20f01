#pragma once

#include <QObject>

namespace ferrule::ui {

// While it lives, the application shows the busy cursor and no user input (keys, mouse, shortcuts,
// drops, the window manager's close request) reaches any window. Input that arrived meanwhile is thrown
// away when it ends instead of being delivered late, so a click made on the busy window does not start
// anything afterwards. Lives on the user-interface thread, one at a time.
class BusyScope final : public QObject {
 public:
  BusyScope();
  ~BusyScope() override;
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace ferrule::ui
