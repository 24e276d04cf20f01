#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace ferrule::testing {

// While it lives, runs `act` once on the first modal widget of type T that is shown, from inside the
// modal loop that shows it: the way a test answers a dialog that blocks the code under test.
template <typename T>
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<void(T*)> act) : m_act(std::move(act)) {
    m_poll.setInterval(10);
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
      auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
      if (widget == nullptr || !widget->isVisible()) return;
      m_poll.stop();
      m_seen = true;
      m_act(widget);
    });
    m_poll.start();
  }
  ModalWatcher(const ModalWatcher&) = delete;
  ModalWatcher& operator=(const ModalWatcher&) = delete;

  // Whether a widget was found and handed to `act`.
  bool seen() const { return m_seen; }

 private:
  std::function<void(T*)> m_act;
  QTimer m_poll;
  bool m_seen = false;
};

}  // namespace ferrule::testing
