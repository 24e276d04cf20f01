#include "mpq/mpq_worker_pool.h"

#include <new>
#include <system_error>

namespace ferrule::mpq {

WorkerPool::WorkerPool(unsigned threadCount) {
  const unsigned count = threadCount == 0 ? 1 : threadCount;
  m_threads.reserve(count);
  try {
    for (unsigned worker = 0; worker < count; ++worker) {
      m_threads.emplace_back([this, worker] { run(worker); });
    }
  } catch (const std::system_error&) {
    // EAGAIN: the system has no room for another thread, which is a lack of memory as the caller sees it.
    stop();
    throw std::bad_alloc();
  } catch (...) {
    stop();
    throw;
  }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (std::thread& thread : m_threads) {
    thread.join();
  }
  m_threads.clear();
}

void WorkerPool::submit(Task task) {
  {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
  }
  m_wake.notify_one();
}

void WorkerPool::run(unsigned worker) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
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
