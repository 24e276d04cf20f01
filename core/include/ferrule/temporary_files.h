#pragma once

#include <string>

// Temporary files that must not outlive a process that a signal ends: Ctrl+C, a closed terminal, a
// kill, or output to a pipe whose reader has gone.
namespace ferrule::platform {

// Installs, for SIGINT, SIGTERM, SIGHUP and SIGPIPE, a handler that removes every file held by a
// RemovedOnSignal and then ends the process as the signal would have (default action, raised again).
// A signal the process was started with ignored stays ignored. Call once, early in main().
void removeTemporaryFilesOnSignals();

// Keeps `path` on a fixed list of paths, in the narrow encoding, that the handler removes, while the
// object lives. The list has no room for more than a few files at a time, or for a path longer than
// PATH_MAX; such a path is not kept, and the file it names would stay behind.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::string& path);
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

  bool isKept() const { return m_slot >= 0; }

 private:
  int m_slot = -1;
};

}  // namespace ferrule::platform
