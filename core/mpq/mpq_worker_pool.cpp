#include "mpq/mpq_worker_pool.h"

#include "ferrule/thread_start.h"

namespace ferrule::mpq {

WorkerPool::WorkerPool(unsigned threadCount) {
  const unsigned count = threadCount == 0 ? 1 : threadCount;
  m_threads.reserve(count);
  // When a thread cannot start, the exception leaves the constructor and m_threads, going away, stops
  // those already started.
  for (unsigned worker = 0; worker < count; ++worker) {
    m_threads.push_back(platform::startThread([this, worker](std::stop_token stop) { run(stop, worker); }));
  }
}

void WorkerPool::submit(Task task) {
  {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
  }
  m_wake.notify_one();
}

void WorkerPool::run(std::stop_token stop, unsigned worker) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(m_mutex);
      // Wakes for a task, or for the stop; the tasks left when the stop comes are still run.
      m_wake.wait(lock, stop, [this] { return !m_tasks.empty(); });
      if (m_tasks.empty()) {
        return;
      }
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    try {
      task(worker);
    } catch (...) {
      // Nothing may leave a thread's function: that would end the process.
    }
  }
}

unsigned defaultWorkerCount() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware;
}

}  // namespace ferrule::mpq
