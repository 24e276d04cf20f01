#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

// A fixed set of threads that run the tasks given to them; tasks start in the order they were given.
namespace ferrule::mpq {

class WorkerPool {
 public:
  // A task learns which worker runs it (0 .. threadCount-1), so it can use that worker's own state.
  // A task tells its own failures to whoever waits for it, and throws nothing: the pool cannot tell
  // anyone of what a task throws, so it drops it there and goes on with the next task.
  using Task = std::function<void(unsigned worker)>;

  // Starts `threadCount` threads (at least one). Throws std::bad_alloc when a thread cannot start, for
  // want of memory or of threads alike (ferrule/thread_start.h); those already started are stopped
  // first.
  explicit WorkerPool(unsigned threadCount);

  // Runs every task already submitted, then stops the threads.
  ~WorkerPool() = default;

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threadCount() const { return static_cast<unsigned>(m_threads.size()); }

  void submit(Task task);

 private:
  // Runs tasks until it is asked to stop and none is left.
  void run(std::stop_token stop, unsigned worker);

  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::deque<Task> m_tasks;
  // Last, so that the threads are asked to stop, and have stopped, before what they use goes away.
  std::vector<std::jthread> m_threads;
};

// The default worker count: one per hardware thread, and at least one.
unsigned defaultWorkerCount();

}  // namespace ferrule::mpq
