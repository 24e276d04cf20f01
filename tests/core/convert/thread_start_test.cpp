// Every thread the conversion starts can be made to fail to start, one after another, to show that a
// thread the system has no room for ends the build as a lack of memory, with the target as it was and
// nothing left behind, whichever thread it is: a compressing worker, the reading thread or one that reads
// the archive back.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "convert/earlier_archive.h"
#include "ferrule/convert.h"

namespace {

// How many more threads may start; negative: all of them.
std::atomic<long> g_threadStartsLeft = -1;
// How many were refused.
std::atomic<long> g_threadStartsRefused = 0;

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

// Takes the place of the C library's for this program: std::thread starts its threads through it.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  static const auto real = reinterpret_cast<PthreadCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
  long left = g_threadStartsLeft.load();
  while (left > 0 && !g_threadStartsLeft.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) {
    ++g_threadStartsRefused;
    return EAGAIN;  // as the system answers when it has no room for another thread
  }
  return real(thread, attributes, start, argument);
}

namespace ferrule {
namespace {

TEST(ThreadStart, AThreadThatCannotStartEndsTheBuildAsOutOfMemory) {
  const testing::ConversionOverEarlierArchive conversion;
  for (const unsigned workers : {1u, 3u}) {
    convert::BuildSettings settings;
    settings.workerThreads = workers;
    const long runs = testing::forEachFailurePoint([&](long failAt) {
      SCOPED_TRACE(std::to_string(workers) + " workers, thread " + std::to_string(failAt) +
                   " fails to start");
      g_threadStartsRefused = 0;
      g_threadStartsLeft = failAt;
      const convert::BuildOutcome outcome = conversion.build(settings);
      const bool finished = g_threadStartsRefused.load() == 0;
      g_threadStartsLeft = -1;
      if (!finished) {
        conversion.expectOutOfMemoryAndAllAsItWas(outcome);
        EXPECT_EQ(outcome.systemError, 0);
        return false;
      }
      // Every thread started: the archive is whole.
      conversion.expectWholeArchiveThenPutBack(outcome);
      return true;
    });
    // The workers and the reading thread were each refused in turn, and then none: the read-back runs on
    // the workers, and starts no thread of its own.
    EXPECT_EQ(runs, static_cast<long>(workers) + 2);
  }
}

}  // namespace
}  // namespace ferrule
