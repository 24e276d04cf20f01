#pragma once

#include <cstddef>

// Allocations made to fail on purpose, in a test program linked with ferrule_test_failing_allocations: it
// replaces the global operator new (alloc/replaced_new.h) with one that asks here before every allocation.
// Each way of failing lasts as long as its object.
namespace ferrule::testing {

// From the allocation at `failAt` on (0: the first), every allocation fails, counting those of the thread
// that makes the object, or, with `inOtherThreads`, those of every other thread together.
class AllocationsFailFrom {
 public:
  AllocationsFailFrom(long failAt, bool inOtherThreads);
  ~AllocationsFailFrom();
  AllocationsFailFrom(const AllocationsFailFrom&) = delete;
  AllocationsFailFrom& operator=(const AllocationsFailFrom&) = delete;

  // Whether the count has not run out yet: what ran so far never met the failure.
  bool notReached() const;

 private:
  bool m_inOtherThreads;
};

// Every allocation of `from` bytes or more fails.
class LargeBlocksFail {
 public:
  explicit LargeBlocksFail(std::size_t from);
  ~LargeBlocksFail();
  LargeBlocksFail(const LargeBlocksFail&) = delete;
  LargeBlocksFail& operator=(const LargeBlocksFail&) = delete;
};

}  // namespace ferrule::testing
