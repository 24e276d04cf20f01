#include "alloc/failing_allocations.h"

#include <atomic>

#include "alloc/replaced_new.h"

namespace ferrule::testing {
namespace {

// How many more allocations of the counting thread succeed; negative: all of them.
thread_local long t_allocationsLeft = -1;
thread_local bool t_isCountingThread = false;
// The same for all threads but the counting one, together.
std::atomic<long> g_otherThreadsAllocationsLeft = -1;
// While not zero, an allocation of this many bytes or more fails.
std::atomic<std::size_t> g_failingFrom = 0;

// Whether the allocation may go ahead, counting it down.
bool countDownAllocation() {
  if (t_isCountingThread) {
    if (t_allocationsLeft == 0) return false;
    if (t_allocationsLeft > 0) --t_allocationsLeft;
    return true;
  }
  long left = g_otherThreadsAllocationsLeft.load();
  while (left > 0 && !g_otherThreadsAllocationsLeft.compare_exchange_weak(left, left - 1)) {
  }
  return left != 0;
}

}  // namespace

bool allocationAllowed(std::size_t size) {
  const std::size_t failingFrom = g_failingFrom.load();
  if (failingFrom != 0 && size >= failingFrom) return false;
  return countDownAllocation();
}

AllocationsFailFrom::AllocationsFailFrom(long failAt, bool inOtherThreads)
    : m_inOtherThreads(inOtherThreads) {
  t_isCountingThread = true;
  if (inOtherThreads) {
    g_otherThreadsAllocationsLeft = failAt;
  } else {
    t_allocationsLeft = failAt;
  }
}

AllocationsFailFrom::~AllocationsFailFrom() {
  t_isCountingThread = false;
  t_allocationsLeft = -1;
  g_otherThreadsAllocationsLeft = -1;
}

bool AllocationsFailFrom::notReached() const {
  return (m_inOtherThreads ? g_otherThreadsAllocationsLeft.load() : t_allocationsLeft) > 0;
}

LargeBlocksFail::LargeBlocksFail(std::size_t from) { g_failingFrom = from; }

LargeBlocksFail::~LargeBlocksFail() { g_failingFrom = 0; }

}  // namespace ferrule::testing
