#pragma once

#include <string>

// Temporary files that must not outlive a process that a signal or a fatal error ends: Ctrl+C or
// Ctrl+\, a closed terminal, a kill, output to a pipe whose reader has gone, a file size or CPU time
// limit, an abort, a crash, an exception that nothing caught.
namespace ferrule::platform {

// Installs, for every signal whose default action ends the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE,
// SIGQUIT, SIGXFSZ, SIGXCPU, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,
// the real-time signals, and the faults SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS), a handler
// that removes every file held by a RemovedOnSignal and then ends the process as the signal would have
// (default action, raised again): same signal, same status, a core dump where the signal gives one. A
// signal the process was started with ignored stays ignored, and one that already has a handler (a
// sanitizer's, say) keeps it. std::terminate (an exception that nothing caught) removes them too before
// it goes on as it would have. Call once, early in main().
void removeTemporaryFilesOnSignals();

// Keeps a file on a fixed list that the handler removes, while the object lives. The list has no room
// for more than a few files at a time, or for a path longer than PATH_MAX; such a file is not kept, and
// would stay behind.
class RemovedOnSignal {
 public:
  // The file at `path`, in the narrow encoding.
  explicit RemovedOnSignal(const std::string& path);
  // The file at `file`, then the folder at `folder` (empty: none), both relative to the folder open at
  // `folderFd`, which must stay open while the object lives: a temporary file in a folder of its own.
  RemovedOnSignal(int folderFd, const std::string& file, const std::string& folder);
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

  bool isKept() const { return m_slot >= 0; }

 private:
  int m_slot = -1;
};

}  // namespace ferrule::platform
