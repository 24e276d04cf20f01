#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>

// The one way the program starts a thread, the core's and the front ends' alike, and the policy every
// thread it starts follows:
//
// - A thread that cannot start is a lack of memory: the system answers EAGAIN when it has no room for
//   one more, and the callers see that as they see memory running out (std::bad_alloc, which ends a
//   conversion as BuildError::OutOfMemory). A thread that is only a help, as the background flush of
//   a file being written, catches it and does without: the final fsync does all the work then.
// - Nothing leaves a thread's function (that would end the process): every failure on a thread is kept
//   where the thread's owner reads it on its own thread, as a result or an exception it throws there.
// - The threads are std::jthread: destroying one asks it to stop through its stop token and waits
//   for it, so an owner that declares its thread last stops it before anything it uses goes away.
namespace ferrule::platform {

// Starts `function` (with the thread's std::stop_token first, if it takes one) on a new thread. Throws
// std::bad_alloc when the thread cannot start, for want of memory or of threads alike.
template <typename Function>
std::jthread startThread(Function&& function) {
  try {
    return std::jthread(std::forward<Function>(function));
  } catch (const std::system_error&) {
    throw std::bad_alloc();
  }
}

}  // namespace ferrule::platform
