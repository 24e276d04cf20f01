#include "ferrule/temporary_files.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

namespace ferrule::platform {
namespace {

// The handler may run at any moment on any thread, so it reads only this fixed table: no allocation,
// no lock, only lock-free atomics and async-signal-safe calls (unlink, raise).
enum SlotState : int { kFree, kFilling, kArmed, kClaimed };
constexpr int kSlotCount = 16;

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot g_slots[kSlotCount];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void removeTemporaryFilesAndRaise(int signal) {
  for (Slot& slot : g_slots) {
    int armed = kArmed;
    // Claimed for good: the process ends, and a path being forgotten on another thread is not reused.
    if (slot.state.compare_exchange_strong(armed, kClaimed)) ::unlink(slot.path);
  }
  // SA_RESETHAND has restored the default action; the signal stays blocked until the handler returns,
  // and then ends the process with the status it would have given without the handler.
  ::raise(signal);
}

}  // namespace

void removeTemporaryFilesOnSignals() {
  struct sigaction action {};
  action.sa_handler = removeTemporaryFilesAndRaise;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0) continue;
    // Started with it ignored (nohup, a background job): the caller asked for it to be ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

RemovedOnSignal::RemovedOnSignal(const std::string& path) {
  if (path.empty() || path.size() >= sizeof(Slot::path) || path.find('\0') != std::string::npos) return;
  for (int i = 0; i < kSlotCount; ++i) {
    int free = kFree;
    if (!g_slots[i].state.compare_exchange_strong(free, kFilling)) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].state.store(kArmed);
    m_slot = i;
    return;
  }
}

RemovedOnSignal::~RemovedOnSignal() {
  if (m_slot < 0) return;
  int armed = kArmed;
  g_slots[m_slot].state.compare_exchange_strong(armed, kFree);
}

}  // namespace ferrule::platform
