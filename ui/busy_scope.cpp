#include "busy_scope.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>

namespace ferrule::ui {
namespace {

bool isUserInput(const QEvent& event) {
  if (event.isInputEvent()) return true;
  switch (event.type()) {
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
      return true;
    case QEvent::Close:
      return event.spontaneous();
    default:
      return false;
  }
}

}  // namespace

BusyScope::BusyScope(LetThrough letThrough) : m_letThrough(std::move(letThrough)) {
  s_active = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QCoreApplication::instance()->installEventFilter(this);
}

BusyScope::~BusyScope() {
  // Input is never processed while the work runs, so what the user did meanwhile is still queued:
  // deliver it now, with the filter still eating it.
  QCoreApplication::processEvents();
  QCoreApplication::instance()->removeEventFilter(this);
  QApplication::restoreOverrideCursor();
  s_active = false;
}

bool BusyScope::active() { return s_active; }

bool BusyScope::eventFilter(QObject* watched, QEvent* event) {
  if (isUserInput(*event)) return !(m_letThrough && m_letThrough(watched, event));
  return QObject::eventFilter(watched, event);
}

}  // namespace ferrule::ui
