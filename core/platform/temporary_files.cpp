#include "ferrule/temporary_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace ferrule::platform {
namespace {

// The handler may run at any moment on any thread, so it reads only this fixed table: no allocation,
// no lock, only lock-free atomics and async-signal-safe calls (unlinkat, raise).
enum SlotState : int { kFree, kFilling, kArmed, kClaimed };
constexpr int kSlotCount = 16;

struct Slot {
  std::atomic<int> state{kFree};
  int folderFd = AT_FDCWD;  // what `file` and `folder` are relative to
  char file[PATH_MAX];
  char folder[PATH_MAX];  // empty: no folder to remove after the file
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot g_slots[kSlotCount];

// Every signal whose default action ends the process. The faults come last: raised by the instruction
// that failed, they are delivered to the thread that ran it, and end the process the same way once the
// handler has removed the files.
constexpr int kSignals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT, SIGXFSZ, SIGXCPU, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2,
    SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,  SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Removes every file of the list, once: the process is about to end, and a path being forgotten on
// another thread is not reused.
void removeArmedFiles() {
  for (Slot& slot : g_slots) {
    int armed = kArmed;
    if (!slot.state.compare_exchange_strong(armed, kClaimed)) continue;
    ::unlinkat(slot.folderFd, slot.file, 0);
    if (slot.folder[0] != '\0') ::unlinkat(slot.folderFd, slot.folder, AT_REMOVEDIR);
  }
}

extern "C" void removeTemporaryFilesAndRaise(int signal) {
  const int savedErrno = errno;
  removeArmedFiles();
  // SA_RESETHAND has restored the default action; the signal stays blocked until the handler returns,
  // and then ends the process with the status it would have given without the handler. A fault raised
  // by an instruction would also come again as that instruction runs again.
  ::raise(signal);
  errno = savedErrno;
}

std::terminate_handler g_previousTerminate = nullptr;

// An exception that nothing caught, or a call to std::terminate: the files go, then the handler that
// was there before (the runtime's prints the exception and aborts) does what it would have done.
[[noreturn]] void removeTemporaryFilesAndTerminate() {
  removeArmedFiles();
  if (g_previousTerminate != nullptr) g_previousTerminate();
  std::abort();
}

// Whether `signal` is left to its default action now: not ignored, and without a handler of its own.
bool hasDefaultAction(int signal) {
  struct sigaction previous {};
  return ::sigaction(signal, nullptr, &previous) == 0 && (previous.sa_flags & SA_SIGINFO) == 0 &&
         previous.sa_handler == SIG_DFL;
}

bool fits(const std::string& path) { return path.size() < PATH_MAX && path.find('\0') == std::string::npos; }

// Takes a free slot for `file` and `folder`: its index, or -1 when none is free or they do not fit.
int arm(int fd, const std::string& file, const std::string& folder) {
  if (file.empty() || !fits(file) || !fits(folder)) return -1;
  for (int i = 0; i < kSlotCount; ++i) {
    int free = kFree;
    if (!g_slots[i].state.compare_exchange_strong(free, kFilling)) continue;
    Slot& slot = g_slots[i];
    slot.folderFd = fd;
    std::memcpy(slot.file, file.c_str(), file.size() + 1);
    std::memcpy(slot.folder, folder.c_str(), folder.size() + 1);
    g_slots[i].state.store(kArmed);
    return i;
  }
  return -1;
}

}  // namespace

void removeTemporaryFilesOnSignals() {
  struct sigaction action {};
  action.sa_handler = removeTemporaryFilesAndRaise;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&action.sa_mask, signal);
  const auto install = [&action](int signal) {
    // Started with it ignored (nohup, a background job): the caller asked for it to be ignored. With a
    // handler of its own already (a sanitizer's report of a crash), it is left to that handler.
    if (hasDefaultAction(signal)) ::sigaction(signal, &action, nullptr);
  };
  for (const int signal : kSignals) install(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) install(signal);
  static const std::terminate_handler previous = std::set_terminate(removeTemporaryFilesAndTerminate);
  if (previous != removeTemporaryFilesAndTerminate) g_previousTerminate = previous;
}

RemovedOnSignal::RemovedOnSignal(const std::string& path) : m_slot(arm(AT_FDCWD, path, {})) {}

RemovedOnSignal::RemovedOnSignal(int folderFd, const std::string& file, const std::string& folder)
    : m_slot(arm(folderFd, file, folder)) {}

RemovedOnSignal::~RemovedOnSignal() {
  if (m_slot < 0) return;
  int armed = kArmed;
  g_slots[m_slot].state.compare_exchange_strong(armed, kFree);
}

}  // namespace ferrule::platform
