#include "platform/background_sync.h"

#include <unistd.h>

#include <cerrno>
#include <exception>

#include "ferrule/thread_start.h"

namespace ferrule::platform {

void BackgroundSync::request() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stop || m_wanted) return;
    m_wanted = true;
  }
  if (!m_thread.joinable()) {
    try {
      m_thread = startThread([this] { run(); });
    } catch (const std::exception&) {  // std::bad_alloc: no memory, or no room for a thread
      std::lock_guard lock(m_mutex);
      m_stop = true;  // no thread to be had: the final fsync flushes it all
      return;
    }
  }
  m_wake.notify_one();
}

int BackgroundSync::error() {
  std::lock_guard lock(m_mutex);
  return m_error;
}

int BackgroundSync::finish() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
  return m_error;
}

void BackgroundSync::run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_wanted || m_stop; });
    // A flush asked for before the stop is still made: its error must not be lost.
    if (!m_wanted) return;
    lock.unlock();
    const int error = ::fdatasync(m_fd) == 0 ? 0 : errno;
    lock.lock();
    if (m_error == 0) m_error = error;
    m_wanted = false;
  }
}

}  // namespace ferrule::platform
