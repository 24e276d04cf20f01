#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"

namespace ferrule::platform {

// Flushes a file being written to the disk on a thread of its own, when asked, while the writing goes
// on. A disk with a write cache takes as long to flush as the data it holds, so a file flushed as it
// grows leaves its final fsync only the last stretch to wait for, not all of it. The thread starts at
// the first request; without one to be had, requests are let go and the final fsync does it all.
// It flushes the descriptor `file` owns, which must stay open until finish() has returned.
class BackgroundSync {
 public:
  explicit BackgroundSync(const UniqueFd& file) : m_fd(file.get()) {}
  ~BackgroundSync() { finish(); }
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Flushes what has been written so far, unless a flush is under way already.
  void request();

  // The errno value of the first flush that failed so far, or 0: a writer stops at once rather than
  // write on to a file that can no longer be made whole.
  int error();

  // Waits for a flush under way and stops the thread. Returns 0, or the errno value of the first flush
  // that failed: the system reports a write error to one flush only, so it would not reach a later
  // fsync of the same file. Call it before the file is closed.
  int finish();

 private:
  void run();

  const int m_fd;  // owned by the UniqueFd given to the constructor
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_wanted = false;
  bool m_stop = false;
  int m_error = 0;
  std::jthread m_thread;
};

}  // namespace ferrule::platform
